// The resource manager: creation and destruction, the archive factories
// (over the table of archive kinds) and list, streams, search paths and the leak report.
#include "Storage/ResourceManager.h"

#include <new>

#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Common/Path.h"
#include "Common/StringFormatter.h"
#include "Platform/MainThread.h"
#include "Storage/Archive/ArchiveKinds.h"
#include "Storage/LeakReport.h"
#include "Storage/Stream/DataStream.h"
#include "Storage/Stream/MemStream.h"
#include "Storage/OwnerLock.h"

namespace Tavro
{

IResourceManager* ResourceManager::Instance()
{
    Kernel* kernel = Kernel::GetInstance();
    if (kernel->mResourceManager == _null)
    {
        // The result is not kept: the constructor stores itself in the Kernel. If allocation
        // fails, the pointer stays null, nothing is logged and Instance returns null.
        new (std::nothrow) ResourceManager();
        if (kernel->mResourceManager != _null)
            LogTrace(L"[KL] ResourceManager Created");
    }
    return kernel->mResourceManager;
}

ResourceManager::ResourceManager() : mOpenCallback(_null), mLoadFailures(0), mEnabled(1)
{
    // The lock is enabled and initialised before the constructor publishes the manager to the
    // Kernel, so nothing that reaches it through Instance meets an unready lock.
    mLock.SetEnabled(true);
    mLock.Initialize();
    Kernel::GetInstance()->mResourceManager = this;
}

ResourceManager::~ResourceManager()
{
    // Leaks are counted first, from the streams still alive at that moment. Each archive is then
    // deleted and the list freed.
    ReportLeaks();
    for (_dword i = 0; i < mArchives.GetLength(); i++)
        delete mArchives[i];
    mArchives.FreeData();
    // The pointer is cleared only while the Kernel still points here, so destroying any other
    // manager leaves the Kernel's one in place.
    if (Kernel::GetInstance()->mResourceManager == this)
        Kernel::GetInstance()->mResourceManager = _null;
}

void ResourceManager::Release()
{
    // The destructor is protected, so this is how a manager is ended.
    delete this;
}

void ResourceManager::ReportLeaks()
{
    LogLeaks(L"DataStream", L"data stream", (int) mStreams.Get());
}

// Archives ----------------------------------------------------------------

IDataArchive* ResourceManager::AddArchive(IDataArchive* archive)
{
    // Add signals a list it could not grow with (_dword) -1. The archive is then deleted and null
    // returned, so a caller never holds an archive the manager does not list.
    if (mArchives.Add(archive) == (_dword) -1)
    {
        delete archive;
        return _null;
    }
    return archive;
}

IDataArchive* ResourceManager::MakeArchive(_dword type, const ArchiveSource& source, bool create)
{
    const ArchiveKind* kind = ArchiveKind::Find(type);
    // An unknown type gives a null kind. A known kind may still lack the maker asked for, such as
    // an empty mCreate. Either way the result is null and nothing is logged or listed.
    ArchiveKind::Maker maker = kind == _null ? _null : create ? kind->mCreate : kind->mOpen;
    if (maker == _null)
        return _null;
    // The archive receives the manager's lock and stream counter, the same pair every MemStream
    // made here is built with.
    ArchiveOwner owner = {&mLock, &mStreams};
    IDataArchive* archive = maker(owner, source);
    return archive != _null ? AddArchive(archive) : _null;
}

IDataArchive* ResourceManager::CreateArchive(_dword type, const ArchiveSource& source)
{
    return MakeArchive(type, source, true);
}

IDataArchive* ResourceManager::OpenArchive(_dword type, const ArchiveSource& source)
{
    return MakeArchive(type, source, false);
}

// The success line (trace) or the failure line (an error; none when null)
// of a named archive factory, with its values.
static IDataArchive* Logged(IDataArchive* archive, const wchar_t* made, const wchar_t* failed, StringPtr a,
                            StringPtr b = StringPtr(), StringPtr c = StringPtr())
{
    // A failure is logged only when a failure text is given, so CreateMemArchive's failures stay
    // silent. Values a format does not use default to empty strings.
    if (archive != _null)
        LogTrace(made, a.Get(), b.Get(), c.Get());
    else if (failed != _null)
        LogFailure(failed, a.Get(), b.Get(), c.Get());
    return archive;
}

IDataArchive* ResourceManager::CreateDiskArchive(StringPtr path, StringPtr folder)
{
    ArchiveSource source(path);
    // The folder travels in mFile, and the log lines print it before the path.
    source.mFile = folder;
    return Logged(CreateArchive(IDataArchive::_TYPE_DISK, source), L"[RM] Create disk archive successful : %ls => %ls",
                  L"[RM] Create disk archive failed : %ls => %ls", folder, path);
}

IDataArchive* ResourceManager::CreateHashArchivePair(StringPtr path, StringPtr writableFile, StringPtr readOnlyFile,
                                                     _dword itemCount, _qword baseOffset)
{
    ArchiveSource source(path);
    // A pair keeps the writable file in mFile and the read-only one in mBase. The single offset
    // given goes to mBaseOffset, while mOffset keeps the source's default.
    source.mPair       = true;
    source.mFile       = writableFile;
    source.mBase       = readOnlyFile;
    source.mItems      = itemCount;
    source.mBaseOffset = baseOffset;
    return Logged(CreateArchive(IDataArchive::_TYPE_HASH, source),
                  L"[RM] Create hash archive successful : %ls, %ls, %ls",
                  L"[RM] Create hash archive failed : %ls, %ls, %ls", writableFile, readOnlyFile, path);
}

IDataArchive* ResourceManager::CreateHashArchive(StringPtr path, StringPtr file, _dword itemCount)
{
    ArchiveSource source(path);
    source.mFile  = file;
    source.mItems = itemCount;
    return Logged(CreateArchive(IDataArchive::_TYPE_HASH, source), L"[RM] Create hash archive successful : %ls => %ls",
                  L"[RM] Create hash archive failed : %ls => %ls", file, path);
}

IDataArchive* ResourceManager::CreateMemArchive(StringPtr path, StringPtr name)
{
    ArchiveSource source(path);
    source.mName = name;
    return Logged(CreateArchive(IDataArchive::_TYPE_MEM, source), L"[RM] Create memory archive successful : %ls",
                  _null, path);
}

IDataArchive* ResourceManager::CreateChunkArchive(StringPtr path, StringPtr /*file*/)
{
    // This goes to CreateArchive without a log line and with only the path in its source.
    return CreateArchive(IDataArchive::_TYPE_CHUNK, ArchiveSource(path));
}

IDataArchive* ResourceManager::OpenDiskArchive(StringPtr path, StringPtr folder, StringPtr baseFolder,
                                               MemBuffer* manifest)
{
    ArchiveSource source(path);
    source.mFile     = folder;
    source.mBase     = baseFolder;
    source.mManifest = manifest;
    return Logged(OpenArchive(IDataArchive::_TYPE_DISK, source), L"[RM] Open disk archive successful : %ls, %ls, %ls",
                  L"[RM] Open disk archive failed : %ls, %ls, %ls", path, folder, baseFolder);
}

IDataArchive* ResourceManager::OpenHashArchivePair(StringPtr path, StringPtr writableFile, StringPtr readOnlyFile,
                                                   _dword minimumItems, _qword writableBase, _qword readOnlyBase)
{
    ArchiveSource source(path);
    source.mPair       = true;
    source.mFile       = writableFile;
    source.mBase       = readOnlyFile;
    source.mItems      = minimumItems;
    // Unlike CreateHashArchivePair, both offsets are given: mOffset for the writable file and
    // mBaseOffset for the read-only one.
    source.mOffset     = writableBase;
    source.mBaseOffset = readOnlyBase;
    return Logged(OpenArchive(IDataArchive::_TYPE_HASH, source), L"[RM] Open hash archive successful : %ls, %ls, %ls",
                  L"[RM] Open hash archive failed : %ls, %ls, %ls", writableFile, readOnlyFile, path);
}

IDataArchive* ResourceManager::OpenHashArchive(StringPtr path, StringPtr file, bool writable, _dword minimumItems,
                                               _qword baseOffset)
{
    ArchiveSource source(path);
    source.mFile     = file;
    source.mWritable = writable;
    source.mItems    = minimumItems;
    // The single-file form puts its base offset in mOffset, not mBaseOffset.
    source.mOffset   = baseOffset;
    return Logged(OpenArchive(IDataArchive::_TYPE_HASH, source), L"[RM] Open hash archive successful : %ls => %ls",
                  L"[RM] Open hash archive failed : %ls => %ls", file, path);
}

IDataArchive* ResourceManager::OpenChunkArchive(StringPtr path, StringPtr file, bool writable, _qword baseOffset)
{
    ArchiveSource source(path);
    source.mFile     = file;
    source.mWritable = writable;
    source.mOffset   = baseOffset;
    return Logged(OpenArchive(IDataArchive::_TYPE_CHUNK, source), L"[RM] Open chunk archive successful : %ls => %ls",
                  L"[RM] Open chunk archive failed : %ls => %ls", file, path);
}

IDataArchive* ResourceManager::OpenMemArchive(StringPtr path, StringPtr name, const void* image, _dword size)
{
    ArchiveSource source(path);
    source.mName = name;
    // The image travels as mData and mSize, with no file named.
    source.mData = image;
    source.mSize = size;
    return Logged(OpenArchive(IDataArchive::_TYPE_MEM, source), L"[RM] Open memory archive successful : %ls, %ls",
                  L"[RM] Open memory archive failed : %ls, %ls", path, name);
}

IDataArchive* ResourceManager::OpenZipArchive(StringPtr path, StringPtr name, StringPtr zipFile)
{
    ArchiveSource source(path);
    source.mName = name;
    source.mFile = zipFile;
    // Zip archives are opened without a log line; mFile names the zip to read.
    return OpenArchive(IDataArchive::_TYPE_ZIP, source);
}

IDataArchive* ResourceManager::OpenZipArchiveFromMemory(StringPtr path, StringPtr name, const void* data,
                                                        _dword size)
{
    ArchiveSource source(path);
    source.mName       = name;
    source.mData       = data;
    source.mSize       = size;
    // mFromMemory marks the source as the buffer in mData and mSize instead of a file.
    source.mFromMemory = true;
    return OpenArchive(IDataArchive::_TYPE_ZIP, source);
}

IDataArchive* ResourceManager::GetArchive(_dword index)
{
    // An index past the end gives null.
    return index < mArchives.GetLength() ? mArchives[index] : _null;
}

IDataArchive* ResourceManager::FindArchive(StringPtr name)
{
    // An empty name finds nothing, even when an archive's name is empty.
    if (name.Length() == 0)
        return _null;
    for (_dword i = 0; i < mArchives.GetLength(); i++)
    {
        // The match ignores case, and the first listed archive wins.
        if (mArchives[i]->GetName().EqualsNoCase(name))
            return mArchives[i];
    }
    return _null;
}

void ResourceManager::CloseArchive(IDataArchive*& archive)
{
    // Only an archive the list held is deleted. The caller's pointer is nulled in every case.
    if (archive != _null && mArchives.Remove(archive))
        delete archive;
    archive = _null;
}

void ResourceManager::CloseAllArchives()
{
    // Every archive is deleted first, then the list is emptied from its end.
    for (_dword i = 0; i < mArchives.GetLength(); i++)
        delete mArchives[i];
    while (mArchives.GetLength() != 0)
        mArchives.RemoveAt(mArchives.GetLength() - 1);
}

_dword ResourceManager::EnumerateResources(ResourceCallback callback, void* context1, void* context2)
{
    // Under the lock, the manager only adds up what each archive returns: archives returning 3 and
    // 5 give 8.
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
    // The stream starts with no block and length 0, and WriteAll then fills it from the buffer.
    MemStream* stream = new (std::nothrow) MemStream(&mLock, &mStreams, name, 0, digest, _null);
    if (stream != _null && !stream->WriteAll(buffer, false))
    {
        // Release takes the pointer by reference, so a copy is handed to it, and the caller gets
        // null.
        IDataStream* failed = stream;
        DataStream::Release(failed);
        return _null;
    }
    return stream;
}

IDataStream* ResourceManager::CreateEmptyMemStream(StringPtr name, _dword length, const Hash128& digest)
{
    OwnerLockScope scope(&mLock);
    // A zero length allocates nothing and gives a stream with a null block. Only a failed
    // allocation of a nonzero length returns null here.
    void* block = length != 0 ? Memory::AllocateShared(length) : _null;
    if (block == _null && length != 0)
        return _null;
    IDataStream* stream = new (std::nothrow) MemStream(&mLock, &mStreams, name, length, digest, block);
    // If the stream cannot be made, the block it would have held is released here.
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
    // Out of range yields an empty text, not a null string.
    return index < mSearchPaths.GetLength() ? StringPtr(mSearchPaths[index].mPath) : StringPtr(L"");
}

_dword ResourceManager::GetSearchPathUses(StringPtr path)
{
    OwnerLockScope scope(&mLock);
    wchar_t normal[_NAME_CHARS];
    // The query is normalised the way AddSearchPath stores entries, so two spellings that
    // normalise alike find the same entry.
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
            // A path already listed only gains a use: adding "data" twice leaves one entry with
            // mUses 2.
            mSearchPaths[i].mUses++;
            return;
        }
    }
    SearchPath entry;
    StringPool* previous = StringPool::sActive;
    // The entry's text comes from mSearchPathPool on the main thread and from the heap elsewhere.
    // The previous active pool is restored right after, so no other string lands in this pool.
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
        // The entry goes only when its last use is removed: "data" added twice needs two removals.
        // A path that is not listed is ignored.
        if (--mSearchPaths[i].mUses == 0)
        {
            mSearchPaths.RemoveAt(i);
            // When the list empties, ClearSearchPaths also rewinds the pool that held the texts.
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
    // The entries, whose texts may live in this pool, are removed before the pool is rewound.
    mSearchPathPool.Rewind();
}

} // namespace Tavro
