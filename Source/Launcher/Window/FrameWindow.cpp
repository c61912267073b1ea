// FrameWindow: skinned top-level windows drawn with GDI and GDI+.
#include "Launcher/Window/FrameWindow.h"

#include <objidl.h>
#include <gdiplus.h>
#include <commctrl.h>
#include <stdio.h>
#include <wchar.h>

#include "Common/Log.h"
#include "Common/Memory.h"
#include "Launcher/Window/MainWindow.h"
#include "Launcher/Window/SkinDrawing.h"
#include "Platform/GdiplusPictures.h"

#ifdef LoadImage
#undef LoadImage
#endif

namespace Tavro
{

using namespace SkinDrawing;

// Window class that Create registers and creates each frame with; all frames share it and its
// procedure, so one frame is told from another by its slot.
const wchar_t* const FrameWindow::_CLASS_NAME   = L"Tavro Frame Window";
// Face used by labels and progress text whose own face is empty (FaceOrDefault); combo and hot-key
// boxes pass their face through as it is.
const wchar_t* const FrameWindow::_DEFAULT_FACE = L"\u9ED1\u4F53";

// HandleMessage offers every handled message here first; a true return consumes it, and the window
// procedure then returns 0 without default processing.
FrameMessageHook FrameWindow::OnMessage = _null;
// Called by OnMouseButton when the left button is released over a button, with that button's kind
// and id and the frame.
FrameButtonHook  FrameWindow::OnButton  = _null;
// Table of _SLOTS frame pointers indexed by frame index; Create fails and GetFrame and FindFrame
// find nothing while it is null.
FrameWindow**    FrameWindow::sSlots    = _null;
// Called by ReleaseUserButtons, from the destructor, once for each user-kind button whose id is
// not 0.
FrameButtonGoneHook FrameWindow::OnUserButtonGone = _null;

namespace
{

// All bits set; ButtonUnderCursor returns only indices below the button count, so this never names
// a real button.
const _dword _NO_BUTTON = (_dword) -1;

// Class styles CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS.
// WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, and WS_POPUP alone for tool windows.
const DWORD _POPUP_STYLE = 0x800A0000;
const DWORD _TOOL_STYLE  = 0x80000000;

// Child controls: child, visible and their own kind bits.
const DWORD _CHECKBOX_STYLE = 0x50008003;   // flat, automatic check box
// A box that starts in the third (indeterminate) state needs three states:
// a two-state box takes that state as ticked.
const DWORD _CHECKBOX_3STATE_STYLE = (_CHECKBOX_STYLE & ~(DWORD) BS_TYPEMASK) | BS_AUTO3STATE;
const DWORD _COMBOBOX_STYLE = 0x50200003;   // vertical scroll bar, drop-down list
const DWORD _HOTKEY_STYLE   = 0x50000000;

// Edges excluded: a point on the border is outside.
bool IsInside(const RECT& rect, const POINT& point)
{
    // For a rect with left 10 and right 20, x of 10 or 20 is outside and 11 to 19 inside; the same
    // holds for top and bottom.
    return rect.left < point.x && point.x < rect.right && rect.top < point.y &&
           point.y < rect.bottom;
}

// The result points into face, so it stays valid only while face lives and is unchanged.
const wchar_t* FaceOrDefault(const String& face)
{
    return face.IsEmpty() ? FrameWindow::_DEFAULT_FACE : face.Get();
}

// Nulling the pointer lets the destructor and DecodeImages delete the same slot again without a
// double delete.
void DeleteImage(Gdiplus::Image*& image)
{
    delete image;
    image = _null;
}

// The bar's percentage, in its colour, on its top line at its alignment.
void DrawProgressText(Gdiplus::Graphics& graphics, const FrameProgressBar& bar, int width, int height)
{
    // 32 characters hold any percentage FormatProgress writes for bar values in 0..1, such as
    // "100%".
    wchar_t text[32];
    FrameWindow::FormatProgress(bar.mValue, text, 32);
    // When no font can be made the bar is drawn without its text; its images are already on the
    // surface.
    Gdiplus::Font* font = CreateTextFont(FaceOrDefault(bar.mFace), bar.mSize);
    if (font == _null)
        return;
    Gdiplus::StringFormat format;
    // Alignment 1 centres, 2 aligns far (right for left-to-right text), and any other value aligns
    // near.
    format.SetAlignment(bar.mAlignment == 1   ? Gdiplus::StringAlignmentCenter
                        : bar.mAlignment == 2 ? Gdiplus::StringAlignmentFar
                                              : Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignmentNear);
    // Only the low 24 bits of the colour are used and alpha is forced opaque: 0x00FF8000 becomes
    // 0xFFFF8000.
    Gdiplus::SolidBrush brush(Gdiplus::Color(0xFF000000 | (bar.mColour & 0xFFFFFF)));
    graphics.DrawString(text, -1, font,
                        Gdiplus::RectF(0, 0, (Gdiplus::REAL) width, (Gdiplus::REAL) height),
                        &format, &brush);
    delete font;
}

} // namespace

// Each frame starts GDI+ for itself and keeps its token until the destructor; a failed start is
// logged, not fatal, and later decoding then yields no images. mPageFollows starts at 1, so an
// attached page follows the frame.
FrameWindow::FrameWindow(_dword index)
    : mWindow(_null), mKind(_KIND_POPUP), mWidth(0), mHeight(0), mIndex(index), mPageFollows(1),
      mGdiplusToken(0), mBackground(_null), mPage(_null), mPageX(0), mPageY(0), mPageWidth(0),
      mPageHeight(0), mStale(0), mComposing(0), mComposeCount(0)
{
    if (!GdiplusPictures::Start(mGdiplusToken))
        LogFailure(L"[MC] GDI+ start-up failed for frame window %u", mIndex);
}

FrameWindow::~FrameWindow()
{
    // Leave the slot and the window first: the window's last messages then
    // go to the default procedure.
    if (sSlots != _null && mIndex < _SLOTS && sSlots[mIndex] == this)
        sSlots[mIndex] = _null;
    Detach(mWindow);

    if (mWindow != _null)
        DestroyWindow(mWindow);
    mWindow = _null;

    // Fonts come from MakeControlWindow; a box whose window was never made keeps a null font.
    for (_dword i = 0; i < mComboBoxes.GetLength(); i++)
        DeleteObject(mComboBoxes[i].mFont);
    for (_dword i = 0; i < mHotKeyBoxes.GetLength(); i++)
        DeleteObject(mHotKeyBoxes[i].mFont);

    // Pending entries own the MemBuffer that Defer allocated; images never decoded still need it
    // freed here.
    for (_dword i = 0; i < mPendingImages.GetLength(); i++)
        delete mPendingImages[i].mBytes;
    mPendingImages.FreeData();
    DeleteImage(mBackground);
    for (_dword i = 0; i < mButtons.GetLength(); i++)
    {
        DeleteImage(mButtons[i].mNormalImage);
        DeleteImage(mButtons[i].mHoverImage);
        DeleteImage(mButtons[i].mPressedImage);
    }
    // Runs after the button images are gone; the hook needs only the ids, which are still in
    // mButtons.
    ReleaseUserButtons();
    for (_dword i = 0; i < mProgressBars.GetLength(); i++)
    {
        DeleteImage(mProgressBars[i].mFrontImage);
        DeleteImage(mProgressBars[i].mBackImage);
    }

    // Last, after every GDI+ image of this frame has been deleted, because GDI+ objects must be
    // released before its shutdown.
    GdiplusPictures::Stop(mGdiplusToken);
}

bool FrameWindow::Create(StringPtr title, int x, int y, int kind, int width, int height)
{
    // One frame per slot: an index out of range, a missing table or a taken slot fails, and so
    // does a second Create on the same frame, since its own slot is then taken.
    if (mIndex >= _SLOTS || sSlots == _null || sSlots[mIndex] != _null)
        return false;

    RegisterLauncherWindowClass(_CLASS_NAME, &WindowHandler::Procedure);

    // Only _KIND_TOOL gets the tool style; popup and layered frames get the popup style, and a
    // layered frame gets WS_EX_LAYERED later, in Compose.
    DWORD style   = kind == _KIND_TOOL ? _TOOL_STYLE : _POPUP_STYLE;
    DWORD exStyle = kind == _KIND_TOOL ? WS_EX_TOOLWINDOW : 0;
    HWND window   = CreateFor(exStyle, _CLASS_NAME, title.Get(), style, x, y, width, height, _null, _null);
    if (window == _null)
    {
        LogFailure(L"[MC] Create frame window %u failed, error %lu", mIndex, GetLastError());
        return false;
    }

    mWindow = window;
    mKind   = kind;
    mWidth  = width;
    mHeight = height;
    // A layered frame starts stale so that its first showing composes the whole surface.
    mStale  = kind == _KIND_LAYERED ? 1 : 0;
    // Set last: until the slot points here, OnWindowMessage sends every message to the default
    // procedure.
    sSlots[mIndex] = this;
    return true;
}

FrameWindow* FrameWindow::GetFrame(_dword index)
{
    if (sSlots == _null || index >= _SLOTS)
        return _null;
    return sSlots[index];
}

// The null check keeps a frame whose window is already gone (mWindow null) from matching a null
// handle.
FrameWindow* FrameWindow::FindFrame(HWND window)
{
    if (window == _null)
        return _null;
    for (_dword i = 0; i < _SLOTS; i++)
    {
        FrameWindow* frame = GetFrame(i);
        if (frame != _null && frame->mWindow == window)
            return frame;
    }
    return _null;
}

// Buttons with id 0 are skipped, so 0 reaches the hook never.
void FrameWindow::ReleaseUserButtons()
{
    if (OnUserButtonGone == _null)
        return;
    for (_dword i = 0; i < mButtons.GetLength(); i++)
        if (mButtons[i].mKind == FrameButton::_KIND_USER && mButtons[i].mId != 0)
            OnUserButtonGone(mButtons[i].mId);
}

// The index is taken before Add, so deferred images record the position this button will hold once
// added.
void FrameWindow::AddButton(int kind, uintptr_t id, const RECT& rect, const MemBuffer& normal,
                            const MemBuffer& hover, const MemBuffer& pressed, _byte handCursor)
{
    _dword index = mButtons.GetLength();
    FrameButton button;
    button.mKind         = kind;
    button.mId           = id;
    button.mState        = FrameButton::_STATE_NORMAL;
    button.mRect         = rect;
    button.mNormalImage  = TakeImage(normal, FramePendingImage::_BUTTON_NORMAL, index);
    button.mHoverImage   = TakeImage(hover, FramePendingImage::_BUTTON_HOVER, index);
    button.mPressedImage = TakeImage(pressed, FramePendingImage::_BUTTON_PRESSED, index);
    button.mHandCursor   = handCursor;
    mButtons.Add(button);
    // Only layered frames are marked stale; for other kinds mStale keeps its value.
    mStale = mKind == _KIND_LAYERED ? 1 : mStale;
}

void FrameWindow::AddLabel(_dword id, const RECT& rect, StringPtr text, StringPtr face,
                           _dword colour, int height, int alignment)
{
    FrameLabel label;
    label.mId        = id;
    label.mRect      = rect;
    label.mText.Assign(text);
    label.mFace.Assign(face);
    label.mColour    = colour;
    label.mHeight    = height;
    label.mAlignment = alignment;
    mLabels.Add(label);
    mStale = mKind == _KIND_LAYERED ? 1 : mStale;
}

// Only the first label with this id changes; an unknown id changes nothing.
void FrameWindow::SetLabelText(_dword id, StringPtr text)
{
    for (_dword i = 0; i < mLabels.GetLength(); i++)
    {
        if (mLabels[i].mId == id)
        {
            mLabels[i].mText.Assign(text);
            mStale = mKind == _KIND_LAYERED ? 1 : mStale;
            return;
        }
    }
}

// The control is made at once with the frame's window as parent, and the box is kept even when
// creation fails.
void FrameWindow::AddCheckBox(_dword id, const RECT& rect, _byte initialState)
{
    FrameCheckBox box;
    box.mId           = id;
    box.mRect         = rect;
    box.mInitialState = initialState;
    box.mParent       = mWindow;
    // Three-state style only when the box starts indeterminate; any other start uses the two-state
    // style.
    box.mControl      = CreateChild(0, L"Button", L"TAVROCHECKBOX",
                                    initialState == BST_INDETERMINATE ? _CHECKBOX_3STATE_STYLE : _CHECKBOX_STYLE,
                                    rect);
    if (box.mControl != _null)
        SendMessageW(box.mControl, BM_SETCHECK, initialState, 0);
    mCheckBoxes.Add(box);
}

// Sets only ticked or unticked; the first box with the id is used and an unknown id is ignored.
void FrameWindow::SetCheck(_dword id, bool ticked)
{
    for (_dword i = 0; i < mCheckBoxes.GetLength(); i++)
    {
        if (mCheckBoxes[i].mId == id)
        {
            SendMessageW(mCheckBoxes[i].mControl, BM_SETCHECK, ticked ? BST_CHECKED : BST_UNCHECKED, 0);
            return;
        }
    }
}

// True only for BST_CHECKED: an indeterminate box and an unknown id both read as false.
bool FrameWindow::GetCheck(_dword id) const
{
    for (_dword i = 0; i < mCheckBoxes.GetLength(); i++)
    {
        if (mCheckBoxes[i].mId == id)
            return SendMessageW(mCheckBoxes[i].mControl, BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
    return false;
}

HWND FrameWindow::CreateChild(DWORD exStyle, const wchar_t* className, const wchar_t* name,
                              DWORD style, const RECT& rect)
{
    // Without a control id: the frame tells its controls apart by window.
    return CreateWindowExW(exStyle, className, name, style, rect.left, rect.top,
                           rect.right - rect.left, rect.bottom - rect.top, mWindow, _null,
                           GetModuleHandleW(_null), _null);
}

// Fills only the description; window, font and value start empty, so the destructor can tell boxes
// whose window was never made.
FrameControl FrameWindow::DescribeControl(_dword id, const RECT& rect, StringPtr face, _dword colour,
                                          int height, _dword colour2)
{
    FrameControl control;
    control.mId      = id;
    control.mRect    = rect;
    control.mFace.Assign(face);
    control.mColour  = colour;
    control.mHeight  = height;
    control.mColour2 = colour2;
    control.mParent  = mWindow;
    control.mFont    = _null;
    control.mValue   = 0;
    control.mControl = _null;
    return control;
}

// The font is made only when the window was made, so a failed box keeps a null font.
void FrameWindow::MakeControlWindow(FrameControl& control, DWORD exStyle, const wchar_t* className,
                                    const wchar_t* name, DWORD style)
{
    control.mParent  = mWindow;
    control.mControl = CreateChild(exStyle, className, name, style, control.mRect);
    if (control.mControl == _null)
        return;
    control.mFont = CreateFaceFont(control.mFace.Get(), control.mHeight);
    SendMessageW(control.mControl, WM_SETFONT, (WPARAM) control.mFont, TRUE);
}

// Unlike hot-key boxes, combo boxes get their window at once, whether or not the frame is visible.
void FrameWindow::AddComboBox(_dword id, const RECT& rect, StringPtr face, _dword colour,
                              int height, _dword colour2)
{
    FrameControl control = DescribeControl(id, rect, face, colour, height, colour2);
    MakeControlWindow(control, 0, L"ComboBox", L"TAVROCOMBOBOX", _COMBOBOX_STYLE);
    if (control.mControl != _null)
    {
        // The selection field (-1) and the list items (0).
        SendMessageW(control.mControl, CB_SETITEMHEIGHT, (WPARAM) -1, height);
        SendMessageW(control.mControl, CB_SETITEMHEIGHT, 0, height);
    }
    mComboBoxes.Add(control);
}

// The hot-key window is made now only when the frame is already visible; otherwise
// CreateHotKeyControls makes it when the frame is shown.
void FrameWindow::AddHotKeyBox(_dword id, const RECT& rect, StringPtr face, _dword colour,
                               int height, _dword colour2, _dword hotKey)
{
    FrameControl control = DescribeControl(id, rect, face, colour, height, colour2);
    // The control holds the virtual key and the modifiers: the low word.
    control.mValue = hotKey & 0xFFFF;
    mHotKeyBoxes.Add(control);
    if (mWindow != _null && IsWindowVisible(mWindow))
        CreateHotKeyControls();
}

// Boxes that already have a window are skipped, so repeated show messages add no duplicates, and a
// box whose creation failed is tried again on the next call.
void FrameWindow::CreateHotKeyControls()
{
    if (mWindow == _null)
        return;
    for (_dword i = 0; i < mHotKeyBoxes.GetLength(); i++)
    {
        FrameControl& box = mHotKeyBoxes[i];
        if (box.mControl != _null)
            continue;
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_HOTKEY_CLASS};
        InitCommonControlsEx(&controls);
        MakeControlWindow(box, WS_EX_CLIENTEDGE, HOTKEY_CLASSW, L"TAVROHOTKEYBOX", _HOTKEY_STYLE);
        if (box.mControl == _null)
            continue;
        // The stored low word goes to the control as it is: virtual key in the low byte, modifiers
        // in the high byte.
        SendMessageW(box.mControl, HKM_SETHOTKEY, box.mValue, 0);
    }
}

// Searches combo boxes only; hot-key boxes and check boxes are not found by id here.
FrameControl* FrameWindow::FindControl(_dword id)
{
    for (_dword i = 0; i < mComboBoxes.GetLength(); i++)
    {
        if (mComboBoxes[i].mId == id)
            return &mComboBoxes[i];
    }
    return _null;
}

// A live control gets the value directly; before its window exists the low word is kept and handed
// over by CreateHotKeyControls.
void FrameWindow::SetHotKey(_dword id, _dword value)
{
    for (_dword i = 0; i < mHotKeyBoxes.GetLength(); i++)
    {
        FrameControl& box = mHotKeyBoxes[i];
        if (box.mId != id)
            continue;
        if (box.mControl != _null)
            SendMessageW(box.mControl, HKM_SETHOTKEY, value, 0);
        else
            box.mValue = value & 0xFFFF;
        return;
    }
}

// Without a window the stored value is returned; an unknown id returns 0.
_dword FrameWindow::GetHotKey(_dword id) const
{
    for (_dword i = 0; i < mHotKeyBoxes.GetLength(); i++)
    {
        const FrameControl& box = mHotKeyBoxes[i];
        if (box.mId != id)
            continue;
        if (box.mControl == _null)
            return box.mValue;
        return (_dword) SendMessageW(box.mControl, HKM_GETHOTKEY, 0, 0) & 0xFFFF;
    }
    return 0;
}

// The bar's future index (the current count) is what deferred images record, as in AddButton.
void FrameWindow::AddProgressBar(_dword id, const RECT& rect, StringPtr face, _dword colour,
                                 int size, int alignment, const MemBuffer& front,
                                 const MemBuffer& back)
{
    FrameProgressBar bar;
    bar.mId         = id;
    bar.mRect       = rect;
    bar.mFace.Assign(face);
    bar.mColour     = colour;
    bar.mSize       = size;
    bar.mAlignment  = alignment;
    bar.mFrontImage = TakeImage(front, FramePendingImage::_BAR_FRONT, mProgressBars.GetLength());
    bar.mBackImage  = TakeImage(back, FramePendingImage::_BAR_BACK, mProgressBars.GetLength());
    bar.mValue      = 0.0f;
    mProgressBars.Add(bar);
    mStale = mKind == _KIND_LAYERED ? 1 : mStale;
}

// Returns true whenever the id exists, even with no window to draw on; false only for an unknown
// id. Other kinds draw the bar straight onto the window DC instead of waiting for WM_PAINT.
bool FrameWindow::SetProgress(_dword id, float value)
{
    for (_dword i = 0; i < mProgressBars.GetLength(); i++)
    {
        FrameProgressBar& bar = mProgressBars[i];
        if (bar.mId != id)
            continue;
        bar.mValue = value;
        if (mWindow == _null)
            return true;
        // A layered window shows only what is handed over whole.
        if (mKind == _KIND_LAYERED)
        {
            Recompose();
            return true;
        }
        HDC dc = GetDC(mWindow);
        if (dc != _null)
        {
            PaintProgressBar(dc, bar);
            ReleaseDC(mWindow, dc);
        }
        return true;
    }
    return false;
}

// The page goes to the frame's screen origin plus mPageX and mPageY: a frame at (100, 50) with
// mPageX 20 puts the page at x 120. Without an attached page or a readable frame rect the offsets
// are used as screen coordinates.
void FrameWindow::PlacePage(HWND page)
{
    if (page == _null)
        return;
    POINT origin = {0, 0};
    RECT frame;
    if (mPage != _null && mWindow != _null && GetWindowRect(mWindow, &frame))
    {
        origin.x = frame.left;
        origin.y = frame.top;
    }
    // Placing is not activating: the frame keeps the activation it may be
    // getting right now (this runs on WM_ACTIVATE too).
    SetWindowPos(page, HWND_TOP, origin.x + mPageX, origin.y + mPageY, mPageWidth, mPageHeight,
                 SWP_NOSENDCHANGING | SWP_NOACTIVATE);
}

// Pending images are decoded first so the draw uses every image handed over; the live window size,
// when readable, overrides mWidth and mHeight.
void FrameWindow::Paint(HDC dc)
{
    DecodeImages();
    int width  = mWidth;
    int height = mHeight;
    RECT frame;
    if (mWindow != _null && GetWindowRect(mWindow, &frame))
    {
        width  = frame.right - frame.left;
        height = frame.bottom - frame.top;
    }

    {
        // Scoped so the GDI+ Graphics is released before the GDI label and bar drawing on the same
        // DC.
        Gdiplus::Graphics graphics(dc);
        DrawStretched(graphics, mBackground, 0, 0, width, height);
        for (_dword i = 0; i < mButtons.GetLength(); i++)
        {
            const FrameButton& button = mButtons[i];
            Gdiplus::Image* image = button.mNormalImage;
            // A hover or pressed state without its own image falls back to the normal image.
            if (button.mState == FrameButton::_STATE_HOVER && button.mHoverImage != _null)
                image = button.mHoverImage;
            else if (button.mState == FrameButton::_STATE_PRESSED && button.mPressedImage != _null)
                image = button.mPressedImage;
            DrawStretched(graphics, image, button.mRect.left, button.mRect.top,
                          button.mRect.right - button.mRect.left,
                          button.mRect.bottom - button.mRect.top);
        }
    }
    // Labels and bars are drawn after the background and buttons, so they lie on top.
    for (_dword i = 0; i < mLabels.GetLength(); i++)
        PaintLabel(dc, mLabels[i]);
    for (_dword i = 0; i < mProgressBars.GetLength(); i++)
        PaintProgressBar(dc, mProgressBars[i]);
}

// A font is made for each call; SaveDC and RestoreDC put back the DC's previous font before this
// one is deleted.
void FrameWindow::PaintLabel(HDC dc, const FrameLabel& label)
{
    HFONT font = CreateFaceFont(FaceOrDefault(label.mFace), label.mHeight);
    int saved  = SaveDC(dc);
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ToColorRef(label.mColour));
    // DT_WORDBREAK wraps text inside the rect; alignment 1 centres, 2 right-aligns, any other
    // value left-aligns.
    UINT format = DT_WORDBREAK;
    if (label.mAlignment == 1)
        format |= DT_CENTER;
    else if (label.mAlignment == 2)
        format |= DT_RIGHT;
    DrawTextKeepingAlpha(dc, label.mText.Get(), label.mRect, format);
    RestoreDC(dc, saved);
    DeleteObject(font);
}

void FrameWindow::FormatProgress(float value, wchar_t* text, _dword capacity)
{
    if (text == _null || capacity == 0)
        return;
    // %3.0f rounds to a whole percent padded to three places: 0.42 gives " 42%" and 1.0 gives
    // "100%". A negative result means the text did not fit and may be unterminated, so the last
    // slot is set to 0.
    if (_snwprintf(text, capacity, L"%3.0f%%", value * 100.0) < 0)
        text[capacity - 1] = 0;
}

// The bar is drawn into a memory bitmap of its own size and reaches the window in one BitBlt; an
// empty or inverted rect draws nothing.
void FrameWindow::PaintProgressBar(HDC dc, const FrameProgressBar& bar)
{
    DecodeImages();
    int width  = bar.mRect.right - bar.mRect.left;
    int height = bar.mRect.bottom - bar.mRect.top;
    if (width <= 0 || height <= 0)
        return;
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    if (memory == _null || bitmap == _null)
    {
        if (memory != _null)
            DeleteDC(memory);
        if (bitmap != _null)
            DeleteObject(bitmap);
        return;
    }
    HGDIOBJ old = SelectObject(memory, bitmap);

    // Values outside 0..1 still split the bar inside its own width.
    float scaled = width * bar.mValue;
    // For width 200: value 0.25 fills 50 columns, 1.5 is clamped to 200 and -0.1 fills none.
    int filled   = scaled > 0.0f ? (scaled < (float) width ? (int) scaled : width) : 0;
    {
        Gdiplus::Graphics graphics(memory);
        DrawImageColumns(graphics, bar.mFrontImage, 0, filled, height);
        DrawImageColumns(graphics, bar.mBackImage, filled, width - filled, height);

        DrawProgressText(graphics, bar, width, height);
    }
    BitBlt(dc, bar.mRect.left, bar.mRect.top, width, height, memory, 0, 0, SRCCOPY);

    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
}

// Paints the whole frame into a 32-bit surface and hands it to the layered window in one update.
// mComposing marks the span so ComposeIfStale and the WM_WINDOWPOSCHANGED handling do nothing
// inside it. mComposeCount rises for every attempt that gets a DC, failed or not.
bool FrameWindow::Compose()
{
    RECT frame;
    if (mWindow == _null || !GetWindowRect(mWindow, &frame))
        return false;
    SIZE size = {frame.right - frame.left, frame.bottom - frame.top};
    if (size.cx <= 0 || size.cy <= 0)
        return false;

    HDC windowDc = GetDC(mWindow);
    if (windowDc == _null)
        return false;
    mComposing = 1;
    HDC memory = CreateCompatibleDC(windowDc);
    // Per-pixel alpha needs 32 bits a pixel whatever the screen holds.
    _dword* bits   = _null;
    HBITMAP bitmap = memory != _null ? CreateSurface(windowDc, size.cx, size.cy, &bits) : _null;
    bool composed = false;
    if (bitmap != _null)
    {
        HGDIOBJ old = SelectObject(memory, bitmap);
        Paint(memory);
        LONG_PTR exStyle = GetWindowLongPtrW(mWindow, GWL_EXSTYLE);
        // UpdateLayeredWindow needs WS_EX_LAYERED; it is added on the first compose and kept
        // after.
        if ((exStyle & WS_EX_LAYERED) == 0)
            SetWindowLongPtrW(mWindow, GWL_EXSTYLE, exStyle | WS_EX_LAYERED);
        POINT position = {frame.left, frame.top};
        POINT source   = {0, 0};
        // Constant alpha 255 with AC_SRC_ALPHA: each pixel's own alpha alone decides how much of
        // the frame shows.
        BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        composed = UpdateLayeredWindow(mWindow, _null, &position, &size, memory, &source, 0,
                                       &blend, ULW_ALPHA) != FALSE;
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    if (memory != _null)
        DeleteDC(memory);
    ReleaseDC(mWindow, windowDc);
    mComposing = 0;
    mComposeCount++;
    // Stale is cleared only on success, so a failed compose is tried again by the next
    // ComposeIfStale.
    if (composed)
        mStale = 0;
    return composed;
}

void FrameWindow::Recompose()
{
    if (mKind != _KIND_LAYERED || mWindow == _null)
        return;
    // Hidden frames change many times while the launch script builds them:
    // composing the whole surface for each change would be thrown away.
    if (IsWindowVisible(mWindow))
        Compose();
    else
        mStale = 1;
}

// Used on showing; skipped inside Compose so it cannot recurse.
void FrameWindow::ComposeIfStale()
{
    if (mKind == _KIND_LAYERED && mStale != 0 && mComposing == 0)
        Compose();
}

Gdiplus::Image* FrameWindow::LoadImage(const MemBuffer& block)
{
    return LoadImageFromMemory(block);
}

// Images are decoded lazily while the frame has no window or is hidden.
bool FrameWindow::DefersImages() const
{
    return mWindow == _null || !IsWindowVisible(mWindow);
}

// The pending entry owns the new MemBuffer; DecodeImages or the destructor deletes it.
void FrameWindow::Defer(const MemBuffer& block, int place, _dword item)
{
    FramePendingImage pending = {place, item, new MemBuffer()};
    pending.mBytes->Attach(block.GetData(), block.GetSize(), _true);
    mPendingImages.Add(pending);
}

// An empty block gives null; a deferred image also gives null now and is put in place later by
// DecodeImages.
Gdiplus::Image* FrameWindow::TakeImage(const MemBuffer& block, int place, _dword item)
{
    if (block.GetData() == _null || block.GetSize() == 0)
        return _null;
    if (DefersImages())
    {
        Defer(block, place, item);
        return _null;
    }
    // Those given earlier first: a background waiting must not follow a newer one.
    DecodeImages();
    return LoadImage(block);
}

// mItem indexes mButtons or mProgressBars as they stood when the image was deferred; any place
// value not listed is taken as a bar's back image.
Gdiplus::Image** FrameWindow::PlaceOf(const FramePendingImage& pending)
{
    switch (pending.mPlace)
    {
    case FramePendingImage::_BACKGROUND: return &mBackground;
    case FramePendingImage::_BUTTON_NORMAL: return &mButtons[pending.mItem].mNormalImage;
    case FramePendingImage::_BUTTON_HOVER: return &mButtons[pending.mItem].mHoverImage;
    case FramePendingImage::_BUTTON_PRESSED: return &mButtons[pending.mItem].mPressedImage;
    case FramePendingImage::_BAR_FRONT: return &mProgressBars[pending.mItem].mFrontImage;
    default: return &mProgressBars[pending.mItem].mBackImage;
    }
}

// A deferred background reports success before it is decoded; if its bytes then are no image,
// DecodeImages keeps the previous background. On the immediate path bad bytes return false and
// leave the old background.
bool FrameWindow::SetBackground(const MemBuffer& block)
{
    if (block.GetData() == _null || block.GetSize() == 0)
        return false;
    if (DefersImages())
    {
        Defer(block, FramePendingImage::_BACKGROUND, 0);
        return true;
    }
    Gdiplus::Image* image = TakeImage(block, FramePendingImage::_BACKGROUND, 0);
    if (image == _null)
        return false;
    DeleteImage(mBackground);
    mBackground = image;
    return true;
}

// Entries are decoded in the order given, so a later image for the same place replaces an earlier
// one. Outside the background, a failed decode leaves the place empty after deleting what was
// there.
void FrameWindow::DecodeImages()
{
    for (_dword i = 0; i < mPendingImages.GetLength(); i++)
    {
        const FramePendingImage& pending = mPendingImages[i];
        Gdiplus::Image* image = LoadImage(*pending.mBytes);
        delete pending.mBytes;
        // A background that is no image leaves the one before.
        if (image == _null && pending.mPlace == FramePendingImage::_BACKGROUND)
            continue;
        Gdiplus::Image** place = PlaceOf(pending);
        delete *place;
        *place = image;
    }
    mPendingImages.FreeData();
}

bool FrameWindow::GetCursorInClient(POINT& cursor) const
{
    return mWindow != _null && GetCursorPos(&cursor) && ScreenToClient(mWindow, &cursor);
}

// The first button in insertion order whose rect holds the cursor wins where rects overlap.
_dword FrameWindow::ButtonUnderCursor() const
{
    POINT cursor;
    if (!GetCursorInClient(cursor))
        return _NO_BUTTON;
    for (_dword i = 0; i < mButtons.GetLength(); i++)
    {
        if (IsInside(mButtons[i].mRect, cursor))
            return i;
    }
    return _NO_BUTTON;
}

// Layered frames recompose the whole surface; others invalidate only the button rect, without
// erasing.
void FrameWindow::RedrawButton(_dword index)
{
    if (mKind == _KIND_LAYERED)
        Recompose();
    else
        InvalidateRect(mWindow, &mButtons[index].mRect, FALSE);
}

// Hit testing doubles as hover tracking: each button's state follows the cursor, and a layered
// frame recomposes once after all changes. Returning HTCAPTION outside buttons lets the frame be
// dragged by any other point.
LRESULT FrameWindow::OnHitTest()
{
    POINT cursor;
    bool known = GetCursorInClient(cursor);
    bool overButton = false;
    bool changed    = false;
    for (_dword i = 0; i < mButtons.GetLength(); i++)
    {
        FrameButton& button = mButtons[i];
        bool inside = known && IsInside(button.mRect, cursor);
        int state   = inside ? FrameButton::_STATE_HOVER : FrameButton::_STATE_NORMAL;
        overButton |= inside;
        if (button.mState == state)
            continue;
        button.mState = state;
        changed       = true;
        if (mKind != _KIND_LAYERED)
            RedrawButton(i);
    }
    if (changed && mKind == _KIND_LAYERED)
        Recompose();
    return overButton ? HTCLIENT : HTCAPTION;
}

void FrameWindow::ClearButtonStates()
{
    bool changed = false;
    for (_dword i = 0; i < mButtons.GetLength(); i++)
    {
        if (mButtons[i].mState == FrameButton::_STATE_NORMAL)
            continue;
        mButtons[i].mState = FrameButton::_STATE_NORMAL;
        changed            = true;
        if (mKind != _KIND_LAYERED)
            RedrawButton(i);
    }
    if (changed && mKind == _KIND_LAYERED)
        Recompose();
}

// Press sets pressed and release sets hover on the button under the cursor; only a release calls
// OnButton.
void FrameWindow::OnMouseButton(bool down)
{
    _dword index = ButtonUnderCursor();
    if (index == _NO_BUTTON)
        return;
    FrameButton& button = mButtons[index];
    int state = down ? FrameButton::_STATE_PRESSED : FrameButton::_STATE_HOVER;
    if (button.mState != state)
    {
        button.mState = state;
        RedrawButton(index);
    }
    // Last: the hook may run a nested message loop or add buttons.
    if (!down && OnButton != _null)
        OnButton(button.mKind, button.mId, this);
}

LRESULT FrameWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (OnMessage != _null)
    {
        FrameMessage record = {message, wParam, lParam, this};
        if (OnMessage(record))
            return 0;
    }

    switch (message)
    {
    case WM_DESTROY:
        // Only the main frame ends the message loop; another frame's quit
        // would end whichever loop runs next.
        if (mIndex == 0)
            PostQuitMessage(0);
        break;
    case WM_NCDESTROY:
        mWindow = _null;
        break;
    // No non-client area is drawn.
    case WM_NCPAINT:
        return 0;
    // Reported as erased: Paint and Compose cover the whole surface, so a separate erase is not
    // needed.
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
    {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        // BeginPaint and EndPaint still run for a layered frame so the update region is validated;
        // it composes the whole surface instead of drawing into dc.
        if (mKind == _KIND_LAYERED)
            Compose();
        else if (dc != _null)
            Paint(dc);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_SHOWWINDOW:
        // Sent before the window appears: it appears with its surface whole
        // and its controls.
        if (wParam != FALSE)
        {
            CreateHotKeyControls();
            ComposeIfStale();
        }
        break;
    case WM_WINDOWPOSCHANGED:
    {
        // Shown without WM_SHOWWINDOW (SetWindowPos), or a new size that the
        // surface shown no longer covers.
        const WINDOWPOS* position = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (position != _null && (position->flags & SWP_SHOWWINDOW) != 0)
            CreateHotKeyControls();
        // Changes made while Compose runs are ignored; a resize while hidden marks the surface
        // stale, and a showing composes it if stale.
        if (mKind == _KIND_LAYERED && mComposing == 0 && position != _null)
        {
            if ((position->flags & SWP_NOSIZE) == 0 && IsWindowVisible(window) == FALSE)
                mStale = 1;
            if ((position->flags & SWP_SHOWWINDOW) != 0)
                ComposeIfStale();
        }
        break;
    }
    case WM_NCHITTEST:
        return OnHitTest();
    case WM_MOUSEMOVE:
    {
        // Over a button (the only client area): WM_MOUSELEAVE tells when the
        // pointer goes, which may leave the frame without another hit test.
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, window, 0};
        TrackMouseEvent(&track);
        break;
    }
    case WM_MOUSELEAVE:
        ClearButtonStates();
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        OnMouseButton(message == WM_LBUTTONDOWN);
        break;
    // Outside every button the default procedure picks the cursor.
    case WM_SETCURSOR:
    {
        _dword index = ButtonUnderCursor();
        if (index == _NO_BUTTON)
            break;
        SetCursor(LoadCursorW(_null, mButtons[index].mHandCursor != 0 ? IDC_HAND : IDC_ARROW));
        return TRUE;
    }
    // Deactivation (wParam 0) is ignored; activation, moves and mouse activation put the attached
    // page back beside the frame when it follows.
    case WM_ACTIVATE:
        if (wParam == 0)
            break;
        // fall through
    case WM_MOVE:
    case WM_MOUSEACTIVATE:
        if (mPage != _null && mPageFollows != 0)
            PlacePage(mPage);
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Also filters messages for a window this frame no longer owns or whose slot now holds another
// frame.
LRESULT FrameWindow::OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The messages of the creation come before the frame has its window and
    // its slot.
    if (window != mWindow || GetFrame(mIndex) != this)
        return DefWindowProcW(window, message, wParam, lParam);
    return HandleMessage(window, message, wParam, lParam);
}

} // namespace Tavro
