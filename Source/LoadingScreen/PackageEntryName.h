// Which file names an engine package may give its entries: plain names in the
// data folder that nothing but the engine acts on.
#pragma once

#include "Common/DeviceName.h"
#include "Common/String.h"

namespace Tavro
{

// True for a name the loader may write into the data folder: a bare file name
// (see IsBareFileName) without control or wildcard characters, not ending in
// "." or " ", not a device name (DeviceName::IsDevice), not a file that the
// launcher, the library or the system acts on by itself (its own settings,
// scripts and libraries, the hall's files, programName, the host program's
// file name) and without an extension that the system runs or opens by
// itself. Compared as the file system compares names (case-insensitively).
bool IsAcceptedEntryName(StringPtr name, StringPtr programName);

} // namespace Tavro
