// LibraryFileCheck: the checks of the library file on a worker thread. For a
// library already in the data folder, a compressed block is inflated in
// place (unless it states more than the largest library: then it is taken
// for another library, without inflating it) and the file's digest
// compared with the expected one; then the file
// is held (HeldFile) and trust-checked, so that the checked bytes are the
// ones loaded. The UI thread only starts the check and, once it has ended,
// reads its outcome and loads the held file, so that a library of many
// megabytes never holds up the window.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/HeldFile.h"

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
        _MATCHED   = 2,  // the file exists (and its digest is the expected one): see IsTrusted
        _DIFFERENT = 3,  // a missing file, or another digest
    };

    // The trust check of a held library file; the refusal's text in
    // message.
    typedef bool (*TrustCheck)(StringPtr path, String& message);

    LibraryFileCheck();
    // Waits for a running check.
    ~LibraryFileCheck();

    LibraryFileCheck(const LibraryFileCheck&) = delete;
    LibraryFileCheck& operator=(const LibraryFileCheck&) = delete;

    // Starts checking the file at path: with compare, against the expected
    // digest text (compared case-insensitively) first, a compressed block
    // inflated within largest bytes; then the file is held and checked with
    // trust. A check still running is waited for first. Without a worker
    // the check runs here, and the outcome is ready when this returns.
    void Start(StringPtr path, bool compare, StringPtr digest, _dword largest, TrustCheck trust);

    Outcome GetOutcome() const;
    // Once _MATCHED: the file as held since its trust check (not held when
    // it could not be opened), and the verdict (the refusal's text in
    // message, which is left alone for a trusted file).
    const HeldFile& GetHeld() const;
    bool IsTrusted(String& message) const;
    StringPtr GetPath() const;

    // Waits for a running check (the file is left whole: an inflate under
    // way is finished) and forgets it, letting the file go; the outcome is
    // _IDLE again.
    void Stop();

    // The check itself: inflates the file in place when it is a compressed
    // block that states at most largest bytes, then hashes it; a block that
    // states more is _DIFFERENT, and left as it is.
    static Outcome Check(StringPtr path, StringPtr digest, _dword largest);

private:
    struct Job;

    static bool RunTask(WorkerThread* worker, uintptr_t a, uintptr_t b);
    static void Run(Job* job);

    WorkerThread* mWorker;
    Job*          mJob;
};

} // namespace Tavro
