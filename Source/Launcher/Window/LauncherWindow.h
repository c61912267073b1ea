// LauncherWindow: the record of the launcher's main top-level window (class
// "Tavro3D Main Window") while a game page or the game runs.
//
// The record starts with a WindowRecord and adds a skinned caption drawn
// from three title-bar images, a title icon and title text, groups of custom
// caption items (menu buttons and title buttons with three state images, a
// label and a badge), an optional standard menu bar, a logo shown until the
// first page is ready, a minimum size and one caption item that can blink.
// The window procedure draws and hit-tests the caption in the non-client
// area and passes everything else to the record's hooks. The record serves
// its window from the window's first message until the record is deleted,
// while it is the kernel's main window; else the default procedure does.
#pragma once

#include <windows.h>

#include "Common/Array.h"
#include "Common/MemBuffer.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Launcher/Window/MainWindow.h"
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

// A caption item: a menu button or a title button.
struct TitleItem
{
    // Bits of mVisibility.
    static constexpr _byte _SHOW_MAXIMIZED = 1;
    static constexpr _byte _SHOW_NORMAL    = 2;
    // Bit of mState: hovering shows the pressed image.
    static constexpr _byte _HOVER_PRESSED = 0x10;

    int             mId;
    _word           mOrder;         // sort key within the item's group
    _byte           mState;         // low four bits: 0 normal, 1 hover, 2 pressed
    Gdiplus::Image* mImages[3];     // normal, hover, pressed
    _byte           mVisibility;
    String          mText;          // handed to the command hook
    String          mLabel;         // the text drawn
    int             mTextTop;       // offset of the label below the item's top
    Gdiplus::Image* mBadge;
    Gdiplus::Image* mHoverBadge;
    RECT            mRect;          // window coordinates; -100 everywhere while not placed
    // The bytes of the hover and pressed images and of the hover badge until
    // the item is first drawn in a state that shows one (null when decoded
    // or none); owned.
    MemBuffer*      mWaiting[3];
};

// The command hook: item or menu id, the item's text and its URL text. A
// menu command passes the menu item's text and second text (its address); a
// caption click passes an empty text and the caption item's text.
typedef void (*LauncherCommandHook)(_dword id, StringPtr text, StringPtr urlText);

// Measures a label in the item font: its width and height in whole pixels.
typedef SIZE (*LabelMeasure)(const String& label, void* context);

class LauncherWindow : public WindowRecord, public WindowHandler
{
public:
    static const wchar_t* const _CLASS_NAME;

    // Creation flags (MicroClient::mStyle).
    static const _dword _FLAG_CAPTION    = 0x1;
    static const _dword _FLAG_CHILD      = 0x2;
    static const _dword _FLAG_APPWINDOW  = 0x4;
    static const _dword _FLAG_TOPMOST    = 0x8;
    static const _dword _FLAG_SYSMENU    = 0x10;
    static const _dword _FLAG_MAXBOX     = 0x20;
    static const _dword _FLAG_MINBOX     = 0x40;
    static const _dword _FLAG_FIXED_SIZE = 0x80;
    static const _dword _FLAG_NO_MOVE    = 0x100;

    // Milliseconds between two blink steps.
    static const _dword _BLINK_INTERVAL = 500;

    // An item of the standard menu bar.
    struct MenuItem
    {
        _dword mId;
        String mText;
        String mSecondText;     // the address the command opens
    };

    IdleHook            mOnIdle;
    LauncherCommandHook mOnCommand;
    String          mMenuFace;
    _dword          mMenuColour;
    _dword          mMenuHoverColour;
    int             mMenuFontSize;
    int             mMinWidth;
    int             mMinHeight;
    String          mTitleFace;         // empty: no title text is drawn
    _dword          mTitleColour;
    int             mBorder;
    _dword          mBorderColour;
    int             mMenuTop;           // the four menu-bar margins, in the script's order
    int             mMenuLeft;
    int             mMenuRightGap;
    int             mTitleRightGap;
    int             mCaptionExtra;
    Gdiplus::Image* mLogo;
    Gdiplus::Image* mTitleLeft;         // the skinned caption exists only while this is set
    Gdiplus::Image* mTitleMiddle;
    Gdiplus::Image* mTitleRight;
    _byte           mLogoShown;
    _byte           mResizable;
    _byte           mLoadingMode;
    int             mBlinkItem;
    _dword          mBlinkCount;
    _dword          mBlinkTime;
    HMENU           mMenuBar;
    Gdiplus::Image* mTitleIcon;
    Array<MenuItem>  mMenuItems;
    Array<TitleItem> mLeftItems;
    Array<TitleItem> mRightItems;
    Array<TitleItem> mTitleButtons;
    ULONG_PTR       mGdiplusToken;

