// DownloadAttempt: one try of a download on a worker thread.
#include "Launcher/DownloadAttempt.h"

#include <new>

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Platform/WebTransferStatus.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

DownloadAttempt::DownloadAttempt()
    : mWorker(_null), mRequest(_null), mOwnHandle(_null), mOutcome(_IDLE), mStatus(0)
{
}

DownloadAttempt::~DownloadAttempt()
{
    // Stop makes destruction wait for the worker, which holds this object's address, and frees the
    // request and any handle of the try's own.
    Stop();
}

// Runs on the worker thread, with a carrying the attempt. The status stays 0 on success and takes
// the answer's response code only on failure.
bool DownloadAttempt::RunTask(WorkerThread* worker, uintptr_t a, uintptr_t)
{
    DownloadAttempt* attempt = reinterpret_cast<DownloadAttempt*>(a);
    WebTransferRequest* request = attempt->mRequest;
    request->mOwner = worker;
    bool succeeded = WebTransfer::Perform(request);
    long status = succeeded ? 0 : WebTransfer::GetResponseCode(request->mHandle);
    // The status is written before the outcome, so a UI thread that sees _SUCCEEDED or _FAILED
    // reads a status already in place.
    InterlockedExchange(&attempt->mStatus, (LONG) status);
    InterlockedExchange(&attempt->mOutcome, succeeded ? _SUCCEEDED : _FAILED);
    return _false;
}

bool DownloadAttempt::Start(StringPtr url, MemBuffer* target, WebTransferHandle handle, float* progress)
{
    // Stopping first ensures no earlier worker still writes into the target when it is cleared
    // below.
    Stop();
    InterlockedExchange(&mStatus, 0);
    // Each early return below leaves _FAILED, not the _IDLE that Stop set.
    InterlockedExchange(&mOutcome, _FAILED);
    if (target != _null)
        target->Clear();
    if (progress != _null)
        *progress = 0.0f;
    if (handle == _null)
    {
        mOwnHandle = WebTransfer::CreateHandle(_false);
        handle = mOwnHandle;
        if (handle == _null)
            return _false;
    }
    mRequest = new (std::nothrow) WebTransferRequest();
    if (mRequest == _null)
    {
        LogFailure(L"[KL] Out of memory");
        return _false;
    }
    mRequest->mUrl.Assign(url);
    mRequest->mTarget = target;
    mRequest->mProgress = progress;
    mRequest->mHandle = handle;
    // _RUNNING is set before the thread exists, so it can never overwrite the worker's final
    // outcome.
    InterlockedExchange(&mOutcome, _RUNNING);
    // The worker gets this object's address, so the attempt must outlive the thread; Stop and the
    // destructor see to that.
    mWorker = WorkerThread::RunTaskOnNewThread(&RunTask, reinterpret_cast<uintptr_t>(this));
    if (mWorker == _null)
    {
        LogFailure(L"[MC] Download could not start a worker");
        delete mRequest;
        mRequest = _null;
        InterlockedExchange(&mOutcome, _FAILED);
        return _false;
    }
    return _true;
}

void DownloadAttempt::Stop()
{
    if (mWorker != _null)
    {
        // Deleting the worker sets its stop mark, which aborts the transfer,
        // and waits for its thread.
        delete mWorker;
        mWorker = _null;
    }
    // The request is freed only after the worker is gone, since the worker reads it until then.
    delete mRequest;
    mRequest = _null;
    WebTransfer::DestroyHandle(mOwnHandle);
    mOwnHandle = _null;
    InterlockedExchange(&mOutcome, _IDLE);
}

DownloadAttempt::Outcome DownloadAttempt::GetOutcome() const
{
    // A compare-exchange of 0 with 0 reads the value atomically and leaves it unchanged.
    return (Outcome) InterlockedCompareExchange(const_cast<volatile LONG*>(&mOutcome), 0, 0);
}

long DownloadAttempt::GetStatus() const
{
    return (long) InterlockedCompareExchange(const_cast<volatile LONG*>(&mStatus), 0, 0);
}

} // namespace Tavro
