// RunMessageLoop: messages before idle calls, the ways a loop ends, nested
// loops, alertable sleeps and the pace by window state.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <functional>
#include <vector>

#include "Launcher/Browser/MessageLoop.h"

using namespace Tavro;

namespace
{

// The idle hook runs this test's function (a hook has no context of its own).
std::function<bool(_dword)> sIdle;
std::vector<_dword>         sElapsed;

bool Idle(_dword elapsed)
{
    sElapsed.push_back(elapsed);
    return sIdle(elapsed);
}

int  sHandled;
bool sApcRan;
std::vector<UINT> sPointerMessages;

const UINT _WM_TEST       = WM_USER + 1;
const UINT _WM_TEST_SLEEP = WM_USER + 2;

LRESULT CALLBACK TestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == _WM_TEST)
    {
        sHandled++;
        return 0;
    }
    if (message == WM_USER + 62 || message == WM_USER + 201 || message == WM_USER + 202 ||
        message == WM_USER + 257)
    {
        sPointerMessages.push_back(message);
        return 0;
    }
    if (message == _WM_TEST_SLEEP)
    {
        Sleep((DWORD) wParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void CALLBACK MarkApc(ULONG_PTR)
{
    sApcRan = true;
}

class MessageLoopTest : public testing::Test
{
protected:
    // One shown window for all tests: under Xvfb a shown top-level window
    // takes seconds to go.
    static void SetUpTestSuite()
    {
        WNDCLASSW windowClass     = {};
        windowClass.lpfnWndProc   = TestProc;
        windowClass.hInstance     = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"MessageLoopTest Window";
        RegisterClassW(&windowClass);
        sWindow = CreateWindowExW(0, windowClass.lpszClassName, L"loop", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                  200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    }

    static void TearDownTestSuite() { DestroyWindow(sWindow); }

    void SetUp() override
    {
        ASSERT_NE(nullptr, sWindow);
        mWindow  = sWindow;
        sElapsed.clear();
        sHandled = 0;
        sApcRan  = false;
    }

    void TearDown() override
    {
        SleepEx(0, TRUE);    // runs an APC a test left queued
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
        }
    }

    static HWND sWindow;

    // Runs the loop until the idle hook has been called passes times; the
    // mean of the elapsed times after the first call.
    double MeanIdleInterval(bool sleepWhenActive, int passes)
    {
        sElapsed.clear();
        sIdle = [passes](_dword) { return (int) sElapsed.size() < passes; };
        RunMessageLoop(mWindow, Idle, sleepWhenActive);
        double total = 0;
        for (size_t i = 1; i < sElapsed.size(); i++)
            total += sElapsed[i];
        return total / (sElapsed.size() - 1);
    }

    HWND mWindow = nullptr;
};

HWND MessageLoopTest::sWindow = nullptr;

TEST_F(MessageLoopTest, AnIdleHookReturningFalseEndsTheLoopWithoutSleeping)
{
    // A sleep would be alertable and run the queued procedure call.
    QueueUserAPC(MarkApc, GetCurrentThread(), 0);
    sIdle = [](_dword) { return false; };
    RunMessageLoop(mWindow, Idle, true);
    EXPECT_EQ(1u, sElapsed.size());
    EXPECT_FALSE(sApcRan);
}

TEST_F(MessageLoopTest, EveryWaitingMessageIsDispatchedBeforeTheIdleCall)
{
    for (int i = 0; i < 5; i++)
        PostMessageW(mWindow, _WM_TEST, 0, 0);
    int handledAtIdle = -1;
    sIdle = [&handledAtIdle](_dword) {
        handledAtIdle = sHandled;
        return false;
    };
    RunMessageLoop(mWindow, Idle, true);
    EXPECT_EQ(5, handledAtIdle);
}

// The numbers that carry pointers for the launcher's windows are other
// windows' own: a window of another class on the thread (the engine's, a
// control's) gets them posted as well as sent, in order among the others.
TEST_F(MessageLoopTest, OtherWindowsGetPostedMessagesOfThePointerNumbers)
{
    const UINT pointerMessages[] = {WM_USER + 62, WM_USER + 201, WM_USER + 202, WM_USER + 257};
    sPointerMessages.clear();
    for (UINT message : pointerMessages)
    {
        PostMessageW(mWindow, message, 0x1000, 0x2000);
        PostMessageW(mWindow, _WM_TEST, 0, 0);
    }
    sIdle = [](_dword) { return false; };
    RunMessageLoop(mWindow, Idle, true);
    EXPECT_EQ(std::vector<UINT>(std::begin(pointerMessages), std::end(pointerMessages)), sPointerMessages);
    EXPECT_EQ(4, sHandled);

    sPointerMessages.clear();
    for (UINT message : pointerMessages)
        SendMessageW(mWindow, message, 0, 0);
    EXPECT_EQ(std::vector<UINT>(std::begin(pointerMessages), std::end(pointerMessages)), sPointerMessages);
}

TEST_F(MessageLoopTest, AQuitEndsTheLoopAndIsConsumed)
{
    // PostQuitMessage: the quit comes once every posted message is handled.
    PostMessageW(mWindow, _WM_TEST, 0, 0);
    PostQuitMessage(0);
    PostMessageW(mWindow, _WM_TEST, 0, 0);
    sIdle = [](_dword) { return true; };
    RunMessageLoop(mWindow, Idle, true);
    EXPECT_EQ(2, sHandled);
    EXPECT_TRUE(sElapsed.empty());
    MSG message;
    EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));

    // A quit posted to the thread ends the loop where it stands in the queue.
    sHandled = 0;
    PostMessageW(mWindow, _WM_TEST, 0, 0);
    PostMessageW(nullptr, WM_QUIT, 0, 0);
    PostMessageW(mWindow, _WM_TEST, 0, 0);
    RunMessageLoop(mWindow, Idle, true);
    EXPECT_EQ(1, sHandled);
    EXPECT_TRUE(sElapsed.empty());
    EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_TRUE(PeekMessageW(&message, mWindow, _WM_TEST, _WM_TEST, PM_REMOVE));
}

