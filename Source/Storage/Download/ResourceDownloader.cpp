// ResourceDownloader: downloaders, task lists, the resource table and the
// speed window. Dispatch and the chunk algorithm are in
// ResourceDownloaderChunks.cpp.
#include "Storage/Download/ResourceDownloader.h"

#include <windows.h>

#include <cmath>
#include <new>

#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Common/Path.h"
#include "Storage/Download/CopyDownloader.h"
#include "Storage/Download/DownloadRes.h"
#include "Storage/Download/DownloadTask.h"
#include "Storage/IResourceManager.h"
#include "Storage/IResourceManifest.h"
#include "Storage/LeakReport.h"
#include "Storage/OwnerLock.h"
#include "Storage/Download/ResourceChunk.h"
#include "Storage/Download/WebDownloader.h"

namespace Tavro
{

namespace
{

const _dword _NAME_CHARS = 1024;

const wchar_t* PriorityWord(int priority)
{
    // Priority 3 reads High, 2 reads Normal, and any other value reads Low; it feeds the verbose
    // start log.
    return priority == 3 ? L"High" : priority == 2 ? L"Normal" : L"Low";
}

} // namespace

ResourceDownloader::ResourceDownloader()
    : mVerbose(0), mStartCallback(_null), mBackgroundTask(_null), mResources(397), mChunks(_null),
      mChunkCount(0), mTotalSize(0), mLiveTasks(0), mSpeedTime(0), mSpeed{}, mReceivedBytes(0),
      mClock(&ResourceDownloader::SystemClock), mCheckScheduled(0), mChecking(0)
{
    // The lock is enabled and initialized before the check worker starts. The instance is stored
    // in the Kernel because the downloaders' static callbacks find it there.
    mLock.SetEnabled(true);
    mLock.Initialize();
    mChecker.Start(_CHECK_INTERVAL, _false);
    mSpeedTime = Now();
    Kernel::GetInstance()->mResourceDownloader = this;
}

ResourceDownloader::~ResourceDownloader()
{
    // The background task is subtracted from the live count, so it is not reported as a leak.
    long live = mLiveTasks - (mBackgroundTask != _null ? 1 : 0);
    LogLeaks(L"DownloadTask", L"resource loader", (int) live);
    // The downloaders go first, so no worker dispatches or delivers while the rest is torn down.
    // The Kernel entry is still set at that point, so file requests dropped during their
    // destruction reach this instance through DataCallback. The entry is cleared only if it still
    // names this object.
    RemoveAllDownloaders();
    StopChecks();
    ReleaseAllTasks();
    ClearResources();
    if (Kernel::GetInstance()->mResourceDownloader == this)
        Kernel::GetInstance()->mResourceDownloader = _null;
    // Any resource records still in the table are deleted directly.
    for (auto it = mResources.GetHead(); it.IsValid(); it.Next())
        delete it.GetValue();
    mResources.Clear();
}

void ResourceDownloader::Release()
{
    delete this;
}

_dword ResourceDownloader::SystemClock()
{
    // The value is a millisecond tick count that wraps. The speed window compares unsigned
    // differences, so the wrap does no harm there.
    return GetTickCount();
}

void ResourceDownloader::SetClock(DownloadClock clock)
{
    OwnerLockScope scope(&mLock);
    // A null clock brings back the system clock. The speed window restarts because times from two
    // different clocks cannot be compared.
    mClock = clock != _null ? clock : &ResourceDownloader::SystemClock;
    mSpeedTime = Now();
}

void ResourceDownloader::SetStartCallback(DownloadStartCallback callback)
{
    OwnerLockScope scope(&mLock);
    mStartCallback = callback;
}

// Downloaders ----------------------------------------------------------------

IDownloader* ResourceDownloader::AttachDownloader(IDownloader* downloader)
{
    // A failed nothrow allocation in the Add functions arrives here as null and is returned as
    // null.
    if (downloader == _null)
        return _null;
    downloader->SetFinishCallback(&ResourceDownloader::FinishCallback);
    downloader->SetDataCallback(&ResourceDownloader::DataCallback);
    OwnerLockScope scope(&mLock);
    mDownloaders.Add(downloader);
    return downloader;
}

IDownloader* ResourceDownloader::AddCopyDownloader(StringPtr name)
{
    return AttachDownloader(new (std::nothrow) CopyDownloader(&mLock, name));
}

IDownloader* ResourceDownloader::AddWebDownloader(StringPtr name, WebTransferHandle handle)
{
    return AttachDownloader(new (std::nothrow) WebDownloader(&mLock, name, handle));
}

void ResourceDownloader::RemoveDownloader(IDownloader*& downloader)
{
    bool found;
    {
        // Clearing the finish callback under the lock stops further dispatch from this downloader.
        // The data callback stays, so its queued file requests can still be reported as dropped. A
        // pointer that is not in the list is left untouched.
        OwnerLockScope scope(&mLock);
        found = mDownloaders.Remove(downloader);
        if (found)
            downloader->SetFinishCallback(_null);
    }
    // Its worker may be waiting for the lock: it is destroyed outside it.
    if (found)
    {
        delete downloader;
        downloader = _null;
    }
}

void ResourceDownloader::RemoveAllDownloaders()
{
    Array<IDownloader*> downloaders;
    {
        OwnerLockScope scope(&mLock);
        // No more dispatch; the data callback stays, so that requests still
        // queued give back what they hold.
        for (_dword i = 0; i < mDownloaders.GetLength(); i++)
            mDownloaders[i]->SetFinishCallback(_null);
        // The list is copied and emptied under the lock, and the downloaders are deleted after the
        // lock is released, for the same reason as in RemoveDownloader.
        downloaders = mDownloaders;
        mDownloaders.FreeData();
    }
    for (_dword i = 0; i < downloaders.GetLength(); i++)
        delete downloaders[i];
}

_dword ResourceDownloader::GetDownloaderCount()
{
    OwnerLockScope scope(&mLock);
    return mDownloaders.GetLength();
}

IDownloader* ResourceDownloader::GetDownloader(_dword index)
{
    OwnerLockScope scope(&mLock);
    return index < mDownloaders.GetLength() ? mDownloaders[index] : _null;
}

bool ResourceDownloader::IsPaused()
{
    OwnerLockScope scope(&mLock);
    for (_dword i = 0; i < mDownloaders.GetLength(); i++)
    {
        IDownloader* downloader = mDownloaders[i];
        // Downloaders with an empty name are ignored here and in Pause and Resume. With no named
        // downloader, or none at all, the result is paused.
        if (downloader->GetName().Length() != 0 && !downloader->IsPaused())
            return _false;
    }
    return _true;
}

void ResourceDownloader::Pause()
{
    OwnerLockScope scope(&mLock);
    for (_dword i = 0; i < mDownloaders.GetLength(); i++)
        if (mDownloaders[i]->GetName().Length() != 0)
            mDownloaders[i]->SetPaused(_true);
}

void ResourceDownloader::Resume()
{
    OwnerLockScope scope(&mLock);
    for (_dword i = 0; i < mDownloaders.GetLength(); i++)
        if (mDownloaders[i]->GetName().Length() != 0)
            mDownloaders[i]->SetPaused(_false);
    // Idle downloaders are woken, so they take up work at once instead of after their interval.
    WakeIdleDownloaders();
}

// Tasks ------------------------------------------------------------------------

Array<DownloadTask*>& ResourceDownloader::ListOf(int priority)
{
    // Priorities outside 0-3 are "Low" and share the list of priority 1.
    return mTasks[priority >= 0 && priority <= 3 ? priority : 1];
}

void ResourceDownloader::FileTask(DownloadTask* task)
{
    ListOf(task->GetPriority()).Add(task);
}

void ResourceDownloader::UnfileTask(DownloadTask* task)
{
    // Every priority list is searched, so the task is found whichever list it sits in. It also
    // leaves the listed-task list.
    for (int p = 0; p < 4; p++)
        mTasks[p].Remove(task);
    mListedTasks.Remove(task);
}

IDownloadTask* ResourceDownloader::CreateTask(int priority, _dword id)
{
    OwnerLockScope scope(&mLock);
    DownloadTask* task = new (std::nothrow) DownloadTask(this, priority, id);
    // A failed allocation returns null and files nothing.
    if (task != _null)
        FileTask(task);
    return task;
}

IDownloadTask* ResourceDownloader::CreateListedTask(int priority, _dword id, DownloadLoadedCallback callback,
                                                    uintptr_t context)
{
    OwnerLockScope scope(&mLock);
    DownloadTask* task = new (std::nothrow) DownloadTask(this, priority, id, callback, context);
    if (task != _null)
    {
        FileTask(task);
        mListedTasks.Add(task);
    }
    return task;
}

void ResourceDownloader::ReleaseTask(IDownloadTask*& task)
{
    if (task == _null)
        return;
    OwnerLockScope scope(&mLock);
    DownloadTask* own = static_cast<DownloadTask*>(task);
    // The task is unfiled before it is deleted. If it was the background task, that pointer is
    // cleared.
    UnfileTask(own);
    if (own == mBackgroundTask)
        mBackgroundTask = _null;
    delete own;
    task = _null;
}

void ResourceDownloader::ReleaseAllTasks()
{
    OwnerLockScope scope(&mLock);
    for (int p = 0; p < 4; p++)
    {
        // Each list is taken over and emptied before its tasks are deleted. The background task is
        // skipped, not deleted.
        Array<DownloadTask*> tasks = mTasks[p];
        mTasks[p].FreeData();
        for (_dword i = 0; i < tasks.GetLength(); i++)
            if (tasks[i] != mBackgroundTask)
                delete tasks[i];
    }
    mListedTasks.FreeData();
}

void ResourceDownloader::SetTaskPriority(DownloadTask* task, int priority)
{
    OwnerLockScope scope(&mLock);
    // The task is refiled only if it was found in the list of its old priority, so a task that was
    // never filed is not added. For example, moving a task from 2 to 7 removes it from list 2 and
    // files it in list 1.
    bool filed = ListOf(task->GetPriority()).Remove(task);
    task->StorePriority(priority);
    if (filed)
        FileTask(task);
}

void ResourceDownloader::NotifyStart(StringPtr source, DownloadTask* task)
{
    OwnerLockScope scope(&mLock);
    if (mStartCallback != _null)
        mStartCallback(source, task);
}

void ResourceDownloader::EnumerateDownloads(DownloadEnumerateCallback callback, uintptr_t context)
{
    if (callback == _null)
        return;
    OwnerLockScope scope(&mLock);
    // Lists run from priority 3 down to 1, so list 0 is not enumerated. Tasks with id 0 are
    // skipped.
    for (int p = 3; p >= 1; p--)
    {
        for (_dword t = 0; t < mTasks[p].GetLength(); t++)
        {
            DownloadTask* task = mTasks[p][t];
            if (task->GetId() == 0)
                continue;
            Array<DownloadRes*>& reses = task->Resources();
            for (_dword i = 0; i < reses.GetLength(); i++)
                callback(reses[i]->mSource, reses[i]->mLength, reses[i]->mFinished, task->GetId(),
                         task->GetPriority(), context);
        }
    }
}

// Resources ----------------------------------------------------------------------

DownloadRes* ResourceDownloader::AcquireResource(StringPtr name, StringPtr source, DownloadTask* task)
{
    OwnerLockScope scope(&mLock);
    bool http = source.StartsWith(L"http://");
    wchar_t canonical[_NAME_CHARS];
    if (!http)
        source = Path::MakeCanonicalPath(canonical, _NAME_CHARS, source);

    if (mStartCallback != _null)
        mStartCallback(source, task);
    if (task != mBackgroundTask && mVerbose)
        LogTrace(L"[DL] Start to download : %ls (%ls) (%ls)", name.Get(), source.Get(),
                 PriorityWord(task != _null ? task->GetPriority() : 0));

    // A known source gets one more reference instead of a new record. The downloaders are still
    // woken if this task needs the resource and it is unfinished.
    auto found = mResources.Find(source);
    if (found.IsValid())
    {
        found.GetValue()->mRefCount++;
        WakeForNewWork(found.GetValue(), task);
        return found.GetValue();
    }

    _dword length = 0, offset = 0;
    Hash128 digest;
    IResourceManager* manager = Kernel::GetResourceManager();
    // A resource the resource manager already holds skips the manifest. Otherwise, a missing
    // manifest entry, or an entry with the offset _OPEN, sets the length to _OPEN. Without a
    // manifest, both length and offset are _OPEN.
    bool stored = manager != _null && manager->ResourceExists(name);
    if (!stored)
    {
        IResourceManifest* manifest = Kernel::GetInstance()->mResourceManifest;
        if (manifest != _null)
        {
            String group;
            if (!manifest->GetEntry(name, length, offset, digest, group) || offset == DownloadRes::_OPEN)
                length = DownloadRes::_OPEN;
        }
        else
        {
            length = DownloadRes::_OPEN;
            offset = DownloadRes::_OPEN;
        }
    }
    DownloadRes* res = new (std::nothrow) DownloadRes(name, source, http, length, offset, digest, &mBlocks);
    if (res == _null)
        return _null;
    // If the insert fails, the new record is freed and null is returned.
    auto slot = mResources.Insert(String(source));
    if (!slot.IsValid())
    {
        delete res;
        return _null;
    }
    slot.GetValue() = res;
    if (stored)
    {
        // What the manager has is not fetched again (nor overwritten).
        res->mStored = 1;
        return res;
    }
    // The record is reset and tied into the chunk table before the downloaders are woken, so
    // Dispatch can already find its chunks.
    res->Reset(mVerbose != 0);
    AttachResource(res);
    WakeForNewWork(res, task);
    return res;
}

void ResourceDownloader::WakeForNewWork(const DownloadRes* res, const DownloadTask* task)
{
    // The background task's resources are not handed out.
    if (task != mBackgroundTask && !res->IsFinished())
        WakeIdleDownloaders();
}

void ResourceDownloader::WakeIdleDownloaders()
{
    // Busy downloaders are not woken; Wake only brings an idle worker's pass forward.
    for (_dword i = 0; i < mDownloaders.GetLength(); i++)
        if (!mDownloaders[i]->IsBusy())
            mDownloaders[i]->Wake();
}

void ResourceDownloader::ReleaseResource(DownloadRes* res)
{
    OwnerLockScope scope(&mLock);
    // A null resource, or one that is still referenced, changes nothing. The table entry is
    // removed only while it still maps this source to this record, and then the record is deleted.
    if (res == _null || --res->mRefCount != 0)
        return;
    DetachResource(res);
    auto found = mResources.Find(res->mSource);
    if (found.IsValid() && found.GetValue() == res)
        mResources.Remove(found);
    delete res;
}

// Speed --------------------------------------------------------------------------

void ResourceDownloader::AdvanceSpeedWindow()
{
    // The window moves by at most one second per call. If 3.5 s have passed, the buckets shift
    // once and mSpeedTime advances by 1000, and later calls catch up on the rest. Bucket 0 is the
    // current second.
    _dword now = Now();
    if (now - mSpeedTime < 1000)
        return;
    mSpeedTime += 1000;
    for (_dword i = _SPEED_BUCKETS - 1; i > 0; i--)
        mSpeed[i] = mSpeed[i - 1];
    mSpeed[0] = 0;
}

float ResourceDownloader::GetSpeed(_dword seconds)
{
    OwnerLockScope scope(&mLock);
    AdvanceSpeedWindow();
    // Averages the newest buckets in KB per second, with the count capped at 10. For example,
    // seconds = 2 with buckets 2048 and 4096 gives (6144 / 1024) / 2 = 3.0.
    _dword n = seconds < _SPEED_BUCKETS ? seconds : _SPEED_BUCKETS;
    double sum = 0.0;
    for (_dword i = 0; i < n; i++)
        sum += mSpeed[i];
    return (float) ((sum / 1024.0) / (double) n);
}

_dword ResourceDownloader::GetReceivedBytes()
{
    OwnerLockScope scope(&mLock);
    return mReceivedBytes;
}

void ResourceDownloader::ResetReceivedBytes()
{
    OwnerLockScope scope(&mLock);
    mReceivedBytes = 0;
}

} // namespace Tavro
