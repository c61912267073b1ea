// ResourceDownloader: fetches a game's resources while the game runs.
//
// The resources live in one remote pack laid out by the manifest, or as
// loose files. The pack is divided into 64 KB chunks; for every chunk the
// downloader keeps the missing byte spans and the resources that overlap it.
// Whenever one of its downloaders runs out of work it hands that downloader
// the next chunk (or loose file) that the most urgent task needs. Received
// bytes go into the resources' blocks (kept in a pool and handed out again);
// a complete resource is checked and stored on the downloader's check
// worker, outside the lock, so that the transfers go on meanwhile, then
// finished or, after a bad digest, fetched again together with the chunks
// it spans.
//
// One lock guards everything: the downloaders' queues, the chunk and
// resource tables, the check queue, the block pool and every task. The downloaders' callbacks reach the
// instance through the Kernel.
#pragma once

#include "Common/Array.h"
#include "Common/Hash.h"
#include "Common/Queue.h"
#include "Common/String.h"
#include "Platform/PlatformLock.h"
#include "Platform/WorkerThread.h"
#include "Storage/Download/DownloadBlockPool.h"
#include "Storage/Download/IResourceDownloader.h"

namespace Tavro
{

class DownloadRes;
class DownloadTask;
class IDownloader;
class ResourceChunk;

// The time source in milliseconds; tests put in their own.
typedef _dword (*DownloadClock)();

class ResourceDownloader : public IResourceDownloader
{
public:
    static constexpr _dword _CHUNK_SIZE = 65536;
    static constexpr _dword _CHUNK_SHIFT = 16;
    static constexpr _dword _SPEED_BUCKETS = 10;
    // The completion walk over listed tasks stops after this long, ms.
    static constexpr _dword _LISTED_WALK = 30;
    // The check worker's interval, ms: it is woken when checks are queued,
    // so the interval only paces its idle passes.
    static constexpr _dword _CHECK_INTERVAL = 100;

    // Stores itself as the Kernel's resource downloader.
    ResourceDownloader();
    ~ResourceDownloader() override;

    ResourceDownloader(const ResourceDownloader&) = delete;
    ResourceDownloader& operator=(const ResourceDownloader&) = delete;

    void Release() override;
    void SetVerbose(bool verbose) override { mVerbose = verbose ? 1 : 0; }
    bool IsVerbose() override { return mVerbose != 0; }
    void SetStartCallback(DownloadStartCallback callback) override;
    IDownloader* AddCopyDownloader(StringPtr name) override;
    IDownloader* AddWebDownloader(StringPtr name, WebTransferHandle handle) override;
    void RemoveDownloader(IDownloader*& downloader) override;
    void RemoveAllDownloaders() override;
    _dword GetDownloaderCount() override;
    IDownloader* GetDownloader(_dword index) override;
    IDownloadTask* CreateTask(int priority, _dword id) override;
    IDownloadTask* CreateListedTask(int priority, _dword id, DownloadLoadedCallback callback,
                                    uintptr_t context) override;
    void ReleaseTask(IDownloadTask*& task) override;
    void ReleaseAllTasks() override;
    bool IsPaused() override;
    void Pause() override;
    void Resume() override;
    void StartBackgroundDownload() override;
    void ClearResources() override;
    float GetSpeed(_dword seconds) override;
    _dword GetReceivedBytes() override;
    void ResetReceivedBytes() override;
    void EnumerateDownloads(DownloadEnumerateCallback callback, uintptr_t context) override;

    // Takes over a downloader made elsewhere (the Add functions use it):
    // sets its callbacks and appends it; it is destroyed by this object.
    IDownloader* AttachDownloader(IDownloader* downloader);

    // For the tasks, under the lock.
    PlatformLock* GetLock() { return &mLock; }
    DownloadRes* AcquireResource(StringPtr name, StringPtr source, DownloadTask* task);
    // Drops one reference; the last one releases the resource.
    void ReleaseResource(DownloadRes* res);
    void SetTaskPriority(DownloadTask* task, int priority);
    void NotifyStart(StringPtr source, DownloadTask* task);
    void AddLiveTask() { mLiveTasks++; }
    void RemoveLiveTask() { mLiveTasks--; }
    _dword GetLiveTasks() const { return mLiveTasks; }

