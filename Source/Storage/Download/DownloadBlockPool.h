// DownloadBlockPool: the blocks in which resources being downloaded collect
// their bytes. A block comes back once its resource is checked and stored,
// and goes to the next resource that fits in it, so that received bytes land
// in memory that is already mapped and touched. Used under the resource
// downloader's lock.
#pragma once

#include "Common/Array.h"
#include "Common/Types.h"

namespace Tavro
{

class DownloadBlockPool
{
public:
    // What the pool keeps at most; blocks beyond it are freed.
    static constexpr _dword _KEPT_BLOCKS = 32;
    static constexpr _qword _KEPT_BYTES = 64ull * 1024 * 1024;
    // New blocks are made in whole steps of this size.
    static constexpr _dword _STEP = 65536;

    DownloadBlockPool();
    ~DownloadBlockPool();

    DownloadBlockPool(const DownloadBlockPool&) = delete;
    DownloadBlockPool& operator=(const DownloadBlockPool&) = delete;

    // A block of at least size bytes (size > 0): the smallest kept one that
    // fits, else a new one; its capacity goes to capacity. Null when memory
    // runs out.
    _byte* Take(_dword size, _dword& capacity);
    // Keeps the block for a later Take, or frees it when the pool is full.
    // Null is ignored.
    void Give(_byte* block, _dword capacity);

    _dword GetKeptCount() const { return mBlocks.GetLength(); }

private:
    struct Block
    {
        _byte* mData;
        _dword mCapacity;
    };

    Array<Block> mBlocks;
    _qword       mKept;
};

} // namespace Tavro
