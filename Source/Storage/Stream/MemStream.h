// MemStream: a stream over a shared block of memory (a SharedBuffer), which
// it may share with its archive. The first write into an empty stream fixes
// its size.
#pragma once

#include "Storage/Stream/DataStream.h"

namespace Tavro
{

class MemStream : public DataStream
{
public:
    // Takes over one reference on block (a SharedBuffer of at least length
    // bytes, or null for an empty stream).
    MemStream(PlatformLock* ownerLock, StreamCount* streams, StringPtr name, _dword length, const Hash128& digest, void* block);
    ~MemStream() override;

    const _byte* GetData() override { return static_cast<const _byte*>(mBlock); }
    bool Read(void* destination, _dword length, _dword offset) override;
    bool Write(const void* source, _dword length, _dword offset) override;
    // Replaces the block by a copy of the buffer (compressed first when asked).
    bool WriteAll(MemBuffer& buffer, bool compress) override;

private:
    void* mBlock;
};

} // namespace Tavro
