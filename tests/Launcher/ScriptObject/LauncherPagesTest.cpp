// Script methods for pages, addresses and menus through the real script
// host, and the page and menu lists of the application record.
#include "Launcher/LauncherFixture.h"

#include <objidl.h>
#include <gdiplus.h>

#include <cstdio>

#include "Launcher/App/RunState.h"
#include "Launcher/Browser/BrowserHost.h"
#include "Launcher/CaptionClick.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Browser/WebWindow.h"
#include "Launcher/WebBrowserStandIn/WebBrowserStandIn.h"
#include "Platform/SystemInfo.h"
#include "Support/LogCapture.h"
#include "Support/Waiting.h"

using namespace Tavro;

namespace
{

// What the sender program sends the launcher window once a command line
// that names it has run.
const UINT _SENT_BY_COMMAND_LINE = WM_USER + 500;
// Counts how often the window got _SENT_BY_COMMAND_LINE; the command-line test sets it to 0 before
// clicking and then waits for it to rise above 0.
int sSentByCommandLine;
// Installed as the window's mOnMessage handler; it only counts and answers false for every message
// it sees.
bool CountSentByCommandLine(const WindowMessage& message)
{
    // Only the message the sender program posts adds 1; every other message adds 0, so ordinary
    // window traffic cannot satisfy the wait.
    sSentByCommandLine += message.mMessage == _SENT_BY_COMMAND_LINE ? 1 : 0;
    return false;
}

// The sender program: beside this test, or in the room's folder above the
// folder of this test's own; empty when neither holds it.
std::wstring SenderPath()
{
    // The loop starts from the module path itself, so its first cut removes the file name. Round 0
    // therefore looks beside the test and round 1 one folder above it.
    std::wstring folder = GetModulePath().Get();
    for (int up = 0; up < 2; up++)
    {
        // Example: "C:\r\bin\t.exe" becomes "C:\r\bin" in round 0 and "C:\r" in round 1, and the
        // program name is appended to each.
        folder = folder.substr(0, folder.find_last_of(L'\\'));
        std::wstring sender = folder + L"\\Launcher_InvokeSender.exe";
        if (GetFileAttributesW(sender.c_str()) != INVALID_FILE_ATTRIBUTES)
            return sender;
    }
    // An empty result is checked by the command-line test before SenderCommandLine is built,
    // because an empty path would quote an empty program name.
    return std::wstring();
}

// A command line that runs the sender program against the window.
std::wstring SenderCommandLine(HWND window)
{
    std::wstring sender = SenderPath();
    wchar_t arguments[64];
    // The handle and the message number are both written in hex. WM_USER + 500 is 0x5F4, so a
    // window 0x1a2b gives " 1a2b 5f4"; 64 wide characters hold both at their longest.
    swprintf(arguments, 64, L" %llx %x", (unsigned long long) (uintptr_t) window, _SENT_BY_COMMAND_LINE);
    // The quotes keep a sender path that contains spaces together as one program name.
    return L"\"" + sender + L"\"" + arguments;
}

} // namespace

class LauncherPages : public LauncherTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_EQ(S_OK, WebBrowserStandIn_Register());
        WebBrowserStandIn_ClearJournal();
        LauncherTest::SetUp();
    }
    void TearDown() override
    {
        LauncherTest::TearDown();
        EXPECT_TRUE(WebBrowserStandIn::PumpUntilIdle());
        EXPECT_EQ(0, WebBrowserStandIn_LiveObjects());
        WebBrowserStandIn_Revoke();
        OleUninitialize();
    }

    // Looks for an exact, whole-line match, so "navigate <address>" must match the journal entry
    // character for character.
    bool JournalHas(const std::wstring& line)
    {
        for (const std::wstring& entry : WebBrowserStandIn::Journal())
            if (entry == line)
                return true;
        return false;
    }
};

