// FrameWindow: one of the launcher's skinned top-level windows (the main
// frame, the boss-key dialog, the confirm prompt, the plug-in dialogs, the
// copying dialog).
//
// A frame draws its background, buttons, labels and progress bars itself with
// GDI and GDI+. A kind-0 frame is a per-pixel-alpha layered window: every
// paint and every button state change composes the whole surface off screen
// and hands it to the system at once. While such a frame is hidden, a change
// only marks its surface stale; it is composed once, when the frame is shown.
// Kinds 1 and 2 paint in WM_PAINT.
//
// Frames live in the seven slots of the table that their owner hands in
// (FrameWindow::sSlots: the application record's frames); each frame is its
// window's record from the return of Create until the frame leaves its slot
// or the window is destroyed, and the window's other messages go to the
// default procedure. Clicks and every message are reported to the two
// process-wide hooks FrameWindow::OnButton and FrameWindow::OnMessage, which
// the start-up code sets.
#pragma once

#include <windows.h>

#include "Common/Array.h"
#include "Common/MemBuffer.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Launcher/Window/WindowHandler.h"

#ifdef LoadImage
#undef LoadImage
#endif

namespace Gdiplus
{
class Image;
}

namespace Tavro
{

class FrameWindow;

// A title-bar or user button. User buttons carry their script object in mId
// (pointer-sized for that reason).
struct FrameButton
{
    enum Kind { _KIND_CLOSE = 0, _KIND_MINIMIZE = 1, _KIND_USER = 2 };
    enum State { _STATE_NORMAL = 0, _STATE_HOVER = 1, _STATE_PRESSED = 2 };

    int             mKind;
    uintptr_t       mId;
    int             mState;
    RECT            mRect;
    Gdiplus::Image* mNormalImage;
    Gdiplus::Image* mHoverImage;
    Gdiplus::Image* mPressedImage;
    _byte           mHandCursor;     // 0 arrow, else hand
};

struct FrameLabel
{
    _dword  mId;
    RECT    mRect;
    String  mText;
    String  mFace;          // empty: the default face
    _dword  mColour;        // 0xRRGGBB
    int     mHeight;        // font height in logical units, as for a LOGFONT
    int     mAlignment;     // 0 left, 1 centre, 2 right; other values left
};

struct FrameCheckBox
{
    _dword  mId;
    RECT    mRect;
    _byte   mInitialState;  // 1 ticked
    HWND    mParent;
    HWND    mControl;
};

// A combo box or hot-key box. The two colours are kept, not drawn.
struct FrameControl
{
    _dword  mId;
    RECT    mRect;
    String  mFace;
    _dword  mColour;
    int     mHeight;
    _dword  mColour2;
    HWND    mParent;
    HWND    mControl;       // hot-key boxes: null until the frame is first shown
    HFONT   mFont;          // the control's font, deleted with the frame
    _dword  mValue;         // hot-key boxes: the hot key while there is no control
};

struct FrameProgressBar
{
    _dword          mId;
    RECT            mRect;
    String          mFace;          // empty: the default face
    _dword          mColour;        // text colour 0xRRGGBB
    int             mSize;          // font size in pixels
    int             mAlignment;     // 0 near, 1 centre, 2 far
    Gdiplus::Image* mFrontImage;
    Gdiplus::Image* mBackImage;
    float           mValue;         // 0 at creation, 1 complete
};

// An image that waits for the frame's first paint: a copy of its bytes and
// the place its picture goes to.
struct FramePendingImage
{
    enum Place
    {
        _BACKGROUND = 0,
        _BUTTON_NORMAL, _BUTTON_HOVER, _BUTTON_PRESSED,
        _BAR_FRONT, _BAR_BACK,
    };

