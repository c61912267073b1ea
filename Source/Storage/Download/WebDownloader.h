// WebDownloader: a downloader over HTTP through WebTransfer.
//
// Its name is a base address. With a base offset ("<address>?<digits>") the
// address is one pack file and range requests fetch [begin + base,
// end + base) of it; file requests cannot be served. Without one, file
// requests fetch "<address>/<name>" (the name alone when the address is
// empty) and range requests fetch [begin, end) of the address. Only the bytes
// of 2xx answers are delivered, and a file only when it arrived whole.
#pragma once

#include "Platform/Net/WebTransfer.h"
#include "Storage/Download/Downloader.h"

namespace Tavro
{

class WebDownloader : public Downloader
{
public:
    // Without a handle it makes its own; it destroys the handle either way.
    WebDownloader(PlatformLock* lock, StringPtr name, WebTransferHandle handle);
    ~WebDownloader() override;

    _dword GetBaseOffset() const { return mBaseOffset; }

protected:
    bool Transfer(DownloadRequest* request) override;

private:
    static void DataBlock(const void* data, _dword size, _dword offset, uintptr_t downloader,
                          uintptr_t request);
    bool TransferRange(DownloadRequest* request);
    bool TransferFile(DownloadRequest* request);

    _dword            mBaseOffset;
    WebTransferHandle mHandle;
};

} // namespace Tavro
