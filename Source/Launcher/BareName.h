// Bare names: the names that launch scripts give for files and folders of
// the data folder (appName, fileName, resName, the preload folder and pack
// of installPreloadPack). A bare name is one path segment that names a file
// where it is joined, never a way out of the folder or a device.
#pragma once

#include "Common/String.h"

namespace Tavro
{

namespace BareName
{

// Longest name a file system takes for one path segment.
const _dword _NAME_CHARS_MAX = 255;

// True for a name of 1 to _NAME_CHARS_MAX characters without "\" or "/",
// without ":" (drive and stream forms), without a character that no file
// name may hold ("?", "*", "<", ">", "|", '"', control characters), not
// ending in "." or " " (the system drops them, so "..", "..." and "x."
// name something else) and not a device name (DeviceName::IsDevice: "CON",
// "COM0", "NUL.txt", "nul .tod").
bool IsBare(StringPtr name);

// IsBare; a refused name is logged as "[MC] Refused <what>: not a bare
// name: <name>" (at most 64 characters of it).
bool Accept(const wchar_t* what, StringPtr name);

} // namespace BareName

} // namespace Tavro
