// The stage loop: the frame, web, local and game stages and the reset after
// every pass.
#include "Launcher/Program/StageLoop.h"

#include "Common/Log.h"
#include "Common/OwnFiles.h"
#include "Common/StringFormatter.h"
#include "Common/WebAddress.h"
#include "Launcher/Browser/BrowserHost.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Window/LauncherCommands.h"
#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/Loader/LoaderHost.h"
#include "Launcher/Window/MainWindow.h"
#include "Launcher/Browser/MessageLoop.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/Net/NetworkJobs.h"
#include "Launcher/App/PageCallbacks.h"
#include "Launcher/App/PopupPages.h"
#include "Launcher/Program/StartUp.h"
#include "Launcher/Browser/WebWindow.h"
#include "Platform/Desktop.h"

namespace Tavro
{

namespace
{

MicroClient* Client()
{
    return MicroClient::GetSingleton();
}

FrameWindow* Frame(_dword index)
{
    MicroClient* client = Client();
    return client != _null && index < MicroClient::_FRAME_SLOTS ? client->mFrames[index] : _null;
}

HWND FrameHandle(_dword index)
{
    FrameWindow* frame = Frame(index);
    return frame != _null ? frame->mWindow : _null;
}

void ShowAndUpdate(HWND window)
{
    if (window == _null)
        return;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
}

void HideWindow(HWND window)
{
    if (window != _null)
        ShowWindow(window, SW_HIDE);
}

// Shows a page when it is done or ready, else keeps it hidden; force is the
// log line's last value.
void ShowPage(WebWindow* page, int force)
{
    page->SetShown(_true, force);
}

// The game stage's server data, or without a server-information template
// the plug-in setup program.
void StartGameStageJob(MicroClient* client)
{
    const ServerDataLabels& labels = client->mServerDataLabels;
    NetworkJobs& jobs = NetworkJobs::sInstance;
    if (client->mInfoServerTemplate.IsEmpty())
    {
        jobs.DownloadPlugin(StringPtr(client->mPluginURL), StringPtr(OwnFile::Name(OwnFile::_PLUGIN_SETUP)));
        return;
    }
    String location = sGamePage != _null ? GetBrowserLocation(sGamePage) : String();
    jobs.RequestServerInfo(StringPtr(client->mInfoServerTemplate), StringPtr(labels.mName1), StringPtr(labels.mName2),
                           StringPtr(location), StringPtr(client->mInfoServerSignText));
}

// Hands the default page back to frame window 0 for the next frame stage.
void ReturnPageToFrame(WebWindow* page, FrameWindow* frame)
{
    if (page->mWindow == _null)
    {
        page->SetShown(_false);
        return;
    }
    if (frame->mKind == FrameWindow::_KIND_LAYERED)
    {
        SetWindowLongPtrW(page->mWindow, GWL_STYLE, WS_POPUP | WS_VISIBLE);
        SetWindowLongPtrW(page->mWindow, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
        SetParent(page->mWindow, _null);
        frame->mPage = page->mWindow;
    }
    else
    {
        SetWindowLongPtrW(page->mWindow, GWL_STYLE, WS_CHILD | WS_VISIBLE);
        SetWindowLongPtrW(page->mWindow, GWL_EXSTYLE, 0);
        SetParent(page->mWindow, frame->mWindow);
        frame->mPage = _null;
    }
    // Restyled with WS_VISIBLE: hidden after that, so that it stays hidden.
    page->SetShown(_false);
}

} // namespace

HWND FindDocumentWindow(HWND window)
{
    for (int level = 0; level < 3; level++)
    {
        HWND child = GetWindow(window, GW_CHILD);
        if (child == _null)
            break;
        window = child;
    }
    return window;
}

namespace
{

// The launcher window with its menus, and its big icon unless the caller
// sets that later; false when it cannot be made.
bool CreateLauncherWindow(MicroClient* client, LauncherWindow* launcher, bool withIcon)
{
    SIZE size = {client->mWidth, client->mHeight};
    if (client->mLoadingWidth != 0 && client->mLoadingHeight != 0)
    {
        size.cx = client->mLoadingWidth;
        size.cy = client->mLoadingHeight;
        client->mStyle &= ~MicroClient::_STYLE_MAXIMIZED;
        launcher->mLoadingMode = 1;
    }
    POINT position = {(GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2, (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2};
    if (!launcher->Create(StringPtr(client->mInstallSettings.mTitle), position, size, client->mStyle))
        return _false;
    if (withIcon)
        SetWindowBigIcon(launcher->mWindow);
    client->BuildMenus();
    return _true;
}

// The launcher window's tray icon, and its hot key while the boss key is on.
void AddTrayIconAndHotKey(MicroClient* client, LauncherWindow* launcher)
{
    AddTrayIcon(launcher->mWindow, StringPtr(client->mInstallSettings.mTitle));
    if (client->mBossKeyEnabled)
        SetHotKey(launcher->mWindow, (_word) client->mBossHotKey);
}

// Shows the launcher window and places the default page over its whole
// client area.
void ShowWebStageWindow(MicroClient* client, LauncherWindow* launcher)
{
    ShowAndUpdate(launcher->mWindow);
    WebWindow* page = client->FindDefaultPage();
    if (page == _null)
        return;
    if (IsWindowMinimized(launcher->mWindow))
        ShowWindow(launcher->mWindow, SW_RESTORE);
    RECT client_area;
    GetClientRect(launcher->mWindow, &client_area);
    if (page->mWindow != _null)
        MoveWindow(page->mWindow, 0, 0, client_area.right, client_area.bottom, TRUE);
    ShowPage(page, 0);
}

// A launcher window just made gets its big icon and shows, and the tray icon
// and the hot key are added, at the first idle pass of the web stage's loop
// (or at its end): its first page's request, which the browser makes when
// the loop passes it the navigation, goes out first, and the window's first
// paint (its whole skin) waits for the loop instead of holding the request
// back.
bool sFirstPassPending = _false;

void RunPendingFirstPass()
{
    if (!sFirstPassPending)
        return;
    sFirstPassPending = _false;
    MicroClient* client = Client();
    LauncherWindow* launcher = GetLauncherWindow();
    bool shown = client != _null && launcher != _null && launcher->mWindow != _null;
    if (shown)
    {
        SetWindowBigIcon(launcher->mWindow);
        ShowWebStageWindow(client, launcher);
        // The page made while the window was hidden gets its focus now.
        MicroClient::FocusPage(client->FindDefaultPage());
    }
    EndStartTimeline(L"launcher window shown");
    if (shown)
        AddTrayIconAndHotKey(client, launcher);
}

bool WebStageIdle(_dword elapsed)
{
    RunPendingFirstPass();
    return ChooseLoader(elapsed);
}

// Fallback idle hook of the game stage: the loader host's drive, and the wait
// for game parameters that a page may still give.
bool GameStageIdle(_dword elapsed)
{
    LoaderHost::sInstance.Drive();
    return ChooseLoader(elapsed);
}

} // namespace

bool EnsureLauncherWindow()
{
    MicroClient* client = Client();
    LauncherWindow* launcher = GetLauncherWindow();
    if (client == _null || launcher == _null)
        return _false;
    if (launcher->mWindow != _null)
        return _true;
    if (!CreateLauncherWindow(client, launcher, _true))
        return _false;
    AddTrayIconAndHotKey(client, launcher);
    return _true;
}

void RunFrameStage()
{
    LogTrace(L"[MC] Show frame window, %d, %d", sGameFound, sRefreshPending);
    FrameWindow* frame = Frame(0);
    if (!sGameFound && frame != _null && frame->mWindow != _null)
    {
        ShowAndUpdate(frame->mWindow);
        sFrameStageShown = 1;
        HideWindow(GetLauncherWindowHandle());
        if (sGamePage != _null)
        {
            if (sGamePage->mKind != WebWindow::_KIND_FLOATING)
                frame->PlacePage(sGamePage->mWindow);
            ShowPage(sGamePage, 0);
        }
        SetFocus(frame->mWindow);
        if (sRefreshPending == 0)
        {
            EndStartTimeline(L"message loop entered");
            RunMessageLoop(frame->mWindow, _null, _true);
        }
        if (!sGameFound && sRefreshPending == 0)
        {
            LogTrace(L"[MC] Show frame window return, %d, %d", 0, 0);
            return;
        }
    }

    if (!EnsureLauncherWindow())
        return;
    if (sGamePage != _null && sGamePage->mWindow != _null && IsWindowVisible(sGamePage->mWindow))
        return;
    if (sGameFound || sRefreshPending > 0)
    {
        LogTrace(L"[MC] No game window, continue loop main window.");
        RunMessageLoop(GetLauncherWindowHandle(), &ChooseLoader, _true);
    }
}

void RunWebStage()
{
    LogTrace(L"[MC] Show web window");
    MicroClient* client = Client();
    LauncherWindow* launcher = GetLauncherWindow();
    if (client == _null || launcher == _null)
        return;
    if (launcher->mWindow == _null)
    {
        if (!CreateLauncherWindow(client, launcher, _false))
            return;
        MarkStartStep(L"launcher window created");
        WebWindow* page = client->ShowPage(launcher->mWindow, -1, StringPtr(), &WebWindowCallbacks::OnDocumentReady, _true);
        MarkStartStep(L"browser control made");
        if (page != _null)
        {
            page->mOnNavigateComplete = &WebWindowCallbacks::OnNavigateComplete;
            WebBrowserSite::SetOption(page->mSite, L'a', 0);
            WebBrowserSite::SetOption(page->mSite, L'm', 0);
            WebBrowserSite::SetOption(page->mSite, L's', client->mEnableScrollBar);
            WebBrowserSite::SetOption(page->mSite, L'c', 0);
            LogTrace(L"[MC] Show page at: %ls", WebAddress::ForLog(StringPtr(client->mStartURL)).Get());
            NavigateBrowser(page->mSite, client->mStartURL.Get());
            MarkStartStep(L"first page navigating");
        }
        sFirstPassPending = _true;
        MarkStartStep(L"message loop entered");
    }
    else
        ShowWebStageWindow(client, launcher);
    RunMessageLoop(launcher->mWindow, &WebStageIdle, _true);
    RunPendingFirstPass();
}

void RunLocalStage()
{
    MicroClient* client = Client();
    if (client == _null || !EnsureLauncherWindow())
        return;
    ShowAndUpdate(GetLauncherWindowHandle());
    LoaderHost& host = LoaderHost::sInstance;
    host.mResourceModule = GetModuleHandleW(_null);
    host.SetSource(StringPtr(StringFormatter::Format(L"local:\\%ls", client->mLoaderPath.Get())), StringPtr());
    const InstallSettings& settings = client->mInstallSettings;
    host.LocateLoaderFile(settings.mUseCurrentPath ? StringPtr() : StringPtr(settings.mAppName), client->mAppSize,
                          _false);
    host.NameProgramFiles(StringPtr(settings.mAppName), StringPtr(settings.mFileName));
    for (_dword i = 0; i < client->mLoaderArgs.GetLength(); i++)
        if (!client->mLoaderArgs[i].IsEmpty())
            host.AddGameParam(StringPtr(), StringPtr(client->mLoaderArgs[i]));
}

void RunGameStage()
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    LogTrace(L"[MC] Show game window, game stage %d, mc type %d", sGameParamState, client->mStage);
    if (sGameParamState != _GAME_PARAM_READY && client->mStage != MicroClient::_STAGE_LOCAL)
        return;
    if (!EnsureLauncherWindow())
    {
        LogTrace(L"[MC] Create main window fail");
        return;
    }
    LauncherWindow* launcher = GetLauncherWindow();
    HWND window = launcher->mWindow;

    HideWindow(FrameHandle(0));
    sGameFound = 0;
    sFrameStageShown = 0;
    ShowAndUpdate(window);
    if (client->mStyle & MicroClient::_STYLE_MAXIMIZED)
        ShowWindow(window, SW_MAXIMIZE);
    RECT area;
    GetClientRect(window, &area);
    int w = area.right;
    int h = area.bottom;

    HWND parent = window;
    if (sGamePage != _null && sGamePage->mWindow != _null)
    {
        sGamePage->SetShown(_false);
        HWND page = sGamePage->mWindow;
        SetWindowLongPtrW(page, GWL_STYLE, WS_CHILD | WS_VISIBLE);
        SetWindowLongPtrW(page, GWL_EXSTYLE, 0);
        SetParent(page, window);
        MoveWindow(page, 0, 0, w, h, TRUE);
        sGamePage->mOnNavigate = &WebWindowCallbacks::OnLoad;
        sGamePage->mOnDocumentReady = &WebWindowCallbacks::OnDocumentReady;
        sGamePage->mOnNavigateComplete = &WebWindowCallbacks::OnNavigateComplete;
        parent = FindDocumentWindow(page);
    }

    const int* margins = client->mGameMargins;
    if (MainWindow::sRecord.mWindow == _null)
        MainWindow::Create(parent, StringPtr(), margins[0], margins[1], w - margins[0] - margins[2],
                           h - margins[1] - margins[3]);
    else if (LoaderHost::sInstance.Init(MainWindow::sRecord.mWindow))
        LoaderHost::sInstance.Load();

    if (sGamePage != _null)
        ShowPage(sGamePage, 1);
    HWND game = MainWindow::sRecord.mWindow;
    if (game != _null)
    {
        ShowAndUpdate(game);
        SetFocus(game);
    }

    StartGameStageJob(client);

    sRefreshPending = 0;
    // Until the launcher window has an idle hook of its own, the game stage
    // drives the loader host itself.
    RunMessageLoop(window, launcher->mOnIdle != _null ? launcher->mOnIdle : &GameStageIdle, _false);
}

void ResetStagePass()
{
    MicroClient* client = Client();
    sGameParamState = _GAME_PARAM_NONE;
    sGameParamRefreshes = 0;
    sGameParamCut = 0;
    sGameFound = 0;
    sLoginDone = 0;
    sGamePageUrl = String();

    NetworkJobs::sInstance.StopJob();
    DestroyPopups();
    LoaderHost::sInstance.Unload();
    if (MainWindow::sRecord.mWindow != _null)
    {
        sGameParamTime = 0;
        MainWindow::Destroy();
    }
    if (client == _null)
        return;

    bool frameStage = client->mStage == MicroClient::_STAGE_FRAME;
    WebWindow* page = client->FindDefaultPage();
    FrameWindow* frame = Frame(0);
    if (frameStage && page != _null && frame != _null && frame->mWindow != _null)
        ReturnPageToFrame(page, frame);
    for (_dword i = 0; i < MicroClient::_FRAME_SLOTS; i++)
        HideWindow(FrameHandle(i));
    if (frameStage)
        HideWindow(GetLauncherWindowHandle());

    // The caption items that show server data: the VIP line, the user, the
    // server list and the current server.
    LauncherWindow* launcher = GetLauncherWindow();
    if (launcher != _null)
    {
        launcher->SetItemState(_CMD_IM, StringPtr(), StringPtr(client->mVipLineText), _ITEM_HIDDEN);
        launcher->SetItemState(_CMD_USER, StringPtr(), StringPtr(), _ITEM_HIDDEN);
        launcher->SetItemState(_CMD_DROP_DOWN, StringPtr(), StringPtr(), _ITEM_HIDDEN);
        launcher->SetItemState(_CMD_SERVER, StringPtr(), StringPtr(), _ITEM_HIDDEN);
    }
}

void RunStageLoop()
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    while (sExitState == _EXIT_RUN)
    {
        switch (client->mStage)
        {
        case MicroClient::_STAGE_FRAME: RunFrameStage(); break;
        case MicroClient::_STAGE_WEB_WINDOW: RunWebStage(); break;
        case MicroClient::_STAGE_LOCAL: RunLocalStage(); break;
        default: break;
        }
        RunGameStage();
        ResetStagePass();
    }
}

} // namespace Tavro