// Each case starts from a fresh stage of -1. Within a case, the later of startGame, addWebWindow
// (kind 0 only, not kind 5) or startLoader sets the stage: 0, 1 or 2.
TEST_F(LauncherPages, LastStartCallDecidesTheStage)
{
    struct Case
    {
        const wchar_t* script;
        int stage;
    } cases[] = {
        {L"_launcher:addWebWindow(0, 0, 0, 0, 'http://127.0.0.1:1/a', 0, false, 0):startGame('http://g')", 0},
        {L"_launcher:startGame('http://g'):addWebWindow(0, 0, 0, 0, 'http://127.0.0.1:1/a', 0, false, 0)", 1},
        {L"_launcher:startGame('http://g'):addWebWindow(0, 0, 0, 0, 'http://127.0.0.1:1/a', 0, false, 5)", 0},
        {L"_launcher:startGame('http://g'):startLoader('PLAIN.LOD')", 2},
    };
    // Frame 0 is made once here, and every case reuses it.
    ASSERT_TRUE(Run(L"_launcher:newFrameWin(0, 'main', 0, 0, 800, 600, 1)"));
    for (const Case& c : cases)
    {
        mClient->mStage = -1;
        ASSERT_TRUE(Run(c.script)) << LastError();
        EXPECT_EQ(c.stage, mClient->mStage) << c.script;
    }
    // A missing frame changed neither the stage nor the page address.
    EXPECT_EQ(L"http://127.0.0.1:1/a", Str(mClient->mPageURL));
    EXPECT_EQ(L"http://g", Str(mClient->mStartURL));
    // Removes the loader file that startLoader left at mLoaderPath.
    DeleteFileW(mClient->mLoaderPath.Get());
}

TEST_F(LauncherPages, WebWindowBecomesTheFramesHiddenDefaultPage)
{
    // Set before the script runs, so the page's site takes it up; mScrollBars == 1 below shows
    // that it did.
    mClient->mEnableScrollBar = 1;
    ASSERT_TRUE(Run(L"_launcher:gotoURL('http://127.0.0.1:1/early')"
                    L"_launcher:newFrameWin(0, 'main', 0, 0, 800, 600, 1)"
                    L"_launcher:addWebWindow(345, 250, 640, 345, 'http://127.0.0.1:1/entry', 2, true, 0)"));
    // The gotoURL issued before any page existed navigated nothing.
    EXPECT_FALSE(JournalHas(L"navigate http://127.0.0.1:1/early"));
    FrameWindow* frame = mClient->mFrames[0];
    ASSERT_EQ(1u, mClient->mPages.GetLength());
    WebWindow* page = mClient->mPages[0].mPage;
    // The kind-2 page from addWebWindow is registered with id -1, and that is the entry
    // FindDefaultPage returns.
    EXPECT_EQ(-1, mClient->mPages[0].mId);
    EXPECT_EQ(page, mClient->FindDefaultPage());
    EXPECT_EQ(page->mWindow, frame->mPage);
    EXPECT_EQ(345, frame->mPageX);
    EXPECT_EQ(250, frame->mPageY);
    EXPECT_EQ(640, frame->mPageWidth);
    EXPECT_EQ(345, frame->mPageHeight);
    EXPECT_EQ(0, frame->mPageFollows);
    EXPECT_FALSE(IsWindowVisible(page->mWindow));
    EXPECT_EQ(1, page->mForce);
    ASSERT_NE(nullptr, page->mSite);
    EXPECT_EQ(1u, page->mSite->mScrollBars);
    EXPECT_EQ(0u, page->mSite->mContextMenu);

    // Registering again keeps one entry; a second page of another kind
    // clears the frame's page window and keeps its page size.
    mClient->mPages[0].mId = 4;
    // Registering a page that is already listed keeps a single entry and puts its id back to -1
    // (here from 4).
    mClient->RegisterPage(page);
    EXPECT_EQ(1u, mClient->mPages.GetLength());
    EXPECT_EQ(-1, mClient->mPages[0].mId);
    ASSERT_TRUE(Run(L"_launcher:addWebWindow(0, 0, 0, 0, 'http://127.0.0.1:1/other', 0, false, 0)"
                    L"_launcher:gotoURL('http://127.0.0.1:1/next')"));
    // After the kind-0 page is added, the frame no longer points at the first page, yet its stored
    // page size of 640 stays.
    EXPECT_EQ(nullptr, frame->mPage);
    EXPECT_EQ(640, frame->mPageWidth);
    EXPECT_EQ(2u, mClient->mPages.GetLength());
    EXPECT_TRUE(JournalHas(L"navigate http://127.0.0.1:1/next"));

    // Removing by window handle drops only the first page; the kind-0 page stays.
    mClient->RemovePage(page->mWindow);
    EXPECT_EQ(1u, mClient->mPages.GetLength());
}

