// Reads and writes of a disk stream.
#include "Storage/Stream/DiskStream.h"

#include "Storage/OwnerLock.h"

namespace Tavro
{

DiskStream::DiskStream(PlatformLock* ownerLock, StreamCount* streams, StringPtr name, File& file)
    : DataStream(ownerLock, streams, name, SizeOf(file), Hash128())
{
    mFile.Attach(file);
}

// Lengths are 32-bit: a larger file reads as 4 GB - 1 bytes long.
_dword DiskStream::SizeOf(const File& file)
{
    _qword size = file.GetSize();
    return size > 0xFFFFFFFFull ? 0xFFFFFFFF : (_dword) size;
}

bool DiskStream::Read(void* destination, _dword length, _dword offset)
{
    OwnerLockScope scope(mOwnerLock);
    return mFile.Seek(offset) && mFile.Read(destination, length);
}

bool DiskStream::Write(const void* source, _dword length, _dword offset)
{
    OwnerLockScope scope(mOwnerLock);
    return mFile.Seek(offset) && mFile.Write(source, length);
}

} // namespace Tavro
