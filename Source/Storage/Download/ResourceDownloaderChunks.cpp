// ResourceDownloader: the chunk table, dispatch to idle downloaders and the
// processing of received bytes.
#include "Storage/Download/ResourceDownloader.h"

#include <windows.h>

#include <new>

#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Common/Memory.h"
#include "Storage/Download/DownloadRes.h"
#include "Storage/Download/DownloadTask.h"
#include "Storage/Download/IDownloader.h"
#include "Storage/IResourceManifest.h"
#include "Storage/OwnerLock.h"
#include "Storage/Download/ResourceChunk.h"

namespace Tavro
{

namespace
{

// Marks a Candidates slot that holds no chunk index yet; Dispatch requests nothing when all three
// slots still hold it.
const _dword _UNSET = 0xFFFFFFFF;
// Source path passed to every ReportAssertion in this file.
const wchar_t* const _SOURCE = L"Source\\Storage\\ResourceDownloader";

} // namespace

// The chunks dispatch may hand out: the most urgent unrequested one, else
// the most urgent one in flight, else a low-priority one in flight.
struct ResourceDownloader::Candidates
{
    _dword mFirst = _UNSET;
    // Set by a non-urgent task's unrequested chunk as well as by an urgent task's chunk already in
    // flight, so a non-urgent fresh chunk ranks level with an urgent race.
    _dword mSecond = _UNSET;
    _dword mThird = _UNSET;
};

// Chunk table ----------------------------------------------------------------

ResourceChunk* ResourceDownloader::GetChunk(_dword index) const
{
    // Null when there is no table or the index is past its end, so callers need no bounds check of
    // their own.
    return mChunks != _null && index < mChunkCount ? mChunks[index] : _null;
}

// The table gets one slot past the last whole chunk: with totalSize of two and a half chunks the
// count is 3, and with exactly three chunks it is 4, the last slot then covering no bytes. If the
// allocation fails the downloader keeps its previous state and nothing is attached.
void ResourceDownloader::MakeChunkTable(_dword totalSize)
{
    _dword count = (totalSize >> _CHUNK_SHIFT) + 1;
    // The trailing () zeroes every slot; chunks are created only when AttachResource finds a
    // resource that spans them.
    ResourceChunk** chunks = new (std::nothrow) ResourceChunk*[count]();
    if (chunks == _null)
        return;
    mChunks = chunks;
    mChunkCount = count;
    mTotalSize = totalSize;
    // Resources asked for before the table existed get their chunks now.
    for (auto it = mResources.GetHead(); it.IsValid(); it.Next())
        AttachResource(it.GetValue());
}

// Also works with no table, and leaves the size and count at zero so GetChunk and ChunkSpan see an
// empty table afterwards.
void ResourceDownloader::DestroyChunks()
{
    if (mChunks != _null)
    {
        for (_dword c = 0; c < mChunkCount; c++)
            delete mChunks[c];
        delete[] mChunks;
    }
    mChunks = _null;
    mChunkCount = 0;
    mTotalSize = 0;
}

// Gives the first and last chunk index a resource covers. The last byte is computed in 64 bits so
// offset plus length cannot wrap; a resource of length 1 at offset 0 gives last 0 and c1 = c2 = 0.
// Resources with an open offset or length, or with no bytes, have no span.
bool ResourceDownloader::ChunkSpan(const DownloadRes* res, _dword& c1, _dword& c2) const
{
    if (res->mOffset == DownloadRes::_OPEN || res->mLength == DownloadRes::_OPEN || res->mLength == 0)
        return _false;
    _qword last = (_qword) res->mOffset + res->mLength - 1;
    c1 = res->mOffset >> _CHUNK_SHIFT;
    c2 = (_dword) (last >> _CHUNK_SHIFT);
    // A span reaching past the table or the total size is reported and treated as having no
    // chunks, so callers leave the resource alone.
    if (c1 >= mChunkCount || c2 >= mChunkCount || last >= mTotalSize)
    {
        ReportAssertion(L"c2 < mResChunkCount", _SOURCE, 560);
        return _false;
    }
    return _true;
}

// Adds the resource to the list of every chunk it spans, creating missing chunks. HTTP, finished
// and pending resources are skipped. A chunk whose allocation fails is skipped, so bytes of that
// chunk are never written to this resource.
void ResourceDownloader::AttachResource(DownloadRes* res)
{
    _dword c1, c2;
    if (mChunks == _null || res->mHttp || res->IsFinished() || res->mPending || !ChunkSpan(res, c1, c2))
        return;
    for (_dword c = c1; c <= c2; c++)
    {
        if (mChunks[c] == _null)
            mChunks[c] = new (std::nothrow) ResourceChunk();
        ResourceChunk* chunk = mChunks[c];
        if (chunk == _null)
            continue;
        // The duplicate check lets MakeChunkTable and RestartResource attach a resource again
        // without listing it twice in a chunk.
        bool present = _false;
        for (_dword i = 0; i < chunk->mReses.GetLength(); i++)
            present = present || chunk->mReses[i].mRes == res;
        if (!present)
            chunk->mReses.Add(ChunkResource{res, 0});
    }
}

// Removes the resource from each chunk it spans; a chunk only changes when RemoveResource reports
// the resource was there.
void ResourceDownloader::DetachResource(DownloadRes* res)
{
    _dword c1, c2;
    if (mChunks == _null || !ChunkSpan(res, c1, c2))
        return;
    for (_dword c = c1; c <= c2; c++)
    {
        ResourceChunk* chunk = mChunks[c];
        if (chunk == _null || !chunk->RemoveResource(res))
            continue;
        // Nobody needs the rest of a chunk without resources.
        if (chunk->mReses.GetLength() == 0)
        {
            delete chunk;
            // The slot goes back to null so a later AttachResource builds a fresh chunk instead of
            // reusing a freed one.
            mChunks[c] = _null;
        }
    }
}

// Runs at most once while a background task exists. The chunk table is built from the manifest's
// total size first (a size of 0, with no manifest, still yields one chunk), because the task's
// resources attach to it. Dispatch skips background tasks.
void ResourceDownloader::StartBackgroundDownload()
{
    OwnerLockScope scope(&mLock);
    if (mBackgroundTask != _null)
        return;
    if (mChunks == _null)
    {
        IResourceManifest* manifest = Kernel::GetInstance()->mResourceManifest;
        MakeChunkTable(manifest != _null ? manifest->GetTotalSize() : 0);
    }
    DownloadTask* task = static_cast<DownloadTask*>(CreateTask(0, 0));
    if (task == _null)
        return;
    mBackgroundTask = task;
    task->SetBackground();
    task->AddAllManifestEntries();
}

// The background task is unfiled and deleted before the chunks are freed.
void ResourceDownloader::ClearResources()
{
    OwnerLockScope scope(&mLock);
    if (mBackgroundTask != _null)
    {
        DownloadTask* task = mBackgroundTask;
        mBackgroundTask = _null;
        UnfileTask(task);
        delete task;
    }
    DestroyChunks();
}

// Dispatch ---------------------------------------------------------------------

void ResourceDownloader::FinishCallback(IDownloader* downloader)
{
    // Static entry for downloaders; does nothing when the kernel has no resource downloader.
    ResourceDownloader* self = static_cast<ResourceDownloader*>(Kernel::GetInstance()->mResourceDownloader);
    if (self != _null)
        self->Dispatch(downloader);
}

// Returns true to end the whole Dispatch scan. A loose file is queued at once and takes a
// reference that Receive gives back. For a ranged resource the first unrequested chunk stops the
// scan, even if its slot already holds an earlier chunk, which then wins. Chunks already in flight
// are only remembered as fallbacks. Example: an urgent task spanning chunks 4 to 6 with 4 in
// flight and 5 unrequested sets mSecond to 4, then mFirst to 5, and stops.
bool ResourceDownloader::ScanResource(DownloadRes* res, DownloadTask* task, IDownloader* downloader, bool busy,
                                      Candidates& found)
{
    int priority = task->GetPriority();
    // Priorities 3 and 2 count as urgent; 1 and 0 do not.
    bool urgent = priority == 3 || priority == 2;
    if (!res->HasLength())
    {
        // A loose file: one request at a time.
        if (res->mInFlight)
            return _false;
        res->mRefCount++;
        res->mInFlight = 1;
        downloader->QueueFile(reinterpret_cast<uintptr_t>(res), res->mHttp ? res->mSource : res->mName,
                              task->GetName());
        return _true;
    }
    _dword c1, c2;
    if (mChunks == _null || !ChunkSpan(res, c1, c2))
        return _false;
    for (_dword c = c1; c <= c2; c++)
    {
        ResourceChunk* chunk = mChunks[c];
        if (chunk == _null || chunk->IsComplete())
            continue;
        if (chunk->mFlag == 0)
        {
            _dword& slot = urgent ? found.mFirst : found.mSecond;
            if (slot == _UNSET)
                slot = c;
            return _true;
        }
        // A busy downloader does not race: it would copy its own request.
        if (busy)
            continue;
        _dword& slot = urgent ? found.mSecond : found.mThird;
        if (slot == _UNSET)
            slot = c;
    }
    return _false;
}

// Under the lock, walks task lists from priority 3 down to 0 and asks for one chunk per call,
// preferring mFirst, then mSecond, then mThird. A named downloader only takes resources without
// mHttp; an unnamed one only takes HTTP resources. Listed tasks are completed on every call, even
// when nothing is requested.
void ResourceDownloader::Dispatch(IDownloader* downloader)
{
    OwnerLockScope scope(&mLock);
    bool named = downloader->GetName().Length() != 0;
    bool busy = downloader->IsBusy();
    Candidates found;
    bool stop = _false;
    for (int p = 3; p >= 0 && !stop; p--)
    {
        Array<DownloadTask*>& tasks = mTasks[p];
        for (_dword t = 0; t < tasks.GetLength() && !stop; t++)
        {
            DownloadTask* task = tasks[t];
            if (task->IsBackground())
                continue;
            Array<DownloadRes*>& reses = task->Resources();
            for (_dword i = 0; i < reses.GetLength() && !stop; i++)
            {
                DownloadRes* res = reses[i];
                if (res->IsFinished() || res->mPending || res->mFailed || (res->mHttp != 0) == named)
                    continue;
                // The signed difference keeps the wait correct across tick counter wraparound: a
                // retry time of 0xFFFFFFF0 and a Now of 5 give a difference of 21, so the resource
                // is ready again.
                if (res->mRetryDelay != 0 && (long) (Now() - res->mRetryTime) < 0)
                    continue;
                stop = ScanResource(res, task, downloader, busy, found);
            }
        }
    }
    _dword chunk = found.mFirst != _UNSET ? found.mFirst : found.mSecond != _UNSET ? found.mSecond : found.mThird;
    if (chunk != _UNSET)
        Request(chunk, chunk, downloader);
    CompleteListedTasks();
}

// Every chunk in [c1, c2] must exist; Dispatch only passes indices ScanResource found non-null.
// Each chunk's request count goes up and its bytes are marked missing. One range is then queued
// with context 0, which Receive reads as chunk data.
void ResourceDownloader::Request(_dword c1, _dword c2, IDownloader* downloader)
{
    for (_dword c = c1; c <= c2; c++)
    {
        ResourceChunk* chunk = mChunks[c];
        if (chunk->IsComplete())
        {
            ReportAssertion(L"chunk->mFlag != -1", _SOURCE, 691);
            return;
        }
        _dword begin = c << _CHUNK_SHIFT;
        // The last chunk ends at the total size. When the size is a whole number of chunks, the
        // empty final slot gets begin equal to end and fails the check below.
        _dword end = mTotalSize - begin < _CHUNK_SIZE ? mTotalSize : begin + _CHUNK_SIZE;
        if (end <= begin)
        {
            ReportAssertion(L"end > begin", _SOURCE, 697);
            return;
        }
        chunk->mFlag++;
        chunk->MarkMissing(begin, end);
    }
    _dword cbegin = c1 << _CHUNK_SHIFT;
    _dword cend = mTotalSize - (c2 << _CHUNK_SHIFT) < _CHUNK_SIZE ? mTotalSize : (c2 << _CHUNK_SHIFT) + _CHUNK_SIZE;
    downloader->QueueRange(0, cbegin, cend);
}

// Removes complete, non-background tasks and finishes the ones still loading. The walk stops once
// _LISTED_WALK ticks have passed, leaving the rest for the next Dispatch.
void ResourceDownloader::CompleteListedTasks()
{
    _dword start = Now();
    for (_dword i = 0; i < mListedTasks.GetLength(); i++)
    {
        DownloadTask* task = mListedTasks[i];
        if (task->IsBackground() || !task->IsComplete())
            continue;
        // The i-- keeps the index on the task that moved into the removed slot.
        mListedTasks.RemoveAt(i--);
        if (task->IsLoading())
            task->FinishLoading();
        if (Now() - start >= _LISTED_WALK)
            break;
    }
}

// Received bytes ---------------------------------------------------------------

void ResourceDownloader::DataCallback(IDownloader* downloader, uintptr_t context, const void* data,
                                      _dword count, _dword offset)
{
    ResourceDownloader* self = static_cast<ResourceDownloader*>(Kernel::GetInstance()->mResourceDownloader);
    if (self != _null)
        self->Receive(downloader, context, data, count, offset);
}

// A non-zero context is a loose file queued by ScanResource; zero is a range queued by Request.
// Resources completed here get an extra reference and are handed to the checker while the lock is
// still held.
void ResourceDownloader::Receive(IDownloader*, uintptr_t context, const void* data, _dword count, _dword offset)
{
    Array<DownloadRes*> completed;
    {
        OwnerLockScope scope(&mLock);
        DownloadRes* res = reinterpret_cast<DownloadRes*>(context);
        // A dropped request only gives back the reference ScanResource took; no bytes are counted.
        if (data == _null && offset == _DOWNLOAD_DROPPED)
        {
            // A file request that ended without its bytes.
            if (res != _null)
            {
                res->mInFlight = 0;
                ReleaseResource(res);
            }
            return;
        }
        mReceivedBytes += count;
        AdvanceSpeedWindow();
        mSpeed[0] += count;
        if (res != _null)
        {
            res->mInFlight = 0;
            if (res->Write(data, count, 0))
            {
                // This reference is for the checker; ReleaseResource below gives back the
                // request's own.
                res->mRefCount++;
                completed.Add(res);
            }
            ReleaseResource(res);
        }
        else
        {
            const _byte* bytes = static_cast<const _byte*>(data);
            while (count != 0)
            {
                // Splits the data at chunk boundaries; the mask needs _CHUNK_SIZE to be a power of
                // two. Example: 30 bytes starting 10 short of a boundary become a 10-byte block
                // and a 20-byte block starting at that boundary.
                _dword room = _CHUNK_SIZE - (offset & (_CHUNK_SIZE - 1));
                _dword length = count < room ? count : room;
                ProcessBlock(bytes, length, offset, completed);
                bytes += length;
                offset += length;
                count -= length;
            }
        }
        if (completed.GetLength() != 0)
            QueueChecks(completed);
    }
}

// A chunk with no missing fragments ignores the bytes, so a copy that arrives after another
// downloader delivered the chunk changes nothing. Each piece Take hands back is cut to each listed
// resource's byte range.
void ResourceDownloader::ProcessBlock(const _byte* data, _dword length, _dword offset,
                                      Array<DownloadRes*>& completed)
{
    ResourceChunk* chunk = GetChunk(offset >> _CHUNK_SHIFT);
    if (chunk == _null || chunk->mFrags.GetLength() == 0)
        return;
    Array<ChunkPiece> pieces;
    chunk->Take(offset, length, pieces);
    for (_dword p = 0; p < pieces.GetLength(); p++)
    {
        _dword o = pieces[p].mOffset;
        _qword e = (_qword) o + pieces[p].mLength;
        for (_dword i = 0; i < chunk->mReses.GetLength(); i++)
        {
            ChunkResource& entry = chunk->mReses[i];
            DownloadRes* res = entry.mRes;
            // Example: data at offset 1000 with a piece [1000, 1500) and a resource at 1200 of
            // length 1000 gives [1200, 1500). That writes 300 bytes from data + 200 at resource
            // offset 0.
            _qword begin = res->mOffset > o ? res->mOffset : o;
            _qword end = (_qword) res->mOffset + res->mLength < e ? (_qword) res->mOffset + res->mLength : e;
            if (begin >= end || res->mPending || res->IsFinished())
                continue;
            _dword n = (_dword) (end - begin);
            if (res->Write(data + (begin - offset), n, (_dword) (begin - res->mOffset)))
            {
                res->mRefCount++;
                completed.Add(res);
            }
            // The count lets RestartResource take these bytes back from this resource if the chunk
            // must come again.
            entry.mDelivered += n;
        }
    }
}

// Checks ---------------------------------------------------------------------

void ResourceDownloader::QueueChecks(Array<DownloadRes*>& completed)
{
    for (_dword i = 0; i < completed.GetLength(); i++)
        mChecks.Enqueue(completed[i]);
    if (mCheckScheduled)
        return;
    mCheckScheduled = 1;
    mChecker.AddTask(&ResourceDownloader::CheckTask, reinterpret_cast<uintptr_t>(this), 0);
    mChecker.Wake();
}

// Static trampoline for the worker; the first context is the downloader.
bool ResourceDownloader::CheckTask(WorkerThread*, uintptr_t self, uintptr_t)
{
    return reinterpret_cast<ResourceDownloader*>(self)->RunChecks();
}

// Checks what is queued, then leaves the worker until QueueChecks queues
// the task again and wakes it: an idle checker does not poll.
bool ResourceDownloader::RunChecks()
{
    for (;;)
    {
        DownloadRes* res;
        {
            OwnerLockScope scope(&mLock);
            // The flag is cleared under the same lock as the emptiness test. A QueueChecks that
            // runs after this sees it clear and schedules the task again, so no queued resource is
            // left waiting.
            if (mChecks.GetLength() == 0 || mChecker.IsStopped())
            {
                mCheckScheduled = 0;
                return _false;
            }
            res = mChecks.Front();
            mChecks.Dequeue();
            // Marks a check under way, so WaitForChecks does not report idle while the queue is
            // empty but CheckOne is still running.
            mChecking = 1;
        }
        CheckOne(res);
    }
}

// A bad digest sets a retry pause and puts the resource's chunks back in play. Any other outcome
// detaches the resource from its chunks. The reference taken when the resource completed is then
// given back.
void ResourceDownloader::CheckOne(DownloadRes* res)
{
    bool verbose = mVerbose != 0;
    // Digest, decompression and the write run outside the lock; nothing
    // else touches a pending resource's block.
    DownloadRes::Outcome outcome = res->Check(verbose);
    OwnerLockScope scope(&mLock);
    res->Conclude(outcome, verbose);
    if (outcome == DownloadRes::_BAD_DIGEST)
    {
        // A source that keeps sending wrong bytes is asked again after a
        // growing pause, not at once.
        res->mRetryDelay = res->mRetryPause.Take();
        res->mRetryTime = Now() + res->mRetryDelay;
        RestartResource(res);
    }
    else
        DetachResource(res);
    ReleaseResource(res);
    // Cleared last, under the lock, after the resource is settled.
    mChecking = 0;
}

// Polls every millisecond until the queue is empty and no check runs; false once the timeout
// passes. The unsigned tick difference survives the counter wrapping.
bool ResourceDownloader::WaitForChecks(_dword timeout)
{
    DWORD start = GetTickCount();
    for (;;)
    {
        {
            OwnerLockScope scope(&mLock);
            if (mChecks.GetLength() == 0 && !mChecking)
                return _true;
        }
        if (GetTickCount() - start >= timeout)
            return _false;
        Sleep(1);
    }
}

// Stops the worker (a check under way ends first); resources still waiting
// give back their references unchecked: they are fetched again next time.
void ResourceDownloader::StopChecks()
{
    // Stopped before the lock is taken, so RunChecks sees IsStopped and returns instead of taking
    // more work.
    mChecker.Stop();
    OwnerLockScope scope(&mLock);
    while (mChecks.GetLength() != 0)
    {
        DownloadRes* res = mChecks.Front();
        mChecks.Dequeue();
        res->Reset(mVerbose != 0);
        ReleaseResource(res);
    }
    mCheckScheduled = 0;
}

// Every chunk the resource spans is restarted. Other unfinished resources there lose the bytes
// they had from it, since they will be written again.
void ResourceDownloader::RestartResource(DownloadRes* res)
{
    _dword c1, c2;
    if (mChunks == _null || !ChunkSpan(res, c1, c2))
        return;
    for (_dword c = c1; c <= c2; c++)
    {
        ResourceChunk* chunk = mChunks[c];
        if (chunk == _null)
            continue;
        // The other resources give back what they had from this chunk: all of
        // it comes again.
        for (_dword i = 0; i < chunk->mReses.GetLength(); i++)
        {
            ChunkResource& entry = chunk->mReses[i];
            DownloadRes* other = entry.mRes;
            if (other != res && !other->mPending && !other->IsFinished())
            {
                TAVRO_ASSERT(other->mFinished >= entry.mDelivered);
                // Clamped to mFinished so a count smaller than mDelivered never wraps below zero.
                other->mFinished -= entry.mDelivered < other->mFinished ? entry.mDelivered : other->mFinished;
            }
            entry.mDelivered = 0;
        }
        chunk->Restart();
    }
    // Chunks that went with an earlier detach come back.
    AttachResource(res);
}

} // namespace Tavro
