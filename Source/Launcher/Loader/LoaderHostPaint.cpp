// LoaderHost: driving the library from the idle hook, its messages, and the
// launcher's own loading picture until the library draws for itself.
#include "Launcher/Loader/LoaderHost.h"

#include <objidl.h>
#include <gdiplus.h>

#include "Common/StringFormatter.h"
#include "Launcher/Window/SkinDrawing.h"
#include "Platform/FileSystem.h"
#include "Platform/GdiplusPictures.h"
#include "Platform/Net/WebTransfer.h"

namespace Tavro
{

namespace
{

// The frame counter wraps after this many steps and is then reduced modulo the picture's own frame
// count, so a 10-frame picture at step 13 shows frame 3.
const _dword _FRAME_COUNT = 24;
const _dword _FRAME_MS = 83;
const Gdiplus::ARGB _BACKGROUND = 0xFF111111;
const int _MESSAGE_WIDTH = 400;
const int _MESSAGE_HEIGHT = 60;

// Draws the text in white, centred both across and down inside rect; a font that could not be
// created draws nothing.
void DrawCentredText(Gdiplus::Graphics& graphics, const String& text, Gdiplus::Font* font,
                     const Gdiplus::RectF& rect)
{
    if (font == _null)
        return;
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::Color whiteColour(0xFFFFFFFF);
    Gdiplus::SolidBrush white(whiteColour);
    graphics.DrawString(text.Get(), (INT) text.Length(), font, rect, &format, &white);
}

} // namespace

// GDI+ is started only while the token is 0, and nothing is loaded if that start fails; each
// resource is made only while still null, so a repeated call fills in just what is missing.
void LoaderHost::LoadPictureResources()
{
    if (mGdiplusToken == 0 && !GdiplusPictures::Start(mGdiplusToken))
        return;
    if (mLoadingImage == _null)
    {
        MemBuffer block;
        // If the embedded resource cannot be read, mLoadingImage stays null and the picture is
        // drawn without it.
        if (LoadResourceFile(StringPtr(L"IDR_LOADING"), block))
            mLoadingImage = SkinDrawing::LoadImageFromMemory(block);
    }
    if (mPercentFont == _null)
        mPercentFont = SkinDrawing::CreateTextFont(L"Arial", 10);
    if (mMessageFont == _null)
        mMessageFont = SkinDrawing::CreateTextFont(L"Arial", 13);
}

// The GDI+ objects are deleted and nulled before GDI+ is stopped, because they must not outlive
// GDI+; nulling lets a later load create them again.
void LoaderHost::FreePictureResources()
{
    delete mLoadingImage;
    delete mPercentFont;
    delete mMessageFont;
    mLoadingImage = _null;
    mPercentFont = _null;
    mMessageFont = _null;
    GdiplusPictures::Stop(mGdiplusToken);
}

LRESULT LoaderHost::ForwardMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Until the library has reported drawing, or while it is blocked, messages are swallowed and 0
    // is returned.
    if (!mDrawing || mMessage == _null || mBlocked)
        return 0;
    return mMessage(mGameWindow, message, wParam, lParam);
}

void LoaderHost::UpdateFocus()
{
    HWND focus = GetFocus();
    // mFocusState remembers the last activation sent, so WM_ACTIVATE reaches the library only when
    // focus changes.
    if (focus == mGameWindow)
    {
        if (mFocusState != 1)
        {
            mFocusState = 1;
            ForwardMessage(WM_ACTIVATE, 1, 0);
        }
        return;
    }
    // A focused window that has the game window among its descendants leaves the state as it is
    // and skips the sleep.
    if (focus != _null && IsChild(focus, mGameWindow))
        return;
    if (mFocusState != 0)
    {
        mFocusState = 0;
        ForwardMessage(WM_ACTIVATE, 0, 0);
    }
    // Out of focus, the loop is slowed: 100 ms while the top window is minimised, otherwise 10 ms,
    // in an alertable wait.
    SleepEx(mTopWindow != _null && IsIconic(mTopWindow) ? 100 : 10, TRUE);
}

void LoaderHost::Drive()
{
    // A pass that takes the library ends there: the queue is served before
    // its first update. A library refused is drawn for in the same pass.
    if (mModule == _null && PollRemoteLoader() && Load())
        return;
    Paint();
}

