// The work on one fetched engine file: unpack, check, write.
#include "LoadingScreen/Package/TobFileJob.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "Common/Compression.h"
#include "Common/Md5.h"
#include "LoadingScreen/Package/EngineModule.h"
#include "Platform/SignerList.h"
#include "Platform/FileSaver.h"
#include "Platform/FinalName.h"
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

// How long a job waits for its view's bytes before it looks at its stop
// mark again (a cut-off range wakes it at once).
const _dword _VIEW_WAIT_MS = 50;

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

// The block arriving into a view, read from the start as its bytes come.
// A read fails when the range will not come, the job is stopped, or the
// range begins again (the reader starts over).
struct ViewSource
{
    WebRangeView&       mView;
    const WorkerThread* mWorker;
    _dword              mRead;
    _dword              mGeneration;
    bool                mRestarted;
    bool                mStopped;
    bool                mFailed;

    ViewSource(WebRangeView& view, const WorkerThread* worker)
        : mView(view), mWorker(worker), mRead(0), mGeneration(0), mRestarted(_false), mStopped(_false),
          mFailed(_false)
    {
        WebRangeView::State state;
        mView.Peek(state, mGeneration);
    }

    // Waits until more than have bytes are in or the range ended; the bytes
    // in, or false (see above).
    bool WaitBeyond(_dword have, _dword& count, WebRangeView::State& state)
    {
        for (;;)
        {
            _dword generation = 0;
            count = mView.Peek(state, generation);
            if (generation != mGeneration)
            {
                mRestarted = _true;
                return _false;
            }
            if (count > have || state == WebRangeView::_COMPLETE)
                return _true;
            if (state == WebRangeView::_FAILED)
            {
                mFailed = _true;
                return _false;
            }
            if (mWorker != _null && mWorker->IsStopped())
            {
                mStopped = _true;
                return _false;
            }
            mView.WaitForMore(have, mGeneration, _VIEW_WAIT_MS);
        }
    }

    // True once the range is in (every byte taken or not).
    bool WaitForEnd()
    {
        _dword in = 0;
        WebRangeView::State state = WebRangeView::_ARRIVING;
        while (state != WebRangeView::_COMPLETE)
        {
            if (!WaitBeyond(0xFFFFFFFF, in, state))
                return _false;
        }
        return _true;
    }

    // The bytes read were the range's own: it did not begin again meanwhile.
    bool Unchanged()
    {
        WebRangeView::State state;
        _dword generation = 0;
        mView.Peek(state, generation);
        if (generation != mGeneration)
            mRestarted = _true;
        return !mRestarted;
    }
};

bool ReadArrived(void* data, void* buffer, _dword& length)
{
    // What came and fits the reader's buffer; 0 once the range is in and
    // every byte was taken.
    ViewSource* source = static_cast<ViewSource*>(data);
    _dword in = 0;
    WebRangeView::State state;
    if (!source->WaitBeyond(source->mRead, in, state))
        return _false;
    _dword count = in > source->mRead ? in - source->mRead : 0;
    if (count > length)
        count = length;
    std::memcpy(buffer, source->mView.GetBytes() + source->mRead, count);
    source->mRead += count;
    length = count;
    return source->Unchanged();
}

// Plain data from a reader: the bytes themselves.
bool CopyStream(Compression::ReadFunction read, void* source, Compression::WriteFunction write, void* sink)
{
    _byte step[64 * 1024];
    for (;;)
    {
        _dword length = sizeof(step);
        if (!read(source, step, length))
            return _false;
        if (length == 0)
            return _true;
        if (!write(sink, step, length))
            return _false;
    }
}

} // namespace

TobFileJob::TobFileJob()
    : mIndex(0), mLargest(0), mSignerRoles(_SIGNS_PUBLISHER_CODE), mResult(_RESULT_NONE), mDeclared(0),
      mExecutable(_false), mWorker(_null),
      mBusy(_false), mFromView(_false), mDone(0), mStreamRoom(0),
      mOutput(_null), mCapacity(0), mStage(_null)
{
}

TobFileJob::~TobFileJob()
{
    Stop();
    ReleaseOutput();
}

void TobFileJob::Begin()
{
    mResult = _RESULT_NONE;
    mDeclared = 0;
    mFound = Hash128();
    mExecutable = _false;
    InterlockedExchange(&mDone, 0);
    InterlockedExchange(&mStreamRoom, 0);
    mBusy = _true;
}

void TobFileJob::Start()
{
    Begin();
    mFromView = _false;
    if (!MakeThread())
    {
        Run(_null);
        return;
    }
    mWorker->AddTask(&TobFileJob::RunTask, (uintptr_t) this, 0);
    mWorker->Wake();
}

