// LauncherWindow: creation and the window procedure (skinned caption in the
// non-client area, caption items, size handling, logo, menus).
#include "Launcher/Window/LauncherWindow.h"

#include <objidl.h>
#include <gdiplus.h>
#include <windowsx.h>

#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Launcher/Window/SkinDrawing.h"
#include "Platform/MainThread.h"

#ifdef LoadImage
#undef LoadImage
#endif

namespace Tavro
{

using namespace SkinDrawing;

namespace
{

bool IsMaximised(HWND window)
{
    return IsZoomed(window) != FALSE;
}

// Edges excluded: a point on the border is outside.
bool IsInside(const RECT& rect, const POINT& point)
{
    // An unplaced item's rectangle, -100 on every edge, holds no point under this strict test, and
    // the point -200, -200 that OnCaptionMouse uses to end a search lies in no item's rectangle.
    return rect.left < point.x && point.x < rect.right && rect.top < point.y && point.y < rect.bottom;
}

void FillBand(HDC dc, int left, int top, int right, int bottom, HBRUSH brush)
{
    RECT band = {left, top, right, bottom};
    FillRect(dc, &band, brush);
}

} // namespace

// ---- creation ----

void LauncherWindow::StylesFromFlags(_dword flags, bool hasCaptionImage, DWORD& style, DWORD& exStyle)
{
    exStyle = 0;
    // A child window gets only WS_CHILD | WS_VISIBLE; all its other flags are ignored.
    if (flags & _FLAG_CHILD)
    {
        style = WS_CHILD | WS_VISIBLE;
        return;
    }
    style = (flags & _FLAG_CAPTION) ? WS_CAPTION : WS_POPUP;
    if (flags & _FLAG_APPWINDOW)
        exStyle |= WS_EX_APPWINDOW | WS_EX_TOOLWINDOW;
    if (flags & _FLAG_TOPMOST)
        exStyle |= WS_EX_TOPMOST;
    // With a caption image, the system menu and the maximise box are left out whatever the flags
    // say.
    if (!hasCaptionImage && (flags & _FLAG_SYSMENU))
        style |= WS_SYSMENU;
    if (!hasCaptionImage && (flags & _FLAG_MAXBOX))
        style |= WS_MAXIMIZEBOX;
    // The minimise box follows its flag (it also lets the taskbar minimise a
    // window with a skinned caption).
    if (flags & _FLAG_MINBOX)
        style |= WS_MINIMIZEBOX;
    if ((flags & _FLAG_FIXED_SIZE) == 0)
        style |= WS_THICKFRAME;
}

bool LauncherWindow::Create(StringPtr title, POINT position, SIZE size, _dword flags)
{
    RecordMainThread();
    RegisterLauncherWindowClass(_CLASS_NAME, &WindowHandler::Procedure);
    DWORD style = 0;
    DWORD exStyle = 0;
    // The styles depend on mTitleLeft at this point, so the title-bar images must be set before
    // Create for the caption to be skinned.
    StylesFromFlags(flags, mTitleLeft != _null, style, exStyle);
    mResizable = (flags & _FLAG_FIXED_SIZE) ? 0 : 1;

    RECT outer = {0, 0, size.cx, size.cy};
    // Turns the asked client size into an outer size for these styles and the menu bar; a child
    // window takes the size as it is.
    if ((flags & _FLAG_CHILD) == 0 && !AdjustWindowRectEx(&outer, style, mMenuBar != _null, exStyle))
        return _false;

    Kernel* kernel = Kernel::GetInstance();
    WindowRecord* previous = kernel->mMainWindow;
    // Set before the window exists because OnWindowMessage serves only the kernel's main window,
    // and the creation messages (WM_NCCALCSIZE among them) arrive before CreateFor returns; the
    // previous record is restored on failure.
    kernel->mMainWindow = this;
    HWND window = CreateFor(exStyle, _CLASS_NAME, title.Get(), style, position.x, position.y,
                            outer.right - outer.left, outer.bottom - outer.top, _null, mMenuBar);
    if (window == _null)
    {
        kernel->mMainWindow = previous;
        LogFailure(L"[MC] Cannot create the main window (error %u)", (unsigned) GetLastError());
        return _false;
    }
    mWindow = window;

    if ((flags & _FLAG_NO_MOVE) == 0)
    {
        // The asked size is the client size the user gets, whatever the
        // caption and border take.
        RECT windowRect;
        RECT client;
        GetWindowRect(window, &windowRect);
        GetClientRect(window, &client);
        // The skinned WM_NCCALCSIZE places the client area differently from AdjustWindowRectEx, so
        // the outer size is corrected by the measured difference: window 816×639 with client
        // 800×570 and asked 800×600 gives 816×669.
        int width = windowRect.right - windowRect.left + size.cx - client.right;
        int height = windowRect.bottom - windowRect.top + size.cy - client.bottom;
        LogTrace(L"[MC] Move main window 0x%llx at creation to %d, %d, %d, %d", LogAddress(window), position.x,
                 position.y, width, height);
        MoveWindow(window, position.x, position.y, width, height, TRUE);
        LogTrace(L"[MC] Move main window 0x%llx at creation to %d, %d, %d, %d done", LogAddress(window),
                 position.x, position.y, width, height);
    }
    // Without a create hook, creation succeeds once the window exists.
    return mOnCreate != _null ? mOnCreate() : _true;
}

// ---- non-client painting ----

void LauncherWindow::PaintNonClient(HWND window)
{
    RECT rect;
    GetWindowRect(window, &rect);
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    bool maximised = IsMaximised(window);
    int b = mBorder;
    HDC dc = GetWindowDC(window);
    if (dc == _null)
        return;
    // Four bands of the border's width, overlapping at the corners; no border is drawn while
    // maximised.
    if (!maximised && mBorder > 0)
    {
        HBRUSH brush = CreateSolidBrush(ToColorRef(mBorderColour));
        FillBand(dc, 0, 0, width, b, brush);
        FillBand(dc, 0, height - b, width, height, brush);
        FillBand(dc, 0, 0, b, height, brush);
        FillBand(dc, width - b, 0, width, height, brush);
        DeleteObject(brush);
    }
    // In loading mode only the border is drawn; the caption and its items are left alone.
    if (!mLoadingMode)
    {
        POINT inset = GetCaptionInset();
        LayoutCaption(width, inset, maximised, &MeasureLabel, this);
        // The caption's height is the left title image's height, so this path relies on mTitleLeft
        // being set, as HandleMessage checks before it paints.
        int captionHeight = (int) mTitleLeft->GetHeight();
        // A 1000-pixel-wide window with a 4-pixel border gives a 992-pixel caption.
        int captionWidth = width - 2 * inset.x;
        HDC memory = CreateCompatibleDC(dc);
        // The bitmap is at least one pixel tall so that its creation does not fail on a zero
        // height.
        HBITMAP bitmap = CreateCompatibleBitmap(dc, width, captionHeight > 0 ? captionHeight : 1);
        // When either object cannot be made, nothing is drawn, but whichever exists is still
        // freed.
        if (memory != _null && bitmap != _null)
        {
            HGDIOBJ old = SelectObject(memory, bitmap);
            PaintCaption(memory, captionWidth, inset);
            // The caption is drawn from its own origin and copied once, at that origin.
            BitBlt(dc, inset.x, inset.y, captionWidth, captionHeight, memory, 0, 0, SRCCOPY);
            SelectObject(memory, old);
        }
        if (bitmap != _null)
            DeleteObject(bitmap);
        if (memory != _null)
            DeleteDC(memory);
    }
    ReleaseDC(window, dc);
}

POINT LauncherWindow::GetCaptionInset() const
{
    // Not maximised, the caption starts inside the border on both axes.
    POINT inset = {mBorder, mBorder};
    if (mWindow == _null || !IsMaximised(mWindow))
        return inset;
    // Maximised, the frame lies beyond the work area: the caption starts
    // where the client area's left edge does.
    RECT rect;
    GetWindowRect(mWindow, &rect);
    POINT origin = {0, 0};
    ClientToScreen(mWindow, &origin);
    int titleHeight = mLoadingMode || mTitleLeft == _null ? 0 : (int) mTitleLeft->GetHeight();
    inset.x = origin.x - rect.left;
    // The caption sits just above the client area: a window top of -8, client origin 32 and a
    // 40-pixel title give inset.y = 32 + 8 - 40 = 0.
    inset.y = origin.y - rect.top - titleHeight;
    return inset;
}

// The item and state are not used; the whole non-client area is composed again.
void LauncherWindow::RedrawItem(const TitleItem&, bool)
{
    // The caption is composed whole, so that an item's old picture goes.
    if (mWindow != _null)
        PaintNonClient(mWindow);
}

// ---- caption mouse ----

bool LauncherWindow::OnCaptionMouse(HWND window, UINT message, LPARAM lParam)
{
    RECT rect;
    GetWindowRect(window, &rect);
    // Screen coordinates become window coordinates, matching the items' rectangles.
    POINT point = {GET_X_LPARAM(lParam) - rect.left, GET_Y_LPARAM(lParam) - rect.top};
    if (message == WM_NCMOUSELEAVE)
        point.x = point.y = -200;
    else if (message == WM_NCMOUSEMOVE)
    {
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE | TME_NONCLIENT, window, 0};
        // Asked at each move, since the system sends WM_NCMOUSELEAVE only after such a request.
        TrackMouseEvent(&track);
    }
    bool handled = _false;
    bool redraw = _false;
    // Title buttons are tested first; once an item is hit, the point is moved away, so at most one
    // item per message reacts.
    Array<TitleItem>* groups[] = {&mTitleButtons, &mLeftItems, &mRightItems};
    for (Array<TitleItem>* group : groups)
        for (_dword i = 0; i < group->GetLength(); i++)
        {
            TitleItem& item = (*group)[i];
            if (IsInside(item.mRect, point))
            {
                if (message == WM_NCLBUTTONDOWN)
                {
                    if (mOnCommand != _null)
                        mOnCommand((_dword) item.mId, StringPtr(), StringPtr(item.mText));
                    handled = _true;
                }
                else if (message == WM_NCMOUSEMOVE && (item.mState & 0x0F) == 0)
                {
                    // Only from the normal state, so repeated moves over an item cause no repaint;
                    // an item with _HOVER_PRESSED shows pressed, for example 0x10 becomes 0x12,
                    // while the flag bit is kept.
                    item.mState = (_byte) ((item.mState & TitleItem::_HOVER_PRESSED) |
                                           ((item.mState & TitleItem::_HOVER_PRESSED) ? 2 : 1));
                    redraw = _true;
                }
                point.x = point.y = -200;
            }
            else if ((item.mState & 0x0F) != 0)
            {
                item.mState &= TitleItem::_HOVER_PRESSED;
                // Only a placed item needs a repaint when it returns to normal.
                redraw = redraw || item.mRect.left != -100;
            }
        }
    if (redraw)
        PaintNonClient(window);
    return handled;
}

