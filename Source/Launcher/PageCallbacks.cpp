// The launcher's page handlers: where a page is shown, hidden and recognised
// as the game page.
#include <windows.h>

#include "Common/Log.h"
#include "Common/RegexMatcher.h"
#include "Common/WebAddress.h"
#include "Launcher/FrameWindow.h"
#include "Launcher/LauncherWindow.h"
#include "Launcher/MicroClient.h"
#include "Launcher/PageSize.h"
#include "Launcher/StageLoop.h"
#include "Launcher/WebWindow.h"
#include "Platform/Desktop.h"

namespace Tavro
{

namespace
{

// Page events come to these handlers. OnNavigateComplete re-places frame window 0's page, shows a
// page whose address is not a game page (until a game is found), and on the first game address
// starts the wait for game parameters and reads the loading size from that address. In the frame
// stage, while the launcher window is hidden and the address matches no frame prefix, that page
// becomes sGamePage, is hidden, and a quit is posted to the thread. OnLoad hides any other page as
// it navigates. ReadPageSize keeps a size only when both sides are nonzero and it fits the work
// area of the launcher's monitor.
bool StartsWithAny(StringPtr url, const Array<String>& prefixes)
{
    for (_dword i = 0; i < prefixes.GetLength(); i++)
        if (!prefixes[i].IsEmpty() && url.StartsWith(StringPtr(prefixes[i])))
            return _true;
    return _false;
}

// The work area of the monitor the launcher is on: its window, else frame
// window 0, else the primary monitor.
RECT LauncherWorkArea(MicroClient* client)
{
    HWND window = client->mMainWindow != _null ? client->mMainWindow->mWindow : _null;
    if (window == _null && client->mFrames[0] != _null)
        window = client->mFrames[0]->mWindow;
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    // The whole screen is the fallback when GetMonitorInfoW fails; a null window still gets the
    // primary monitor.
    RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor))
        area = monitor.rcWork;
    return area;
}

} // namespace

void WebWindow::OnLoad(WebWindow* page)
{
    // The game page keeps its visibility; every other page is hidden at each navigation.
    if (page == _null || page == sGamePage)
        return;
    String location = GetBrowserLocation(page);
    LogTrace(L"[MC] Onload called: %ls", WebAddress::ForLog(StringPtr(location)).Get());
    page->SetShown(_false);
}

void WebWindow::OnNavigateComplete(WebWindow* page)
{
    MicroClient* client = MicroClient::GetSingleton();
    if (page == _null || client == _null)
        return;
    FrameWindow* frame = client->mFrames[0];
    if (frame != _null && frame->mWindow != _null && frame->mPage != _null && IsWindowVisible(frame->mWindow))
    {
        frame->mPageFollows = 1;
        frame->PlacePage(frame->mPage);
    }

    String url = GetBrowserLocation(page);
    if (url.IsEmpty())
        return;
    LogTrace(L"[MC] Preload page at: %ls", WebAddress::ForLog(StringPtr(url)).Get());
    // Quiet: the game page's address, on one of the publisher's sites.
    bool quiet = client->mSites.IsGamePage(StringPtr(url), client->mQuietURLs);
    if (!quiet && !sGameFound)
        page->SetShown(_true);
    // sGamePageUrl is set below, so a repeated completion of the same address stops here and runs
    // the game steps once.
    if (StringPtr(url).Equals(StringPtr(sGamePageUrl)))
        return;
    if (quiet && sGameParamState != _GAME_PARAM_READY)
    {
        LogTrace(L"[MC] Found game url, %ls", WebAddress::ForLog(StringPtr(url)).Get());
        // Only a wait that starts from NONE clears the refresh and cut counters; a new game
        // address during WAITING keeps them.
        if (sGameParamState == _GAME_PARAM_NONE)
        {
            sGameParamRefreshes = 0;
            sGameParamCut = 0;
        }
        sGameParamState = _GAME_PARAM_WAITING;
        ReadPageSize(StringPtr(url));
    }
    sGamePageUrl = url;

    HWND launcher = GetLauncherWindowHandle();
    // The game page is taken only in the frame stage, with the launcher window hidden and an
    // address outside every frame prefix.
    if ((launcher != _null && IsWindowVisible(launcher)) || client->mStage != MicroClient::_STAGE_FRAME ||
        StartsWithAny(StringPtr(url), client->mFrameURLs))
        return;
    if (!sGameFound && quiet)
    {
        sGamePage = page;
        page->SetShown(_false);
        sGameFound = 1;
        // The quit goes to this thread's message loop; sGameFound stops a second page from being
        // taken.
        PostQuitToThread();
    }
}

void WebWindow::OnDocumentReady(WebWindow*)
{
    LauncherWindow* launcher = GetLauncherWindow();
    if (launcher != _null)
        launcher->mLogoShown = 0;
}

void WebWindow::ReadPageSize(StringPtr url)
{
    MicroClient* client = MicroClient::GetSingleton();
    if (client == _null)
        return;
    int w = 0;
    int h = 0;
    PageSize::Read(url, w, h);
    // A zero side means no size was read, and the script's loading size stays.
    if (w == 0 || h == 0)
        return;
    RECT area = LauncherWorkArea(client);
    if (!PageSize::Fits(w, h, area))
    {
        LogFailure(L"[MC] Page size %d x %d outside %d x %d to %d x %d, the script's size is kept", w, h,
                   PageSize::_MIN_WIDTH, PageSize::_MIN_HEIGHT, (int) (area.right - area.left),
                   (int) (area.bottom - area.top));
        return;
    }
    client->mLoadingWidth = w;
    client->mLoadingHeight = h;
    LogTrace(L"[MC] Loading size from page: %d x %d", w, h);
}

} // namespace Tavro