// Six calls give four items. The URL item with id 0 and the one with id 1001 are not kept, while
// id 1000 with an empty address is kept.
TEST_F(LauncherPages, ClassicMenuItems)
{
    ASSERT_TRUE(Run(L"_launcher:addGameMenu('Game', 0, false):addRefreshMenu('Refresh', 7, true)"
                    L"_launcher:addURLMenu(0, 'zero', 'http://z', 0, false)"
                    L"_launcher:addURLMenu(5, 'site', 'http://s', 0, true)"
                    L"_launcher:addURLMenu(1000, 'game too', '', 0, false)"
                    L"_launcher:addURLMenu(1001, 'refused', 'http://r', 0, false)"));
    struct Expected
    {
        _dword id;
        const wchar_t* text;
        const wchar_t* url;
        _dword value;
        _byte flag;
    } expected[] = {
        {1000, L"Game", L"", 0, 0},
        {1001, L"Refresh", L"", 7, 1},
        {5, L"site", L"http://s", 0, 1},
        {1000, L"game too", L"", 0, 0},
    };
    ASSERT_EQ(4u, mClient->mMenus.GetLength());
    for (_dword i = 0; i < 4; i++)
    {
        const MenuItem& item = mClient->mMenus[i];
        EXPECT_EQ(expected[i].id, item.mId) << i;
        EXPECT_EQ(expected[i].text, Str(item.mText)) << i;
        EXPECT_EQ(expected[i].url, Str(item.mURL)) << i;
        EXPECT_EQ(expected[i].value, item.mValue) << i;
        EXPECT_EQ(expected[i].flag, item.mFlag) << i;
        EXPECT_EQ(0, item.mSkip) << i;
    }
    // Building hands them to the launcher window and empties the list.
    mClient->BuildMenus();
    // BuildMenus hands the items to the window's list and empties the client's list.
    EXPECT_EQ(0u, mClient->mMenus.GetLength());
    ASSERT_EQ(4u, mWindow->mMenuItems.GetLength());
    // Index 2 is the 'site' item; its address becomes the second text. As the only item with flag
    // 1, it is also the one expected to be right-justified in the menu bar.
    EXPECT_EQ(L"http://s", Str(mWindow->mMenuItems[2].mSecondText));
    ASSERT_NE(nullptr, mWindow->mMenuBar);
    MENUITEMINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE;
    ASSERT_TRUE(GetMenuItemInfoW(mWindow->mMenuBar, 2, TRUE, &info));
    EXPECT_NE(0u, info.fType & MFT_RIGHTJUSTIFY);
}

// Empty texts are skipped and calls append. So ('', 'a', '', 'b') then ('c') gives a, b, c; an
// empty exit address or kick function leaves the earlier value in place.
TEST_F(LauncherPages, AddressListsAndPageRoles)
{
    ASSERT_TRUE(Run(L"_launcher:setFrameURLs('', 'a', '', 'b'):setFrameURLs('c')"
                    L"_launcher:setQuietURLs('q1', '', '', ''):setExitURL('http://exit'):setExitURL('')"
                    L"_launcher:setLogoffURL(''):setLogoffURL('http://off'):setKickFunc('back_login'):setKickFunc('')"
                    L"_launcher:setIMParams(1, 2, 3, 4, 5, 6, 's1', 's2'):setIMTitleBg('t.png')"
                    L"_launcher:setIMCloseButton('n.png', 'h.png', 7, 8):setVideoParams(9, 10, 'v')"
                    L"_launcher:setVideoTitleBg('vt.png'):setVideoCloseButton('vn', 'vh', 11, 12)"));
    ASSERT_EQ(3u, mClient->mFrameURLs.GetLength());
    EXPECT_EQ(L"a", Str(mClient->mFrameURLs[0]));
    EXPECT_EQ(L"b", Str(mClient->mFrameURLs[1]));
    EXPECT_EQ(L"c", Str(mClient->mFrameURLs[2]));
    ASSERT_EQ(1u, mClient->mQuietURLs.GetLength());
    EXPECT_EQ(L"http://exit", Str(mClient->mExitURL));
    EXPECT_EQ(L"http://off", Str(mClient->mLogoffURL));
    EXPECT_EQ(L"back_login", Str(mClient->mKickFunc));
    // The sixth setIMParams argument, 6, lands at index 5; the fourth close-button argument, 8, is
    // its y.
    EXPECT_EQ(6u, mClient->mIMParams[5]);
    EXPECT_EQ(L"s2", Str(mClient->mIMText2));
    EXPECT_EQ(8u, mClient->mIMCloseY);
    EXPECT_EQ(10u, mClient->mVideoParams[1]);
    EXPECT_EQ(L"vh", Str(mClient->mVideoCloseHover));
    EXPECT_EQ(12u, mClient->mVideoCloseY);
}

