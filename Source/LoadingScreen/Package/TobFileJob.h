// TobFileJob: the work on one engine file that runs beside the UI thread:
// the compressed block unpacked, the bytes checked against the entry's
// digest, and the file written. A zlib block is unpacked in steps into a
// temporary file beside the file, hashed as the steps come, and the
// temporary file takes the file's name only once the digest matches; a
// fetched LZMA block is unpacked into an output block that is kept from
// file to file, and plain data is taken as it is.
//
// The block is either fetched already (mPacked, Start) or still arriving
// into the job's view (StartFromView): then a zlib or LZMA block is
// unpacked in steps, and plain data written, as its bytes come; an LZMA
// block's dictionary counts in the job's memory (HeldBytes) meanwhile. The
// UI thread fills the input, starts the job and reads the result once the
// job is done; the job's thread touches nothing but the job, its view and the
// files. A written executable image stays only while it carries the
// publisher's signature. A name that opens a file of another name (a short
// 8.3 name of a long one) is refused before anything is written, and looked
// at again once the file is made.
#pragma once

#include <windows.h>

#include "Common/Compression.h"
#include "Common/Hash128.h"
#include "Common/MemBuffer.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/Net/WebRangeView.h"

namespace Tavro
{

class FileSaver;
class WorkerThread;

class TobFileJob
{
public:
    enum Result
    {
        _RESULT_NONE = 0,       // not run, or running
        _RESULT_SAVED,          // checked and written
        _RESULT_TOO_LARGE,      // the block declares more than the largest file
        _RESULT_NOT_UNPACKED,   // the block does not decompress
        _RESULT_WRONG_DIGEST,   // the bytes do not match the entry's digest
        _RESULT_NOT_SAVED,      // the file could not be written
        _RESULT_CANCELLED,      // stopped before the file was written
        _RESULT_NOT_SIGNED,     // an executable image without an accepted signature, deleted
        _RESULT_NOT_FETCHED,    // the view's range did not come
        _RESULT_NAME_REFUSED,   // the name reaches a file of another name (a short name); nothing written
    };

    // Input, set by the UI thread while no job runs.
    _dword    mIndex;           // the entry
    String    mName;            // where the file goes
    Hash128   mDigest;          // what its bytes must give
    _dword    mLargest;         // the largest file taken
    MemBuffer mPacked;          // the fetched block (Start)
    WebRangeView mView;         // the arriving block (StartFromView); kept from file to file
    String    mPath;            // where the file goes, in full (for the signature check)
    _dword    mSignerRoles;     // who may sign it when it is an executable image (SignerRole bits)

    // Result, read by the UI thread once IsDone.
    Result    mResult;
    _dword    mDeclared;        // the size the block declares
    Hash128   mFound;           // the digest of the bytes
    bool      mExecutable;      // the bytes are an executable image

    TobFileJob();
    // Stops a running job (see Stop) and frees both blocks.
    ~TobFileJob();

    TobFileJob(const TobFileJob&) = delete;
    TobFileJob& operator=(const TobFileJob&) = delete;

    // Runs the job on the fetched block, on the job's thread (made at the
    // first start, kept from job to job until Stop); without a thread, here
    // and now.
    void Start();

    // Runs the job on the block arriving into the prepared view, on the
    // job's thread (see MakeThread); without one it is done at once, and
    // cancelled.
    void StartFromView();

    // The memory the job holds for its block: the block and, for a block
    // unpacked whole, what it unpacks into, or for an LZMA block unpacked as
    // it comes, its dictionary (0 for a free job).
    _qword HeldBytes() const;

    // Makes the job's thread ahead of its first start (see Start); false
    // when no thread can be had.
    bool MakeThread();

    // True while the job was started and its result not yet taken.
    bool IsBusy() const { return mBusy; }

    // True once a started job has its result.
    bool IsDone() const;

    // True while the job runs on its view (the range may still arrive).
    bool IsFromView() const { return mBusy && mFromView; }

    // Frees the fetched block after the result is in; the output block and
    // the thread are kept for the next file.
    void Finish();

    // Asks a running job to give up before it writes (its view's range is
    // cut off), ends its thread and frees the fetched block. A file being
    // written is written whole.
    void Stop();

    // Frees the output, staging and view blocks (no more files follow); the
    // view's range is not being fetched.
    void ReleaseOutput();

private:
    static bool RunTask(WorkerThread* worker, uintptr_t job, uintptr_t);
    void Begin();
    void Run(const WorkerThread* worker);
    void RunFromView(const WorkerThread* worker);
    void RunWhole(const WorkerThread* worker, const _byte* packed, _dword size);
    void RunWholeView(const WorkerThread* worker);
    bool TakeStream(Compression::ReadFunction read, void* source, bool inflate, _dword declared,
                    FileSaver& saver, bool& writable);
    Result Conclude(const WorkerThread* worker, bool writable, FileSaver* saver, const _byte* bytes = _null,
                    _dword size = 0);
    bool Unpack(const _byte* packed, _dword packedSize, const _byte*& bytes, _dword& size);
    Result KeepSigned();

    WorkerThread* mWorker;
    bool          mBusy;
    bool          mFromView;    // the job's block is its view's
    volatile LONG mDone;        // set by the job's thread as its last step
    volatile LONG mStreamRoom;  // the dictionary of an LZMA block being unpacked from the view
    _byte*        mOutput;      // kept from file to file
    _dword        mCapacity;
    _byte*        mStage;       // the steps of a streamed file; kept from file to file
};

} // namespace Tavro
