// The blocks of resources being downloaded, kept for the next ones.
#include "Storage/Download/DownloadBlockPool.h"

#include "Common/Memory.h"

namespace Tavro
{

DownloadBlockPool::DownloadBlockPool() : mKept(0)
{
}

DownloadBlockPool::~DownloadBlockPool()
{
    for (_dword i = 0; i < mBlocks.GetLength(); i++)
        Memory::Free(mBlocks[i].mData);
}

// Best fit: the loop keeps the smallest kept block whose capacity is at least size, with (_dword)
// -1 meaning none found yet. A reused block leaves the array, and its bytes stop counting toward
// mKept.
_byte* DownloadBlockPool::Take(_dword size, _dword& capacity)
{
    _dword best = (_dword) -1;
    for (_dword i = 0; i < mBlocks.GetLength(); i++)
    {
        if (mBlocks[i].mCapacity >= size && (best == (_dword) -1 || mBlocks[i].mCapacity < mBlocks[best].mCapacity))
            best = i;
    }
    if (best != (_dword) -1)
    {
        Block block = mBlocks[best];
        mBlocks.RemoveAt(best);
        mKept -= block.mCapacity;
        capacity = block.mCapacity;
        return block.mData;
    }
    // A new block is rounded up to a whole _STEP, so size 70000 gives 131072. When the rounded
    // size does not fit under Memory::_SIZE_LIMIT, the exact size is asked for instead. A failed
    // allocation reports capacity 0.
    _qword rounded = ((_qword) size + _STEP - 1) / _STEP * _STEP;
    _dword wanted = rounded < Memory::_SIZE_LIMIT ? (_dword) rounded : size;
    _byte* data = static_cast<_byte*>(Memory::Allocate(wanted));
    capacity = data != _null ? wanted : 0;
    return data;
}

void DownloadBlockPool::Give(_byte* block, _dword capacity)
{
    if (block == _null)
        return;
    // The block is freed rather than kept when the pool already holds _KEPT_BLOCKS blocks, or when
    // its capacity would push the kept bytes past _KEPT_BYTES.
    if (mBlocks.GetLength() >= _KEPT_BLOCKS || mKept + capacity > _KEPT_BYTES)
    {
        Memory::Free(block);
        return;
    }
    Block kept = {block, capacity};
    mBlocks.Add(kept);
    mKept += capacity;
}

} // namespace Tavro
