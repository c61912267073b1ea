// MacAddressLookup: the host's hardware address, looked up on a worker.
#include "LoadingScreen/Stages/MacAddressLookup.h"

#include "Platform/SystemInfo.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

MacAddressLookup::MacAddressLookup() : mWorker(_null), mDone(1)
{
}

MacAddressLookup::~MacAddressLookup()
{
    delete mWorker;
}

bool MacAddressLookup::RunTask(WorkerThread*, uintptr_t a, uintptr_t)
{
    MacAddressLookup* lookup = reinterpret_cast<MacAddressLookup*>(a);
    lookup->mAddress = GetMacAddress();
    InterlockedExchange(&lookup->mDone, 1);
    return _false;
}

void MacAddressLookup::Start()
{
    delete mWorker;
    mWorker = _null;
    mAddress = String();
    InterlockedExchange(&mDone, 0);
    mWorker = WorkerThread::RunTaskOnNewThread(&RunTask, reinterpret_cast<uintptr_t>(this));
    if (mWorker == _null)
        RunTask(_null, reinterpret_cast<uintptr_t>(this), 0);
}

bool MacAddressLookup::IsDone() const
{
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&mDone), 0, 0) != 0;
}

String MacAddressLookup::Take()
{
    // Deleting the worker lets the look-up finish and waits for its thread.
    delete mWorker;
    mWorker = _null;
    return mAddress;
}

} // namespace Tavro
