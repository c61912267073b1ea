// Frame windows: creation and slots, painting of images, labels and progress
// bars, hit testing and clicks, child controls, page placement and hooks.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "Launcher/Window/FrameWindow.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/TestImages.h"
#include "Support/Waiting.h"

using namespace Tavro;

namespace
{

// Opaque ARGB colours (alpha 0xFF) for the bands of the test PNGs. Drawn surfaces are read back as
// 0xRRGGBB with no alpha, so _GREY comes back as 0x808080 and _RED as 0xFF0000.
const Gdiplus::ARGB _RED    = 0xFFFF0000;
const Gdiplus::ARGB _GREEN  = 0xFF00FF00;
const Gdiplus::ARGB _BLUE   = 0xFF0000FF;
const Gdiplus::ARGB _YELLOW = 0xFFFFFF00;
const Gdiplus::ARGB _CYAN   = 0xFF00FFFF;
const Gdiplus::ARGB _GREY   = 0xFF808080;

// Where test frames stand on the screen: clear of the windows that the
// loading-screen test programs show at the top left of the same display at
// the same time. A pointer put over another program's window makes that
// program report a pointer event, which may reach the system after our next
// move and put the cursor back where it was.
const int _FRAME_X = 680;
// PointAt, HitTestAt and ScreenRgb turn a client point (x, y) into the screen point (_FRAME_X + x,
// _FRAME_Y + y). That only holds when the client origin is the window's top-left corner, as with
// the borderless popup frames that CreateMakesAHiddenWindowOfItsKindInItsSlot checks.
const int _FRAME_Y = 460;

// One call of the button hook, with the arguments FrameWindow::OnButton passes, so a test can
// check the kind, the id and the frame after a click.
struct Click
{
    int          mKind;
    uintptr_t    mId;
    FrameWindow* mFrame;
};

// State shared by the static hooks and the tests. SetUp empties both lists and sets
// sHandledMessage to 0, so each test sees only its own calls.
std::vector<Click> sClicks;
std::vector<FrameMessage> sMessages;
// The one message number that RecordMessage reports as taken. With 0, every other message goes on
// to the frame.
UINT sHandledMessage = 0;

// Installed as FrameWindow::OnButton by SetUp. It only records the call.
void RecordClick(int kind, uintptr_t id, FrameWindow* frame)
{
    sClicks.push_back({kind, id, frame});
}

// Installed as the message hook by the hook test. Returning true makes the frame skip its own
// handling: SendMessageW then answers 0 and the button's state does not change.
bool RecordMessage(const FrameMessage& message)
{
    sMessages.push_back(message);
    return message.mMessage == sHandledMessage;
}

// Dispatches what waits (a shown window's paint must be served to go away).
void DrainMessages()
{
    // Without TranslateMessage, since no keyboard input is made here. A shown or destroyed window
    // leaves messages behind, and they must be served before the next step or test.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
}

// Each test gets a fresh GDI+ session and a fresh application record whose frame slots start
// empty.
class FrameWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mGdiplus.mOk);
        // The hooks are static and outlive a test, so each one is set again here: no message hook,
        // and clicks go to sClicks.
        FrameWindow::OnMessage = nullptr;
        FrameWindow::OnButton  = RecordClick;
        sClicks.clear();
        sMessages.clear();
        sHandledMessage = 0;
    }

    void TearDown() override
    {
        // Clearing the hooks here means that when the fixture's MicroClient later deletes the
        // remaining frames, nothing is recorded into the static lists.
        FrameWindow::OnMessage = nullptr;
        FrameWindow::OnButton  = nullptr;
        DrainMessages();
    }

    // A created frame, owned by the MicroClient.
    FrameWindow* NewFrame(_dword index, int kind, int width = 300, int height = 200)
    {
        // Create puts the frame in the MicroClient's slot mFrames[index], and the MicroClient then
        // deletes it. A refused frame is in no slot, so it is deleted here. In these tests indexes
        // 0 to 6 are taken and 7 is refused.
        FrameWindow* frame = new FrameWindow(index);
        if (!frame->Create(L"Frame", _FRAME_X, _FRAME_Y, kind, width, height))
        {
            delete frame;
            return nullptr;
        }
        return frame;
    }

    // A floating page of the frame at (20, 30), 200 x 100 pixels.
    static HWND AttachPage(FrameWindow* frame)
    {
        // A top-level tool popup with no parent, so it moves only when the frame places it. Its
        // initial 10 x 10 size does not matter: the frame places it from the fields set below.
        // ThePageFollowsTheFrameWhileItIsShown shows the offset is taken from the frame's
        // top-left, so a frame at (150, 120) puts it at (170, 150).
        HWND page = CreateWindowExW(WS_EX_TOOLWINDOW, L"Static", L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                    nullptr, GetModuleHandleW(nullptr), nullptr);
        frame->mPage       = page;
        frame->mPageX      = 20;
        frame->mPageY      = 30;
        frame->mPageWidth  = 200;
        frame->mPageHeight = 100;
        return page;
    }

    // Returns the buffer so the PNG can be made inline as an argument. Each band is {first column,
    // colour}, so {{0, _RED}, {15, _BLUE}} on a width of 30 is red in columns 0-14 and blue in
    // 15-29.
    static MemBuffer& Png(MemBuffer& png, int width, int height, const std::vector<TestBand>& bands)
    {
        EXPECT_TRUE(MakePng(png, width, height, bands));
        return png;
    }

    // Puts the cursor at a client point of the frame.
    static void PointAt(int x, int y)
    {
        // Moves the real system cursor. The frame reads hit tests from the cursor, so this has to
        // come before any message that depends on it.
        ASSERT_TRUE(SetCursorPos(_FRAME_X + x, _FRAME_Y + y));
    }

    // Puts the cursor at a client point of the frame and hit-tests it there.
    // The cursor is the whole display's: should another program's late pointer
    // event move it during the test, the test is made again.
    static LRESULT HitTestAt(FrameWindow* frame, int x, int y)
    {
        // WM_NCHITTEST takes screen coordinates, so the lParam is built from the same screen point
        // as the cursor.
        POINT at = {_FRAME_X + x, _FRAME_Y + y};
        LRESULT hit = 0;
        // At most five tries. After the last one the hit is returned even if the cursor was moved
        // again, and the caller's expectation then reports it.
        for (int attempt = 0; attempt < 5; attempt++)
        {
            SetCursorPos(at.x, at.y);
            hit = SendMessageW(frame->mWindow, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
            POINT cursor;
            if (GetCursorPos(&cursor) && cursor.x == at.x && cursor.y == at.y)
                break;
        }
        return hit;
    }

    // Declared before mClient, so it is destroyed after it: the MicroClient deletes its frames and
    // their images while GDI+ is still running.
    TestGdiplus mGdiplus;
    MicroClient mClient;
};

} // namespace

// No MicroClient exists here, so there are no slots. Create fails and the window handle stays
// null.
TEST(FrameWindowSlots, CreateNeedsTheApplicationRecord)
{
    FrameWindow frame(0);
    EXPECT_FALSE(frame.Create(L"Frame", 0, 0, 1, 100, 100));
    EXPECT_EQ(nullptr, frame.mWindow);
}

// Leaving this block destroys the MicroClient. It deletes frame 4 and its window, with no explicit
// delete in the test.
TEST(FrameWindowSlots, TheApplicationRecordDeletesItsFrames)
{
    HWND window = nullptr;
    {
        MicroClient client;
        FrameWindow* frame = new FrameWindow(4);
        ASSERT_TRUE(frame->Create(L"Frame", 0, 0, 1, 100, 100));
        window = frame->mWindow;
        EXPECT_EQ(frame, FrameWindow::GetFrame(4));
    }
    EXPECT_FALSE(IsWindow(window));
    DrainMessages();
}