    // The defaults; starts GDI+.
    LauncherWindow();
    // Frees the items and images, clears the kernel's main window when it is
    // this record, calls the destroy hook with the window and destroys it.
    ~LauncherWindow();

    LauncherWindow(const LauncherWindow&) = delete;
    LauncherWindow& operator=(const LauncherWindow&) = delete;

    // Creates the window at the position with a client area of the size;
    // flags as the _FLAG_ values. True on success (the create hook decides
    // when set).
    bool Create(StringPtr title, POINT position, SIZE size, _dword flags);

    // The window styles for the flags (style in .first of the pair, extended
    // style in the second), as Create uses them.
    static void StylesFromFlags(_dword flags, bool hasCaptionImage, DWORD& style, DWORD& exStyle);

    void SetLogo(const MemBuffer& image);
    void SetTitleBarImages(const MemBuffer& left, const MemBuffer& middle, const MemBuffer& right);
    // Replaces the title icon; an empty block leaves the bar without icon.
    void SetTitleIcon(const MemBuffer& image);

    void AddMenuButton(bool rightSide, int id, _word order, const MemBuffer& normal, const MemBuffer& hover,
                       const MemBuffer& pressed, _byte visibility, StringPtr text, StringPtr label, int textTop,
                       const MemBuffer& badge, const MemBuffer& hoverBadge);
    void AddTitleButton(int id, _word order, const MemBuffer& normal, const MemBuffer& hover,
                        const MemBuffer& pressed, _byte visibility);
    // The first item with the id: a non-empty text or label replaces the old
    // one; the visibility is always set. False when there is none.
    bool SetItemState(int id, StringPtr text, StringPtr label, _byte visibility);
    // Screen rectangle of the menu button with the id; false when not found.
    bool PlaceItems(int id, RECT& rect);
    // The item with the id in any group, or null.
    TitleItem* FindItem(int id);

    void BuildMenus(_dword id, _dword bitmap, StringPtr text, bool rightJustify, StringPtr secondText);
    void DestroyMenus();

    void SetBlurItem(int id);
    // One blink step on the window, due every _BLINK_INTERVAL milliseconds.
    void PaintNow();
    // The blink step with the tick count now, drawn into dc (window
    // coordinates): the first call only notes the time; a call at least
    // _BLINK_INTERVAL later draws the badge alone (even steps) or the whole
    // item (odd steps).
    void BlinkStep(HDC dc, _dword now);

    // -- layout and drawing

    // Places a group of items: from left to right starting at x, or from
    // right to left ending at x (fromRight); items whose visibility does not
    // match mask, or that have neither image nor label, get the rectangle
    // -100. Returns the x where the next group would start.
    static int LayoutItems(Array<TitleItem>& items, int x, int top, bool fromRight, _byte mask,
                           LabelMeasure measure, void* context);
    // The whole caption layout for a window width and state; inset is the
    // caption's origin in the window (inside the border; inside the frame
    // that lies beyond the screen's work area while maximised).
    void LayoutCaption(int windowWidth, POINT inset, bool maximised, LabelMeasure measure, void* context);
    // Draws the caption (width wide, without the border bands) into dc, whose
    // origin is the caption's origin; the items, placed in window
    // coordinates, are moved back by inset.
    void PaintCaption(HDC dc, int width, POINT inset);
    // The caption's origin in the window: where the client area's left edge
    // and the caption's top lie.
    POINT GetCaptionInset() const;
    // Draws one item (state image, badge, label) with origin offset.
    void PaintItem(HDC dc, TitleItem& item, int offsetX, int offsetY, bool hovered);
    // Decodes the item's waiting images into their places (nothing when none wait).
    static void DecodeWaitingImages(TitleItem& item);
    // The label size in the item font (GDI+ path bounds, whole pixels).
    static SIZE MeasureLabel(const String& label, void* context);

    // Decodes an image from the block; null for an empty block or no image.
    static Gdiplus::Image* LoadImage(const MemBuffer& block);

private:
    // The skinned caption's messages, then the message hook, then the
    // default procedure.
    LRESULT OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    void PaintNonClient(HWND window);
    bool OnCaptionMouse(HWND window, UINT message, LPARAM lParam);
    void OnCalcSize(const RECT& window, LPARAM lParam);
    void OnMaximized(HWND window);
    void RedrawItem(const TitleItem& item, bool hovered);
    static void FreeItems(Array<TitleItem>& items);
};

} // namespace Tavro