TEST_F(MessageLoopTest, AQuitInANestedLoopEndsOnlyThatLoop)
{
    int outerCalls  = 0;
    int nestedCalls = 0;
    sIdle = [&](_dword) {
        outerCalls++;
        if (outerCalls == 1)
        {
            // A dialog's loop: the quit posted while it runs ends it alone.
            PostQuitMessage(0);
            RunMessageLoop(mWindow,
                           [](_dword) {
                               ADD_FAILURE() << "the nested loop ran an idle pass";
                               return false;
                           },
                           true);
            nestedCalls++;
        }
        return outerCalls < 3;
    };
    RunMessageLoop(mWindow, Idle, true);
    EXPECT_EQ(1, nestedCalls);
    EXPECT_EQ(3, outerCalls);
}

TEST_F(MessageLoopTest, TheFirstIdleCallCountsFromTheLoopStart)
{
    PostMessageW(mWindow, _WM_TEST_SLEEP, 60, 0);
    sIdle = [](_dword) { return false; };
    RunMessageLoop(mWindow, Idle, true);
    ASSERT_EQ(1u, sElapsed.size());
    EXPECT_GE(sElapsed[0], 50u);
}

TEST_F(MessageLoopTest, QueuedProcedureCallsRunDuringTheSleep)
{
    QueueUserAPC(MarkApc, GetCurrentThread(), 0);
    bool ranBeforeSecondIdle = false;
    sIdle = [&ranBeforeSecondIdle](_dword) {
        if (sElapsed.size() == 2)
            ranBeforeSecondIdle = sApcRan;
        return sElapsed.size() < 2;
    };
    RunMessageLoop(mWindow, Idle, true);
    EXPECT_TRUE(ranBeforeSecondIdle);
}

TEST_F(MessageLoopTest, WithoutIdleHookOnlyAQuitEndsTheLoop)
{
    PostMessageW(mWindow, _WM_TEST, 0, 0);
    SetTimer(mWindow, 1, 30, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); });
    RunMessageLoop(mWindow, nullptr, true);
    KillTimer(mWindow, 1);
    EXPECT_EQ(1, sHandled);
}

// The sleeps between idle passes, by the window's state (lower bounds only:
// the sleep lasts at least that long).
TEST_F(MessageLoopTest, TheLoopSleepsLongerWhileTheWindowIsMinimisedOrInTheBackground)
{
    ShowWindow(mWindow, SW_MINIMIZE);
    EXPECT_GE(MeanIdleInterval(true, 4), 190.0);

    ShowWindow(mWindow, SW_RESTORE);
    HWND other = CreateWindowExW(0, L"MessageLoopTest Window", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 0,
                                 200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(other);
    ASSERT_NE(mWindow, GetForegroundWindow());
    EXPECT_GE(MeanIdleInterval(false, 6), 18.0);
    DestroyWindow(other);

    SetForegroundWindow(mWindow);
    ASSERT_EQ(mWindow, GetForegroundWindow());
    EXPECT_GE(MeanIdleInterval(true, 6), 9.0);
}

} // namespace
