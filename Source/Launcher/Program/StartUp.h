// The launcher program's start-up and shutdown: what WinMain runs.
#pragma once

#include <windows.h>

#include "Common/String.h"
#include "Common/Types.h"

struct lua_State;

namespace Tavro
{

class LauncherWindow;

// The longest command line kept.
const _dword _COMMAND_LINE_CHARS = 1024;

// The whole program after the static objects exist: logging, the script
// host and the launch script, the data folder, installation, the stage loop
// and the shutdown. launcher is the launcher window's record. Returns 0.
int RunLauncher(LauncherWindow* launcher);

// The start-up timeline of the trace log (on with "mclog"): the step with
// the milliseconds since the process was created. Nothing before the log
// files are open or after EndStartTimeline.
void MarkStartStep(const wchar_t* step);
// Marks the timeline's last step (the first stage's loop, or what it waits
// for) and ends the timeline.
void EndStartTimeline(const wchar_t* lastStep);

// The process's command line without the program's name (quoted or not) and
// the blanks after it, cut to _COMMAND_LINE_CHARS characters.
String ReadCommandLine(const wchar_t* fullCommandLine);

// The first argument of a command line without the program's name, read by
// the system's own rules (quotes removed, "\"" an escaped quote); empty when
// there is none.
String ReadFirstArgument(StringPtr commandLine);

// What the first line of "mc.cfg" asks for.
struct McConfig
{
    bool mLog;              // "mclog": open the log files
    bool mNoAutoUpgrade;    // "noautoupgrade": no self-update check
};
// Reads the first line of the file (case-sensitive words anywhere in it); a
// missing or empty file asks for nothing.
McConfig ReadMcConfig(StringPtr path);

// The free script functions _info and print: their arguments joined with
// ", " (strings as they are, anything else as empty text) as one trace line.
int ScriptLog(lua_State* state);

// Deletes a leftover temporary pack of the data folder: a file whose name
// starts with the stem (case-insensitive), whose extension contains "tod"
// and that is not exactly <stem>.tod. An empty stem deletes nothing. True
// when the file was deleted.
bool DeleteLeftoverDataFileCallback(StringPtr folder, StringPtr fileName, StringPtr stem);

// The sweep over the data folder's files (not recursive).
void DeleteLeftoverDataFiles(StringPtr folder, StringPtr stem);

// Deletes the temporary files that this program's saves left when a run was
// killed mid-save (as the library does in the data folder: the same names,
// the same age): in the data folder, which holds the installed copy, and
// beside the program's own file, which a copy job replaces. The count
// deleted.
_dword SweepStaleTemporaries(StringPtr dataFolder, StringPtr moduleFolder);

} // namespace Tavro
