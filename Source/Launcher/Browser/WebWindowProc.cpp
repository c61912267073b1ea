// The window procedure of web windows: the record from the first message on,
// the browser's events as page state, and the messages every kind shares.
#include <windows.h>

#include "Common/Log.h"
#include "Launcher/Browser/BrowserHost.h"
#include "Launcher/Browser/WebWindow.h"

namespace Tavro
{

namespace
{

WebWindow* RecordOf(HWND window)
{
    return static_cast<WebWindow*>(WindowHandler::Of(window));
}

// False once a page handler has destroyed the page (its window is gone).
bool IsAlive(HWND window, const WebWindow* page)
{
    return IsWindow(window) && RecordOf(window) == page;
}

} // namespace

LRESULT WebWindow::OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
    {
        mWindow = window;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // A page destroyed by one of its handlers (WebWindow::Destroy) is
    // deleted here, when the outermost handler has returned.
    mHandlerDepth++;
    LRESULT result = Dispatch(window, message, wParam, lParam);
    if (--mHandlerDepth == 0 && mDeletePending != 0)
    {
        mDeletePending = 0;
        delete this;
    }
    return result;
}

LRESULT WebWindow::Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY)
    {
        // The browser lives in this window: it goes with it, so that no
        // event of it reaches a window that is gone.
        ReleaseBrowser();
    }
    else if (message == WM_NCDESTROY)
    {
        Detach(window);
        if (mWindow == window)
            mWindow = _null;
    }
    if (mSite == _null)
        return DefWindowProcW(window, message, wParam, lParam);
    return HandleMessage(message, wParam, lParam);
}

LRESULT WebWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case _WM_BROWSER_NAVIGATE_ERROR:
        OnBrowserEvent(message);
        if (mWindow != _null)
            OnNavigateError(reinterpret_cast<const NavigateError*>(wParam));
        return 0;
    case _WM_BROWSER_BEFORE_NAVIGATE:
    case _WM_BROWSER_NAVIGATE_COMPLETE:
    case _WM_BROWSER_DOCUMENT_COMPLETE:
    case _WM_BROWSER_SCRIPTS_START:
        OnBrowserEvent(message);
        return 0;
    case WM_TIMER:
        if (wParam != _RETRY_TIMER)
            break;
        OnRetryTimer();
        return 0;
    case WM_PAINT:
    {
        if (mLoadFailed != 0)
        {
            PaintLoadError();
            return 0;
        }
        // The browser covers the client area.
        PAINTSTRUCT paint;
        BeginPaint(mWindow, &paint);
        EndPaint(mWindow, &paint);
        return 0;
    }
    case WM_SIZE:
        ResizeBrowser(this, LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_MOUSEWHEEL:
    case WM_ERASEBKGND:
        return 0;
    case WM_MOUSEACTIVATE:
        SetFocus(mKind == _KIND_FLOATING && IsWindowVisible(mParent) ? mParent : mWindow);
        return 0;
    default:
        break;
    }

    if (mKind == _KIND_POPUP || mKind == _KIND_INNER_POPUP)
    {
        bool handled  = false;
        LRESULT result = OnPopupMessage(message, wParam, lParam, &handled);
        if (handled)
            return result;
    }
    else if (message == WM_CLOSE && mParent != _null)
    {
        // Closing a page closes the window that holds it.
        SendMessageW(mParent, WM_CLOSE, 0, 0);
        return 0;
    }
    // A handler may have destroyed the page (its window is gone).
    return mWindow != _null ? DefWindowProcW(mWindow, message, wParam, lParam) : 0;
}

void WebWindow::OnBrowserEvent(UINT message)
{
    HWND window = mWindow;
    switch (message)
    {
    case _WM_BROWSER_BEFORE_NAVIGATE:
        if (mReady != 0)
        {
            mReady    = 0;
            mPageDone = 0;
            if (mOnNavigate != _null)
                mOnNavigate(this);
        }
        break;
    case _WM_BROWSER_NAVIGATE_COMPLETE:
        if (mLoadFailed != 0)
            ClearLoadError();
        if (mOnNavigateComplete != _null)
            mOnNavigateComplete(this);
        break;
    case _WM_BROWSER_DOCUMENT_COMPLETE:
        if (mReady == 0 && mOnDocumentReady != _null)
        {
            if (IsBrowserReady(this))
            {
                mOnDocumentReady(this);
                if (!IsAlive(window, this))
                    return;
            }
            mReady = 1;
        }
        if (mShown != 0 && !IsWindowVisible(mWindow))
        {
            LogTrace(L"[MC] Page 0x%llx ready in window 0x%llx, doc ready %d", LogAddress(mSite),
                     LogAddress(mWindow), mReady);
            ShowWhenLoaded();
        }
        break;
    case _WM_BROWSER_NAVIGATE_ERROR:
        LogTrace(L"[MC] Page 0x%llx visit error, pagedone %d, ready %d", LogAddress(mSite), mPageDone, mReady);
        break;
    case _WM_BROWSER_SCRIPTS_START:
        if (mForce == 0)
        {
            LogTrace(L"[MC] Start to load page, but not shown");
            break;
        }
        mPageDone = 1;
        if (mShown != 0 && !IsWindowVisible(mWindow))
        {
            LogTrace(L"[MC] Page 0x%llx done in window 0x%llx, show is %d", LogAddress(mSite),
                     LogAddress(mWindow), mShown);
            ShowWhenLoaded();
        }
        break;
    default:
        break;
    }
}

void WebWindow::ShowWhenLoaded()
{
    // A floating page over a visible parent comes up without taking the
    // activation: the parent keeps it, and giving it back would raise the
    // parent over the page it carries.
    bool parentKeepsFocus = mKind == _KIND_FLOATING && IsWindowVisible(mParent);
    SetShown(true, 0, parentKeepsFocus ? SW_SHOWNA : SW_SHOW);
    if (parentKeepsFocus)
        SetFocus(mParent);
}

} // namespace Tavro
