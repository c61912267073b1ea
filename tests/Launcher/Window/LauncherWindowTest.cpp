// The launcher window: caption layout as a pure function, styles from the
// creation flags, the caption drawn from its own origin, blinking, and a
// window under the display: client size, caption clicks, menu commands.
#include <gtest/gtest.h>

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

#include "Common/Kernel.h"
#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/TestImages.h"

using namespace Tavro;

namespace
{

// Fully opaque ARGB colours; TestSurface::Rgb reports pixels as 0xRRGGBB without alpha, so the
// drawn results are compared against the low 24 bits.
const Gdiplus::ARGB _RED    = 0xFFFF0000;
const Gdiplus::ARGB _GREEN  = 0xFF00FF00;
const Gdiplus::ARGB _BLUE   = 0xFF0000FF;
const Gdiplus::ARGB _YELLOW = 0xFFFFFF00;

// Labels measure 7 pixels a character and 12 pixels high.
SIZE Measure(const String& label, void*)
{
    // Fixed metrics give every label a predictable size: "two" measures 21 by 12 and "abcd" 28 by
    // 12. The context pointer is ignored.
    SIZE size = {(LONG) (7 * label.Length()), 12};
    return size;
}

// One call made by the window's command callback, kept so tests can check the id and both texts
// afterwards.
struct Command
{
    _dword       mId;
    std::wstring mText;
    std::wstring mSecond;
};
// Shared by every test and emptied in SetUp, so each test's counts start from zero.
std::vector<Command> sCommands;

void RecordCommand(_dword id, StringPtr text, StringPtr second)
{
    // Null string pointers become empty strings, which lets a test compare an unset text with L"".
    sCommands.push_back({id, text.Get() ? text.Get() : L"", second.Get() ? second.Get() : L""});
}

// Visible in both the normal and the maximised layout.
const _byte _BOTH = TitleItem::_SHOW_MAXIMIZED | TitleItem::_SHOW_NORMAL;

} // namespace

class LauncherWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        sCommands.clear();
        // Each test gets a fresh window, so item lists and layout fields never carry over between
        // tests.
        mWindow = new LauncherWindow();
    }
    void TearDown() override
    {
        // Deleting the window must also clear the kernel's main-window pointer. Tests that delete
        // the window themselves set mWindow to null, which makes this delete do nothing, but the
        // check still runs.
        delete mWindow;
        EXPECT_EQ(nullptr, Kernel::GetInstance()->mMainWindow);
    }

    // A non-positive imageWidth passes an empty buffer, giving an item with no image. The same
    // label is passed for both text arguments, and the button has no badges.
    void AddButton(bool right, int id, _word order, int imageWidth, const wchar_t* label, _byte visibility = _BOTH)
    {
        MemBuffer none;
        mWindow->AddMenuButton(right, id, order, imageWidth > 0 ? Png(imageWidth, 20, _RED) : none, none, none,
                               visibility, StringPtr(label), StringPtr(label), 0, none, none);
    }

    // A single-colour PNG, kept for the test's lifetime.
    const MemBuffer& Png(int width, int height, Gdiplus::ARGB colour)
    {
        // A deque keeps references to earlier elements valid when more are added, so every buffer
        // handed to the window stays usable.
        mImages.emplace_back();
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(MakePng(mImages.back(), width, height, colour));
        return mImages.back();
    }

    std::deque<MemBuffer> mImages;

    TestGdiplus mGdiplus;
    LauncherWindow* mWindow = nullptr;
};