void LoaderHost::Paint()
{
    _dword now = GetTickCount();
    // Unsigned subtraction survives the tick counter's wrap: mPaintTime 0xFFFFFFF0 and now 0x10
    // give 32 ms.
    _dword elapsed = now - mPaintTime;
    mPaintTime = now;
    SendDueReport();
    if (mTickHandle != _null)
        WebTransfer::Pump(mTickHandle);

    if (mUpdate != _null && !mBlocked)
    {
        UpdateFocus();
        // Each entry is looked at again after the one before: the library
        // may be gone by the time a call returns.
        if (mUpdate != _null && mUpdate(mGameWindow, elapsed) != 0)
        {
            // The first non-zero update means the library draws for itself: the launcher's timer
            // is killed and mDrawing stays set from then on.
            if (!mDrawing)
            {
                KillTimer(mGameWindow, _TIMER_ID);
                mDrawing = _true;
            }
            if (mRender != _null)
                mRender(mGameWindow);
        }
    }
    PollBlacklist();
    // The launcher's picture is drawn while the library is not drawing, or is blocked, or a
    // failure is being shown.
    if (!mDrawing || mBlocked || IsShowingFailure())
        PaintPicture(elapsed);
}

void LoaderHost::PaintPicture(_dword elapsed)
{
    if (mGameWindow == _null || mGdiplusToken == 0)
        return;
    RECT client;
    if (!GetClientRect(mGameWindow, &client) || client.right <= 0 || client.bottom <= 0)
        return;
    HDC windowDc = GetDC(mGameWindow);
    if (windowDc == _null)
        return;
    // The frame is composed off-screen and copied in one BitBlt; if the memory DC or bitmap cannot
    // be made, nothing is drawn.
    HDC memory = CreateCompatibleDC(windowDc);
    HBITMAP bitmap = memory != _null ? CreateCompatibleBitmap(windowDc, client.right, client.bottom) : _null;
    if (bitmap != _null)
    {
        HGDIOBJ old = SelectObject(memory, bitmap);
        {
            // This scope ends the Graphics object before the bitmap is copied out and deselected.
            Gdiplus::Graphics graphics(memory);
            Gdiplus::Color backgroundColour(_BACKGROUND);
            Gdiplus::SolidBrush background(backgroundColour);
            graphics.FillRectangle(&background, 0, 0, client.right, client.bottom);
            // Without a picture its place is an empty box at the centre.
            int width = mLoadingImage != _null ? (int) mLoadingImage->GetWidth() : 0;
            int height = mLoadingImage != _null ? (int) mLoadingImage->GetHeight() : 0;
            // The picture's centre at the window's centre.
            int x = (client.right - width) / 2;
            // For an 800x600 client and a 200x100 picture, x = 300 and y = 250; without a picture
            // both fall on the centre point.
            int y = (client.bottom - height) / 2;
            // A message of the launcher's stands in place of the progress.
            if (mLoadingImage != _null && !IsShowingFailure())
            {
                mFrameElapsed += elapsed;
                // Only one step is taken per paint, and the leftover time is dropped when the
                // count resets to 0.
                if (mFrameElapsed > _FRAME_MS)
                {
                    mFrameIndex = (mFrameIndex + 1) % _FRAME_COUNT;
                    mFrameElapsed = 0;
                }
                GUID timeDimension = Gdiplus::FrameDimensionTime;
                UINT frames = mLoadingImage->GetFrameCount(&timeDimension);
                if (frames > 1)
                    mLoadingImage->SelectActiveFrame(&timeDimension, mFrameIndex % frames);
                graphics.DrawImage(mLoadingImage, x, y, width, height);
                // A fraction of 0.456 formats as " 46%".
                String percent = StringFormatter::Format(L"%3.0f%%", (double) mFraction * 100.0);
                DrawCentredText(graphics, percent, mPercentFont,
                                Gdiplus::RectF((Gdiplus::REAL) x, (Gdiplus::REAL) y, (Gdiplus::REAL) width,
                                               (Gdiplus::REAL) height));
            }
            // The message box is 400 wide, centred under the picture and starting at its bottom
            // edge: with x = 300 and width 200, the box starts at (200, 350).
            if ((mModule == _null && mFraction == 1.0f) || mBlocked || IsShowingFailure())
            {
                Gdiplus::RectF box((Gdiplus::REAL) (x + width / 2 - _MESSAGE_WIDTH / 2), (Gdiplus::REAL) (y + height),
                                   (Gdiplus::REAL) _MESSAGE_WIDTH, (Gdiplus::REAL) _MESSAGE_HEIGHT);
                DrawCentredText(graphics, mMessageText, mMessageFont, box);
            }
        }
        BitBlt(windowDc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    // The memory DC is freed even when no bitmap was made, and the window DC is always released.
    if (memory != _null)
        DeleteDC(memory);
    ReleaseDC(mGameWindow, windowDc);
}

} // namespace Tavro
