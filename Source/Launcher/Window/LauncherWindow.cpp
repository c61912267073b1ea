// LauncherWindow: the record, its caption items, menus, layout and drawing.
#include "Launcher/Window/LauncherWindow.h"

#include <objidl.h>
#include <gdiplus.h>

#include "Common/Kernel.h"
#include "Launcher/Window/SkinDrawing.h"
#include "Platform/GdiplusPictures.h"

#ifdef LoadImage
#undef LoadImage
#endif

namespace Tavro
{

using namespace SkinDrawing;

const wchar_t* const LauncherWindow::_CLASS_NAME = L"Tavro3D Main Window";

namespace
{

// Written to all four edges of an item that is not laid out. PaintItem and BlinkStep test only the
// left edge against it to skip the item.
const int _UNPLACED = -100;
// Space between an item's image and its label, and after the label.
const int _LABEL_GAP = 15;

// Nulls the pointer after deleting it. A later FreeItems, for example after DestroyMenus, then
// deletes nothing a second time.
void DeleteImage(Gdiplus::Image*& image)
{
    delete image;
    image = _null;
}

void Unplace(TitleItem& item)
{
    item.mRect.left = item.mRect.top = item.mRect.right = item.mRect.bottom = _UNPLACED;
}

// Inserts the item after every item of the same or a lower order.
void InsertByOrder(Array<TitleItem>& items, const TitleItem& item)
{
    // Walks back from the end past every item of a higher order. For orders [1,3,3,5] and a new 3:
    // index 4 becomes 3 (5 > 3) and stops at the second 3, so the new item lands after both 3s and
    // equal orders keep the order they were added in.
    _dword index = items.GetLength();
    while (index > 0 && items[index - 1].mOrder > item.mOrder)
        index--;
    items.Insert(item, index);
}

// A copy of the bytes that waits to be decoded; null for an empty block.
MemBuffer* Keep(const MemBuffer& block)
{
    // A null or empty block leaves the waiting slot null. DecodeWaitingImages then skips it and
    // the place keeps no image.
    if (block.GetData() == _null || block.GetSize() == 0)
        return _null;
    MemBuffer* kept = new MemBuffer();
    kept->Attach(block.GetData(), block.GetSize(), _true);
    return kept;
}

// Safe to call on a slot that is already empty, because the slot is nulled after the delete.
void DropWaiting(TitleItem& item, _dword index)
{
    delete item.mWaiting[index];
    item.mWaiting[index] = _null;
}

// The normal image is decoded at once (the layout needs its size); the hover
// and pressed images wait until the item is first drawn in such a state.
TitleItem MakeItem(int id, _word order, const MemBuffer& normal, const MemBuffer& hover, const MemBuffer& pressed,
                   _byte visibility)
{
    // State 0 is the normal state. The item stays unplaced until LayoutCaption gives it a
    // rectangle.
    TitleItem item;
    item.mId = id;
    item.mOrder = order;
    item.mState = 0;
    item.mImages[0] = LauncherWindow::LoadImage(normal);
    item.mImages[1] = _null;
    item.mImages[2] = _null;
    item.mVisibility = visibility;
    item.mTextTop = 0;
    item.mBadge = _null;
    item.mHoverBadge = _null;
    // Waiting slots map to places as DecodeWaitingImages reads them: 0 (hover) to mImages[1], 1
    // (pressed) to mImages[2], 2 (hover badge) to mHoverBadge.
    item.mWaiting[0] = Keep(hover);
    item.mWaiting[1] = Keep(pressed);
    item.mWaiting[2] = _null;
    Unplace(item);
    return item;
}

Gdiplus::Color ToArgb(_dword colour)
{
    // Drops the top byte and forces full opacity: 0x12345678 becomes 0xFF345678.
    return Gdiplus::Color(0xFF000000 | (colour & 0xFFFFFF));
}

} // namespace

LauncherWindow::LauncherWindow()
    : mOnIdle(_null),
      mOnCommand(_null),
      mMenuFace(L"\u9ED1\u4F53"),
      mMenuColour(0xC6AA66),
      mMenuHoverColour(0xE8B978),
      mMenuFontSize(13),
      mMinWidth(0),
      mMinHeight(0),
      mTitleColour(0),
      mBorder(0),
      mBorderColour(0xFFFFFF),
      mMenuTop(0),
      mMenuLeft(0),
      mMenuRightGap(0),
      mTitleRightGap(0),
      mCaptionExtra(0),
      mLogo(_null),
      mTitleLeft(_null),
      mTitleMiddle(_null),
      mTitleRight(_null),
      mLogoShown(0),
      mResizable(1),
      mLoadingMode(0),
      mBlinkItem(0),
      mBlinkCount(0),
      mBlinkTime(0),
      mMenuBar(_null),
      mTitleIcon(_null),
      mGdiplusToken(0)
{
    mWindow = _null;
    mOnCreate = _null;
    mOnDestroy = _null;
    mOnMessage = _null;
    // Paired with GdiplusPictures::Stop at the end of the destructor, after every image of the
    // record has been deleted.
    GdiplusPictures::Start(mGdiplusToken);
}

LauncherWindow::~LauncherWindow()
{
    FreeItems(mLeftItems);
    FreeItems(mRightItems);
    FreeItems(mTitleButtons);
    mMenuItems.FreeData();
    DeleteImage(mLogo);
    DeleteImage(mTitleLeft);
    DeleteImage(mTitleMiddle);
    DeleteImage(mTitleRight);
    DeleteImage(mTitleIcon);
    // Clears the kernel's main-window pointer only when it still names this record.
    Kernel* kernel = Kernel::GetInstance();
    if (kernel->mMainWindow == this)
        kernel->mMainWindow = _null;
    if (mWindow != _null)
    {
        // The window's last messages go to the default procedure.
        Detach(mWindow);
        // mWindow is nulled before the menu and the window go. The menu bar is detached and
        // destroyed here, and nulled, so the later check does not destroy it a second time.
        HWND window = mWindow;
        if (mOnDestroy != _null)
            mOnDestroy(window);
        mWindow = _null;
        if (mMenuBar != _null)
        {
            // Detached before DestroyMenu so the window no longer holds a handle that is already
            // destroyed.
            SetMenu(window, _null);
            DestroyMenu(mMenuBar);
            mMenuBar = _null;
        }
        DestroyWindow(window);
    }
    // Reached only when a menu bar was built but there is no window.
    if (mMenuBar != _null)
        DestroyMenu(mMenuBar);
    GdiplusPictures::Stop(mGdiplusToken);
}

void LauncherWindow::FreeItems(Array<TitleItem>& items)
{
    // For each item: its three state images, both badges and all three waiting byte blocks, then
    // the array itself.
    for (_dword i = 0; i < items.GetLength(); i++)
    {
        TitleItem& item = items[i];
        for (Gdiplus::Image*& image : item.mImages)
            DeleteImage(image);
        DeleteImage(item.mBadge);
        DeleteImage(item.mHoverBadge);
        for (_dword k = 0; k < 3; k++)
            DropWaiting(item, k);
    }
    items.FreeData();
}

void LauncherWindow::DecodeWaitingImages(TitleItem& item)
{
    // Indexed like mWaiting. A slot with bytes replaces whatever its place held and is emptied, so
    // each waiting image is decoded at most once.
    Gdiplus::Image** places[3] = {&item.mImages[1], &item.mImages[2], &item.mHoverBadge};
    for (_dword k = 0; k < 3; k++)
    {
        if (item.mWaiting[k] == _null)
            continue;
        DeleteImage(*places[k]);
        *places[k] = LoadImage(*item.mWaiting[k]);
        DropWaiting(item, k);
    }
}

Gdiplus::Image* LauncherWindow::LoadImage(const MemBuffer& block)
{
    return LoadImageFromMemory(block);
}

// ---- images and items ----

void LauncherWindow::SetLogo(const MemBuffer& image)
{
    // The old logo is freed before the new one is decoded. RDW_UPDATENOW repaints before
    // returning.
    DeleteImage(mLogo);
    mLogo = LoadImage(image);
    if (mWindow != _null)
        RedrawWindow(mWindow, _null, _null, RDW_INVALIDATE | RDW_UPDATENOW);
}

void LauncherWindow::SetTitleBarImages(const MemBuffer& left, const MemBuffer& middle, const MemBuffer& right)
{
    DeleteImage(mTitleLeft);
    DeleteImage(mTitleMiddle);
    DeleteImage(mTitleRight);
    mTitleLeft = LoadImage(left);
    mTitleMiddle = LoadImage(middle);
    mTitleRight = LoadImage(right);
    // RDW_FRAME also repaints the non-client area, where the caption is drawn.
    if (mWindow != _null)
        RedrawWindow(mWindow, _null, _null, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
}

void LauncherWindow::SetTitleIcon(const MemBuffer& image)
{
    DeleteImage(mTitleIcon);
    mTitleIcon = LoadImage(image);
    if (mWindow != _null)
        RedrawWindow(mWindow, _null, _null, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
}

void LauncherWindow::AddMenuButton(bool rightSide, int id, _word order, const MemBuffer& normal,
                                   const MemBuffer& hover, const MemBuffer& pressed, _byte visibility,
                                   StringPtr text, StringPtr label, int textTop, const MemBuffer& badge,
                                   const MemBuffer& hoverBadge)
{
    // Unlike the hover badge, the badge is decoded at once, because BlinkStep draws it without
    // going through PaintItem.
    TitleItem item = MakeItem(id, order, normal, hover, pressed, visibility);
    item.mText.Assign(text);
    item.mLabel.Assign(label);
    item.mTextTop = textTop;
    item.mBadge = LoadImage(badge);
    item.mWaiting[2] = Keep(hoverBadge);
    // Right-side items go to mRightItems, which is also the only group that blinks.
    InsertByOrder(rightSide ? mRightItems : mLeftItems, item);
}

void LauncherWindow::AddTitleButton(int id, _word order, const MemBuffer& normal, const MemBuffer& hover,
                                    const MemBuffer& pressed, _byte visibility)
{
    InsertByOrder(mTitleButtons, MakeItem(id, order, normal, hover, pressed, visibility));
}

TitleItem* LauncherWindow::FindItem(int id)
{
    // Searched in this order, so when an id appears in more than one group the first group wins.
    Array<TitleItem>* groups[] = {&mLeftItems, &mRightItems, &mTitleButtons};
    for (Array<TitleItem>* group : groups)
        for (_dword i = 0; i < group->GetLength(); i++)
            if ((*group)[i].mId == id)
                return &(*group)[i];
    return _null;
}

bool LauncherWindow::SetItemState(int id, StringPtr text, StringPtr label, _byte visibility)
{
    TitleItem* item = FindItem(id);
    if (item == _null)
        return _false;
    // An empty text or label keeps the current one; the visibility is always replaced. Nothing is
    // redrawn.
    if (text.Length() != 0)
        item->mText.Assign(text);
    if (label.Length() != 0)
        item->mLabel.Assign(label);
    item->mVisibility = visibility;
    return _true;
}

bool LauncherWindow::PlaceItems(int id, RECT& rect)
{
    // Title buttons are not searched here.
    Array<TitleItem>* groups[] = {&mLeftItems, &mRightItems};
    for (Array<TitleItem>* group : groups)
        for (_dword i = 0; i < group->GetLength(); i++)
        {
            const TitleItem& item = (*group)[i];
            if (item.mId != id)
                continue;
            RECT window = {0, 0, 0, 0};
            if (mWindow != _null)
                GetWindowRect(mWindow, &window);
            // The rectangle is in window coordinates and is moved into screen coordinates. An item
            // at (120,8) in a window at (300,200) gives (420,208). Without a window the offset is
            // 0. An unplaced item still answers true, with edges of _UNPLACED plus the offset.
            rect = item.mRect;
            OffsetRect(&rect, window.left, window.top);
            return _true;
        }
    return _false;
}

// ---- standard menu bar ----

void LauncherWindow::BuildMenus(_dword id, _dword bitmap, StringPtr text, bool rightJustify, StringPtr secondText)
{
    // The bar is created on first use. If creation fails, nothing is added, not even to
    // mMenuItems.
    if (mMenuBar == _null)
        mMenuBar = CreateMenu();
    if (mMenuBar == _null)
        return;
    UINT flags = MF_STRING;
    const wchar_t* item = text.Get() != _null ? text.Get() : L"";
    HBITMAP picture = _null;
    // A non-zero bitmap is a resource id in this module. When it loads, the item becomes a bitmap
    // item whose handle travels in the string argument. When it does not load, the text is used
    // instead.
    if (bitmap != 0)
    {
        picture = LoadBitmapW(GetModuleHandleW(_null), MAKEINTRESOURCEW(bitmap));
        if (picture != _null)
        {
            flags = MF_BITMAP;
            item = reinterpret_cast<const wchar_t*>(picture);
        }
    }
    AppendMenuW(mMenuBar, flags, id, item);
    if (rightJustify)
    {
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE;
        // The flag is set on the item just appended, found by its command id (FALSE selects by
        // command, not by position).
        if (GetMenuItemInfoW(mMenuBar, id, FALSE, &info))
        {
            info.fType |= MFT_RIGHTJUSTIFY;
            SetMenuItemInfoW(mMenuBar, id, FALSE, &info);
        }
    }
    // The bar is attached on every call while a window exists, so the new entry shows at once.
    if (mWindow != _null)
        SetMenu(mWindow, mMenuBar);
    MenuItem entry;
    entry.mId = id;
    entry.mText.Assign(text);
    entry.mSecondText.Assign(secondText);
    mMenuItems.Add(entry);
}

void LauncherWindow::DestroyMenus()
{
    if (mMenuBar != _null)
    {
        if (mWindow != _null)
            SetMenu(mWindow, _null);
        DestroyMenu(mMenuBar);
        mMenuBar = _null;
    }
    // Also frees each item's state images and its hover and pressed waiting bytes. Badges, the
    // waiting hover badge, rectangles and mMenuItems are kept.
    Array<TitleItem>* groups[] = {&mLeftItems, &mRightItems, &mTitleButtons};
    for (Array<TitleItem>* group : groups)
        for (_dword i = 0; i < group->GetLength(); i++)
        {
            for (Gdiplus::Image*& image : (*group)[i].mImages)
                DeleteImage(image);
            DropWaiting((*group)[i], 0);
            DropWaiting((*group)[i], 1);
        }
}

// ---- blinking ----

void LauncherWindow::SetBlurItem(int id)
{
    // An odd count means the last step drew the badge. One more step is tried before the count and
    // timer restart for the new item; id 0 stops blinking.
    if (mBlinkCount & 1)
        PaintNow();
    mBlinkItem = id;
    mBlinkCount = 0;
    mBlinkTime = 0;
}

void LauncherWindow::PaintNow()
{
    // The window DC is used because item rectangles are in window coordinates, which include the
    // non-client caption.
    if (mBlinkItem == 0 || mTitleLeft == _null || mRightItems.GetLength() == 0 || mWindow == _null)
        return;
    HDC dc = GetWindowDC(mWindow);
    if (dc == _null)
        return;
    BlinkStep(dc, GetTickCount());
    ReleaseDC(mWindow, dc);
}

void LauncherWindow::BlinkStep(HDC dc, _dword now)
{
    if (mBlinkItem == 0 || mTitleLeft == _null || mRightItems.GetLength() == 0)
        return;
    // The first call after a reset only records the time. A later call toggles once
    // _BLINK_INTERVAL has passed, then clears the time again, so every toggle needs a recording
    // call first.
    if (mBlinkTime == 0)
    {
        mBlinkTime = now;
        return;
    }
    if (now - mBlinkTime < _BLINK_INTERVAL)
        return;
    mBlinkTime = 0;
    TitleItem* item = _null;
    // Only right-side items are searched. The count advances even when the item is missing or
    // unplaced.
    for (_dword i = 0; i < mRightItems.GetLength() && item == _null; i++)
        if (mRightItems[i].mId == mBlinkItem)
            item = &mRightItems[i];
    if (item != _null && item->mRect.left != _UNPLACED)
    {
        // Even counts draw the badge stretched over the item, odd counts redraw the item plainly:
        // count 0 badge, 1 item, 2 badge.
        if ((mBlinkCount & 1) == 0)
        {
            // Only the badge, across the item.
            Gdiplus::Graphics graphics(dc);
            DrawStretched(graphics, item->mBadge, item->mRect.left, item->mRect.top,
                          item->mRect.right - item->mRect.left, item->mRect.bottom - item->mRect.top);
        }
        else
            PaintItem(dc, *item, 0, 0, _false);
    }
    mBlinkCount++;
}

// ---- layout ----

SIZE LauncherWindow::MeasureLabel(const String& label, void* context)
{
    const LauncherWindow* record = static_cast<const LauncherWindow*>(context);
    SIZE size = {0, 0};
    // A face that is not installed falls back to the generic sans-serif family.
    Gdiplus::FontFamily family(record->mMenuFace.Get());
    Gdiplus::GraphicsPath path;
    Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
    path.AddString(label.Get(), (INT) label.Length(), family.IsAvailable() ? &family : Gdiplus::FontFamily::GenericSansSerif(),
                   Gdiplus::FontStyleRegular, (Gdiplus::REAL) record->mMenuFontSize, Gdiplus::PointF(0, 0), &format);
    Gdiplus::RectF bounds;
    if (path.GetBounds(&bounds) == Gdiplus::Ok)
    {
        // The size is measured from the origin and rounded, so the glyph offset is included.
        // Bounds X 0.6 and width 40.2 give cx 41. A failed GetBounds answers {0, 0}.
        size.cx = (LONG) (bounds.X + bounds.Width + 0.5f);
        size.cy = (LONG) (bounds.Y + bounds.Height + 0.5f);
    }
    return size;
}

int LauncherWindow::LayoutItems(Array<TitleItem>& items, int x, int top, bool fromRight, _byte mask,
                                LabelMeasure measure, void* context)
{
    for (_dword i = 0; i < items.GetLength(); i++)
    {
        // In order: from the left edge rightwards or from the right edge leftwards.
        TitleItem& item = items[i];
        Gdiplus::Image* image = item.mImages[0];
        // Items without the mask's visibility bit, or with neither image nor label, are unplaced
        // and take no space.
        if ((item.mVisibility & mask) == 0 || (image == _null && item.mLabel.IsEmpty()))
        {
            Unplace(item);
            continue;
        }
        int width = image != _null ? (int) image->GetWidth() : 0;
        int height = image != _null ? (int) image->GetHeight() : 0;
        if (!item.mLabel.IsEmpty())
        {
            SIZE label = measure(item.mLabel, context);
            // An image of 24x20 and a label of 30x14 give 24 + 30 + 15 = 69 wide and 20 high.
            width += label.cx + _LABEL_GAP;
            if (label.cy > height)
                height = label.cy;
        }
        // From the right, x moves left before the item is placed, so the first item in order ends
        // up rightmost.
        if (fromRight)
            x -= width;
        item.mRect.left = x;
        item.mRect.top = top;
        item.mRect.right = x + width;
        item.mRect.bottom = top + height;
        if (!fromRight)
            x += width;
    }
    // The next free position: the right edge of the last item placed from the left, or the left
    // edge of the last placed from the right.
    return x;
}

void LauncherWindow::LayoutCaption(int windowWidth, POINT inset, bool maximised, LabelMeasure measure,
                                   void* context)
{
    // Each group starts from a fixed edge, not from where another group ended, and the returned
    // positions are unused. With width 800, inset (4,2) and a title gap of 10, the title buttons
    // start at 786 going leftwards.
    _byte mask = maximised ? TitleItem::_SHOW_MAXIMIZED : TitleItem::_SHOW_NORMAL;
    int right = windowWidth - inset.x;
    LayoutItems(mTitleButtons, right - mTitleRightGap, inset.y, _true, mask, measure, context);
    LayoutItems(mLeftItems, inset.x + mMenuLeft, inset.y + mMenuTop, _false, mask, measure, context);
    LayoutItems(mRightItems, right - mMenuRightGap - mTitleRightGap, inset.y + mMenuTop, _true, mask, measure,
                context);
}

// ---- drawing ----

void LauncherWindow::PaintItem(HDC dc, TitleItem& item, int offsetX, int offsetY, bool hovered)
{
    if (item.mRect.left == _UNPLACED)
        return;
    // Only the low four bits are the drawing state. A state of 3 or more draws the normal image.
    _dword state = item.mState & 0x0F;
    // Hover and pressed images and the hover badge are decoded only when first needed for drawing.
    if (state != 0 || hovered)
        DecodeWaitingImages(item);
    Gdiplus::Graphics graphics(dc);
    // Item rectangles are in window coordinates; the offset moves them into the coordinates of the
    // DC.
    int left = item.mRect.left - offsetX;
    int top = item.mRect.top - offsetY;
    Gdiplus::Image* image = item.mImages[state < 3 ? state : 0];
    if (image == _null)
        image = item.mImages[0];
    int labelLeft = left;
    if (image != _null)
    {
        graphics.DrawImage(image, left, top, (INT) image->GetWidth(), (INT) image->GetHeight());
        labelLeft += (int) image->GetWidth();
    }
    Gdiplus::Image* badge = hovered && item.mHoverBadge != _null ? item.mHoverBadge : item.mBadge;
    if (badge != _null)
        graphics.DrawImage(badge, labelLeft, top, (INT) badge->GetWidth(), (INT) badge->GetHeight());
    if (item.mLabel.IsEmpty())
        return;
    // A font is made for each paint and deleted at the end; with no font the label is skipped.
    Gdiplus::Font* font = CreateTextFont(mMenuFace.Get(), mMenuFontSize);
    if (font == _null)
        return;
    Gdiplus::SolidBrush brush(ToArgb(hovered ? mMenuHoverColour : mMenuColour));
    Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    graphics.DrawString(item.mLabel.Get(), (INT) item.mLabel.Length(), font,
                        Gdiplus::PointF((Gdiplus::REAL) labelLeft, (Gdiplus::REAL) (top + item.mTextTop)), &format,
                        &brush);
    delete font;
}

void LauncherWindow::PaintCaption(HDC dc, int width, POINT inset)
{
    // Without a left caption image nothing is drawn, not even the items, since the caption height
    // comes from that image.
    if (mTitleLeft == _null)
        return;
    Gdiplus::Graphics graphics(dc);
    // The caption's own coordinates start at its origin in the window (inset).
    int leftWidth = (int) mTitleLeft->GetWidth();
    int height = (int) mTitleLeft->GetHeight();
    graphics.DrawImage(mTitleLeft, 0, 0, leftWidth, height);
    int rightWidth = mTitleRight != _null ? (int) mTitleRight->GetWidth() : 0;
    int rightLeft = width - rightWidth;
    // The middle image is tiled between the left image and the right image, which sits against the
    // right edge.
    if (mTitleMiddle != _null)
        DrawImageTiled(graphics, mTitleMiddle, leftWidth, 0, rightLeft - leftWidth, (int) mTitleMiddle->GetHeight());
    if (mTitleRight != _null)
        graphics.DrawImage(mTitleRight, rightLeft, 0, rightWidth, (INT) mTitleRight->GetHeight());
    int iconWidth = 0;
    if (mTitleIcon != _null)
    {
        iconWidth = (int) mTitleIcon->GetWidth();
        graphics.DrawImage(mTitleIcon, 4, 4, iconWidth, (INT) mTitleIcon->GetHeight());
    }
    if (!mTitleFace.IsEmpty() && mWindow != _null)
    {
        // At most 1024 characters of the window text are read, plus the terminator.
        wchar_t text[1025] = {0};
        GetWindowTextW(mWindow, text, 1025);
        HFONT font = CreateFaceFont(mTitleFace.Get(), 0);
        // The old font is put back before the new one is deleted.
        HGDIOBJ old = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, ToColorRef(mTitleColour));
        RECT rect = {iconWidth + 8, 4, width, height};
        DrawTextW(dc, text, -1, &rect, 0);
        SelectObject(dc, old);
        DeleteObject(font);
    }
    // Drawn in this order, so later groups paint over earlier ones. Any non-normal state counts as
    // hovered for the colour and the badge.
    Array<TitleItem>* groups[] = {&mTitleButtons, &mLeftItems, &mRightItems};
    for (Array<TitleItem>* group : groups)
        for (_dword i = 0; i < group->GetLength(); i++)
        {
            TitleItem& item = (*group)[i];
            PaintItem(dc, item, inset.x, inset.y, (item.mState & 0x0F) != 0);
        }
}

} // namespace Tavro