TEST_F(LauncherWindowTest, ItemsAreSortedPlacedAndSizedByTheirGroup)
{
    // The test expects label width plus 15, as for item 21 below: "two" gives 30 + 21 + 15.
    AddButton(false, 11, 2, 30, L"two");            // 30 + 21 + 15 = 66 wide
    AddButton(false, 10, 1, 20, L"");               // 20 wide, no label
    AddButton(false, 12, 3, 0, L"");                // neither image nor label: not placed
    // Order 0 puts this item first in the left group, but only in the maximised layout.
    AddButton(false, 13, 0, 10, L"", TitleItem::_SHOW_MAXIMIZED);
    AddButton(true, 20, 1, 10, L"");
    AddButton(true, 21, 2, 0, L"abcd");             // label only: 28 + 15 = 43 wide, 12 high
    MemBuffer none;
    // Title buttons take no labels; 31 and 32 share order 2 to test the order among equal orders.
    mWindow->AddTitleButton(30, 1, Png(25, 18, _BLUE), none, none, _BOTH);
    mWindow->AddTitleButton(31, 2, Png(25, 18, _BLUE), none, none, TitleItem::_SHOW_NORMAL);
    mWindow->AddTitleButton(32, 2, Png(25, 18, _BLUE), none, none, TitleItem::_SHOW_MAXIMIZED);
    // In the normal layout the left group starts at mMenuLeft and mMenuTop shifted by the 2-pixel
    // inset (152, 26). In the maximised layout it starts at them exactly (150, 24).
    mWindow->mBorder = 2;
    mWindow->mMenuTop = 24;
    mWindow->mMenuLeft = 150;
    // In these numbers the right menu group ends mMenuRightGap left of the title buttons' right
    // edge: 896 - 97 = 799 when maximised, 894 - 97 = 797 when normal. The title buttons end
    // mTitleRightGap inside the width, minus the inset.
    mWindow->mMenuRightGap = 97;
    mWindow->mTitleRightGap = 4;

    struct Expected
    {
        int id;
        RECT normal;
        RECT maximised;
    } expected[] = {
        {13, {-100, -100, -100, -100}, {150, 24, 160, 44}},
        {10, {152, 26, 172, 46}, {160, 24, 180, 44}},
        {11, {172, 26, 238, 46}, {180, 24, 246, 44}},
        {12, {-100, -100, -100, -100}, {-100, -100, -100, -100}},
        // From the right: the first by order stands rightmost.
        {20, {787, 26, 797, 46}, {789, 24, 799, 44}},
        {21, {744, 26, 787, 38}, {746, 24, 789, 36}},
        {30, {869, 2, 894, 20}, {871, 0, 896, 18}},
        {31, {844, 2, 869, 20}, {-100, -100, -100, -100}},
        {32, {-100, -100, -100, -100}, {846, 0, 871, 18}},
    };
    // Each LayoutCaption call overwrites every item's rect, so one item table is checked against
    // the normal layout and then the maximised one.
    for (int maximised = 0; maximised < 2; maximised++)
    {
        // Maximised windows here have their caption at the window's edge.
        POINT inset = {maximised ? 0 : 2, maximised ? 0 : 2};
        mWindow->LayoutCaption(900, inset, maximised != 0, &Measure, nullptr);
        for (const Expected& e : expected)
        {
            // The rect -100 on every side marks an item that is hidden in this layout or has
            // nothing to draw.
            const TitleItem* item = mWindow->FindItem(e.id);
            ASSERT_NE(nullptr, item) << e.id;
            const RECT& want = maximised ? e.maximised : e.normal;
            EXPECT_EQ(want.left, item->mRect.left) << e.id << " maximised " << maximised;
            EXPECT_EQ(want.top, item->mRect.top) << e.id << " maximised " << maximised;
            EXPECT_EQ(want.right, item->mRect.right) << e.id << " maximised " << maximised;
            EXPECT_EQ(want.bottom, item->mRect.bottom) << e.id << " maximised " << maximised;
        }
    }
    // Sorted by order within each group, equal orders in the order added.
    ASSERT_EQ(4u, mWindow->mLeftItems.GetLength());
    EXPECT_EQ(13, mWindow->mLeftItems[0].mId);
    EXPECT_EQ(10, mWindow->mLeftItems[1].mId);
    EXPECT_EQ(31, mWindow->mTitleButtons[1].mId);
    EXPECT_EQ(32, mWindow->mTitleButtons[2].mId);
}

