// Downloader: queue, queue task and back-off.
#include "Storage/Download/Downloader.h"

#include <new>

#include "Common/Log.h"
#include "Common/WebAddress.h"
#include "Storage/OwnerLock.h"

namespace Tavro
{

Downloader::Downloader(PlatformLock* lock, StringPtr name)
    : mName(name), mLock(lock), mFinishCallback(_null), mDataCallback(_null), mPaused(0), mBusy(0),
      mBackoff(_DOWNLOADER_PAUSES)
{
    // A single queue task is registered: the worker calls QueueTask with this object as its
    // context, which runs RunQueue.
    mWorker.AddTask(&Downloader::QueueTask, reinterpret_cast<uintptr_t>(this), 0);
}

Downloader::~Downloader()
{
    // The worker is stopped first so no Transfer runs while the queue drains. Each queued file
    // request is reported as dropped.
    mWorker.Stop();
    OwnerLockScope scope(mLock);
    while (mQueue.GetLength() != 0)
    {
        DownloadRequest* request = mQueue.Front();
        mQueue.Dequeue();
        Drop(request);
    }
}

void Downloader::SetFinishCallback(DownloaderFinishCallback callback)
{
    OwnerLockScope scope(mLock);
    mFinishCallback = callback;
}

void Downloader::SetDataCallback(DownloaderDataCallback callback)
{
    OwnerLockScope scope(mLock);
    mDataCallback = callback;
}

void Downloader::QueueRange(uintptr_t context, _dword begin, _dword end)
{
    // A stopped worker takes no new requests. A failed allocation also drops the request without
    // any report.
    if (mWorker.IsStopped())
        return;
    DownloadRequest* request = new (std::nothrow) DownloadRequest();
    if (request == _null)
        return;
    request->mContext = context;
    request->mBegin = begin;
    request->mEnd = end;
    request->mReceived = 0;
    Enqueue(request);
}

void Downloader::QueueFile(uintptr_t context, StringPtr name, StringPtr cookie)
{
    if (mWorker.IsStopped())
        return;
    DownloadRequest* request = new (std::nothrow) DownloadRequest();
    if (request == _null)
        return;
    request->mName.Assign(name);
    request->mCookie.Assign(cookie);
    request->mContext = context;
    // _NO_RANGE in both ends marks a file request; IsRange tells the two kinds apart.
    request->mBegin = DownloadRequest::_NO_RANGE;
    request->mEnd = DownloadRequest::_NO_RANGE;
    request->mReceived = 0;
    Enqueue(request);
}

_dword Downloader::GetQueueLength()
{
    OwnerLockScope scope(mLock);
    return mQueue.GetLength();
}

// Cuts a trailing "?<digits>" and returns the digits as the base offset: "pack.dat?4096" becomes
// "pack.dat" and 4096. With no '?', nothing after it, a non-digit, or a value reaching _NO_BASE,
// the name stays whole and _NO_BASE returns.
_dword Downloader::CutBaseOffset(String& name)
{
    StringPtr text(name);
    _dword mark = text.FindLast(L'?');
    if (mark == (_dword) -1 || mark + 1 >= name.Length())
        return _NO_BASE;
    _qword base = 0;
    for (_dword i = mark + 1; i < name.Length(); i++)
    {
        wchar_t character = name.GetCharAt(i);
        if (character < L'0' || character > L'9')
            return _NO_BASE;
        base = base * 10 + (character - L'0');
        // The value is tested after each digit, so the 64-bit sum cannot wrap before it is
        // refused.
        if (base >= _NO_BASE)
            return _NO_BASE;
    }
    name.Remove(mark, name.Length() - mark);
    return (_dword) base;
}

void Downloader::DeliverData(DownloadRequest* request, const void* data, _dword count, _dword offset)
{
    // The first data of a transfer may fire the finish callback when the queue is empty, so the
    // owner can queue more work while this transfer still runs.
    AskForNext(request);
    request->mReceived += count;
    // Range offsets are relative to mBegin and are turned into pack offsets: begin 1000 and offset
    // 24 give 1024. File offsets pass through unchanged.
    _dword packOffset = request->IsRange() ? offset + request->mBegin : offset;
    DownloaderDataCallback callback;
    {
        // The callback is read under the lock and called after it is released.
        OwnerLockScope scope(mLock);
        callback = mDataCallback;
    }
    if (callback != _null)
        callback(this, request->mContext, data, count, packOffset);
}

void Downloader::AskForNext(DownloadRequest* request)
{
    // mAskedNext limits this to once per transfer; RunQueue clears it before each Transfer.
    if (request->mAskedNext)
        return;
    request->mAskedNext = 1;
    DownloaderFinishCallback finish;
    {
        OwnerLockScope scope(mLock);
        // With requests still queued, the owner is not asked for more.
        if (mQueue.GetLength() != 0)
            return;
        finish = mFinishCallback;
    }
    if (finish != _null)
        finish(this);
}

void Downloader::Enqueue(DownloadRequest* request)
{
    {
        OwnerLockScope scope(mLock);
        // A request the queue refuses is dropped as if discarded.
        if (!mQueue.Enqueue(request))
        {
            Drop(request);
            return;
        }
    }
    // The worker's own pass goes on through the queue by itself.
    if (GetCurrentThreadId() != mWorker.GetThreadId())
        mWorker.Wake();
}

void Downloader::Drop(DownloadRequest* request)
{
    // Only file requests are reported when dropped, with null data, count 0 and _DOWNLOAD_DROPPED
    // as the offset. Range requests are deleted without a report.
    if (!request->IsRange())
    {
        OwnerLockScope scope(mLock);
        if (mDataCallback != _null)
            mDataCallback(this, request->mContext, _null, 0, _DOWNLOAD_DROPPED);
    }
    delete request;
}

void Downloader::BackOff(const DownloadRequest* request)
{
    // Takes the next pause from mBackoff, logs it with the received count or the name, and waits
    // that long on the worker.
    _dword pause = mBackoff.Take();
    String source = WebAddress::ForLog(mName);
    if (request->IsRange())
        LogTrace(L"[DL] Download incomplete : %ls [%u, %u) %u bytes, next try in %u ms", source.Get(),
                 request->mBegin, request->mEnd, request->mReceived, pause);
    else
        LogTrace(L"[DL] Download failed : %ls (%ls), next try in %u ms", request->mName.Get(), source.Get(), pause);
    mWorker.WaitForStop(pause);
}

bool Downloader::QueueTask(WorkerThread*, uintptr_t downloader, uintptr_t)
{
    return reinterpret_cast<Downloader*>(downloader)->RunQueue();
}

bool Downloader::RunQueue()
{
    for (;;)
    {
        if (mWorker.IsStopped())
            return _false;
        // While paused, the pass ends with requests left in the queue.
        if (mPaused)
            return _true;

        DownloaderFinishCallback finish;
        _dword length;
        {
            OwnerLockScope scope(mLock);
            length = mQueue.GetLength();
            finish = mFinishCallback;
        }
        // An empty queue fires the finish callback outside the lock, so the owner can refill it.
        // The queue is then checked again under the lock.
        if (length == 0 && finish != _null)
            finish(this);

        DownloadRequest* request;
        {
            OwnerLockScope scope(mLock);
            if (mQueue.GetLength() == 0)
                return _true;
            request = mQueue.Front();
            mQueue.Dequeue();
            mBusy = 1;
        }

        // The received count and the next-request mark start fresh on each attempt, including a
        // retry.
        request->mReceived = 0;
        request->mAskedNext = 0;
        bool worked = Transfer(request);
        mBusy = 0;
        // A range is complete only when exactly end - begin bytes arrived, so [100, 200) needs
        // 100. A file request needs only a working transfer.
        bool complete = worked && (!request->IsRange() || request->mReceived == request->mEnd - request->mBegin);
        if (complete)
            mBackoff.Reset();
        else if (!mWorker.IsStopped())
            BackOff(request);
        // A short transfer that worked is queued again at the back after the pause. A failed one
        // is dropped after the pause, and a complete one is deleted.
        if (worked && !complete)
        {
            request->mReceived = 0;
            Enqueue(request);
        }
        else if (worked)
        {
            delete request;
        }
        else
        {
            Drop(request);
        }
    }
}

} // namespace Tavro
