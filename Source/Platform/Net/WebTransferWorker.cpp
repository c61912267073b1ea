// WebTransfer: the attempts of worker-form downloads and the ranges worker.
#include "Platform/Net/WebTransferWorker.h"

#include <windows.h>

#include <malloc.h>

#include <new>

#include "Common/DoublingPause.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Platform/Net/WebHostSuccess.h"
#include "Platform/Net/WebRangeLanes.h"
#include "Platform/Net/WebRangeView.h"
#include "Platform/Net/WebTransferShared.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

namespace WebTransfer
{

namespace
{

// What a range's view slot holds once its worker began it without a view.
char sRangeBegun;

// True when the failed attempt still moved the download on: it brought bytes
// and was not stopped for being too slow.
bool AttemptProgressed(const WebTransferRequest* request, _dword keptBefore)
{
    return request->mReceivedBefore > keptBefore && request->mAttemptState != _ATTEMPT_TOO_SLOW;
}

// Slices of a pause between which a worker looks whether its host served
// another request meanwhile.
const _dword _PAUSE_SLICE = 250;

// Waits out the pause after a failed attempt; a success of another request
// of the same host ends it early (the host serves again; a server's own
// Retry-After is kept, though). True when the worker was stopped.
bool WaitOutPause(WorkerThread* worker, const WebTransferRequest* request, _dword wait)
{
    _dword successes = WebTransfer::GetHostSuccesses(request->mUrl);
    _dword start = GetTickCount();
    for (;;)
    {
        _dword waited = GetTickCount() - start;
        if (waited >= wait)
            return _false;
        _dword slice = wait - waited < _PAUSE_SLICE ? wait - waited : _PAUSE_SLICE;
        if (worker->WaitForStop(slice))
            return _true;
        if (waited + slice >= request->mRetryAfter && WebTransfer::GetHostSuccesses(request->mUrl) != successes)
            return _false;
    }
}

// A block that the target owns becomes the attempt's block when it holds the
// whole range, so that the bytes go into pages in use rather than fresh ones;
// a smaller one is freed (growing it would copy it into fresh pages when the
// range is nearly in). Its room may exceed the bytes it holds (see Keep).
// The target is emptied.
void ReuseTargetBlock(WebTransferRequest* request, MemBuffer* target)
{
    if (target->mOwned && target->GetData() != _null)
    {
        _dword begin = request->mRangeBegin == WebTransfer::_OPEN ? 0 : request->mRangeBegin;
        bool closed = request->mRangeEnd != WebTransfer::_OPEN && request->mRangeEnd > begin;
        _qword length = closed ? (_qword) request->mRangeEnd - begin : 0;
        if (target->GetRoom() >= length)
        {
            request->mAttemptBytes.MoveFrom(*target);
            request->mAttemptBytes.Truncate(0);
        }
    }
    target->Clear();
}

} // namespace

bool RunAttempts(WorkerThread* worker, WebTransferRequest* request, _dword madeKept)
{
    request->mOwner = worker;
    DoublingPause pause(GetLimits().mFirstRetryPause, GetLimits().mLongestRetryPause);
    _dword failures = 0;
    bool resumed = _false;
    while (!worker->IsStopped())
    {
        _dword kept = madeKept != _NONE_MADE ? madeKept : request->mReceivedBefore;
        if (madeKept == _NONE_MADE && WebTransfer::Perform(request))
            return _true;
        madeKept = _NONE_MADE;
        HandleData* data = DataOf(static_cast<CURL*>(request->mHandle));
        if (!resumed && request->mRetryAfter == 0 && AttemptProgressed(request, kept))
        {
            resumed = _true;
            continue;
        }
        failures++;
        if (data != _null && data->mAttemptLimit != 0 && failures >= data->mAttemptLimit)
        {
            if (data->mOutcome != _null)
                InterlockedExchange(&data->mOutcome->mGaveUp, 1);
            return _false;
        }
        // A server that asks for a longer pause gets it.
        _dword wait = pause.Take();
        if (request->mRetryAfter > wait)
            wait = request->mRetryAfter;
        if (WaitOutPause(worker, request, wait))
            return _false;
    }
    return _false;
}

bool DownloadTask(WorkerThread* worker, uintptr_t a, uintptr_t)
{
    WebTransferRequest* request = reinterpret_cast<WebTransferRequest*>(a);
    RunAttempts(worker, request);
    HandleData* data = DataOf(static_cast<CURL*>(request->mHandle));
    WebEndNotice notice = data != _null ? data->mEndNotice : _null;
    void* user = data != _null ? data->mEndUser : _null;
    delete request;
    if (notice != _null && !worker->IsStopped())
        notice(user);
    return _false;
}

WebTransferRequest* MakeRequest(StringPtr url, _dword timeout, _dword rangeBegin, _dword rangeEnd,
                                WebTransferHandle handle, StringPtr cookie, float* progress)
{
    StoreProgress(progress, 0.0f);
    WebTransferRequest* request = new (std::nothrow) WebTransferRequest();
    if (request == _null)
    {
        LogFailure(L"[KL] Out of memory");
        return _null;
    }
    request->mUrl.Assign(url);
    request->mCookie.Assign(cookie);
    request->mTimeout = timeout;
    request->mProgress = progress;
    request->mRangeBegin = rangeBegin;
    request->mRangeEnd = rangeEnd;
    request->mHandle = handle;
    return request;
}

WebTransferRequest* BeginRange(WebRangeList* list, _dword index)
{
    const WebRange& range = list->mRanges[index];
    WebTransferRequest* request = MakeRequest(list->mUrl, 0, range.mBegin, range.mEnd, list->mHandle, list->mCookie,
                                              range.mProgress);
    if (request == _null)
        return _null;
    // The range is taken as it stands: a view comes no later.
    void* view = InterlockedCompareExchangePointer(const_cast<void**>(&range.mView), &sRangeBegun, _null);
    request->mView = view != _null ? static_cast<WebRangeView*>(view) : _null;
    request->mTarget = request->mView == _null ? range.mTarget : _null;
    if (range.mKept != 0 && (request->mView != _null || (request->mTarget != _null &&
                                                          request->mTarget->GetSize() == range.mKept)))
    {
        // The attempts resume after the bytes an earlier try brought.
        request->mReceivedBefore = range.mKept;
        if (request->mTarget != _null)
            request->mTarget->Seek((int) range.mKept);
    }
    else if (request->mTarget != _null)
    {
        ReuseTargetBlock(request, request->mTarget);
    }
    return request;
}

bool RangesTask(WorkerThread* worker, uintptr_t a, uintptr_t)
{
    WebRangeLanes lanes(worker, reinterpret_cast<WebRangeList*>(a));
    lanes.Run();
    return _false;
}

} // namespace WebTransfer

} // namespace Tavro