// Every page address the script sets names one of the publisher's sites;
// download addresses and texts without a host name none.
TEST_F(LauncherPages, PageAddressesNameThePublishersSites)
{
    ASSERT_TRUE(Run(L"_launcher:newFrameWin(0, 'main', 0, 0, 800, 600, 1)"));
    struct Case
    {
        const wchar_t* mScript;
        const wchar_t* mSameSite;    // null: the script names no site
    } cases[] = {
        {L"_launcher:startGame('http://www.start.com/portal')", L"https://s1.start.com:8443/game"},
        {L"_launcher:addWebWindow(0, 0, 0, 0, 'http://window.com/entry', 2, false, 0)", L"http://window.com/x"},
        {L"_launcher:gotoURL('http://goto.com.cn/')", L"http://goto.com.cn/"},
        {L"_launcher:setFrameURLs('', 'http://frame.com/lobby', '', '')", L"http://www.frame.com/"},
        {L"_launcher:setQuietURLs('mod=game', 'http://quiet.com/play', '', '')", L"http://quiet.com/"},
        {L"_launcher:setExitURL('http://exit.com/')", L"http://exit.com/"},
        {L"_launcher:setLogoffURL('http://logoff.com/')", L"http://logoff.com/"},
        {L"_launcher:addURLMenu(5, 'Pay', 'http://pay.com/', 0, false)", L"http://pay.com/"},
        {L"_launcher:addCustomURLMenu(true, 3, 7, 'http://site.com/', 'RED.PNG', '', '', 'Site', 2, '')",
         L"http://site.com/"},
        {L"_launcher:setQuietURLs('mod=game', '', '', '')", nullptr},
        {L"_launcher:setupPlugin('http://plugin.com/setup.exe')", nullptr},
        {L"_launcher:addURLMenu(1001, 'No', 'http://refused.com/', 0, false)", nullptr},
    };
    for (const Case& item : cases)
    {
        // The site list is cleared per case, so each case proves only the site its own script
        // named.
        mClient->mSites.Clear();
        ASSERT_TRUE(Run(item.mScript)) << LastError();
        if (item.mSameSite != nullptr)
        {
            EXPECT_TRUE(mClient->mSites.IsOnSites(StringPtr(item.mSameSite))) << item.mScript;
        }
        // None of these may count as a site: other.com is never set, com.cn is only a suffix, the
        // plugin address is a download, and "game" has no dot.
        for (const wchar_t* other : {L"http://other.com/", L"http://com.cn/", L"http://plugin.com/", L"http://game/"})
            EXPECT_FALSE(mClient->mSites.IsOnSites(StringPtr(other))) << item.mScript << L" " << other;
    }
}

