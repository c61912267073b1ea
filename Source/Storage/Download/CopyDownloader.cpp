// CopyDownloader: ranges of a local pack file, files of a local folder.
#include "Storage/Download/CopyDownloader.h"

#include <cstdlib>

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Path.h"
#include "Platform/FileSystem.h"

namespace Tavro
{

namespace
{

const _dword _PATH_CHARS = 1024;

} // namespace

CopyDownloader::CopyDownloader(PlatformLock* lock, StringPtr name) : Downloader(lock, name)
{
    // The base offset is taken from the name; the file or folder is then looked up by cut, not by
    // the name as given.
    String cut(name);
    mBaseOffset = CutBaseOffset(cut);
    if (FileExists(cut))
        mFile.OpenRead(cut);
    else if (DirectoryExists(cut))
        mName = cut;
    // Started last, once mFile or mName is set, as Transfer reads them.
    StartWorker();
}

CopyDownloader::~CopyDownloader()
{
    // The worker stops before the file closes, so no transfer reads a closed file.
    StopWorker();
    mFile.Close();
}

bool CopyDownloader::Transfer(DownloadRequest* request)
{
    // An open file means a pack source served by ranges; otherwise whole files of the folder are
    // served.
    return mFile.IsOpen() ? TransferRange(request) : TransferFile(request);
}

bool CopyDownloader::TransferRange(DownloadRequest* request)
{
    if (!request->IsRange() || request->mBegin == DownloadRequest::_NO_RANGE ||
        request->mEnd == DownloadRequest::_NO_RANGE || request->mEnd <= request->mBegin)
        return _false;
    // Begin 100 and end 164 read 64 bytes from file position 100 plus any base offset.
    _dword size = request->mEnd - request->mBegin;
    _qword position = (_qword) request->mBegin + (mBaseOffset != _NO_BASE ? mBaseOffset : 0);
    _byte* bytes = (_byte*) std::malloc(size);
    if (bytes == _null)
        return _false;
    bool read = mFile.Seek(position) && mFile.Read(bytes, size);
    if (read)
        DeliverData(request, bytes, size, 0);
    // The bytes are freed as soon as DeliverData returns.
    std::free(bytes);
    return read;
}

bool CopyDownloader::TransferFile(DownloadRequest* request)
{
    if (mName.IsEmpty() || request->mName.IsEmpty())
        return _false;
    wchar_t path[_PATH_CHARS];
    // Names that CombinePathConfined refuses under the folder are logged and refused.
    if (Path::CombinePathConfined(path, _PATH_CHARS, mName, request->mName) == _null)
    {
        LogFailure(L"[DL] Unsafe file name refused : %ls", request->mName.Get());
        return _false;
    }
    MemBuffer buffer;
    if (!LoadFile(path, buffer))
        return _false;
    DeliverData(request, buffer.GetData(), buffer.GetSize(), 0);
    return _true;
}

} // namespace Tavro
