// WebWindow: a page whose own navigation failed (a portal that is down). The
// failure is logged with the address (without its query) and the status, a
// plain message takes the page's place, and the page is tried again after a
// pause that doubles with each failure in a row, while it is on screen.
#include <windows.h>

#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Launcher/Browser/BrowserHost.h"
#include "Common/WebAddress.h"
#include "Launcher/Net/RetryPause.h"
#include "Launcher/Browser/WebWindow.h"

namespace Tavro
{

const wchar_t* const WebWindow::_LOAD_ERROR_TEXT = L"The page cannot be opened now. Trying again...";

namespace
{

const COLORREF _ERROR_BACKGROUND = RGB(0xFF, 0xFF, 0xFF);
const COLORREF _ERROR_TEXT       = RGB(0x40, 0x40, 0x40);

// The control's own window inside the page's window.
HWND BrowserWindowOf(HWND page)
{
    return page != _null ? GetWindow(page, GW_CHILD) : _null;
}

// HTTP statuses in decimal, the control's error codes in hexadecimal.
String StatusText(long status)
{
    if (status >= 0)
        return StringFormatter::Format(L"%ld", status);
    return StringFormatter::Format(L"0x%.8lx", (unsigned long) status);
}

} // namespace

void WebWindow::OnNavigateError(const NavigateError* error)
{
    // A frame that fails leaves its page as it is.
    if (error != _null && !error->mPage)
        return;
    String url = error != _null && error->mUrl[0] != 0 ? String(error->mUrl) : GetBrowserLocation(this);
    long status = error != _null ? error->mStatus : 0;
    mLoadFailures++;
    _dword pause = RetryPause(mLoadFailures);
    LogFailure(L"[MC] Page 0x%llx cannot open %ls (status %ls), try %u again in %u ms", LogAddress(mSite),
               WebAddress::ForLog(StringPtr(url)).Get(), StatusText(status).Get(), (unsigned) mLoadFailures, (unsigned) pause);
    mLoadFailed = 1;
    mFailedUrl = url;
    HWND browser = BrowserWindowOf(mWindow);
    if (browser != _null)
        ShowWindow(browser, SW_HIDE);
    if (mShown != 0 && !IsWindowVisible(mWindow))
        ShowWindow(mWindow, SW_SHOW);
    InvalidateRect(mWindow, _null, TRUE);
    SetTimer(mWindow, _RETRY_TIMER, pause, _null);
}

void WebWindow::OnRetryTimer()
{
    KillTimer(mWindow, _RETRY_TIMER);
    if (mLoadFailed == 0 || mFailedUrl.IsEmpty())
        return;
    // Off screen the page waits for its next turn.
    if (!IsWindowVisible(mWindow))
    {
        SetTimer(mWindow, _RETRY_TIMER, RetryPause(mLoadFailures), _null);
        return;
    }
    LogTrace(L"[MC] Page 0x%llx tries %ls again", LogAddress(mSite), WebAddress::ForLog(StringPtr(mFailedUrl)).Get());
    NavigateBrowser(mSite, mFailedUrl.Get());
}

void WebWindow::ClearLoadError()
{
    mLoadFailed = 0;
    mLoadFailures = 0;
    mFailedUrl = String();
    KillTimer(mWindow, _RETRY_TIMER);
    HWND browser = BrowserWindowOf(mWindow);
    if (browser != _null)
        ShowWindow(browser, SW_SHOW);
    InvalidateRect(mWindow, _null, TRUE);
}

void WebWindow::PaintLoadError()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(mWindow, &paint);
    if (dc == _null)
        return;
    RECT client;
    GetClientRect(mWindow, &client);
    HBRUSH background = CreateSolidBrush(_ERROR_BACKGROUND);
    FillRect(dc, &client, background);
    DeleteObject(background);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, _ERROR_TEXT);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    DrawTextW(dc, _LOAD_ERROR_TEXT, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    EndPaint(mWindow, &paint);
}

} // namespace Tavro
