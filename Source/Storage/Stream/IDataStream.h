// IDataStream: the handle through which one resource is read and written.
#pragma once

#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class MemBuffer;

class IDataStream
{
public:
    // Replaces the name (as given, not lower-cased).
    virtual void SetName(StringPtr name) = 0;
    virtual StringPtr GetName() = 0;
    // A memory stream's bytes (null while it is empty); null for other kinds.
    virtual const _byte* GetData() = 0;
    virtual _dword GetLength() = 0;
    // The digest stored with the resource; zero when none is known.
    virtual Hash128 GetDigest() = 0;
    // Exactly length bytes at offset; false when they do not all transfer.
    virtual bool Read(void* destination, _dword length, _dword offset) = 0;
    virtual bool Write(const void* source, _dword length, _dword offset) = 0;
    // Whether the stream begins with a compressed-block header.
    virtual bool IsCompressed() = 0;
    // The whole stream into a new block of the buffer, decompressed when asked
    // and the bytes are a compressed block. The buffer's name is not touched.
    virtual bool ReadAll(MemBuffer& buffer, bool decompress) = 0;
    // The whole buffer at offset 0, first compressed in place ("Zip") when
    // asked.
    virtual bool WriteAll(MemBuffer& buffer, bool compress) = 0;
    virtual ~IDataStream() {}
};

} // namespace Tavro
