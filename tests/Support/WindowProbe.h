// Test helper: how quickly a window's thread takes messages while work runs.
// A thread sends WM_NULL to the window at a steady pace, each send waiting
// at most 500 ms; it counts the sends, those not answered in time and the
// longest wait, until stopped or the window is gone.
//
// A window can miss a probe because its thread is busy or blocked, or
// because the machine gave it no time at all. To tell them apart a second
// thread probes a window of the probe's own, whose thread does nothing but
// take messages, at the same pace: a miss while that window also waited
// over a quarter of a second counts as the machine's (excused), not the
// window's.
//
//   WindowProbe probe(window, 100);
//   ... the work ...
//   probe.Stop();
//   EXPECT_EQ(0, probe.Missed());
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class WindowProbe
{
public:
    enum : DWORD
    {
        _LIMIT_MS = 500,
        // A wait of the idle window this long shows a machine that runs
        // nothing.
        _STARVED_MS = 250
    };

    WindowProbe(HWND window, DWORD everyMs) : mWindow(window), mEvery(everyMs)
    {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        mIdleThread = std::thread([this, ready] { ServeIdleWindow(ready); });
        WaitForSingleObject(ready, 10000);
        CloseHandle(ready);
        mIdleProbe = std::thread([this] { Probe(mIdle, true); });
        mProbe = std::thread([this] { Probe(mWindow, false); });
    }
    ~WindowProbe() { Stop(); }

    // Stops probing; serves this thread's messages meanwhile, so that a
    // window of the caller's own can take the last probe.
    void Stop()
    {
        mStop = true;
        while (mProbe.joinable() && !mDone)
        {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            Sleep(1);
        }
        if (mProbe.joinable())
            mProbe.join();
        if (mIdleProbe.joinable())
            mIdleProbe.join();
        if (mIdleThread.joinable())
        {
            PostThreadMessageW(mIdleThreadId, WM_QUIT, 0, 0);
            mIdleThread.join();
        }
    }

    int Sent() const { return mSent; }
    DWORD Longest() const { return mLongest; }
    // The window's own misses (those the machine excuses left out), of
    // probes sent before the moment; all of them without one.
    int Missed(DWORD before = 0xFFFFFFFF)
    {
        std::lock_guard<std::mutex> hold(mLock);
        int count = 0;
        for (DWORD sent : mMisses)
            count += (before == 0xFFFFFFFF || (int) (sent + _LIMIT_MS - before) < 0) && !IsExcused(sent) ? 1 : 0;
        return count;
    }
    int Excused()
    {
        std::lock_guard<std::mutex> hold(mLock);
        int count = 0;
        for (DWORD sent : mMisses)
            count += IsExcused(sent) ? 1 : 0;
        return count;
    }

private:
    void ServeIdleWindow(HANDLE ready)
    {
        mIdleThreadId = GetCurrentThreadId();
        mIdle = CreateWindowExW(0, L"STATIC", L"probe", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        SetEvent(ready);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
        DestroyWindow(mIdle);
    }

    void Probe(HWND window, bool idle)
    {
        while (!mStop && IsWindow(window))
        {
            DWORD_PTR result = 0;
            DWORD sent = GetTickCount();
            LRESULT answered = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, _LIMIT_MS, &result);
            DWORD waited = GetTickCount() - sent;
            if (idle)
            {
                if (waited >= _STARVED_MS)
                {
                    std::lock_guard<std::mutex> hold(mLock);
                    mStarved.push_back(std::make_pair(sent, sent + waited));
                }
            }
            else if (IsWindow(window))
            {
                mSent++;
                if (waited > mLongest)
                    mLongest = waited;
                if (answered == 0)
                {
                    std::lock_guard<std::mutex> hold(mLock);
                    mMisses.push_back(sent);
                }
            }
            Sleep(mEvery);
        }
        if (!idle)
            mDone = true;
    }

    // Whether the idle window waited long over the miss's wait.
    bool IsExcused(DWORD sent) const
    {
        for (const auto& starved : mStarved)
            if ((int) (starved.first - (sent + _LIMIT_MS)) < 0 && (int) (sent - starved.second) < 0)
                return true;
        return false;
    }

    HWND mWindow;
    DWORD mEvery;
    HWND mIdle = nullptr;
    DWORD mIdleThreadId = 0;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mDone{false};
    std::atomic<int> mSent{0};
    std::atomic<DWORD> mLongest{0};
    std::mutex mLock;
    std::vector<DWORD> mMisses;
    std::vector<std::pair<DWORD, DWORD>> mStarved;
    std::thread mIdleThread;
    std::thread mIdleProbe;
    std::thread mProbe;
};