TEST_F(LauncherPages, CustomTitleBarButtons)
{
    ASSERT_TRUE(Run(
        L"_launcher:addCustomCloseButton(1, 'RED.PNG', 'BLUE.PNG', 'MISSING.PNG', 'close')"
        L"_launcher:addCustomMaxButton(2, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'max')"
        L"_launcher:addCustomRestoreButton(2, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'restore')"
        L"_launcher:addCustomRefreshMenu(true, 6, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'Refresh', 2, 'YELLOW.PNG')"
        L"_launcher:addCustomURLMenu(true, 3, 7, 'http://pay', 'MISSING.PNG', '', '', 'Pay', 2, '')"
        L"_launcher:addCustomIMMenu(false, 1, 'RED.PNG', '', '', 'IM', 'imurl', 'imflag', 3, '', 'YELLOW.PNG')"
        L"_launcher:addCustomDropDownMenu(true, 2, 'RED.PNG', '', '', 'cur', 'name', 'url', 't4')"));
    // No close button: its pressed image is missing.
    EXPECT_EQ(nullptr, mWindow->FindItem(1005));
    // Only the max (1006) and restore (1007) buttons exist, shown for normal and for maximized
    // windows respectively.
    ASSERT_EQ(2u, mWindow->mTitleButtons.GetLength());
    EXPECT_EQ(1006, mWindow->mTitleButtons[0].mId);
    EXPECT_EQ(TitleItem::_SHOW_NORMAL, mWindow->mTitleButtons[0].mVisibility);
    EXPECT_EQ(1007, mWindow->mTitleButtons[1].mId);
    EXPECT_EQ(TitleItem::_SHOW_MAXIMIZED, mWindow->mTitleButtons[1].mVisibility);
    // Plain buttons stand from the left by position; a missing image still
    // makes its button.
    ASSERT_EQ(2u, mWindow->mLeftItems.GetLength());
    // Left items are ordered by position, not by call order: the URL menu at position 3 (id 7)
    // comes before the refresh menu at position 6 (id 1001).
    EXPECT_EQ(7, mWindow->mLeftItems[0].mId);
    // MISSING.PNG gives a null image, and the button is still made.
    EXPECT_EQ(nullptr, mWindow->mLeftItems[0].mImages[0]);
    EXPECT_EQ(L"Pay", Str(mWindow->mLeftItems[0].mLabel));
    EXPECT_EQ(1001, mWindow->mLeftItems[1].mId);
    EXPECT_EQ(2, mWindow->mLeftItems[1].mTextTop);
    // The hover badge waits until the item is first drawn hovered.
    EXPECT_EQ(nullptr, mWindow->mLeftItems[1].mHoverBadge);
    // Decoding the waiting images loads YELLOW.PNG into the hover badge.
    LauncherWindow::DecodeWaitingImages(mWindow->mLeftItems[1]);
    EXPECT_NE(nullptr, mWindow->mLeftItems[1].mHoverBadge);
    // Server-data buttons stand from the right.
    ASSERT_EQ(2u, mWindow->mRightItems.GetLength());
    // The IM menu (position 1, first argument false) sits at the right with visibility 0 and a
    // badge; the drop-down (position 2) follows as 1012.
    EXPECT_EQ(1010, mWindow->mRightItems[0].mId);
    EXPECT_EQ(0, mWindow->mRightItems[0].mVisibility);
    EXPECT_NE(nullptr, mWindow->mRightItems[0].mBadge);
    EXPECT_EQ(1012, mWindow->mRightItems[1].mId);
    EXPECT_EQ(L"imurl", Str(mClient->mServerDataLabels.mIMUrlLabel));
    EXPECT_EQ(L"url", Str(mClient->mServerDataLabels.mServerURLLabel));
    // Their menu items stay out of the classic menu.
    ASSERT_EQ(6u, mClient->mMenus.GetLength());
    for (_dword i = 0; i < mClient->mMenus.GetLength(); i++)
    {
        EXPECT_EQ(1, mClient->mMenus[i].mSkip);
        EXPECT_EQ((_dword) -1, mClient->mMenus[i].mValue);
    }
    EXPECT_EQ(L"http://pay", Str(mClient->mMenus[3].mURL));

    // Without the main window record nothing is added.
    mClient->mMainWindow = nullptr;
    ASSERT_TRUE(Run(L"_launcher:addCustomMinButton(3, 'RED.PNG', 'BLUE.PNG', 'GREEN.PNG', 'min')"
                    L"_launcher:addCustomBossMenu(true, 1, 'RED.PNG', '', '', 'Boss', 2, '')"));
    EXPECT_EQ(6u, mClient->mMenus.GetLength());
}

