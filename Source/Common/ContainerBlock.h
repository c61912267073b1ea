// Element blocks shared by Array, Stack and Queue.
//
// A block of a type with a constructor or destructor is a counted block: all of
// its elements are constructed when it is made and destroyed, the last first,
// when it is given up. A block of a plain type (numbers, pointers, plain
// records) is raw storage. Both come from Memory::Allocate, so a refused or
// failed allocation is reported there and shows here as a null block.
#pragma once

#include <functional>
#include <new>
#include <type_traits>

#include "Common/Memory.h"
#include "Common/Types.h"

namespace Tavro
{

template <typename T>
struct ContainerBlock
{
    static constexpr bool _PLAIN = std::is_trivially_default_constructible<T>::value &&
                                   std::is_trivially_destructible<T>::value;

    // A block of count elements, or null (count 0, too large, or no memory).
    static T* Make(_dword count)
    {
        unsigned long long bytes = (unsigned long long) count * sizeof(T);
        if (count == 0 || bytes >= 0x7FFFFFFFull)
            return _null;
        T* data = static_cast<T*>(Memory::Allocate((_dword) bytes));
        if (data == _null || _PLAIN)
            return data;
        for (_dword i = 0; i < count; i++)
            new (data + i) T();
        return data;
    }

    // Gives up a block made by Make with the same count; null is ignored.
    static void Destroy(T* data, _dword count)
    {
        if (data == _null)
            return;
        if (!_PLAIN)
        {
            for (_dword i = count; i > 0; i--)
                data[i - 1].~T();
        }
        Memory::Free(data);
    }

    // Replaces data (count elements) by a block of newCount elements that
    // receives the first length elements by copy-assignment. On failure the
    // old block stays and false is returned.
    static bool Resize(T*& data, _dword& count, _dword newCount, _dword length)
    {
        T* block = Make(newCount);
        if (block == _null)
            return false;
        for (_dword i = 0; i < length; i++)
            block[i] = data[i];
        Destroy(data, count);
        data  = block;
        count = newCount;
        return true;
    }

    // The capacity after growing by step (16 when step is 0); 0 when the
    // count would overflow.
    static _dword Grown(_dword count, _dword step)
    {
        if (step == 0)
            step = 16;
        _dword grown = count + step;
        return grown < count ? 0 : grown;
    }

    // What a faulted access yields: a default element outside every block,
    // so that the caller neither reads nor writes past the container.
    static T& Fallback()
    {
        static T sFallback;
        sFallback = T();
        return sFallback;
    }

    // True when the value lives inside the block, so that moving the block's
    // elements would change or free it.
    static bool Holds(const T* data, _dword count, const T* value)
    {
        return data != _null && !std::less<const T*>()(value, data) &&
               std::less<const T*>()(value, data + count);
    }
};

} // namespace Tavro