// Kinds 0 and 1 get the same popup style with a system menu and minimize box. Kind 2 is a plain
// popup tool window. The mask includes WS_VISIBLE and WS_CHILD, so the expected values also assert
// that the new frame is hidden and is not a child.
TEST_F(FrameWindowTest, CreateMakesAHiddenWindowOfItsKindInItsSlot)
{
    struct Case
    {
        int   mKind;
        DWORD mStyle;
        DWORD mExStyle;
    };
    const Case cases[] = {
        {0, WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, 0},
        {1, WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, 0},
        {2, WS_POPUP, WS_EX_TOOLWINDOW},
    };
    // Each kind goes in its own slot, 0, 1 and 2, because a taken slot would be refused.
    _dword index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mKind);
        FrameWindow* frame = NewFrame(index, c.mKind, 320, 240);
        ASSERT_NE(nullptr, frame);
        EXPECT_EQ(frame, mClient.mFrames[index]);
        EXPECT_EQ(frame, FrameWindow::FindFrame(frame->mWindow));
        EXPECT_EQ(c.mKind, frame->mKind);

        wchar_t name[64];
        GetClassNameW(frame->mWindow, name, 64);
        EXPECT_STREQ(L"Tavro Frame Window", name);
        DWORD style = (DWORD) GetWindowLongW(frame->mWindow, GWL_STYLE);
        EXPECT_EQ(c.mStyle, style & (WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE | WS_CHILD));
        EXPECT_EQ(c.mExStyle, (DWORD) GetWindowLongW(frame->mWindow, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
        EXPECT_EQ(nullptr, GetParent(frame->mWindow));
        RECT rect;
        GetWindowRect(frame->mWindow, &rect);
        // The window rectangle is exactly the position and size given to Create, so there is no
        // added border or caption.
        EXPECT_EQ(_FRAME_X, rect.left);
        EXPECT_EQ(_FRAME_Y, rect.top);
        EXPECT_EQ(320, rect.right - rect.left);
        EXPECT_EQ(240, rect.bottom - rect.top);
        index++;
    }
}

TEST_F(FrameWindowTest, CreateRefusesABadOrTakenSlot)
{
    // The first frame takes slot 3. A second frame with the same index must fail without
    // disturbing the first frame or its window.
    FrameWindow* first = NewFrame(3, 1);
    ASSERT_NE(nullptr, first);
    HWND window = first->mWindow;

    std::unique_ptr<FrameWindow> second(new FrameWindow(3));
    EXPECT_FALSE(second->Create(L"Second", 0, 0, 1, 50, 50));
    EXPECT_EQ(nullptr, second->mWindow);
    EXPECT_EQ(first, mClient.mFrames[3]);
    EXPECT_EQ(window, first->mWindow);

    // The same frame a second time: its own slot is taken.
    EXPECT_FALSE(first->Create(L"Again", 0, 0, 1, 50, 50));
    EXPECT_EQ(window, first->mWindow);

    // Index 7 lies past the slots that the MicroClient offers.
    std::unique_ptr<FrameWindow> outside(new FrameWindow(7));
    EXPECT_FALSE(outside->Create(L"Outside", 0, 0, 1, 50, 50));
    EXPECT_EQ(nullptr, outside->mWindow);
}

