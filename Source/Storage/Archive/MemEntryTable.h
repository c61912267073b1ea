// MemEntryTable: resources held in memory, each a shared block (SharedBuffer)
// with its length and digest, filed under an entry name: the canonical name,
// with ".name" of the archive appended when the archive has a name that is
// not already the name's extension. The memory and zip archives keep their
// resources in one; they hold the owner lock around every call. A pooled
// table takes its blocks from EntryBlockPool and gives them back there.
#pragma once

#include "Common/Hash.h"
#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/PlatformLock.h"
#include "Storage/Archive/IDataArchive.h"
#include "Storage/Stream/StreamCount.h"

namespace Tavro
{

class IDataStream;

struct MemArchiveEntry
{
    void*   mData;     // a SharedBuffer, or null for an empty resource
    _dword  mLength;
    Hash128 mDigest;
};

class MemEntryTable
{
public:
    MemEntryTable();
    // As Clear.
    ~MemEntryTable();

    MemEntryTable(const MemEntryTable&) = delete;
    MemEntryTable& operator=(const MemEntryTable&) = delete;

    // Blocks from EntryBlockPool from here on (before the first entry).
    void SetPooled() { mPooled = 1; }

    // The entry name of a resource name into the buffer (ResourceKey's
    // length); null when it does not fit.
    static const wchar_t* MakeEntryName(wchar_t* buffer, StringPtr name, StringPtr archiveName);

    // A memory stream on the entry, named path + "\" + the name as given,
    // counted in streams (when given).
    IDataStream* OpenStream(PlatformLock* ownerLock, StreamCount* streams, StringPtr path, StringPtr archiveName,
                            StringPtr name);
    // Replaces the entry by a copy of the data.
    bool Write(StringPtr archiveName, StringPtr name, const void* data, _dword size, const Hash128& digest);
    // As Write, taking over one reference on a SharedBuffer of size bytes
    // (of EntryBlockPool::Take when the table is pooled).
    bool Adopt(StringPtr archiveName, StringPtr name, void* block, _dword size, const Hash128& digest);
    bool Remove(StringPtr archiveName, StringPtr name);
    bool GetInfo(StringPtr archiveName, StringPtr name, _dword& length, Hash128& digest) const;
    bool Has(StringPtr archiveName, StringPtr name) const;
    // Each entry name in insertion order; the answers are ignored.
    _dword Enumerate(ResourceCallback callback, void* context1, void* context2) const;
    // Drops the manifest's mappings of the entries, releases the blocks and
    // empties the table.
    void Clear();

private:
    typedef Hash<String, MemArchiveEntry> EntryHash;

    // The entry of the resource name, its entry name left in entryName
    // (ResourceKey's length); an invalid iterator when there is none or the
    // name does not fit.
    EntryHash::Iterator FindEntry(wchar_t* entryName, StringPtr archiveName, StringPtr name) const;
    // Gives the table's reference on a block back.
    void ReleaseBlock(void* block, _dword size);

    EntryHash mEntries;
    _byte     mPooled;
};

} // namespace Tavro
