// The launcher's page handlers: where a page is shown, hidden and recognised
// as the game page.
#include <windows.h>

#include "Common/Log.h"
#include "Common/RegexMatcher.h"
#include "Common/WebAddress.h"
#include "Launcher/FrameWindow.h"
#include "Launcher/LauncherWindow.h"
#include "Launcher/MicroClient.h"
#include "Launcher/StageLoop.h"
#include "Launcher/WebWindow.h"
#include "Platform/Desktop.h"

namespace Tavro
{

namespace
{

// A page is quiet (a game page) when one of the quiet URLs occurs in its
// address before the query and the fragment: another site cannot become the
// game page by carrying a game address in its query.
bool IsQuietUrl(StringPtr url, const Array<String>& quietURLs)
{
    for (_dword i = 0; i < quietURLs.GetLength(); i++)
        if (WebAddress::ContainsBeforeQuery(url, StringPtr(quietURLs[i])))
            return _true;
    return _false;
}

bool StartsWithAny(StringPtr url, const Array<String>& prefixes)
{
    for (_dword i = 0; i < prefixes.GetLength(); i++)
        if (!prefixes[i].IsEmpty() && url.StartsWith(StringPtr(prefixes[i])))
            return _true;
    return _false;
}

// The decimal number after the first match of "<key>=\w+"; 0 when there is
// none or it is not a number.
int ReadSizeValue(RegexMatcher& matcher, StringPtr url)
{
    int begin = 0;
    int end = 0;
    if (matcher.FindMatches(url, &begin, &end, 1, _false) < 1)
        return 0;
    // The match starts with the key's letter and "="; the number is read
    // as far as it goes.
    String digits(url.Offset((_dword) begin + 2), (_dword) (end - begin - 2));
    return (int) wcstol(digits.Get(), _null, 10);
}

} // namespace

void WebWindow::OnLoad(WebWindow* page)
{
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
    bool quiet = IsQuietUrl(StringPtr(url), client->mQuietURLs);
    if (!quiet && !sGameFound)
        page->SetShown(_true);
    if (StringPtr(url).Equals(StringPtr(sGamePageUrl)))
        return;
    if (quiet && sGameParamState != _GAME_PARAM_READY)
    {
        LogTrace(L"[MC] Found game url, %ls", WebAddress::ForLog(StringPtr(url)).Get());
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
    RegexMatcher width;
    width.Compile(StringPtr(L"w=\\w+"));
    int w = ReadSizeValue(width, url);
    if (w == 0)
        return;
    RegexMatcher height;
    height.Compile(StringPtr(L"h=\\w+"));
    int h = ReadSizeValue(height, url);
    if (h == 0)
        return;
    client->mLoadingWidth = w;
    client->mLoadingHeight = h;
    LogTrace(L"[MC] Loading size from page: %d x %d", w, h);
}

} // namespace Tavro
