// The memory archive and the reading of archive images.
#include "Storage/Archive/MemArchive.h"

#include "Common/Compression.h"
#include "Common/MemBuffer.h"

namespace Tavro
{

MemArchive::MemArchive(PlatformLock* ownerLock, StreamCount* streams, StringPtr path, StringPtr name)
    : MemEntryArchive(ownerLock, streams, path, name)
{
}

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
        if (!buffer.ReadWideStringZ(name) || !buffer.ReadUint32(dataLength) || dataLength > buffer.GetRemaining())
            return false;
        if (!WriteResource(name, buffer.GetCursor(), dataLength, Hash128()))
            return false;
        buffer.Advance((int) dataLength);
    }
    return true;
}

} // namespace Tavro
