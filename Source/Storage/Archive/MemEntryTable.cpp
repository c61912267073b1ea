// Resources in memory under their entry names.
#include "Storage/Archive/MemEntryTable.h"

#include <new>

#include "Common/Memory.h"
#include "Common/Path.h"
#include "Storage/Archive/EntryBlockPool.h"
#include "Storage/Stream/MemStream.h"
#include "Storage/CurrentManifest.h"
#include "Storage/ResourceKey.h"

namespace Tavro
{

// Entry names, with the appended archive name and the NUL, are built in buffers of this many
// characters.
static const _dword _NAME_CHARS = ResourceKey::_NAME_CHARS;

MemEntryTable::MemEntryTable() : mEntries(397), mPooled(0)
{
}

// A pooled table's blocks go back to EntryBlockPool with their size for reuse; otherwise the
// table's reference on the shared block is released.
void MemEntryTable::ReleaseBlock(void* block, _dword size)
{
    if (mPooled)
        EntryBlockPool::Give(block, size);
    else
        Memory::ReleaseShared(block);
}

MemEntryTable::~MemEntryTable()
{
    Clear();
}

void MemEntryTable::Clear()
{
    // Each entry's mapping is removed by its entry name, the same string Adopt added it under,
    // before the entry's block reference is given up.
    for (EntryHash::Iterator it = mEntries.GetHead(); it; it.Next())
    {
        CurrentManifest::RemoveMapping(it.GetKey());
        ReleaseBlock(it.GetValue().mData, it.GetValue().mLength);
    }
    mEntries.Clear();
}

const wchar_t* MemEntryTable::MakeEntryName(wchar_t* buffer, StringPtr name, StringPtr archiveName)
{
    if (name.Length() >= _NAME_CHARS)
        return _null;
    Path::MakeCanonicalPath(buffer, _NAME_CHARS, name);
    if (archiveName.Length() == 0)
        return buffer;
    wchar_t extension[_NAME_CHARS];
    Path::GetExtensionInto(extension, _NAME_CHARS, buffer);
    // The extension comparison ignores case: with archive name "Dat", a canonical "a.dat" is kept
    // as is, while "a.png" becomes "a.png.dat".
    if (StringPtr(extension).EqualsNoCase(archiveName))
        return buffer;
    _dword length = WideTextLength(buffer);
    // Counted in 64 bits; the name, the dot and the archive name must stay below _NAME_CHARS, else
    // null.
    if ((_qword) length + 1 + archiveName.Length() >= _NAME_CHARS)
        return _null;
    buffer[length] = L'.';
    CopyWideText(buffer + length + 1, archiveName.Get(), archiveName.Length());
    // Entry names stay lower-case whatever the case of the archive's name.
    LowerCaseText(buffer + length + 1);
    return buffer;
}

IDataStream* MemEntryTable::OpenStream(PlatformLock* ownerLock, StreamCount* streams, StringPtr path,
                                       StringPtr archiveName, StringPtr name)
{
    wchar_t entryName[_NAME_CHARS];
    EntryHash::Iterator it = FindEntry(entryName, archiveName, name);
    if (!it)
        return _null;
    wchar_t streamName[_NAME_CHARS];
    Path::CombinePath(streamName, _NAME_CHARS, path, name);
    const MemArchiveEntry& entry = it.GetValue();
    // The stream holds its own reference on the block, so a later Write or Remove of this entry
    // does not free bytes the stream still reads.
    void* block = Memory::AddRefShared(entry.mData);
    // nothrow makes a failed allocation come back as null, and the reference just taken is then
    // given back.
    IDataStream* stream = new (std::nothrow) MemStream(ownerLock, streams, streamName, entry.mLength, entry.mDigest, block);
    if (stream == _null)
        Memory::ReleaseShared(block);
    return stream;
}

bool MemEntryTable::Write(StringPtr archiveName, StringPtr name, const void* data, _dword size,
                          const Hash128& digest)
{
    void* block = _null;
    // An empty resource stores a null block and allocates nothing.
    if (size != 0)
    {
        // A pooled block is filled by the copy below; AllocateSharedCopy allocates and copies in
        // one step.
        block = mPooled ? EntryBlockPool::Take(size) : Memory::AllocateSharedCopy(data, size);
        if (block == _null)
            return false;
        if (mPooled)
            Memory::Copy(block, data, size);
    }
    return Adopt(archiveName, name, block, size, digest);
}

bool MemEntryTable::Adopt(StringPtr archiveName, StringPtr name, void* block, _dword size, const Hash128& digest)
{
    wchar_t entryName[_NAME_CHARS];
    // Every failure path gives the block back, so the caller's reference is consumed whatever the
    // result.
    if (MakeEntryName(entryName, name, archiveName) == _null)
    {
        ReleaseBlock(block, size);
        return false;
    }
    EntryHash::Iterator it = mEntries.Find(StringPtr(entryName));
    if (it)
    {
        // A replaced entry is dropped before the insert; if the insert then fails, the name is
        // left with no entry at all.
        ReleaseBlock(it.GetValue().mData, it.GetValue().mLength);
        mEntries.Remove(it);
    }
    it = mEntries.Insert(String(entryName));
    if (!it)
    {
        ReleaseBlock(block, size);
        return false;
    }
    MemArchiveEntry& entry = it.GetValue();
    entry.mData   = block;
    entry.mLength = size;
    entry.mDigest = digest;
    // The manifest learns the name only once the entry is fully in place.
    CurrentManifest::AddMapping(entryName);
    return true;
}

bool MemEntryTable::Remove(StringPtr archiveName, StringPtr name)
{
    wchar_t entryName[_NAME_CHARS];
    EntryHash::Iterator it = FindEntry(entryName, archiveName, name);
    if (!it)
        return false;
    ReleaseBlock(it.GetValue().mData, it.GetValue().mLength);
    mEntries.Remove(it);
    // entryName, filled by FindEntry, names the mapping to drop.
    CurrentManifest::RemoveMapping(entryName);
    return true;
}

bool MemEntryTable::GetInfo(StringPtr archiveName, StringPtr name, _dword& length, Hash128& digest) const
{
    wchar_t entryName[_NAME_CHARS];
    EntryHash::Iterator it = FindEntry(entryName, archiveName, name);
    if (!it)
        return false;
    length = it.GetValue().mLength;
    digest = it.GetValue().mDigest;
    return true;
}

bool MemEntryTable::Has(StringPtr archiveName, StringPtr name) const
{
    wchar_t entryName[_NAME_CHARS];
    return FindEntry(entryName, archiveName, name).IsValid();
}

MemEntryTable::EntryHash::Iterator MemEntryTable::FindEntry(wchar_t* entryName, StringPtr archiveName,
                                                            StringPtr name) const
{
    // A name that cannot form an entry name is reported as absent rather than as an error.
    if (MakeEntryName(entryName, name, archiveName) == _null)
        return EntryHash::Iterator();
    return mEntries.Find(StringPtr(entryName));
}

_dword MemEntryTable::Enumerate(ResourceCallback callback, void* context1, void* context2) const
{
    if (callback != _null)
    {
        for (EntryHash::Iterator it = mEntries.GetHead(); it; it.Next())
            callback(StringPtr(it.GetKey()), context1, context2);
    }
    return mEntries.GetCount();
}

} // namespace Tavro
