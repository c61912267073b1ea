// ShortRequest: one attempt with a time-out on a worker thread.
#include "Launcher/Net/ShortRequest.h"

#include <new>

#include "Common/Log.h"
#include "Platform/Net/WebTransfer.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

// What the worker owns while the attempt runs; the UI thread reads mDone and
// touches the rest only once the worker is gone.
struct ShortRequest::Job
{
    WebTransferRequest mRequest;
    MemBuffer          mBody;
    bool               mSucceeded = _false;
    volatile LONG      mDone = 0;
};

ShortRequest::ShortRequest() : mWorker(_null), mJob(_null)
{
}

ShortRequest::~ShortRequest()
{
    Stop();
}

bool ShortRequest::RunTask(WorkerThread* worker, uintptr_t a, uintptr_t)
{
    Job* job = reinterpret_cast<Job*>(a);
    job->mRequest.mOwner = worker;
    job->mSucceeded = WebTransfer::Perform(&job->mRequest);
    InterlockedExchange(&job->mDone, 1);
    return _false;
}

bool ShortRequest::Start(StringPtr url, _dword timeout)
{
    Stop();
    mJob = new (std::nothrow) Job();
    if (mJob == _null)
    {
        LogFailure(L"[MC] Out of memory");
        return _false;
    }
    WebTransferRequest& request = mJob->mRequest;
    request.mUrl.Assign(url);
    request.mTarget = &mJob->mBody;
    request.mTimeout = timeout;
    request.mRangeEnd = WebTransfer::_OPEN;
    mWorker = WorkerThread::RunTaskOnNewThread(&RunTask, reinterpret_cast<uintptr_t>(mJob));
    if (mWorker == _null)
    {
        LogFailure(L"[MC] Request could not start a worker");
        InterlockedExchange(&mJob->mDone, 1);
        return _false;
    }
    return _true;
}

bool ShortRequest::IsDone() const
{
    return mJob == _null || InterlockedCompareExchange(const_cast<volatile LONG*>(&mJob->mDone), 0, 0) != 0;
}

bool ShortRequest::TakeBody(MemBuffer& buffer)
{
    buffer.Clear();
    // Deleting the worker aborts a transfer still under way and waits for
    // its thread; the job is the caller's again.
    delete mWorker;
    mWorker = _null;
    if (mJob == _null)
        return _false;
    bool succeeded = mJob->mDone != 0 && mJob->mSucceeded;
    if (succeeded)
        buffer.MoveFrom(mJob->mBody);
    Stop();
    return succeeded;
}

void ShortRequest::Stop()
{
    delete mWorker;
    mWorker = _null;
    delete mJob;
    mJob = _null;
}

} // namespace Tavro
