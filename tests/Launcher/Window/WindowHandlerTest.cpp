// WindowHandler: the record from a window's first message on, creation by
// other means, nested creation, detaching, the record's end with the window,
// and posted pointer-carrying messages.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <vector>

#include "Launcher/Window/MainWindow.h"
#include "Launcher/Window/WindowHandler.h"

using namespace Tavro;

namespace
{

// Every window in these tests uses this class, which SetUp registers with WindowHandler::Procedure
// as its window procedure, so each message passes through WindowHandler before it reaches any
// record.
const wchar_t* const _CLASS_NAME = L"WindowHandlerTest Window";
const UINT _WM_PROBE   = WM_USER + 1;
// TestHandler answers a sent message of this number with _ANSWER, so the last test can tell
// whether the message reached the record.
const UINT _WM_POINTER = WM_USER + 62;     // one of the pointer-carrying numbers
// A value distinct from the 0 that DefWindowProcW returns for an unhandled user message, so a
// nonzero answer shows that a record handled it.
const LRESULT _ANSWER  = 0x5A5A;

// A record that notes its messages and what Of answered during each, and
// answers the probe message itself.
class TestHandler : public WindowHandler
{
public:
    // One entry per message; mRecord shows whether WindowHandler::Of already knew the record at
    // that moment, even during the creation messages.
    struct Seen
    {
        HWND           mWindow;
        UINT           mMessage;
        WindowHandler* mRecord;    // WindowHandler::Of(window) while handling
    };

    std::vector<Seen> mSeen;
    // Made by this record's WM_CREATE, when set.
    std::unique_ptr<TestHandler> mChild;
    // When true, WM_CREATE makes a child window with its own record, so the child's creation runs
    // nested inside the parent's.
    bool mCreateChild = false;

    // Passing a parent makes a WS_CHILD window under it; the tests treat a null result from
    // CreateFor as a failed creation.
    HWND Create(HWND parent = nullptr)
    {
        DWORD style = parent != nullptr ? WS_CHILD : WS_OVERLAPPEDWINDOW;
        return CreateFor(0, _CLASS_NAME, L"", style, 0, 0, 100, 80, parent, nullptr);
    }

    using WindowHandler::Detach;

    // A linear scan that is true if any noted message has this number.
    bool Saw(UINT message) const
    {
        for (const Seen& seen : mSeen)
            if (seen.mMessage == message)
                return true;
        return false;
    }

protected:
    LRESULT OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Of is read before anything else is done, so the entry shows what WindowHandler had bound
        // for this window when the message arrived.
        mSeen.push_back({window, message, WindowHandler::Of(window)});
        if (message == WM_CREATE && mCreateChild)
        {
            mChild.reset(new TestHandler());
            // Returning -1 from WM_CREATE makes the outer CreateWindowEx fail, so a failed child
            // creation also fails the parent.
            if (mChild->Create(window) == nullptr)
                return -1;
        }
        if (message == _WM_PROBE || message == _WM_POINTER)
            return _ANSWER;
        // All other messages go to DefWindowProcW, so creation (WM_NCCREATE must answer TRUE) and
        // destruction proceed normally.
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

class WindowHandlerTest : public testing::Test
{
protected:
    void SetUp() override { RegisterLauncherWindowClass(_CLASS_NAME, &WindowHandler::Procedure); }

    // The IsWindow check skips windows that a test has already destroyed itself, as in the detach
    // test.
    void TearDown() override
    {
        for (HWND window : mWindows)
            if (IsWindow(window))
                DestroyWindow(window);
    }

    HWND Keep(HWND window)
    {
        mWindows.push_back(window);
        return window;
    }

