// The memory archive and the reading of archive images.
#include "Storage/MemArchive.h"

#include "Common/Compression.h"
#include "Common/MemBuffer.h"
#include "Storage/OwnerLock.h"

namespace Tavro
{

MemArchive::MemArchive(PlatformLock* ownerLock, StringPtr path, StringPtr name)
    : DataArchive(ownerLock, path, name)
{
}

// The image is a run of records: a 32-bit name length, the UTF-16 name ending in NUL, a 32-bit
// data length, and the data. A compressed image is unpacked first. Each record is stored through
// WriteResource with an empty digest. The first bad record returns false, and the records before
// it stay stored.
bool MemArchive::Open(const void* image, _dword size)
{
    MemBuffer buffer;
    buffer.Attach(const_cast<void*>(image), size, false);
    if (Compression::IsCompressed(buffer.GetData(), buffer.GetSize()) && !Compression::DecompressBuffer(buffer))
        return false;
    while (buffer.GetRemaining() != 0)
    {
        _dword nameLength = 0, dataLength = 0;
        String name;
        // The stored name length must fit in the bytes left; the name itself
        // runs to its NUL.
        if (!buffer.ReadUint32(nameLength) || 2 * ((_qword) nameLength + 1) > buffer.GetRemaining())
            return false;
        // The data must lie wholly within the buffer before it is handed over.
        if (!buffer.ReadWideStringZ(name) || !buffer.ReadUint32(dataLength) || dataLength > buffer.GetRemaining())
            return false;
        if (!WriteResource(name, buffer.GetCursor(), dataLength, Hash128()))
            return false;
        // WriteResource is given a pointer at the cursor, so the cursor is stepped past the data
        // here.
        buffer.Advance((int) dataLength);
    }
    return true;
}

IDataStream* MemArchive::OpenStream(StringPtr name)
{
    // Every call into the entry table holds the owner lock, which the resource manager also takes,
    // so these calls do not overlap its searches.
    OwnerLockScope scope(mOwnerLock);
    return mEntries.OpenStream(mOwnerLock, mPath, mName, name);
}

bool MemArchive::WriteResource(StringPtr name, const void* data, _dword size, const Hash128& digest)
{
    OwnerLockScope scope(mOwnerLock);
    return mEntries.Write(mName, name, data, size, digest);
}

bool MemArchive::RemoveResource(StringPtr name)
{
    OwnerLockScope scope(mOwnerLock);
    return mEntries.Remove(mName, name);
}

bool MemArchive::GetResourceInfo(StringPtr name, _dword& length, Hash128& digest)
{
    OwnerLockScope scope(mOwnerLock);
    return mEntries.GetInfo(mName, name, length, digest);
}

bool MemArchive::HasResource(StringPtr name)
{
    OwnerLockScope scope(mOwnerLock);
    return mEntries.Has(mName, name);
}

_dword MemArchive::EnumerateResources(ResourceCallback callback, void* context1, void* context2)
{
    OwnerLockScope scope(mOwnerLock);
    return mEntries.Enumerate(callback, context1, context2);
}

} // namespace Tavro