TEST_F(FrameWindowTest, DeletingAFrameClearsItsSlotAndDestroysItsWindows)
{
    FrameWindow* frame = NewFrame(2, 1);
    ASSERT_NE(nullptr, frame);
    // A child control, used to see that deleting the frame also destroys its children.
    frame->AddCheckBox(1, RECT{10, 10, 30, 30}, 0);
    HWND window  = frame->mWindow;
    HWND control = frame->mCheckBoxes[0].mControl;
    ASSERT_TRUE(IsWindow(control));

    // The frame's destructor empties its MicroClient slot. Slot 2 is not the main frame, so no
    // WM_QUIT may follow.
    delete frame;
    EXPECT_EQ(nullptr, mClient.mFrames[2]);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(IsWindow(control));
    // Only the main frame's destruction ends a message loop.
    MSG message;
    EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(FrameWindowTest, OnlyTheMainFrameEndsTheMessageLoopWhenDestroyed)
{
    // Index 0 is the main frame. Slots 3 and 6 show that other frames never quit.
    const struct
    {
        _dword mIndex;
        bool   mQuits;
    } cases[] = {{0, true}, {3, false}, {6, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mIndex);
        FrameWindow* frame = NewFrame(c.mIndex, 1);
        ASSERT_NE(nullptr, frame);
        // Serves the new window's pending messages so the check below sees only what the
        // destruction posts.
        DrainMessages();
        DestroyWindow(frame->mWindow);
        // Destroying the window directly, not deleting the frame, clears mWindow. The frame object
        // stays in its slot.
        EXPECT_EQ(nullptr, frame->mWindow);
        MSG message;
        // PM_REMOVE takes the WM_QUIT off the queue, so the next case starts without one.
        EXPECT_EQ(c.mQuits, PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE);
    }
}

TEST_F(FrameWindowTest, LoadImageDecodesAndKeepsItsOwnCopy)
{
    // Both an empty buffer and bytes that are not an image give null rather than an image.
    MemBuffer empty;
    EXPECT_EQ(nullptr, FrameWindow::LoadImage(empty));

    MemBuffer junk;
    // 19 is the length of the text without its terminator.
    junk.Attach((void*) "not an image at all", 19, true);
    EXPECT_EQ(nullptr, FrameWindow::LoadImage(junk));

    MemBuffer png;
    Png(png, 30, 20, {{0, _RED}, {15, _BLUE}});
    Gdiplus::Image* image = FrameWindow::LoadImage(png);
    ASSERT_NE(nullptr, image);
    // The caller's bytes may go as soon as the image is made.
    for (_dword i = 0; i < png.GetSize(); i++)
        png.GetData()[i] = 0;
    png.Clear();
    EXPECT_EQ(30u, image->GetWidth());
    EXPECT_EQ(20u, image->GetHeight());

    // Drawn at its own 30 x 20 size. Column 5 lies in the red band and column 25 in the blue band
    // that starts at 15.
    TestSurface surface(30, 20);
    {
        Gdiplus::Graphics graphics(surface.mDc);
        EXPECT_EQ(Gdiplus::Ok, graphics.DrawImage(image, 0, 0, 30, 20));
    }
    EXPECT_EQ(0xFF0000u, surface.Rgb(5, 10));
    EXPECT_EQ(0x0000FFu, surface.Rgb(25, 10));
    delete image;
}

// A 10 x 10 background must cover the 300 x 200 surface, so both corners are grey. Each button is
// sampled at its centre: (40, 40) for the first and (120, 40) for the second.
TEST_F(FrameWindowTest, PaintDrawsTheBackgroundStretchedAndEachButtonInItsState)
{
    FrameWindow* frame = NewFrame(1, 1);
    ASSERT_NE(nullptr, frame);
    MemBuffer background, normal, hover, pressed, none;
    frame->mBackground = FrameWindow::LoadImage(Png(background, 10, 10, {{0, _GREY}}));
    Png(normal, 40, 20, {{0, _RED}});
    Png(hover, 40, 20, {{0, _GREEN}});
    Png(pressed, 40, 20, {{0, _BLUE}});
    // The last argument picks the hand cursor (1) or the arrow (0), as
    // TheCursorOverAButtonIsTheHandOrTheArrow shows.
    frame->AddButton(FrameButton::_KIND_USER, 77, RECT{20, 30, 60, 50}, normal, hover, pressed, 1);
    frame->AddButton(FrameButton::_KIND_CLOSE, 0, RECT{100, 30, 140, 50}, normal, none, none, 0);

    // state -> colour of the first and of the second button (no hover or
    // pressed image: the normal one)
    const struct
    {
        // States 0, 1 and 2 select the normal, hover and pressed image.
        int   mState;
        DWORD mFirst;
        DWORD mSecond;
    } cases[] = {
        {0, 0xFF0000, 0xFF0000},
        {1, 0x00FF00, 0xFF0000},
        {2, 0x0000FF, 0xFF0000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mState);
        frame->mButtons[0].mState = c.mState;
        frame->mButtons[1].mState = c.mState;
        TestSurface surface(300, 200);
        frame->Paint(surface.mDc);
        EXPECT_EQ(0x808080u, surface.Rgb(5, 5));
        EXPECT_EQ(0x808080u, surface.Rgb(295, 195));
        EXPECT_EQ(c.mFirst, surface.Rgb(40, 40));
        EXPECT_EQ(c.mSecond, surface.Rgb(120, 40));
    }
}

// Seven images wait on the hidden frame: the background, three for the first button, one for the
// second (its empty buffers add nothing) and two for the progress bar, so 1 + 3 + 1 + 2 = 7.
TEST_F(FrameWindowTest, AHiddenFrameDecodesItsImagesAtItsFirstPaintAndDrawsTheSamePixels)
{
    MemBuffer background, normal, hover, pressed, front, back, none;
    Png(background, 10, 10, {{0, _GREY}});
    Png(normal, 40, 20, {{0, _RED}});
    Png(hover, 40, 20, {{0, _GREEN}});
    Png(pressed, 40, 20, {{0, _BLUE}});
    Png(front, 200, 20, {{0, _YELLOW}});
    Png(back, 200, 20, {{0, _CYAN}});
    auto fill = [&](FrameWindow* frame) {
        EXPECT_TRUE(frame->SetBackground(background));
        frame->AddButton(FrameButton::_KIND_USER, 7, RECT{20, 30, 60, 50}, normal, hover, pressed, 1);
        frame->AddButton(FrameButton::_KIND_CLOSE, 0, RECT{100, 30, 140, 50}, normal, none, none, 0);
        frame->AddProgressBar(0, RECT{10, 100, 210, 120}, L"", 0xFFFFFF, 12, 1, front, back);
        frame->mProgressBars[0].mValue = 0.5f;
    };

    FrameWindow* hidden = NewFrame(1, 1);
    FrameWindow* shown  = NewFrame(2, 1);
    ASSERT_NE(nullptr, hidden);
    ASSERT_NE(nullptr, shown);
    ShowWindow(shown->mWindow, SW_SHOWNOACTIVATE);
    fill(hidden);
    fill(shown);

    // The hidden frame keeps bytes only; the shown one has its pictures.
    EXPECT_EQ(7u, hidden->mPendingImages.GetLength());
    EXPECT_EQ(nullptr, hidden->mBackground);
    EXPECT_EQ(nullptr, hidden->mButtons[0].mNormalImage);
    EXPECT_EQ(nullptr, hidden->mProgressBars[0].mFrontImage);
    EXPECT_EQ(0u, shown->mPendingImages.GetLength());
    EXPECT_NE(nullptr, shown->mBackground);
    EXPECT_NE(nullptr, shown->mButtons[0].mPressedImage);
    // An empty buffer gives no image even on a shown frame.
    EXPECT_EQ(nullptr, shown->mButtons[1].mHoverImage);

    for (int state = 0; state < 3; state++)
    {
        SCOPED_TRACE(state);
        hidden->mButtons[0].mState = shown->mButtons[0].mState = state;
        TestSurface late(300, 200), early(300, 200);
        // The first Paint of the hidden frame decodes what waits. The picture must match the shown
        // frame's for each button state.
        hidden->Paint(late.mDc);
        shown->Paint(early.mDc);
        EXPECT_TRUE(late.SameAs(early, RECT{0, 0, 300, 200}));
        EXPECT_EQ(0x808080u, late.Rgb(5, 5));
        EXPECT_EQ(0xFF0000u, late.Rgb(120, 40));
    }
    // After painting nothing waits, and the empty hover and pressed buffers of the second button
    // still give no image.
    EXPECT_EQ(0u, hidden->mPendingImages.GetLength());
    EXPECT_NE(nullptr, hidden->mBackground);
    EXPECT_NE(nullptr, hidden->mButtons[0].mHoverImage);
    EXPECT_NE(nullptr, hidden->mProgressBars[0].mBackImage);
    EXPECT_EQ(nullptr, hidden->mButtons[1].mPressedImage);
}

TEST_F(FrameWindowTest, BackgroundsTakeEffectInTheOrderGivenWhetherTheyWaitOrNot)
{
    MemBuffer grey, red, junk, empty;
    Png(grey, 10, 10, {{0, _GREY}});
    Png(red, 10, 10, {{0, _RED}});
    junk.Attach(const_cast<char*>("no image at all"), 15, true);

    // While the frame is hidden, SetBackground keeps the bytes and answers true even for junk. The
    // junk only fails when decoded at the first paint, and then the background before it stays. An
    // empty buffer is refused at once. Once shown, junk is decoded at once and refused. A
    // background still waiting is applied before a later one set on the shown frame, so the later
    // one wins.
    struct Step
    {
        const MemBuffer* mImage;
        bool             mShowFirst;    // the frame is shown before this step
        bool             mTaken;        // what SetBackground answers
    };
    const struct
    {
        const char*       mName;
        std::vector<Step> mSteps;
        // A value of 0 means no background was drawn, so the surface keeps its initial black.
        DWORD             mPixel;       // at (5, 5) after the first paint; 0 none
    } cases[] = {
        {"one", {{&grey, false, true}}, 0x808080},
        {"a later one replaces", {{&grey, false, true}, {&red, false, true}}, 0xFF0000},
        {"no image keeps the one before", {{&grey, false, true}, {&junk, false, true}}, 0x808080},
        {"an empty block waits for nothing", {{&grey, false, true}, {&empty, false, false}}, 0x808080},
        {"no image alone", {{&junk, false, true}}, 0},
        {"shown: no image keeps it", {{&red, true, true}, {&junk, false, false}}, 0xFF0000},
        {"the waiting one goes before the shown frame's", {{&red, false, true}, {&grey, true, true}}, 0x808080},
        {"the waiting one stays before a failed one", {{&red, false, true}, {&junk, true, false}}, 0xFF0000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mName);
        FrameWindow* frame = NewFrame(1, 1);
        ASSERT_NE(nullptr, frame);
        for (const Step& step : c.mSteps)
        {
            if (step.mShowFirst)
                ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
            EXPECT_EQ(step.mTaken, frame->SetBackground(*step.mImage));
        }
        TestSurface surface(300, 200);
        frame->Paint(surface.mDc);
        EXPECT_EQ(c.mPixel, surface.Rgb(5, 5));
        EXPECT_EQ(c.mPixel != 0, frame->mBackground != nullptr);
        // Frees slot 1 for the next case's NewFrame.
        delete frame;
        DrainMessages();
    }
}

// The button covers columns 20-59 and rows 30-49 (its right and bottom edges are exclusive). Its
// outer ring of pixels answers HTCAPTION like the rest of the frame, so only columns 21-59 and
// rows 31-49 count as the button. The state is 1 (hover) only there.
TEST_F(FrameWindowTest, HitTestExcludesTheButtonBorder)
{
    FrameWindow* frame = NewFrame(1, 1);
    ASSERT_NE(nullptr, frame);
    MemBuffer none;
    frame->AddButton(FrameButton::_KIND_USER, 5, RECT{20, 30, 60, 50}, none, none, none, 0);

    const struct
    {
        int     mX, mY;
        LRESULT mHit;
    } cases[] = {
        {20, 40, HTCAPTION}, {21, 40, HTCLIENT}, {59, 40, HTCLIENT}, {60, 40, HTCAPTION},
        {40, 30, HTCAPTION}, {40, 31, HTCLIENT}, {40, 49, HTCLIENT}, {40, 50, HTCAPTION},
        {5, 5, HTCAPTION},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mX << "," << c.mY);
        EXPECT_EQ(c.mHit, HitTestAt(frame, c.mX, c.mY));
        EXPECT_EQ(c.mHit == HTCLIENT ? 1 : 0, frame->mButtons[0].mState);
    }
}

