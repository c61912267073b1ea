// Test helper: bytes that do not compress, the same at every run.
#pragma once

#include <stddef.h>

#include <string>

namespace TavroTest
{

inline std::string NoiseBytes(size_t size)
{
    std::string bytes(size, '\0');
    unsigned state = 12345;
    for (size_t i = 0; i < size; i++)
    {
        state    = state * 1103515245u + 12345u;
        bytes[i] = (char) (state >> 24);
    }
    return bytes;
}

} // namespace TavroTest
