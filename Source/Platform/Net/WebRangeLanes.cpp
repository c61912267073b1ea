// WebTransfer: the lanes that fetch the ranges of a list.
#include "Platform/Net/WebRangeLanes.h"

#include "Common/Log.h"
#include "Common/WebAddress.h"
#include "Platform/Net/WebRangeView.h"
#include "Platform/Net/WebTransferAttempt.h"
#include "Platform/Net/WebTransferShared.h"
#include "Platform/Net/WebTransferWorker.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

namespace WebTransfer
{

namespace
{

// A failure that a second request to a server that takes one request at a
// time meets: no answer, a connection closed, broken, cut or stalled under
// it, or "come back later".
bool IsRefusal(const WebTransferRequest* request)
{
    switch (request->mError)
    {
    case _WEB_NO_ANSWER:
    case _WEB_BROKEN:
    case _WEB_CUT_SHORT:
    case _WEB_TOO_SLOW:
        return _true;
    case _WEB_STATUS:
        return request->mCode == 503 || request->mCode == 429;
    default:
        return _false;
    }
}

LONG ReadShared(const volatile LONG& value)
{
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&value), 0, 0);
}

} // namespace

WebRangeLanes::WebRangeLanes(WorkerThread* worker, WebRangeList* list)
    : mWorker(worker), mList(list), mOneAtATime(_false), mTwoAtATime(_false), mEnded(0), mLastInSince(GetTickCount()), mAnswerWait(0),
      mGaveUp(_NONE)
{
    mLock.SetEnabled(_true);
    mLock.Initialize();
    for (_dword at = 0; at < _LANES; at++)
    {
        Lane& lane = mLanes[at];
        lane.mHandle = _null;
        lane.mNews = CreateEventW(_null, FALSE, FALSE, _null);
        lane.mCallOff = 0;
        lane.mDelivering = 0;
        lane.mIndex = _NONE;
        lane.mAhead = _false;
        lane.mPaired = _false;
        lane.mThird = _false;
        lane.mAskedTick = 0;
        lane.mAsked = 0;
        lane.mFirstBytesTick = 0;
        lane.mLanes = this;
        mThreads[at] = _null;
        mTried[at] = 0;
    }
    mLanes[0].mHandle = list->mHandle;
    HandleData* data = DataOf(static_cast<CURL*>(list->mHandle));
    mOneAtATime = data != _null && data->mOneAtATime;
    mTwoAtATime = data != _null && data->mTwoAtATime;
    for (_dword i = 0; i < list->mRanges.GetLength(); i++)
    {
        mStates.Add(_WAITING);
        mHandedBack.Add(_null);
    }
}

WebRangeLanes::~WebRangeLanes()
{
    EndList();
    StopLanes();
    for (_dword index = 0; index < mHandedBack.GetLength(); index++)
    {
        WebTransferRequest* request = mHandedBack[index];
        if (request == _null)
            continue;
        WebRangeView* view = request->mView;
        delete request;
        if (view != _null && index < mGaveUp)
            view->End(_false);
    }
    for (_dword at = 0; at < _LANES; at++)
    {
        if (at != 0)
            DestroyHandle(mLanes[at].mHandle);
        if (mLanes[at].mNews != _null)
            CloseHandle(mLanes[at].mNews);
    }
}

void WebRangeLanes::Run()
{
    RunLane(0);
    EndList();
    StopLanes();
}

// A lane takes what there is to take, runs it, and otherwise waits for
// news: a release, or another lane's first bytes or end of a range.
void WebRangeLanes::RunLane(_dword at)
{
    Lane& lane = mLanes[at];
    HANDLE events[2];
    _dword count = 0;
    if (lane.mNews != _null)
        events[count++] = lane.mNews;
    if (mList->mWake != _null)
        events[count++] = mList->mWake;
    for (;;)
    {
        WebTransferRequest* request = _null;
        _dword index = 0;
        bool ahead = _false;
        mLock.Enter();
        bool over = IsOver();
        bool picked = !over && PickRange(at, request, index, ahead);
        _dword wait = over || picked ? 0 : LookAtSilentAhead(at);
        mLock.Leave();
        if (over)
            return;
        if (!picked)
        {
            mWorker->WaitForStopOr(events, count, wait);
            continue;
        }
        EndRange(at, request, index, RunRange(at, request, index, ahead));
    }
}

