// Array: a growable array of elements of one type.
//
// Three fields: capacity, length and the element block (null while the
// capacity is 0). A full array grows by its current capacity, 16 when it is
// 0, so capacities run 16, 32, 64 and so on; it never shrinks. Elements move
// into a new block by copy-assignment.
#pragma once

#include "Common/ContainerBlock.h"
#include "Common/Log.h"

namespace Tavro
{

template <typename T>
class Array
{
public:
    Array() : mCapacity(0), mLength(0), mData(_null) {}

    // Same capacity and length, in a block of our own.
    Array(const Array& other) : mCapacity(0), mLength(0), mData(ContainerBlock<T>::Make(other.mCapacity))
    {
        if (mData != _null)
            mCapacity = other.mCapacity;
        CopyFrom(other);
    }

    // A deep copy: the elements are assigned into a block of our own.
    Array& operator=(const Array& other)
    {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }

    ~Array() { FreeData(); }

    _dword GetLength() const { return mLength; }
    _dword GetCapacity() const { return mCapacity; }
    T* GetData() { return mData; }
    const T* GetData() const { return mData; }

    bool IsIndexValid(_dword index) const { return index < mLength; }

    const T& operator[](_dword index) const
    {
        if (!IsIndexValid(index))
        {
            ReportAssertion(L"IsIndexValid( index )", L"Common/Array.h", 100);
            return ContainerBlock<T>::Fallback();
        }
        return mData[index];
    }

    T& operator[](_dword index)
    {
        if (!IsIndexValid(index))
        {
            ReportAssertion(L"IsIndexValid( index )", L"Common/Array.h", 102);
            return ContainerBlock<T>::Fallback();
        }
        return mData[index];
    }

    T& GetLast()
    {
        if (mLength == 0)
        {
            ReportAssertion(L"mLength > 0", L"Common/Array.h", 112);
            return ContainerBlock<T>::Fallback();
        }
        return mData[mLength - 1];
    }

    // Appends the value and returns its index; -1 when the block could not
    // grow. The value may be one of our own elements.
    _dword Add(const T& value)
    {
        if (mLength == mCapacity)
        {
            if (ContainerBlock<T>::Holds(mData, mCapacity, &value))
            {
                T copy(value);
                return Add(copy);
            }
            if (!Grow(mCapacity))
                return (_dword) -1;
        }
        mData[mLength] = value;
        return mLength++;
    }

    // Puts the value at index, moving the later elements up by one. An index
    // equal to the length appends; an index above it does nothing (false).
    bool Insert(const T& value, _dword index)
    {
        if (index > mLength)
            return false;
        if (index == mLength)
            return Add(value) != (_dword) -1;
        if (ContainerBlock<T>::Holds(mData, mCapacity, &value))
        {
            T copy(value);
            return Insert(copy, index);
        }
        if (mLength == mCapacity && !Grow(mCapacity))
            return false;
        for (_dword i = mLength; i > index; i--)
            mData[i] = mData[i - 1];
        mData[index] = value;
        mLength++;
        return true;
    }

    // Takes out element index, moving the later elements down by one. The
    // last slot keeps its old content until it is overwritten or destroyed.
    bool RemoveAt(_dword index)
    {
        if (index >= mLength)
            return false;
        for (_dword i = index + 1; i < mLength; i++)
            mData[i - 1] = mData[i];
        mLength--;
        return true;
    }

    // Takes out the first element equal to the value; false when none.
    bool Remove(const T& value)
    {
        for (_dword i = 0; i < mLength; i++)
        {
            if (mData[i] == value)
                return RemoveAt(i);
        }
        return false;
    }

    // Grows the capacity by step (16 when step is 0). False, with the array
    // unchanged, when no larger block can be had.
    bool Grow(_dword step)
    {
        _dword capacity = ContainerBlock<T>::Grown(mCapacity, step);
        return capacity != 0 && ContainerBlock<T>::Resize(mData, mCapacity, capacity, mLength);
    }

    // Exchanges blocks, lengths and capacities with the other array; nothing
    // is copied or allocated.
    void Swap(Array& other)
    {
        _dword capacity = mCapacity, length = mLength;
        T* data         = mData;
        mCapacity       = other.mCapacity;
        mLength         = other.mLength;
        mData           = other.mData;
        other.mCapacity = capacity;
        other.mLength   = length;
        other.mData     = data;
    }

    // Gives up the block (destroying the elements of a counted block); the
    // array is empty afterwards.
    void FreeData()
    {
        ContainerBlock<T>::Destroy(mData, mCapacity);
        mData     = _null;
        mCapacity = 0;
        mLength   = 0;
    }

private:
    // Assigns the other's elements, replacing our block only when it is too
    // small; on failure the array is left empty.
    void CopyFrom(const Array& other)
    {
        if (mCapacity < other.mLength)
        {
            FreeData();
            mData = ContainerBlock<T>::Make(other.mCapacity);
            if (mData == _null)
                return;
            mCapacity = other.mCapacity;
        }
        for (_dword i = 0; i < other.mLength; i++)
            mData[i] = other.mData[i];
        mLength = other.mLength;
    }

    _dword mCapacity;
    _dword mLength;
    T* mData;
};

} // namespace Tavro
