// DownloadRes: one resource being fetched. The received bytes collect in a
// block of the resource downloader's pool; once the last byte has arrived
// the resource is checked against its digest and stored through the
// resource manager, and the block goes back to the pool.
//
// Checking and storing (digest, decompression, the archive write) is heavy
// and must not run under the resource downloader's lock. Write therefore
// only marks a resource whose bytes are complete as pending; its owner runs
// Check outside the lock and then Conclude under it. A pending resource does
// not count as finished and receives no bytes.
#pragma once

#include "Common/DoublingPause.h"
#include "Common/Hash128.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class DownloadBlockPool;

class DownloadRes
{
public:
    // The length of a resource whose length is not known yet.
    static constexpr _dword _OPEN = 0xFFFFFFFF;
    // The pool (the resource downloader's, used under its lock) gives the
    // blocks; without one they come from the heap.
    DownloadRes(StringPtr name, StringPtr source, bool http, _dword length, _dword offset,
                const Hash128& digest, DownloadBlockPool* pool = _null);
    ~DownloadRes();

    DownloadRes(const DownloadRes&) = delete;
    DownloadRes& operator=(const DownloadRes&) = delete;

    // All bytes arrived, checked and stored (or nothing to store).
    bool IsFinished() const { return mFinished == mLength && !mPending && !mFailed; }
    bool HasLength() const { return mLength != _OPEN; }

    // Bytes at an offset inside the resource; an open length becomes the
    // count. The bytes that complete the resource make it pending (true).
    bool Write(const void* data, _dword length, _dword offset);

    // Forgets the bytes: the block goes, the count drops to 0 and a length
    // that was open at creation is open again. A resource of length 0 is
    // checked and stored at once.
    void Reset(bool verbose);

    enum Outcome
    {
        _STORED,      // the bytes match the digest (or none is known) and were stored
        _NOT_STORED,  // they match, but the name or the write was refused
        _BAD_DIGEST,  // they do not match: logged, to be fetched again
    };

    // The heavy part, outside the lock: digest, decompression, storage.
    Outcome Check(bool verbose);

    // Under the lock, after Check: the resource is finished, or reset after
    // a bad digest so that its bytes are fetched again.
    void Conclude(Outcome outcome, bool verbose);

    _dword      mRefCount;
    String      mName;      // the name under which it is stored
    String      mSource;    // a URL ("http://...") or a canonical path
    _byte       mHttp;
    _byte       mOpenLength; // the length was unknown at creation
    _byte       mPending;    // complete, waiting for Check
    _byte       mFailed;     // length 0 with a digest that no bytes match: reported, never finished
    _byte       mInFlight;   // a file request for it is queued
    _byte       mStored;     // Check stored it
    _dword      mRetryDelay; // ms before the next fetch after a bad digest; 0 before the first
    DoublingPause mRetryPause; // the pause after the next bad digest
    _dword      mRetryTime;  // the clock time before which it is not fetched again
    _dword      mLength;
    _dword      mOffset;
    _dword      mFinished;
    Hash128     mDigest;
    _byte*      mBlock;     // the received bytes (mLength of them), or null
    _dword      mCapacity;  // the block's size

private:
    bool Store();
    void ReleaseBlock();

    DownloadBlockPool* mPool;
};

} // namespace Tavro
