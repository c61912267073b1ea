// Popup pages (kinds 3 and 4): their own frame (border bands, caption picture
// and text, close button), the page's calls forwarded to the parent, hiding
// on close, and the video popup kept inside its parent.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include "Common/Log.h"
#include "Launcher/Browser/BrowserHost.h"
#include "Launcher/Window/SentMessage.h"
#include "Launcher/Window/SkinDrawing.h"
#include "Launcher/Browser/WebWindow.h"

namespace Tavro
{

namespace
{

// The popup's top stays this far below the parent's top edge, for the
// parent's caption.
const int _PARENT_CAPTION_GAP = 50;
// Extra margin inside a maximised parent.
const int _MAXIMISED_MARGIN = 10;
// The caption text stands this far right of and below the border, and keeps
// as far from the caption's lower edge.
const int _CAPTION_TEXT_LEFT = 8;
const int _CAPTION_TEXT_TOP  = 4;
// Longest text read from a page's call.
const size_t _MAX_PAGE_TEXT = 65536;

// The caption font of the face: the default height, or, where that would
// reach below a caption picture captionHeight pixels tall, a cell height that
// fits it (the bottom margin goes first when even that leaves no room). Null
// when the picture leaves no room at all.
HFONT CreateCaptionFont(HDC dc, const wchar_t* face, int captionHeight)
{
    HFONT font = SkinDrawing::CreateFaceFont(face, 0);
    if (font == _null || captionHeight <= 0)
        return font;
    int room = captionHeight - 2 * _CAPTION_TEXT_TOP;
    if (room < 1)
        room = captionHeight - _CAPTION_TEXT_TOP;
    TEXTMETRICW metrics;
    HGDIOBJ old = SelectObject(dc, font);
    bool fits   = GetTextMetricsW(dc, &metrics) && metrics.tmHeight <= room;
    SelectObject(dc, old);
    if (fits)
        return font;
    DeleteObject(font);
    // A positive height asks for the cell height.
    return room >= 1 ? SkinDrawing::CreateFaceFont(face, room) : _null;
}

// The text of a page's call (WM_USER+201, +202): only when this thread sent
// it (the page's script runs on it) and the text can be read; null passes.
bool IsPageText(UINT message, WPARAM wParam)
{
    const wchar_t* text = reinterpret_cast<const wchar_t*>(wParam);
    if (!SentMessage::IsFromThisThread())
    {
        LogFailure(L"[MC] Page message 0x%x from another thread or process ignored", message);
        return false;
    }
    if (text != _null && !SentMessage::IsReadableText(text, _MAX_PAGE_TEXT))
    {
        LogFailure(L"[MC] Page message 0x%x with an unreadable text ignored", message);
        return false;
    }
    return true;
}

POINT ToWindowPoint(HWND window, POINT screen)
{
    RECT rect = {};
    GetWindowRect(window, &rect);
    POINT point = {screen.x - rect.left, screen.y - rect.top};
    return point;
}

} // namespace

bool WebWindow::IsOnCloseButton(POINT point) const
{
    return point.x > mCloseRect.left && point.x < mCloseRect.right && point.y > mCloseRect.top &&
           point.y < mCloseRect.bottom;
}

void WebWindow::PaintFrame(HDC dc, int width, int height, bool hover)
{
    int captionHeight = mCaptionImage != _null ? (int) mCaptionImage->GetHeight() : 0;
    HBRUSH brush      = CreateSolidBrush(SkinDrawing::ToColorRef(mCaptionColour));
    const RECT bands[] = {
        {0, 0, width, mBorder + captionHeight},          // top border and caption
        {0, 0, mBorder, height},                         // left
        {width - mBorder, 0, width, height},             // right
        {0, height - mBorder, width, height},            // bottom
    };
    for (const RECT& band : bands)
        FillRect(dc, &band, brush);
    DeleteObject(brush);

    if (mCaptionImage != _null)
    {
        Gdiplus::Graphics graphics(dc);
        SkinDrawing::DrawStretched(graphics, mCaptionImage, mBorder, mBorder, width - 2 * mBorder,
                                   captionHeight);
    }

    HFONT font = !mFace.IsEmpty() && mWindow != _null ? CreateCaptionFont(dc, mFace.Get(), captionHeight) : _null;
    if (font != _null)
    {
        wchar_t text[_CAPTION_TEXT_CHARS + 1];
        int length = GetWindowTextW(mWindow, text, _CAPTION_TEXT_CHARS + 1);
        HGDIOBJ oldFont = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, SkinDrawing::ToColorRef(mTextColour));
        TextOutW(dc, mBorder + _CAPTION_TEXT_LEFT, mBorder + _CAPTION_TEXT_TOP, text, length);
        SelectObject(dc, oldFont);
        DeleteObject(font);
    }

