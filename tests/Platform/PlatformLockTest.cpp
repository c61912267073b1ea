#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <new>
#include <thread>

#include "Platform/PlatformLock.h"

using namespace Tavro;

namespace
{

// Enters the lock on another thread; tells when it is about to enter and
// when it got in.
struct Contender
{
    explicit Contender(PlatformLock& lock)
        : mThread([this, &lock] {
              mEntering = true;
              lock.Enter();
              mEntered = true;
              lock.Leave();
          })
    {
    }
    ~Contender() { mThread.join(); }

    std::atomic<bool> mEntering{false};
    std::atomic<bool> mEntered{false};
    std::thread mThread;
};

// Waits up to about the given time for the flag (by default far longer than
// a busy machine takes to start and run a thread).
bool WaitFor(const std::atomic<bool>& flag, int milliseconds = 30000)
{
    for (int waited = 0; waited < milliseconds && !flag; waited += 10)
        Sleep(10);
    return flag;
}

} // namespace

TEST(PlatformLock, EnabledLockKeepsOtherThreadsOutUntilLeftAsOftenAsEntered)
{
    PlatformLock lock;
    lock.SetEnabled(true);
    lock.Initialize();

    lock.Enter();
    lock.Enter(); // re-entrant on the holding thread
    Contender other(lock);
    // The other thread is at the lock: it stays outside while it is held.
    EXPECT_TRUE(WaitFor(other.mEntering));
    EXPECT_FALSE(WaitFor(other.mEntered, 100));
    lock.Leave();
    EXPECT_FALSE(WaitFor(other.mEntered, 100)) << "one Leave of two Enters must keep the lock held";
    lock.Leave();
    EXPECT_TRUE(WaitFor(other.mEntered));
}

TEST(PlatformLock, DisabledLockDoesNotBlock)
{
    PlatformLock lock;
    lock.Initialize();
    EXPECT_FALSE(lock.IsEnabled());
    lock.Enter();
    Contender other(lock);
    EXPECT_TRUE(WaitFor(other.mEntered));
    lock.Leave();
}

TEST(PlatformLock, GuardsSharedCounterAcrossThreads)
{
    PlatformLock lock;
    lock.SetEnabled(true);
    lock.Initialize();
    volatile long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 2000; i++)
        {
            lock.Enter();
            long seen = counter;
            if ((i & 63) == 0)
                Sleep(0);
            counter = seen + 1;
            lock.Leave();
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 6000);
}

TEST(PlatformLock, NeverInitialisedLockIsHarmless)
{
    // Garbage where the critical section would be: neither entering nor
    // destruction may touch it, and an enabled lock that was never
    // initialised keeps no thread out.
    alignas(PlatformLock) unsigned char storage[sizeof(PlatformLock)];
    memset(storage, 0xCD, sizeof(storage));
    PlatformLock* lock = new (storage) PlatformLock();
    lock->SetEnabled(true);
    EXPECT_TRUE(lock->IsEnabled());
    lock->Enter();
    {
        Contender other(*lock);
        EXPECT_TRUE(WaitFor(other.mEntered));
    }
    lock->Leave();
    lock->~PlatformLock();
    unsigned char garbage[sizeof(CRITICAL_SECTION)];   // the section is the first member
    memset(garbage, 0xCD, sizeof(garbage));
    EXPECT_EQ(memcmp(storage, garbage, sizeof(garbage)), 0) << "the section's bytes were touched";
}
