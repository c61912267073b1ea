// Which file names an engine package may give its entries: bare names in the
// data folder that nothing but the engine acts on.
#pragma once

#include "Common/String.h"

namespace Tavro
{

// True for a name the loader may write into the data folder: a bare name
// (FileName::IsBare) without the character 0x7F, that is none of these:
// - a file of the system's own (OwnFile::IsOwnName: its settings, scripts,
//   movies, libraries and programs, the hall's files, the log files);
// - one of programNames, the launcher's program file names ("|" between
//   them: the running program, the installed copy);
// - a name that Windows acts on beside a program or in a folder, whatever
//   its bytes ("*.local", "*.manifest", "*.config", "desktop.ini",
//   "autorun.inf");
// - a type that the shell runs or opens as a program (".bat", ".lnk",
//   ".hta", ".msi", ".settingcontent-ms", ".jar" and the like), and the
//   documents it opens with script in them (".chm", ".mht").
// Every other bare name is a data file and is accepted ("engine.ini",
// "ui.js", "driver.inf", "data~1.bin"). Compared as the file system compares
// names. Two checks follow when the file is written, whatever its name: an
// executable image must carry a trusted signature, and the name must not
// reach a file of another name (a short 8.3 name of a long one).
bool IsAcceptedEntryName(StringPtr name, StringPtr programNames);

// True for a name the package's engine module entry (its first fetchable
// entry) may have: every name IsAcceptedEntryName accepts, and the name under
// which the data folder keeps the engine module ("tavro3d.tob"), which no
// other entry may have. The module must pass the publisher's signature check
// when it is written and again before it is loaded, whatever its name.
bool IsAcceptedModuleName(StringPtr name, StringPtr programNames);

} // namespace Tavro
