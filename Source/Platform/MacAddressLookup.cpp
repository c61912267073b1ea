// MacAddressLookup: the host's hardware address, looked up on a worker.
#include "Platform/MacAddressLookup.h"

#include "Platform/SystemInfo.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

namespace
{

MacAddressSource volatile sSource = _null;

// The pace at which a bounded wait looks at the look-up (ms).
const _dword _WAIT_STEP = 5;

} // namespace

MacAddressLookup::MacAddressLookup() : mWorker(_null), mSource(_null), mDone(1), mStarted(_false)
{
}

MacAddressLookup::~MacAddressLookup()
{
    delete mWorker;
}

void MacAddressLookup::SetSource(MacAddressSource source)
{
    sSource = source;
}

bool MacAddressLookup::RunTask(WorkerThread*, uintptr_t a, uintptr_t)
{
    MacAddressLookup* lookup = reinterpret_cast<MacAddressLookup*>(a);
    lookup->mAddress = lookup->mSource != _null ? lookup->mSource() : GetMacAddress();
    InterlockedExchange(&lookup->mDone, 1);
    return _false;
}

void MacAddressLookup::Start()
{
    delete mWorker;
    mWorker = _null;
    mAddress = String();
    mSource = sSource;
    mStarted = _true;
    InterlockedExchange(&mDone, 0);
    mWorker = WorkerThread::RunTaskOnNewThread(&RunTask, reinterpret_cast<uintptr_t>(this));
    if (mWorker == _null)
        RunTask(_null, reinterpret_cast<uintptr_t>(this), 0);
}

void MacAddressLookup::StartOnce()
{
    if (!mStarted)
        Start();
}

bool MacAddressLookup::IsDone() const
{
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&mDone), 0, 0) != 0;
}

bool MacAddressLookup::Wait(_dword milliseconds) const
{
    _dword start = GetTickCount();
    while (!IsDone())
    {
        if (GetTickCount() - start >= milliseconds)
            return _false;
        Sleep(_WAIT_STEP);
    }
    return _true;
}

String MacAddressLookup::Take()
{
    // Deleting the worker lets the look-up finish and waits for its thread.
    delete mWorker;
    mWorker = _null;
    return mAddress;
}

} // namespace Tavro
