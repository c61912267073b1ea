// The main-thread record.
#include <gtest/gtest.h>
#include <thread>
#include <windows.h>

#include "Platform/MainThread.h"

using namespace Tavro;

TEST(MainThread, TestThreadIsRecordedAtStart)
{
    // The thread running the tests is the one recorded before they began.
    EXPECT_EQ(GetMainThreadId(), GetCurrentThreadId());
    EXPECT_TRUE(IsMainThread());

    bool onWorker = true;
    std::thread worker([&] { onWorker = IsMainThread(); });
    worker.join();
    EXPECT_FALSE(onWorker);
}

TEST(MainThread, NoThreadBeforeRecording)
{
    _dword saved = GetMainThreadId();
    // With 0 recorded, no thread counts as the main thread.
    SetMainThreadId(0);
    EXPECT_FALSE(IsMainThread());

    // A worker that records itself becomes the main thread.
    DWORD workerId = 0;
    std::thread worker([&] {
        // Records the calling worker, replacing the 0, so the test thread is no longer main.
        RecordMainThread();
        workerId = GetCurrentThreadId();
    });
    worker.join();
    EXPECT_FALSE(IsMainThread());
    EXPECT_EQ(GetMainThreadId(), workerId);

    // Restores the saved id so later tests see the test thread as main again.
    SetMainThreadId(saved);
    EXPECT_TRUE(IsMainThread());
}
