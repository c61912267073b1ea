// MicroClient: the launcher's application record, one instance for the
// process (created before WinMain, destroyed after it returns).
//
// It holds what the launch script configures through _launcher and the state
// that the stages, hooks and jobs share: the frame windows, the page list,
// the menu list, the prompt in progress and the game hall client. The
// operations that belong to it are showing a frame as a dialog, the plug-in
// checks, the data folder, the shortcuts, cache cleaning and the page and
// menu lists.
#pragma once

#include <windows.h>

#include "Common/Array.h"
#include "Common/Singleton.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Launcher/Net/NetworkJobs.h"
#include "Launcher/Browser/PublisherSites.h"
#include "Launcher/Browser/WebWindow.h"
#include "Launcher/Install/InstallSettings.h"
#include "Platform/DynamicLibrary.h"

namespace Tavro
{

class FrameWindow;
class LauncherWindow;

// One entry of the menu list, in the order added. Title-bar items carry the
// value -1 and have skip set: they are not put into the classic menu.
struct MenuItem
{
    _dword mId;         // command id: 1000 game, 1001 refresh, ...; below 1000 opens mURL
    String mText;
    String mURL;
    _dword mValue;      // bitmap resource id; 0 a text item; -1 a title-bar item
    _byte  mFlag;       // classic menu: right-justified; title bar: shown
    _byte  mSkip;       // set: the item is not built into the classic menu
};

// One entry of the page list; the page is owned by the list.
struct WebPageEntry
{
    int        mId;     // -1 marks the default page
    WebWindow* mPage;
};

class MicroClient : public Singleton<MicroClient>
{
public:
    static const _dword _FRAME_SLOTS = 7;

    // Style bits of mStyle (the launcher window's creation flags).
    static const _dword _STYLE_SYSTEM_BUTTON = 0x10;
    static const _dword _STYLE_MAX_BUTTON    = 0x20;
    static const _dword _STYLE_MIN_BUTTON    = 0x40;
    static const _dword _STYLE_FIXED_SIZE    = 0x80;
    static const _dword _STYLE_MAXIMIZED     = 0x100;

    // Prompt kinds of mPromptKind.
    enum PromptKind { _PROMPT_NONE = 0, _PROMPT_EXIT = 1, _PROMPT_CLEAN_CACHE = 2, _PROMPT_SWITCH = 3 };
    // Run modes of mRunMode.
    enum RunMode { _RUN_NORMAL = 0, _RUN_COPY = 1, _RUN_DELETE = 2 };
    // Start stages of mStage.
    enum Stage { _STAGE_WEB_WINDOW = 0, _STAGE_FRAME = 1, _STAGE_LOCAL = 2 };


    // -- prompt in progress
    int    mPromptKind;

    // -- names, installation and self-update: what the install jobs, the
    // self-update and the data folder read
    InstallSettings mInstallSettings;

    // -- command line
    String mExeName;
    String mCmd;
    String mCmdArg;     // the command line's first argument, unquoted
    String mStartFolder; // the current folder at the start, before any other became current

    // -- start
    String        mStartURL;
    String        mLoaderPath;
    int           mStage;
    Array<String> mLoaderArgs;
    String        mPageURL;

    // -- texts
    String mPromptCaption;
    String mCleanCachePrompt;
    String mExitPrompt;
    String mVipLineText;
    String mBossKeyPrompt;
    String mSwitchServerPrompt;

    // -- launcher window
    _dword mStyle;
    int    mWidth;
    int    mHeight;
    int    mLoadingWidth;
    int    mLoadingHeight;
    int    mGameMargins[4];     // left, top, right, bottom

    // -- behaviour flags
    _byte  mAbort;
    _byte  mEnableScrollBar;
    _byte  mGameHandlesClose;

    // -- numbers
    int    mAppSize;
    int    mAppTimeout;

    // -- download and report addresses
    String mPluginURL;
    String mReportURL;
    String mHallURL;
    String mHallName;
    String mInfoServerTemplate; // the server information's address template; empty: none
    String mInfoServerSignText;
    // What the server data is read with: the server information's names and
    // status, the custom title-bar menus' labels (no page address here).
    ServerDataLabels mServerDataLabels;

    // -- run mode
    int    mRunMode;
    String mRunModePath;

