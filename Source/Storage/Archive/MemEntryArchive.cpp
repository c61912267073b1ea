// The archive operations over an entry table in memory.
#include "Storage/Archive/MemEntryArchive.h"

#include "Storage/OwnerLock.h"

namespace Tavro
{

MemEntryArchive::MemEntryArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path, StringPtr name)
    : DataArchive(ownerLock, streams, path, name)
{
}

MemEntryArchive::~MemEntryArchive()
{
    OwnerLockScope scope(mOwnerLock);
    mEntries.Clear();
}

// The stream gets the owner lock and the stream counter, and is named from the archive's path and
// the name as the caller gave it, not from the entry name.
IDataStream* MemEntryArchive::OpenStream(StringPtr name)
{
    OwnerLockScope scope(mOwnerLock);
    return mEntries.OpenStream(mOwnerLock, mStreams, mPath, mName, name);
}

// mName goes to every table call, so the same resource name maps to the same entry name on write,
// lookup and removal; an unnamed archive uses the canonical name alone.
bool MemEntryArchive::WriteResource(StringPtr name, const void* data, _dword size, const Hash128& digest)
{
    OwnerLockScope scope(mOwnerLock);
    return mEntries.Write(mName, name, data, size, digest);
}

bool MemEntryArchive::RemoveResource(StringPtr name)
{
    OwnerLockScope scope(mOwnerLock);
    return mEntries.Remove(mName, name);
}

bool MemEntryArchive::GetResourceInfo(StringPtr name, _dword& length, Hash128& digest)
{
    OwnerLockScope scope(mOwnerLock);
    return mEntries.GetInfo(mName, name, length, digest);
}

bool MemEntryArchive::HasResource(StringPtr name)
{
    OwnerLockScope scope(mOwnerLock);
    return mEntries.Has(mName, name);
}

// No mName is needed here: the table hands out its stored entry names as they are.
_dword MemEntryArchive::EnumerateResources(ResourceCallback callback, void* context1, void* context2)
{
    OwnerLockScope scope(mOwnerLock);
    return mEntries.Enumerate(callback, context1, context2);
}

} // namespace Tavro