// Under the lock: the range the lane takes next, if any: the oldest one not
// yet in, or, while another lane fetches that one and it brought bytes (the
// list's first range: once its request went out), the next one ahead; with
// two under way, the list's last range, once the newer of the two brought
// bytes.
bool WebRangeLanes::PickRange(_dword at, WebTransferRequest*& request, _dword& index, bool& ahead)
{
    _dword count = mStates.GetLength();
    _dword oldest = mList->mNext;
    if (oldest >= count)
        return _false;
    bool third = _false;
    bool paired = _false;
    // One at a time: a handed-back oldest range waits for a range ahead of it.
    if (mStates[oldest] != _RUNNING && mOneAtATime && AnyOtherUnderWay(at))
        return _false;
    if (mStates[oldest] == _HANDED_BACK)
    {
        request = mHandedBack[oldest];
        mHandedBack[oldest] = _null;
        index = oldest;
        ahead = _false;
    }
    else if (mStates[oldest] == _WAITING)
    {
        if (oldest >= Released())
            return _false;
        index = oldest;
        ahead = _false;
        paired = oldest == 0 && count > 1 && !mOneAtATime;
    }
    else
    {
        // Ranges after the oldest that are in or under way already are
        // passed over.
        _dword next = oldest + 1;
        while (next < count && (mStates[next] == _IN || mStates[next] == _RUNNING))
            next++;
        if (mOneAtATime || next >= count || next >= Released() || mStates[next] != _WAITING)
            return _false;
        const Lane* newest = _null;
        _dword underWay = UnderWay(at, newest);
        bool second = underWay == 1 && newest->mIndex == oldest;
        bool last = underWay == 2 && next + 1 == count && !mTwoAtATime;
        if (!(second || last))
            return _false;
        bool asked = second && next == oldest + 1 && newest->mPaired && ReadShared(newest->mAsked) != 0;
        if (!asked && ReadShared(newest->mDelivering) == 0)
            return _false;
        index = next;
        ahead = _true;
        third = last;
    }
    if (request == _null)
        request = BeginRange(mList, index);
    if (request == _null)
        return _false;
    Lane& lane = mLanes[at];
    mStates[index] = _RUNNING;
    lane.mIndex = index;
    lane.mAhead = ahead;
    lane.mPaired = paired;
    lane.mThird = third;
    lane.mAskedTick = GetTickCount();
    InterlockedExchange(&lane.mAsked, 0);
    InterlockedExchange(&lane.mDelivering, 0);
    InterlockedExchange(&lane.mFirstBytesTick, 0);
    InterlockedExchange(&lane.mCallOff, 0);
    return _true;
}

// Under the lock, for a free lane: calls off an attempt that went beside
// another one and still has no answer a grace after a range came in: one
// asked ahead that is now the oldest range's, one ahead of a handed-back
// oldest range, or the list's first range's once the range asked beside it
// is in. Returns how long the free lane may wait before it looks again.
_dword WebRangeLanes::LookAtSilentAhead(_dword at)
{
    _dword oldest = mList->mNext;
    if (oldest >= mStates.GetLength())
        return _LONGEST_WAIT;
    bool besideIn = oldest + 1 < mStates.GetLength() && mStates[oldest + 1] == _IN;
    Lane* silent = _null;
    for (_dword other = 0; other < _LANES; other++)
    {
        Lane& lane = mLanes[other];
        bool beside = lane.mIndex == oldest ? lane.mAhead || (lane.mPaired && besideIn)
                                            : lane.mAhead && mStates[oldest] == _HANDED_BACK;
        if (other != at && lane.mIndex != _NONE && beside && ReadShared(lane.mDelivering) == 0 &&
            ReadShared(lane.mCallOff) == 0)
            silent = &lane;
    }
    if (silent == _null)
        return _LONGEST_WAIT;
    _dword grace = AnswerGrace();
    _dword since = GetTickCount() - mLastInSince;
    if (since < grace)
        return grace - since;
    LogTrace(L"[WS] Web download called off: no answer to a range asked beside another : %ls",
             WebAddress::ForLog(StringPtr(mList->mUrl)).Get());
    InterlockedExchange(&silent->mCallOff, 1);
    return _LONGEST_WAIT;
}