    // The speed window starts again at the new clock's time.
    void SetClock(DownloadClock clock);
    _dword Now() const { return mClock(); }

    // The downloaders' callbacks (through the Kernel's instance).
    static void FinishCallback(IDownloader* downloader);
    static void DataCallback(IDownloader* downloader, uintptr_t context, const void* data, _dword count,
                             _dword offset);

    // Hands the downloader its next piece of work: an idle one gets the most
    // urgent chunk, racing on one in flight when none is left; a busy one
    // (asked while its request arrives) only a chunk nobody asked for yet.
    void Dispatch(IDownloader* downloader);
    // Bytes of a request; see DownloaderDataCallback.
    void Receive(IDownloader* downloader, uintptr_t context, const void* data, _dword count, _dword offset);

    // Waits (without the lock held by the caller) until every complete
    // resource has been checked and concluded; false after timeout ms.
    bool WaitForChecks(_dword timeout);

    // The chunk table (for inspection): count, total size, record or null.
    _dword GetChunkCount() const { return mChunkCount; }
    _dword GetTotalSize() const { return mTotalSize; }
    ResourceChunk* GetChunk(_dword index) const;
    // The number of resources in the table.
    _dword GetResourceRecordCount() const { return mResources.GetCount(); }

private:
    struct Candidates;

    Array<DownloadTask*>& ListOf(int priority);
    void FileTask(DownloadTask* task);
    void UnfileTask(DownloadTask* task);
    void MakeChunkTable(_dword totalSize);
    void DestroyChunks();
    void AttachResource(DownloadRes* res);
    void DetachResource(DownloadRes* res);
    bool ChunkSpan(const DownloadRes* res, _dword& c1, _dword& c2) const;
    bool ScanResource(DownloadRes* res, DownloadTask* task, IDownloader* downloader, bool busy,
                      Candidates& found);
    // New work: the downloaders without a request under way look at once.
    void WakeIdleDownloaders();
    // A task needs the resource: new work unless it is the background task's
    // or the resource is there.
    void WakeForNewWork(const DownloadRes* res, const DownloadTask* task);
    void Request(_dword c1, _dword c2, IDownloader* downloader);
    void CompleteListedTasks();
    void ProcessBlock(const _byte* data, _dword length, _dword offset, Array<DownloadRes*>& completed);
    // Hands complete resources to the check worker (under the lock).
    void QueueChecks(Array<DownloadRes*>& completed);
    static bool CheckTask(WorkerThread* worker, uintptr_t self, uintptr_t unused);
    bool RunChecks();
    // Checks one resource outside the lock, then concludes it under it.
    void CheckOne(DownloadRes* res);
    void StopChecks();
    void RestartResource(DownloadRes* res);
    void AdvanceSpeedWindow();
    static _dword SystemClock();

    PlatformLock              mLock;
    _byte                     mVerbose;
    DownloadStartCallback     mStartCallback;
    Array<IDownloader*>       mDownloaders;
    Array<DownloadTask*>      mTasks[4];
    Array<DownloadTask*>      mListedTasks;
    DownloadTask*             mBackgroundTask;
    Hash<String, DownloadRes*> mResources;
    ResourceChunk**           mChunks;
    _dword                    mChunkCount;
    _dword                    mTotalSize;
    long                      mLiveTasks;
    _dword                    mSpeedTime;
    _dword                    mSpeed[_SPEED_BUCKETS];
    _dword                    mReceivedBytes;
    DownloadClock             mClock;
    DownloadBlockPool         mBlocks;
    Queue<DownloadRes*>       mChecks;
    _byte                     mCheckScheduled;  // the check task is queued on the worker
    _byte                     mChecking;        // a resource is being checked
    WorkerThread              mChecker;
};

} // namespace Tavro
