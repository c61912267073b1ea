// AttemptBody: the body of a download that hands its bytes to a callback,
// kept as the attempt that is delivering sends it. A new attempt (offset 0)
// drops whatever an earlier, broken one left behind, so that a parser never
// sees two answers glued together.
//
// The block grows by doubling: a body costs time in proportion to its size,
// however small its blocks come. A block that cannot be kept (no memory for
// it, or bytes missing before it) spoils the attempt: its bytes are dropped,
// and every later block of that attempt too, so that a body cut short is
// never taken for the whole answer. So does a body past the largest one
// WebTransfer keeps in memory, or past a smaller limit of the body's own.
//
// A body may go on from bytes that earlier downloads kept (Resume): the
// attempts' offsets then count after them, and a new attempt drops only
// what the attempt before it brought.
#pragma once

#include "Common/MemBuffer.h"
#include "Common/Types.h"

namespace Tavro
{

class AttemptBody
{
public:
    AttemptBody();

    AttemptBody(const AttemptBody&) = delete;
    AttemptBody& operator=(const AttemptBody&) = delete;

    // Frees the bytes; nothing is spoiled any more. The limit stays.
    void Clear();

    // Clears the body and takes the kept bytes (the buffer is left empty)
    // as its first ones: every attempt goes on after them.
    void Resume(MemBuffer& kept);

    // The bytes taken with Resume.
    _dword GetKept() const { return mKept; }

    // The largest body taken (0: the largest one WebTransfer keeps in
    // memory, which also bounds a larger limit).
    void SetLimit(_dword largest) { mLimit = largest; }

    // True when the current attempt was spoiled by a body past the limit.
    bool IsPastLimit() const { return mPastLimit; }

    // Keeps size bytes found at offset within the current attempt (after
    // the kept bytes); false when the attempt is spoiled.
    bool Receive(const void* data, _dword size, _dword offset);

    // Receive as a WebTransfer data callback: userA is the body.
    static void Collect(const void* data, _dword size, _dword offset, uintptr_t body, uintptr_t);

    // Moves the bytes of the last attempt into the buffer (emptied first),
    // fitted to their size, and clears the body. False, with the buffer
    // empty, when that attempt was spoiled.
    bool MoveTo(MemBuffer& buffer);

    _dword GetSize() const { return mBytes.GetSize(); }

private:
    void Spoil();

    MemBuffer mBytes;     // the current attempt's bytes; room kept between attempts
    _dword    mLimit;     // 0: WebTransfer's largest body
    _dword    mKept;      // the first bytes, from earlier downloads
    bool      mSpoiled;   // the current attempt lost bytes
    bool      mPastLimit; // ... because its body went past the limit
};

} // namespace Tavro
