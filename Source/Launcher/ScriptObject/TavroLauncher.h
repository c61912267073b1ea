// TavroLauncher: the native class of the script object _launcher (script
// class "_Launcher"), and TavroLauncherButton, the native class of the user
// buttons that scripts get from addUserButton (script class
// "_LauncherButton").
//
// A TavroLauncher holds no state of its own: every property and method reads
// or writes the application record MicroClient (through its singleton) or the
// launcher window's record that MicroClient::mMainWindow points at, so any
// number of _Launcher objects act on the same application. Without a
// MicroClient every member does nothing and reads give 0 or the empty text.
//
// The members are grouped by what they configure: the class, its properties
// and registration (TavroLauncher.cpp); frames, skin and controls
// (TavroLauncherFrames.cpp); pages, addresses and menus
// (TavroLauncherPages.cpp); start-up, installation, downloads and the
// environment (TavroLauncherSetup.cpp).
#pragma once

#include <windows.h>

#include "Common/String.h"
#include "Common/Types.h"
#include "Launcher/App/MicroClient.h"
#include "Script/IScriptManager.h"
#include "Script/ScriptObject.h"

struct lua_State;

namespace Tavro
{

class MicroClient;
class LauncherWindow;
class FrameWindow;

class TavroLauncherButton : public ScriptObject
{
public:
    // The key under which onClick's function is kept in the proxy.
    static const ScriptFunctionKey _ON_CLICK_KEY = 16;

    ScriptFunctionKey mOnClick;     // _ON_CLICK_KEY while a function is set, else 0

    TavroLauncherButton();

    static void RegisterClass(IScriptManager* manager);
    static int CreateForScript(lua_State* state);

    // The onClick setter: reads its value (argument 0) itself.
    void SetOnClick();
    // Runs the onClick function with no arguments; nothing without one.
    void Click();
};

class TavroLauncher : public ScriptObject
{
public:
    static const int _TYPE_ID = 30;
    static const int _BUTTON_TYPE_ID = 31;

    // The launcher's own dialog messages, the only ones that sendMsg sends:
    // from the server choice (WM_USER + 100) to the plug-in setup
    // (WM_USER + 105). Their parameters are plain numbers.
    static constexpr _dword _FIRST_SCRIPT_MESSAGE = 1024 + 100;
    static constexpr _dword _LAST_SCRIPT_MESSAGE  = 1024 + 105;

    // Opens a command line through the shell (ShellOpenCommandLine unless
    // replaced).
    typedef bool (*OpenFunction)(StringPtr commandLine);
    static OpenFunction sOpenCommandLine;

    TavroLauncher();

    // Registers "_Launcher": constants, properties and methods in their order.
    static void RegisterClass(IScriptManager* manager);
    static int CreateForScript(lua_State* state);

    // -- read-only properties
    StringPtr GetExeName();
    StringPtr GetCmd();
    StringPtr GetCmdArg();
    int GetScreenWidth();
    int GetScreenHeight();
    double GetTick();

    // -- properties
    StringPtr GetAppName();
    void SetAppName(StringPtr value);
    StringPtr GetFileName();
    void SetFileName(StringPtr value);
    StringPtr GetResName();
    void SetResName(StringPtr value);
    StringPtr GetTitle();
    void SetTitle(StringPtr value);
    StringPtr GetTitleFont();
    void SetTitleFont(StringPtr value);
    _dword GetTitleColor();
    void SetTitleColor(_dword value);
    int GetBorderWidth();
    void SetBorderWidth(int value);
    int GetBorderColor();
    void SetBorderColor(int value);
    bool GetResizable();
    void SetResizable(bool value);
    int GetWidth();
    void SetWidth(int value);
    int GetHeight();
    void SetHeight(int value);
    bool GetMaximAtStart();
    void SetMaximAtStart(bool value);
    bool GetUseCurrentPath();
    void SetUseCurrentPath(bool value);
    int GetAppSize();
    void SetAppSize(int value);
    int GetAppTimeout();
    void SetAppTimeout(int value);
    bool GetAppAutoStart();
    void SetAppAutoStart(bool value);
    StringPtr GetPassArgs();
    void SetPassArgs(StringPtr value);
    bool GetEnableScrollBar();
    void SetEnableScrollBar(bool value);
    StringPtr GetUrlProtocol();
    void SetUrlProtocol(StringPtr value);

