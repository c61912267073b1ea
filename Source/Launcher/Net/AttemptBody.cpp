// AttemptBody: the last attempt's bytes of a callback-form download.
#include "Launcher/Net/AttemptBody.h"

#include "Common/Log.h"
#include "Platform/Net/WebTransfer.h"

namespace Tavro
{

namespace
{

// The first block: most answers fit it.
const _dword _FIRST_BLOCK = 4096;

} // namespace

// A limit of 0 means WebTransfer's largest body.
AttemptBody::AttemptBody() : mLimit(0), mKept(0), mSpoiled(_false), mPastLimit(_false)
{
}

void AttemptBody::Clear()
{
    mBytes.Clear();
    mKept = 0;
    mSpoiled = _false;
    mPastLimit = _false;
}

void AttemptBody::Resume(MemBuffer& kept)
{
    // Clearing first drops the earlier bytes and the spoil marks, so mKept equals exactly the
    // bytes taken.
    Clear();
    mBytes.MoveFrom(kept);
    mKept = mBytes.GetSize();
}

void AttemptBody::Spoil()
{
    // The loss is logged once per attempt, however many blocks follow.
    if (!mSpoiled)
        LogFailure(L"[MC] Download attempt dropped: %u bytes kept, the next block lost", mBytes.GetSize());
    mSpoiled = _true;
    mBytes.Truncate(0);
}

bool AttemptBody::Receive(const void* data, _dword size, _dword offset)
{
    if (offset == 0)
    {
        // A new attempt cuts back to the kept bytes: with 100 kept and 50 from a broken attempt,
        // 100 remain.
        mBytes.Truncate(mKept);
        mSpoiled = _false;
        mPastLimit = _false;
    }
    if (mSpoiled)
        return _false;
    // Kept in memory, the answer is bounded as every body in memory is.
    _dword largest = WebTransfer::GetLimits().mLargestBody;
    if (mLimit != 0 && mLimit < largest)
        largest = mLimit;
    // 64 bits, so that the kept bytes plus the offset cannot overflow; a block that repeats bytes
    // already held rewrites them from its position.
    _qword position = (_qword) mKept + offset;
    if (position <= mBytes.GetSize())
        mBytes.Truncate((_dword) position);
    // This form cannot overflow. With a largest of 1000, position 900 and size 200, 900 > 800, so
    // the block is dropped.
    if (size > largest || position > largest - size)
    {
        LogFailure(L"[MC] Download attempt dropped: more than %u bytes", largest);
        Spoil();
        mPastLimit = _true;
        return _false;
    }
    // A position past the held bytes leaves a gap, which spoils the attempt.
    if (position > mBytes.GetSize() || (size != 0 && data == _null) ||
        (mBytes.GetRoom() == 0 && !mBytes.Reserve(_FIRST_BLOCK)) || !mBytes.Append(data, size))
    {
        Spoil();
        return _false;
    }
    return _true;
}

void AttemptBody::Collect(const void* data, _dword size, _dword offset, uintptr_t body, uintptr_t)
{
    reinterpret_cast<AttemptBody*>(body)->Receive(data, size, offset);
}

bool AttemptBody::MoveTo(MemBuffer& buffer)
{
    buffer.Clear();
    bool kept = !mSpoiled;
    if (kept && mBytes.GetSize() != 0)
    {
        mBytes.Fit();
        buffer.MoveFrom(mBytes);
    }
    Clear();
    return kept;
}

} // namespace Tavro
