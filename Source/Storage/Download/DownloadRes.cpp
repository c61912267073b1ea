// DownloadRes: received bytes, digest check and storage of one resource.
#include "Storage/Download/DownloadRes.h"

#include "Common/Compression.h"
#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Common/Md5.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Common/Path.h"
#include "Common/WebAddress.h"
#include "Storage/Download/DownloadBlockPool.h"
#include "Storage/IResourceManager.h"

namespace Tavro
{

namespace
{

const _dword _NAME_CHARS = 1024;

} // namespace

// mOpenLength records an open length at creation, so Reset can make it open again after a Write
// has fixed it to a count.
DownloadRes::DownloadRes(StringPtr name, StringPtr source, bool http, _dword length, _dword offset,
                         const Hash128& digest, DownloadBlockPool* pool)
    : mRefCount(1), mName(name), mSource(source), mHttp(http ? 1 : 0), mOpenLength(length == _OPEN ? 1 : 0),
      mPending(0), mFailed(0), mInFlight(0), mStored(0), mRetryDelay(0),
      mRetryPause(_BAD_DIGEST_PAUSES), mRetryTime(0), mLength(length),
      mOffset(offset), mFinished(0), mDigest(digest), mBlock(_null), mCapacity(0), mPool(pool)
{
}

DownloadRes::~DownloadRes()
{
    ReleaseBlock();
}

// The block goes back with its full capacity, not mLength, so a later Take can hand it to a larger
// resource. Without a pool it is freed. Both fields are cleared so a second call does nothing.
void DownloadRes::ReleaseBlock()
{
    if (mBlock == _null)
        return;
    if (mPool != _null)
        mPool->Give(mBlock, mCapacity);
    else
        Memory::Free(mBlock);
    mBlock = _null;
    mCapacity = 0;
}

bool DownloadRes::Write(const void* data, _dword length, _dword offset)
{
    // A pending or failed resource refuses bytes, so the block cannot change while Check reads it
    // outside the lock.
    if (mPending || mFailed)
        return _false;
    // With an open length, the first write's count becomes the whole length. For example, one
    // write of 500 bytes sets both mLength and mFinished to 500, which completes the resource at
    // once.
    if (mLength == _OPEN)
    {
        mLength = length;
        mFinished = length;
    }
    else
    {
        // Both sums are done in 64 bits so a large offset cannot wrap around the check. Bytes that
        // would pass the length are refused and not counted.
        if ((_qword) mFinished + length > mLength || (_qword) offset + length > mLength)
        {
            ReportAssertion(L"mFinished + length <= mLength", L"Source\\Storage\\DownloadRes", 110);
            return _false;
        }
        mFinished += length;
    }
    if (data != _null && length != 0)
    {
        // The block is sized for the whole resource on the first write that has bytes, so every
        // later offset below mLength falls inside it.
        if (mBlock == _null && mPool != _null)
            mBlock = mPool->Take(mLength, mCapacity);
        else if (mBlock == _null)
        {
            mBlock = static_cast<_byte*>(Memory::Allocate(mLength));
            mCapacity = mBlock != _null ? mLength : 0;
        }
        // Bytes that find no block are missed by the digest check.
        if (mBlock != _null)
            Memory::Copy(mBlock + offset, data, length);
    }
    // Only the write that brings the count to mLength returns true. mPending then blocks further
    // writes until Conclude clears it.
    if (mFinished != mLength)
        return _false;
    mPending = 1;
    return _true;
}

void DownloadRes::Reset(bool verbose)
{
    ReleaseBlock();
    mFinished = 0;
    mPending = 0;
    mStored = 0;
    if (mOpenLength)
        mLength = _OPEN;
    // Only a resource of length 0 that has not failed is checked here. An open length is _OPEN
    // rather than 0, so it waits for Write like any resource with bytes.
    if (mLength != 0 || mFailed)
        return;
    // No bytes to wait for: checked and stored now, and a digest that no
    // bytes match is reported once and leaves the resource unfinished.
    Outcome outcome = Check(verbose);
    if (outcome == _BAD_DIGEST)
        mFailed = 1;
    else
        mStored = outcome == _STORED ? 1 : 0;
}

DownloadRes::Outcome DownloadRes::Check(bool verbose)
{
    const _byte* data = mBlock;
    // Without a block the digest is taken over no bytes at all, so a resource whose bytes found no
    // block fails a known digest.
    _dword length = mBlock != _null ? mLength : 0;
    Hash128 digest = ComputeMd5Variant(data, length);
    // A default Hash128 as the expected digest accepts any bytes. On a mismatch the computed
    // digest is logged and _BAD_DIGEST returns before anything is stored.
    if (mDigest.NotEquals(Hash128()) && mDigest.NotEquals(digest))
    {
        String text = digest.ToHexString();
        if (mHttp)
            LogFailure(L"[DL] Bad checksum : %ls (%ls) - %ls", mName.Get(), WebAddress::ForLog(mSource).Get(),
                       text.Get());
        else
            LogFailure(L"[DL] Bad checksum : %ls - %ls", mName.Get(), text.Get());
        return _BAD_DIGEST;
    }
    if (verbose)
    {
        String text = digest.ToHexString();
        if (mHttp)
            LogTrace(L"[DL] Finish resource : %ls (%ls) - %ls", mName.Get(), WebAddress::ForLog(mSource).Get(),
                     text.Get());
        else
            LogTrace(L"[DL] Finish resource : %ls - %ls", mName.Get(), text.Get());
    }
    return Store() ? _STORED : _NOT_STORED;
}

bool DownloadRes::Store()
{
    IResourceManager* manager = Kernel::GetResourceManager();
    wchar_t safe[_NAME_CHARS];
    // The name must stay confined under an empty base before the manager is asked. A name that
    // would escape is logged and refused, which gives _NOT_STORED.
    if (Path::CombinePathConfined(safe, _NAME_CHARS, L"", mName) == _null)
    {
        LogFailure(L"[DL] Unsafe resource name refused : %ls", mName.Get());
        return _false;
    }
    if (manager == _null)
        return _false;
    // No block means no bytes were kept, either because the length is 0 or because the allocation
    // failed, so the resource is written empty.
    if (mBlock == _null)
        return manager->WriteResource(mName, _null, 0, mDigest);

    const _byte* data = mBlock;
    _dword length = mLength;
    MemBuffer plain;
    // Compressed bytes are expanded before storing only when the manager's IsEnabled is false. If
    // decompression fails, the failure is logged and the bytes are stored as received.
    if (Compression::IsCompressed(data, length) && !manager->IsEnabled())
    {
        plain.Attach(mBlock, mLength, _false);
        if (Compression::DecompressBuffer(plain))
        {
            data = plain.GetData();
            length = plain.GetSize();
        }
        else
        {
            LogFailure(L"[DL] Decompress resource fail: %ls(%ls)", mName.Get(), WebAddress::ForLog(mSource).Get());
        }
    }
    // A resource from an http source is written as a loose resource; one from a path is written
    // through WriteResource.
    bool stored = mHttp ? manager->WriteLooseResource(mName, data, length, mDigest)
                        : manager->WriteResource(mName, data, length, mDigest);
    if (!stored)
        LogFailure(L"[DL] Store resource fail : %ls", mName.Get());
    return stored;
}

void DownloadRes::Conclude(Outcome outcome, bool verbose)
{
    // A bad digest resets the resource so its bytes are fetched again. Any other outcome leaves
    // mFinished equal to mLength with mPending cleared, so IsFinished holds, and the block goes
    // back to the pool at once.
    mPending = 0;
    if (outcome == _BAD_DIGEST)
    {
        Reset(verbose);
        return;
    }
    mStored = outcome == _STORED ? 1 : 0;
    ReleaseBlock();
}

} // namespace Tavro