void TobFileJob::StartFromView()
{
    Begin();
    mFromView = _true;
    // Without a thread of its own the job would wait for its bytes on the
    // caller's.
    if (mWorker == _null)
    {
        mView.Cut();
        mResult = _RESULT_CANCELLED;
        InterlockedExchange(&mDone, 1);
        return;
    }
    mWorker->AddTask(&TobFileJob::RunTask, (uintptr_t) this, 0);
    mWorker->Wake();
}

_qword TobFileJob::HeldBytes() const
{
    if (!mBusy)
        return 0;
    const _byte* bytes = mFromView ? mView.GetBytes() : mPacked.GetData();
    _dword size = mFromView ? mView.GetLength() : mPacked.GetSize();
    // A view's block is not looked at: its header may still be arriving. An
    // LZMA block unpacked as it comes holds its dictionary besides.
    if (mFromView)
    {
        LONG room = InterlockedCompareExchange(const_cast<volatile LONG*>(&mStreamRoom), 0, 0);
        return (_qword) size + (_dword) room;
    }
    return (_qword) size + Compression::StatedSize(bytes, size);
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
    mFromView = _false;
}

void TobFileJob::Stop()
{
    // A job waiting for its view's bytes wakes at once. Deleting the worker
    // sets its stop mark, which the task reads before it writes, and waits
    // for the thread.
    mView.Cut();
    delete mWorker;
    mWorker = _null;
    // A range that the stop cut off is the stop's, not the download's.
    if (mBusy && (mResult == _RESULT_NONE || mResult == _RESULT_NOT_FETCHED))
        mResult = _RESULT_CANCELLED;
    mPacked.Clear();
    mBusy = _false;
    mFromView = _false;
}

void TobFileJob::ReleaseOutput()
{
    std::free(mOutput);
    mOutput = _null;
    mCapacity = 0;
    std::free(mStage);
    mStage = _null;
    mView.Free();
}

bool TobFileJob::RunTask(WorkerThread* worker, uintptr_t job, uintptr_t)
{
    reinterpret_cast<TobFileJob*>(job)->Run(worker);
    return _false;
}