TEST_F(LauncherWindowTest, ItemStateAndPlace)
{
    AddButton(false, 10, 1, 20, L"user");
    AddButton(true, 20, 1, 20, L"");
    MemBuffer none;
    mWindow->AddTitleButton(30, 1, Png(25, 18, _BLUE), none, none, _BOTH);
    // Empty texts keep the old ones; the visibility is always taken.
    EXPECT_TRUE(mWindow->SetItemState(10, StringPtr(L"text"), StringPtr(), TitleItem::_SHOW_NORMAL));
    EXPECT_EQ(L"text", std::wstring(mWindow->FindItem(10)->mText.Get()));
    EXPECT_EQ(L"user", std::wstring(mWindow->FindItem(10)->mLabel.Get()));
    EXPECT_EQ(TitleItem::_SHOW_NORMAL, mWindow->FindItem(10)->mVisibility);
    // A visibility of 0 is stored as given, even though it hides the item in both layouts.
    EXPECT_TRUE(mWindow->SetItemState(30, StringPtr(), StringPtr(L"label"), 0));
    EXPECT_EQ(0, mWindow->FindItem(30)->mVisibility);
    // An unknown id changes nothing and reports false.
    EXPECT_FALSE(mWindow->SetItemState(99, StringPtr(L"x"), StringPtr(L"y"), 1));

    // Menu buttons are found for placing popups; title buttons are not.
    mWindow->LayoutCaption(400, POINT{0, 0}, false, &Measure, nullptr);
    RECT rect = {};
    // Width 400, no inset and no gaps set by this test: the 20-wide right item lands at 400 - 20 =
    // 380.
    EXPECT_TRUE(mWindow->PlaceItems(20, rect));
    EXPECT_EQ(380, rect.left);
    EXPECT_FALSE(mWindow->PlaceItems(30, rect));
}

TEST_F(LauncherWindowTest, StylesFollowTheFlags)
{
    // Each row pairs the creation flags and the caption-image choice with the exact styles
    // expected. The two 0x71 rows show that a caption image drops WS_SYSMENU and WS_MAXIMIZEBOX.
    struct Case
    {
        _dword flags;
        bool captionImage;
        DWORD style;
        DWORD exStyle;
    } cases[] = {
        {0x71, false, WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX | WS_MINIMIZEBOX | WS_THICKFRAME, 0},
        {0x31, false, WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX | WS_THICKFRAME, 0},
        {0xF1, false, WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX | WS_MINIMIZEBOX, 0},
        {0x71, true, WS_CAPTION | WS_MINIMIZEBOX | WS_THICKFRAME, 0},
        {0x30, true, WS_POPUP | WS_THICKFRAME, 0},
        {0x8C, false, WS_POPUP, WS_EX_APPWINDOW | WS_EX_TOOLWINDOW | WS_EX_TOPMOST},
        {0x73, false, WS_CHILD | WS_VISIBLE, 0},
    };
    for (const Case& c : cases)
    {
        DWORD style = 0;
        DWORD exStyle = 0;
        // A static helper, so no window is needed to check the style mapping.
        LauncherWindow::StylesFromFlags(c.flags, c.captionImage, style, exStyle);
        EXPECT_EQ(c.style, style) << std::hex << c.flags;
        EXPECT_EQ(c.exStyle, exStyle) << std::hex << c.flags;
    }
}

TEST_F(LauncherWindowTest, CaptionIsDrawnFromItsOwnOrigin)
{
    MemBuffer none;
    mWindow->SetTitleBarImages(Png(40, 30, _RED), Png(10, 30, _GREEN), Png(20, 30, _BLUE));
    // Neither the border of 5 nor the origin point moves the drawing: the caption's left edge is
    // at surface x 0.
    mWindow->mBorder = 5;
    TestSurface surface(200, 30);
    mWindow->PaintCaption(surface.mDc, 200, POINT{5, 5});
    // The caption is 200 wide inside the border: left, middle, right.
    EXPECT_EQ(0xFF0000u, surface.Rgb(0, 0));
    // The bottom-right pixel of the 40-wide left part, at the surface's last row.
    EXPECT_EQ(0xFF0000u, surface.Rgb(39, 29));
    EXPECT_EQ(0x00FF00u, surface.Rgb(40, 10));
    EXPECT_EQ(0x00FF00u, surface.Rgb(179, 10));
    // Width 200: left part 0..39, right part 180..199, and the 140 pixels between are filled by
    // the middle.
    EXPECT_EQ(0x0000FFu, surface.Rgb(180, 10));
    EXPECT_EQ(0x0000FFu, surface.Rgb(199, 10));
}