// ---- size handling ----

void LauncherWindow::OnCalcSize(const RECT& window, LPARAM lParam)
{
    bool resizable = mResizable != 0;
    int frameHeight = GetSystemMetrics(resizable ? SM_CYFRAME : SM_CYFIXEDFRAME);
    LONG style = mWindow != _null ? GetWindowLongW(mWindow, GWL_STYLE) : 0;
    int captionHeight = (style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0;
    int titleHeight = mLoadingMode ? 0 : (int) mTitleLeft->GetHeight();
    // How far the skinned top exceeds the system frame and caption: border 4, frame 8, title 40
    // and system caption 23 give 4 - 8 + 40 - 23 = 13.
    mCaptionExtra = mBorder - frameHeight + titleHeight - captionHeight;
    // The client area is placed from the window rectangle itself: the
    // border on three sides, border and caption image on top. (The system's
    // own frame and caption sizes differ between systems.)
    RECT& client = *reinterpret_cast<RECT*>(lParam);
    if (mWindow != _null && IsMaximised(mWindow))
    {
        // The frame lies outside the work area; the caption starts at its edge.
        client.top = window.top + (client.left - window.left) + titleHeight;
        return;
    }
    // The client area lies inside the border on three sides, with the caption image added at the
    // top.
    client.left = window.left + mBorder;
    client.top = window.top + mBorder + titleHeight;
    client.right = window.right - mBorder;
    client.bottom = window.bottom - mBorder;
}

void LauncherWindow::OnMaximized(HWND window)
{
    RECT work = {0, 0, 0, 0};
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
    // When the monitor's information cannot be read, the system work area is used.
    if (monitor != _null && GetMonitorInfoW(monitor, &info))
        work = info.rcWork;
    else
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    int frameWidth = GetSystemMetrics(SM_CXFRAME);
    int frameHeight = GetSystemMetrics(SM_CYFRAME);
    // The frame reaches one frame width past each edge of the work area: work 0, 0, 1920, 1040
    // with an 8-pixel frame gives -8, -8 and a size of 1936×1056.
    SetWindowPos(window, _null, work.left - frameWidth, work.top - frameHeight,
                 work.right - work.left + 2 * frameWidth, work.bottom - work.top + 2 * frameHeight,
                 SWP_NOSENDCHANGING | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- the procedure ----

LRESULT LauncherWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled)
{
    // Each case that returns keeps this value; a break falls to the end, so the message goes on to
    // the message hook and the default procedure.
    handled = _true;
    bool skinned = mTitleLeft != _null;
    switch (message)
    {
    case WM_NCPAINT:
        if (!skinned)
            break;
        PaintNonClient(window);
        return 0;
    case WM_NCACTIVATE:
        if (!skinned)
            break;
        // Only activation repaints; returning TRUE lets the change of activation go ahead in
        // either case.
        if (wParam)
            PaintNonClient(window);
        return TRUE;
    case WM_NCMOUSEMOVE:
    case WM_NCMOUSELEAVE:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
        if (skinned && !mLoadingMode && OnCaptionMouse(window, message, lParam))
            return 0;
        break;
    case WM_NCCALCSIZE:
        if (!skinned)
            break;
    {
        // Either form (wParam FALSE: one RECT) starts with the proposed window rectangle.
        RECT proposed = *reinterpret_cast<RECT*>(lParam);
        DefWindowProcW(window, message, wParam, lParam);
        OnCalcSize(proposed, lParam);
        return 0;
    }
    case WM_SIZE:
        if (wParam == SIZE_MAXIMIZED && skinned && mResizable && IsWindowVisible(window))
            OnMaximized(window);
        break;
    case WM_GETMINMAXINFO:
        // Both minimums must be set; in loading mode the system's own limits apply.
        if (mMinWidth != 0 && mMinHeight != 0 && !mLoadingMode)
        {
            MINMAXINFO* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize.x = mMinWidth;
            info->ptMinTrackSize.y = mMinHeight;
        }
        break;
    case WM_NCLBUTTONDBLCLK:
    {
        if (!skinned)
            break;
        RECT rect;
        GetWindowRect(window, &rect);
        bool maximised = IsMaximised(window);
        int top = rect.top + (maximised ? GetSystemMetrics(SM_CYFRAME) : mBorder);
        // A double-click at or below the menu row is swallowed; above it, a normal window is
        // maximised and a maximised one goes on to the hook and the default procedure.
        if (GET_Y_LPARAM(lParam) >= top + mMenuTop)
            return 0;
        if (!maximised)
        {
            ShowWindow(window, SW_MAXIMIZE);
            return 0;
        }
        break;
    }
    case WM_NCHITTEST:
    {
        LRESULT hit = DefWindowProcW(window, message, wParam, lParam);
        // The system's button areas count as plain caption, so a press there falls to the caption
        // items or drags the window.
        if (skinned && (hit == HTCLOSE || hit == HTMAXBUTTON || hit == HTMINBUTTON))
            hit = HTCAPTION;
        return hit;
    }
    case WM_ERASEBKGND:
        return 0;
    case WM_PAINT:
        // The logo is centred on white: a 800×600 client and a 200×100 logo put it at 300, 250;
        // the message still goes on to the hook.
        if (mLogo != _null && mLogoShown)
        {
            RECT client;
            GetClientRect(window, &client);
            HDC dc = GetDC(window);
            FillRect(dc, &client, (HBRUSH) GetStockObject(WHITE_BRUSH));
            Gdiplus::Graphics graphics(dc);
            int width = (int) mLogo->GetWidth();
            int height = (int) mLogo->GetHeight();
            graphics.DrawImage(mLogo, (client.right - width) / 2, (client.bottom - height) / 2, width, height);
            ReleaseDC(window, dc);
        }
        break;
    case WM_CONTEXTMENU:
    case WM_NCRBUTTONDOWN:
        if (!skinned)
            break;
        // On a skinned window a right click or context menu only cancels modes, so no system menu
        // appears.
        SendMessageW(window, WM_CANCELMODE, 0, 0);
        return 0;
    case WM_COMMAND:
        // The first menu item with the command's id reaches the hook with its text and second
        // text; the message then goes on.
        for (_dword i = 0; i < mMenuItems.GetLength(); i++)
            if (mMenuItems[i].mId == (_dword) wParam)
            {
                if (mOnCommand != _null)
                    mOnCommand(mMenuItems[i].mId, StringPtr(mMenuItems[i].mText),
                               StringPtr(mMenuItems[i].mSecondText));
                break;
            }
        break;
    default:
        break;
    }
    handled = _false;
    return 0;
}

LRESULT LauncherWindow::OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The record serves only while it is the kernel's main window.
    if (Kernel::GetInstance()->mMainWindow != this)
        return DefWindowProcW(window, message, wParam, lParam);
    // Messages of the creation arrive before CreateWindowExW returns.
    if (mWindow == _null && message != WM_NCDESTROY)
        mWindow = window;
    bool handled = _false;
    LRESULT result = HandleMessage(window, message, wParam, lParam, handled);
    if (handled)
        return result;

    // WM_SETCURSOR reaches the hook only over the client area; elsewhere the default procedure
    // sets the sizing and arrow cursors.
    bool toHook = message != WM_SETCURSOR || LOWORD(lParam) == HTCLIENT;
    if (toHook && mOnMessage != _null)
    {
        WindowMessage hooked = {message, wParam, lParam};
        // A handled message returns 0 at once and skips the destroy handling and the default
        // procedure below.
        if (mOnMessage(hooked))
            return 0;
    }
    if (message == WM_DESTROY)
    {
        DestroyMenus();
        // Destroying this window frees the menus and ends the thread's message loop.
        PostQuitMessage(0);
    }
    LRESULT answer = DefWindowProcW(window, message, wParam, lParam);
    // Cleared only after the default procedure, since WM_NCDESTROY is the window's last message.
    if (message == WM_NCDESTROY && mWindow == window)
        mWindow = _null;
    return answer;
}

} // namespace Tavro