// The two buttons overlap at (45, 40). The first one added must take the press.
TEST_F(FrameWindowTest, AClickPressesTheButtonAndCallsTheHookOnce)
{
    FrameWindow* frame = NewFrame(1, 1);
    ASSERT_NE(nullptr, frame);
    MemBuffer normal, hover, pressed;
    Png(normal, 40, 20, {{0, _RED}});
    Png(hover, 40, 20, {{0, _GREEN}});
    Png(pressed, 40, 20, {{0, _BLUE}});
    // Overlapping buttons: the first one added is hit.
    frame->AddButton(FrameButton::_KIND_USER, 0x1234567890ull, RECT{20, 30, 60, 50}, normal, hover,
                     pressed, 1);
    frame->AddButton(FrameButton::_KIND_MINIMIZE, 9, RECT{40, 30, 80, 50}, normal, hover, pressed, 0);

    ASSERT_EQ(HTCLIENT, HitTestAt(frame, 45, 40));
    // Pressing only sets state 2 and draws the pressed image; the hook is called on release.
    SendMessageW(frame->mWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(45, 40));
    EXPECT_EQ(2, frame->mButtons[0].mState);
    EXPECT_TRUE(sClicks.empty());
    TestSurface down(300, 200);
    frame->Paint(down.mDc);
    EXPECT_EQ(0x0000FFu, down.Rgb(30, 40));

    // Releasing over the button goes back to hover and calls the hook once, with the 64-bit id
    // passed whole.
    SendMessageW(frame->mWindow, WM_LBUTTONUP, 0, MAKELPARAM(45, 40));
    EXPECT_EQ(1, frame->mButtons[0].mState);
    ASSERT_EQ(1u, sClicks.size());
    EXPECT_EQ(FrameButton::_KIND_USER, sClicks[0].mKind);
    EXPECT_EQ((uintptr_t) 0x1234567890ull, sClicks[0].mId);
    EXPECT_EQ(frame, sClicks[0].mFrame);
    TestSurface up(300, 200);
    frame->Paint(up.mDc);
    EXPECT_EQ(0x00FF00u, up.Rgb(30, 40));

    // A release away from every button is no click.
    EXPECT_EQ(HTCAPTION, HitTestAt(frame, 5, 5));
    EXPECT_EQ(0, frame->mButtons[0].mState);
    SendMessageW(frame->mWindow, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(1u, sClicks.size());
}

// The states follow hit tests, and a pointer that leaves the frame from a
// button for another window causes none in the frame: it hears of it from the
// system.
TEST_F(FrameWindowTest, AButtonGoesBackToNormalWhenThePointerLeavesTheFrame)
{
    // A window beside the 300-pixel-wide frame, from column 350 on, so the pointer moved to client
    // point (400, 50) below leaves the frame for another window.
    HWND beside = CreateWindowExW(WS_EX_TOOLWINDOW, L"Static", L"", WS_POPUP | WS_VISIBLE, _FRAME_X + 350,
                                  _FRAME_Y, 200, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, beside);
    // Both the plain frame kind 1 and the layered kind 0.
    for (int kind : {1, 0})
    {
        SCOPED_TRACE(kind);
        FrameWindow* frame = NewFrame(3, kind);
        ASSERT_NE(nullptr, frame);
        MemBuffer none;
        frame->AddButton(FrameButton::_KIND_USER, 5, RECT{20, 30, 60, 50}, none, none, none, 0);
        ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
        UpdateWindow(frame->mWindow);
        DrainMessages();

        ASSERT_EQ(HTCLIENT, HitTestAt(frame, 40, 40));
        SendMessageW(frame->mWindow, WM_MOUSEMOVE, 0, MAKELPARAM(40, 40));
        DrainMessages();
        ASSERT_EQ(1, frame->mButtons[0].mState);

        PointAt(400, 50);
        DWORD start = GetTickCount();
        // The leave notice comes from the system a little later, so the test pumps messages for up
        // to three seconds until the state drops to 0.
        while (frame->mButtons[0].mState != 0 && GetTickCount() - start < 3000)
        {
            DrainMessages();
            Sleep(10);
        }
        EXPECT_EQ(0, frame->mButtons[0].mState);
        delete frame;
        DrainMessages();
    }
    DestroyWindow(beside);
}

// The button at x 40 was added with 1 and shows the hand; the one at x 120 was added with 0 and
// shows the arrow. The third case goes back to see the hand return after the arrow.
TEST_F(FrameWindowTest, TheCursorOverAButtonIsTheHandOrTheArrow)
{
    FrameWindow* frame = NewFrame(1, 1);
    ASSERT_NE(nullptr, frame);
    MemBuffer none;
    frame->AddButton(FrameButton::_KIND_USER, 1, RECT{20, 30, 60, 50}, none, none, none, 1);
    frame->AddButton(FrameButton::_KIND_USER, 2, RECT{100, 30, 140, 50}, none, none, none, 0);

    const struct
    {
        int            mX;
        const wchar_t* mCursor;
    } cases[] = {{40, IDC_HAND}, {120, IDC_ARROW}, {40, IDC_HAND}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mX);
        PointAt(c.mX, 40);
        EXPECT_EQ(TRUE, SendMessageW(frame->mWindow, WM_SETCURSOR, (WPARAM) frame->mWindow,
                                     MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
        EXPECT_EQ(LoadCursorW(nullptr, c.mCursor), GetCursor());
    }
}

TEST_F(FrameWindowTest, TheMessageHookSeesEveryMessageAndCanTakeIt)
{
    FrameWindow* frame = NewFrame(1, 1);
    ASSERT_NE(nullptr, frame);
    MemBuffer none;
    frame->AddButton(FrameButton::_KIND_USER, 1, RECT{20, 30, 60, 50}, none, none, none, 0);
    FrameWindow::OnMessage = RecordMessage;
    PointAt(40, 40);

    // The cursor is on the button (PointAt above), but the hook takes WM_NCHITTEST: SendMessageW
    // answers 0 and the button stays in state 0.
    sHandledMessage = WM_NCHITTEST;
    EXPECT_EQ(0, SendMessageW(frame->mWindow, WM_NCHITTEST, 0, MAKELPARAM(140, 140)));
    EXPECT_EQ(0, frame->mButtons[0].mState);
    ASSERT_EQ(1u, sMessages.size());
    EXPECT_EQ((UINT) WM_NCHITTEST, sMessages[0].mMessage);
    // The hook gets the message's own parameters, here the lParam (140, 140), not the cursor
    // position.
    EXPECT_EQ(MAKELPARAM(140, 140), sMessages[0].mLParam);
    EXPECT_EQ(frame, sMessages[0].mFrame);

    sHandledMessage = 0;
    // Not taken, the frame answers HTCLIENT although the lParam's screen point (140, 140) lies
    // outside the frame at (680, 460). The frame's hit test follows the cursor, not the lParam.
    EXPECT_EQ(HTCLIENT, SendMessageW(frame->mWindow, WM_NCHITTEST, 0, MAKELPARAM(140, 140)));
    EXPECT_EQ(1, frame->mButtons[0].mState);

    // The launcher's own messages reach the hook with their parameters whole.
    sMessages.clear();
    // A WPARAM wider than 32 bits and a negative LPARAM must reach the hook unchanged.
    SendMessageW(frame->mWindow, WM_USER + 100, (WPARAM) 0x1122334455ull, (LPARAM) -7);
    ASSERT_EQ(1u, sMessages.size());
    EXPECT_EQ((WPARAM) 0x1122334455ull, sMessages[0].mWParam);
    EXPECT_EQ((LPARAM) -7, sMessages[0].mLParam);
}

TEST_F(FrameWindowTest, AProgressBarShowsItsImagesSplitAtTheValue)
{
    FrameWindow* frame = NewFrame(1, 1);
    ASSERT_NE(nullptr, frame);
    MemBuffer front, back;
    // Two bands each, to see that the images are drawn unscaled and that the
    // back image starts at its own column of the split.
    Png(front, 200, 40, {{0, _RED}, {100, _YELLOW}});
    Png(back, 200, 40, {{0, _CYAN}, {100, _BLUE}});
    // The bar covers columns 10-209 and rows 10-49 of the frame. The images are 200 x 40, so each
    // bar column maps to the same image column.
    frame->AddProgressBar(5, RECT{10, 10, 210, 50}, L"", 0x00FF00, 12, 0, front, back);
    // A new bar starts empty.
    EXPECT_EQ(0.0f, frame->mProgressBars[0].mValue);

    const DWORD red = 0xFF0000, yellow = 0xFFFF00, cyan = 0x00FFFF, blue = 0x0000FF;
    const struct
    {
        float mValue;
        // The split column is the value times 200. At 0.75 the split is 150: column 148 comes from
        // the front image (yellow, past its band at 100), and column 151 from the back image at
        // its own column 151 (blue). Values above 1 draw as full and below 0 as empty, while
        // mValue keeps the number as given.
        int   mX;       // column of the bar, on the row below the text
        DWORD mColour;
    } cases[] = {
        {0.5f, 0, red},    {0.5f, 98, red},     {0.5f, 101, blue},   {0.5f, 199, blue},
        {0.75f, 50, red},  {0.75f, 120, yellow}, {0.75f, 148, yellow}, {0.75f, 151, blue},
        {0.25f, 48, red},  {0.25f, 51, cyan},   {0.25f, 98, cyan},   {0.25f, 101, blue},
        {1.0f, 0, red},    {1.0f, 199, yellow}, {0.0f, 0, cyan},     {0.0f, 199, blue},
        {1.5f, 199, yellow}, {1.5f, 0, red},    {-0.5f, 0, cyan},    {-0.5f, 199, blue},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mValue << " at " << c.mX);
        EXPECT_TRUE(frame->SetProgress(5, c.mValue));
        EXPECT_EQ(c.mValue, frame->mProgressBars[0].mValue);
        TestSurface surface(300, 200);
        frame->Paint(surface.mDc);
        // Row 10 + 35 lies below the percentage text, so only image pixels are sampled there.
        EXPECT_EQ(c.mColour, surface.Rgb(10 + c.mX, 10 + 35));
    }
}

TEST_F(FrameWindowTest, AProgressBarWritesItsPercentageAtItsAlignment)
{
    FrameWindow* frame = NewFrame(1, 1);
    ASSERT_NE(nullptr, frame);
    MemBuffer front, back;
    Png(front, 200, 40, {{0, _RED}});
    Png(back, 200, 40, {{0, _BLUE}});

    // alignment -> the columns that the text may take
    const struct
    {
        // For alignment 0, 1 and 2 (left, centre, right), the span in bar columns that the text
        // may cover.
        int mAlignment;
        int mFirst, mLast;
    } cases[] = {{0, 0, 60}, {1, 70, 130}, {2, 140, 199}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mAlignment);
        // Empties the bars so each case has exactly one bar with id 1.
        frame->mProgressBars.FreeData();
        // The face is left empty: the default face, or the system's own
        // sans-serif face where it is missing, still writes the text.
        frame->AddProgressBar(1, RECT{10, 10, 210, 50}, L"", 0x00FF00, 14, c.mAlignment, front, back);
        frame->SetProgress(1, 0.5f);
        TestSurface surface(300, 200);
        frame->Paint(surface.mDc);

        int first = -1, last = -1;
        for (int y = 10; y < 50; y++)
            for (int x = 10; x < 210; x++)
            {
                DWORD rgb = surface.Rgb(x, y);
                // The text is green over red and blue images, so a pixel whose green beats both
                // red and blue belongs to the text.
                int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
                if (g > r && g > b)
                {
                    first = first < 0 || x - 10 < first ? x - 10 : first;
                    last  = x - 10 > last ? x - 10 : last;
                    // Text pixels are expected in the top 25 rows of the 40-row bar.
                    EXPECT_LT(y, 10 + 25) << "text on the top line";
                }
            }
        ASSERT_GE(first, 0) << "no text drawn";
        EXPECT_GE(first, c.mFirst);
        EXPECT_LE(last, c.mLast);
    }
}