// Under the lock: how many lanes other than this one have a range under
// way, and the one with the latest range.
_dword WebRangeLanes::UnderWay(_dword at, const Lane*& newest) const
{
    _dword count = 0;
    newest = _null;
    for (_dword other = 0; other < _LANES; other++)
    {
        const Lane& lane = mLanes[other];
        if (other == at || lane.mIndex == _NONE)
            continue;
        count++;
        if (newest == _null || lane.mIndex > newest->mIndex)
            newest = &lane;
    }
    return count;
}

bool WebRangeLanes::AnyOtherUnderWay(_dword at) const
{
    const Lane* newest = _null;
    return UnderWay(at, newest) != 0;
}

WebRangeLanes::RangeEnd WebRangeLanes::RunRange(_dword at, WebTransferRequest* request, _dword index, bool ahead)
{
    Lane& lane = mLanes[at];
    request->mHandle = lane.mHandle;
    request->mCallOff = &lane.mCallOff;
    request->mOnAsked = &WebRangeLanes::OnAsked;
    request->mOnFirstBytes = &WebRangeLanes::OnFirstBytes;
    request->mHookUser = &lane;
    if (ahead || lane.mPaired)
        return RunBeside(at, request, index, ahead);
    if (RunAttempts(mWorker, request))
        return _RANGE_IN;
    return mWorker->IsStopped() ? _RANGE_LEFT : _RANGE_GAVE_UP;
}

// The first attempt of a range that goes beside another: one asked for
// ahead, told to the outcome record only once the range before it is in, or
// the list's first range with the range after it asked for beside it. It is
// handed back when the server refused it beside the other: one ahead while
// a range before it was under way, the first before it brought a byte while
// the server took the one beside it. Then the range's other attempts.
WebRangeLanes::RangeEnd WebRangeLanes::RunBeside(_dword at, WebTransferRequest* request, _dword index, bool ahead)
{
    Lane& lane = mLanes[at];
    _dword kept = request->mReceivedBefore;
    request->mOwner = mWorker;
    request->mHoldOutcome = 1;
    bool in = WebTransfer::Perform(request);
    request->mHoldOutcome = 0;
    bool calledOff = InterlockedExchange(&lane.mCallOff, 0) != 0;
    mLock.Enter();
    lane.mAhead = _false;
    lane.mPaired = _false;
    bool beside = ahead ? mList->mNext != index : index + 1 < mStates.GetLength() && mStates[index + 1] != _WAITING;
    bool over = IsOver();
    mLock.Leave();
    HandleData* data = DataOf(static_cast<CURL*>(request->mHandle));
    if (in && !ahead)
        PublishOutcome(data, request);
    if (in)
        return _RANGE_IN;
    if (over)
        return _RANGE_LEFT;
    bool refused = IsRefusal(request) && (ahead || ReadShared(lane.mDelivering) == 0);
    if (!ahead && refused && beside)
        refused = BesideTaken(at, index);
    if (calledOff || (beside && refused))
        return _RANGE_HANDED_BACK;
    if (!WaitToBeOldest(at, index))
        return _RANGE_LEFT;
    PublishOutcome(data, request);
    if (RunAttempts(mWorker, request, kept))
        return _RANGE_IN;
    return mWorker->IsStopped() ? _RANGE_LEFT : _RANGE_GAVE_UP;
}

// After the list's first range was refused before its first byte, with the
// range after it asked for beside it: whether the server took that one: it
// brought bytes or is in, or it is still under way after the answer grace
// (the server may hold it; it is called off in its turn). False when that
// one failed as well (the server refuses both: the refusal counts, and a
// pause it asked for is kept), or when the list ended.
bool WebRangeLanes::BesideTaken(_dword at, _dword index)
{
    _dword start = GetTickCount();
    for (;;)
    {
        mLock.Enter();
        _dword state = mStates[index + 1];
        bool delivering = _false;
        for (const Lane& lane : mLanes)
            delivering = delivering || (lane.mIndex == index + 1 && ReadShared(lane.mDelivering) != 0);
        bool over = IsOver();
        _dword grace = AnswerGrace();
        mLock.Leave();
        if (state == _IN || delivering)
            return _true;
        if (over || state != _RUNNING)
            return _false;
        _dword waited = GetTickCount() - start;
        if (waited >= grace)
            return _true;
        HANDLE news = mLanes[at].mNews;
        if (mWorker->WaitForStopOr(&news, news != _null ? 1 : 0, grace - waited))
            return _false;
    }
}

