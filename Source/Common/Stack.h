// Stack: a last-in, first-out container over an array block.
//
// The same three fields as Array (capacity, length, data); the top is element
// length - 1. A full stack grows by its current capacity, 16 when it is 0.
#pragma once

#include "Common/Array.h"

namespace Tavro
{

template <typename T>
class Stack
{
public:
    _dword GetLength() const { return mItems.GetLength(); }

    bool IsIndexValid(_dword index) const { return mItems.IsIndexValid(index); }

    T& operator[](_dword index)
    {
        if (!IsIndexValid(index))
        {
            ReportAssertion(L"IsIndexValid( index )", L"Common/Stack.h", 97);
            return ContainerBlock<T>::Fallback();
        }
        return mItems.GetData()[index];
    }

    // Puts the value on top; false when the stack could not grow.
    bool Push(const T& value) { return mItems.Add(value) != (_dword) -1; }

    T& Top()
    {
        _dword length = mItems.GetLength();
        if (length == 0)
        {
            ReportAssertion(L"mLength > 0", L"Common/Stack.h", 105);
            return ContainerBlock<T>::Fallback();
        }
        return mItems.GetData()[length - 1];
    }

    // Takes the top element off and returns it; a default element when the
    // stack is empty.
    T Pop()
    {
        _dword length = mItems.GetLength();
        if (length == 0)
        {
            ReportAssertion(L"mLength > 0", L"Common/Stack.h", 107);
            return T();
        }
        T top(mItems.GetData()[length - 1]);
        mItems.RemoveAt(length - 1);
        return top;
    }

private:
    Array<T> mItems;
};

} // namespace Tavro
