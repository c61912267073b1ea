// The launcher's page handlers: where a page is shown, hidden and recognised
// as the game page, and the wait for the game page's parameters.
#include <windows.h>
#include <exdisp.h>

#include "Common/GameParams.h"
#include "Common/Log.h"
#include "Common/RegexMatcher.h"
#include "Common/StringFormatter.h"
#include "Common/WebAddress.h"
#include "Launcher/Browser/BrowserHost.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/Loader/LoaderHost.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/App/PageCallbacks.h"
#include "Launcher/Browser/PageSize.h"
#include "Launcher/App/RunState.h"
#include "Launcher/Browser/WebWindow.h"
#include "Platform/Desktop.h"
#include "Platform/FileSystem.h"

namespace Tavro
{

namespace
{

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
    RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor))
        area = monitor.rcWork;
    return area;
}

// The text of the first pair with that name (case-sensitive), or null.
const String* FindParam(const Array<PageParam>& pairs, const wchar_t* name)
{
    for (_dword i = 0; i < pairs.GetLength(); i++)
        if (StringPtr(pairs[i].mName).EqualsText(name))
            return &pairs[i].mValue;
    return _null;
}

// A decimal number of megabytes, or fallback when the text holds none.
int ParseSize(const String* text, int fallback)
{
    if (text == _null || text->IsEmpty())
        return fallback;
    wchar_t* end = _null;
    long value = wcstol(text->Get(), &end, 10);
    return end != text->Get() ? (int) value : fallback;
}

void RefreshPage(WebWindow* page)
{
    IWebBrowser2* browser = GetBrowserInterface(page->mSite);
    if (browser != _null)
        browser->Refresh();
}

// Ends the wait for a game page that gives no loader parameters: the game
// stage follows with the refusal under the loading picture.
void RefuseGamePage(WebWindow* page, StringPtr location)
{
    LogFailure(L"[MC] No loader parameters in the game page after %u refreshes, %ls", (unsigned) sGameParamRefreshes,
               WebAddress::ForLog(location).Get());
    sGameParamState = _GAME_PARAM_READY;
    String message = StringFormatter::Format(L"No loader parameters in the game page, contact %ls",
                                             LoaderHostSettings::sCurrent.mSupportContact);
    LoaderHost::sInstance.GiveUp(StringPtr(message));
    sGamePage = page;
    PostQuitToThread();
}

// The page went on to an address that is not a game address: no game page
// is awaited any more, and a frame stage that had found it shows its frame
// window again.
void EndGamePageRole(StringPtr location)
{
    LogTrace(L"[MC] The game page went on to %ls, not a game address of the publisher's sites",
             WebAddress::ForLog(location).Get());
    sGameParamState = _GAME_PARAM_NONE;
    sGameParamTime = 0;
    // The frame stage found its game page and waits in the launcher window:
    // it goes back to the frame window and its page.
    if (sGameFound)
    {
        sGameFound = 0;
        PostQuitToThread();
    }
}

} // namespace

void WebWindowCallbacks::OnLoad(WebWindow* page)
{
    if (page == _null || page == sGamePage)
        return;
    String location = GetBrowserLocation(page);
    LogTrace(L"[MC] Onload called: %ls", WebAddress::ForLog(StringPtr(location)).Get());
    page->SetShown(_false);
}

void WebWindowCallbacks::OnNavigateComplete(WebWindow* page)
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
    if (StringPtr(url).Equals(StringPtr(sGamePageUrl)))
        return;
    if (quiet && sGameParamState != _GAME_PARAM_READY)
    {
        LogTrace(L"[MC] Found game url, %ls", WebAddress::ForLog(StringPtr(url)).Get());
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
    if ((launcher != _null && IsWindowVisible(launcher)) || client->mStage != MicroClient::_STAGE_FRAME ||
        StartsWithAny(StringPtr(url), client->mFrameURLs))
        return;
    if (!sGameFound && quiet)
    {
        sGamePage = page;
        page->SetShown(_false);
        sGameFound = 1;
        PostQuitToThread();
    }
}

void WebWindowCallbacks::OnDocumentReady(WebWindow*)
{
    LauncherWindow* launcher = GetLauncherWindow();
    if (launcher != _null)
        launcher->mLogoShown = 0;
}