    // -- frames, skin and controls
    void SetMinSize(int w, int h);
    void SetLoadingSize(int w, int h);
    void NewFrameWin(_dword index, StringPtr title, int x, int y, int w, int h, _dword kind);
    void Resize(int x, int y, int w, int h, _dword index);
    void SetBackground(StringPtr image, _dword index);
    void SetBackgroundLogo(StringPtr image);
    void SetCustomTitleBarBackground(StringPtr left, StringPtr middle, StringPtr right);
    void SetCustomTitleBarIcon(StringPtr image);
    void SetCustomMenuBarMargins(int a, int b, int c, int d);
    void SetCustomMenuTextColor(_dword normal, _dword hover);
    void SetupRegion(StringPtr resource, _dword index);
    void SendMsg(_dword msg, _word wParam, _dword lParam);
    void EnableMaxButton(bool on);
    void EnableMinButton(bool on);
    void EnableSystemButton(bool on);
    void AddCloseButton(int x, int y, int w, int h, StringPtr normal, StringPtr hover, StringPtr pressed,
                        _dword index);
    void AddMinimizeButton(int x, int y, int w, int h, StringPtr normal, StringPtr hover, StringPtr pressed,
                           _dword index);
    void AddComboBox(_dword id, int x, int y, int w, int h, StringPtr font, _dword colour, _dword size,
                     _dword colour2, _dword index);
    void AddLabel(_dword id, int x, int y, int w, int h, StringPtr text, StringPtr font, _dword colour,
                  _dword size, _dword align, _dword index);
    void AddCheckBox(_dword id, int x, int y, int w, int h, _dword index);
    void AddHotkeyBox(_dword id, int x, int y, int w, int h, StringPtr font, _dword colour, _dword size,
                      _dword colour2, _dword index);
    void AddProgressBar(_dword id, int x, int y, int w, int h, StringPtr font, _dword colour, _dword size,
                        _dword flag, StringPtr track, StringPtr bar, _dword index);
    TavroLauncherButton* AddUserButton(int x, int y, int w, int h, StringPtr normal, StringPtr hover,
                                       StringPtr pressed, _dword cursor, _dword index);
    void SetGameMargins(int left, int top, int right, int bottom);

