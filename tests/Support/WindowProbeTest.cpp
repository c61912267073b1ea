// The window probe counts a window whose thread is busy as missing probes,
// and not a window that takes its messages.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "Support/Waiting.h"
#include "Support/WindowProbe.h"

namespace
{

// A window on a thread of its own that takes messages until told to end,
// and that can be made to hold its thread for a while.
class BusyWindow
{
public:
    BusyWindow()
    {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        mThread = std::thread([this, ready] {
            mThreadId = GetCurrentThreadId();
            mWindow = CreateWindowExW(0, L"STATIC", L"busy", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
            SetEvent(ready);
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0)
            {
                if (message.message == WM_APP)
                    Sleep((DWORD) message.wParam);
                DispatchMessageW(&message);
            }
            DestroyWindow(mWindow);
        });
        WaitForSingleObject(ready, 10000);
        CloseHandle(ready);
    }
    ~BusyWindow()
    {
        PostThreadMessageW(mThreadId, WM_QUIT, 0, 0);
        mThread.join();
    }
    void Hold(DWORD milliseconds) { PostMessageW(mWindow, WM_APP, milliseconds, 0); }

    HWND mWindow = nullptr;

private:
    DWORD mThreadId = 0;
    std::thread mThread;
};

TEST(WindowProbe, AWindowThatTakesItsMessagesMissesNothing)
{
    BusyWindow window;
    WindowProbe probe(window.mWindow, 20);
    Sleep(600);
    // A busy machine may let the probe send fewer in that time.
    EXPECT_TRUE(WaitUntil([&] { return probe.Sent() > 5; }));
    probe.Stop();
    EXPECT_EQ(0, probe.Missed());
    // A wait to the limit only where the machine gave no time (excused).
    EXPECT_TRUE(probe.Longest() < WindowProbe::_LIMIT_MS || probe.Excused() > 0) << probe.Longest();
}

// The probe's own idle window goes on answering while the busy one holds
// its thread, so the misses are the window's, not excused.
TEST(WindowProbe, AWindowWhoseThreadIsHeldMissesProbesThatAreNotExcused)
{
    BusyWindow window;
    WindowProbe probe(window.mWindow, 20);
    Sleep(100);
    window.Hold(1500);
    Sleep(1700);
    probe.Stop();
    EXPECT_GE(probe.Missed(), 1);
    EXPECT_EQ(0, probe.Excused());
    EXPECT_GE(probe.Longest(), WindowProbe::_LIMIT_MS);
    // Only probes sent before a moment count when it is named.
    EXPECT_EQ(0, probe.Missed(GetTickCount() - 60000));
}

} // namespace
