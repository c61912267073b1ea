// WorkerThread: one background thread that runs a queue of small tasks in
// passes and sleeps between passes.
//
// A task is a function with two pointer-sized arguments; it returns true to
// be queued again behind whatever was added meanwhile (so it runs once per
// pass) or false to be dropped. Tasks run one at a time on the worker's
// thread, never under its lock, and may add tasks to their own worker. A
// worker is started once; after Stop it keeps its stop mark and ignores new
// tasks.
#pragma once

#include <windows.h>

#include "Common/Queue.h"
#include "Common/Types.h"
#include "Platform/PlatformLock.h"

namespace Tavro
{

class WorkerThread;

typedef bool (*WorkerTaskFunction)(WorkerThread* worker, uintptr_t a, uintptr_t b);

struct WorkerTask
{
    WorkerTaskFunction mFunction;
    uintptr_t          mA;
    uintptr_t          mB;
};

class WorkerThread
{
public:
    // The interval value that marks a worker as stopped.
    static const _dword _STOP_MARK = 0xFFFFFFFF;

    // The interval of a new worker, in milliseconds.
    static const _dword _DEFAULT_INTERVAL = 100;

    WorkerThread();
    ~WorkerThread();

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts the thread with the pause between passes (interval ms; ten
    // intervals while the queue is empty). Unless suspended, returns once
    // the thread runs. False, with nothing running, when the worker already
    // has a thread or the thread cannot be made.
    bool Start(_dword interval, bool suspended);

    // Sets the stop mark, lets the running task finish, waits for the thread
    // to end and empties the queue. Nothing without a thread. Called from a
    // task of this very worker it only sets the mark (the thread ends after
    // the task).
    void Stop();

    // Sets the stop mark without waiting: the running task sees it and the
    // thread ends after that task. Stop (or deleting the worker) still
    // waits for the thread. Nothing without a thread.
    void RequestStop();

    // Queues {function, a, b} for the next pass; ignored once stopped.
    void AddTask(WorkerTaskFunction function, uintptr_t a, uintptr_t b);

    // Ends the current pause between passes at once (or the next one, when
    // none is under way), so that work just queued does not wait for the
    // interval. Nothing without a thread.
    void Wake();

    // True once the stop mark is set; long tasks poll it to give up early.
    bool IsStopped() const;

    // Sleeps (alertable) up to milliseconds or until the stop mark is set;
    // true when the worker is stopped. For tasks that wait between tries.
    bool WaitForStop(_dword milliseconds) const;

    // The same, also ending when one of the count events is set (for a
    // task that waits for news from other threads); true when stopped.
    bool WaitForStopOr(const HANDLE* events, _dword count, _dword milliseconds) const;

    // The system id of the thread (0 while no thread runs).
    _qword GetThreadId() const { return mThreadId; }
    _dword GetInterval() const;

    // A new worker (interval 100) whose queue holds {function, a, 0}, already
    // running; null when it cannot be started. The caller destroys it, which
    // stops the thread. A null function leaves the queue empty (a worker
    // kept ready for a task to come: AddTask, then Wake).
    static WorkerThread* RunTaskOnNewThread(WorkerTaskFunction function, uintptr_t a);

private:
    bool CreateEvents();
    bool CreateThread(bool suspended);
    void CloseHandles();
    bool TakeTask(WorkerTask& task);
    void RunPass();
    void Run();
    static HMODULE HoldOwnLibrary();
    static unsigned __stdcall ThreadProcedure(void* worker);

    HANDLE          mThread;
    _qword          mThreadId;
    volatile LONG   mInterval;
    PlatformLock    mLock;
    HANDLE          mStartedEvent;  // automatic reset: the thread runs
    HANDLE          mStoppedEvent;  // manual reset: the thread has left its loop
    HANDLE          mStopEvent;     // manual reset: the stop mark was set
    HANDLE          mWakeEvent;     // automatic reset: Wake was called
    Queue<WorkerTask> mTasks;
};

} // namespace Tavro