TEST_F(LauncherWindowTest, CaptionMiddleRepeatsUnscaledAndIsCutAtTheRightPart)
{
    // A 10-pixel middle: blue, green, and two half-transparent white columns.
    MemBuffer middle;
    // Each column entry starts a new colour: columns 0-2 are blue, 3-7 green and 8-9
    // half-transparent white.
    ASSERT_TRUE(MakePng(middle, 10, 30, {{0, _BLUE}, {3, _GREEN}, {8, 0x80FFFFFF}}));
    mWindow->SetTitleBarImages(Png(40, 30, _RED), middle, Png(20, 30, _RED));
    TestSurface surface(205, 30);
    // The middle gets 205 - 40 - 20 = 145 pixels: fourteen full 10-pixel copies plus columns 0-4
    // of a fifteenth at x 180..184.
    mWindow->PaintCaption(surface.mDc, 205, POINT{0, 0});
    // 145 pixels of middle: fourteen copies and five columns of a fifteenth.
    for (int copy = 0; copy < 15; copy++)
    {
        int x = 40 + 10 * copy;
        EXPECT_EQ(0x0000FFu, surface.Rgb(x, 15)) << copy;
        EXPECT_EQ(0x0000FFu, surface.Rgb(x + 2, 29)) << copy;
        EXPECT_EQ(0x00FF00u, surface.Rgb(x + 3, 0)) << copy;
        EXPECT_EQ(0x00FF00u, surface.Rgb(x + 4, 15)) << copy;
        // The cut copy has no columns 8 and 9, so only full copies are compared. Matching the
        // first copy's blended pixels shows each copy is drawn unscaled.
        if (copy < 14)
        {
            EXPECT_EQ(surface.Rgb(48, 15), surface.Rgb(x + 8, 15)) << copy;
            EXPECT_EQ(surface.Rgb(49, 15), surface.Rgb(x + 9, 15)) << copy;
        }
    }
    // Half white over the black surface, not a neighbour's colour.
    _dword grey = surface.Rgb(48, 15);
    // Equal channels about halfway (0x60..0xA0) mean white was blended over black, not mixed with
    // the neighbouring green or blue.
    EXPECT_EQ(grey & 0xFF, (grey >> 8) & 0xFF);
    EXPECT_EQ(grey & 0xFF, (grey >> 16) & 0xFF);
    EXPECT_GT(grey & 0xFF, 0x60u);
    EXPECT_LT(grey & 0xFF, 0xA0u);
    // The right part starts where the cut copy ends.
    EXPECT_EQ(0xFF0000u, surface.Rgb(185, 15));
    EXPECT_EQ(0xFF0000u, surface.Rgb(204, 15));
}

TEST_F(LauncherWindowTest, BlinkingItemAlternatesBadgeAndItem)
{
    MemBuffer none;
    mWindow->SetTitleBarImages(Png(40, 30, _RED), none, none);
    // The 4x4 yellow argument is the badge that blinking shows. In a 300-wide layout the 20-wide
    // right item sits at 280..300.
    mWindow->AddMenuButton(true, 1010, 1, Png(20, 20, _GREEN), none, none, _BOTH, StringPtr(), StringPtr(), 0,
                           Png(4, 4, _YELLOW), none);
    mWindow->LayoutCaption(300, POINT{0, 0}, false, &Measure, nullptr);
    const TitleItem* item = mWindow->FindItem(1010);
    ASSERT_EQ(280, item->mRect.left);
    ASSERT_EQ(20, item->mRect.bottom);
    mWindow->SetBlurItem(1010);

    TestSurface surface(300, 30);
    // Times are in milliseconds. The first step only stores the start time and draws nothing.
    mWindow->BlinkStep(surface.mDc, 1000);     // notes the time
    mWindow->BlinkStep(surface.mDc, 1400);     // too early
    // 400 ms after the start nothing is drawn yet. At 500 ms the first phase is drawn.
    EXPECT_EQ(0u, surface.Rgb(290, 10));
    mWindow->BlinkStep(surface.mDc, 1500);     // the badge alone, across the item
    // The 4x4 badge reaches both opposite corners of the 20x20 item, so it is stretched across the
    // whole item.
    EXPECT_EQ(0xFFFF00u, surface.Rgb(281, 1));
    EXPECT_EQ(0xFFFF00u, surface.Rgb(298, 18));
    EXPECT_EQ(1u, mWindow->mBlinkCount);
    // Only 100 ms after the last phase, so no change. At 2100, 600 ms after the last phase, the
    // second phase draws the item's own image.
    mWindow->BlinkStep(surface.mDc, 1600);
    mWindow->BlinkStep(surface.mDc, 2100);     // the item itself: image, then its badge
    EXPECT_EQ(0x00FF00u, surface.Rgb(298, 18));
    EXPECT_EQ(2u, mWindow->mBlinkCount);

    // Blinking stops for id 0.
    mWindow->SetBlurItem(0);
    surface.Clear();
    // After blinking stops, later steps draw nothing and the blink count is back to 0.
    mWindow->BlinkStep(surface.mDc, 3000);
    mWindow->BlinkStep(surface.mDc, 4000);
    EXPECT_EQ(0u, surface.Rgb(290, 10));
    EXPECT_EQ(0u, mWindow->mBlinkCount);
}

