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
    _dword             mCheckLimit = 0;
    WebTransferHandle  mOwnHandle = _null;   // made for a try without a handle
    _dword             mLargest = 0;
    _dword             mDeadline = 0;        // ms the body may take
    // The worker's own, from its task.
    WorkerThread*      mWorker = _null;
    _dword             mStartTick = 0;
    bool               mTooSlow = _false;
    bool               mStatedTooLarge = _false;  // an answer stated a body past the largest
    // Read by the UI thread.
    volatile LONG      mProgress = 0;        // the bits of the fraction of the whole (a float)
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

// The fraction of the whole that done bytes make, of a whole of the given
// size; never 1 before the try has ended.
void StoreFraction(volatile LONG& bits, _qword done, _qword whole)
{
    double fraction = (double) done / (double) whole;
    float value = fraction < 0.9999 ? (float) fraction : 0.9999f;
    LONG stored;
    memcpy(&stored, &value, sizeof(stored));
    InterlockedExchange(&bits, stored);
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
// transfer once the body is past its largest size, by the length its answer
// states or by its bytes, or slower than its deadline allows.
void DownloadAttempt::Collect(const void* data, _dword size, _dword offset, uintptr_t a, uintptr_t)
{
    Job* job = reinterpret_cast<Job*>(a);
    // Every byte counts as received, also those of a body that is dropped.
    InterlockedExchangeAdd(&job->mReceived, (LONG) (size < 0x7FFFFFFF ? size : 0x7FFFFFFF));
    if (job->mStatedTooLarge)
        return;
    // The bytes the answer states it brings (the rest of a range, or the
    // whole), read by the transfer before it handed over the first block;
    // 0 when it stated none.
    _qword before = job->mBody.GetKept();
    _qword expected = job->mRequest.mAttemptExpected;
    if (offset == 0 && (expected > job->mLargest || before > job->mLargest - expected))
    {
        LogFailure(L"[MC] Download too large: %ls (%llu bytes stated, %u allowed)",
                   WebAddress::ForLog(StringPtr(job->mRequest.mUrl)).Get(), (unsigned long long) (before + expected),
                   job->mLargest);
        job->mStatedTooLarge = _true;
        job->mWorker->RequestStop();
        return;
    }
    bool kept = job->mBody.Receive(data, size, offset);
    if (kept && expected != 0)
        StoreFraction(job->mProgress, before + offset + size, before + expected);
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
        bool pastLimit = job->mBody.IsPastLimit() || job->mStatedTooLarge;
        if (!job->mBody.MoveTo(job->mResult) || pastLimit)
            failure = _FAIL_TOO_LARGE;
        else if (job->mCheck != _null)
            failure = job->mCheck(job->mResult, StringPtr(job->mCheckText), job->mCheckLimit);
    }
    else
    {
        status = WebTransfer::GetResponseCode(handle);
        failure = job->mBody.IsPastLimit() || job->mStatedTooLarge ? _FAIL_TOO_LARGE
                  : job->mTooSlow                                  ? _FAIL_TOO_SLOW
                  : request.mError == _WEB_FINE                    ? _FAIL_NO_ANSWER
                                                                   : FailureOf(request.mError);
        InterlockedExchange(&job->mRetryAfter, (LONG) request.mRetryAfter);
        // What a try that was cut had stays for the next one (a body
        // that lost bytes leaves none).
        if (LeavesBytes(failure, status))
            job->mBody.MoveTo(job->mResult);
        job->mBody.Clear();
    }
    if (failure != _FAIL_NONE && !LeavesBytes(failure, status))
        job->mResult.Clear();
    InterlockedExchange(&job->mStatus, (LONG) status);
    InterlockedExchange(&job->mFailure, (LONG) failure);
    InterlockedExchange(&job->mOutcome, failure == _FAIL_NONE ? _SUCCEEDED : _FAILED);
    InterlockedExchange(&job->mDone, 1);
    return _false;
}

bool DownloadAttempt::LeavesBytes(Failure failure, long status)
{
    switch (failure)
    {
    case _FAIL_NO_ANSWER:
    case _FAIL_TOO_SLOW:
    case _FAIL_CUT_SHORT:
        return _true;
    case _FAIL_STATUS:
        // The range asked for is past the resource's end: the kept bytes
        // are not its beginning.
        return status != 416;
    default:
        return _false;
    }
}

bool DownloadAttempt::Start(StringPtr url, WebTransferHandle handle, const Plan& plan)
{
    Stop();
    if (!plan.mResume)
        mKept.Clear();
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
    job->mLargest = plan.mLargest != 0 && plan.mLargest < limits.mLargestBody ? plan.mLargest : limits.mLargestBody;
    job->mBody.SetLimit(job->mLargest);
    // A body of unknown length may take what a sized one of the largest
    // length may.
    _dword speed = limits.mDeadlineBytesPerSecond != 0 ? limits.mDeadlineBytesPerSecond : 1;
    _qword deadline = (_qword) limits.mDeadlineSeconds * 1000 + (_qword) job->mLargest * 1000 / speed;
    job->mDeadline = deadline < 0xFFFFFFFFull ? (_dword) deadline : 0xFFFFFFFF;
    job->mCheck = plan.mCheck;
    job->mCheckText = plan.mCheckText;
    job->mCheckLimit = plan.mCheckLimit;

    WebTransferRequest& request = job->mRequest;
    request.mUrl.Assign(url);
    request.mCallback = &Collect;
    request.mUserA = reinterpret_cast<uintptr_t>(job);
    request.mHandle = handle;
    // Only the rest of what earlier tries kept is asked for.
    job->mBody.Resume(mKept);
    request.mRangeBegin = job->mBody.GetKept();
    if (request.mRangeBegin != 0)
        LogTrace(L"[MC] Download goes on: %ls from byte %u", WebAddress::ForLog(url).Get(),
                 (unsigned) request.mRangeBegin);
    InterlockedExchange(&job->mFailure, _FAIL_NONE);
    InterlockedExchange(&job->mOutcome, _RUNNING);
    mWorker = WorkerThread::RunTaskOnNewThread(&RunTask, reinterpret_cast<uintptr_t>(job));
    if (mWorker == _null)
    {
        LogFailure(L"[MC] Download could not start a worker");
        job->mBody.MoveTo(mKept);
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

// Frees the job of a try whose worker is gone, keeping what a try that was
// cut had.
void DownloadAttempt::Release()
{
    if (mJob == _null)
        return;
    if (ReadShared(mJob->mDone) == 0)
        mJob->mBody.MoveTo(mKept);   // the task never ran: the kept bytes are as they were given
    else if (ReadShared(mJob->mOutcome) == _FAILED &&
             LeavesBytes((Failure) ReadShared(mJob->mFailure), (long) ReadShared(mJob->mStatus)))
        mKept.MoveFrom(mJob->mResult);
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
    LONG bits = ReadShared(mJob->mProgress);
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