TEST(FrameWindowText, ProgressIsAPercentPaddedToThreePlaces)
{
    const struct
    {
        float          mValue;
        const wchar_t* mText;
    } cases[] = {
        {0.5f, L" 50%"}, {1.0f, L"100%"}, {0.0f, L"  0%"}, {0.07f, L"  7%"}, {0.123f, L" 12%"},
    };
    for (const auto& c : cases)
    {
        wchar_t text[32];
        // The percentage is right-aligned to three places, followed by '%': 0.07 gives "  7%", and
        // 1.0 fills all three as "100%".
        FrameWindow::FormatProgress(c.mValue, text, 32);
        EXPECT_STREQ(c.mText, text) << c.mValue;
    }
    // Too small a buffer still ends with a terminator.
    wchar_t small[3] = {L'x', L'x', L'x'};
    // "100%" needs five characters with the terminator, but only three fit, so the text is cut and
    // small[2] holds the NUL.
    FrameWindow::FormatProgress(1.0f, small, 3);
    EXPECT_EQ(0, small[2]);
}

TEST_F(FrameWindowTest, SetProgressNeedsABarWithThatId)
{
    FrameWindow* frame = NewFrame(6, 1);
    ASSERT_NE(nullptr, frame);
    MemBuffer none;
    // Two bars share id 0, so SetProgress must change only the first one and leave the second at
    // 0.
    frame->AddProgressBar(0, RECT{0, 0, 100, 10}, L"", 0, 10, 0, none, none);
    frame->AddProgressBar(0, RECT{0, 20, 100, 30}, L"", 0, 10, 0, none, none);
    EXPECT_FALSE(frame->SetProgress(3, 0.5f));
    EXPECT_TRUE(frame->SetProgress(0, 0.25f));
    EXPECT_EQ(0.25f, frame->mProgressBars[0].mValue);
    EXPECT_EQ(0.0f, frame->mProgressBars[1].mValue);

    // Shown, the bar is drawn into the window at once.
    ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
    // On a shown frame the bar is drawn into the window at once, and SetProgress still answers
    // true.
    EXPECT_TRUE(frame->SetProgress(0, 1.0f));
}

