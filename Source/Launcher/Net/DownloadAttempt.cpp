// DownloadAttempt: one try of a download on a worker thread.
#include "Launcher/Net/DownloadAttempt.h"

#include <cstring>
#include <new>

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/StringFormatter.h"
#include "Common/WebAddress.h"
#include "Launcher/Net/AttemptBody.h"
#include "Platform/Net/WebTransferStatus.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

// What the try's worker owns while it runs: nothing of the caller's is
// written, so that an abandoned try may wind down on its own.
struct DownloadAttempt::Job
{
    WebTransferRequest mRequest;
    AttemptBody        mBody;
    MemBuffer          mResult;        // the checked body of a try that succeeded
    String             mCheckText;
    BodyCheck          mCheck = _null;
    WebTransferHandle  mOwnHandle = _null;   // made for a try without a handle
    _dword             mLargest = 0;
    _dword             mDeadline = 0;        // ms the body may take
    // The worker's own, from its task.
    WorkerThread*      mWorker = _null;
    _dword             mStartTick = 0;
    bool               mTooSlow = _false;
    // Read by the UI thread.
    float              mProgress = 0.0f;
    volatile LONG      mReceived = 0;        // body bytes of every answer of the try
    volatile LONG      mOutcome = _RUNNING;
    volatile LONG      mStatus = 0;
    volatile LONG      mFailure = _FAIL_NONE;
    volatile LONG      mRetryAfter = 0;
    volatile LONG      mDone = 0;            // the task has ended
};

namespace
{

LONG ReadShared(const volatile LONG& value)
{
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&value), 0, 0);
}

} // namespace

DownloadAttempt::DownloadAttempt() : mWorker(_null), mJob(_null), mAbandoned(_false)
{
}

DownloadAttempt::~DownloadAttempt()
{
    Stop();
}

// Runs on the worker for each block of the body: keeps it and ends the
// transfer once the body is past its largest size or slower than its
// deadline allows.
void DownloadAttempt::Collect(const void* data, _dword size, _dword offset, uintptr_t a, uintptr_t)
{
    Job* job = reinterpret_cast<Job*>(a);
    // Every byte counts as received, also those of a body that is dropped.
    InterlockedExchangeAdd(&job->mReceived, (LONG) (size < 0x7FFFFFFF ? size : 0x7FFFFFFF));
    bool kept = job->mBody.Receive(data, size, offset);
    if (kept && GetTickCount() - job->mStartTick > job->mDeadline && !job->mTooSlow)
    {
        LogFailure(L"[MC] Download too slow: %ls (%u bytes in %u ms)",
                   WebAddress::ForLog(StringPtr(job->mRequest.mUrl)).Get(), job->mBody.GetSize(),
                   (unsigned) (GetTickCount() - job->mStartTick));
        job->mTooSlow = _true;
        kept = _false;
    }
    if (!kept)
        job->mWorker->RequestStop();
}

DownloadAttempt::Failure DownloadAttempt::FailureOf(_dword error)
{
    switch (error)
    {
    case _WEB_STATUS:
        return _FAIL_STATUS;
    case _WEB_TOO_SLOW:
        return _FAIL_TOO_SLOW;
    case _WEB_TOO_LARGE:
        return _FAIL_TOO_LARGE;
    case _WEB_WRONG_RANGE:
        return _FAIL_WRONG_RANGE;
    case _WEB_CUT_SHORT:
    case _WEB_BROKEN:
        return _FAIL_CUT_SHORT;
    default:
        return _FAIL_NO_ANSWER;
    }
}

bool DownloadAttempt::RunTask(WorkerThread* worker, uintptr_t a, uintptr_t)
{
    Job* job = reinterpret_cast<Job*>(a);
    WebTransferRequest& request = job->mRequest;
    job->mWorker = worker;
    job->mStartTick = GetTickCount();
    request.mOwner = worker;
    WebTransferHandle handle = request.mHandle;
    bool succeeded = WebTransfer::Perform(&request);

    Failure failure = _FAIL_NONE;
    long status = 0;
    if (succeeded)
    {
        bool pastLimit = job->mBody.IsPastLimit();
        if (!job->mBody.MoveTo(job->mResult) || pastLimit)
            failure = _FAIL_TOO_LARGE;
        else if (job->mCheck != _null)
            failure = job->mCheck(job->mResult, StringPtr(job->mCheckText), job->mLargest);
    }
    else
    {
        status = WebTransfer::GetResponseCode(handle);
        failure = job->mBody.IsPastLimit() ? _FAIL_TOO_LARGE
                  : job->mTooSlow          ? _FAIL_TOO_SLOW
                  : request.mError == _WEB_FINE ? _FAIL_NO_ANSWER
                                                : FailureOf(request.mError);
        InterlockedExchange(&job->mRetryAfter, (LONG) request.mRetryAfter);
        job->mBody.Clear();
    }
    if (failure != _FAIL_NONE)
        job->mResult.Clear();
    InterlockedExchange(&job->mStatus, (LONG) status);
    InterlockedExchange(&job->mFailure, (LONG) failure);
    InterlockedExchange(&job->mOutcome, failure == _FAIL_NONE ? _SUCCEEDED : _FAILED);
    InterlockedExchange(&job->mDone, 1);
    return _false;
}