TEST_F(LauncherWindowTest, HoverAndPressedImagesAreDecodedWhenFirstDrawn)
{
    MemBuffer none;
    mWindow->SetTitleBarImages(Png(40, 30, _RED), none, none);
    // The images are normal green, hover blue and pressed yellow. The last argument is the hover
    // badge.
    mWindow->AddMenuButton(true, 1010, 1, Png(20, 20, _GREEN), Png(20, 20, _BLUE), Png(20, 20, _YELLOW), _BOTH,
                           StringPtr(), StringPtr(), 0, none, Png(4, 4, _RED));
    mWindow->LayoutCaption(300, POINT{0, 0}, false, &Measure, nullptr);
    TitleItem* item = mWindow->FindItem(1010);
    ASSERT_EQ(280, item->mRect.left);

    // Drawn in its normal state, the other pictures still wait.
    TestSurface surface(300, 30);
    mWindow->PaintCaption(surface.mDc, 300, POINT{0, 0});
    EXPECT_EQ(0x00FF00u, surface.Rgb(290, 10));
    // Only the normal image has been decoded by the first paint. The hover and pressed images, and
    // the hover badge, are still undecoded.
    EXPECT_EQ(nullptr, item->mImages[1]);
    EXPECT_EQ(nullptr, item->mImages[2]);
    EXPECT_EQ(nullptr, item->mHoverBadge);

    // Each state then shows its own picture.
    struct Case
    {
        _byte  state;
        _dword rgb;
    } cases[] = {{1, 0x0000FFu}, {2, 0xFFFF00u}, {0, 0x00FF00u}, {1 | TitleItem::_HOVER_PRESSED, 0x0000FFu}};
    for (const Case& c : cases)
    {
        item->mState = c.state;
        surface.Clear();
        mWindow->PaintCaption(surface.mDc, 300, POINT{0, 0});
        EXPECT_EQ(c.rgb, surface.Rgb(290, 10)) << (int) c.state;
    }
    // Cycling through the states decoded the hover badge as well.
    EXPECT_NE(nullptr, item->mHoverBadge);

    // Menus taken down drop their waiting pictures with the others.
    mWindow->AddMenuButton(false, 1001, 1, Png(20, 20, _GREEN), Png(20, 20, _BLUE), none, _BOTH, StringPtr(),
                           StringPtr(), 0, none, none);
    mWindow->DestroyMenus();
    TitleItem* menu = mWindow->FindItem(1001);
    ASSERT_NE(nullptr, menu);
    // After DestroyMenus the undecoded data is gone, so decoding produces no images.
    LauncherWindow::DecodeWaitingImages(*menu);
    EXPECT_EQ(nullptr, menu->mImages[0]);
    EXPECT_EQ(nullptr, menu->mImages[1]);
}

