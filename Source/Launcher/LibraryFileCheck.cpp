// LibraryFileCheck: the check of the library file in the data folder on a
// worker thread.
#include "Launcher/LibraryFileCheck.h"

#include <windows.h>

#include <new>

#include "Common/Hash128.h"
#include "Common/Log.h"
#include "Platform/FileSystem.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

// What the worker reads and writes: the UI thread reads only the outcome.
struct LibraryFileCheck::Job
{
    String        mPath;
    String        mDigest;
    volatile LONG mOutcome = _RUNNING;
};

LibraryFileCheck::LibraryFileCheck() : mWorker(_null), mJob(_null)
{
}

LibraryFileCheck::~LibraryFileCheck()
{
    Stop();
}

LibraryFileCheck::Outcome LibraryFileCheck::Check(StringPtr path, StringPtr digest)
{
    DecompressFileInPlace(path);
    if (path.Length() == 0 || !FileExists(path) || DirectoryExists(path))
        return _DIFFERENT;
    return StringPtr(ComputeFileMd5(path).ToHexString()).EqualsNoCase(digest) ? _MATCHED : _DIFFERENT;
}

bool LibraryFileCheck::RunTask(WorkerThread*, uintptr_t a, uintptr_t)
{
    Job* job = reinterpret_cast<Job*>(a);
    Outcome outcome = Check(StringPtr(job->mPath), StringPtr(job->mDigest));
    InterlockedExchange(&job->mOutcome, (LONG) outcome);
    return _false;
}

void LibraryFileCheck::Start(StringPtr path, StringPtr digest)
{
    Stop();
    mJob = new (std::nothrow) Job();
    if (mJob == _null)
    {
        LogFailure(L"[KL] Out of memory");
        return;
    }
    mJob->mPath.Assign(path);
    mJob->mDigest.Assign(digest);
    mWorker = WorkerThread::RunTaskOnNewThread(&RunTask, reinterpret_cast<uintptr_t>(mJob));
    if (mWorker == _null)
        InterlockedExchange(&mJob->mOutcome, (LONG) Check(path, digest));
}

LibraryFileCheck::Outcome LibraryFileCheck::GetOutcome() const
{
    if (mJob == _null)
        return _IDLE;
    return (Outcome) InterlockedCompareExchange(const_cast<volatile LONG*>(&mJob->mOutcome), 0, 0);
}

void LibraryFileCheck::Stop()
{
    // Deleting the worker lets its task finish and waits for its thread.
    delete mWorker;
    mWorker = _null;
    delete mJob;
    mJob = _null;
}

} // namespace Tavro
