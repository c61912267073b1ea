// The resource manager's whole-resource work: loads (with the ".info"
// companion), copies, moves and comparisons of resources, and copies and
// moves of whole archives.
#include "Storage/ResourceManager.h"

#include "Common/Compression.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Common/Path.h"
#include "Common/StringFormatter.h"
#include "Platform/FileSystem.h"
#include "Storage/Archive/ArchiveKinds.h"
#include "Storage/Stream/DataStream.h"
#include "Storage/Stream/IDataStream.h"
#include "Storage/OwnerLock.h"

namespace Tavro
{

// The failure count is cleared only when no load is in progress (the load stack is empty), so a
// reset made inside a nested load leaves the outer load's count intact.
void ResourceManager::ResetLoadFailures()
{
    if (mLoadStack.GetLength() == 0)
        mLoadFailures = 0;
}

// Logs the names of the loads in progress, the outermost as [0]; a load begun inside another
// appears one index deeper.
void ResourceManager::PrintLoadStack()
{
    for (_dword i = 0; i < mLoadStack.GetLength(); i++)
    {
        if (i == 0)
            LogFailure(L"[RM] Load Stack : [0] %ls", mLoadStack[0].Get());
        else
            LogFailure(L"[RM] +----------- [%d] %ls", (int) i, mLoadStack[i].Get());
    }
}

void ResourceManager::LogLoadFailure(StringPtr name)
{
    LogFailure(L"[RM] Load resource failed : %ls", name.Get());
    PrintLoadStack();
}

// The name stays on the load stack for the whole load, so a failure log shows it on top; each exit
// path pops it again. LoadResource calls this while already holding mLock, so the lock is taken
// twice on the same thread.
bool ResourceManager::LoadResourceData(StringPtr name, MemBuffer& buffer, bool decompress)
{
    OwnerLockScope scope(&mLock);
    mLoadStack.Push(String(name));
    bool loaded = false;
    IDataStream* stream = OpenResource(name);
    if (stream == _null)
    {
        LogLoadFailure(name);
        // Loads made quietly (the ".info" try of LoadResource) are counted
        // by their caller.
        if (sLogEnabled != 0)
            mLoadFailures++;
    }
    else
    {
        // The buffer takes the stream's name before the read, so it is named even when the read
        // fails.
        buffer.SetName(stream->GetName());
        loaded = stream->ReadAll(buffer, decompress);
        if (!loaded)
            LogFailure(L"[RM] Mapping resource failed : %ls", name.Get());
        ReleaseStream(stream);
    }
    mLoadStack.Pop();
    return loaded;
}

bool ResourceManager::LoadResource(StringPtr name, MemBuffer& data, MemBuffer& info, bool decompress)
{
    OwnerLockScope scope(&mLock);
    mLoadStack.Push(String(name));
    // Strings made during the lookup go to the scratch lookup pool; the previous pool is restored
    // before the scratch pool is rewound.
    StringPool* previous = StringPool::sActive;
    StringPool::sActive  = MainThreadPool(mLookupPool);
    IDataStream* stream  = OpenResource(name);
    StringPool::sActive  = previous;
    mLookupPool.Rewind();

    bool loaded = false;
    if (stream != _null)
    {
        // The stream's name is its own copy, not a slice of the lookup pool.
        data.SetName(stream->GetName());
        loaded = stream->ReadAll(data, decompress);
        if (!loaded)
            LogFailure(L"[RM] Mapping resource failed : %ls", name.Get());
        ReleaseStream(stream);
        mLoadStack.Pop();
        return loaded;
    }

    // Reached only when the resource itself does not open: the companion, name plus ".info", is
    // tried instead, with logging off so the quiet inner load neither logs nor counts its own
    // failure.
    String infoName = StringFormatter::Format(L"%ls.info", name.Get());
    _byte logging       = sLogEnabled;
    sLogEnabled         = 0;
    StringPool::sActive = MainThreadPool(mLookupPool);
    loaded              = LoadResourceData(infoName, info, true);
    StringPool::sActive = previous;
    mLookupPool.Rewind();
    sLogEnabled = logging;
    if (loaded)
    {
        // The name becomes the stream's name minus its extension, so the info buffer carries its
        // resource's name; the eight extra characters leave room beyond a full-length name.
        wchar_t bare[_NAME_CHARS + 8];
        info.SetName(Path::RemoveExtensionInto(bare, _NAME_CHARS + 8, info.GetName()));
    }
    else
    {
        // Neither the resource nor its companion opened: one failure is counted here and logged
        // under the resource's own name.
        mLoadFailures++;
        LogLoadFailure(name);
    }
    mLoadStack.Pop();
    return loaded;
}

bool ResourceManager::TransferResource(StringPtr source, StringPtr target, bool move)
{
    wchar_t from[_NAME_CHARS], to[_NAME_CHARS];
    // Either name failing AcceptName fails the whole transfer before the lock is taken.
    if (AcceptName(from, source) == _null || AcceptName(to, target) == _null)
        return false;
    OwnerLockScope scope(&mLock);
    // With no archives, resources are plain files, so the file system copies or moves them
    // directly.
    if (mArchives.GetLength() == 0)
        return move ? MoveFileTo(from, to) : CopyFileTo(from, to);
    // A resource moved onto itself stays where it is.
    if (move && StringPtr(from).Equals(to))
        return ResourceExists(from);

    IDataStream* stream = OpenResource(from);
    if (stream == _null)
        return false;
    MemBuffer bytes;
    // Bytes are written as stored (not decompressed), together with the source's digest.
    bool done = stream->ReadAll(bytes, false)
                && WriteResource(to, bytes.GetData(), bytes.GetSize(), stream->GetDigest());
    ReleaseStream(stream);
    // The source goes only once its bytes are safely written.
    if (done && move)
        DeleteResource(from);
    return done;
}

bool ResourceManager::CopyResource(StringPtr source, StringPtr target)
{
    return TransferResource(source, target, false);
}

bool ResourceManager::MoveResource(StringPtr source, StringPtr target)
{
    return TransferResource(source, target, true);
}

bool ResourceManager::CompareResources(StringPtr a, StringPtr b)
{
    wchar_t first[_NAME_CHARS], second[_NAME_CHARS];
    if (AcceptName(first, a) == _null || AcceptName(second, b) == _null)
        return false;
    OwnerLockScope scope(&mLock);
    if (mArchives.GetLength() == 0)
        return FilesAreEqual(first, second);
    MemBuffer left, right;
    // Both are compared after loading with decompression; a missing resource or a size difference
    // answers false before any byte is compared.
    if (!LoadResourceData(first, left, true) || !LoadResourceData(second, right, true)
        || left.GetSize() != right.GetSize())
        return false;
    return Memory::Equal(left.GetData(), right.GetData(), left.GetSize());
}

// Archive copies and moves ------------------------------------------------

bool ResourceManager::TransferOne(StringPtr name, void* sourceContext, void* destinationContext, bool move)
{
    IDataArchive* source      = static_cast<IDataArchive*>(sourceContext);
    IDataArchive* destination = static_cast<IDataArchive*>(destinationContext);
    const ArchiveKind& from = ArchiveKind::Of(source);
    const ArchiveKind& to   = ArchiveKind::Of(destination);
    // A copy into an archive kind that does not take copies is skipped; moves are always
    // attempted.
    if (!move && !to.mTakesCopies)
        return true;
    // When both kinds map names to files, the file goes by path; if either mapping fails, the
    // resource is left where it is.
    if (from.mFileOf != _null && to.mFileOf != _null)
    {
        // Files go from folder to folder as they are.
        wchar_t fromFile[_NAME_CHARS], toFile[_NAME_CHARS];
        if (from.mFileOf(source, name, fromFile, _NAME_CHARS, true)
            && to.mFileOf(destination, name, toFile, _NAME_CHARS, false))
            move ? MoveFileTo(fromFile, toFile) : CopyFileTo(fromFile, toFile);
        // Every path returns true, so a resource that fails to open, read or write is left
        // untouched and not reported.
        return true;
    }

    IDataStream* stream = source->OpenStream(name);
    if (stream == _null)
        return true;
    // The enumerated name may die with the resource: keep a copy.
    String kept(name);
    MemBuffer bytes;
    const void* data = stream->GetData();
    _dword size      = stream->GetLength();
    bool ready       = true;
    // A stream with no in-memory bytes is read whole, and a packed source is decompressed, before
    // the write; otherwise the memory stream's block is written directly.
    if (data == _null || from.mPacked)
    {
        ready = stream->ReadAll(bytes, false);
        if (ready && from.mPacked)
            ready = Compression::DecompressBuffer(bytes);
        data = bytes.GetData();
        size = bytes.GetSize();
    }
    // The source resource is removed only after its write into the destination succeeded.
    if (ready && destination->WriteResource(kept, data, size, stream->GetDigest()) && move)
        source->RemoveResource(kept);
    DataStream::Release(stream);
    return true;
}

bool ResourceManager::CopyOne(StringPtr name, void* source, void* destination)
{
    return TransferOne(name, source, destination, false);
}

bool ResourceManager::MoveOne(StringPtr name, void* source, void* destination)
{
    return TransferOne(name, source, destination, true);
}

void ResourceManager::CopyArchiveTo(IDataArchive* source, IDataArchive* destination)
{
    if (source != _null && destination != _null)
        source->EnumerateResources(&ResourceManager::CopyOne, source, destination);
}

void ResourceManager::MoveArchiveTo(IDataArchive* source, IDataArchive* destination)
{
    if (source != _null && destination != _null)
        source->EnumerateResources(&ResourceManager::MoveOne, source, destination);
}

} // namespace Tavro