    int        mPlace;
    _dword     mItem;       // index of the button or bar; 0 for the background
    MemBuffer* mBytes;      // owned
};

// What FrameWindow::OnMessage receives for every message of a frame.
struct FrameMessage
{
    UINT         mMessage;
    WPARAM       mWParam;
    LPARAM       mLParam;
    FrameWindow* mFrame;
};

// true: the message is handled and answered with 0.
typedef bool (*FrameMessageHook)(const FrameMessage& message);
// Button kind (FrameButton::Kind), button id, frame.
typedef void (*FrameButtonHook)(int kind, uintptr_t id, FrameWindow* frame);
// The id of a user button whose frame goes.
typedef void (*FrameButtonGoneHook)(uintptr_t id);

class FrameWindow : public WindowHandler
{
public:
    enum Kind { _KIND_LAYERED = 0, _KIND_POPUP = 1, _KIND_TOOL = 2 };

    static const _dword _SLOTS = 7;

    // The class name of every frame window.
    static const wchar_t* const _CLASS_NAME;
    // The face of labels and bar texts that name none.
    static const wchar_t* const _DEFAULT_FACE;

    // Process-wide hooks, null until the start-up code sets them.
    static FrameMessageHook OnMessage;
    static FrameButtonHook  OnButton;
    // Set by whoever gives user buttons an object to keep: it lets that
    // object go.
    static FrameButtonGoneHook OnUserButtonGone;

    // The owner's table of _SLOTS frames, null while there is none; the
    // application record hands its own in for its lifetime.
    static FrameWindow** sSlots;

    HWND    mWindow;            // null until created and after destruction
    int     mKind;              // Kind; 1 until Create
    int     mWidth;
    int     mHeight;
    _dword  mIndex;             // slot in the table sSlots
    _byte   mPageFollows;       // while set (and a page is set) the page moves with the frame
    ULONG_PTR mGdiplusToken;
    Gdiplus::Image* mBackground;
    HWND    mPage;              // the web window serving as this frame's page; not owned
    int     mPageX;             // page position relative to the frame, and size
    int     mPageY;
    int     mPageWidth;
    int     mPageHeight;
    Array<FrameButton>      mButtons;
    Array<FrameControl>     mComboBoxes;
    Array<FrameLabel>       mLabels;
    Array<FrameCheckBox>    mCheckBoxes;
    Array<FrameControl>     mHotKeyBoxes;
    Array<FrameProgressBar> mProgressBars;
    Array<FramePendingImage> mPendingImages;    // in the order given
    _byte   mStale;             // kind 0: the surface shown misses a change
    _byte   mComposing;         // kind 0: inside Compose (its own size updates come back)
    _dword  mComposeCount;      // kind 0: how often the surface was composed

    // An empty frame of kind 1 for slot index; starts GDI+.
    explicit FrameWindow(_dword index);

    // Releases the images, leaves its slot, destroys the window, its
    // controls and their fonts, hands each user button's id to
    // OnUserButtonGone, and shuts its GDI+ start-up down.
    ~FrameWindow();

    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    // Creates the (hidden) window and takes the frame's slot. False, with
    // nothing changed, for an index of 7 or more, a taken slot, no slot
    // table, or a window that cannot be created.
    bool Create(StringPtr title, int x, int y, int kind, int width, int height);

    // The frame in slot index, or null.
    static FrameWindow* GetFrame(_dword index);
    // The frame whose window this is, or null.
    static FrameWindow* FindFrame(HWND window);

    void AddButton(int kind, uintptr_t id, const RECT& rect, const MemBuffer& normal,
                   const MemBuffer& hover, const MemBuffer& pressed, _byte handCursor);

    void AddLabel(_dword id, const RECT& rect, StringPtr text, StringPtr face, _dword colour,
                  int height, int alignment);
    // The first label with that id gets the text; nothing when none. No repaint.
    void SetLabelText(_dword id, StringPtr text);

    void AddCheckBox(_dword id, const RECT& rect, _byte initialState);
    // The first check box with that id; the setter does nothing and the
    // getter answers false when there is none.
    void SetCheck(_dword id, bool ticked);
    bool GetCheck(_dword id) const;