// The bytes of the file: the block itself when it is plain, else the output
// block with the block unpacked into it.
bool TobFileJob::Unpack(const _byte* packed, _dword packedSize, const _byte*& bytes, _dword& size)
{
    bytes = packed;
    size = packedSize;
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

// The written image, held while its signature is checked; deleted unless a
// signer listed for its roles signed it.
TobFileJob::Result TobFileJob::KeepSigned()
{
    HeldFile held;
    if (held.Hold(mPath) && IsEngineFileTrusted(mPath, mSignerRoles))
        return _RESULT_SAVED;
    held.Release();
    DeleteFileForced(mPath);
    return _RESULT_NOT_SIGNED;
}

void TobFileJob::Run(const WorkerThread* worker)
{
    const _byte* packed = mPacked.GetData();
    _dword size = mPacked.GetSize();
    if (mFromView)
    {
        RunFromView(worker);
    }
    else if (Compression::IsCompressed(packed, size) && !Compression::IsLzmaBlock(packed, size))
    {
        PackedSource source = {packed, size};
        FileSaver saver;
        bool writable = _false;
        if (TakeStream(&ReadPacked, &source, _true, Compression::StatedSize(packed, size), saver, writable))
            mResult = Conclude(worker, writable, &saver);
    }
    else
    {
        RunWhole(worker, packed, size);
    }
    InterlockedExchange(&mDone, 1);
}

// The block as it arrives: a zlib or LZMA block is unpacked in steps, plain
// data taken as it is; a range that begins again is taken again.
void TobFileJob::RunFromView(const WorkerThread* worker)
{
    for (;;)
    {
        ViewSource source(mView, worker);
        _dword in = 0;
        WebRangeView::State state = WebRangeView::_ARRIVING;
        // The block's header, or every byte of a shorter range.
        while (in < Compression::_HEADER_SIZE && state != WebRangeView::_COMPLETE &&
               source.WaitBeyond(in, in, state))
        {
        }
        const _byte* bytes = mView.GetBytes();
        bool header = !source.mRestarted && !source.mStopped && !source.mFailed;
        if (header)
        {
            // Plain data is the file itself, as long as the range.
            bool inflate = Compression::IsCompressed(bytes, in);
            _dword declared = inflate ? Compression::StatedSize(bytes, in) : mView.GetLength();
            // An LZMA stream's dictionary holds up to the file's size.
            if (Compression::IsLzmaBlock(bytes, in) && declared <= mLargest)
                InterlockedExchange(&mStreamRoom, (LONG) declared);
            FileSaver saver;
            bool writable = _false;
            // The bytes after a stream, if any, come before the verdict.
            if (TakeStream(&ReadArrived, &source, inflate, declared, saver, writable) && source.WaitForEnd())
                mResult = Conclude(worker, writable, &saver);
            else if (!inflate && source.Unchanged() && !source.mStopped && !source.mFailed)
                RunWholeView(worker);
            // A verdict against the bytes holds only for the range's last
            // bytes: one that begins again (a redirect) is taken again.
            else if (source.Unchanged() && !source.mStopped && !source.mFailed)
                source.WaitForEnd();
        }
        InterlockedExchange(&mStreamRoom, 0);
        if (source.mRestarted)
        {
            mResult = _RESULT_NONE;
            continue;
        }
        // A read that failed is the range's fault, or the stop's, not the
        // block's.
        if (source.mStopped)
            mResult = _RESULT_CANCELLED;
        else if (source.mFailed)
            mResult = _RESULT_NOT_FETCHED;
        return;
    }
}

// Unpacks (or, for plain data, copies) a block from a reader in steps into
// the saver's temporary file, hashed in parts as the steps come; true once
// every byte is taken, with the digest found. The outcomes are those of
// RunWhole, in the same order (a file that cannot be written is told only
// after the digest matched, so writable tells whether it could).
bool TobFileJob::TakeStream(Compression::ReadFunction read, void* source, bool inflate, _dword declared,
                            FileSaver& saver, bool& writable)
{
    if (inflate)
    {
        mDeclared = declared;
        if (mDeclared > mLargest)
        {
            mResult = _RESULT_TOO_LARGE;
            return _false;
        }
    }
    if (mStage == _null)
        mStage = (_byte*) std::malloc(_STAGE_SIZE);
    if (mStage == _null)
    {
        mResult = _RESULT_NOT_UNPACKED;
        return _false;
    }
    FileSink sink(mStage, declared);
    // The file grows as the steps come: the size the block states is not
    // taken on trust for room on the disk.
    sink.mSaver = saver.Begin(mName, 0) ? &saver : _null;
    bool taken = inflate ? Compression::DecompressStream(read, source, &TakeUnpacked, &sink)
                         : CopyStream(read, source, &TakeUnpacked, &sink);
    if (!taken || !sink.Finish())
    {
        mResult = _RESULT_NOT_UNPACKED;
        return _false;
    }
    mFound = sink.mDigest;
    mExecutable = sink.mExecutable;
    writable = sink.mSaver != _null;
    return _true;
}

// The verdict on bytes that are unpacked and hashed: the digest, the stop
// mark, the save (committed by the saver, or written here) and the
// signature of an executable image.
TobFileJob::Result TobFileJob::Conclude(const WorkerThread* worker, bool writable, FileSaver* saver,
                                        const _byte* bytes, _dword size)
{
    if (mFound.NotEquals(mDigest))
        return _RESULT_WRONG_DIGEST;
    if (worker != _null && worker->IsStopped())
        return _RESULT_CANCELLED;
    if (ReachesOtherFile(mPath))
        return _RESULT_NAME_REFUSED;
    bool saved = saver != _null ? writable && saver->Commit() : SaveFile(mName, bytes, size);
    if (!saved)
        return _RESULT_NOT_SAVED;
    // The file made must carry the name asked for; one that does not holds
    // the package's bytes under another name, and goes.
    if (ReachesOtherFile(mPath))
    {
        DeleteFileForced(mPath);
        return _RESULT_NAME_REFUSED;
    }
    return mExecutable ? KeepSigned() : _RESULT_SAVED;
}

// The whole block in the view (plain data shorter than its range).
void TobFileJob::RunWholeView(const WorkerThread* worker)
{
    WebRangeView::State state;
    _dword generation = 0;
    _dword count = mView.Peek(state, generation);
    mResult = _RESULT_NONE;
    RunWhole(worker, mView.GetBytes(), count);
}

// An LZMA block or plain data: the whole file's bytes at once.
void TobFileJob::RunWhole(const WorkerThread* worker, const _byte* packed, _dword size)
{
    const _byte* bytes = _null;
    _dword length = 0;
    if (!Unpack(packed, size, bytes, length))
        return;
    mFound = ComputeMd5Variant(bytes, length);
    mExecutable = IsExecutableImage(bytes, length);
    mResult = Conclude(worker, _true, _null, bytes, length);
}

} // namespace Tavro
