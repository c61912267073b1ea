// IDownloader: one source of resource bytes with its own worker thread and
// request queue: byte ranges of the remote pack, or whole named files. Every
// block of received bytes goes to the owner's data callback; the finish
// callback hears about an empty queue on every pass of the worker while it
// stays empty, and once more at the first bytes of a request that left the
// queue empty, so that the owner can queue the next request while this one
// arrives (the downloader is busy then). Operations in slot order.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class IDownloader;

// The queue is empty: the owner may queue more work. While the downloader is
// busy (IDownloader::IsBusy) a request is still arriving.
typedef void (*DownloaderFinishCallback)(IDownloader* downloader);

// Bytes of a request: offset is the pack offset for a range request, the
// offset inside the file for a file request. A file request that ends
// without its bytes (a failed transfer, or still queued when the downloader
// is destroyed) is reported once with null data, count 0 and the offset
// _DOWNLOAD_DROPPED, so that the owner can let go of what its context holds.
const _dword _DOWNLOAD_DROPPED = 0xFFFFFFFF;
typedef void (*DownloaderDataCallback)(IDownloader* downloader, uintptr_t context, const void* data,
                                       _dword count, _dword offset);

class IDownloader
{
public:
    virtual StringPtr GetName() = 0;
    virtual void SetFinishCallback(DownloaderFinishCallback callback) = 0;
    virtual void SetDataCallback(DownloaderDataCallback callback) = 0;
    // The bytes [begin, end) of the pack.
    virtual void QueueRange(uintptr_t context, _dword begin, _dword end) = 0;
    // A whole file, by name, with the cookie text of a web transfer.
    virtual void QueueFile(uintptr_t context, StringPtr name, StringPtr cookie) = 0;
    virtual ~IDownloader() {}

    // A paused downloader keeps its queue and works on none of it.
    virtual void SetPaused(bool paused) = 0;
    virtual bool IsPaused() = 0;

    // True while a request is being worked on.
    virtual bool IsBusy() = 0;
    // Runs the worker's next pass now instead of after its interval (new
    // work for an idle downloader).
    virtual void Wake() = 0;
};

} // namespace Tavro
