// Queue: a first-in, first-out container on a ring.
//
// Five fields: capacity, length, front (the oldest element), back (where the
// next element goes) and a ring of capacity + 1 slots, so that back never
// meets front while elements are held. A full queue grows by its current
// capacity, 16 when it is 0; the elements then move in order to the start of
// the new ring.
#pragma once

#include "Common/ContainerBlock.h"
#include "Common/Log.h"

namespace Tavro
{

template <typename T>
class Queue
{
public:
    Queue() : mCapacity(0), mLength(0), mFront(0), mBack(0), mData(_null) {}
    ~Queue() { ContainerBlock<T>::Destroy(mData, Slots()); }

    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    _dword GetLength() const { return mLength; }
    _dword GetCapacity() const { return mCapacity; }

    // A held position i: front <= i < back, or, when the ring wraps,
    // i < back or front <= i <= capacity.
    bool IsIndexValid(_dword index) const
    {
        if (mFront <= mBack)
            return mFront <= index && index < mBack;
        return index < mBack || (mFront <= index && index <= mCapacity);
    }

    // Appends the value at the back; false when the ring could not grow.
    bool Enqueue(const T& value)
    {
        if (mLength == mCapacity)
        {
            if (ContainerBlock<T>::Holds(mData, Slots(), &value))
            {
                T copy(value);
                return Enqueue(copy);
            }
            if (!Grow())
                return false;
        }
        mData[mBack] = value;
        mBack = (mBack + 1) % Slots();
        mLength++;
        return true;
    }

    // The oldest element.
    T& Front()
    {
        if (!IsIndexValid(mFront))
        {
            ReportAssertion(L"IsIndexValid( mFront )", L"Common/Queue.h", 117);
            return ContainerBlock<T>::Fallback();
        }
        return mData[mFront];
    }

    // Drops the oldest element; false when the queue is empty. Its slot keeps
    // the old content until it is overwritten.
    bool Dequeue()
    {
        if (mLength == 0)
            return false;
        mFront = (mFront + 1) % Slots();
        mLength--;
        return true;
    }

private:
    _dword Slots() const { return mData == _null ? 0 : mCapacity + 1; }

    bool Grow()
    {
        _dword capacity = ContainerBlock<T>::Grown(mCapacity, mCapacity);
        if (capacity == 0 || capacity + 1 == 0)
            return false;
        T* ring = ContainerBlock<T>::Make(capacity + 1);
        if (ring == _null)
            return false;
        for (_dword i = 0; i < mLength; i++)
            ring[i] = mData[(mFront + i) % Slots()];
        ContainerBlock<T>::Destroy(mData, Slots());
        mData     = ring;
        mCapacity = capacity;
        mFront    = 0;
        mBack     = mLength;
        return true;
    }

    _dword mCapacity;
    _dword mLength;
    _dword mFront;
    _dword mBack;
    T* mData;
};

} // namespace Tavro
