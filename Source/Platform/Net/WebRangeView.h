// WebRangeView: a block that one range of a download is written into where
// its bytes belong, for a reader on another thread that takes the bytes as
// they come rather than once the range is in (WebRange::mView).
//
// The transfer writes (Write) and ends the range (End); the reader reads the
// bytes below the published count, which never change while the generation
// stays the same: a transfer that has to begin the range again (Restart)
// raises the generation before it writes anything, so a reader that finds
// it raised after reading throws away what it read. The owner prepares the
// block while no transfer writes into it and frees it only while no reader
// runs; a transfer's write after the block was cut off or freed is refused.
#pragma once

#include <windows.h>

#include "Common/Types.h"

namespace Tavro
{

class WebRangeView
{
public:
    enum State
    {
        _ARRIVING = 0,  // bytes may still come
        _COMPLETE = 1,  // the range is in
        _FAILED = 2,    // the range will not come (or the owner cut it off)
    };

    WebRangeView();
    ~WebRangeView();

    WebRangeView(const WebRangeView&) = delete;
    WebRangeView& operator=(const WebRangeView&) = delete;

    // The owner, while no transfer writes and no reader reads: a block for a
    // range of length bytes (the block before is kept when it is large
    // enough: its pages are in use), and the range arriving from its start.
    // False, with the view failed, when no memory is left.
    bool Prepare(_dword length);

    // The owner: frees the block (the view fails).
    void Free();

    // The owner, while neither view is written or read: the two views trade
    // blocks.
    void TradeBlocks(WebRangeView& other);

    // The room of the block (0 without one).
    _dword GetCapacity() const { return mCapacity; }

    // The owner: a range still arriving fails, so that its reader stops
    // waiting; a complete one stays complete.
    void Cut();

    // The transfer: count bytes at offset from the range's start, which is
    // at most the count published. False when they do not fit the range,
    // would leave a gap, or the view no longer takes bytes.
    bool Write(_dword offset, const void* bytes, _dword count);

    // The transfer: the bytes before are void; the range arrives again from
    // its start.
    void Restart();

    // The transfer: the range is in, or will not come.
    void End(bool complete);

    // The reader: the bytes from the range's start (valid below the count).
    const _byte* GetBytes() const { return mBytes; }
    _dword GetLength() const { return mLength; }

    // The reader: the bytes in so far, the state and the generation, read
    // atomically one by one (the state first: a complete range has every
    // byte it ever gets published).
    _dword Peek(State& state, _dword& generation) const;

    // The reader: waits up to milliseconds for more than have bytes, a
    // generation other than the one given, or the range's end.
    void WaitForMore(_dword have, _dword generation, _dword milliseconds);
    // Whether a reader is in WaitForMore and no news has woken it yet.
    bool IsReaderWaiting() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&mWaiting), 0, 0) != 0; }

private:
    void Publish(_dword count);
    void Wake();

    CRITICAL_SECTION mLock;     // the transfer's writes against Prepare, Cut and Free
    HANDLE           mEvent;    // set when a waiting reader has news
    _byte*           mBytes;
    _dword           mCapacity;
    _dword           mLength;
    volatile LONG    mCount;
    volatile LONG    mGeneration;
    volatile LONG    mState;
    volatile LONG    mWaiting;  // 1 while the reader waits
};

} // namespace Tavro
