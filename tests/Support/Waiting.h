// Test helper: bounded waits for work that runs on other threads. The bounds
// guard against hangs; they measure no speed, and are far above what a
// machine running six test programs a core takes (a wait that is met ends
// at once, so only a failing test waits them out).
//
//   EXPECT_TRUE(WaitUntil([&] { return progress == 1.0f; }));
//   EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

// Polls the condition every 10 ms for up to the given time, measured on the
// clock (a slow condition, such as a handle count on a loaded machine, does
// not stretch the bound); its last answer.
inline bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 30000)
{
    ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < (ULONGLONG) milliseconds)
    {
        if (condition())
            return true;
        Sleep(10);
    }
    return condition();
}

// Runs the action on another thread; false when it has not returned within
// the given time (it is then left running: the test has failed anyway). A
// thread that returned is joined, so that only a hung one is ever detached.
inline bool FinishesWithoutHanging(std::function<void()> action, int milliseconds = 60000)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread runner([action, done] {
        action();
        done->set_value();
    });
    bool returned = finished.wait_for(std::chrono::milliseconds(milliseconds)) == std::future_status::ready;
    if (returned)
        runner.join();
    else
        runner.detach();
    return returned;
}
