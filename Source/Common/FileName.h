// File names as the system takes them: the characters that no file name may
// hold, the endings that the system strips, and the bare name (one segment
// that names a file of its own where it is joined). Launch scripts' names,
// names that come from files and servers, and the names of engine-package
// entries (which add their own rule on top) all go by this one rule.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

namespace FileName
{

// Longest name a file system takes for one path segment.
const _dword _CHARS_MAX = 255;

// True for a character that no file name may hold: a control character
// (below 0x20), ":", "?", "*", "<", ">", "|" or '"'. "\" and "/" separate
// segments and are not counted here.
bool IsInvalidCharacter( wchar_t c );

// True when the segment of length characters ends in "." or " ": the system
// drops them, so such a segment names something else ("x." is "x", ".." is
// the parent).
bool HasStrippedEnding( const wchar_t* segment, _dword length );

// True for a name of 1 to _CHARS_MAX characters without "\" or "/", without
// an invalid character (IsInvalidCharacter, which takes ":" and so drive and
// stream forms), without a stripped ending (HasStrippedEnding) and not a
// device name (DeviceName::IsDevice: "CON", "COM0", "NUL.txt", "nul .tod").
bool IsBare( StringPtr name );

// True when the two names are the same name to the file system: compared
// ordinally with case folded by the system's upper-case table.
bool IsSame( StringPtr a, StringPtr b );

// True when the name ends with the ending, compared as IsSame compares.
bool EndsWith( StringPtr name, StringPtr ending );

} // namespace FileName

} // namespace Tavro
