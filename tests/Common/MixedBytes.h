// Test data that packs part way: script-like lines between runs of noise,
// the same for the same seed.
#pragma once

#include <string.h>

#include <vector>

#include "Common/Types.h"

namespace TavroTest
{

inline std::vector<Tavro::_byte> MixedBytes(Tavro::_dword length, Tavro::_dword seed = 12345)
{
    std::vector<Tavro::_byte> out;
    while (out.size() < length)
    {
        seed = seed * 1103515245 + 12345;
        if ((seed >> 16) & 1)
        {
            const char* word = (seed >> 20) & 1 ? "function update(frame) return frame + 1 end\n" : "local x = 42\n";
            out.insert(out.end(), word, word + strlen(word));
        }
        else
        {
            for (int i = 0; i < 32; i++)
            {
                seed = seed * 1103515245 + 12345;
                out.push_back((Tavro::_byte) (seed >> 24));
            }
        }
    }
    out.resize(length);
    return out;
}

} // namespace TavroTest