TEST_F(LauncherWindowTest, WindowGetsTheAskedClientSizeAndCaptionClicks)
{
    MemBuffer none;
    mWindow->mOnCommand = &RecordCommand;
    mWindow->mBorder = 2;
    mWindow->mMenuTop = 4;
    mWindow->mMenuLeft = 50;
    mWindow->mMinWidth = 400;
    mWindow->mMinHeight = 300;
    mWindow->SetTitleBarImages(Png(40, 30, _RED), Png(10, 30, _GREEN), Png(20, 30, _BLUE));
    mWindow->AddMenuButton(false, 1001, 1, Png(20, 20, _GREEN), none, none, _BOTH, StringPtr(L"Refresh"),
                           StringPtr(), 0, none, none);
    mWindow->BuildMenus(7, 0, StringPtr(L"Site"), false, StringPtr(L"http://site"));

    POINT position = {100, 100};
    SIZE size = {640, 480};
    // The size asked for is the client size: the frame and caption are added around it.
    ASSERT_TRUE(mWindow->Create(StringPtr(L"Launcher"), position, size, 0x71));
    EXPECT_EQ(mWindow, Kernel::GetInstance()->mMainWindow);
    HWND window = mWindow->mWindow;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(640, client.right);
    EXPECT_EQ(480, client.bottom);

    // The skinned caption: 2 pixels of border, then the 30-pixel caption.
    RECT outer;
    GetWindowRect(window, &outer);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    // The client area starts after the 2-pixel border and the 30-pixel caption, the height of the
    // caption images.
    EXPECT_EQ(outer.left + 2, origin.x);
    EXPECT_EQ(outer.top + 2 + 30, origin.y);

    // A click on the item runs its command and starts no drag.
    const TitleItem* item = mWindow->FindItem(1001);
    // mMenuLeft 50 plus the 2-pixel border. The click at x 60 falls inside 52..72.
    ASSERT_EQ(52, item->mRect.left);
    int x = outer.left + 60;
    int y = outer.top + 15;
    // Returning 0 means the window handled the click itself. The test checks no capture and an
    // unmoved window, so no system drag began.
    EXPECT_EQ(0, SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(x, y)));
    ASSERT_EQ(1u, sCommands.size());
    EXPECT_EQ(1001u, sCommands[0].mId);
    // The recorded text is empty and the second text is "Refresh".
    EXPECT_EQ(L"", sCommands[0].mText);
    EXPECT_EQ(L"Refresh", sCommands[0].mSecond);
    EXPECT_EQ(nullptr, GetCapture());
    RECT after;
    GetWindowRect(window, &after);
    EXPECT_EQ(outer.left, after.left);
    EXPECT_EQ(outer.top, after.top);
    // Hovering marks it; leaving clears it.
    SendMessageW(window, WM_NCMOUSEMOVE, HTCAPTION, MAKELPARAM(x, y));
    // The low four bits of mState hold the hover/pressed state: 1 while hovered, 0 after the mouse
    // leaves.
    EXPECT_EQ(1, mWindow->FindItem(1001)->mState & 0x0F);
    SendMessageW(window, WM_NCMOUSELEAVE, 0, 0);
    EXPECT_EQ(0, mWindow->FindItem(1001)->mState & 0x0F);
    // A click beside the items is the system's.
    SendMessageW(window, WM_NCLBUTTONUP, HTCAPTION, MAKELPARAM(outer.left + 300, y));
    // A button-up at x 300, outside any item, adds no command.
    EXPECT_EQ(1u, sCommands.size());

    // A menu command carries the item's texts.
    SendMessageW(window, WM_COMMAND, 7, 0);
    ASSERT_EQ(2u, sCommands.size());
    EXPECT_EQ(7u, sCommands[1].mId);
    EXPECT_EQ(L"Site", sCommands[1].mText);
    EXPECT_EQ(L"http://site", sCommands[1].mSecond);

    // The minimum tracking size applies.
    MINMAXINFO info = {};
    // The minimum tracking size comes from mMinWidth and mMinHeight, set before Create.
    SendMessageW(window, WM_GETMINMAXINFO, 0, (LPARAM) &info);
    EXPECT_EQ(400, info.ptMinTrackSize.x);
    EXPECT_EQ(300, info.ptMinTrackSize.y);
}

