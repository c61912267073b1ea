// The chunk archive: a data file read through the manifest's table.
#include "Storage/Archive/ChunkArchive.h"

#include <new>

#include "Common/Kernel.h"
#include "Common/Path.h"
#include "Storage/IResourceManifest.h"
#include "Storage/OwnerLock.h"
#include "Storage/Stream/PackStream.h"
#include "Storage/ResourceKey.h"

namespace Tavro
{

// Names of this many characters or more are skipped when added and never found. The canonical
// buffers therefore always hold the whole name and its NUL.
static const _dword _NAME_CHARS = ResourceKey::_NAME_CHARS;

// The table starts empty. Only Open fills it, from the manifest.
ChunkArchive::ChunkArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path)
    : PackArchive(ownerLock, streams, path, L""), mEntries(397)
{
}

// The manifest is checked before the file, so without a manifest no file is opened. Open succeeds
// even when the manifest has no entries.
bool ChunkArchive::Open(StringPtr file, bool writable, _qword baseOffset)
{
    if (writable)
        return false;
    IResourceManifest* manifest = Kernel::GetInstance()->mResourceManifest;
    if (manifest == _null || !OpenFile(file, false, baseOffset))
        return false;
    manifest->EnumerateEntries(&ChunkArchive::AddManifestEntry, this, _null);
    return true;
}

// Returns true for every entry, skipped ones included.
bool ChunkArchive::AddManifestEntry(StringPtr name, _dword length, _dword offset, const Hash128& digest,
                                    StringPtr /*group*/, void* context, void* /*unused*/)
{
    ChunkArchive* archive = static_cast<ChunkArchive*>(context);
    // A loose resource has no bytes in the data file: an entry for it would
    // read at the wrapped position base - 1 and answer in place of the loose
    // copy that another archive serves.
    if (offset == _LOOSE_OFFSET || name.Length() >= _NAME_CHARS)
        return true;
    wchar_t canonical[_NAME_CHARS];
    Path::MakeCanonicalPath(canonical, _NAME_CHARS, name);
    // When Insert yields an empty iterator, the entry is not recorded.
    EntryHash::Iterator it = archive->mEntries.Insert(String(canonical));
    if (it)
    {
        ChunkArchiveEntry& entry = it.GetValue();
        entry.mLength   = length;
        // The position is the base offset plus the entry's offset. For example, a base of 4096 and
        // an offset of 100 give 4196.
        entry.mPosition = archive->mBaseOffset + offset;
        entry.mDigest   = digest;
    }
    return true;
}

// Applies the same length guard and canonical form as AddManifestEntry. A lookup therefore matches
// a stored key whatever form of the name the caller uses.
ChunkArchive::EntryHash::Iterator ChunkArchive::Find(StringPtr name) const
{
    if (name.Length() >= _NAME_CHARS)
        return EntryHash::Iterator();
    wchar_t canonical[_NAME_CHARS];
    Path::MakeCanonicalPath(canonical, _NAME_CHARS, name);
    return mEntries.Find(StringPtr(canonical));
}

IDataStream* ChunkArchive::OpenStream(StringPtr name)
{
    OwnerLockScope scope(mOwnerLock);
    EntryHash::Iterator it = Find(name);
    if (!it)
        return _null;
    const ChunkArchiveEntry& entry = it.GetValue();
    wchar_t streamName[_NAME_CHARS];
    // The stream is named from the mount path and the name as given, not its canonical form.
    Path::CombinePath(streamName, _NAME_CHARS, mPath, name);
    return new (std::nothrow) PackStream(mOwnerLock, mStreams, streamName, &mReadOnlyFile, entry.mPosition, entry.mLength,
                                         entry.mDigest, false);
}

// The archive is read-only, so every write and removal is refused.
bool ChunkArchive::WriteResource(StringPtr /*name*/, const void* /*data*/, _dword /*size*/,
                                 const Hash128& /*digest*/)
{
    return false;
}

bool ChunkArchive::RemoveResource(StringPtr /*name*/)
{
    return false;
}

bool ChunkArchive::GetResourceInfo(StringPtr name, _dword& length, Hash128& digest)
{
    OwnerLockScope scope(mOwnerLock);
    EntryHash::Iterator it = Find(name);
    if (!it)
        return false;
    length = it.GetValue().mLength;
    digest = it.GetValue().mDigest;
    return true;
}

bool ChunkArchive::HasResource(StringPtr name)
{
    OwnerLockScope scope(mOwnerLock);
    return Find(name).IsValid();
}

// The callback receives the canonical keys. The count is returned even when no callback is given.
_dword ChunkArchive::EnumerateResources(ResourceCallback callback, void* context1, void* context2)
{
    OwnerLockScope scope(mOwnerLock);
    if (callback != _null)
    {
        for (EntryHash::Iterator it = mEntries.GetHead(); it; it.Next())
            callback(StringPtr(it.GetKey()), context1, context2);
    }
    return mEntries.GetCount();
}

} // namespace Tavro
