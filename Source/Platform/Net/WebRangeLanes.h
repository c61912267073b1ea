// WebRangeLanes: the ranges of a WebRangeList fetched on up to three lanes,
// each a thread with a connection of its own, so that the next range is
// asked for while the one before it arrives and no round trip lies between
// them.
//
// The oldest range not yet in runs as a range always did: its attempts,
// pauses and giving up as RunAttempts makes them. Once an answer of the
// oldest range brought its first bytes, a free lane asks for the range
// after it, when that one is released: two ranges are under way, and a range
// with a view has it by then (the loader gives a range its view before it
// releases it). The list's first range does not wait for its bytes: the
// range after it is asked for once its request went out, so that the line
// has the second answer at hand when a first file shorter than a round
// trip's worth of it is in. The list's last range alone may go as a third, once the
// range before it brought its first bytes: it then shares the line with
// the ranges before it to its end, rather than arriving alone at the line's
// whole rate, faster than its owner may take the bytes (a block unpacked as
// it arrives). An attempt that goes while a range before it is under way
// goes "ahead": it tells the outcome record nothing until every range
// before it is in.
//
// A server may take one request at a time. An attempt ahead that fails the
// way a second request to such a server fails (no answer, a connection
// closed, broken or cut, too slow, 503 or 429) while a range before it is
// still under way, or that is still unanswered a while after the range
// before it came in (it is called off), is handed back without counting:
// the range goes on after the bytes it brought once it is the oldest, and
// from then on the ranges of this list and of later lists on the same
// handle are asked for one at a time (a third that is refused that way only
// ends thirds: the server took two). The list's first range is handed back
// the same way when such a failure comes before any of its bytes while the
// server took the range asked for beside it (it brings bytes, or is still
// under way a while after), or when it is still unanswered a while after
// that one came in; a server that refuses both has the first one's failure
// count. Any other
// failure of an attempt ahead counts as the range's first failed attempt,
// reported once the ranges before it are in. A range that gives up ends the
// list: attempts under way for the ranges after it are called off, and those
// ranges are left as they are (their views neither ended nor written
// further); the server may have ended a range for a request beside it, so
// later lists on the handle go one at a time.
#pragma once

#include <windows.h>

#include "Common/Array.h"
#include "Common/Types.h"
#include "Platform/Net/WebTransfer.h"
#include "Platform/PlatformLock.h"

namespace Tavro
{

class WorkerThread;

namespace WebTransfer
{

class WebRangeLanes
{
public:
    // The lanes of the list, fetched on its handle and others like it; the
    // list's worker is the first lane, and its stop mark stops them all.
    WebRangeLanes(WorkerThread* worker, WebRangeList* list);
    ~WebRangeLanes();

    WebRangeLanes(const WebRangeLanes&) = delete;
    WebRangeLanes& operator=(const WebRangeLanes&) = delete;

    // The first lane, on the list's worker, until every range is in, one
    // gives up or the worker stops; the other lanes are made on the way (the
    // second as the first request goes, the third at the first bytes of the
    // range before the last) and have ended when this returns.
    void Run();

private:
    // How a lane's run of a range ended.
    enum RangeEnd
    {
        _RANGE_IN,          // the range is in
        _RANGE_GAVE_UP,     // its attempts gave up: the list ends
        _RANGE_HANDED_BACK, // an attempt ahead that the server refused or that was called off
        _RANGE_LEFT,        // the worker stopped, or the list ended before it
    };

    // What the list's ranges are doing.
    enum RangeState
    {
        _WAITING = 0,
        _RUNNING,
        _HANDED_BACK,
        _IN,
    };

    struct Lane
    {
        WebTransferHandle   mHandle;
        HANDLE              mNews;          // set when another lane changed something
        volatile LONG       mCallOff;       // the attempt under way is called off
        volatile LONG       mDelivering;    // the range under way brought bytes
        _dword              mIndex;         // the range under way; _NONE while free
        bool                mAhead;         // its first attempt went out ahead
        bool                mPaired;        // the list's first range, on its first attempt, with
                                            // the range after it asked for beside it
        bool                mThird;         // it went as a third, beside two under way
        _dword              mAskedTick;     // when the range was taken
        volatile LONG       mAsked;         // its attempt's request went out
        volatile LONG       mFirstBytesTick; // when its first bytes came; 0 before
        WebRangeLanes*      mLanes;
    };

    static const _dword _NONE = 0xFFFFFFFF;
    static const _dword _LANES = 3;
    // An attempt ahead is called off when its answer has not begun this long
    // (or twice the time the answer before it took, when that is longer)
    // after the range before it came in.
    static const _dword _ANSWER_GRACE = 250;
    // The longest wait of a free lane between two looks at the list.
    static const _dword _LONGEST_WAIT = 1000;

    void RunLane(_dword at);
    bool PickRange(_dword at, WebTransferRequest*& request, _dword& index, bool& ahead);
    _dword LookAtSilentAhead(_dword at);
    RangeEnd RunRange(_dword at, WebTransferRequest* request, _dword index, bool ahead);
    RangeEnd RunBeside(_dword at, WebTransferRequest* request, _dword index, bool ahead);
    bool BesideTaken(_dword at, _dword index);
    bool WaitToBeOldest(_dword at, _dword index);
    void EndRange(_dword at, WebTransferRequest* request, _dword index, RangeEnd end);
    void MarkIn(_dword index);
    void GoAtMost(_dword count);
    void StopLanes();
    void EndList();
    bool IsOver() const;
    _dword AnswerGrace() const;
    _dword Released() const;
    _dword UnderWay(_dword at, const Lane*& newest) const;
    bool AnyOtherUnderWay(_dword at) const;
    void TellOthers(const Lane* lane);
    void MakeLane(_dword at);
    static bool LaneTask(WorkerThread* worker, uintptr_t lane, uintptr_t);
    static void OnAsked(void* lane);
    static void OnFirstBytes(void* lane);

    WorkerThread*       mWorker;
    WebRangeList*       mList;
    PlatformLock        mLock;
    Lane                mLanes[_LANES];
    WorkerThread*       mThreads[_LANES]; // the threads of the lanes after the first; null until made
    volatile LONG       mTried[_LANES];   // the lane was made, or tried
    Array<_byte>        mStates;        // RangeState of each range
    Array<WebTransferRequest*> mHandedBack; // the request of each range handed back; null for none
    bool                mOneAtATime;
    bool                mTwoAtATime;
    volatile LONG       mEnded;         // every range is in, or one gave up
    _dword              mLastInSince;   // GetTickCount when a range last came in, or the list began
    _dword              mAnswerWait;    // ms the last range in waited for its first bytes
    _dword              mGaveUp;        // the range that gave up; _NONE for none
};

} // namespace WebTransfer

} // namespace Tavro
