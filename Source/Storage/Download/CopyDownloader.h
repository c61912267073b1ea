// CopyDownloader: a downloader over a local pack file or a local folder.
//
// A name that is an existing file (after "?<digits>" is cut off, which gives
// the base offset) is opened as the pack: range requests read [begin, end)
// there, from the base offset when there is one; file requests fail. A name
// that is a folder serves file requests from "<folder>\<name>" for names that
// stay inside the folder; range requests fail.
#pragma once

#include "Platform/File.h"
#include "Storage/Download/Downloader.h"

namespace Tavro
{

class CopyDownloader : public Downloader
{
public:
    CopyDownloader(PlatformLock* lock, StringPtr name);
    ~CopyDownloader() override;

protected:
    bool Transfer(DownloadRequest* request) override;

private:
    bool TransferRange(DownloadRequest* request);
    bool TransferFile(DownloadRequest* request);

    File   mFile;
    _dword mBaseOffset;
};

} // namespace Tavro
