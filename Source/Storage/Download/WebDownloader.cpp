// WebDownloader: ranges of a pack address and whole files under a base
// address.
#include "Storage/Download/WebDownloader.h"

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/StringFormatter.h"
#include "Common/WebAddress.h"

namespace Tavro
{

// The base offset is read from mName before the trim removes separators and '?' from its ends. The
// handle's user data is the worker, and the worker starts only after the handle is ready.
WebDownloader::WebDownloader(PlatformLock* lock, StringPtr name, WebTransferHandle handle)
    : Downloader(lock, name), mHandle(handle)
{
    mBaseOffset = CutBaseOffset(mName);
    mName.Trim(L"\\/?");
    if (mHandle == _null)
        mHandle = WebTransfer::CreateHandle(_false);
    WebTransfer::SetUserData(mHandle, &mWorker);
    StartWorker();
}

WebDownloader::~WebDownloader()
{
    // A running transfer polls the worker: it ends before the handle goes.
    StopWorker();
    WebTransfer::DestroyHandle(mHandle);
}

// A range request with both ends set always goes to TransferRange. Other requests are file
// requests, which a pack address with a base offset cannot serve.
bool WebDownloader::Transfer(DownloadRequest* request)
{
    if (request->IsRange() && request->mBegin != DownloadRequest::_NO_RANGE &&
        request->mEnd != DownloadRequest::_NO_RANGE)
        return TransferRange(request);
    if (mBaseOffset != _NO_BASE)
    {
        LogFailure(L"[DL] Can not download unknown file : %ls", request->mName.Get());
        return _false;
    }
    return TransferFile(request);
}

// Static callback for WebTransfer; the two contexts are this downloader and the request passed by
// TransferRange.
void WebDownloader::DataBlock(const void* data, _dword size, _dword offset, uintptr_t downloader,
                              uintptr_t request)
{
    WebDownloader* self = reinterpret_cast<WebDownloader*>(downloader);
    DownloadRequest* task = reinterpret_cast<DownloadRequest*>(request);
    TAVRO_ASSERT(self != _null);
    TAVRO_ASSERT(task != _null);
    if (self != _null && task != _null)
        self->DeliverData(task, data, size, offset);
}

// Bounds are computed in 64 bits: a base of 1000 and a request [0, 500) fetch [1000, 1500).
// Returns true once the transfer is started; the bytes arrive through DataBlock.
bool WebDownloader::TransferRange(DownloadRequest* request)
{
    _qword base = mBaseOffset != _NO_BASE ? mBaseOffset : 0;
    _qword begin = base + request->mBegin;
    _qword end = base + request->mEnd;
    if (end <= begin)
    {
        ReportAssertion(L"end > begin", L"Source\\Storage\\WebDownloader", 67);
        return _false;
    }
    // An end of _OPEN would ask for the rest of the resource.
    if (end >= WebTransfer::_OPEN)
    {
        LogFailure(L"[DL] Range out of bounds : %ls [%llu, %llu)", WebAddress::ForLog(mName).Get(),
                   (unsigned long long) begin, (unsigned long long) end);
        return _false;
    }
    float progress = 0.0f;
    WebTransfer::StartDownloadToCallback(mName, &WebDownloader::DataBlock, reinterpret_cast<uintptr_t>(this),
                                         reinterpret_cast<uintptr_t>(request), WebTransfer::_NO_TIMEOUT,
                                         (_dword) begin, (_dword) end, mHandle, request->mCookie, &progress);
    return _true;
}

// The whole file is read into a buffer and delivered at offset 0 in one call, only when progress
// reached exactly 1.0.
bool WebDownloader::TransferFile(DownloadRequest* request)
{
    String url = mName.IsEmpty() ? request->mName
                                 : StringFormatter::Format(L"%ls/%ls", mName.Get(), request->mName.Get());
    // Resource names use "\" between folders; web paths use "/".
    url.ReplaceChar(L'\\', L'/');
    MemBuffer buffer;
    float progress = 0.0f;
    WebTransfer::StartDownloadToBuffer(url, &buffer, WebTransfer::_NO_TIMEOUT, WebTransfer::_OPEN,
                                       WebTransfer::_OPEN, mHandle, request->mCookie, &progress);
    // A broken-off or refused answer is not the file.
    if (*(volatile float*) &progress != 1.0f)
        return _false;
    DeliverData(request, buffer.GetData(), buffer.GetSize(), 0);
    return _true;
}

} // namespace Tavro