    // -- address lists
    Array<String> mFrameURLs;
    Array<String> mQuietURLs;
    // The sites of every page address the script sets.
    PublisherSites mSites;

    // -- exit and log-off
    String mExitURL;
    String mLogoffURL;
    String mKickFunc;

    // -- popup pages
    _dword mIMParams[6];        // x, y, width, height and the two values e and f
    String mIMText1;
    String mIMText2;
    String mIMTitleBg;
    String mIMCloseNormal;
    String mIMCloseHover;
    _dword mIMCloseX;
    _dword mIMCloseY;
    _dword mVideoParams[2];
    String mVideoText;
    String mVideoTitleBg;
    String mVideoCloseNormal;
    String mVideoCloseHover;
    _dword mVideoCloseX;
    _dword mVideoCloseY;

    // -- boss key
    _dword mBossHotKey;         // HKM_GETHOTKEY form
    _byte  mBossKeyEnabled;

    // -- game hall
    DynamicLibrary mHallLibrary;
    void*          mHallClient;

    // The launcher window's record; set at start.
    LauncherWindow* mMainWindow;

    // Frame windows by index (0 main frame, 1 server drop-down, 2 boss-key
    // settings, 3 confirm prompt, 4 and 5 plug-in dialogs, 6 copying
    // dialog); owned by the record.
    FrameWindow* mFrames[_FRAME_SLOTS];

    Array<MenuItem>     mMenus;
    Array<WebPageEntry> mPages;

    MicroClient();
    // Releases the hall client, deletes the frame windows and the pages.
    ~MicroClient();

    // -- frames as dialogs

    // Shows frame k (toggles a visible one unless force), centred on the
    // launcher window when x and y are both 0; frame 3 takes the prompt texts
    // and kind, frame 2 the boss-key state.
    void ShowFrame(_dword k, int x, int y, bool force, StringPtr caption, StringPtr text, int kind);

    // -- plug-in checks
    bool IsActiveXPluginInstalled();
    bool IsBrowserPluginInstalled();

    // -- data folder, shortcuts and cache (DataFolder over mInstallSettings)
    String GetDataFolder();
    // Chooses, creates and enters the data folder at start; its path.
    String EnterDataFolder();
    void CreateDesktopShortcut(StringPtr name);
    void CreateQuickLaunchShortcut(StringPtr name);
    void CleanCache();

    // -- page list
    // A page made in a window not shown yet gets the focus only when
    // FocusPage is called after the window shows.
    WebWindow* ShowPage(HWND parent, int id, StringPtr url, WebWindowCallback onDocumentReady, bool create);
    // Gives the focus to the page's innermost first child window while the
    // page's top-level window is shown; false, with the focus unchanged, while
    // it is hidden: the focus would activate the hidden window, which then
    // paints its whole frame at once (on the web stage's start, before its
    // first page is asked for).
    static bool FocusPage(WebWindow* page);
    void RegisterPage(WebWindow* page);
    WebWindow* FindDefaultPage();
    void MovePages(const SIZE& size);
    void RemovePage(HWND window);
    void DestroyPages();
    void RefreshVisiblePage();

    // -- game hall client (HallClient.cpp)

    // Loads the hall's library when needed and makes, initialises and
    // connects a new client (a previous one is released first).
    bool CreateHallClient(StringPtr argument);
    // Sends packet type 3 (two numbers, two texts) / type 6 (one text).
    bool SendHallMessage(int a, int b, StringPtr text1, StringPtr text2);
    bool SendHallText(StringPtr text);
    // Releases the client through the library; nothing without one.
    void ReleaseHallClient();

    // -- menu list
    void AddMenuItem(_dword id, StringPtr text, StringPtr url, _dword value, _byte flag, _byte skip);
    void BuildMenus();

private:
    // The plug-in check shared by both kinds.
    static bool IsPluginInstalled(const wchar_t* resource, const wchar_t* file, HKEY root,
                                  const wchar_t* const* keys, _dword keyCount);
};

// The launcher window's record (MicroClient::mMainWindow), or null.
LauncherWindow* GetLauncherWindow();
// The launcher window's handle, or null while it does not exist.
HWND GetLauncherWindowHandle();

} // namespace Tavro
