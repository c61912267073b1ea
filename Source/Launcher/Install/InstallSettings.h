// InstallSettings: the names and choices the launch script gives for the
// program's installation, its data folder and its self-update. The
// application record holds one; the install jobs, the self-update and the
// data folder read it.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

struct InstallSettings
{
    // -- names
    String mTitle;          // the uninstall entry's, the shortcuts' and the autostart value's name
    String mAppName;        // the profile's data folder "<profile>\tavro\<appName>"
    String mFileName;       // the installed program "<fileName>.exe"
    String mResName;        // the game's cached files "<resName>.tob", ...

    // -- installation
    _byte  mUseCurrentPath; // set: the data folder is "data" beside the program
    _byte  mAppAutoStart;
    _byte  mInstallApp;
    _byte  mUninstallApp;
    _dword mShortcutFlags;  // bit 0 desktop, bit 1 quick launch and taskbar pin
    String mUrlProtocol;    // empty: no URL protocol is registered

    // -- self-update
    String mPassArgs;       // handed on to the launcher that takes over
    String mMcURL;          // the newest launcher
    String mMcMd5URL;       // its MD5 text

    InstallSettings()
        : mUseCurrentPath(0), mAppAutoStart(0), mInstallApp(0), mUninstallApp(0), mShortcutFlags(0)
    {
    }
};

} // namespace Tavro
