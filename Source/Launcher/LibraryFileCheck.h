// LibraryFileCheck: the check of a library file already in the data folder,
// on a worker thread: a compressed block is inflated in place, then the
// file's digest is compared with the expected one. The UI thread only
// starts the check and, once it has ended, reads its outcome, so that a
// library of many megabytes never holds up the window.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class WorkerThread;

class LibraryFileCheck
{
public:
    enum Outcome
    {
        _IDLE      = 0,  // nothing started, or stopped
        _RUNNING   = 1,
        _MATCHED   = 2,  // the file exists and its digest is the expected one
        _DIFFERENT = 3,  // a missing file, or another digest
    };

    LibraryFileCheck();
    // Waits for a running check.
    ~LibraryFileCheck();

    LibraryFileCheck(const LibraryFileCheck&) = delete;
    LibraryFileCheck& operator=(const LibraryFileCheck&) = delete;

    // Starts checking the file at path against the expected digest text
    // (compared case-insensitively). A check still running is waited for
    // first. Without a worker the check runs here, and the outcome is ready
    // when this returns.
    void Start(StringPtr path, StringPtr digest);

    Outcome GetOutcome() const;

    // Waits for a running check (the file is left whole: an inflate under
    // way is finished) and forgets it; the outcome is _IDLE again.
    void Stop();

    // The check itself: inflates the file in place when it is a compressed
    // block, then hashes it.
    static Outcome Check(StringPtr path, StringPtr digest);

private:
    struct Job;

    static bool RunTask(WorkerThread* worker, uintptr_t a, uintptr_t b);

    WorkerThread* mWorker;
    Job*          mJob;
};

} // namespace Tavro