    Gdiplus::Image* button = hover && mCloseHoverImage != _null ? mCloseHoverImage : mCloseImage;
    if (button == _null)
    {
        SetRectEmpty(&mCloseRect);
        return;
    }
    int buttonWidth  = (int) button->GetWidth();
    int buttonHeight = (int) button->GetHeight();
    int right        = width - mCloseRight - mBorder;
    int top          = mCloseTop + mBorder;
    SetRect(&mCloseRect, right - buttonWidth, top, right, top + buttonHeight);
    Gdiplus::Graphics graphics(dc);
    graphics.DrawImage(button, mCloseRect.left, mCloseRect.top, buttonWidth, buttonHeight);
}

void WebWindow::PaintFrameNow(bool hover)
{
    RECT rect;
    if (mWindow == _null || !GetWindowRect(mWindow, &rect))
        return;
    int width  = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    HDC windowDc = GetWindowDC(mWindow);
    if (windowDc == _null)
        return;
    // Composed off screen, then copied around the client area, which the
    // browser covers.
    HDC memory     = CreateCompatibleDC(windowDc);
    HBITMAP bitmap = memory != _null ? CreateCompatibleBitmap(windowDc, width, height) : _null;
    if (bitmap != _null)
    {
        HGDIOBJ old = SelectObject(memory, bitmap);
        PaintFrame(memory, width, height, hover);
        RECT client;
        GetClientRect(mWindow, &client);
        MapWindowPoints(mWindow, _null, reinterpret_cast<POINT*>(&client), 2);
        OffsetRect(&client, -rect.left, -rect.top);
        ExcludeClipRect(windowDc, client.left, client.top, client.right, client.bottom);
        BitBlt(windowDc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    if (memory != _null)
        DeleteDC(memory);
    ReleaseDC(mWindow, windowDc);
}

bool WebWindow::IsCursorOnCloseButton() const
{
    POINT cursor;
    return mWindow != _null && GetCursorPos(&cursor) && IsOnCloseButton(ToWindowPoint(mWindow, cursor));
}

void WebWindow::HideOnClose()
{
    SetShown(false);
    SendMessageW(mParent, _WM_PAGE_CLEAR_BLUR, 0, 0);
}

void WebWindow::OnCalcSize(NCCALCSIZE_PARAMS* params)
{
    // The default procedure takes the system's frame off the proposed
    // rectangle; it is moved out first by what the system's frame differs
    // from ours: borders of mBorder and a caption as tall as its picture.
    RECT system = {};
    AdjustWindowRectEx(&system, (DWORD) GetWindowLongW(mWindow, GWL_STYLE), FALSE,
                       (DWORD) GetWindowLongW(mWindow, GWL_EXSTYLE));
    int top = mCaptionImage != _null ? mBorder + (int) mCaptionImage->GetHeight() : -system.top;
    RECT& proposed = params->rgrc[0];
    proposed.left += mBorder + system.left;
    proposed.top += top + system.top;
    proposed.right += system.right - mBorder;
    proposed.bottom += system.bottom - mBorder;
}

void WebWindow::OnWindowPosChanging(WINDOWPOS* position)
{
    RECT parent;
    RECT own;
    if ((position->flags & SWP_NOMOVE) != 0 || !GetWindowRect(mParent, &parent) ||
        !GetWindowRect(mWindow, &own))
        return;
    int width  = (position->flags & SWP_NOSIZE) != 0 ? own.right - own.left : position->cx;
    int height = (position->flags & SWP_NOSIZE) != 0 ? own.bottom - own.top : position->cy;
    int margin = IsZoomed(mParent) ? _MAXIMISED_MARGIN : 0;
    if (position->x < parent.left + margin)
        position->x = parent.left + margin;
    if (position->x + width > parent.right - margin)
        position->x = parent.right - margin - width;
    if (position->y < parent.top + _PARENT_CAPTION_GAP + margin)
        position->y = parent.top + _PARENT_CAPTION_GAP + margin;
    if (position->y + height > parent.bottom - margin)
        position->y = parent.bottom - margin - height;
}

LRESULT WebWindow::OnPopupMessage(UINT message, WPARAM wParam, LPARAM lParam, bool* handled)
{
    *handled = true;
    switch (message)
    {
    case _WM_EXTERNAL_NEW_MESSAGE:
        if (GetForegroundWindow() == mWindow && IsWindowVisible(mWindow))
        {
            LogTrace(L"webpage got new msg, but window foreground");
        }
        else
        {
            LogTrace(L"webpage got new msg");
            SendMessageW(mParent, _WM_EXTERNAL_NEW_MESSAGE, wParam, lParam);
            // The parent may have destroyed the popup.
            if (mWindow == _null)
                return 0;
        }
        if (!IsWindowVisible(mWindow))
        {
            ShowWindow(mWindow, SW_SHOWMINIMIZED);
            FlashWindow(mWindow, TRUE);
        }
        return 0;
    case _WM_EXTERNAL_NAME:
    {
        if (!IsPageText(message, wParam))
            return 0;
        String title(reinterpret_cast<const wchar_t*>(wParam));
        title.AppendString(mTitleSuffix);
        SetWindowTextW(mWindow, title.Get());
        SendMessageW(mParent, _WM_EXTERNAL_NAME, wParam, lParam);
        if (mWindow != _null)
            PaintFrameNow(IsCursorOnCloseButton());
        return 0;
    }
    case _WM_EXTERNAL_CONSOLE:
    {
        if (!IsPageText(message, wParam))
            return 0;
        const wchar_t* text = reinterpret_cast<const wchar_t*>(wParam);
        LogTrace(L"[MC] WEB 0x%llx LOG: %ls", LogAddress(mSite), text != _null ? text : L"");
        break;
    }
    case WM_CLOSE:
        if (mHideOnClose == 0)
            break;
        HideOnClose();
        return 0;
    case WM_NCHITTEST:
    {
        LRESULT hit = DefWindowProcW(mWindow, message, wParam, lParam);
        return hit == HTCLOSE || hit == HTMAXBUTTON || hit == HTMINBUTTON ? HTCAPTION : hit;
    }
    case WM_NCCALCSIZE:
        if (wParam != FALSE)
            OnCalcSize(reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam));
        break;
    case WM_NCLBUTTONDOWN:
    {
        POINT screen = {(short) LOWORD(lParam), (short) HIWORD(lParam)};
        if (!IsOnCloseButton(ToWindowPoint(mWindow, screen)))
            break;
        if (mHideOnClose != 0)
            HideOnClose();
        else
            DefWindowProcW(mWindow, WM_CLOSE, 0, 0);
        return 0;
    }
    case WM_NCMOUSEMOVE:
    {
        // Asks for WM_NCMOUSELEAVE, so the hover picture goes when the cursor does.
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE | TME_NONCLIENT, mWindow, 0};
        TrackMouseEvent(&track);
        POINT screen = {(short) LOWORD(lParam), (short) HIWORD(lParam)};
        PaintFrameNow(IsOnCloseButton(ToWindowPoint(mWindow, screen)));
        break;
    }
    case WM_NCMOUSELEAVE:
        PaintFrameNow(IsCursorOnCloseButton());
        break;
    case WM_CONTEXTMENU:
    case WM_NCRBUTTONDOWN:
        // No system menu.
        SendMessageW(mWindow, WM_CANCELMODE, 0, 0);
        return 0;
    case WM_WINDOWPOSCHANGING:
        if (mKind == _KIND_INNER_POPUP)
            OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(lParam));
        break;
    case WM_WINDOWPOSCHANGED:
    {
        RECT own;
        RECT parent;
        if (mKind == _KIND_INNER_POPUP && !IsIconic(mParent) && GetWindowRect(mParent, &parent) &&
            GetWindowRect(mWindow, &own))
        {
            mX = own.left - parent.left;
            mY = own.top - parent.top;
        }
        break;
    }
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_RESTORE)
        {
            LogTrace(L"webpage restored, clear blur");
            SendMessageW(mParent, _WM_PAGE_CLEAR_BLUR, SC_RESTORE, 0);
        }
        break;
    case WM_NCPAINT:
        PaintFrameNow(IsCursorOnCloseButton());
        return 0;
    case WM_NCACTIVATE:
        PaintFrameNow(IsCursorOnCloseButton());
        return TRUE;
    default:
        break;
    }
    *handled = false;
    return 0;
}

} // namespace Tavro
