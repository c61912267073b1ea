// BucketKey: the secret of the bucket hashes, SipHash-2-4 and the bucket hash
// of text.
#include "Common/BucketKey.h"

#include <windows.h>
#include <ntsecapi.h>

#include <cstring>

namespace Tavro
{

// Uses the system generator first; only when it fails does it seed from the performance counter,
// the process id in the high half, the array's address and the tick count.
void DrawSecretWords(_qword* words, _dword count)
{
    if (RtlGenRandom(words, count * sizeof(_qword)))
        return;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    _qword seed = (_qword) counter.QuadPart ^ ((_qword) GetCurrentProcessId() << 32) ^ (_qword) (uintptr_t) words
                  ^ GetTickCount();
    // Each word adds a fixed increment to the seed, then scrambles a copy with xor-shifts and
    // multiplies, so words drawn from one seed differ.
    for (_dword i = 0; i < count; i++)
    {
        seed += 0x9E3779B97F4A7C15ull;
        _qword z = seed;
        z        = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z        = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        words[i] = z ^ (z >> 31);
    }
}

BucketKey BucketKey::Draw()
{
    BucketKey key;
    DrawSecretWords(key.mWords, 2);
    return key;
}

const BucketKey& BucketKey::OfProcess()
{
    // The language initialises this static once, at the first call, so every later call returns
    // the same key.
    static const BucketKey key = Draw();
    return key;
}

_dword TextBucketHash(StringPtr text)
{
    // Hashes bytes, not characters: "ab" is 4 bytes with Windows' 2-byte wchar_t. Folding xors the
    // high half onto the low.
    _qword hash = BucketKey::OfProcess().Hash(text.Get(), (size_t) text.Length() * sizeof(wchar_t));
    return (_dword) (hash ^ (hash >> 32));
}

namespace
{

// Bits must stay within 1 to 63, since 0 would shift by 64.
inline _qword Rotate(_qword value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

struct SipState
{
    _qword v0, v1, v2, v3;

    void Round()
    {
        v0 += v1;
        v1 = Rotate(v1, 13);
        v1 ^= v0;
        v0 = Rotate(v0, 32);
        v2 += v3;
        v3 = Rotate(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = Rotate(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = Rotate(v1, 17);
        v1 ^= v2;
        v2 = Rotate(v2, 32);
    }

    // The word enters v3 before the two rounds (the "2" of 2-4) and v0 after them.
    void Absorb(_qword word)
    {
        v3 ^= word;
        Round();
        Round();
        v0 ^= word;
    }
};

} // namespace

_qword BucketKey::Hash(const void* data, size_t bytes) const
{
    SipState state = {mWords[0] ^ 0x736F6D6570736575ull, mWords[1] ^ 0x646F72616E646F6Dull,
                      mWords[0] ^ 0x6C7967656E657261ull, mWords[1] ^ 0x7465646279746573ull};
    const _byte* in = static_cast<const _byte*>(data);
    // For 13 bytes, one whole word is absorbed here and 5 bytes remain.
    size_t whole    = bytes - bytes % 8;
    for (size_t i = 0; i < whole; i += 8)
    {
        _qword word;
        memcpy(&word, in + i, 8);   // little-endian, as every Windows machine is
        state.Absorb(word);
    }
    // The last word: the remaining bytes, and the length's low byte on top.
    _qword last = (_qword) bytes << 56;
    // With 13 bytes, last holds bytes 8 to 12 in its low five bytes under 13 in the top byte.
    for (size_t i = whole; i < bytes; i++)
        last |= (_qword) in[i] << (8 * (i - whole));
    state.Absorb(last);
    // Marks finalisation; the four rounds give the "4".
    state.v2 ^= 0xFF;
    for (int round = 0; round < 4; round++)
        state.Round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

} // namespace Tavro
