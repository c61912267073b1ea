// Script methods for frames, skin and controls through the real script host:
// frames built by a script, refused indexes, user buttons with onClick, the
// messages a script may send, and the main window's skin settings.
#include "Launcher/LauncherFixture.h"

#include <objidl.h>
#include <gdiplus.h>
#include <commctrl.h>

#include <vector>

#include "Launcher/Window/FrameWindow.h"

using namespace Tavro;

namespace
{

// Where test frames stand on the screen: clear of the windows that the
// loading-screen test programs show at the top left of the same display at
// the same time. A pointer put over another program's window makes that
// program report a pointer event, which may reach the system after our next
// move and put the cursor back where it was.
const int _FRAME_X = 680;
// The frame stands at the screen point (680, 460), so a client point (x, y) is the screen point
// (680 + x, 460 + y).
const int _FRAME_Y = 460;

// The recorder appends here, and each test clears the vector in SetUp.
std::vector<FrameMessage> sMessages;

// The launcher's own dialog messages that reach a frame.
bool RecordMessage(const FrameMessage& message)
{
    // The range runs from WM_USER + 60 to WM_USER + 199, which is 1084 to 1223. It is wider than
    // the set of messages sendMsg delivers, so a refused message such as 1123 would still show up
    // here if it were ever sent.
    if (message.mMessage >= WM_USER + 60 && message.mMessage < WM_USER + 200)
        sMessages.push_back(message);
    // Returning false presumably leaves the frame's own handling of the message in place.
    return false;
}

// A click on a user button runs its handler, as the start-up code's hook does.
void ClickButton(int kind, uintptr_t id, FrameWindow*)
{
    // The button's id carries its TavroLauncherButton object, so a click on a user button runs
    // that object's Click, which calls the script's onClick.
    if (kind == FrameButton::_KIND_USER && id != 0)
        reinterpret_cast<TavroLauncherButton*>(id)->Click();
}

void DrainMessages()
{
    MSG message;
    // Posted work from the repositioning is handled before the cursor moves, so it cannot land
    // between the move and the click messages.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
}

} // namespace

