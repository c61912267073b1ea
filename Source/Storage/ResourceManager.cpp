// The resource manager: creation and destruction, the archive factories and
// list, streams, search paths and the leak report.
#include "Storage/ResourceManager.h"

#include <new>

#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Common/Path.h"
#include "Platform/MainThread.h"
#include "Storage/ChunkArchive.h"
#include "Storage/DataStream.h"
#include "Storage/DiskArchive.h"
#include "Storage/HashArchive.h"
#include "Storage/MemArchive.h"
#include "Storage/MemStream.h"
#include "Storage/OwnerLock.h"
#include "Storage/ZipArchive.h"

namespace Tavro
{

IResourceManager* ResourceManager::Instance()
{
    Kernel* kernel = Kernel::GetInstance();
    if (kernel->mResourceManager == _null)
    {
        new (std::nothrow) ResourceManager();
        if (kernel->mResourceManager != _null)
            LogTrace(L"[KL] ResourceManager Created");
    }
    return kernel->mResourceManager;
}

ResourceManager::ResourceManager() : mOpenCallback(_null), mLiveStreams(0), mLoadFailures(0), mEnabled(1)
{
    mLock.SetEnabled(true);
    mLock.Initialize();
    Kernel::GetInstance()->mResourceManager = this;
}

ResourceManager::~ResourceManager()
{
    ReportLeaks();
    for (_dword i = 0; i < mArchives.GetLength(); i++)
        delete mArchives[i];
    mArchives.FreeData();
    if (Kernel::GetInstance()->mResourceManager == this)
        Kernel::GetInstance()->mResourceManager = _null;
}

void ResourceManager::Release()
{
    delete this;
}

void ResourceManager::ReportLeaks()
{
    _dword live = mLiveStreams;
    if (live == 0)
    {
        LogTrace(L"[RD] Congratulations! No data stream leaks!");
        return;
    }
    wchar_t line[77];
    for (_dword i = 0; i < 76; i++)
        line[i] = L'-';
    line[76] = 0;
    LogFailure(L"%ls", line);
    LogFailure(L"[RD] Caution! DataStream leaks : %d", (int) live);
    LogFailure(L"%ls", line);
}

// Archives ----------------------------------------------------------------

IDataArchive* ResourceManager::AddArchive(IDataArchive* archive)
{
    if (mArchives.Add(archive) == (_dword) -1)
    {
        delete archive;
        return _null;
    }
    return archive;
}

IDataArchive* ResourceManager::CreateDiskArchive(StringPtr path, StringPtr folder)
{
    DiskArchive* archive = new (std::nothrow) DiskArchive(&mLock, path);
    if (archive == _null || !archive->Create(folder))
    {
        LogFailure(L"[RM] Create disk archive failed : %ls => %ls", folder.Get(), path.Get());
        delete archive;
        return _null;
    }
    LogTrace(L"[RM] Create disk archive successful : %ls => %ls", folder.Get(), path.Get());
    return AddArchive(archive);
}

IDataArchive* ResourceManager::CreateHashArchivePair(StringPtr path, StringPtr writableFile, StringPtr readOnlyFile,
                                                     _dword itemCount, _qword baseOffset)
{
    HashArchive* archive = new (std::nothrow) HashArchive(&mLock, path);
    if (archive == _null || !archive->Open(readOnlyFile, false, itemCount, baseOffset)
        || !archive->Create(writableFile, itemCount))
    {
        LogFailure(L"[RM] Create hash archive failed : %ls, %ls, %ls", writableFile.Get(), readOnlyFile.Get(),
                   path.Get());
        delete archive;
        return _null;
    }
    LogTrace(L"[RM] Create hash archive successful : %ls, %ls, %ls", writableFile.Get(), readOnlyFile.Get(),
             path.Get());
    return AddArchive(archive);
}

IDataArchive* ResourceManager::CreateHashArchive(StringPtr path, StringPtr file, _dword itemCount)
{
    HashArchive* archive = new (std::nothrow) HashArchive(&mLock, path);
    if (archive == _null || !archive->Create(file, itemCount))
    {
        LogFailure(L"[RM] Create hash archive failed : %ls => %ls", file.Get(), path.Get());
        delete archive;
        return _null;
    }
    LogTrace(L"[RM] Create hash archive successful : %ls => %ls", file.Get(), path.Get());
    return AddArchive(archive);
}

IDataArchive* ResourceManager::CreateMemArchive(StringPtr path, StringPtr name)
{
    MemArchive* archive = new (std::nothrow) MemArchive(&mLock, path, name);
    if (archive == _null)
        return _null;
    LogTrace(L"[RM] Create memory archive successful : %ls", path.Get());
    return AddArchive(archive);
}

IDataArchive* ResourceManager::CreateChunkArchive(StringPtr /*path*/, StringPtr /*file*/)
{
    return _null;
}

IDataArchive* ResourceManager::OpenDiskArchive(StringPtr path, StringPtr folder, StringPtr baseFolder,
                                               MemBuffer* manifest)
{
    DiskArchive* archive = new (std::nothrow) DiskArchive(&mLock, path);
    if (archive == _null || !archive->Open(folder, baseFolder, manifest))
    {
        LogFailure(L"[RM] Open disk archive failed : %ls, %ls, %ls", path.Get(), folder.Get(), baseFolder.Get());
        delete archive;
        return _null;
    }
    LogTrace(L"[RM] Open disk archive successful : %ls, %ls, %ls", path.Get(), folder.Get(), baseFolder.Get());
    return AddArchive(archive);
}

IDataArchive* ResourceManager::OpenHashArchivePair(StringPtr path, StringPtr writableFile, StringPtr readOnlyFile,
                                                   _dword minimumItems, _qword writableBase, _qword readOnlyBase)
{
    HashArchive* archive = new (std::nothrow) HashArchive(&mLock, path);
    if (archive == _null || !archive->Open(readOnlyFile, false, minimumItems, readOnlyBase)
        || !archive->Open(writableFile, true, minimumItems, writableBase))
    {
        LogFailure(L"[RM] Open hash archive failed : %ls, %ls, %ls", writableFile.Get(), readOnlyFile.Get(),
                   path.Get());
        delete archive;
        return _null;
    }
    LogTrace(L"[RM] Open hash archive successful : %ls, %ls, %ls", writableFile.Get(), readOnlyFile.Get(),
             path.Get());
    return AddArchive(archive);
}

IDataArchive* ResourceManager::OpenHashArchive(StringPtr path, StringPtr file, bool writable, _dword minimumItems,
                                               _qword baseOffset)
{
    HashArchive* archive = new (std::nothrow) HashArchive(&mLock, path);
    if (archive == _null || !archive->Open(file, writable, minimumItems, baseOffset))
    {
        LogFailure(L"[RM] Open hash archive failed : %ls => %ls", file.Get(), path.Get());
        delete archive;
        return _null;
    }
    LogTrace(L"[RM] Open hash archive successful : %ls => %ls", file.Get(), path.Get());
    return AddArchive(archive);
}

IDataArchive* ResourceManager::OpenChunkArchive(StringPtr path, StringPtr file, bool writable, _qword baseOffset)
{
    ChunkArchive* archive = new (std::nothrow) ChunkArchive(&mLock, path);
    if (archive == _null || !archive->Open(file, writable, baseOffset))
    {
        LogFailure(L"[RM] Open chunk archive failed : %ls => %ls", file.Get(), path.Get());
        delete archive;
        return _null;
    }
    LogTrace(L"[RM] Open chunk archive successful : %ls => %ls", file.Get(), path.Get());
    return AddArchive(archive);
}

IDataArchive* ResourceManager::OpenMemArchive(StringPtr path, StringPtr name, const void* image, _dword size)
{
    MemArchive* archive = new (std::nothrow) MemArchive(&mLock, path, name);
    if (archive == _null || !archive->Open(image, size))
    {
        LogFailure(L"[RM] Open memory archive failed : %ls, %ls", path.Get(), name.Get());
        delete archive;
        return _null;
    }
    LogTrace(L"[RM] Open memory archive successful : %ls, %ls", path.Get(), name.Get());
    return AddArchive(archive);
}

IDataArchive* ResourceManager::OpenZipArchive(StringPtr path, StringPtr name, StringPtr zipFile)
{
    ZipArchive* archive = new (std::nothrow) ZipArchive(&mLock, path, name);
    if (archive == _null || !archive->Open(zipFile))
    {
        delete archive;
        return _null;
    }
    return AddArchive(archive);
}

IDataArchive* ResourceManager::OpenZipArchiveFromMemory(StringPtr path, StringPtr name, const void* data,
                                                        _dword size)
{
    ZipArchive* archive = new (std::nothrow) ZipArchive(&mLock, path, name);
    if (archive == _null || !archive->OpenMemory(data, size))
    {
        delete archive;
        return _null;
    }
    return AddArchive(archive);
}

IDataArchive* ResourceManager::GetArchive(_dword index)
{
    return index < mArchives.GetLength() ? mArchives[index] : _null;
}

IDataArchive* ResourceManager::FindArchive(StringPtr name)
{
    if (name.Length() == 0)
        return _null;
    for (_dword i = 0; i < mArchives.GetLength(); i++)
    {
        if (mArchives[i]->GetName().EqualsNoCase(name))
            return mArchives[i];
    }
    return _null;
}

void ResourceManager::CloseArchive(IDataArchive*& archive)
{
    if (archive != _null && mArchives.Remove(archive))
        delete archive;
    archive = _null;
}

void ResourceManager::CloseAllArchives()
{
    for (_dword i = 0; i < mArchives.GetLength(); i++)
        delete mArchives[i];
    while (mArchives.GetLength() != 0)
        mArchives.RemoveAt(mArchives.GetLength() - 1);
}

_dword ResourceManager::EnumerateResources(ResourceCallback callback, void* context1, void* context2)
{
    OwnerLockScope scope(&mLock);
    _dword sum = 0;
    for (_dword i = 0; i < mArchives.GetLength(); i++)
        sum += mArchives[i]->EnumerateResources(callback, context1, context2);
    return sum;
}

// Streams -----------------------------------------------------------------

IDataStream* ResourceManager::CreateMemStream(StringPtr name, MemBuffer& buffer, const Hash128& digest)
{
    OwnerLockScope scope(&mLock);
    MemStream* stream = new (std::nothrow) MemStream(&mLock, name, 0, digest, _null);
    if (stream != _null && !stream->WriteAll(buffer, false))
    {
        IDataStream* failed = stream;
        DataStream::Release(failed);
        return _null;
    }
    return stream;
}

IDataStream* ResourceManager::CreateEmptyMemStream(StringPtr name, _dword length, const Hash128& digest)
{
    OwnerLockScope scope(&mLock);
    void* block = length != 0 ? Memory::AllocateShared(length) : _null;
    if (block == _null && length != 0)
        return _null;
    IDataStream* stream = new (std::nothrow) MemStream(&mLock, name, length, digest, block);
    if (stream == _null)
        Memory::ReleaseShared(block);
    return stream;
}

IDataStream* ResourceManager::GrabStream(IDataStream* stream)
{
    return DataStream::Grab(stream);
}

bool ResourceManager::ReleaseStream(IDataStream*& stream)
{
    return DataStream::Release(stream);
}

// Search paths ------------------------------------------------------------

StringPtr ResourceManager::GetSearchPath(_dword index)
{
    return index < mSearchPaths.GetLength() ? StringPtr(mSearchPaths[index].mPath) : StringPtr(L"");
}

_dword ResourceManager::GetSearchPathUses(StringPtr path)
{
    OwnerLockScope scope(&mLock);
    wchar_t normal[_NAME_CHARS];
    Path::NormalizePath(normal, _NAME_CHARS, path);
    for (_dword i = 0; i < mSearchPaths.GetLength(); i++)
    {
        if (StringPtr(mSearchPaths[i].mPath).Equals(normal))
            return mSearchPaths[i].mUses;
    }
    return 0;
}

StringPool* ResourceManager::MainThreadPool(StringPool& pool)
{
    return IsMainThread() ? &pool : _null;
}

void ResourceManager::AddSearchPath(StringPtr path)
{
    OwnerLockScope scope(&mLock);
    wchar_t normal[_NAME_CHARS];
    StringPtr text = Path::NormalizePath(normal, _NAME_CHARS, path);
    for (_dword i = 0; i < mSearchPaths.GetLength(); i++)
    {
        if (StringPtr(mSearchPaths[i].mPath).Equals(text))
        {
            mSearchPaths[i].mUses++;
            return;
        }
    }
    SearchPath entry;
    StringPool* previous = StringPool::sActive;
    StringPool::sActive  = MainThreadPool(mSearchPathPool);
    entry.mPath.AssignPooled(text);
    StringPool::sActive = previous;
    entry.mUses         = 1;
    mSearchPaths.Add(entry);
}

void ResourceManager::RemoveSearchPath(StringPtr path)
{
    OwnerLockScope scope(&mLock);
    wchar_t normal[_NAME_CHARS];
    StringPtr text = Path::NormalizePath(normal, _NAME_CHARS, path);
    for (_dword i = 0; i < mSearchPaths.GetLength(); i++)
    {
        if (!StringPtr(mSearchPaths[i].mPath).Equals(text))
            continue;
        if (--mSearchPaths[i].mUses == 0)
        {
            mSearchPaths.RemoveAt(i);
            if (mSearchPaths.GetLength() == 0)
                ClearSearchPaths();
        }
        return;
    }
}

void ResourceManager::ClearSearchPaths()
{
    OwnerLockScope scope(&mLock);
    while (mSearchPaths.GetLength() != 0)
        mSearchPaths.RemoveAt(mSearchPaths.GetLength() - 1);
    mSearchPathPool.Rewind();
}

} // namespace Tavro
