// WorkerThread: a background thread running a queue of tasks in passes.
#include "Platform/WorkerThread.h"

#include <process.h>

#include <new>

#include "Common/Log.h"
#include "Platform/Event.h"

namespace Tavro
{

namespace
{

void CloseHolder(HANDLE& holder)
{
    if (holder != _null && holder != INVALID_HANDLE_VALUE)
        CloseHandle(holder);
    holder = _null;
}

} // namespace

WorkerThread::WorkerThread()
    : mThread(_null), mThreadId(0), mInterval(_DEFAULT_INTERVAL), mStartedEvent(_null),
      mStoppedEvent(_null), mStopEvent(_null), mWakeEvent(_null)
{
    mLock.SetEnabled(_true);
    mLock.Initialize();
}

WorkerThread::~WorkerThread()
{
    Stop();
    CloseHandles();
}

bool WorkerThread::CreateEvents()
{
    return CreateEventObject(mStartedEvent, _false, StringPtr()) &&
           CreateEventObject(mStoppedEvent, _true, StringPtr()) &&
           CreateEventObject(mStopEvent, _true, StringPtr()) &&
           CreateEventObject(mWakeEvent, _false, StringPtr());
}

bool WorkerThread::CreateThread(bool suspended)
{
    unsigned id = 0;
    uintptr_t thread = _beginthreadex(_null, 0, &WorkerThread::ThreadProcedure, this,
                                      suspended ? CREATE_SUSPENDED : 0, &id);
    if (thread == 0)
        return _false;
    mThread   = (HANDLE) thread;
    mThreadId = id;
    return _true;
}

void WorkerThread::CloseHandles()
{
    CloseHolder(mStartedEvent);
    CloseHolder(mStoppedEvent);
    CloseHolder(mStopEvent);
    CloseHolder(mWakeEvent);
    CloseHolder(mThread);
    mThreadId = 0;
}

bool WorkerThread::Start(_dword interval, bool suspended)
{
    if (mThread != _null)
        return _false;
    // The interval is in place before the thread can read it.
    InterlockedExchange(&mInterval, (LONG) interval);
    if (!CreateEvents() || !CreateThread(suspended))
    {
        CloseHandles();
        return _false;
    }
    if (!suspended)
    {
        HANDLE waits[2] = {mStartedEvent, mThread};
        WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    }
    return _true;
}

void WorkerThread::Stop()
{
    if (mThread == _null || mThreadId == 0)
        return;
    InterlockedExchange(&mInterval, (LONG) _STOP_MARK);
    SetEvent(mStopEvent);
    if (GetCurrentThreadId() == (DWORD) mThreadId)
    {
        // A task of this worker cannot wait for its own thread.
        TAVRO_ASSERT(GetCurrentThreadId() != (DWORD) mThreadId);
        return;
    }
    // A thread that was made suspended must run to see the mark.
    DWORD previous;
    do
    {
        previous = ResumeThread(mThread);
    } while (previous != (DWORD) -1 && previous > 1);

    // The thread signals when it leaves its loop; its handle is signalled
    // too when it ended some other way (the process is exiting).
    HANDLE waits[2] = {mStoppedEvent, mThread};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);

    mLock.Enter();
    while (mTasks.Dequeue())
    {
    }
    mLock.Leave();
    CloseHandles();
}

void WorkerThread::RequestStop()
{
    if (mThread == _null || mThreadId == 0)
        return;
    InterlockedExchange(&mInterval, (LONG) _STOP_MARK);
    SetEvent(mStopEvent);
}

void WorkerThread::AddTask(WorkerTaskFunction function, uintptr_t a, uintptr_t b)
{
    if (IsStopped())
        return;
    WorkerTask task = {function, a, b};
    mLock.Enter();
    if (!mTasks.Enqueue(task))
        LogFailure(L"[KL] Worker task queue cannot grow");
    mLock.Leave();
}

void WorkerThread::Wake()
{
    if (mThread != _null && mWakeEvent != _null)
        SetEvent(mWakeEvent);
}

bool WorkerThread::IsStopped() const
{
    return (_dword) mInterval == _STOP_MARK;
}

_dword WorkerThread::GetInterval() const
{
    return (_dword) mInterval;
}

bool WorkerThread::WaitForStop(_dword milliseconds) const
{
    if (mStopEvent != _null)
        WaitForSingleObjectEx(mStopEvent, milliseconds, TRUE);
    else if (!IsStopped())
        SleepEx(milliseconds, TRUE);
    return IsStopped();
}