    // -- pages, addresses and menus
    void StartGame(StringPtr url);
    void Browse(StringPtr url);
    void AddWebWindow(int x, int y, int w, int h, StringPtr url, _dword kind, bool force, _dword index);
    void AddGameMenu(StringPtr text, _dword bitmap, bool right);
    void AddURLMenu(_dword id, StringPtr text, StringPtr url, _dword bitmap, bool right);
    void AddRefreshMenu(StringPtr text, _dword bitmap, bool right);
    void AddCustomURLMenu(bool show, _word pos, _dword id, StringPtr url, StringPtr normal, StringPtr hover,
                          StringPtr pressed, StringPtr text, _dword n, StringPtr blur);
    void AddCustomGameMenu(bool show, _word pos, StringPtr normal, StringPtr hover, StringPtr pressed,
                           StringPtr text, _dword n);
    void AddCustomUserMenu(bool show, _word pos, StringPtr normal, StringPtr hover, StringPtr pressed,
                           StringPtr text, StringPtr userNameLabel, StringPtr logoffLabel, _dword n,
                           StringPtr blur);
    void AddCustomDropDownMenu(bool show, _word pos, StringPtr normal, StringPtr hover, StringPtr pressed,
                               StringPtr currentLabel, StringPtr nameLabel, StringPtr urlLabel, StringPtr t4);
    void AddCustomIMMenu(bool show, _word pos, StringPtr normal, StringPtr hover, StringPtr pressed,
                         StringPtr text, StringPtr imUrlLabel, StringPtr imFlagLabel, _dword n, StringPtr blur,
                         StringPtr extra);
    void AddCustomBossMenu(bool show, _word pos, StringPtr normal, StringPtr hover, StringPtr pressed,
                           StringPtr text, _dword n, StringPtr blur);
    void AddCustomRefreshMenu(bool show, _word pos, StringPtr normal, StringPtr hover, StringPtr pressed,
                              StringPtr text, _dword n, StringPtr blur);
    void AddCustomCloseButton(_word pos, StringPtr normal, StringPtr hover, StringPtr pressed, StringPtr text);
    void AddCustomMaxButton(_word pos, StringPtr normal, StringPtr hover, StringPtr pressed, StringPtr text);
    void AddCustomRestoreButton(_word pos, StringPtr normal, StringPtr hover, StringPtr pressed, StringPtr text);
    void AddCustomMinButton(_word pos, StringPtr normal, StringPtr hover, StringPtr pressed, StringPtr text);
    void AddCustomTrayButton(_word pos, StringPtr normal, StringPtr hover, StringPtr pressed, StringPtr text);
    void SetFrameURLs(StringPtr u1, StringPtr u2, StringPtr u3, StringPtr u4);
    void SetExitURL(StringPtr url);
    void SetLogoffURL(StringPtr url);
    void SetKickFunc(StringPtr name);
    void SetQuietURLs(StringPtr u1, StringPtr u2, StringPtr u3, StringPtr u4);
    void SetIMParams(_dword a, _dword b, _dword c, _dword d, _dword e, _dword f, StringPtr s1, StringPtr s2);
    void SetIMTitleBg(StringPtr image);
    void SetIMCloseButton(StringPtr normal, StringPtr hover, _dword x, _dword y);
    void SetVideoParams(_dword a, _dword b, StringPtr text);
    void SetVideoTitleBg(StringPtr image);
    void SetVideoCloseButton(StringPtr normal, StringPtr hover, _dword x, _dword y);
    void GotoURL(StringPtr url);

    // -- start-up, installation, downloads and environment
    void Abort();
    void SetLoader(StringPtr name, bool overwrite);
    void StartLoader(StringPtr name, StringPtr a1, StringPtr a2, StringPtr a3, StringPtr a4, StringPtr a5,
                     StringPtr a6, StringPtr a7, StringPtr a8, StringPtr a9);
    void CreateShortcut(StringPtr title, _dword flags);
    void CleanCache();
    void SetCleanCachePrompt(StringPtr caption, StringPtr question);
    void SetPrompts(StringPtr exit, StringPtr vipLine, StringPtr bossKey, StringPtr switchServer);
    String GetIniValue(StringPtr file, StringPtr section, StringPtr key);
    bool CreateTencentClient(StringPtr argument);
    bool InstallPreloadPack(StringPtr folder, StringPtr name);
    void SetEnvironment(StringPtr name, StringPtr value);
    void SetupPlugin(StringPtr url);
    void SetInfoServer(StringPtr templateText, StringPtr name1, StringPtr name2, StringPtr statusLabel,
                       StringPtr status, StringPtr signText);
    void CheckMC(StringPtr launcherURL, StringPtr md5URL);
    void CopyTo(StringPtr path);
    void DeleteOldFile(StringPtr path);
    String GetMACAddress();
    void ReportChannel(StringPtr url);
    void Download(StringPtr url, StringPtr name, StringPtr registryKey);
    void InstallApp();
    void UninstallApp();

    // -- shared helpers

    // The application record, or null.
    static MicroClient* Client();
    // The launcher window's record, or null.
    static LauncherWindow* MainWindow();
    // The frame in slot index, or null (index 7 or more, an empty slot).
    static FrameWindow* Frame(_dword index);
    // True for a text that a guarded setter takes: not empty and not "nil".
    static bool IsSetText(StringPtr text);
    // The file that startLoader and setLoader write: the data folder, "\"
    // and the file part of name.
    static String LoaderTarget(MicroClient* client, StringPtr name);
};

} // namespace Tavro
