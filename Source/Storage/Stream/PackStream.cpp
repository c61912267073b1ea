// Reads and writes of a pack stream.
#include "Storage/Stream/PackStream.h"

#include "Common/Kernel.h"
#include "Common/Md5.h"
#include "Storage/IResourceManager.h"
#include "Storage/OwnerLock.h"

namespace Tavro
{

PackStream::PackStream(PlatformLock* ownerLock, StreamCount* streams, StringPtr name, File* file, _qword base,
                       _dword length, const Hash128& digest, bool scrambled, const FileView* view)
    : DataStream(ownerLock, streams, name, length, digest), mFile(file), mView(view), mBase(base),
      mScrambled(scrambled ? 1 : 0)
{
}

void PackStream::Unscramble(void* buffer, _dword length, _dword offset, StringPtr packKey)
{
    _byte keyBytes[16];
    // When the key stream gives zero bytes, the buffer is left unchanged.
    if (KeyStreamFromString(sizeof(keyBytes), packKey.Get(), keyBytes) == 0)
        return;
    Hash128 key = ComputeMd5Variant(keyBytes, sizeof(keyBytes));
    // The offset is passed so bytes read from the middle of a resource are unscrambled as they
    // would be in a whole-resource read.
    ScrambleAtOffset(buffer, length, key.mWords, offset);
}

bool PackStream::Read(void* destination, _dword length, _dword offset)
{
    OwnerLockScope scope(mOwnerLock);
    if (!IsWithin(length, offset))
        return false;
    // The view is tried first; when there is none or it does not cover the range, the same range
    // is read through the file.
    bool viewed = mView != _null && mView->Read(destination, length, mBase + offset);
    if (!viewed && (!mFile->Seek(mBase + offset) || !mFile->Read(destination, length)))
        return false;
    IResourceManager* manager = Kernel::GetResourceManager();
    // The key is fetched from the manager at each read; with no manager or an empty key, scrambled
    // bytes are returned as stored.
    if (mScrambled != 0 && manager != _null && manager->GetPackKey().Length() != 0)
        Unscramble(destination, length, offset, manager->GetPackKey());
    return true;
}

bool PackStream::ReadAll(MemBuffer& buffer, bool decompress)
{
    {
        OwnerLockScope scope(mOwnerLock);
        // mBase is 64-bit, so the region's end is computed without wrapping; the lock is released
        // before DataStream::ReadAll, whose Read takes it again.
        if (mBase + mLength > mFile->GetSize())
            return false;
    }
    return DataStream::ReadAll(buffer, decompress);
}

bool PackStream::Write(const void* source, _dword length, _dword offset)
{
    OwnerLockScope scope(mOwnerLock);
    if (!IsWithin(length, offset))
        return false;
    return mFile->Seek(mBase + offset) && mFile->Write(source, length);
}

} // namespace Tavro