TEST_F(FrameWindowTest, LabelsAreWrittenInTheirColourAndAlignment)
{
    FrameWindow* frame = NewFrame(1, 1);
    ASSERT_NE(nullptr, frame);

    struct Extent
    {
        int mFirst = -1, mLast = -1, mBottom = -1;
        bool mBlue = false;
    };
    // The surface starts black, so every non-zero pixel in the label's rectangle is text. The
    // extent is in columns and rows relative to the rectangle's corner (10, 10), and mBlue notes
    // any pixel with a blue part.
    auto paint = [&](int alignment, const wchar_t* face, const wchar_t* text, TestSurface& surface) {
        frame->mLabels.FreeData();
        // The height -16 is passed as given for every case, so only the alignment, face and text
        // change between pictures.
        frame->AddLabel(1, RECT{10, 10, 210, 110}, text, face, 0xFF0000, -16, alignment);
        frame->Paint(surface.mDc);
        Extent extent;
        for (int y = 10; y < 110; y++)
            for (int x = 10; x < 210; x++)
            {
                DWORD rgb = surface.Rgb(x, y);
                if (rgb == 0)
                    continue;
                extent.mFirst  = extent.mFirst < 0 || x - 10 < extent.mFirst ? x - 10 : extent.mFirst;
                extent.mLast   = x - 10 > extent.mLast ? x - 10 : extent.mLast;
                extent.mBottom = y - 10;
                extent.mBlue |= (rgb & 0xFF) != 0;
            }
        return extent;
    };

    TestSurface left(300, 200), centre(300, 200), right(300, 200), odd(300, 200);
    Extent l = paint(0, L"", L"Frame", left);
    Extent c = paint(1, L"", L"Frame", centre);
    Extent r = paint(2, L"", L"Frame", right);
    ASSERT_GE(l.mFirst, 0) << "no text drawn";
    EXPECT_FALSE(l.mBlue) << "0xRRGGBB red must stay red";
    // Left text starts within 10 pixels of the left edge. Centred text stays within columns 40-160
    // of the 200-pixel rectangle. Right text starts past 100 and reaches beyond 190.
    EXPECT_LT(l.mFirst, 10);
    EXPECT_GT(c.mFirst, 40);
    EXPECT_LT(c.mLast, 160);
    EXPECT_GT(r.mFirst, 100);
    EXPECT_GT(r.mLast, 190);

    // Another alignment value writes as the left one.
    paint(3, L"", L"Frame", odd);
    EXPECT_TRUE(odd.SameAs(left, RECT{0, 0, 300, 200}));

    // No face is the default face.
    TestSurface named(300, 200);
    paint(0, FrameWindow::_DEFAULT_FACE, L"Frame", named);
    EXPECT_TRUE(named.SameAs(left, RECT{0, 0, 300, 200}));

    // Long text wraps at word boundaries inside the rectangle.
    TestSurface wrapped(300, 200);
    Extent w = paint(0, L"", L"words that are far too many for one line of the label", wrapped);
    // A bottom row past 20 means a second line was written, and the last column stays inside the
    // 200-pixel width.
    EXPECT_GT(w.mBottom, 20);
    EXPECT_LT(w.mLast, 200);
}

TEST_F(FrameWindowTest, LabelTextIsOpaqueOnALayeredSurface)
{
    // Kind 0 is the layered frame, whose surface has an alpha channel.
    FrameWindow* frame = NewFrame(0, 0);
    ASSERT_NE(nullptr, frame);
    frame->AddLabel(1, RECT{10, 10, 210, 60}, L"Opaque words", L"", 0xFFFFFF, -20, 0);

    // Over nothing: the text's pixels become opaque, the rest stays clear.
    TestSurface bare(300, 200);
    frame->Paint(bare.mDc);
    int text = 0;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 300; x++)
        {
            // With no background every non-black pixel is text and must be fully opaque, and the
            // rest fully clear. A text drawing that leaves alpha 0 would make the words invisible
            // on screen.
            if (bare.Rgb(x, y) == 0)
                EXPECT_EQ(0, bare.Alpha(x, y)) << x << "," << y;
            else
            {
                EXPECT_EQ(255, bare.Alpha(x, y)) << x << "," << y;
                text++;
            }
        }
    EXPECT_GT(text, 20);

    // Over an opaque background every pixel stays opaque.
    MemBuffer background;
    frame->mBackground = FrameWindow::LoadImage(Png(background, 30, 20, {{0, _GREY}}));
    TestSurface covered(300, 200);
    frame->Paint(covered.mDc);
    for (int y = 0; y < 200; y += 1)
        for (int x = 0; x < 300; x += 1)
            if (covered.Alpha(x, y) != 255)
            {
                ADD_FAILURE() << "see-through pixel at " << x << "," << y;
                // Stops at the first see-through pixel so a failure does not repeat for all 60000
                // pixels.
                return;
            }
}

TEST_F(FrameWindowTest, SetLabelTextChangesTheFirstLabelWithThatId)
{
    FrameWindow* frame = NewFrame(3, 1);
    ASSERT_NE(nullptr, frame);
    frame->AddLabel(0, RECT{0, 0, 10, 10}, L"caption", L"", 0, 12, 0);
    frame->AddLabel(1, RECT{0, 0, 10, 10}, L"text", L"", 0, 12, 0);
    frame->AddLabel(1, RECT{0, 0, 10, 10}, L"other", L"", 0, 12, 0);

    // Labels 1 and 2 both have id 1; only label 1 changes. Id 9 matches no label and changes
    // nothing.
    frame->SetLabelText(1, L"question");
    frame->SetLabelText(9, L"nowhere");
    EXPECT_STREQ(L"caption", frame->mLabels[0].mText.Get());
    EXPECT_STREQ(L"question", frame->mLabels[1].mText.Get());
    EXPECT_STREQ(L"other", frame->mLabels[2].mText.Get());
}

