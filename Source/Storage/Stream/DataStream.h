// DataStream: the reference-counted base of the stream kinds: owner lock,
// name, length and digest, and the whole-buffer operations.
//
// Reference counts and the owner's live-stream count change atomically:
// streams may be grabbed and released on download worker threads.
#pragma once

#include <atomic>

#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/PlatformLock.h"
#include "Storage/Stream/IDataStream.h"
#include "Storage/Stream/StreamCount.h"

namespace Tavro
{

// A reference count that starts at 1 and never drops below 0.
class ReferencedObject
{
public:
    ReferencedObject() : mReferences(1) {}

    _dword AddReference() { return ++mReferences; }
    // The count after dropping one; a count already 0 stays 0.
    _dword DropReference();
    _dword GetReferences() const { return mReferences; }

private:
    std::atomic<_dword> mReferences;
};

class DataStream : public IDataStream, public ReferencedObject
{
public:
    // The name is lower-cased (A-Z); the owner's count (when given) holds the
    // stream as live until it is destroyed.
    DataStream(PlatformLock* ownerLock, StreamCount* streams, StringPtr name, _dword length, const Hash128& digest);
    ~DataStream() override;

    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    void SetName(StringPtr name) override { mName.Assign(name); }
    StringPtr GetName() override { return StringPtr(mName); }
    const _byte* GetData() override { return _null; }
    _dword GetLength() override { return mLength; }
    Hash128 GetDigest() override { return mDigest; }
    bool IsCompressed() override;
    bool ReadAll(MemBuffer& buffer, bool decompress) override;
    bool WriteAll(MemBuffer& buffer, bool compress) override;

    // One more reference; null stays null.
    static IDataStream* Grab(IDataStream* stream);
    // Drops one reference and destroys the stream at 0 (true then); the
    // caller's pointer is always cleared. Null: false.
    static bool Release(IDataStream*& stream);

protected:
    // Whether length bytes at offset lie within the stream (computed in 64
    // bits, so that no sum wraps).
    bool IsWithin(_dword length, _dword offset) const
    {
        return (_qword) offset + length <= mLength;
    }

    PlatformLock* mOwnerLock;
    StreamCount*  mStreams;
    String        mName;
    _dword        mLength;
    Hash128       mDigest;
};

} // namespace Tavro