// A menu command opens the address its item was given, never its text: the
// classic menu's item through WM_COMMAND, a custom button through a click on
// the caption. Command 0 runs its command line; the VIP line button opens
// nothing before the server data gives it an address.
TEST_F(LauncherPages, MenuCommandsOpenTheirItemsAddress)
{
    // A real window is created here, because WM_COMMAND and caption clicks need an HWND.
    POINT position = {40, 40};
    SIZE size = {800, 600};
    ASSERT_TRUE(mWindow->Create(StringPtr(L"Launcher"), position, size, 0x71));
    HWND window = mWindow->mWindow;
    ShowWindow(window, SW_SHOW);
    // WM_COMMAND goes through LauncherMessages::OnCommand, and the sender's message reaches the
    // counter.
    mWindow->mOnCommand = &LauncherMessages::OnCommand;
    mWindow->mOnMessage = &CountSentByCommandLine;
    sSentByCommandLine = 0;
    // Without it the shell's error box for a missing program would wait for
    // someone to close it.
    ASSERT_FALSE(SenderPath().empty()) << "Launcher_InvokeSender.exe is not beside the test or above it";
    ASSERT_TRUE(Run(L"_launcher:setCustomTitleBarBackground('RED.PNG', 'GREEN.PNG', 'BLUE.PNG')"
                    L"_launcher:addURLMenu(5, 'Pay', 'http://127.0.0.1:1/pay', 0, false)"
                    L"_launcher:addCustomURLMenu(true, 3, 7, 'http://127.0.0.1:1/site', 'RED.PNG', '', '', 'Site', 2,"
                    L"  '')"
                    L"_launcher:addCustomURLMenu(true, 4, 0, [[" + SenderCommandLine(window) +
                    L"]], 'RED.PNG', '', '', 'Run', 2, '')"
                    L"_launcher:addCustomIMMenu(true, 1, 'RED.PNG', '', '', 'VIP', 'im', 'flag', 2, '', '')"))
        << LastError();
    mClient->BuildMenus();
    // SWP_FRAMECHANGED makes the window recompute its frame after BuildMenus, before any caption
    // item is clicked.
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);

    struct Case
    {
        const char*    mName;
        bool           mCaption;    // a click on the caption, else the menu command
        int            mId;
        const wchar_t* mAddress;
    } cases[] = {
        {"classic menu item", false, 5, L"http://127.0.0.1:1/pay"},
        {"caption button", true, 7, L"http://127.0.0.1:1/site"},
    };
    for (const Case& item : cases)
    {
        LogCapture log;
        // The journal is cleared per case, so a navigation from the previous case cannot pass this
        // one.
        WebBrowserStandIn_ClearJournal();
        if (item.mCaption)
            ASSERT_TRUE(ClickCaptionItem(*mWindow, item.mId)) << item.mName;
        else
            SendMessageW(window, WM_COMMAND, (WPARAM) item.mId, 0);
        EXPECT_TRUE(log.TraceContains(std::wstring(L"[MC] Show web page at: ") + item.mAddress)) << item.mName;
        EXPECT_TRUE(JournalHas(std::wstring(L"navigate ") + item.mAddress)) << item.mName;
        ASSERT_NE(0u, mClient->mPages.GetLength()) << item.mName;
        // The newest page carries the item's id: 5 for the classic item, 7 for the caption button.
        EXPECT_EQ(item.mId, mClient->mPages[mClient->mPages.GetLength() - 1].mId) << item.mName;
    }

    // Command 0: the sender program runs and reaches the window.
    ASSERT_TRUE(ClickCaptionItem(*mWindow, 0));
    EXPECT_TRUE(WaitUntil(
        [] {
            WebBrowserStandIn::PumpUntilIdle(100);
            return sSentByCommandLine > 0;
        },
        60000));

    // The VIP line button before the server data: no popup, no address.
    LogCapture log(LogCapture::_SHARED);
    // 1010 is the id the IM menu's button gets, as in CustomTitleBarButtons; without server data,
    // the click must neither open a popup nor log a refusal.
    ASSERT_TRUE(ClickCaptionItem(*mWindow, 1010));
    EXPECT_EQ(nullptr, sIMPopup);
    EXPECT_FALSE(log.TraceContains(L"[MC] Popup refused"));
}