void WebWindowCallbacks::ReadPageSize(StringPtr url)
{
    MicroClient* client = MicroClient::GetSingleton();
    if (client == _null)
        return;
    int w = 0;
    int h = 0;
    PageSize::Read(url, w, h);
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

bool ChooseLoader(_dword)
{
    if (sGameParamState != _GAME_PARAM_WAITING)
        return _true;
    MicroClient* client = MicroClient::GetSingleton();
    WebWindow* page = client != _null ? client->FindDefaultPage() : _null;
    if (page == _null)
        return _true;

    // The page is read only while it shows a game address of the
    // publisher's sites; once it has gone elsewhere it is no longer the game
    // page.
    String location = GetBrowserLocation(page);
    if (!client->mSites.IsGamePage(StringPtr(location), client->mQuietURLs))
    {
        EndGamePageRole(StringPtr(location));
        return _true;
    }
    Array<PageParam> pairs;
    bool cut = _false;
    ReadPageGameParams(page->mSite, GameParam::_ELEMENT, client->mSites, pairs, &cut);
    const String* digest = FindParam(pairs, GameParam::_LIBMD5);
    const String* url = FindParam(pairs, GameParam::_LIBURL);
    if (cut && !sGameParamCut)
    {
        sGameParamCut = 1;
        LogFailure(L"[MC] Game parameters beyond %u characters not read, %ls", (unsigned) _PAGE_PARAM_CHARS,
                   WebAddress::ForLog(StringPtr(location)).Get());
    }
    // A page without both library texts is not ready either: the time-out
    // and the refresh apply to it as to a page without parameters.
    bool ready = pairs.GetLength() >= 2 && digest != _null && url != _null && !digest->IsEmpty() &&
                 !url->IsEmpty();
    if (!ready)
    {
        DWORD now = GetTickCount();
        if (sGameParamTime == 0)
            sGameParamTime = now;
        else if (now - sGameParamTime > (DWORD) client->mAppTimeout)
        {
            sGameParamTime = 0;
            if (StartsWithAny(StringPtr(location), client->mFrameURLs))
            {
                LogTrace(L"[MC] Timeout of getting game param, refresh %ls", WebAddress::ForLog(StringPtr(location)).Get());
                sGameParamState = _GAME_PARAM_NONE;
            }
            // A page whose parameters did not fit never gets ready, and
            // refreshing any page goes on only so often.
            else if (cut || sGameParamRefreshes >= LoaderHost::_PARAM_REFRESHES)
                RefuseGamePage(page, StringPtr(location));
            else
            {
                LogTrace(L"[MC] Timeout of getting game param, refresh %ls", WebAddress::ForLog(StringPtr(location)).Get());
                sGameParamRefreshes++;
                RefreshPage(page);
            }
        }
        return _true;
    }
    int size = ParseSize(FindParam(pairs, GameParam::_SIZE), client->mAppSize);

    sGameParamState = _GAME_PARAM_READY;
    LoaderHost& host = LoaderHost::sInstance;
    if (!client->mLoaderPath.IsEmpty() && FileExists(StringPtr(client->mLoaderPath)))
    {
        LogTrace(L"[MC] Use local loader: %ls", client->mLoaderPath.Get());
        host.SetSource(StringPtr(StringFormatter::Format(L"local:\\%ls", client->mLoaderPath.Get())), StringPtr());
    }
    else if (WebAddress::IsWeb(StringPtr(*url)))
    {
        LogTrace(L"[MC] Use remote loader: %ls, %ls", WebAddress::ForLog(StringPtr(*url)).Get(), digest->Get());
        host.SetSource(StringPtr(*url), StringPtr(*digest));
    }
    else
    {
        // Only the launch script names a local library; a page's library is
        // downloaded, checked against the page's digest and trust-checked.
        LogFailure(L"[MC] Loader address refused, not a web address: %ls", WebAddress::ForLog(StringPtr(*url)).Get());
        host.SetSource(StringPtr(), StringPtr(*digest));
    }
    const InstallSettings& settings = client->mInstallSettings;
    host.LocateLoaderFile(StringPtr(settings.mAppName), size, settings.mUseCurrentPath != 0);
    host.NameProgramFiles(StringPtr(settings.mAppName), StringPtr(settings.mFileName));
    for (_dword i = 0; i < pairs.GetLength(); i++)
        if (StringPtr(pairs[i].mName).StartsWith(StringPtr(GameParam::_ELEMENT)))
            host.AddGameParam(StringPtr(pairs[i].mName), StringPtr(pairs[i].mValue));
    sGamePage = page;
    PostQuitToThread();
    return _true;
}

} // namespace Tavro
