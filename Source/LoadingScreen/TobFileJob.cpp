// The work on one fetched engine file: unpack, check, write.
#include "LoadingScreen/TobFileJob.h"

#include <cstdlib>
#include <new>

#include "Common/Compression.h"
#include "Common/Md5.h"
#include "LoadingScreen/EngineModule.h"
#include "LoadingScreen/LoaderSettings.h"
#include "Platform/HeldFile.h"
#include "Platform/FileSystem.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

TobFileJob::TobFileJob()
    : mIndex(0), mLargest(0), mResult(_RESULT_NONE), mDeclared(0), mExecutable(_false), mWorker(_null),
      mBusy(_false), mDone(0), mOutput(_null), mCapacity(0)
{
}

TobFileJob::~TobFileJob()
{
    Stop();
    ReleaseOutput();
}

void TobFileJob::Start()
{
    mResult = _RESULT_NONE;
    mDeclared = 0;
    mFound = Hash128();
    mExecutable = _false;
    InterlockedExchange(&mDone, 0);
    mBusy = _true;
    if (!MakeThread())
    {
        Run(_null);
        return;
    }
    mWorker->AddTask(&TobFileJob::RunTask, (uintptr_t) this, 0);
    mWorker->Wake();
}

bool TobFileJob::MakeThread()
{
    // The thread of the job before is kept: a new one costs milliseconds.
    if (mWorker != _null)
        return _true;
    mWorker = new (std::nothrow) WorkerThread();
    if (mWorker != _null && !mWorker->Start(WorkerThread::_DEFAULT_INTERVAL, _false))
    {
        delete mWorker;
        mWorker = _null;
    }
    return mWorker != _null;
}

bool TobFileJob::IsDone() const
{
    return mBusy && InterlockedCompareExchange(const_cast<volatile LONG*>(&mDone), 0, 0) != 0;
}

void TobFileJob::Finish()
{
    // The task is done; its thread waits for the next job.
    mPacked.Clear();
    mBusy = _false;
}

void TobFileJob::Stop()
{
    // Deleting the worker sets its stop mark, which the task reads before
    // it writes, and waits for the thread.
    delete mWorker;
    mWorker = _null;
    if (mBusy && mResult == _RESULT_NONE)
        mResult = _RESULT_CANCELLED;
    mPacked.Clear();
    mBusy = _false;
}

void TobFileJob::ReleaseOutput()
{
    std::free(mOutput);
    mOutput = _null;
    mCapacity = 0;
}

bool TobFileJob::RunTask(WorkerThread* worker, uintptr_t job, uintptr_t)
{
    reinterpret_cast<TobFileJob*>(job)->Run(worker);
    return _false;
}

// The bytes of the file: the fetched block itself when it is plain, else
// the output block with the block unpacked into it.
bool TobFileJob::Unpack(const _byte*& bytes, _dword& size)
{
    bytes = mPacked.GetData();
    size = mPacked.GetSize();
    if (!Compression::IsCompressed(bytes, size))
        return _true;
    mDeclared = Compression::StatedSize(bytes, size);
    if (mDeclared > mLargest)
    {
        mResult = _RESULT_TOO_LARGE;
        return _false;
    }
    if (mDeclared > mCapacity)
    {
        // A new block only when the file is larger than every one before:
        // the pages of a block in use are not faulted in again.
        std::free(mOutput);
        mCapacity = 0;
        mOutput = (_byte*) std::malloc(mDeclared);
        if (mOutput == _null)
        {
            mResult = _RESULT_NOT_UNPACKED;
            return _false;
        }
        mCapacity = mDeclared;
    }
    if (!Compression::DecompressBlock(mOutput, mCapacity, bytes, size))
    {
        mResult = _RESULT_NOT_UNPACKED;
        return _false;
    }
    bytes = mDeclared != 0 ? mOutput : _null;
    size = mDeclared;
    return _true;
}

// The written image, held while its signature is checked; deleted unless
// the publisher signed it.
TobFileJob::Result TobFileJob::KeepSigned()
{
    HeldFile held;
    if (held.Hold(mPath) && IsEngineModuleTrusted(mPath, LoaderSettings::PublisherName()))
        return _RESULT_SAVED;
    held.Release();
    DeleteFileForced(mPath);
    return _RESULT_NOT_SIGNED;
}

void TobFileJob::Run(const WorkerThread* worker)
{
    const _byte* bytes = _null;
    _dword size = 0;
    if (Unpack(bytes, size))
    {
        mFound = ComputeMd5Variant(bytes, size);
        mExecutable = IsExecutableImage(bytes, size);
        if (mFound.NotEquals(mDigest))
            mResult = _RESULT_WRONG_DIGEST;
        else if (worker != _null && worker->IsStopped())
            mResult = _RESULT_CANCELLED;
        else if (!SaveFile(mName, bytes, size))
            mResult = _RESULT_NOT_SAVED;
        else
            mResult = mExecutable ? KeepSigned() : _RESULT_SAVED;
    }
    InterlockedExchange(&mDone, 1);
}

} // namespace Tavro