    void AddComboBox(_dword id, const RECT& rect, StringPtr face, _dword colour, int height,
                     _dword colour2);
    // The hot-key control waits until the frame is first shown (the common
    // controls cost the start); until then the box keeps its value itself.
    void AddHotKeyBox(_dword id, const RECT& rect, StringPtr face, _dword colour, int height,
                      _dword colour2, _dword hotKey);
    // The combo box with that id, or null.
    FrameControl* FindControl(_dword id);
    // The hot-key value of the first box with that id (virtual key in the
    // low byte, modifier flags in the next); 0 when there is none.
    void SetHotKey(_dword id, _dword value);
    _dword GetHotKey(_dword id) const;

    void AddProgressBar(_dword id, const RECT& rect, StringPtr face, _dword colour, int size,
                        int alignment, const MemBuffer& front, const MemBuffer& back);
    // Stores the value in the first bar with that id and shows it at once;
    // false when there is no such bar.
    bool SetProgress(_dword id, float value);

    // Places the page window over the frame's page area.
    void PlacePage(HWND page);

    // Paints every item, in order, into dc (background, buttons, labels,
    // progress bars); the surface of a kind-0 frame and of WM_PAINT.
    void Paint(HDC dc);

    // Composes a kind-0 frame and hands it to the system; false when the
    // window or the off-screen surface cannot be had.
    bool Compose();

    // Brings a kind-0 frame's surface up to date after a change: composes at
    // once while the window is visible; a hidden frame is only marked stale
    // and composes when it is shown. Nothing for other kinds.
    void Recompose();

    // The background from the bytes: decoded at once while the window is
    // shown, else at the first paint. The old background stays until the
    // new one is decoded; bytes that are no image change nothing. True when
    // the background changed or waits to change.
    bool SetBackground(const MemBuffer& block);

    // Decodes every image that waits, in the order given; each goes to its
    // place (a background only when it decodes).
    void DecodeImages();

    // A GDI+ image decoded from the bytes, or null (an empty block, no
    // memory, or bytes that are no image). The image keeps its data.
    static Gdiplus::Image* LoadImage(const MemBuffer& block);

    // The percentage text of a bar: "%3.0f%%" of value x 100.
    static void FormatProgress(float value, wchar_t* text, _dword capacity);

private:
    // The frame's window, once created, goes to HandleMessage.
    LRESULT OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    // Each user button's id (not 0) to OnUserButtonGone, when set.
    void ReleaseUserButtons();
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The cursor's screen position in client coordinates; false without a window.
    bool GetCursorInClient(POINT& cursor) const;
    // The first button whose rectangle holds the cursor, or -1.
    _dword ButtonUnderCursor() const;
    // Button states from the cursor; HTCLIENT over a button, else HTCAPTION.
    LRESULT OnHitTest();
    // Every button back to its normal state (the pointer left the frame).
    void ClearButtonStates();
    void OnMouseButton(bool down);
    void RedrawButton(_dword index);
    // Images wait while the window is not shown.
    bool DefersImages() const;
    void Defer(const MemBuffer& block, int place, _dword item);
    // The image of the bytes for a place: decoded now while the window is
    // shown; otherwise null, and the bytes wait for the first paint.
    Gdiplus::Image* TakeImage(const MemBuffer& block, int place, _dword item);
    // Where the picture of a waiting image goes.
    Gdiplus::Image** PlaceOf(const FramePendingImage& pending);
    // A hidden kind-0 frame being shown composes first when it is stale.
    void ComposeIfStale();
    void PaintLabel(HDC dc, const FrameLabel& label);
    void PaintProgressBar(HDC dc, const FrameProgressBar& bar);
    // The controls of the hot-key boxes that wait, each with its value.
    void CreateHotKeyControls();
    // A child control of the frame window at the rectangle, or null.
    HWND CreateChild(DWORD exStyle, const wchar_t* className, const wchar_t* name, DWORD style,
                     const RECT& rect);
    // A control's record, its window not made yet.
    FrameControl DescribeControl(_dword id, const RECT& rect, StringPtr face, _dword colour,
                                 int height, _dword colour2);
    // The window of a described control, with its face's font; none on failure.
    void MakeControlWindow(FrameControl& control, DWORD exStyle, const wchar_t* className,
                           const wchar_t* name, DWORD style);
};

} // namespace Tavro
