// A download range's bytes shared with a reader while they arrive.
#include "Platform/Net/WebRangeView.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "Common/Log.h"

namespace Tavro
{

WebRangeView::WebRangeView()
    : mEvent(CreateEventW(_null, FALSE, FALSE, _null)), mBytes(_null), mCapacity(0), mLength(0), mCount(0),
      mGeneration(0), mState(_FAILED), mWaiting(0)
{
    InitializeCriticalSection(&mLock);
}

WebRangeView::~WebRangeView()
{
    Free();
    if (mEvent != _null)
        CloseHandle(mEvent);
    DeleteCriticalSection(&mLock);
}

bool WebRangeView::Prepare(_dword length)
{
    EnterCriticalSection(&mLock);
    InterlockedIncrement(&mGeneration);
    InterlockedExchange(&mCount, 0);
    bool ready = _true;
    if (length > mCapacity || mBytes == _null)
    {
        std::free(mBytes);
        mCapacity = 0;
        mBytes = (_byte*) std::malloc(length != 0 ? length : 1);
        ready = mBytes != _null;
        if (ready)
            mCapacity = length;
        else
            LogFailure(L"[KL] Out of memory (%u bytes)", (unsigned) length);
    }
    mLength = ready ? length : 0;
    InterlockedExchange(&mState, ready ? _ARRIVING : _FAILED);
    LeaveCriticalSection(&mLock);
    return ready;
}

void WebRangeView::Free()
{
    EnterCriticalSection(&mLock);
    InterlockedExchange(&mState, _FAILED);
    std::free(mBytes);
    mBytes = _null;
    mCapacity = 0;
    mLength = 0;
    InterlockedExchange(&mCount, 0);
    LeaveCriticalSection(&mLock);
    Wake();
}

void WebRangeView::TradeBlocks(WebRangeView& other)
{
    EnterCriticalSection(&mLock);
    EnterCriticalSection(&other.mLock);
    std::swap(mBytes, other.mBytes);
    std::swap(mCapacity, other.mCapacity);
    // Neither view's bytes are what they were.
    for (WebRangeView* view : {this, &other})
    {
        InterlockedExchange(&view->mState, _FAILED);
        InterlockedExchange(&view->mCount, 0);
        view->mLength = 0;
    }
    LeaveCriticalSection(&other.mLock);
    LeaveCriticalSection(&mLock);
}

void WebRangeView::Cut()
{
    InterlockedCompareExchange(&mState, _FAILED, _ARRIVING);
    Wake();
}

bool WebRangeView::Write(_dword offset, const void* bytes, _dword count)
{
    EnterCriticalSection(&mLock);
    // The bytes below the count are the reader's: a write may go over them
    // again (a resumed attempt) but leaves no gap.
    bool fits = mBytes != _null && InterlockedCompareExchange(&mState, 0, 0) == _ARRIVING &&
                offset <= mLength && count <= mLength - offset &&
                offset <= (_dword) InterlockedCompareExchange(&mCount, 0, 0);
    if (fits)
    {
        std::memcpy(mBytes + offset, bytes, count);
        // A resumed attempt writes after what is published; bytes written
        // again below it are the same resource's.
        if (offset + count > (_dword) InterlockedCompareExchange(&mCount, 0, 0))
            Publish(offset + count);
    }
    LeaveCriticalSection(&mLock);
    return fits;
}

void WebRangeView::Restart()
{
    EnterCriticalSection(&mLock);
    InterlockedIncrement(&mGeneration);
    InterlockedExchange(&mCount, 0);
    LeaveCriticalSection(&mLock);
    Wake();
}

void WebRangeView::End(bool complete)
{
    InterlockedCompareExchange(&mState, complete ? _COMPLETE : _FAILED, _ARRIVING);
    Wake();
}

_dword WebRangeView::Peek(State& state, _dword& generation) const
{
    state = (State) InterlockedCompareExchange(const_cast<volatile LONG*>(&mState), 0, 0);
    generation = (_dword) InterlockedCompareExchange(const_cast<volatile LONG*>(&mGeneration), 0, 0);
    return (_dword) InterlockedCompareExchange(const_cast<volatile LONG*>(&mCount), 0, 0);
}

void WebRangeView::WaitForMore(_dword have, _dword generation, _dword milliseconds)
{
    if (mEvent == _null)
    {
        Sleep(1);
        return;
    }
    InterlockedExchange(&mWaiting, 1);
    // What came between the reader's last look and its mark would find no
    // one waiting: looked at again after the mark.
    State state;
    _dword now;
    _dword count = Peek(state, now);
    if (count <= have && state == _ARRIVING && now == generation)
        WaitForSingleObject(mEvent, milliseconds);
    InterlockedExchange(&mWaiting, 0);
}

void WebRangeView::Publish(_dword count)
{
    InterlockedExchange(&mCount, (LONG) count);
    Wake();
}

void WebRangeView::Wake()
{
    if (mEvent != _null && InterlockedExchange(&mWaiting, 0) != 0)
        SetEvent(mEvent);
}

} // namespace Tavro
