// DownloadAttempt: one try at fetching an address into memory, on a worker
// thread, without the transfer's own endless retries. The worker keeps the
// body in a block of its own, bounded by the try's largest body, and runs
// the caller's check over a whole answer, so that nothing heavy is left to
// the UI thread: it follows the try's progress and received bytes and, once
// the try has ended, reads its outcome and why it failed, takes the body,
// and decides itself whether and when to try again.
//
// A try is never waited for on the UI thread while its transfer runs: a
// try given up is told to stop and let go (Abandon); its worker is deleted
// once it has ended (Settle), before the next try may start.
//
// A try that was cut (cut short, too slow, no answer, an answer outside 2xx
// other than 416) leaves the bytes it had for the next one: a try that
// resumes asks only for the rest, with a range, and its check runs over
// the whole. Any other failure drops them.
#pragma once

#include <windows.h>

#include "Common/MemBuffer.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/Net/WebTransfer.h"

namespace Tavro
{

class WorkerThread;

class DownloadAttempt
{
public:
    enum Outcome
    {
        _IDLE      = 0,  // nothing started, or stopped or abandoned
        _RUNNING   = 1,
        _SUCCEEDED = 2,  // a 2xx answer received whole and checked: TakeBody
        _FAILED    = 3,  // see GetFailure
    };

    // Why a try failed.
    enum Failure
    {
        _FAIL_NONE = 0,
        _FAIL_STATUS,       // an answer outside 2xx (GetStatus)
        _FAIL_NO_ANSWER,    // no connection, or no answer came
        _FAIL_TOO_SLOW,     // below the low-speed limit, or past the deadline
        _FAIL_TOO_LARGE,    // a body past the largest one
        _FAIL_CUT_SHORT,    // the answer broke off before its end
        _FAIL_WRONG_RANGE,  // a partial answer for another range
        _FAIL_REFUSED,      // the check refused the body
        _FAIL_NO_WORKER,    // the try could not start
    };

    // Runs on the worker over the body of a whole 2xx answer, with the
    // plan's text and limit; may change the body (inflate it). _FAIL_NONE
    // accepts it; _FAIL_TOO_LARGE or _FAIL_REFUSED fail the try.
    typedef Failure (*BodyCheck)(MemBuffer& body, StringPtr text, _dword limit);

    // What a try fetches and how it is judged.
    struct Plan
    {
        // A body past this many bytes (0: the largest one WebTransfer keeps
        // in memory) fails the try as too large, and so does one whose
        // stated length says so, and one that arrives slower than a sized
        // answer of that many bytes may.
        _dword    mLargest = 0;
        BodyCheck mCheck = _null;      // may be null
        String    mCheckText;
        _dword    mCheckLimit = 0;
        // Goes on from the bytes earlier tries kept; otherwise they are
        // dropped.
        bool      mResume = _false;
    };

    DownloadAttempt();
    // Stops a running try and waits for every worker.
    ~DownloadAttempt();

    DownloadAttempt(const DownloadAttempt&) = delete;
    DownloadAttempt& operator=(const DownloadAttempt&) = delete;

    // Starts fetching url on handle (null: a handle of the try's own,
    // without any of a kept handle's headers) as planned. A try still
    // settling is waited for first (see Settle). False, with the outcome
    // _FAILED, when no worker could start.
    bool Start(StringPtr url, WebTransferHandle handle, const Plan& plan);

    // Gives the try up without waiting for it: a running transfer is told to
    // stop, and the outcome is _IDLE at once. The handle stays in the
    // worker's use until Settle returns true.
    void Abandon();

    // True once no worker is left: one whose task has ended is deleted
    // (which takes no time to speak of); false while an abandoned try still
    // winds down.
    bool Settle();

    // Ends the try and waits for its worker (for the end of the host's use
    // of the handle); the outcome is _IDLE again. Read the outcome first.
    void Stop();

    Outcome GetOutcome() const;
    // HTTP status of the answer of a failed try; 0 when none came.
    long GetStatus() const;
    Failure GetFailure() const;
    // Milliseconds the server asked to wait before the next try (Retry-After
    // of a 503 or 429, within WebTransfer's longest pause); 0 when it named
    // none.
    _dword GetRetryAfter() const;
    // Body bytes received by the running try so far, whatever the answer's
    // framing; the bytes it went on from are not counted.
    _dword GetReceived() const;
    // The fraction of the whole, kept bytes included (only for answers of
    // known size; 0 before the first byte of the try).
    float GetProgress() const;

    // The bytes kept for the next try: those of a try that was cut, once it
    // has settled (Settle or Stop), and until a try takes or drops them.
    _dword GetKept() const { return mKept.GetSize(); }
    void DropKept() { mKept.Clear(); }

    // Moves the checked body of a try that succeeded into the buffer
    // (emptied first) and lets the worker go; false otherwise.
    bool TakeBody(MemBuffer& buffer);

    // The reason as the launcher's messages name it: "too slow", "too
    // large", "cut short", "wrong range", "no answer", or "HTTP n" where
    // the status is the reason.
    static String DescribeFailure(Failure failure, long status);

    // True when a try that failed so leaves its bytes for the next one.
    static bool LeavesBytes(Failure failure, long status);

private:
    struct Job;

    static bool RunTask(WorkerThread* worker, uintptr_t a, uintptr_t b);
    static void Collect(const void* data, _dword size, _dword offset, uintptr_t job, uintptr_t);
    static Failure FailureOf(_dword error);
    void Release();

    WorkerThread* mWorker;
    Job*          mJob;
    MemBuffer     mKept;        // the bytes of tries that were cut, for the next one
    bool          mAbandoned;   // the outcome reads as _IDLE while the worker winds down
};

} // namespace Tavro
