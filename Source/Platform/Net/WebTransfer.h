// WebTransfer: HTTP downloads over libcurl into a MemBuffer or through a data
// callback, and fire-and-forget GET requests.
//
// A download runs in one of three ways: synchronously in the calling thread
// (a time-out other than 0), queued on the multi handle of a kept transfer
// handle and pumped by its owner (time-out 0, handle with multi handle), or
// as a task on a new WorkerThread that tries again every 1000 ms until it
// succeeds or its worker is stopped (time-out 0 otherwise). The caller learns
// the outcome from a progress value, a float that ends at 1.0 on success and
// is written only by atomic exchange of its 32 bits, and touches a target
// buffer only once the progress is 1.0 and the worker is gone.
//
// Only the bytes of 2xx answers reach a target; a server that ignores a byte
// range (200 instead of 206) has the range cut out of its whole body. In
// buffer form an attempt that breaks off keeps its bytes, and the next
// attempt resumes after them. Lines are logged with the tag "[WS]".
//
// Every attempt is aborted when it runs slower than the low-speed limit for
// the limit's window (a handle may wait longer for an answer's first byte), or when it runs longer than a deadline scaled to its
// size and no longer keeps above that limit; a body held in memory may not
// exceed the largest body. An answer ends as soon as the range asked for (or
// the rest of a resource whose size an answer gave) is in, also when its
// body goes on, whatever span or length it claimed; a partial answer that
// ends before it brought its span (or the bytes asked for) is cut short.
// A worker-form download
// pauses between attempts, doubling the pause after each failed attempt (the
// first one that brought bytes resumes at once, once), and waits at least what a 503 or 429 answer asks for with
// Retry-After (never longer than the longest pause); a success of another
// download from the same host ends its pause early. A remembered redirect is forgotten when the attempt it
// led to fails: the next attempt starts from the URL as given.
#pragma once

#include <windows.h>

#include "Common/Array.h"
#include "Common/MemBuffer.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class WebRangeView;
class WorkerThread;

// A libcurl easy handle made by WebTransfer::CreateHandle.
typedef void* WebTransferHandle;

// Told on a worker's thread that a download, or a range of a list, ended
// (see WebTransfer::SetEndNotice).
typedef void (*WebEndNotice)(void* user);

// Receives each block of a callback-form download: offset is the block's
// place within the bytes delivered by the current attempt.
typedef void (*WebDataCallback)(const void* data, _dword size, _dword offset, uintptr_t userA,
                                uintptr_t userB);

// One download. Callers that run WebTransfer::Perform themselves fill it in;
// the Start functions make and destroy their own.
struct WebTransferRequest
{
    String            mUrl;
    MemBuffer*        mTarget;        // buffer form; null for the callback form
    WebRangeView*     mView;          // a range written in place for a reader; null for none
    String            mCookie;        // empty: none
    WebDataCallback   mCallback;
    uintptr_t         mUserA;
    uintptr_t         mUserB;
    WorkerThread*     mOwner;         // its stop mark aborts the transfer; may be null
    _dword            mTimeout;       // ms: 0 asynchronous, 0xFFFFFFFF no overall limit
    float*            mProgress;      // may be null
    _dword            mReceivedBefore;      // bytes of earlier attempts kept in the target
    _dword            mReceivedThisAttempt; // bytes delivered by the current attempt
    _dword            mRangeBegin;    // first byte; 0xFFFFFFFF reads as 0
    _dword            mRangeEnd;      // end (exclusive); 0xFFFFFFFF: to the end
    WebTransferHandle mHandle;        // null: a handle is made for each Perform
    MemBuffer         mAttemptBytes;  // buffer form: the current attempt's bytes, with room to grow