bool WorkerThread::WaitForStopOr(const HANDLE* events, _dword count, _dword milliseconds) const
{
    HANDLE waits[MAXIMUM_WAIT_OBJECTS];
    _dword total = 0;
    if (mStopEvent != _null)
        waits[total++] = mStopEvent;
    for (_dword i = 0; i < count && total < MAXIMUM_WAIT_OBJECTS; i++)
        waits[total++] = events[i];
    if (total != 0)
        WaitForMultipleObjectsEx(total, waits, FALSE, milliseconds, TRUE);
    else if (!IsStopped())
        SleepEx(milliseconds, TRUE);
    return IsStopped();
}

bool WorkerThread::TakeTask(WorkerTask& task)
{
    mLock.Enter();
    bool taken = mTasks.GetLength() != 0;
    if (taken)
    {
        task = mTasks.Front();
        mTasks.Dequeue();
    }
    mLock.Leave();
    return taken;
}

// Runs the tasks that were queued when the pass began; a task queued again
// goes behind whatever was added meanwhile.
void WorkerThread::RunPass()
{
    mLock.Enter();
    _dword count = mTasks.GetLength();
    mLock.Leave();

    for (_dword i = 0; i < count; i++)
    {
        WorkerTask task;
        if (!TakeTask(task))
            return;
        if (task.mFunction != _null && task.mFunction(this, task.mA, task.mB))
        {
            mLock.Enter();
            if (!mTasks.Enqueue(task))
                LogFailure(L"[KL] Worker task queue cannot grow");
            mLock.Leave();
        }
        if (IsStopped())
            return;
    }
}

void WorkerThread::Run()
{
    SetEvent(mStartedEvent);
    for (;;)
    {
        if (IsStopped())
            break;
        RunPass();

        // One read of the interval: a Stop after it still wakes the wait
        // through the stop event.
        _dword interval = (_dword) mInterval;
        if (interval == _STOP_MARK)
            break;
        mLock.Enter();
        bool idle = mTasks.GetLength() == 0;
        mLock.Leave();
        unsigned long long pause = idle ? (unsigned long long) interval * 10 : interval;
        if (pause >= INFINITE)
            pause = INFINITE - 1;
        HANDLE waits[2] = {mStopEvent, mWakeEvent};
        WaitForMultipleObjectsEx(2, waits, FALSE, (DWORD) pause, TRUE);
    }
    SetEvent(mStoppedEvent);
}

// The library that holds this code, held once more; null in a program. Stop
// returns when the thread has left its loop, while the thread still runs the
// last instructions of this code: a library unloaded right after Stop stays
// mapped until the thread has ended.
HMODULE WorkerThread::HoldOwnLibrary()
{
    LPCWSTR code = reinterpret_cast<LPCWSTR>(reinterpret_cast<uintptr_t>(&WorkerThread::ThreadProcedure));
    HMODULE module = _null;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            code, &module) ||
        module == GetModuleHandleW(_null))
        return _null;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, code, &module))
        return _null;
    return module;
}

unsigned __stdcall WorkerThread::ThreadProcedure(void* worker)
{
    HMODULE library = HoldOwnLibrary();
    static_cast<WorkerThread*>(worker)->Run();
    if (library != _null)
        FreeLibraryAndExitThread(library, 0);
    return 0;
}

WorkerThread* WorkerThread::RunTaskOnNewThread(WorkerTaskFunction function, uintptr_t a)
{
    WorkerThread* worker = new (std::nothrow) WorkerThread();
    if (worker == _null)
    {
        LogFailure(L"[KL] Out of memory");
        return _null;
    }
    if (function != _null)
        worker->AddTask(function, a, 0);
    if (!worker->CreateEvents() || !worker->CreateThread(_true))
    {
        delete worker;
        return _null;
    }
    InterlockedExchange(&worker->mInterval, (LONG) _DEFAULT_INTERVAL);
    if (ResumeThread(worker->mThread) == (DWORD) -1)
    {
        // The thread never ran: end it here, so that Stop has none to wait for.
        TerminateThread(worker->mThread, 0);
        WaitForSingleObject(worker->mThread, INFINITE);
        worker->CloseHandles();
        delete worker;
        return _null;
    }
    return worker;
}

} // namespace Tavro