// Waits until every range before index is in; false when the list ended or
// the worker stopped first.
bool WebRangeLanes::WaitToBeOldest(_dword at, _dword index)
{
    for (;;)
    {
        mLock.Enter();
        bool over = IsOver();
        bool oldest = mList->mNext == index;
        mLock.Leave();
        if (over)
            return _false;
        if (oldest)
            return _true;
        HANDLE news = mLanes[at].mNews;
        if (mWorker->WaitForStopOr(&news, news != _null ? 1 : 0, _LONGEST_WAIT))
            return _false;
    }
}

// The range's request goes, and its view ends, before the other lane hears
// of it: a range after it that waits to be the oldest goes on only once this
// one's view is complete.
void WebRangeLanes::EndRange(_dword at, WebTransferRequest* request, _dword index, RangeEnd end)
{
    Lane& lane = mLanes[at];
    request->mOnAsked = _null;
    request->mOnFirstBytes = _null;
    request->mCallOff = _null;
    if (end != _RANGE_HANDED_BACK)
    {
        WebRangeView* view = request->mView;
        delete request;
        request = _null;
        mLock.Enter();
        // A range after the one that gave up is left as it is.
        bool left = end == _RANGE_LEFT && mGaveUp != _NONE && index > mGaveUp;
        mLock.Leave();
        if (view != _null && !left)
            view->End(end == _RANGE_IN);
    }
    mLock.Enter();
    bool third = lane.mThird;
    lane.mIndex = _NONE;
    lane.mAhead = _false;
    lane.mPaired = _false;
    lane.mThird = _false;
    _dword oldest = mList->mNext;
    switch (end)
    {
    case _RANGE_IN:
        if (index == mList->mNext)
        {
            LONG first = ReadShared(lane.mFirstBytesTick);
            if (first != 0)
                mAnswerWait = (_dword) first - lane.mAskedTick;
        }
        MarkIn(index);
        break;
    case _RANGE_GAVE_UP:
        oldest = _NONE;
        mStates[index] = _WAITING;
        mGaveUp = index;
        // The server may have ended the range for a request beside it: the
        // next list does not try that.
        if (AnyOtherUnderWay(at))
            GoAtMost(1);
        EndList();
        break;
    case _RANGE_HANDED_BACK:
        mStates[index] = _HANDED_BACK;
        mHandedBack[index] = request;
        if (third)
            GoAtMost(2);
        else
            GoAtMost(1);
        break;
    case _RANGE_LEFT:
        mStates[index] = _WAITING;
        break;
    }
    bool told = oldest != mList->mNext;
    mLock.Leave();
    TellOthers(&lane);
    // The owner hears when the oldest range is in or the list gave up.
    HandleData* data = DataOf(static_cast<CURL*>(mList->mHandle));
    if (told && data != _null && data->mEndNotice != _null && !mWorker->IsStopped())
        data->mEndNotice(data->mEndUser);
}

// Under the lock: the ranges of this list, and of later lists on the
// handle, go at most count (one or two) at a time: the server has shown
// that it takes no more requests at a time.
void WebRangeLanes::GoAtMost(_dword count)
{
    bool& mark = count == 1 ? mOneAtATime : mTwoAtATime;
    if (!mark)
        LogTrace(count == 1 ? L"[WS] Web download asks for one range at a time: %ls"
                            : L"[WS] Web download asks for two ranges at a time: %ls",
                 WebAddress::ForLog(StringPtr(mList->mUrl)).Get());
    mark = _true;
    if (HandleData* data = DataOf(static_cast<CURL*>(mList->mHandle)))
        (count == 1 ? data->mOneAtATime : data->mTwoAtATime) = 1;
}

// Under the lock: the range is in; the oldest one not yet in moves on.
void WebRangeLanes::MarkIn(_dword index)
{
    mStates[index] = _IN;
    mLastInSince = GetTickCount();
    _dword count = mStates.GetLength();
    if (index != mList->mNext)
        return;
    while (mList->mNext < count && mStates[mList->mNext] == _IN)
        mList->mNext++;
    if (mList->mNext >= count)
        InterlockedExchange(&mEnded, 1);
}