class LauncherFrames : public LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        sMessages.clear();
        // Both hooks are static on FrameWindow and shared by every frame, so TearDown must reset
        // them to null before the next fixture runs.
        FrameWindow::OnMessage = &RecordMessage;
        FrameWindow::OnButton = &ClickButton;
    }
    void TearDown() override
    {
        FrameWindow::OnMessage = nullptr;
        FrameWindow::OnButton = nullptr;
        LauncherTest::TearDown();
    }

    // Shows frame index at the test position and clicks the client point.
    void ClickAt(_dword index, int x, int y)
    {
        FrameWindow* frame = mClient->mFrames[index];
        ASSERT_NE(nullptr, frame);
        // Topmost and shown, the frame is under the cursor set next, rather than behind another
        // window.
        SetWindowPos(frame->mWindow, HWND_TOPMOST, _FRAME_X, _FRAME_Y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        DrainMessages();
        // SetCursorPos and WM_NCHITTEST take screen coordinates, while the button messages below
        // take client coordinates.
        ASSERT_TRUE(SetCursorPos(_FRAME_X + x, _FRAME_Y + y));
        // The frame gets a hit test for the point before the button messages, as it would for a
        // real click.
        SendMessageW(frame->mWindow, WM_NCHITTEST, 0, MAKELPARAM(_FRAME_X + x, _FRAME_Y + y));
        SendMessageW(frame->mWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        SendMessageW(frame->mWindow, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    }
};

TEST_F(LauncherFrames, BossKeyFrameBuiltByScriptSendsItsMessageOnClick)
{
    // The boss-key state is set before the script builds frame 2, and the checkbox and hotkey box
    // below show it: checked, key 0x0641.
    mClient->mBossKeyEnabled = 1;
    mClient->mBossHotKey = 0x0641;
    std::wstring script = LR"(
        _launcher:newFrameWin(0, 'main', 0, 0, 800, 600, 0)
        _launcher:newFrameWin(2, '老板键', 0, 0, 349, 164, 2)
        _launcher:setBackground('GREEN.PNG', 2)
        ok = _launcher:addUserButton(40, 100, 60, 30, 'RED.PNG', 'BLUE.PNG', 'YELLOW.PNG', 1, 2)
        ok.onClick = function() clicked = (clicked or 0) + 1 _launcher:sendMsg(1024 + 102, 2, 0) end
        _launcher:addCloseButton(320, 5, 20, 20, 'RED.PNG', 'BLUE.PNG', 'YELLOW.PNG', 2)
        _launcher:addCheckBox(0, 20, 40, 16, 16, 2)
        _launcher:addHotkeyBox(0, 60, 40, 200, 20, '黑体', 0xFFF064, 12, 0xFFFF00, 2)
    )";
    // Frame 2 gets a user button and a close button; the checkbox and hotkey box are not counted
    // in mButtons.
    ASSERT_TRUE(Run(script)) << LastError();
    FrameWindow* frame = mClient->mFrames[2];
    ASSERT_NE(nullptr, frame);
    ASSERT_EQ(2u, frame->mButtons.GetLength());
    EXPECT_EQ(FrameButton::_KIND_USER, frame->mButtons[0].mKind);
    EXPECT_EQ(1, frame->mButtons[0].mHandCursor);
    // The hidden dialog's images wait for its first paint.
    EXPECT_EQ(nullptr, frame->mBackground);
    // DecodeImages decodes the background without waiting for a paint.
    frame->DecodeImages();
    EXPECT_NE(nullptr, frame->mBackground);
    EXPECT_TRUE(frame->GetCheck(0));
    EXPECT_EQ(0x0641u, frame->GetHotKey(0));

    // The script keeps no reference of its own: the frame's button keeps it.
    ASSERT_TRUE(Run(L"ok = nil collectgarbage() collectgarbage()"));
    // (50, 110) lies inside the user button at 40..100 by 100..130.
    ClickAt(2, 50, 110);
    EXPECT_EQ(L"1", Text(L"clicked"));
    // 1024 + 102 is WM_USER + 102, inside the recorder's range, so exactly one message is
    // recorded.
    ASSERT_EQ(1u, sMessages.size());
    EXPECT_EQ((UINT) (WM_USER + 102), sMessages[0].mMessage);
    EXPECT_EQ(2u, sMessages[0].mWParam);
    EXPECT_EQ(0, sMessages[0].mLParam);
    // The main window is not shown: frame 0 receives it.
    EXPECT_EQ(mClient->mFrames[0], sMessages[0].mFrame);
}

// The script host holds a user button's object for its frame; a deleted
// frame lets the hold go, and the objects the script no longer refers to
// are collected.
TEST_F(LauncherFrames, ADeletedFrameReleasesItsUserButtons)
{
    // The weak-keyed table "seen" counts button objects that are still alive without keeping them
    // alive itself. live() runs two collections before counting.
    ASSERT_TRUE(Run(L"_launcher:newFrameWin(2, 'dialog', 0, 0, 300, 200, 0)\n"
                    L"seen = setmetatable({}, {__mode = 'k'})\n"
                    L"for i = 1, 3 do\n"
                    L"    local b = _launcher:addUserButton(10 * i, 10, 8, 8, 'RED.PNG', '', '', 0, 2)\n"
                    L"    b.onClick = function() end\n"
                    L"    seen[b] = true\n"
                    L"end\n"
                    L"function live() collectgarbage() collectgarbage() local n = 0 "
                    L"for _ in pairs(seen) do n = n + 1 end return n end"))
        << LastError();
    EXPECT_EQ(L"3", Text(L"live()"));
    // Deleting the frame clears its slot in mClient->mFrames.
    delete mClient->mFrames[2];
    ASSERT_EQ(nullptr, mClient->mFrames[2]);
    // With the frame gone nothing holds the three button objects, so a collection leaves the weak
    // table empty.
    EXPECT_EQ(L"0", Text(L"live()"));
}

TEST_F(LauncherFrames, OnClickSetTwiceRunsOnlyTheSecondOnce)
{
    // The second assignment replaces the first handler, and reading onClick back gives nil.
    ASSERT_TRUE(Run(L"_launcher:newFrameWin(0, 'main', 0, 0, 300, 200, 1)\n"
                    L"b = _launcher:addUserButton(10, 10, 50, 30, 'RED.PNG', '', '', 0, 0)\n"
                    L"first, second = 0, 0 "
                    L"b.onClick = function() first = first + 1 end\n"
                    L"b.onClick = function() second = second + 1 end\n"
                    L"assert(b.onClick == nil)"))
        << LastError();
    ClickAt(0, 20, 20);
    EXPECT_EQ(L"0", Text(L"first"));
    EXPECT_EQ(L"1", Text(L"second"));
    // Anything but a function clears it.
    ASSERT_TRUE(Run(L"b.onClick = 5"));
    ClickAt(0, 20, 20);
    EXPECT_EQ(L"1", Text(L"second"));
}

TEST_F(LauncherFrames, RefusedIndexesChangeNothing)
{
    // Index 1 is already taken, so the second newFrameWin is ignored, keeping the title "first"
    // and the width 200. No frame is made at 7. addUserButton returns nil for frames 9 and 5.
    // resize and setBackground on absent frames still return the launcher, so the chained calls
    // keep running.
    ASSERT_TRUE(Run(L"_launcher:newFrameWin(1, 'first', 10, 20, 200, 100, 1)"
                    L"_launcher:newFrameWin(1, 'second', 30, 40, 300, 150, 2)"
                    L"_launcher:newFrameWin(7, 'none', 0, 0, 100, 100, 1)"
                    L"assert(_launcher:addUserButton(0, 0, 10, 10, 'RED.PNG', '', '', 0, 9) == nil)"
                    L"assert(_launcher:addUserButton(0, 0, 10, 10, 'RED.PNG', '', '', 0, 5) == nil)"
                    L"_launcher:resize(0, 0, 50, 50, 7):resize(0, 0, 50, 50, 5)"
                    L"_launcher:setBackground('RED.PNG', 7):setBackground('RED.PNG', 5)"
                    L"_launcher:addLabel(1, 0, 0, 10, 10, 'x', '', 0, 12, 0, 6)"))
        << LastError();
    FrameWindow* frame = mClient->mFrames[1];
    ASSERT_NE(nullptr, frame);
    wchar_t title[64] = {};
    GetWindowTextW(frame->mWindow, title, 64);
    EXPECT_STREQ(L"first", title);
    for (_dword i = 0; i < MicroClient::_FRAME_SLOTS; i++)
        EXPECT_EQ(i == 1, mClient->mFrames[i] != nullptr) << i;
    RECT rect;
    GetWindowRect(frame->mWindow, &rect);
    EXPECT_EQ(200, rect.right - rect.left);

    // A missing image keeps the old background.
    ASSERT_TRUE(Run(L"_launcher:setBackground('RED.PNG', 1)"));
    frame->DecodeImages();
    Gdiplus::Image* background = frame->mBackground;
    ASSERT_NE(nullptr, background);
    // In one chain the missing image leaves the decoded background as it was, while the resize
    // still applies, giving width 120 and top 6.
    ASSERT_TRUE(Run(L"_launcher:setBackground('MISSING.PNG', 1):resize(5, 6, 120, 90, 1)"));
    EXPECT_EQ(background, frame->mBackground);
    GetWindowRect(frame->mWindow, &rect);
    EXPECT_EQ(120, rect.right - rect.left);
    EXPECT_EQ(6, rect.top);
}

TEST_F(LauncherFrames, ControlsTakeTheirArgumentsInOrder)
{
    // The arguments are read as id, x, y, width, height, text, face, colour, font height,
    // alignment and frame index. The label's right edge is 10 + 100 = 110, its bottom 20 + 30 =
    // 50, and the bar's right edge 5 + 200 = 205.
    ASSERT_TRUE(Run(L"_launcher:newFrameWin(6, 'copy', 0, 0, 325, 149, 1)"
                    L"_launcher:addLabel(3, 10, 20, 100, 30, '文字', 'Arial', 0x123456, 14, 7, 6)"
                    L"_launcher:addProgressBar(4, 5, 6, 200, 20, '黑体', 0xFFFFFF, 14, 1, 'BLUE.PNG', 'RED.PNG', 6)"
                    L"_launcher:addComboBox(8, 1, 2, 150, 24, 'Arial', 1, 16, 2, 6)"))
        << LastError();
    FrameWindow* frame = mClient->mFrames[6];
    ASSERT_NE(nullptr, frame);
    ASSERT_EQ(1u, frame->mLabels.GetLength());
    const FrameLabel& label = frame->mLabels[0];
    EXPECT_EQ(3u, label.mId);
    EXPECT_EQ(110, label.mRect.right);
    EXPECT_EQ(50, label.mRect.bottom);
    EXPECT_EQ(L"文字", Str(label.mText));
    EXPECT_EQ(L"Arial", Str(label.mFace));
    EXPECT_EQ(0x123456u, label.mColour);
    EXPECT_EQ(14, label.mHeight);
    EXPECT_EQ(0, label.mAlignment);   // 7 is no alignment: left
    ASSERT_EQ(1u, frame->mProgressBars.GetLength());
    const FrameProgressBar& bar = frame->mProgressBars[0];
    EXPECT_EQ(4u, bar.mId);
    EXPECT_EQ(205, bar.mRect.right);
    EXPECT_EQ(1, bar.mAlignment);
    EXPECT_EQ(14, bar.mSize);
    frame->DecodeImages();
    ASSERT_NE(nullptr, bar.mFrontImage);
    ASSERT_NE(nullptr, bar.mBackImage);
    // The bar image is the front (the filled part), the track the back.
    Gdiplus::Color colour;
    // The later 'RED.PNG' argument becomes the front image, so its pixel reads opaque red. The
    // earlier 'BLUE.PNG' becomes the back and reads opaque blue.
    static_cast<Gdiplus::Bitmap*>(bar.mFrontImage)->GetPixel(1, 1, &colour);
    EXPECT_EQ(0xFFFF0000u, colour.GetValue());
    static_cast<Gdiplus::Bitmap*>(bar.mBackImage)->GetPixel(1, 1, &colour);
    EXPECT_EQ(0xFF0000FFu, colour.GetValue());
    ASSERT_EQ(1u, frame->mComboBoxes.GetLength());
    EXPECT_EQ(8u, frame->mComboBoxes[0].mId);
    EXPECT_EQ(16, frame->mComboBoxes[0].mHeight);
}

TEST_F(LauncherFrames, SendMsgCarriesOnlyTheLaunchersDialogMessages)
{
    // The cases show that sendMsg delivers only 1124..1129, which is WM_USER + 100 to WM_USER +
    // 105. 1123, 1130, 0x43E (1086) and 0x501 (1281) are dropped. wParam keeps only its low 16
    // bits, so 65537 arrives as 1, while lParam 4294967295 arrives whole as 0xFFFFFFFF.
    ASSERT_TRUE(Run(L"_launcher:newFrameWin(0, 'main', 0, 0, 300, 200, 1)"));
    struct Case
    {
        const wchar_t* script;
        UINT message;   // 0: nothing arrives
        WPARAM wParam;
        LPARAM lParam;
    } cases[] = {
        {L"_launcher:sendMsg(1124, 1, 7)", 1124, 1, 7},
        {L"_launcher:sendMsg(1129, 4, 0)", 1129, 4, 0},
        {L"_launcher:sendMsg(1129, 65537, 4294967295)", 1129, 1, (LPARAM) 0xFFFFFFFFu},
        {L"_launcher:sendMsg(1123, 1, 1)", 0, 0, 0},
        {L"_launcher:sendMsg(1130, 1, 1)", 0, 0, 0},
        {L"_launcher:sendMsg(0x43E, 1, 123456)", 0, 0, 0},
        {L"_launcher:sendMsg(0x501, 1, 123456)", 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        sMessages.clear();
        ASSERT_TRUE(Run(c.script)) << LastError();
        if (c.message == 0)
        {
            EXPECT_TRUE(sMessages.empty()) << c.script;
            continue;
        }
        ASSERT_EQ(1u, sMessages.size()) << c.script;
        EXPECT_EQ(c.message, sMessages[0].mMessage);
        EXPECT_EQ(c.wParam, sMessages[0].mWParam);
        EXPECT_EQ(c.lParam, sMessages[0].mLParam);
    }
}

// A missing resource on frame 4, or a resource aimed at the absent frame 7, leaves the window with
// no region, so GetWindowRgn reports ERROR. REGION.BIN on frame 4 then gives a region whose
// bounding box ends at 50 by 40.
TEST_F(LauncherFrames, RegionFromResourceShapesTheFrame)
{
    ASSERT_TRUE(Run(L"_launcher:newFrameWin(4, 'plugin', 0, 0, 356, 238, 1)"
                    L"_launcher:setupRegion('MISSING.BIN', 4):setupRegion('REGION.BIN', 7)"));
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(ERROR, GetWindowRgn(mClient->mFrames[4]->mWindow, region));
    ASSERT_TRUE(Run(L"_launcher:setupRegion('REGION.BIN', 4)"));
    ASSERT_NE(ERROR, GetWindowRgn(mClient->mFrames[4]->mWindow, region));
    RECT box;
    GetRgnBox(region, &box);
    EXPECT_EQ(50, box.right);
    EXPECT_EQ(40, box.bottom);
    DeleteObject(region);
}

// The three caption images are taken only as a set: one missing image leaves all of them null. A
// missing logo or icon likewise leaves that field null.
TEST_F(LauncherFrames, TitleBarSkinNeedsEveryImage)
{
    ASSERT_TRUE(Run(L"_launcher:setCustomTitleBarBackground('RED.PNG', 'GREEN.PNG', 'MISSING.PNG')"
                    L"_launcher:setCustomTitleBarIcon('MISSING.PNG'):setBackgroundLogo('MISSING.PNG')"));
    EXPECT_EQ(nullptr, mWindow->mTitleLeft);
    EXPECT_EQ(nullptr, mWindow->mTitleMiddle);
    EXPECT_EQ(nullptr, mWindow->mLogo);
    ASSERT_TRUE(Run(L"_launcher:setCustomTitleBarBackground('RED.PNG', 'GREEN.PNG', 'BLUE.PNG')"
                    L"_launcher:setCustomTitleBarIcon('YELLOW.PNG'):setBackgroundLogo('BLUE.PNG')"
                    L"_launcher:setCustomMenuBarMargins(24, 150, 97, 2):setCustomMenuTextColor(1, 2)"
                    L"_launcher:setMinSize(970, 700):setLoadingSize(1000, 600):setGameMargins(1, 2, 3, 4)"));
    EXPECT_NE(nullptr, mWindow->mTitleLeft);
    EXPECT_EQ(12u, mWindow->mTitleMiddle->GetWidth());
    EXPECT_NE(nullptr, mWindow->mTitleRight);
    ASSERT_NE(nullptr, mWindow->mTitleIcon);
    EXPECT_NE(nullptr, mWindow->mLogo);
    EXPECT_EQ(24, mWindow->mMenuTop);
    EXPECT_EQ(150, mWindow->mMenuLeft);
    EXPECT_EQ(97, mWindow->mMenuRightGap);
    EXPECT_EQ(2, mWindow->mTitleRightGap);
    EXPECT_EQ(1u, mWindow->mMenuColour);
    EXPECT_EQ(2u, mWindow->mMenuHoverColour);
    EXPECT_EQ(970, mWindow->mMinWidth);
    EXPECT_EQ(700, mWindow->mMinHeight);
    EXPECT_EQ(1000, mClient->mLoadingWidth);
    EXPECT_EQ(600, mClient->mLoadingHeight);
    EXPECT_EQ(3, mClient->mGameMargins[2]);
    // An empty icon resource leaves the bar without icon.
    ASSERT_TRUE(Run(L"_launcher:setCustomTitleBarIcon('EMPTY.PNG')"));
    EXPECT_EQ(nullptr, mWindow->mTitleIcon);
}

// Label 0 of the prompt frame takes the title and label 1 the message. Without the force flag, a
// call on a frame that is shown hides it and leaves its texts and kind as they were. With the
// force flag it stays shown and takes the new texts and kind.
TEST_F(LauncherFrames, ShowFrameTogglesAndFillsThePromptAndBossKeyFrames)
{
    ASSERT_TRUE(Run(L"_launcher:newFrameWin(3, 'prompt', 0, 0, 300, 150, 1)"
                    L"_launcher:addLabel(0, 0, 0, 100, 20, '', '', 0, 12, 0, 3)"
                    L"_launcher:addLabel(1, 0, 20, 100, 20, '', '', 0, 12, 0, 3)"
                    L"_launcher:newFrameWin(2, 'boss', 0, 0, 300, 150, 1)"
                    L"_launcher:addCheckBox(0, 20, 40, 16, 16, 2)"
                    L"_launcher:addHotkeyBox(0, 60, 40, 200, 20, '', 0, 12, 0, 2)"));
    FrameWindow* prompt = mClient->mFrames[3];
    mClient->ShowFrame(3, 40, 50, false, StringPtr(L"Exit"), StringPtr(L"Leave?"), MicroClient::_PROMPT_EXIT);
    EXPECT_TRUE(IsWindowVisible(prompt->mWindow));
    EXPECT_EQ(MicroClient::_PROMPT_EXIT, mClient->mPromptKind);
    EXPECT_EQ(L"Exit", Str(prompt->mLabels[0].mText));
    RECT rect;
    GetWindowRect(prompt->mWindow, &rect);
    EXPECT_EQ(40, rect.left);
    EXPECT_EQ(50, rect.top);
    // Forced with another kind: the new texts, still shown.
    mClient->ShowFrame(3, 40, 50, true, StringPtr(L"Clean"), StringPtr(L"Clean?"), MicroClient::_PROMPT_CLEAN_CACHE);
    EXPECT_TRUE(IsWindowVisible(prompt->mWindow));
    EXPECT_EQ(MicroClient::_PROMPT_CLEAN_CACHE, mClient->mPromptKind);
    EXPECT_EQ(L"Clean?", Str(prompt->mLabels[1].mText));
    // Not forced: hidden, nothing else changes.
    mClient->ShowFrame(3, 0, 0, false, StringPtr(L"x"), StringPtr(L"y"), MicroClient::_PROMPT_EXIT);
    EXPECT_FALSE(IsWindowVisible(prompt->mWindow));
    EXPECT_EQ(L"Clean?", Str(prompt->mLabels[1].mText));

    // The boss-key frame shows the stored state, 0x200 without a stored key.
    FrameWindow* boss = mClient->mFrames[2];
    mClient->mBossKeyEnabled = 1;
    mClient->ShowFrame(2, 10, 10, true, StringPtr(), StringPtr(), 0);
    EXPECT_TRUE(boss->GetCheck(0));
    // The frame shows 0x200 because no key is stored yet, while the enabled flag gives the check.
    EXPECT_EQ(0x200u, boss->GetHotKey(0));
    mClient->mBossKeyEnabled = 0;
    mClient->mBossHotKey = 0x0342;
    mClient->ShowFrame(2, 10, 10, true, StringPtr(), StringPtr(), 0);
    EXPECT_FALSE(boss->GetCheck(0));
    EXPECT_EQ(0x0342u, boss->GetHotKey(0));
    // Missing frames: nothing.
    mClient->ShowFrame(5, 0, 0, true, StringPtr(), StringPtr(), 0);
    mClient->ShowFrame(9, 0, 0, true, StringPtr(), StringPtr(), 0);
}
