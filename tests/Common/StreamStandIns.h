// The two ends of a streamed decompression in tests: a reader that hands
// out its bytes a chunk at a time (and fails from a set position on), and a
// writer that keeps what it is given (and fails past a set count).
#pragma once

#include <string.h>

#include <vector>

#include "Common/Types.h"

namespace TavroTest
{

struct ChunkReader
{
    const Tavro::_byte* mData;
    Tavro::_dword       mSize;
    Tavro::_dword       mChunk;
    Tavro::_dword       mPosition = 0;
    Tavro::_dword       mFailAt = 0xFFFFFFFF;  // a read starting at or beyond this position fails
    Tavro::_dword       mCalls = 0;

    ChunkReader(const Tavro::_byte* data, Tavro::_dword size, Tavro::_dword chunk)
        : mData(data), mSize(size), mChunk(chunk)
    {
    }
    ChunkReader(const std::vector<Tavro::_byte>& data, Tavro::_dword chunk)
        : ChunkReader(data.data(), (Tavro::_dword) data.size(), chunk)
    {
    }

    static bool Read(void* self, void* buffer, Tavro::_dword& length)
    {
        ChunkReader& r = *(ChunkReader*) self;
        r.mCalls++;
        if (r.mPosition >= r.mFailAt)
            return false;
        Tavro::_dword count = r.mSize - r.mPosition;
        if (count > length)
            count = length;
        if (count > r.mChunk)
            count = r.mChunk;
        memcpy(buffer, r.mData + r.mPosition, count);
        r.mPosition += count;
        length = count;
        return true;
    }
};

struct ByteWriter
{
    std::vector<Tavro::_byte> mOutput;
    Tavro::_dword             mFailAfter = 0xFFFFFFFF;  // a write that would pass this many bytes fails

    static bool Write(void* self, const void* buffer, Tavro::_dword& length)
    {
        ByteWriter& w = *(ByteWriter*) self;
        if (w.mOutput.size() + length > w.mFailAfter)
            return false;
        w.mOutput.insert(w.mOutput.end(), (const Tavro::_byte*) buffer, (const Tavro::_byte*) buffer + length);
        return true;
    }
};

} // namespace TavroTest
