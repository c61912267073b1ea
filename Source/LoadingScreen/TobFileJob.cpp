// The work on one fetched engine file: unpack, check, write.
#include "LoadingScreen/TobFileJob.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Common/Compression.h"
#include "Common/Md5.h"
#include "LoadingScreen/EngineModule.h"
#include "LoadingScreen/LoaderSettings.h"
#include "Platform/FileSaver.h"
#include "Platform/HeldFile.h"
#include "Platform/FileSystem.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

namespace
{

// The steps of a streamed file are gathered into blocks of this size, each
// hashed and written at once.
const _dword _STAGE_SIZE = 256 * 1024;

// The fetched block, read from the start.
struct PackedSource
{
    const _byte* mBytes;
    _dword       mLeft;
};

bool ReadPacked(void* data, void* buffer, _dword& length)
{
    PackedSource* source = static_cast<PackedSource*>(data);
    if (length > source->mLeft)
        length = source->mLeft;
    std::memcpy(buffer, source->mBytes, length);
    source->mBytes += length;
    source->mLeft -= length;
    return _true;
}

// Where the steps of a streamed file go: gathered into the stage, whose
// contents are hashed as one part of the file and written when more bytes
// come (or at the end), so that every part but the last is a whole number
// of digest blocks and the last one is never empty. Without a saver (the
// temporary file could not be made) or after a write failed, the bytes are
// still hashed.
struct FileSink
{
    _byte*              mStage;
    _dword              mStaged;
    _dword              mDeclared;  // the file's size, which every part's digest is given
    _dword              mHashed;
    Hash128             mDigest;
    bool                mExecutable;
    FileSaver*          mSaver;

    FileSink(_byte* stage, _dword declared)
        : mStage(stage), mStaged(0), mDeclared(declared), mHashed(0), mExecutable(_false), mSaver(_null)
    {
        mDigest = ComputeMd5Variant(_null, 0);
    }

    void Flush()
    {
        if (mStaged == 0)
            return;
        if (mHashed == 0)
        {
            mExecutable = IsExecutableImage(mStage, mStaged);
            mDigest = ComputeMd5Variant(mStage, mStaged, mDeclared);
        }
        else
        {
            mDigest = ComputeMd5VariantFromState(mDigest, mStage, mStaged, mDeclared);
        }
        mHashed += mStaged;
        if (mSaver != _null && !mSaver->Write(mStage, mStaged))
            mSaver = _null;
        mStaged = 0;
    }

    // The last part; true once every byte was taken.
    bool Finish()
    {
        Flush();
        return mHashed == mDeclared;
    }
};

// Takes a step of unpacked bytes.
bool TakeUnpacked(void* data, const void* buffer, _dword& length)
{
    FileSink* sink = static_cast<FileSink*>(data);
    const _byte* bytes = static_cast<const _byte*>(buffer);
    _dword left = length;
    while (left > 0)
    {
        if (sink->mStaged == _STAGE_SIZE)
            sink->Flush();
        _dword count = _STAGE_SIZE - sink->mStaged;
        if (count > left)
            count = left;
        std::memcpy(sink->mStage + sink->mStaged, bytes, count);
        sink->mStaged += count;
        bytes += count;
        left -= count;
    }
    return _true;
}

} // namespace

TobFileJob::TobFileJob()
    : mIndex(0), mLargest(0), mResult(_RESULT_NONE), mDeclared(0), mExecutable(_false), mWorker(_null),
      mBusy(_false), mDone(0), mOutput(_null), mCapacity(0), mStage(_null)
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
    std::free(mStage);
    mStage = _null;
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
    if (Compression::IsCompressed(mPacked.GetData(), mPacked.GetSize()) &&
        !Compression::IsLzmaBlock(mPacked.GetData(), mPacked.GetSize()))
        RunStreamed(worker);
    else
        RunWhole(worker);
    InterlockedExchange(&mDone, 1);
}

// A zlib block: unpacked in steps into the temporary file, hashed in parts
// as the steps come. The outcomes are those of RunWhole, in the same order
// (a file that cannot be written is told only after the digest matched).
void TobFileJob::RunStreamed(const WorkerThread* worker)
{
    mDeclared = Compression::StatedSize(mPacked.GetData(), mPacked.GetSize());
    if (mDeclared > mLargest)
    {
        mResult = _RESULT_TOO_LARGE;
        return;
    }
    if (mStage == _null)
        mStage = (_byte*) std::malloc(_STAGE_SIZE);
    if (mStage == _null)
    {
        mResult = _RESULT_NOT_UNPACKED;
        return;
    }
    FileSaver saver;
    PackedSource source = {mPacked.GetData(), mPacked.GetSize()};
    FileSink sink(mStage, mDeclared);
    // The file grows as the steps come: the size the block states is not
    // taken on trust for room on the disk.
    sink.mSaver = saver.Begin(mName, 0) ? &saver : _null;
    if (!Compression::DecompressStream(&ReadPacked, &source, &TakeUnpacked, &sink) || !sink.Finish())
    {
        mResult = _RESULT_NOT_UNPACKED;
        return;
    }
    mFound = sink.mDigest;
    mExecutable = sink.mExecutable;
    if (mFound.NotEquals(mDigest))
        mResult = _RESULT_WRONG_DIGEST;
    else if (worker != _null && worker->IsStopped())
        mResult = _RESULT_CANCELLED;
    else if (sink.mSaver == _null || !saver.Commit())
        mResult = _RESULT_NOT_SAVED;
    else
        mResult = mExecutable ? KeepSigned() : _RESULT_SAVED;
}

// An LZMA block or plain data: the whole file's bytes at once.
void TobFileJob::RunWhole(const WorkerThread* worker)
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
}

} // namespace Tavro
