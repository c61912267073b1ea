// Path functions: splitting, canonical forms and joining of paths. Every
// function works on wide text and keeps no state.
//
// A "buffer" is a wide-character array with its length in characters; text
// copied into it is cut to length - 1 characters and always NUL-terminated.
// Separators of a path are "\" and "/" alike; where a path holds neither, a
// ":" separates a drive from the rest.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

namespace Path
{

// Replaces every "/" by "\" and cuts a trailing run of "\"; returns the text
// past a leading ".\" (null for null).
wchar_t* NormalizeSlashesInPlace( wchar_t* text );

// Copies the path into the buffer, lower-cases A-Z, then
// NormalizeSlashesInPlace; returns that result.
wchar_t* NormalizePath( wchar_t* buffer, _dword length, StringPtr path );

// True for "\\..." and for a letter followed by ":".
bool IsAbsolutePath( StringPtr path );

// Resolves "." and ".." segments in place ("/" becomes "\"); a ".." never
// climbs above a drive or share root. A web address ("http://...") has its
// "\", "/" and ":" turned into "#" and the result starts past "http://".
// Returns a pointer into the text.
wchar_t* CanonicalizePath( wchar_t* text );

// folder + "\" + name (the name alone when it is absolute or the folder is ""
// or "."), lower-cased and canonicalized into the buffer. Trusts the name: a
// name with ".." segments may leave the folder.
wchar_t* CombinePath( wchar_t* buffer, _dword length, StringPtr folder, StringPtr name );

// True when a segment of the path (between "\" or "/") names one of the
// system's devices (DeviceName::IsDevice: "con", "aux.txt", "com0"), or ends
// in "." or " " (other than "." and ".."), which the system strips ("a.txt."
// is "a.txt"): such a segment never names a file of its own.
bool HasReservedSegment( StringPtr path );

// As CombinePath for names that come from files or servers: null when the
// name is empty, absolute, rooted, holds a character that no file name may
// hold (":", "?", "*", "<", ">", "|", '"', control characters), a segment
// made only of dots and blanks (other than ".") or a reserved segment
// (HasReservedSegment), when the combined path does not name a place below
// the folder, or when it does not fit the buffer. The buffer then holds the
// empty text.
wchar_t* CombinePathConfined( wchar_t* buffer, _dword length, StringPtr folder, StringPtr name );

// Copies the path into the buffer, lower-cases A-Z and canonicalizes it.
wchar_t* MakeCanonicalPath( wchar_t* buffer, _dword length, StringPtr path );

// Extension: the text after the last "." of the name part (after the last
// separator); without one the extension is empty.
StringPtr RemoveExtensionInto( wchar_t* buffer, _dword length, StringPtr path );
StringPtr GetExtensionInto( wchar_t* buffer, _dword length, StringPtr path );
String RemoveExtension( StringPtr path );
String GetExtension( StringPtr path );

// The text before the last (fromEnd) or first separator; empty without one.
StringPtr GetDirectoryInto( wchar_t* buffer, _dword length, StringPtr path, bool fromEnd );
String GetDirectory( StringPtr path, bool fromEnd );

// The path after its last "\" or "/" (the whole path without one); nothing
// is copied.
StringPtr GetNamePart( StringPtr path );

// True when the path contains "\" or "/".
bool HasDirectory( StringPtr path );

// The name part (from the start with keepDirectory), without its extension
// unless keepExtension.
String GetFileName( StringPtr path, bool keepExtension, bool keepDirectory );

} // namespace Path

} // namespace Tavro