bool DownloadAttempt::Start(StringPtr url, WebTransferHandle handle, _dword largest, BodyCheck check,
                            StringPtr checkText)
{
    Stop();
    mJob = new (std::nothrow) Job();
    if (mJob == _null)
    {
        LogFailure(L"[KL] Out of memory");
        return _false;
    }
    Job* job = mJob;
    InterlockedExchange(&job->mOutcome, _FAILED);
    InterlockedExchange(&job->mFailure, _FAIL_NO_WORKER);
    if (handle == _null)
    {
        job->mOwnHandle = WebTransfer::CreateHandle(_false);
        handle = job->mOwnHandle;
        if (handle == _null)
            return _false;
    }
    const WebTransferLimits& limits = WebTransfer::GetLimits();
    job->mLargest = largest != 0 && largest < limits.mLargestBody ? largest : limits.mLargestBody;
    job->mBody.SetLimit(job->mLargest);
    // A body of unknown length may take what a sized one of the largest
    // length may.
    _dword speed = limits.mDeadlineBytesPerSecond != 0 ? limits.mDeadlineBytesPerSecond : 1;
    _qword deadline = (_qword) limits.mDeadlineSeconds * 1000 + (_qword) job->mLargest * 1000 / speed;
    job->mDeadline = deadline < 0xFFFFFFFFull ? (_dword) deadline : 0xFFFFFFFF;
    job->mCheck = check;
    job->mCheckText.Assign(checkText);

    WebTransferRequest& request = job->mRequest;
    request.mUrl.Assign(url);
    request.mCallback = &Collect;
    request.mUserA = reinterpret_cast<uintptr_t>(job);
    request.mProgress = &job->mProgress;
    request.mHandle = handle;
    InterlockedExchange(&job->mFailure, _FAIL_NONE);
    InterlockedExchange(&job->mOutcome, _RUNNING);
    mWorker = WorkerThread::RunTaskOnNewThread(&RunTask, reinterpret_cast<uintptr_t>(job));
    if (mWorker == _null)
    {
        LogFailure(L"[MC] Download could not start a worker");
        InterlockedExchange(&job->mFailure, _FAIL_NO_WORKER);
        InterlockedExchange(&job->mOutcome, _FAILED);
        return _false;
    }
    return _true;
}

void DownloadAttempt::Abandon()
{
    if (mWorker != _null)
        mWorker->RequestStop();
    else
        Release();
    mAbandoned = _true;
}

bool DownloadAttempt::Settle()
{
    if (mWorker != _null)
    {
        if (ReadShared(mJob->mDone) == 0)
            return _false;
        // The task has ended: the thread only waits for its stop mark.
        delete mWorker;
        mWorker = _null;
    }
    Release();
    mAbandoned = _false;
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
    Release();
    mAbandoned = _false;
}

// Frees the job of a try whose worker is gone.
void DownloadAttempt::Release()
{
    if (mJob == _null)
        return;
    WebTransferHandle own = mJob->mOwnHandle;
    delete mJob;
    mJob = _null;
    WebTransfer::DestroyHandle(own);
}

DownloadAttempt::Outcome DownloadAttempt::GetOutcome() const
{
    if (mJob == _null || mAbandoned)
        return _IDLE;
    return (Outcome) ReadShared(mJob->mOutcome);
}

long DownloadAttempt::GetStatus() const
{
    return mJob != _null && !mAbandoned ? (long) ReadShared(mJob->mStatus) : 0;
}

DownloadAttempt::Failure DownloadAttempt::GetFailure() const
{
    return mJob != _null && !mAbandoned ? (Failure) ReadShared(mJob->mFailure) : _FAIL_NONE;
}

_dword DownloadAttempt::GetRetryAfter() const
{
    return mJob != _null && !mAbandoned ? (_dword) ReadShared(mJob->mRetryAfter) : 0;
}

_dword DownloadAttempt::GetReceived() const
{
    return mJob != _null && !mAbandoned ? (_dword) ReadShared(mJob->mReceived) : 0;
}

float DownloadAttempt::GetProgress() const
{
    if (mJob == _null || mAbandoned)
        return 0.0f;
    LONG bits = InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&mJob->mProgress), 0, 0);
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

bool DownloadAttempt::TakeBody(MemBuffer& buffer)
{
    buffer.Clear();
    if (GetOutcome() != _SUCCEEDED)
        return _false;
    buffer.MoveFrom(mJob->mResult);
    Stop();
    return _true;
}

String DownloadAttempt::DescribeFailure(Failure failure, long status)
{
    switch (failure)
    {
    case _FAIL_STATUS:
        return StringFormatter::Format(L"HTTP %d", (int) status);
    case _FAIL_TOO_SLOW:
        return String(L"too slow");
    case _FAIL_TOO_LARGE:
        return String(L"too large");
    case _FAIL_CUT_SHORT:
        return String(L"cut short");
    case _FAIL_WRONG_RANGE:
        return String(L"wrong range");
    case _FAIL_REFUSED:
        return String(L"refused");
    default:
        return String(L"no answer");
    }
}

} // namespace Tavro