// Ends the list for every lane: the attempts under way are called off.
void WebRangeLanes::EndList()
{
    InterlockedExchange(&mEnded, 1);
    for (Lane& lane : mLanes)
    {
        InterlockedExchange(&lane.mCallOff, 1);
        if (lane.mNews != _null)
            SetEvent(lane.mNews);
    }
}

bool WebRangeLanes::IsOver() const
{
    return ReadShared(mEnded) != 0 || mWorker->IsStopped();
}

// Under the lock: how long an answer beside another may take to begin
// before it counts as refused.
_dword WebRangeLanes::AnswerGrace() const
{
    return mAnswerWait * 2 > _ANSWER_GRACE ? mAnswerWait * 2 : _ANSWER_GRACE;
}

_dword WebRangeLanes::Released() const
{
    return (_dword) ReadShared(mList->mReleased);
}

// Ends the threads of the lanes after the first (each ends its range
// first: the list has ended).
void WebRangeLanes::StopLanes()
{
    for (WorkerThread*& thread : mThreads)
    {
        delete thread;
        thread = _null;
    }
}

// Wakes the lanes other than this one.
void WebRangeLanes::TellOthers(const Lane* lane)
{
    for (Lane& other : mLanes)
    {
        if (&other != lane && other.mNews != _null)
            SetEvent(other.mNews);
    }
}

// Makes a lane after the first, once: a handle like the list's and a thread.
void WebRangeLanes::MakeLane(_dword at)
{
    if (InterlockedExchange(&mTried[at], 1) != 0)
        return;
    mLanes[at].mHandle = CreateHandleLike(mList->mHandle);
    if (mLanes[at].mHandle == _null)
        return;
    mThreads[at] = WorkerThread::RunTaskOnNewThread(&WebRangeLanes::LaneTask, reinterpret_cast<uintptr_t>(&mLanes[at]));
    if (mThreads[at] != _null)
        return;
    LogFailure(L"[WS] Web download could not start a lane : %ls", WebAddress::ForLog(StringPtr(mList->mUrl)).Get());
    DestroyHandle(mLanes[at].mHandle);
    mLanes[at].mHandle = _null;
}

bool WebRangeLanes::LaneTask(WorkerThread*, uintptr_t lane, uintptr_t)
{
    Lane* own = reinterpret_cast<Lane*>(lane);
    WebRangeLanes* lanes = own->mLanes;
    lanes->RunLane((_dword) (own - lanes->mLanes));
    return _false;
}

// The list's first request goes out (on the first lane's thread, its
// connection made): the second lane is made, or told, to ask for the range
// after it beside it. A list whose server takes no connection makes none.
void WebRangeLanes::OnAsked(void* user)
{
    Lane* lane = static_cast<Lane*>(user);
    if (!lane->mPaired || InterlockedExchange(&lane->mAsked, 1) != 0)
        return;
    WebRangeLanes* lanes = lane->mLanes;
    lanes->MakeLane(1);
    lanes->TellOthers(lane);
}

// The second lane is made (on the first lane's thread) when the first
// answer brings its first bytes, unless its request made it, and the third
// when the answer for the range before the last does: no request waits for
// a thread.
void WebRangeLanes::OnFirstBytes(void* user)
{
    Lane* lane = static_cast<Lane*>(user);
    if (InterlockedExchange(&lane->mDelivering, 1) != 0)
        return;
    _dword now = GetTickCount();
    InterlockedCompareExchange(&lane->mFirstBytesTick, (LONG) (now != 0 ? now : 1), 0);
    WebRangeLanes* lanes = lane->mLanes;
    _dword count = lanes->mStates.GetLength();
    if (!lanes->mOneAtATime && count > 1 && lane == &lanes->mLanes[0])
        lanes->MakeLane(1);
    if (!lanes->mOneAtATime && !lanes->mTwoAtATime && count > 2 && lane->mIndex + 2 == count &&
        ReadShared(lanes->mTried[1]) != 0)
        lanes->MakeLane(2);
    lanes->TellOthers(lane);
}

} // namespace WebTransfer

} // namespace Tavro
