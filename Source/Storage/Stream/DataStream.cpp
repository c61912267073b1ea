// The stream base: references, the live count and whole-buffer transfers.
#include "Storage/Stream/DataStream.h"

#include "Common/Compression.h"
#include "Common/MemBuffer.h"

namespace Tavro
{

_dword ReferencedObject::DropReference()
{
    // On failure compare_exchange_weak reloads count, so the loop retries until it lowers the
    // count by one or sees 0. Example: 2 becomes 1 and 1 is returned; at 0 nothing changes and 0
    // is returned.
    _dword count = mReferences.load();
    while (count != 0 && !mReferences.compare_exchange_weak(count, count - 1))
    {
    }
    return count == 0 ? 0 : count - 1;
}

DataStream::DataStream(PlatformLock* ownerLock, StreamCount* streams, StringPtr name, _dword length,
                       const Hash128& digest)
    : mOwnerLock(ownerLock), mStreams(streams), mName(name), mLength(length), mDigest(digest)
{
    // The name is lower-cased only here; SetName later stores names as given.
    mName.ToLowerAscii();
    if (mStreams != _null)
        mStreams->Raise();
}

DataStream::~DataStream()
{
    if (mStreams != _null)
        mStreams->Lower();
}

bool DataStream::IsCompressed()
{
    _byte header[Compression::_HEADER_SIZE];
    if (!Read(header, sizeof(header), 0))
        return false;
    return Compression::IsCompressed(header, sizeof(header));
}

bool DataStream::ReadAll(MemBuffer& buffer, bool decompress)
{
    buffer.Create(mLength);
    // A Create that could not supply mLength bytes fails here, before the read.
    if (buffer.GetSize() != mLength)
        return false;
    if (!Read(buffer.GetData(), mLength, 0))
        return false;
    if (decompress && !Compression::DecompressBuffer(buffer))
        return false;
    return true;
}

bool DataStream::WriteAll(MemBuffer& buffer, bool compress)
{
    if (compress && !Compression::CompressBuffer(buffer, Compression::_METHOD_ZIP))
        return false;
    return Write(buffer.GetData(), buffer.GetSize(), 0);
}

IDataStream* DataStream::Grab(IDataStream* stream)
{
    if (stream != _null)
        static_cast<DataStream*>(stream)->AddReference();
    return stream;
}

bool DataStream::Release(IDataStream*& stream)
{
    if (stream == _null)
        return false;
    DataStream* data = static_cast<DataStream*>(stream);
    // The caller's pointer is cleared before the reference drops, even when other references keep
    // the stream alive.
    stream = _null;
    if (data->DropReference() != 0)
        return false;
    delete data;
    return true;
}

} // namespace Tavro
