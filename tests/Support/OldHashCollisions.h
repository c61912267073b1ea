// Test helper: many names that share one value of StringPtr::HashSeeded, the
// fixed name hash that once placed text keys in hash tables, so that a table
// still bucketing by it would keep them all in one chain and search that
// chain on every lookup: the case variants of a name (the hash folds a-z
// onto A-Z), and names computed to collide.
//
// The hash keeps two words (s1, s2); a character c makes s1 = (s1 + s2) XOR
// c, then s2 = c + s1 + 33 s2 + 3 (the old s2). Over two last characters c1
// and c2 the final s1 is (a + b) XOR c2 with a = u XOR c1 (u the sum before
// them) and b = c1 + a + 33 s2 + 3: c2 sets its low 16 bits, and c1 moves
// its high 16 bits by at most 3 from a value that the rest of the name sets.
// The three characters before them move that value's high bits little, so
// the search aims at the first name's value, meets it again every few
// thousand names, and takes every pair (c1, c2) that completes a match.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace TavroTest
{

struct OldHashState
{
    uint32_t mS1 = 0x7FED7FED;
    uint32_t mS2 = 0xEEEEEEEE;

    void Step(uint32_t c)
    {
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        uint32_t s1 = (mS1 + mS2) ^ c;
        mS2         = c + s1 + mS2 + (mS2 << 5) + 3;
        mS1         = s1;
    }
};

// The first count case variants of the text: variant i has the letters at
// the positions of the set bits of i in the other case (the text's first
// log2(count) characters must be letters for them all to differ).
inline std::vector<std::wstring> CaseVariants(size_t count, const std::wstring& text)
{
    std::vector<std::wstring> names;
    for (size_t i = 0; i < count; i++)
    {
        std::wstring name = text;
        for (size_t bit = 0; bit < name.size() && bit < 8 * sizeof(size_t); bit++)
        {
            wchar_t& c = name[bit];
            if ((i >> bit & 1) != 0 && ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')))
                c ^= 0x20;
        }
        names.push_back(name);
    }
    return names;
}

// count names, each the stem and five characters from U+3400..U+9FFF
// (ideographs: no case, no separators, the same in canonical names and
// through UTF-8), all with one value of HashSeeded. The stem is taken as
// it stands: give it in the form the table keeps (canonical names are
// lower-case with "\" separators).
inline std::vector<std::wstring> NamesSharingTheOldHash(size_t count, const std::wstring& stem)
{
    const uint32_t first = 0x3400, last = 0x9FFF;
    uint32_t target = 0, high = 0;
    bool aimed      = false;
    std::vector<std::wstring> names;
    OldHashState base;
    for (wchar_t c : stem)
        base.Step((uint32_t) c);
    for (uint32_t x1 = first; x1 <= last && names.size() < count; x1++)
    {
        OldHashState s1 = base;
        s1.Step(x1);
        for (uint32_t x2 = first; x2 <= last && names.size() < count; x2++)
        {
            OldHashState s2 = s1;
            s2.Step(x2);
            for (uint32_t x3 = first; x3 <= last && names.size() < count; x3++)
            {
                OldHashState s = s2;
                s.Step(x3);
                uint32_t u      = s.mS1 + s.mS2;
                uint32_t before = 2 * (u & 0xFFFF0000u) + 33 * s.mS2 + 3;
                if (!aimed)
                {
                    // The characters before c1 move the high bits of
                    // before little, so the first name's value is met
                    // often: aim at it.
                    target = ((before + 0x10000u) & 0xFFFF0000u) | 0x5EED;
                    high   = target & 0xFFFF0000u;
                    aimed  = true;
                }
                uint32_t lo = high - before;
                if (lo >= 3 * 0x10000u && lo <= 0u - 0x10000u)
                    continue;   // no c1 reaches the target's high bits
                for (uint32_t c1 = first; c1 <= last && names.size() < count; c1++)
                {
                    uint32_t sum = before + 2 * ((u & 0xFFFF) ^ c1) + c1;
                    uint32_t c2  = (sum ^ target) & 0xFFFF;
                    if ((sum & 0xFFFF0000u) != high || c2 < first || c2 > last)
                        continue;
                    std::wstring name = stem;
                    name += (wchar_t) x1;
                    name += (wchar_t) x2;
                    name += (wchar_t) x3;
                    name += (wchar_t) c1;
                    name += (wchar_t) c2;
                    names.push_back(name);
                }
            }
        }
    }
    return names;
}

} // namespace TavroTest
