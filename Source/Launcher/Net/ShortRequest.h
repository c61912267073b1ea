// ShortRequest: one attempt at a small answer with an overall time-out (the
// start-up report, the newest launcher's MD5 text), on a worker thread, so
// that the UI thread never waits for the server. The UI thread starts it,
// looks at IsDone from its message loop and takes the body once the attempt
// has ended; a request still running when it is stopped or destroyed is
// aborted (the transfer sees its worker's stop mark).
#pragma once

#include <windows.h>

#include "Common/MemBuffer.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class WorkerThread;

class ShortRequest
{
public:
    ShortRequest();
    // Stops a running attempt.
    ~ShortRequest();

    ShortRequest(const ShortRequest&) = delete;
    ShortRequest& operator=(const ShortRequest&) = delete;

    // Starts one attempt at url that ends after timeout ms at the latest (a
    // request still running is stopped first). False when no worker could
    // start; the request is then done, without a body.
    bool Start(StringPtr url, _dword timeout);

    // True once the attempt has ended (or none was started).
    bool IsDone() const;

    // Ends the attempt, aborting it when it still runs, and moves the body
    // of a whole 2xx answer into the buffer (emptied first); false, with the
    // buffer empty, when no such answer came.
    bool TakeBody(MemBuffer& buffer);

    // Ends the attempt, aborting it when it still runs, and waits for its
    // worker.
    void Stop();

private:
    struct Job;

    static bool RunTask(WorkerThread* worker, uintptr_t a, uintptr_t b);

    WorkerThread* mWorker;
    Job*          mJob;
};

} // namespace Tavro