TEST_F(LauncherWindowTest, PlainWindowGetsTheAskedClientSize)
{
    POINT position = {50, 50};
    SIZE size = {500, 400};
    // 0xF1 maps to styles without WS_THICKFRAME in the table above, so the window cannot be
    // resized.
    ASSERT_TRUE(mWindow->Create(StringPtr(L"Plain"), position, size, 0xF1));
    RECT client;
    GetClientRect(mWindow->mWindow, &client);
    EXPECT_EQ(500, client.right);
    EXPECT_EQ(400, client.bottom);
    LONG style = GetWindowLongW(mWindow->mWindow, GWL_STYLE);
    EXPECT_EQ(0, style & WS_THICKFRAME);
    EXPECT_EQ(0, mWindow->mResizable);
    // Without caption images the system's hit test stands.
    mWindow->mMinWidth = 400;
    MINMAXINFO info = {};
    info.ptMinTrackSize.x = 1;
    SendMessageW(mWindow->mWindow, WM_GETMINMAXINFO, 0, (LPARAM) &info);
    EXPECT_EQ(1, info.ptMinTrackSize.x);
}

namespace
{

// Set by the destroy callback so the test can check which handle was reported.
HWND sDestroyed = nullptr;

void RecordDestroy(HWND window)
{
    sDestroyed = window;
}

} // namespace

TEST_F(LauncherWindowTest, MaximisedSkinnedWindowKeepsTheWorkAreaAndSwapsItsButtons)
{
    MemBuffer none;
    mWindow->mBorder = 3;
    mWindow->mMenuTop = 10;
    mWindow->mOnDestroy = &RecordDestroy;
    mWindow->SetTitleBarImages(Png(40, 30, _RED), Png(10, 30, _GREEN), Png(20, 30, _BLUE));
    // 1006 shows only in the normal layout and 1007 only when maximised, so the two trade places
    // on maximising.
    mWindow->AddTitleButton(1006, 2, Png(20, 20, _GREEN), none, none, TitleItem::_SHOW_NORMAL);
    mWindow->AddTitleButton(1007, 2, Png(20, 20, _YELLOW), none, none, TitleItem::_SHOW_MAXIMIZED);
    POINT position = {60, 60};
    SIZE size = {500, 300};
    ASSERT_TRUE(mWindow->Create(StringPtr(L"Max"), position, size, 0x71));
    HWND window = mWindow->mWindow;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    // After the first show the layout is the normal one: 1006 is placed and 1007 is hidden at
    // -100.
    EXPECT_NE(-100, mWindow->FindItem(1006)->mRect.left);
    EXPECT_EQ(-100, mWindow->FindItem(1007)->mRect.left);

    // Deactivation paints nothing and lets it go.
    RECT outer;
    GetWindowRect(window, &outer);
    // Deactivation returns TRUE.
    EXPECT_EQ(TRUE, SendMessageW(window, WM_NCACTIVATE, FALSE, 0));

    // A double-click below the caption line is ignored; above it maximises.
    SendMessageW(window, WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(outer.left + 200, outer.top + 3 + 20));
    EXPECT_FALSE(IsZoomed(window));
    SendMessageW(window, WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(outer.left + 200, outer.top + 5));
    ASSERT_TRUE(IsZoomed(window));
    RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(window, &outer);
    // When maximised, the window reaches one frame width past the work area on the left and one
    // frame height past it at the bottom.
    EXPECT_EQ(work.left - GetSystemMetrics(SM_CXFRAME), outer.left);
    EXPECT_EQ(work.bottom + GetSystemMetrics(SM_CYFRAME), outer.bottom);
    EXPECT_EQ(-100, mWindow->FindItem(1006)->mRect.left);
    // The restore button stands inside the work area, where a click reaches it.
    const RECT& restore = mWindow->FindItem(1007)->mRect;
    // The restore button is kept one frame inside the top and right edges, the part of the window
    // that lies in the work area.
    EXPECT_EQ(GetSystemMetrics(SM_CYFRAME), restore.top);
    EXPECT_EQ(outer.right - outer.left - GetSystemMetrics(SM_CXFRAME), restore.right);

    // Deleting the window destroys its handle and reports it through mOnDestroy. Setting mWindow
    // to null makes TearDown's delete do nothing.
    delete mWindow;
    mWindow = nullptr;
    EXPECT_EQ(window, sDestroyed);
    EXPECT_FALSE(IsWindow(window));
}