    // State of the current attempt, kept by the transfer itself.
    _dword            mAttemptTick;     // GetTickCount at the attempt's start
    _dword            mAttemptStart;
    _byte             mAttemptRanged;
    _byte             mAttemptState;
    _qword            mAttemptSkip;
    _qword            mAttemptLimit;
    _qword            mAttemptAsked;    // the closed range's bytes this attempt asks for; ~0 open
    _qword            mAttemptExpected;
    _qword            mAttemptSpan;     // a partial answer: the bytes its Content-Range names; ~0 none
    _qword            mAttemptSeen;     // body bytes the answer has sent so far
    _qword            mResourceTotal;   // size of the whole resource as an answer gave it; ~0 unknown
    _qword            mAttemptAnnounced; // the answer's Content-Length; ~0 unknown
    _dword            mSpeedMarkTick;   // the attempt's speed is measured from the older mark
    _qword            mSpeedMarkBytes;
    _dword            mSpeedPastTick;
    _qword            mSpeedPastBytes;
    _dword            mFirstByteWait;   // ms the attempt waits for its answer's first byte; 0: the low-speed window
    _dword            mAnswerTick;      // GetTickCount when the answer began; 0 before

    // How the last attempt ended, for callers that run their own attempts.
    _dword            mError;           // WebTransferError
    _dword            mRetryAfter;      // ms a 503 or 429 answer asked to wait (Retry-After); 0 none
    long              mCode;            // HTTP status of the last answer; 0 when none came

    // For the worker that fetches a range list on two connections.
    _byte             mHoldOutcome;     // attempts are not reported to the handle's outcome record
                                        // (PublishOutcome reports the last one later)
    volatile LONG*    mCallOff;         // non-zero: the attempt under way is aborted; null for none
    void            (*mOnAsked)(void* user);      // called on the transfer's thread just before an
                                                  // attempt's request goes out; null for none
    void            (*mOnFirstBytes)(void* user); // called on the transfer's thread when an attempt
                                                  // hands its first bytes on; null for none
    void*             mHookUser;                  // the user of both

    WebTransferRequest();
    ~WebTransferRequest();

    WebTransferRequest(const WebTransferRequest&) = delete;
    WebTransferRequest& operator=(const WebTransferRequest&) = delete;

    // Frees the bytes of the current attempt.
    void DiscardAttempt();
};

// Why the last attempt of a download failed.
enum WebTransferError
{
    _WEB_FINE = 0,      // it did not
    _WEB_STATUS,        // the server answered a status outside 2xx
    _WEB_NO_ANSWER,     // no connection, or no answer came
    _WEB_TOO_SLOW,      // below the low-speed limit, or past the deadline
    _WEB_TOO_LARGE,     // the body exceeds what may be taken
    _WEB_BROKEN,        // anything else (no memory for the body, an abort)
    _WEB_CUT_SHORT,     // the answer ended, or its connection broke, before its body was whole
    _WEB_WRONG_RANGE,   // a partial answer for another range than the one asked
};

// What the attempts of downloads on a handle came to, for an owner that
// polls it (WebTransfer::SetOutcome). Written by the transfer by atomic
// exchange, read with WebTransfer::ReadOutcome; the Start functions clear it.
struct WebTransferOutcome
{
    volatile long mAttempts;  // attempts finished
    volatile long mCode;      // HTTP status of the last attempt; 0 when none came
    volatile long mError;     // WebTransferError of the last attempt
    volatile long mGaveUp;    // 1 once a worker-form download stopped trying
    volatile long mRetryAfter; // ms the last answer (503 or 429) asked to wait; 0 none
    volatile long mReceived;  // body bytes of any answer that the download's attempts received (to 1 GB)
    volatile LONG64 mTotal;   // the resource's size as the last attempt's answer gave it (the total of
                              // its Content-Range, or a whole body's length); -1 when none did
};

