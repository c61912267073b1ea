// DataFolder: the folder where the launcher keeps its own files and the
// game's cached files, and those files: which folder it is, entering it at
// start, the shortcuts to the program there, cleaning the game's cache and
// removing the launcher's files from a folder it did not make.
#pragma once

#include "Common/String.h"

namespace Tavro
{

struct InstallSettings;

namespace DataFolder
{

// The data folder: the current folder with mUseCurrentPath; otherwise the
// folder that "<profile>\tavro\<appName>\install.inf" names when that folder
// exists, else "<profile>\tavro\<appName>".
String Find(const InstallSettings& settings);

// Chooses, creates and enters the data folder at start; its path. With
// mUseCurrentPath it is the hidden "data" beside the program; without, a
// "data" folder beside the program is written into a missing install.inf
// (the profile's folder made for it is marked as the launcher's own).
String Enter(const InstallSettings& settings);

// The shortcut to "<current folder>\<fileName>.exe", started in the data
// folder and named name (mTitle when empty): on the desktop with bit 0 of
// mShortcutFlags; in Quick Launch with bit 1, then also pinned to the
// taskbar (systems of version code 5 to 7, unless pinned already).
void CreateDesktopShortcut(const InstallSettings& settings, StringPtr name);
void CreateQuickLaunchShortcut(const InstallSettings& settings, StringPtr name);

// Deletes the game's cached files in the data folder: the launcher's fixed
// files, the loading-screen library unless keepLoaderLibrary, the files
// named after mResName and every "lod" or "tod" file whose name starts with
// it. A name that would lead out of the folder deletes nothing.
void CleanCache(const InstallSettings& settings, bool keepLoaderLibrary);

// Removes from folder only what the launcher writes there (its fixed files,
// "<fileName>.exe" and the files named after mResName), then the folder if
// that left it empty: the uninstall of a folder the launcher did not make.
void DeleteOwnFiles(StringPtr folder, const InstallSettings& settings);

} // namespace DataFolder

} // namespace Tavro