TEST_F(FrameWindowTest, ChildControlsAreMadeAsTheDialogsExpect)
{
    FrameWindow* frame = NewFrame(2, 1);
    ASSERT_NE(nullptr, frame);
    frame->AddCheckBox(3, RECT{10, 10, 30, 30}, 1);
    frame->AddComboBox(5, RECT{10, 40, 110, 140}, L"Tahoma", 0x112233, 18, 0x445566);
    frame->AddHotKeyBox(4, RECT{10, 160, 110, 180}, L"Tahoma", 0x112233, 14, 0x445566, 0x0241);
    // The hot-key control waits for the frame's first show.
    EXPECT_EQ(nullptr, frame->mHotKeyBoxes[0].mControl);
    ShowWindow(frame->mWindow, SW_SHOW);

    const struct
    {
        HWND           mControl;
        const wchar_t* mClass;
        const wchar_t* mName;
        DWORD          mStyle;
        DWORD          mExStyle;
    } cases[] = {
        {frame->mCheckBoxes[0].mControl, L"Button", L"TAVROCHECKBOX", 0x50008003, 0},
        // A drop-down list shows its selection as its text, and hands the
        // scroll bar to its list.
        {frame->mComboBoxes[0].mControl, L"ComboBox", L"", 0x50000003, 0},
        {frame->mHotKeyBoxes[0].mControl, L"msctls_hotkey32", L"TAVROHOTKEYBOX", 0x50000000, WS_EX_CLIENTEDGE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mClass);
        ASSERT_TRUE(IsWindow(c.mControl));
        wchar_t text[64];
        GetClassNameW(c.mControl, text, 64);
        EXPECT_STREQ(c.mClass, text);
        GetWindowTextW(c.mControl, text, 64);
        EXPECT_STREQ(c.mName, text);
        // Each expected style is used as its own mask, so the check asserts that those bits are
        // set and ignores the others.
        EXPECT_EQ(c.mStyle, (DWORD) GetWindowLongW(c.mControl, GWL_STYLE) & c.mStyle);
        EXPECT_EQ(c.mExStyle, (DWORD) GetWindowLongW(c.mControl, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
        EXPECT_EQ(frame->mWindow, GetParent(c.mControl));
        // Every child is made with control id 0.
        EXPECT_EQ(0, GetDlgCtrlID(c.mControl));
    }
    EXPECT_EQ(frame->mWindow, frame->mCheckBoxes[0].mParent);
    EXPECT_EQ(1, frame->mCheckBoxes[0].mInitialState);

    // The combo box and hot-key box use a font of the face and height.
    const FrameControl* combo = frame->FindControl(5);
    ASSERT_NE(nullptr, combo);
    EXPECT_EQ(0x445566u, combo->mColour2);
    HFONT font = (HFONT) SendMessageW(combo->mControl, WM_GETFONT, 0, 0);
    ASSERT_NE(nullptr, font);
    LOGFONTW logFont = {};
    GetObjectW(font, sizeof(logFont), &logFont);
    EXPECT_EQ(18, logFont.lfHeight);
    EXPECT_STREQ(L"Tahoma", logFont.lfFaceName);
    EXPECT_EQ(nullptr, frame->FindControl(4));
    EXPECT_NE(nullptr, (HFONT) SendMessageW(frame->mHotKeyBoxes[0].mControl, WM_GETFONT, 0, 0));
}

TEST_F(FrameWindowTest, CheckAndHotKeyValuesGoThroughTheControls)
{
    FrameWindow* frame = NewFrame(2, 1);
    ASSERT_NE(nullptr, frame);
    frame->AddCheckBox(0, RECT{10, 10, 30, 30}, 1);
    frame->AddCheckBox(1, RECT{40, 10, 60, 30}, 0);
    frame->AddHotKeyBox(0, RECT{10, 160, 110, 180}, L"", 0, 14, 0, 0x0241);

    EXPECT_TRUE(frame->GetCheck(0));
    EXPECT_FALSE(frame->GetCheck(1));
    frame->SetCheck(0, false);
    frame->SetCheck(1, true);
    EXPECT_FALSE(frame->GetCheck(0));
    EXPECT_TRUE(frame->GetCheck(1));
    EXPECT_EQ(BST_CHECKED, SendMessageW(frame->mCheckBoxes[1].mControl, BM_GETCHECK, 0, 0));
    // An unknown id neither changes anything nor reads as checked.
    frame->SetCheck(7, true);
    EXPECT_FALSE(frame->GetCheck(7));

    // Before the frame is shown the box keeps the value; the control made
    // at the first show starts with it.
    EXPECT_EQ(0x0241u, frame->GetHotKey(0));
    // Only the low 16 bits are kept: 0x30654 reads back as 0x0654.
    frame->SetHotKey(0, 0x30654);
    EXPECT_EQ(0x0654u, frame->GetHotKey(0));
    ASSERT_EQ(nullptr, frame->mHotKeyBoxes[0].mControl);
    ShowWindow(frame->mWindow, SW_SHOW);
    ASSERT_NE(nullptr, frame->mHotKeyBoxes[0].mControl);
    // The control made at the first show starts with the value stored while the frame was hidden.
    EXPECT_EQ(0x0654, SendMessageW(frame->mHotKeyBoxes[0].mControl, HKM_GETHOTKEY, 0, 0));
    EXPECT_EQ(0x0654u, frame->GetHotKey(0));

    frame->SetHotKey(0, 0x0241);
    EXPECT_EQ(0x0241u, frame->GetHotKey(0));
    EXPECT_EQ(0x0241, SendMessageW(frame->mHotKeyBoxes[0].mControl, HKM_GETHOTKEY, 0, 0));
    // An unknown id is ignored, and reading it gives 0.
    frame->SetHotKey(7, 0x0241);
    EXPECT_EQ(0u, frame->GetHotKey(7));

    // A box added to a shown frame gets its control at once.
    frame->AddHotKeyBox(3, RECT{10, 190, 110, 210}, L"", 0, 14, 0, 0x0442);
    ASSERT_NE(nullptr, frame->mHotKeyBoxes[1].mControl);
    EXPECT_EQ(0x0442u, frame->GetHotKey(3));
}

TEST_F(FrameWindowTest, ACheckBoxStartsInItsInitialState)
{
    FrameWindow* frame = NewFrame(2, 1);
    ASSERT_NE(nullptr, frame);
    // Only a box that starts indeterminate has three states.
    const struct
    {
        // Each box's id equals its initial state, so mCheckBoxes[c.mInitial] is the box added in
        // that case.
        _byte   mInitial;
        LRESULT mState;
        DWORD   mType;
    } cases[] = {
        {0, BST_UNCHECKED, BS_AUTOCHECKBOX}, {1, BST_CHECKED, BS_AUTOCHECKBOX}, {2, BST_INDETERMINATE, BS_AUTO3STATE}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE((int) c.mInitial);
        frame->AddCheckBox(c.mInitial, RECT{10, 10, 30, 30}, c.mInitial);
        HWND control = frame->mCheckBoxes[c.mInitial].mControl;
        EXPECT_EQ(c.mState, SendMessageW(control, BM_GETCHECK, 0, 0));
        // GetCheck is true only for state 1; the indeterminate box (2) reads as not checked.
        EXPECT_EQ(c.mInitial == 1, frame->GetCheck(c.mInitial));
        EXPECT_EQ(c.mType, (DWORD) GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK);
    }
}

TEST_F(FrameWindowTest, ThePageFollowsTheFrameWhileItIsShown)
{
    // Slot 0 with a 400 x 300 window, placed by SetWindowPos below, although it is never shown.
    FrameWindow* frame = NewFrame(0, 1, 400, 300);
    ASSERT_NE(nullptr, frame);
    HWND page = AttachPage(frame);
    ASSERT_NE(nullptr, page);

    auto pageRect = [&]() {
        RECT rect;
        GetWindowRect(page, &rect);
        return rect;
    };
    const UINT move = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;

    // The frame moved to (150, 120) puts the page at the offset (20, 30) from it, with the page's
    // own 200 x 100 size.
    SetWindowPos(frame->mWindow, nullptr, 150, 120, 0, 0, move);
    RECT rect = pageRect();
    EXPECT_EQ(170, rect.left);
    EXPECT_EQ(150, rect.top);
    EXPECT_EQ(200, rect.right - rect.left);
    EXPECT_EQ(100, rect.bottom - rect.top);

    // Hidden page: the frame moves alone.
    frame->mPageFollows = 0;
    SetWindowPos(frame->mWindow, nullptr, 300, 250, 0, 0, move);
    rect = pageRect();
    EXPECT_EQ(170, rect.left);
    EXPECT_EQ(150, rect.top);

    // A frame without a page of its own places a page at the page offset.
    frame->mPage = nullptr;
    frame->PlacePage(page);
    rect = pageRect();
    EXPECT_EQ(20, rect.left);
    EXPECT_EQ(30, rect.top);

    frame->mPage = page;
    frame->mPageFollows = 1;
    // With the page back and following, activation places it again: 300 + 20 = 320.
    SendMessageW(frame->mWindow, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(320, pageRect().left);
    DestroyWindow(page);
}

// The frame places its page on WM_ACTIVATE, WM_MOUSEACTIVATE and WM_MOVE:
// the page goes over the frame but the activation stays where it was.
// (Activating the page from inside the frame's own activation takes the
// activation away from the frame the moment it gets it.)
TEST_F(FrameWindowTest, PlacingThePageOverTheFrameLeavesTheActivationAlone)
{
    // A layered frame, made visible with its page below, so the cases can watch the z-order.
    FrameWindow* frame = NewFrame(0, FrameWindow::_KIND_LAYERED, 400, 300);
    ASSERT_NE(nullptr, frame);
    HWND page = AttachPage(frame);
    ASSERT_NE(nullptr, page);
    frame->mPageFollows = 1;
    ShowWindow(frame->mWindow, SW_SHOW);
    ShowWindow(page, SW_SHOWNOACTIVATE);
    SetWindowPos(frame->mWindow, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    DrainMessages();

    // Above the frame: the page comes first looking from the top.
    auto pageAboveFrame = [&]() {
        // Walks the top-level windows from the top. Whichever of the two windows is met first is
        // above the other.
        for (HWND window = GetTopWindow(nullptr); window != nullptr; window = GetWindow(window, GW_HWNDNEXT))
        {
            if (window == page)
                return true;
            if (window == frame->mWindow)
                return false;
        }
        return false;
    };
    const struct
    {
        const char* mName;
        UINT        mMessage;
        WPARAM      mWParam;
    } cases[] = {
        {"activated", WM_ACTIVATE, WA_ACTIVE},
        {"clicked", WM_MOUSEACTIVATE, 0},
        {"moved", WM_MOVE, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mName);
        // Each case starts with the frame active and on top, so the page is below it.
        SetActiveWindow(frame->mWindow);
        SetWindowPos(frame->mWindow, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ASSERT_FALSE(pageAboveFrame());
        HWND active = GetActiveWindow();
        SendMessageW(frame->mWindow, c.mMessage, c.mWParam, 0);
        EXPECT_TRUE(pageAboveFrame());
        // The page is raised above the frame, but the active window stays the one before the
        // message, and is never the page.
        EXPECT_EQ(active, GetActiveWindow());
        EXPECT_NE(page, GetActiveWindow());
    }
    DestroyWindow(page);
}

TEST_F(FrameWindowTest, ALayeredFrameComposesWhenPainted)
{
    FrameWindow* frame = NewFrame(0, 0);
    ASSERT_NE(nullptr, frame);
    MemBuffer background, front, none;
    frame->mBackground = FrameWindow::LoadImage(Png(background, 10, 10, {{0, _GREY}}));
    frame->AddProgressBar(0, RECT{10, 10, 110, 30}, L"", 0xFFFFFF, 12, 1, Png(front, 100, 20, {{0, _RED}}), none);
    // The layered style is not set while the frame is hidden.
    EXPECT_EQ(0, GetWindowLongW(frame->mWindow, GWL_EXSTYLE) & WS_EX_LAYERED);

    ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
    UpdateWindow(frame->mWindow);
    // Showing and painting sets WS_EX_LAYERED, and composing then succeeds.
    EXPECT_NE(0, GetWindowLongW(frame->mWindow, GWL_EXSTYLE) & WS_EX_LAYERED);
    EXPECT_TRUE(frame->Compose());
    EXPECT_TRUE(frame->SetProgress(0, 0.5f));

    // Hovering a button recomposes; the states still follow the cursor.
    MemBuffer normal;
    frame->AddButton(FrameButton::_KIND_CLOSE, 0, RECT{200, 10, 220, 30}, Png(normal, 20, 20, {{0, _RED}}), none, none, 0);
    // On the layered frame, hovering the close button still sets its state to 1.
    EXPECT_EQ(HTCLIENT, HitTestAt(frame, 210, 20));
    EXPECT_EQ(1, frame->mButtons[0].mState);
}

namespace
{

// The colour (0xRRGGBB) of a client point of a shown frame as the screen has it.
DWORD ScreenRgb(int x, int y)
{
    // GetPixel returns a COLORREF laid out as 0x00BBGGRR. It is repacked as 0xRRGGBB to compare
    // with the colour constants.
    HDC screen = GetDC(nullptr);
    COLORREF colour = GetPixel(screen, _FRAME_X + x, _FRAME_Y + y);
    ReleaseDC(nullptr, screen);
    return (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
}

} // namespace

TEST_F(FrameWindowTest, AHiddenLayeredFrameComposesOnlyWhenShown)
{
    FrameWindow* frame = NewFrame(0, 0);
    ASSERT_NE(nullptr, frame);
    MemBuffer background, front, normal, none;
    frame->mBackground = FrameWindow::LoadImage(Png(background, 10, 10, {{0, _GREY}}));

    // The launch script's changes to a hidden frame: each one would have
    // composed the whole surface.
    frame->Recompose();
    frame->AddProgressBar(0, RECT{10, 10, 110, 30}, L"", 0xFFFFFF, 12, 1, Png(front, 100, 20, {{0, _RED}}), none);
    EXPECT_TRUE(frame->SetProgress(0, 0.5f));
    frame->AddButton(FrameButton::_KIND_CLOSE, 0, RECT{200, 10, 220, 30}, Png(normal, 20, 20, {{0, _RED}}), none, none, 0);
    frame->Recompose();
    EXPECT_EQ(0u, frame->mComposeCount);
    EXPECT_EQ(0, GetWindowLongW(frame->mWindow, GWL_EXSTYLE) & WS_EX_LAYERED);

    // Shown: composed once, before it appears.
    ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
    // Showing composes exactly once, and the layered style appears with it.
    EXPECT_EQ(1u, frame->mComposeCount);
    EXPECT_NE(0, GetWindowLongW(frame->mWindow, GWL_EXSTYLE) & WS_EX_LAYERED);
    UpdateWindow(frame->mWindow);
    DrainMessages();
    _dword shown = frame->mComposeCount;

    // Visible, a change shows at once.
    EXPECT_TRUE(frame->SetProgress(0, 0.75f));
    // While visible, each change composes once.
    EXPECT_EQ(shown + 1, frame->mComposeCount);

    // Hidden again: changes wait; showing again composes once; showing a
    // frame that did not change composes nothing.
    ShowWindow(frame->mWindow, SW_HIDE);
    // Ten changes while hidden compose nothing.
    for (int i = 0; i < 10; i++)
        EXPECT_TRUE(frame->SetProgress(0, i / 10.0f));
    EXPECT_EQ(shown + 1, frame->mComposeCount);
    SetWindowPos(frame->mWindow, nullptr, 0, 0, 0, 0,
                 SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Showing through SWP_SHOWWINDOW also composes the waiting changes, once.
    EXPECT_EQ(shown + 2, frame->mComposeCount);
    ShowWindow(frame->mWindow, SW_HIDE);
    ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
    // Hiding and showing again without any change composes nothing.
    EXPECT_EQ(shown + 2, frame->mComposeCount);

    // A hidden frame given a new size is composed at that size when shown.
    ShowWindow(frame->mWindow, SW_HIDE);
    // Resizing while hidden composes nothing; the frame is composed at 320 x 220 at the next show.
    MoveWindow(frame->mWindow, _FRAME_X, _FRAME_Y, 320, 220, TRUE);
    EXPECT_EQ(shown + 2, frame->mComposeCount);
    ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
    EXPECT_EQ(shown + 3, frame->mComposeCount);
    RECT rect;
    GetWindowRect(frame->mWindow, &rect);
    EXPECT_EQ(320, rect.right - rect.left);
    EXPECT_EQ(220, rect.bottom - rect.top);
}

TEST_F(FrameWindowTest, ButtonsAddedAfterTheBackgroundAreOnScreenWhenShown)
{
    FrameWindow* frame = NewFrame(0, 0);
    ASSERT_NE(nullptr, frame);
    MemBuffer background, normal, none;
    frame->mBackground = FrameWindow::LoadImage(Png(background, 10, 10, {{0, _GREY}}));
    // As the launch script does: the background is set (and the frame
    // repainted), then the buttons come, then the frame is shown.
    frame->Recompose();
    // The buttons come after the background was composed, so the first show has to compose them
    // too.
    frame->AddButton(FrameButton::_KIND_CLOSE, 0, RECT{20, 30, 60, 50}, Png(normal, 40, 20, {{0, _RED}}), none, none, 0);
    frame->AddButton(FrameButton::_KIND_USER, 5, RECT{100, 30, 140, 50}, Png(normal, 40, 20, {{0, _BLUE}}), none, none, 1);
    // Topmost, so no other window covers the screen points sampled below.
    SetWindowPos(frame->mWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(frame->mWindow, SW_SHOWNOACTIVATE);
    UpdateWindow(frame->mWindow);
    // The layered frame reaches the screen a moment after it is shown: the
    // pixels are looked at once they are all there, or at the bound.
    WaitUntil(
        [] {
            DrainMessages();
            return ScreenRgb(5, 5) == 0x808080u && ScreenRgb(280, 180) == 0x808080u &&
                   ScreenRgb(40, 40) == 0xFF0000u && ScreenRgb(120, 40) == 0x0000FFu;
        });

    // The checks run again after the wait, so a timeout still reports which pixel is wrong.
    EXPECT_EQ(0x808080u, ScreenRgb(5, 5));
    EXPECT_EQ(0x808080u, ScreenRgb(280, 180));
    EXPECT_EQ(0xFF0000u, ScreenRgb(40, 40));
    EXPECT_EQ(0x0000FFu, ScreenRgb(120, 40));
}
