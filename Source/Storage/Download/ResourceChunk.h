// ResourceChunk: one 64 KB chunk of the remote pack: how often it was
// requested, which of its bytes are still missing, and which resources
// overlap it with the bytes each received from it.
//
// The missing bytes are a sorted list of fragment pairs: each missing span
// runs from a pair with flag 0 to the next pair, which has flag -1, so the
// flags alternate 0, -1, 0, -1. An empty list on a requested chunk means
// nothing is missing.
#pragma once

#include "Common/Array.h"
#include "Common/Types.h"

namespace Tavro
{

class DownloadRes;

struct ChunkFragment
{
    _dword mOffset;
    int    mFlag;
};

struct ChunkResource
{
    DownloadRes* mRes;
    _dword       mDelivered;
};

// One span of bytes that a block newly filled.
struct ChunkPiece
{
    _dword mOffset;
    _dword mLength;
};

class ResourceChunk
{
public:
    static constexpr _dword _SIZE = 65536;
    static constexpr int _COMPLETE = -1;

    ResourceChunk() : mFlag(0) {}

    // Never requested / requested n times / complete.
    bool IsComplete() const { return mFlag == _COMPLETE; }

    // A chunk without fragments gets [begin, end) as missing.
    void MarkMissing(_dword begin, _dword end);

    // Takes the block [offset, offset + length) out of the missing spans and
    // appends the parts it newly filled; every byte counts once, so a block
    // delivered twice fills nothing the second time. The chunk is complete
    // when no span is left.
    void Take(_dword offset, _dword length, Array<ChunkPiece>& pieces);

    // Back to the first state: never requested, no fragments.
    void Restart();

    bool RemoveResource(DownloadRes* res);

    int                  mFlag;
    Array<ChunkFragment> mFrags;
    Array<ChunkResource> mReses;
};

} // namespace Tavro
