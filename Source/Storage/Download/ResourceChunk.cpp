// ResourceChunk: the missing spans of a chunk.
#include "Storage/Download/ResourceChunk.h"

#include "Common/Log.h"

namespace Tavro
{

// Only a chunk whose fragment list is empty gets the span, and an empty or inverted span adds
// nothing. For example, MarkMissing(0, 65536) leaves the pairs {0, 0} and {65536, -1}.
void ResourceChunk::MarkMissing(_dword begin, _dword end)
{
    if (mFrags.GetLength() != 0 || end <= begin)
        return;
    mFrags.Add(ChunkFragment{begin, 0});
    mFrags.Add(ChunkFragment{end, -1});
}

void ResourceChunk::Take(_dword offset, _dword length, Array<ChunkPiece>& pieces)
{
    _dword count = mFrags.GetLength();
    if (count < 2 || length == 0)
        return;
    TAVRO_ASSERT(mFrags[0].mFlag == 0);
    TAVRO_ASSERT(mFrags[count - 1].mFlag == -1);
    // The block end is computed in 64 bits, so offset + length cannot wrap past 0xFFFFFFFF and
    // land below the offset.
    _qword blockEnd = (_qword) offset + length;
    if (blockEnd <= mFrags[0].mOffset || offset >= mFrags[count - 1].mOffset)
        return;

    Array<ChunkFragment> kept;
    // Each missing span is clipped to the block. A span the block misses is kept whole. A span it
    // overlaps gives its overlap as a piece and keeps up to two remainders. For example, missing
    // [0, 100) with the block [40, 60) gives the piece {40, 20} and keeps [0, 40) and [60, 100).
    for (_dword i = 0; i + 1 < count; i += 2)
    {
        _dword a = mFrags[i].mOffset;
        _dword b = mFrags[i + 1].mOffset;
        _dword from = offset > a ? offset : a;
        _dword to = blockEnd < b ? (_dword) blockEnd : b;
        if (from >= to)
        {
            kept.Add(mFrags[i]);
            kept.Add(mFrags[i + 1]);
            continue;
        }
        pieces.Add(ChunkPiece{from, to - from});
        if (a < from)
        {
            kept.Add(ChunkFragment{a, 0});
            kept.Add(ChunkFragment{from, -1});
        }
        if (to < b)
        {
            kept.Add(ChunkFragment{to, 0});
            kept.Add(ChunkFragment{b, -1});
        }
    }
    mFrags = kept;
    if (mFrags.GetLength() == 0)
        mFlag = _COMPLETE;
}

void ResourceChunk::Restart()
{
    mFlag = 0;
    mFrags.FreeData();
}

bool ResourceChunk::RemoveResource(DownloadRes* res)
{
    for (_dword i = 0; i < mReses.GetLength(); i++)
    {
        if (mReses[i].mRes == res)
            return mReses.RemoveAt(i);
    }
    return _false;
}

} // namespace Tavro
