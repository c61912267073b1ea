/*
 * Tests WorkerThread, which runs its queued tasks on its own thread in passes separated by a pause
 * of the interval given to Start. A task is a function of the worker and two pointer-sized
 * arguments; returning true queues it again for the next pass, and false drops it. Each task
 * writes what it saw into the Journal reached through the global sJournal, which the fixture
 * points at its own journal. The tests then read the journal from the test thread and cover
 * ordering, starting, Stop, RequestStop, Wake and WaitForStop.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/WorkerThread.h"
#include "Support/LogCapture.h"
#include "Support/Waiting.h"

using namespace Tavro;

namespace
{

// What the tasks of one test write down, in order.
struct Journal
{
    // Tasks write on the worker thread while the test reads on its own, so every access takes this
    // lock.
    std::mutex mLock;
    std::vector<std::string> mEntries;

    void Write(const std::string& entry)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEntries.push_back(entry);
    }
    std::vector<std::string> Read()
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Returns a copy so the caller can look at it without holding the lock while the worker
        // keeps writing.
        return mEntries;
    }
    size_t Count(const std::string& entry)
    {
        size_t n = 0;
        for (const std::string& e : Read())
            n += e == entry;
        return n;
    }
};

// Tasks dereference this without a check, so no task may run after TearDown clears it.
Journal* sJournal = nullptr;

// a: the entry to write; b: how many more times to be queued again.
bool WriteEntry(WorkerThread*, uintptr_t a, uintptr_t)
{
    // The argument carries the address of a string literal, which outlives the worker, cast to an
    // integer. Returning false runs the entry once.
    sJournal->Write(reinterpret_cast<const char*>(a));
    return false;
}

std::atomic<int> sRepeats{0};

bool RepeatThreeTimes(WorkerThread*, uintptr_t, uintptr_t)
{
    sJournal->Write("repeat");
    // The counter gives 1, 2 and 3, and so true, on the first three runs and 4, and so false, on
    // the fourth. The task therefore runs in exactly four passes.
    return ++sRepeats < 4;
}

bool Marker(WorkerThread*, uintptr_t, uintptr_t)
{
    sJournal->Write("marker");
    return true;
}

bool QueueFollower(WorkerThread* worker, uintptr_t, uintptr_t)
{
    sJournal->Write("first");
    worker->AddTask(&WriteEntry, reinterpret_cast<uintptr_t>("follower"), 0);
    return false;
}

class WorkerThreadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        sJournal = &mJournal;
        sRepeats = 0;
    }
    void TearDown() override { sJournal = nullptr; }

    Journal mJournal;
};

} // namespace

TEST_F(WorkerThreadTest, TaskQueuedAgainRunsOncePerPassUntilItReturnsFalse)
{
    WorkerThread worker;
    worker.AddTask(&RepeatThreeTimes, 0, 0);
    worker.AddTask(&Marker, 0, 0);
    ASSERT_TRUE(worker.Start(5, false));
    // Six markers mean the four passes with "repeat" have run and at least two more without it.
    ASSERT_TRUE(WaitUntil([&] { return mJournal.Count("marker") >= 6; }));
    worker.Stop();

    // Every pass runs "repeat" before "marker" until it stops asking.
    std::vector<std::string> entries = mJournal.Read();
    // Four passes of two entries each make 8, and the two further markers bring the minimum to 10.
    ASSERT_GE(entries.size(), 10u);
    for (size_t pass = 0; pass < 4; pass++)
    {
        EXPECT_EQ(entries[2 * pass], "repeat") << "pass " << pass;
        EXPECT_EQ(entries[2 * pass + 1], "marker") << "pass " << pass;
    }
    EXPECT_EQ(mJournal.Count("repeat"), 4u);
}

TEST_F(WorkerThreadTest, TasksRunInQueueOrderAndATaskQueuedByATaskRunsInTheNextPass)
{
    WorkerThread worker;
    worker.AddTask(&QueueFollower, 0, 0);
    worker.AddTask(&WriteEntry, reinterpret_cast<uintptr_t>("second"), 0);
    worker.AddTask(&Marker, 0, 0);
    ASSERT_TRUE(worker.Start(5, false));
    ASSERT_TRUE(WaitUntil([&] { return mJournal.Count("marker") >= 2; }));
    worker.Stop();

    std::vector<std::string> entries = mJournal.Read();
    // The follower, queued during pass one, runs in pass two ahead of the marker's second run. The
    // list is cut to this length because the worker may have run further passes before Stop.
    std::vector<std::string> expected = {"first", "second", "marker", "follower", "marker"};
    ASSERT_GE(entries.size(), expected.size());
    entries.resize(expected.size());
    EXPECT_EQ(entries, expected);
}

TEST_F(WorkerThreadTest, SeventeenTasksOutgrowTheFirstQueueBlockInOrder)
{
    static const char* const names[] = {"0", "1", "2",  "3",  "4",  "5",  "6",  "7", "8",
                                        "9", "10", "11", "12", "13", "14", "15", "16"};
    WorkerThread worker;
    for (const char* name : names)
        worker.AddTask(&WriteEntry, reinterpret_cast<uintptr_t>(name), 0);
    ASSERT_TRUE(worker.Start(5, false));
    // All 17 entries are written by a single pass in the order they were added.
    ASSERT_TRUE(WaitUntil([&] { return mJournal.Read().size() == 17; }));
    worker.Stop();

    std::vector<std::string> expected(std::begin(names), std::end(names));
    EXPECT_EQ(mJournal.Read(), expected);
}

TEST_F(WorkerThreadTest, NullTaskIsDroppedAndTheRestRun)
{
    WorkerThread worker;
    // A null function with non-zero arguments is discarded; the worker neither crashes nor stops
    // running the task after it.
    worker.AddTask(nullptr, 1, 2);
    worker.AddTask(&WriteEntry, reinterpret_cast<uintptr_t>("after"), 0);
    ASSERT_TRUE(worker.Start(5, false));
    ASSERT_TRUE(WaitUntil([&] { return mJournal.Count("after") == 1; }));
}

namespace
{
struct Arguments
{
    std::atomic<uintptr_t> mA{0};
    // mB starts at 1, so reading 0 afterwards proves that the second argument was really passed as
    // zero.
    std::atomic<uintptr_t> mB{1};
    std::atomic<WorkerThread*> mWorker{nullptr};
};
Arguments sArguments;

bool KeepArguments(WorkerThread* worker, uintptr_t a, uintptr_t b)
{
    sArguments.mB = b;
    sArguments.mWorker = worker;
    // mA is stored last. When the test sees the expected mA, the earlier atomic stores to mB and
    // mWorker are already visible to it.
    sArguments.mA = a;
    return false;
}
} // namespace

TEST_F(WorkerThreadTest, RunTaskOnNewThreadPassesAPointerSizedArgumentAndZero)
{
    // On a 64-bit build this value fills every bit of the argument. The wait compares against the
    // same cast, so it matches either way.
    const uintptr_t big = static_cast<uintptr_t>(0x123456789ABCDEF0ull);
    WorkerThread* worker = WorkerThread::RunTaskOnNewThread(&KeepArguments, big);
    ASSERT_NE(worker, nullptr);
    EXPECT_NE(worker->GetThreadId(), 0u);
    // RunTaskOnNewThread starts its worker with a pause of 100 ms. The caller owns the returned
    // worker and deletes it.
    EXPECT_EQ(worker->GetInterval(), 100u);
    ASSERT_TRUE(WaitUntil([] { return sArguments.mA == static_cast<uintptr_t>(0x123456789ABCDEF0ull); }));
    EXPECT_EQ(sArguments.mB, 0u);
    EXPECT_EQ(sArguments.mWorker, worker);
    EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
}

TEST_F(WorkerThreadTest, StartOnARunningWorkerFailsAndChangesNothing)
{
    WorkerThread worker;
    ASSERT_TRUE(worker.Start(20, false));
    _qword id = worker.GetThreadId();
    EXPECT_NE(id, 0u);
    // A second Start while the thread runs returns false and keeps the first thread id and
    // interval.
    EXPECT_FALSE(worker.Start(5, false));
    EXPECT_EQ(worker.GetThreadId(), id);
    EXPECT_EQ(worker.GetInterval(), 20u);
    EXPECT_FALSE(worker.IsStopped());
}

TEST_F(WorkerThreadTest, AddTaskAfterStopIsIgnored)
{
    WorkerThread worker;
    ASSERT_TRUE(worker.Start(5, false));
    worker.Stop();
    EXPECT_TRUE(worker.IsStopped());
    // Stop waits for the thread to end and resets the id to 0.
    EXPECT_EQ(worker.GetThreadId(), 0u);
    worker.AddTask(&WriteEntry, reinterpret_cast<uintptr_t>("late"), 0);

    // Started again (nothing in the system does so), it shows what was kept.
    ASSERT_TRUE(worker.Start(5, false));
    worker.AddTask(&Marker, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return mJournal.Count("marker") >= 2; }));
    // Even after the restart, "late" never runs, so a task added while stopped is dropped rather
    // than kept for later.
    EXPECT_EQ(mJournal.Count("late"), 0u);
}

// Stopping must never depend on the pause between passes, on the thread ever
// having run, or on a race between the thread's check and its sleep.
TEST_F(WorkerThreadTest, StopReturnsWhateverStateTheWorkerIsIn)
{
    struct Case
    {
        const char* mName;
        std::function<void(WorkerThread&)> mPrepare;
    };
    const Case cases[] = {
        {"never started", [](WorkerThread&) {}},
        {"idle with a very long pause",
         [](WorkerThread& w) { ASSERT_TRUE(w.Start(3600 * 1000, false)); }},
        {"started suspended",
         [](WorkerThread& w) {
             w.AddTask(&WriteEntry, reinterpret_cast<uintptr_t>("suspended task"), 0);
             ASSERT_TRUE(w.Start(5, true));
         }},
        {"busy with a short pause", [](WorkerThread& w) {
             w.AddTask(&Marker, 0, 0);
             ASSERT_TRUE(w.Start(0, false));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        // Twenty rounds per case give races between the thread's check and its sleep a chance to
        // show.
        for (int round = 0; round < 20; round++)
        {
            WorkerThread* worker = new WorkerThread();
            c.mPrepare(*worker);
            ASSERT_TRUE(FinishesWithoutHanging([worker] {
                worker->Stop();
                delete worker;
            }));
        }
    }
    EXPECT_EQ(mJournal.Count("suspended task"), 0u) << "a worker stopped before it ran runs nothing";
}

namespace
{
std::atomic<bool> sLongTaskSawStop{false};
std::atomic<bool> sLongTaskRunning{false};

bool LongTask(WorkerThread* worker, uintptr_t, uintptr_t)
{
    sLongTaskRunning = true;
    // Polls the mark that Stop sets. Stop must set it before waiting for the thread, or this loop
    // would never end.
    while (!worker->IsStopped())
        Sleep(1);
    sLongTaskSawStop = true;
    return true;
}

bool StopOwnWorker(WorkerThread* worker, uintptr_t, uintptr_t)
{
    worker->Stop();
    sJournal->Write("stopped itself");
    return true;
}
} // namespace

TEST_F(WorkerThreadTest, StopLetsTheRunningTaskSeeTheMarkAndFinish)
{
    WorkerThread worker;
    worker.AddTask(&LongTask, 0, 0);
    ASSERT_TRUE(worker.Start(5, false));
    ASSERT_TRUE(WaitUntil([] { return sLongTaskRunning.load(); }));
    ASSERT_TRUE(FinishesWithoutHanging([&] { worker.Stop(); }));
    // The task left its loop because it saw the mark. Its return of true did not keep the thread
    // alive.
    EXPECT_TRUE(sLongTaskSawStop);
    EXPECT_TRUE(worker.IsStopped());
}

TEST_F(WorkerThreadTest, StopFromOwnTaskSetsTheMarkWithoutWaitingForItself)
{
    LogCapture log;
    WorkerThread* worker = new WorkerThread();
    worker->AddTask(&StopOwnWorker, 0, 0);
    ASSERT_TRUE(worker->Start(5, false));
    ASSERT_TRUE(WaitUntil([&] { return mJournal.Count("stopped itself") == 1; }));
    EXPECT_TRUE(worker->IsStopped());
    ASSERT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
    EXPECT_EQ(mJournal.Count("stopped itself"), 1u);
    // Calling Stop from the worker's own task is reported as a failed assertion, yet it still sets
    // the mark and returns.
    EXPECT_TRUE(log.ErrorContains(L"Assertion Failed"));
}

namespace
{
bool WaitAnHour(WorkerThread* worker, uintptr_t, uintptr_t)
{
    sJournal->Write("waiting");
    // WaitForStop returns true when the mark is set before the timeout ends.
    if (worker->WaitForStop(3600 * 1000))
        sJournal->Write("woken by stop");
    return false;
}
} // namespace

TEST_F(WorkerThreadTest, WaitForStopInATaskWakesWhenTheWorkerIsStopped)
{
    WorkerThread worker;
    // With no thread there is no mark to wait for, so even a zero timeout returns false.
    EXPECT_FALSE(worker.WaitForStop(0)) << "no thread, no mark";
    worker.AddTask(&WaitAnHour, 0, 0);
    ASSERT_TRUE(worker.Start(5, false));
    ASSERT_TRUE(WaitUntil([&] { return mJournal.Count("waiting") == 1; }));
    // Stop has to cut the task's hour-long wait short, or it could not finish in time.
    ASSERT_TRUE(FinishesWithoutHanging([&] { worker.Stop(); }));
    EXPECT_EQ(mJournal.Count("woken by stop"), 1u);
}

namespace
{
// Queues a follower and wakes its own worker while the pass is still
// running: the pause after this pass must end at once.
bool QueueFollowerAndWake(WorkerThread* worker, uintptr_t, uintptr_t)
{
    sJournal->Write("first");
    worker->AddTask(&WriteEntry, reinterpret_cast<uintptr_t>("follower"), 0);
    worker->Wake();
    return false;
}
} // namespace

TEST_F(WorkerThreadTest, WakeEndsTheIdlePauseForWorkJustQueued)
{
    WorkerThread idle;
    idle.Wake(); // no thread: nothing happens

    // Idle pauses of hours: only a wake lets queued work run.
    WorkerThread worker;
    worker.AddTask(&WriteEntry, reinterpret_cast<uintptr_t>("first pass"), 0);
    // The pause of 1000 s is far longer than the test, so only a Wake can start another pass.
    ASSERT_TRUE(worker.Start(1000 * 1000, false));
    ASSERT_TRUE(WaitUntil([&] { return mJournal.Count("first pass") == 1; }));
    worker.AddTask(&WriteEntry, reinterpret_cast<uintptr_t>("queued while paused"), 0);
    Sleep(50);
    EXPECT_EQ(mJournal.Count("queued while paused"), 0u) << "the pause runs its course without a wake";
    worker.Wake();
    EXPECT_TRUE(WaitUntil([&] { return mJournal.Count("queued while paused") == 1; }));

    // A wake given during a pass ends the pause that follows it.
    worker.AddTask(&QueueFollowerAndWake, 0, 0);
    // This wake starts the pass that runs QueueFollowerAndWake. The wake that task gives during
    // the pass ends the following pause, so the follower runs at once.
    worker.Wake();
    EXPECT_TRUE(WaitUntil([&] { return mJournal.Count("follower") == 1; }));
    // Count matches whole entries, so the earlier "first pass" does not count as "first".
    EXPECT_EQ(mJournal.Count("first"), 1u);
    ASSERT_TRUE(FinishesWithoutHanging([&] { worker.Stop(); }));
}

namespace
{
std::atomic<bool> sHeldTaskRunning{false};
std::atomic<bool> sReleaseHeldTask{false};
// Runs until the test releases it; writes down whether it saw the mark.
bool HeldTask(WorkerThread* worker, uintptr_t, uintptr_t)
{
    sHeldTaskRunning = true;
    while (!sReleaseHeldTask)
        Sleep(1);
    sJournal->Write(worker->IsStopped() ? "saw the mark" : "saw no mark");
    return true;
}
} // namespace

TEST_F(WorkerThreadTest, RequestStopSetsTheMarkWithoutWaitingForTheRunningTask)
{
    // These flags are globals that SetUp does not reset, so this test clears them itself.
    sHeldTaskRunning = false;
    sReleaseHeldTask = false;
    WorkerThread idle;
    idle.RequestStop();
    EXPECT_FALSE(idle.IsStopped()) << "no thread, no mark";

    WorkerThread worker;
    worker.AddTask(&HeldTask, 0, 0);
    ASSERT_TRUE(worker.Start(5, false));
    ASSERT_TRUE(WaitUntil([] { return sHeldTaskRunning.load(); }));
    // The task is still running when the call returns.
    worker.RequestStop();
    EXPECT_TRUE(worker.IsStopped());
    // The held task has written nothing yet, so RequestStop returned without waiting for it.
    EXPECT_TRUE(mJournal.Read().empty());
    sReleaseHeldTask = true;
    ASSERT_TRUE(WaitUntil([&] { return mJournal.Count("saw the mark") == 1; }));
    // The task asked to run again, but the thread ends after it.
    ASSERT_TRUE(FinishesWithoutHanging([&] { worker.Stop(); }));
    // The task asked to run again, but after it the thread ended, so there is only its single
    // entry.
    EXPECT_EQ(1u, mJournal.Read().size());
}
