// AttemptBody: the last attempt's bytes of a callback-form download.
#include "Launcher/AttemptBody.h"

#include <cstdlib>
#include <cstring>

#include "Common/Log.h"
#include "Common/Memory.h"
#include "Platform/WebTransfer.h"

namespace Tavro
{

namespace
{

// The first block: most answers fit it.
const _dword _FIRST_BLOCK = 4096;

} // namespace

// Starts with no block and no own limit: with mLimit 0 only WebTransfer's largest body bounds an
// answer (see Receive).
AttemptBody::AttemptBody() : mBytes(_null), mUsed(0), mCapacity(0), mLimit(0), mSpoiled(_false), mPastLimit(_false)
{
}

AttemptBody::~AttemptBody()
{
    Clear();
}

// mLimit is left as it is, so a limit set once still holds for the attempts and downloads that
// follow.
void AttemptBody::Clear()
{
    std::free(mBytes);
    mBytes = _null;
    mUsed = 0;
    mCapacity = 0;
    mSpoiled = _false;
    mPastLimit = _false;
}

// At least needed bytes of room: twice the block, or needed when that is
// more; false when the allocator gives no such block.
bool AttemptBody::Grow(_dword needed)
{
    if (needed <= mCapacity)
        return _true;
    // Example: capacity 0 and needed 10 give 4096; capacity 4096 and needed 5000 give 8192; needed
    // 20000 over 8192 gives 20000. The doubling is done in 64 bits so it cannot wrap before the
    // clamp below.
    _qword capacity = (_qword) mCapacity * 2;
    if (capacity < _FIRST_BLOCK)
        capacity = _FIRST_BLOCK;
    if (capacity < needed)
        capacity = needed;
    if (capacity >= Memory::_SIZE_LIMIT)
        capacity = needed < Memory::_SIZE_LIMIT ? Memory::_SIZE_LIMIT - 1 : needed;
    _byte* block = (_byte*) Memory::AllocateRuntime((size_t) capacity);
    if (block == _null)
    {
        LogFailure(L"[KL] Out of memory (%llu bytes)", (unsigned long long) capacity);
        return _false;
    }
    // Keeps the bytes already received before the old block is freed.
    if (mUsed != 0)
        std::memcpy(block, mBytes, mUsed);
    std::free(mBytes);
    mBytes = block;
    mCapacity = (_dword) capacity;
    return _true;
}

void AttemptBody::Spoil()
{
    // Logged only on the first drop, so the blocks that keep arriving after it add nothing to the
    // log.
    if (!mSpoiled)
        LogFailure(L"[MC] Download attempt dropped: %u bytes kept, the next block lost", mUsed);
    mSpoiled = _true;
    mUsed = 0;
}

bool AttemptBody::Receive(const void* data, _dword size, _dword offset)
{
    // Offset 0 starts a new attempt, such as a retry from the beginning, and clears the last
    // attempt's spoiled and past-limit marks.
    if (offset == 0)
    {
        mUsed = 0;
        mSpoiled = _false;
        mPastLimit = _false;
    }
    if (mSpoiled)
        return _false;
    // A block at an earlier offset overwrites from there: the bytes past it are dropped, so only
    // the latest attempt's bytes remain.
    if (offset < mUsed)
        mUsed = offset;
    // Kept in memory, the answer is bounded as every body in memory is.
    _dword largest = WebTransfer::GetLimits().mLargestBody;
    if (mLimit != 0 && mLimit < largest)
        largest = mLimit;
    // Written as offset > largest - size so the sum cannot wrap: with largest 1000, size 600 and
    // offset 500, 500 > 400 and the attempt is refused.
    if (size > largest || offset > largest - size)
    {
        LogFailure(L"[MC] Download attempt dropped: more than %u bytes", largest);
        Spoil();
        mPastLimit = _true;
        return _false;
    }
    // A gap (an offset past the bytes held), a null pointer with data, or no room spoils the
    // attempt; later blocks then return false until offset 0 starts again.
    if (offset > mUsed || size > 0xFFFFFFFFu - offset || (size != 0 && data == _null) || !Grow(offset + size))
    {
        Spoil();
        return _false;
    }
    if (size != 0)
        std::memcpy(mBytes + mUsed, data, size);
    mUsed += size;
    return _true;
}

// body carries this object's address; Receive's result is dropped because the spoiled mark already
// records a failure for MoveTo.
void AttemptBody::Collect(const void* data, _dword size, _dword offset, uintptr_t body, uintptr_t)
{
    reinterpret_cast<AttemptBody*>(body)->Receive(data, size, offset);
}

bool AttemptBody::MoveTo(MemBuffer& buffer)
{
    buffer.Clear();
    // A spoiled attempt gives false and an empty buffer; an attempt with no bytes gives true and
    // an empty buffer. Both reset the body.
    if (mSpoiled || mUsed == 0)
    {
        bool kept = !mSpoiled;
        Clear();
        return kept;
    }
    _byte* bytes = mBytes;
    // Trims when more than an eighth is unused: 3192 of 8192 free for 5000 bytes is over 625, so
    // realloc shrinks it; a failing realloc keeps the larger block.
    if (mCapacity - mUsed > mUsed / 8)
    {
        _byte* fitted = (_byte*) std::realloc(bytes, mUsed);
        bytes = fitted != _null ? fitted : bytes;
    }
    // The buffer takes over the block; mBytes is nulled first so that Clear does not free it.
    buffer.Attach(bytes, mUsed, _false);
    buffer.mOwned = _true;
    mBytes = _null;
    Clear();
    return _true;
}

} // namespace Tavro
