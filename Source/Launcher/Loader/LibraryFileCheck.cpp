// LibraryFileCheck: the check of the library file in the data folder on a
// worker thread.
#include "Launcher/Loader/LibraryFileCheck.h"

#include <windows.h>

#include <new>

#include "Common/Compression.h"
#include "Common/Hash128.h"
#include "Common/Log.h"
#include "Platform/File.h"
#include "Platform/FileSystem.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

// What the worker reads and writes: the UI thread reads only the outcome.
struct LibraryFileCheck::Job
{
    String        mPath;
    String        mDigest;
    _dword        mLargest = 0;
    bool          mCompare = _false;
    TrustCheck    mTrust = _null;
    HeldFile      mHeld;
    bool          mTrusted = _false;
    String        mMessage;
    volatile LONG mOutcome = _RUNNING;
};

LibraryFileCheck::LibraryFileCheck() : mWorker(_null), mJob(_null)
{
}

LibraryFileCheck::~LibraryFileCheck()
{
    Stop();
}

namespace
{

// The size a compressed block in the file states; 0 for a plain file or one
// that cannot be read.
_dword StatedFileSize(StringPtr path)
{
    File file;
    _byte header[Compression::_HEADER_SIZE];
    _dword count = 0;
    if (!file.OpenRead(path) || !file.Read(header, sizeof(header), &count))
        return 0;
    return Compression::StatedSize(header, count);
}

} // namespace

LibraryFileCheck::Outcome LibraryFileCheck::Check(StringPtr path, StringPtr digest, _dword largest)
{
    _dword stated = StatedFileSize(path);
    if (stated > largest)
    {
        LogFailure(L"[MC] Loader too large: %ls states %u bytes inflated, %u allowed", path.Get(), stated, largest);
        return _DIFFERENT;
    }
    DecompressFileInPlace(path);
    if (path.Length() == 0 || !FileExists(path) || DirectoryExists(path))
        return _DIFFERENT;
    return StringPtr(ComputeFileMd5(path).ToHexString()).EqualsNoCase(digest) ? _MATCHED : _DIFFERENT;
}

void LibraryFileCheck::Run(Job* job)
{
    StringPtr path(job->mPath);
    Outcome outcome = job->mCompare ? Check(path, StringPtr(job->mDigest), job->mLargest) : _MATCHED;
    // Held from its trust check until it is loaded; one that cannot be
    // opened is left to the loading, which says so.
    if (outcome == _MATCHED && job->mHeld.Hold(path) && job->mTrust != _null)
        job->mTrusted = job->mTrust(path, job->mMessage);
    InterlockedExchange(&job->mOutcome, (LONG) outcome);
}

bool LibraryFileCheck::RunTask(WorkerThread*, uintptr_t a, uintptr_t)
{
    Run(reinterpret_cast<Job*>(a));
    return _false;
}

void LibraryFileCheck::Start(StringPtr path, bool compare, StringPtr digest, _dword largest, TrustCheck trust)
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
    mJob->mLargest = largest;
    mJob->mCompare = compare;
    mJob->mTrust = trust;
    mWorker = WorkerThread::RunTaskOnNewThread(&RunTask, reinterpret_cast<uintptr_t>(mJob));
    if (mWorker == _null)
        Run(mJob);
}

const HeldFile& LibraryFileCheck::GetHeld() const
{
    static const HeldFile sNothing;
    return mJob != _null && GetOutcome() == _MATCHED ? mJob->mHeld : sNothing;
}

bool LibraryFileCheck::IsTrusted(String& message) const
{
    if (mJob == _null || GetOutcome() != _MATCHED)
        return _false;
    if (!mJob->mTrusted)
        message = mJob->mMessage;
    return mJob->mTrusted;
}

StringPtr LibraryFileCheck::GetPath() const
{
    return mJob != _null ? StringPtr(mJob->mPath) : StringPtr();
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
