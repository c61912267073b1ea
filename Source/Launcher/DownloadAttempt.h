// DownloadAttempt: one try at fetching an address into a buffer, on a worker
// thread, without the transfer's own endless retries. The UI thread follows
// the try's progress and, once it has ended, reads its outcome and the
// answer's HTTP status, and decides itself whether and when to try again.
#pragma once

#include <windows.h>

#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/WebTransfer.h"

namespace Tavro
{

class MemBuffer;
class WorkerThread;

class DownloadAttempt
{
public:
    enum Outcome
    {
        _IDLE      = 0,  // nothing started, or stopped
        _RUNNING   = 1,
        _SUCCEEDED = 2,  // a 2xx answer received whole: the target holds it
        _FAILED    = 3,  // see GetStatus
    };

    DownloadAttempt();
    // Stops a running try.
    ~DownloadAttempt();

    DownloadAttempt(const DownloadAttempt&) = delete;
    DownloadAttempt& operator=(const DownloadAttempt&) = delete;

    // Stops any earlier try, empties the target and starts fetching url into
    // it on handle (null: a handle of the try's own, without any of a kept
    // handle's headers); progress (may be null) receives the fraction as
    // WebTransfer writes it. False, with the outcome _FAILED, when no worker
    // could start.
    bool Start(StringPtr url, MemBuffer* target, WebTransferHandle handle, float* progress);

    // Ends the try: a running transfer is aborted, the worker is gone when
    // this returns (only then may the target be touched), and the outcome is
    // _IDLE again; read the outcome and status first.
    void Stop();

    Outcome GetOutcome() const;
    // HTTP status of the answer of a failed try; 0 when none came.
    long GetStatus() const;

private:
    static bool RunTask(WorkerThread* worker, uintptr_t a, uintptr_t b);

    WorkerThread*       mWorker;
    WebTransferRequest* mRequest;
    WebTransferHandle   mOwnHandle;   // made for a try without a handle, for that try only
    volatile LONG       mOutcome;
    volatile LONG       mStatus;
};

} // namespace Tavro
