// The system's own files: every file name that the launcher or the
// loading-screen library reads, runs, loads or writes by itself in a data
// folder (and beside the program). The code that reads such a file takes its
// name from here (Name), and the rule on what an engine package may write
// refuses every name here (IsOwnName): a file added for a new reader is
// refused to packages by that one step. The one exception is the engine
// module's own name, which a package's engine module may have
// (LoadingScreen/Package/PackageEntryName.h).
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

namespace OwnFile
{

enum Id
{
    _INSTALL_INF = 0,     // "install.inf": the data folder's redirect, and the mark of an install
    _MC_CONFIG,           // "mc.cfg": log and self-update switches
    _BOSS_KEY_RECORD,     // "mcconfig.ini": the stored boss key
    _OWNER_MARKER,        // "tavro3d.owner": a folder the launcher made
    _CONFIG_SCRIPT,       // "config.lua": the launch script's settings
    _LAUNCH_SCRIPT,       // "launcher.lua": the launch script
    _LOADER_LIBRARY,      // "tavro3d.lod": the loading-screen library
    _LOCAL_ENGINE,        // "tavro3d.tob": the engine module taken unchanged
    _LOADER_MOVIE,        // "loader.swf": the loading screen's movie
    _LOADING_MOVIE,       // "loading.swf": its fallback
    _GDI_SCRIPT,          // "loading-gdi.lua": the drawn loading screen's script
    _SCREEN_SCRIPT,       // "loading.lua": its fallback
    _PLUGIN_SETUP,        // "tavrosetup.exe": the plug-in setup, run
    _HALL_PROGRAM,        // "hall.exe": the hall program, run
    _HALL_LIBRARY,        // "QQGameProcMsgHelper.dll": the hall's library, loaded
    _NOTIFIER,            // "tavronotifier.exe": the notifier the cache keeps
    _COPY_FILE,           // "tavromclient.tmp": the copy job's file
    _LAUNCHER_PROGRAM,    // "Tavro3DLauncher.exe": the launcher as delivered
    _COUNT
};

// The names, in the order of Id.
constexpr const wchar_t* _NAMES[] = {
    L"install.inf",      L"mc.cfg",          L"mcconfig.ini",   L"tavro3d.owner",
    L"config.lua",       L"launcher.lua",    L"tavro3d.lod",    L"tavro3d.tob",
    L"loader.swf",       L"loading.swf",     L"loading-gdi.lua", L"loading.lua",
    L"tavrosetup.exe",   L"hall.exe",        L"QQGameProcMsgHelper.dll",
    L"tavronotifier.exe", L"tavromclient.tmp", L"Tavro3DLauncher.exe",
};
static_assert(sizeof(_NAMES) / sizeof(_NAMES[0]) == _COUNT, "one name for every own file");

constexpr const wchar_t* Name(Id id)
{
    return _NAMES[id];
}

// The endings of the log files ("<program>-<log name>-[Trace].log" and the
// same with "[Error].log").
constexpr const wchar_t* _TRACE_LOG_ENDING = L"[Trace].log";
constexpr const wchar_t* _ERROR_LOG_ENDING = L"[Error].log";

// True for a name of the list or of a log file (by its ending), compared as
// the file system compares names.
bool IsOwnName(StringPtr name);

} // namespace OwnFile

} // namespace Tavro
