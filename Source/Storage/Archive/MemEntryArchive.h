// MemEntryArchive: the archive operations of the kinds whose resources all
// lie in memory (memory and zip archives), served from one entry table under
// the owner's lock.
#pragma once

#include "Storage/Archive/DataArchive.h"
#include "Storage/Archive/MemEntryTable.h"

namespace Tavro
{

class MemEntryArchive : public DataArchive
{
public:
    MemEntryArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path, StringPtr name);
    // Gives the entries back under the owner lock: streams released on other
    // threads change the blocks' counts under it.
    ~MemEntryArchive() override;

    IDataStream* OpenStream(StringPtr name) override;
    bool WriteResource(StringPtr name, const void* data, _dword size, const Hash128& digest) override;
    bool RemoveResource(StringPtr name) override;
    bool GetResourceInfo(StringPtr name, _dword& length, Hash128& digest) override;
    bool HasResource(StringPtr name) override;
    _dword EnumerateResources(ResourceCallback callback, void* context1, void* context2) override;

protected:
    MemEntryTable mEntries;
};

} // namespace Tavro
