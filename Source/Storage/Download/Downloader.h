// Downloader: the queue and worker shared by the downloader kinds.
//
// The worker runs the queue task every 10 ms: it works through the queue in
// one pass, asking the kind to transfer each request. At the first bytes of a
// request that left the queue empty the owner is asked for the next one, so
// that it is queued before this one ends; queueing from another thread wakes
// the worker. A range request that
// arrives short is queued again whole. A request that fails, or a range that
// arrives short, makes the worker wait before the next transfer: 100 ms,
// then twice as long after every further failure up to 5 s, one log line per
// wait; a complete request ends the waiting.
#pragma once

#include "Common/DoublingPause.h"
#include "Common/Queue.h"
#include "Common/String.h"
#include "Platform/PlatformLock.h"
#include "Platform/WorkerThread.h"
#include "Storage/Download/IDownloader.h"

namespace Tavro
{

// One queued job.
struct DownloadRequest
{
    // The range of a file request.
    static constexpr _dword _NO_RANGE = 0xFFFFFFFF;

    String    mName;      // empty for a range request
    String    mCookie;    // cookie text of a web transfer
    uintptr_t mContext;   // the owner's value, handed back with the data
    _dword    mBegin;     // [begin, end) in pack coordinates
    _dword    mEnd;
    _dword    mReceived;  // bytes delivered so far
    _byte     mAskedNext; // the owner was asked for the next request during this one

    bool IsRange() const { return mName.IsEmpty(); }
};

class Downloader : public IDownloader
{
public:
    // The worker's interval between passes, ms.
    static constexpr _dword _INTERVAL = 10;

    // The lock is the owner's and guards the queue; it outlives the
    // downloader. Each kind starts the worker at the end of its constructor.
    Downloader(PlatformLock* lock, StringPtr name);
    // Stops the worker (a running transfer ends first), then drops the queue.
    ~Downloader() override;

    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    StringPtr GetName() override { return StringPtr(mName); }
    void SetFinishCallback(DownloaderFinishCallback callback) override;
    void SetDataCallback(DownloaderDataCallback callback) override;
    void QueueRange(uintptr_t context, _dword begin, _dword end) override;
    void QueueFile(uintptr_t context, StringPtr name, StringPtr cookie) override;
    void SetPaused(bool paused) override { mPaused = paused ? 1 : 0; }
    bool IsPaused() override { return mPaused != 0; }
    bool IsBusy() override { return mBusy != 0; }
    void Wake() override { mWorker.Wake(); }

    // The number of queued requests (under the lock).
    _dword GetQueueLength();

    // Splits a trailing "?<digits>" off the name: the number is the base
    // offset; without that form the name stays whole and the base is
    // _NO_BASE.
    static constexpr _dword _NO_BASE = 0xFFFFFFFF;
    static _dword CutBaseOffset(String& name);

protected:
    // Counts the bytes as received by the request and hands them to the data
    // callback at their pack offset.
    void DeliverData(DownloadRequest* request, const void* data, _dword count, _dword offset);

    // Works on the request; true when it was worked on (a range may still be
    // incomplete), false when it cannot be done.
    virtual bool Transfer(DownloadRequest* request) = 0;

    // Starts the queue task, every _INTERVAL ms.
    void StartWorker() { mWorker.Start(_INTERVAL, _false); }

    // Stops the worker; a kind whose transfers poll it calls this first in
    // its own destructor, before its transfer state goes away.
    void StopWorker() { mWorker.Stop(); }

    WorkerThread mWorker;
    String       mName;

private:
    static bool QueueTask(WorkerThread* worker, uintptr_t downloader, uintptr_t unused);
    bool RunQueue();
    void Enqueue(DownloadRequest* request);
    // At a request's first bytes: asks the owner for the next request when
    // the queue is empty.
    void AskForNext(DownloadRequest* request);
    // Reports a file request that ends without bytes, then frees it.
    void Drop(DownloadRequest* request);
    // Waits after a failure, or until the worker is stopped.
    void BackOff(const DownloadRequest* request);

    PlatformLock*            mLock;
    DownloaderFinishCallback mFinishCallback;
    DownloaderDataCallback   mDataCallback;
    volatile _byte           mPaused;
    volatile _byte           mBusy;     // a request is being worked on
    DoublingPause            mBackoff;  // the wait after the next failure, ms
    Queue<DownloadRequest*>  mQueue;
};

} // namespace Tavro