// One range of a resource fetched into a buffer, as StartDownloadToBuffer
// fetches it, with a progress value of its own; or, with a view, written
// into the view where its bytes belong as they come, for a reader on another
// thread (see WebRangeView and WebTransfer::AttachView).
struct WebRange
{
    _dword        mBegin;
    _dword        mEnd;
    MemBuffer*    mTarget;
    float*        mProgress;
    void* volatile mView;       // set and taken by atomic exchange only
    _dword        mKept;        // the range's first bytes, held by its target or view already:
                                // only the rest is asked for (an earlier try brought them)
};

// Ranges of one resource that one worker fetches in order (StartRanges),
// the next one asked for while the one before it arrives. The caller owns
// the list and leaves it alone while the worker lives; only mReleased
// changes meanwhile, by atomic increment, to let the worker go on (a range
// not yet released may still be changed before the increment).
struct WebRangeList
{
    String          mUrl;
    String          mCookie;
    Array<WebRange> mRanges;
    volatile LONG   mReleased;  // ranges the worker may ask for
    WebTransferHandle mHandle;  // the worker's: the handle it fetches on
    _dword          mNext;      // the worker's: the oldest range not yet in
    HANDLE          mWake;      // the worker's: set when more ranges are released

    WebRangeList() : mReleased(0), mHandle(_null), mNext(0), mWake(_null) {}
    ~WebRangeList()
    {
        if (mWake != _null)
            CloseHandle(mWake);
    }

    WebRangeList(const WebRangeList&) = delete;
    WebRangeList& operator=(const WebRangeList&) = delete;
};

// Limits of every attempt, one set for the process.
struct WebTransferLimits
{
    _dword mLowSpeedBytes;          // slower than this many bytes a second ...
    _dword mLowSpeedSeconds;        // ... for this many seconds: aborted
    _dword mDeadlineSeconds;        // an attempt of a known size may take this ...
    _dword mDeadlineBytesPerSecond; // ... plus its size at this speed
    _dword mLargestBody;            // bytes a buffer-form download may hold
    _dword mFirstRetryPause;        // ms before a worker form tries again ...
    _dword mLongestRetryPause;      // ... doubling up to this, also when a server asks more
};

