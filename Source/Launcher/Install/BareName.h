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

// True for a bare name as the system takes it (FileName::IsBare): 1 to 255
// characters, no "\", "/" or ":", no character that no file name may hold,
// not ending in "." or " " and not a device name.
bool IsBare(StringPtr name);

// IsBare; a refused name is logged as "[MC] Refused <what>: not a bare
// name: <name>" (at most 64 characters of it).
bool Accept(const wchar_t* what, StringPtr name);

} // namespace BareName

} // namespace Tavro