    std::vector<HWND> mWindows;
};

TEST_F(WindowHandlerTest, TheRecordServesFromTheFirstMessage)
{
    TestHandler record;
    HWND window = Keep(record.Create());
    ASSERT_NE(nullptr, window);
    ASSERT_FALSE(record.mSeen.empty());
    // An overlapped window hears WM_GETMINMAXINFO before WM_NCCREATE.
    EXPECT_EQ((UINT) WM_GETMINMAXINFO, record.mSeen.front().mMessage);
    EXPECT_TRUE(record.Saw(WM_NCCREATE));
    // Every message, including WM_GETMINMAXINFO that precedes WM_NCCREATE, found the record
    // already bound to this window.
    for (const TestHandler::Seen& seen : record.mSeen)
    {
        EXPECT_EQ(window, seen.mWindow) << seen.mMessage;
        EXPECT_EQ(&record, seen.mRecord) << seen.mMessage;
    }
    EXPECT_EQ(&record, WindowHandler::Of(window));
    EXPECT_EQ(_ANSWER, SendMessageW(window, _WM_PROBE, 0, 0));
}

TEST_F(WindowHandlerTest, AWindowMadeElsewhereTakesItsRecordFromTheCreationParameter)
{
    TestHandler record;
    // The record is passed as the creation parameter, cast to WindowHandler* so the pointer is the
    // base-class one that Procedure reads back.
    HWND window = Keep(CreateWindowExW(0, _CLASS_NAME, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 80, nullptr, nullptr,
                                       GetModuleHandleW(nullptr), static_cast<WindowHandler*>(&record)));
    ASSERT_NE(nullptr, window);
    ASSERT_FALSE(record.mSeen.empty());
    // Here the first noted message is WM_NCCREATE, because the record is taken from the creation
    // parameter, which the WM_GETMINMAXINFO sent before it does not carry.
    EXPECT_EQ((UINT) WM_NCCREATE, record.mSeen.front().mMessage);
    EXPECT_EQ(&record, WindowHandler::Of(window));

    HWND bare = Keep(CreateWindowExW(0, _CLASS_NAME, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 80, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr));
    ASSERT_NE(nullptr, bare);
    EXPECT_EQ(nullptr, WindowHandler::Of(bare));
    // With no record, the probe goes to the default procedure and answers 0 rather than _ANSWER.
    EXPECT_EQ(0, SendMessageW(bare, _WM_PROBE, 0, 0));
}

TEST_F(WindowHandlerTest, AWindowMadeDuringAnotherCreationGetsItsOwnRecord)
{
    TestHandler outer;
    outer.mCreateChild = true;
    HWND window = Keep(outer.Create());
    ASSERT_NE(nullptr, window);
    ASSERT_NE(nullptr, outer.mChild);
    HWND child = GetWindow(window, GW_CHILD);
    ASSERT_NE(nullptr, child);

    EXPECT_EQ(&outer, WindowHandler::Of(window));
    // The child, created during the parent's WM_CREATE, is bound to the child's record and not to
    // the outer one.
    EXPECT_EQ(outer.mChild.get(), WindowHandler::Of(child));
    for (const TestHandler::Seen& seen : outer.mSeen)
        EXPECT_EQ(window, seen.mWindow) << seen.mMessage;
    ASSERT_FALSE(outer.mChild->mSeen.empty());
    for (const TestHandler::Seen& seen : outer.mChild->mSeen)
        EXPECT_EQ(child, seen.mWindow) << seen.mMessage;

    // The next window of the thread is not taken by either record.
    HWND bare = Keep(CreateWindowExW(0, _CLASS_NAME, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 80, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr));
    // After both nested creations have finished, no record is left waiting to be bound to the next
    // window.
    EXPECT_EQ(nullptr, WindowHandler::Of(bare));
}

TEST_F(WindowHandlerTest, ADetachedWindowGoesToTheDefaultProcedure)
{
    TestHandler record;
    TestHandler other;
    HWND window = Keep(record.Create());
    ASSERT_NE(nullptr, window);

    other.Detach(window);   // not its window: nothing changes
    EXPECT_EQ(&record, WindowHandler::Of(window));

    // Once detached, the window's messages, including those of its destruction, never reach the
    // record, so mSeen stays empty.
    record.Detach(window);
    EXPECT_EQ(nullptr, WindowHandler::Of(window));
    record.mSeen.clear();
    EXPECT_EQ(0, SendMessageW(window, _WM_PROBE, 0, 0));
    DestroyWindow(window);
    EXPECT_TRUE(record.mSeen.empty());
}

TEST_F(WindowHandlerTest, TheRecordHearsTheWindowsLastMessage)
{
    TestHandler record;
    // The window is not passed to Keep, because this test destroys it itself.
    HWND window = record.Create();
    ASSERT_NE(nullptr, window);
    record.mSeen.clear();
    ASSERT_TRUE(DestroyWindow(window));

    ASSERT_FALSE(record.mSeen.empty());
    EXPECT_TRUE(record.Saw(WM_DESTROY));
    // WM_NCDESTROY comes last, and Of still returns the record while it is handled.
    EXPECT_EQ((UINT) WM_NCDESTROY, record.mSeen.back().mMessage);
    EXPECT_EQ(&record, record.mSeen.back().mRecord);
}

TEST_F(WindowHandlerTest, APostedPointerMessageIsDroppedBeforeTheRecord)
{
    TestHandler record;
    HWND window = Keep(record.Create());
    ASSERT_NE(nullptr, window);

    ASSERT_TRUE(PostMessageW(window, _WM_POINTER, 1, 2));
    MSG message;
    // Only this window's queue is pumped, until it is empty, so the posted message is dispatched
    // before the check.
    while (PeekMessageW(&message, window, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    EXPECT_FALSE(record.Saw(_WM_POINTER));

    // The same message number and arguments, sent instead of posted, do reach the record.
    EXPECT_EQ(_ANSWER, SendMessageW(window, _WM_POINTER, 1, 2));
    EXPECT_TRUE(record.Saw(_WM_POINTER));
}

} // namespace
