// ChunkArchive: read-only resources in one data file whose table is not in
// the file but in the Kernel's resource manifest: each manifest entry gives
// a resource's name, length, offset from the archive's base offset, and
// digest. It is the reading side of data files that downloads fill chunk by
// chunk. Entries listed with the offset 0xFFFFFFFF (loose files, not in the
// data file) are left out.
#pragma once

#include "Common/Hash.h"
#include "Storage/Archive/PackArchive.h"

namespace Tavro
{

struct ChunkArchiveEntry
{
    _dword  mLength;
    _qword  mPosition;   // base offset + the entry's offset
    Hash128 mDigest;
};

class ChunkArchive : public PackArchive
{
public:
    // The manifest's offset of a resource that is not in the data file.
    static const _dword _LOOSE_OFFSET = 0xFFFFFFFF;

    ChunkArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path);

    // False, without touching the file, when asked writable; false when the
    // file cannot be opened or the Kernel has no manifest. The entries are
    // those of the manifest at this moment.
    bool Open(StringPtr file, bool writable, _qword baseOffset);

    _dword GetType() override { return _TYPE_CHUNK; }
    IDataStream* OpenStream(StringPtr name) override;
    bool WriteResource(StringPtr name, const void* data, _dword size, const Hash128& digest) override;
    bool RemoveResource(StringPtr name) override;
    bool GetResourceInfo(StringPtr name, _dword& length, Hash128& digest) override;
    bool HasResource(StringPtr name) override;
    _dword EnumerateResources(ResourceCallback callback, void* context1, void* context2) override;

private:
    typedef Hash<String, ChunkArchiveEntry> EntryHash;

    static bool AddManifestEntry(StringPtr name, _dword length, _dword offset, const Hash128& digest,
                                 StringPtr group, void* archive, void* unused);
    // The first entry listed under the canonical form of the name.
    EntryHash::Iterator Find(StringPtr name) const;

    EntryHash mEntries;
};

} // namespace Tavro
