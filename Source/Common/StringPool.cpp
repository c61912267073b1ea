// StringPool: an arena of wide-text slices for the thread that makes it active.
#include "Common/String.h"
#include "Common/Memory.h"

namespace Tavro
{

// Each thread has its own active pool, and Take serves only the pool that is active on the calling
// thread.
thread_local StringPool* StringPool::sActive = _null;

StringPool::StringPool() : mCurrent(0), mUsed(0)
{
    for (_dword i = 0; i < _CHUNKS; i++)
        mChunks[i] = _null;
}

StringPool::~StringPool()
{
    // The destructor clears the active pointer only when it is this pool on the destroying thread.
    if (sActive == this)
        sActive = _null;
    for (_dword i = 0; i < _CHUNKS; i++)
        Memory::Free(mChunks[i]);
}

wchar_t* StringPool::Take(_dword chars)
{
    // Gives null when this pool is not active here, when one request is larger than a chunk, or
    // when every chunk has been used up.
    if (sActive != this || chars > _CHUNK_CHARS || mCurrent >= _CHUNKS)
        return _null;

    // A request that does not fit in the rest of the current chunk starts the next chunk, and the
    // old chunk's tail stays unused.
    if (mUsed + chars > _CHUNK_CHARS)
    {
        mCurrent++;
        mUsed = 0;
        if (mCurrent >= _CHUNKS)
            return _null;
    }

    // A chunk is allocated on first use and kept through Rewind, so later passes reuse the same
    // memory.
    if (mChunks[mCurrent] == _null)
    {
        mChunks[mCurrent] = static_cast<wchar_t*>(Memory::Allocate(_CHUNK_CHARS * sizeof(wchar_t)));
        if (mChunks[mCurrent] == _null)
            return _null;
    }

    wchar_t* slice = mChunks[mCurrent] + mUsed;
    mUsed += chars;
    return slice;
}

// After this, Take hands out the same memory again from the first chunk, overwriting any slice
// taken before.
void StringPool::Rewind()
{
    mCurrent = 0;
    mUsed    = 0;
}

} // namespace Tavro
