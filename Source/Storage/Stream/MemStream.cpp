// Reads and writes of a memory stream, under the owner lock, which also
// keeps the block from being replaced while it is copied; the block's
// reference is dropped under it as well.
#include "Storage/Stream/MemStream.h"

#include "Common/Compression.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Storage/OwnerLock.h"

namespace Tavro
{

MemStream::MemStream(PlatformLock* ownerLock, StreamCount* streams, StringPtr name, _dword length,
                     const Hash128& digest, void* block)
    : DataStream(ownerLock, streams, name, length, digest), mBlock(block)
{
}

// The block's count is plain and its archive and other streams change it under
// the owner lock (a stream may be released on any thread), so it is dropped
// under that lock too.
MemStream::~MemStream()
{
    OwnerLockScope scope(mOwnerLock);
    Memory::ReleaseShared(mBlock);
}

bool MemStream::Read(void* destination, _dword length, _dword offset)
{
    OwnerLockScope scope(mOwnerLock);
    if (!IsWithin(length, offset))
        return false;
    if (length == 0)
        return true;
    if (mBlock == _null)
        return false;
    Memory::Copy(destination, static_cast<_byte*>(mBlock) + offset, length);
    return true;
}

bool MemStream::Write(const void* source, _dword length, _dword offset)
{
    OwnerLockScope scope(mOwnerLock);
    if (mBlock == _null)
    {
        mLength = length;
        mBlock  = Memory::AllocateShared(length);
    }
    if (!IsWithin(length, offset))
        return false;
    if (length == 0)
        return true;
    if (mBlock == _null)
        return false;
    Memory::Copy(static_cast<_byte*>(mBlock) + offset, source, length);
    return true;
}

bool MemStream::WriteAll(MemBuffer& buffer, bool compress)
{
    if (compress && !Compression::CompressBuffer(buffer, Compression::_METHOD_ZIP))
        return false;
    void* block = Memory::AllocateSharedCopy(buffer.GetData(), buffer.GetSize());
    if (block == _null && buffer.GetSize() != 0)
        return false;
    OwnerLockScope scope(mOwnerLock);
    Memory::ReleaseShared(mBlock);
    mBlock  = block;
    mLength = buffer.GetSize();
    return true;
}

} // namespace Tavro