namespace WebTransfer
{

// The open end of a range and the synchronous time-out without limit.
const _dword _OPEN = 0xFFFFFFFF;
const _dword _NO_TIMEOUT = 0xFFFFFFFF;

// A new handle (connect time-out 5 s, user agent "libcurl-agent/1.0", the
// headers "Accept: */*" and "Connection: Keep-Alive", a redirect cache) with
// a multi handle when asked; null when libcurl gives none.
WebTransferHandle CreateHandle(bool withMulti);

// Frees the handle with everything it holds (a request still queued on its
// multi handle is dropped without touching its target). Null does nothing.
void DestroyHandle(WebTransferHandle handle);

// Adds a request header line (cut to 1023 UTF-8 bytes) to every later
// transfer on the handle; an empty line is ignored.
void AddHeader(WebTransferHandle handle, StringPtr line);

// The worker whose stop mark aborts transfers on the handle.
void SetUserData(WebTransferHandle handle, WorkerThread* owner);

// The record that attempts on the handle report to; null for none.
void SetOutcome(WebTransferHandle handle, WebTransferOutcome* outcome);

// A copy of the record, read atomically field by field.
WebTransferOutcome ReadOutcome(const WebTransferOutcome& outcome);

// Worker-form downloads on the handle give up after this many failed
// attempts (0: never). The first attempt that brought bytes and was not too
// slow is not counted: it resumes at once.
void SetAttemptLimit(WebTransferHandle handle, _dword limit);

// Attempts on the handle wait this many ms for their answer's first byte
// (0, or less than the low-speed window: the window, as everywhere else);
// once the answer began, the low-speed floor holds over its usual window.
void SetFirstByteWait(WebTransferHandle handle, _dword milliseconds);

// The handle keeps a worker started and idle: the next worker-form download
// or range list on it runs there, so that its request need not wait for a
// new thread's start, and another one is started for the one after. The
// handle ends it. Nothing for a handle with a multi handle.
void KeepSpareWorker(WebTransferHandle handle);

// Worker-form downloads on the handle (StartDownloadToBuffer,
// StartDownloadToCallback) call notice(user) on their worker's thread once
// they are in or gave up, after the progress value and the outcome record
// say so; range lists (StartRanges) call it each time the oldest range not
// yet in is in, and when one gives up. Not when the worker was stopped. An
// owner that checks its downloads only now and then can go on at once.
// Null for none.
void SetEndNotice(WebTransferHandle handle, WebEndNotice notice, void* user);

// Forgets the redirects remembered for url on the handle (the answer they
// led to was not what the caller wanted).
void ForgetRedirect(WebTransferHandle handle, StringPtr url);

// The limits in force, and new ones for later attempts (tests lower them).
const WebTransferLimits& GetLimits();
void SetLimits(const WebTransferLimits& limits);
WebTransferLimits DefaultLimits();

// Downloads url (bytes rangeBegin to rangeEnd - 1) into the target, which is
// emptied first; see the header comment for the three ways. Returns the new
// worker in the worker form (the caller destroys it), else null.
WorkerThread* StartDownloadToBuffer(StringPtr url, MemBuffer* target, _dword timeout, _dword rangeBegin,
                                    _dword rangeEnd, WebTransferHandle handle, StringPtr cookie,
                                    float* progress);

// Fetches the list's ranges in order on a new worker and a handle without a
// multi handle, each range with its attempts and pauses as in the worker
// form, and each one only once mReleased is above its place (call Release
// to raise it). Once the answer for a range brings its first bytes, the
// next range is asked for on a second connection (a handle like the given
// one, made by the worker), so that no round trip lies between the two;
// a server that refuses the second request in flight gets the ranges of
// this list and of later lists on the handle one at a time (see
// WebRangeLanes.h for how failures of a range asked ahead count). A block that a range's target owns when the range starts is
// written into instead of a new one when it holds the whole range (a block
// that a download made holds a sixteenth more than its length); a smaller
// one is freed. A range with a view is written into it in place, and its
// view ended once the range is in or gives up. A range with kept bytes
// (mKept, already in its view, or the whole of its target) asks only for
// the rest. A range that gives up (see SetAttemptLimit) ends the list; the
// ranges after it are not asked for. Null, with a logged line, when no
// worker can be started.
WorkerThread* StartRanges(WebRangeList* list, WebTransferHandle handle);

// Gives a range of the list a view instead of its target: true unless the
// worker began the range already (or it has a view).
bool AttachView(WebRange& range, WebRangeView* view);

// Lets the list's worker fetch count more ranges.
void Release(WebRangeList* list, WorkerThread* worker, _dword count);

// The same, handing every block to the callback.
WorkerThread* StartDownloadToCallback(StringPtr url, WebDataCallback callback, uintptr_t userA,
                                      uintptr_t userB, _dword timeout, _dword rangeBegin, _dword rangeEnd,
                                      WebTransferHandle handle, StringPtr cookie, float* progress);

// One attempt, following redirects (301, 302, 303, 307, 308; at most 8 per
// URL and handle). True on a 2xx answer received whole; then the progress is
// 1.0. An answer outside 2xx sets it to 0.0; a transfer error leaves it. On a
// handle with a multi handle the request is only queued (true) and belongs to
// the handle from then on.
bool Perform(WebTransferRequest* request);

// One step of the handle's multi handle without waiting; true when the step
// finished the queued request, or, without one, when nothing runs any more.
bool Pump(WebTransferHandle handle);

// Starts a GET of url on the handle's multi handle and forgets it; Pump
// cleans it up. Nothing without a multi handle.
void SendGet(WebTransferHandle handle, StringPtr url);

// "address:port" of the local / remote end of the handle's last transfer.
String GetLocalEndpoint(WebTransferHandle handle);
String GetRemoteEndpoint(WebTransferHandle handle);

} // namespace WebTransfer

} // namespace Tavro
