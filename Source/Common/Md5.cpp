// MD5 digests and scrambling routines.
//
// The compression function is RFC 1321's; the two forms differ only in how
// the final chunk (the last 1 to 64 bytes, or none for empty data) is closed.
// Words are read in the machine's byte order: the targets are little-endian.
#include "Common/Md5.h"

#include <string.h>

namespace Tavro
{

namespace
{

// One compression block is 64 bytes; a block with room for 0x80 and the 8-byte bit count must hold
// at most 55 data bytes, so a final chunk of 56 bytes or more needs a second fill block in the
// standard form.
const _dword _MD5_BLOCK = 64;
const _dword _MD5_LENGTH_OFFSET = 56;

// The four chaining words A, B, C and D that RFC 1321 starts from; the FromState entry points use
// a caller's words in their place.
const _dword _MD5_INITIAL_STATE[4] = { 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476 };

// The key-stream table: 128 fixed bytes of the program's own. Digests that
// servers and engine packages store depend on it: never change a byte.
const _byte _KEY_STREAM_TABLE[128] =
{
    0xEF, 0x64, 0xA3, 0x71, 0xE7, 0x03, 0xC1, 0x7D, 0x41, 0xC3, 0x98, 0x35, 0xC1, 0xD0, 0x7E, 0x0F,
    0xAD, 0x41, 0xE4, 0xFC, 0xFA, 0x18, 0x7C, 0x10, 0xC1, 0x99, 0x7B, 0xE0, 0x2E, 0xA5, 0xE5, 0xF1,
    0xDB, 0x21, 0x77, 0x8C, 0x7B, 0x92, 0x04, 0x54, 0xED, 0x81, 0x6C, 0xCB, 0x8B, 0x22, 0x39, 0xB1,
    0xFE, 0xA9, 0xFF, 0x85, 0xD4, 0xA6, 0xEE, 0x3A, 0xE3, 0xF5, 0xF4, 0x0A, 0x85, 0x04, 0x83, 0xF7,
    0x07, 0x61, 0x6E, 0xBA, 0x82, 0x3A, 0x9A, 0x8F, 0x23, 0x65, 0xEF, 0x79, 0x74, 0x9B, 0xDC, 0x2F,
    0x5A, 0xBB, 0xB0, 0xAA, 0x90, 0xF3, 0xF3, 0x1B, 0xAC, 0x8B, 0x82, 0x98, 0xED, 0xE0, 0xB7, 0xF6,
    0xD0, 0x45, 0x76, 0xCC, 0x79, 0x45, 0x9C, 0x3A, 0x53, 0xF5, 0x49, 0x79, 0xA0, 0xB3, 0x3A, 0x23,
    0x15, 0x6B, 0xC6, 0x7C, 0xD3, 0x1D, 0xC1, 0x11, 0x37, 0xFE, 0x86, 0x5F, 0xCB, 0xA6, 0xD5, 0x72,
};

// These are the RFC round functions in a form with fewer operations: F takes y's bits where x has
// 1-bits and z's elsewhere, and G takes x's bits where z has 1-bits and y's elsewhere.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// The macro expands to three statements without braces, so it works only as a whole statement, as
// in the sequence below; s ranges from 4 to 23, so the right shift by 32 - s never reaches 32.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    (a) += f((b), (c), (d)) + (x) + (t); \
    (a) = ((a) << (s)) | ((a) >> (32 - (s))); \
    (a) += (b);

// Runs the compression function over count whole 64-byte blocks.
void CompressBlocks(_dword state[4], const _byte* data, _dword count)
{
    // The state is kept in locals and written back only once, after all blocks; with count 0 the
    // words go back unchanged.
    _dword a = state[0], b = state[1], c = state[2], d = state[3];

    for (; count > 0; count--, data += _MD5_BLOCK)
    {
        _dword x[16];
        // Copying into x keeps reads free of alignment demands on data; the words take the
        // machine's byte order, which matches MD5's little-endian words only on the little-endian
        // targets.
        memcpy(x, data, sizeof(x));

        // The values from before the block are kept for the feed-forward addition after the four
        // rounds.
        const _dword aa = a, bb = b, cc = c, dd = d;

        MD5_STEP(MD5_F, a, b, c, d, x[ 0], 0xD76AA478,  7)
        MD5_STEP(MD5_F, d, a, b, c, x[ 1], 0xE8C7B756, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[ 2], 0x242070DB, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[ 3], 0xC1BDCEEE, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[ 4], 0xF57C0FAF,  7)
        MD5_STEP(MD5_F, d, a, b, c, x[ 5], 0x4787C62A, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[ 6], 0xA8304613, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[ 7], 0xFD469501, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[ 8], 0x698098D8,  7)
        MD5_STEP(MD5_F, d, a, b, c, x[ 9], 0x8B44F7AF, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xFFFF5BB1, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895CD7BE, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6B901122,  7)
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xFD987193, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xA679438E, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49B40821, 22)

        MD5_STEP(MD5_G, a, b, c, d, x[ 1], 0xF61E2562,  5)
        MD5_STEP(MD5_G, d, a, b, c, x[ 6], 0xC040B340,  9)
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265E5A51, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[ 0], 0xE9B6C7AA, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[ 5], 0xD62F105D,  5)
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453,  9)
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xD8A1E681, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[ 4], 0xE7D3FBC8, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[ 9], 0x21E1CDE6,  5)
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xC33707D6,  9)
        MD5_STEP(MD5_G, c, d, a, b, x[ 3], 0xF4D50D87, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[ 8], 0x455A14ED, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xA9E3E905,  5)
        MD5_STEP(MD5_G, d, a, b, c, x[ 2], 0xFCEFA3F8,  9)
        MD5_STEP(MD5_G, c, d, a, b, x[ 7], 0x676F02D9, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8D2A4C8A, 20)

        MD5_STEP(MD5_H, a, b, c, d, x[ 5], 0xFFFA3942,  4)
        MD5_STEP(MD5_H, d, a, b, c, x[ 8], 0x8771F681, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6D9D6122, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xFDE5380C, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[ 1], 0xA4BEEA44,  4)
        MD5_STEP(MD5_H, d, a, b, c, x[ 4], 0x4BDECFA9, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[ 7], 0xF6BB4B60, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xBEBFBC70, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289B7EC6,  4)
        MD5_STEP(MD5_H, d, a, b, c, x[ 0], 0xEAA127FA, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[ 3], 0xD4EF3085, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[ 6], 0x04881D05, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[ 9], 0xD9D4D039,  4)
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xE6DB99E5, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1FA27CF8, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[ 2], 0xC4AC5665, 23)

        MD5_STEP(MD5_I, a, b, c, d, x[ 0], 0xF4292244,  6)
        MD5_STEP(MD5_I, d, a, b, c, x[ 7], 0x432AFF97, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xAB9423A7, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[ 5], 0xFC93A039, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655B59C3,  6)
        MD5_STEP(MD5_I, d, a, b, c, x[ 3], 0x8F0CCC92, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xFFEFF47D, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[ 1], 0x85845DD1, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[ 8], 0x6FA87E4F,  6)
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xFE2CE6E0, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[ 6], 0xA3014314, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4E0811A1, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[ 4], 0xF7537E82,  6)
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xBD3AF235, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[ 2], 0x2AD7D2BB, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[ 9], 0xEB86D391, 21)

        a += aa; b += bb; c += cc; d += dd;
    }

    state[0] = a; state[1] = b; state[2] = c; state[3] = d;
}

// Writes the 64-bit bit count of a 32-bit byte count, little-endian.
void PutBitCount(_byte* out, _dword byteCount)
{
    // The 64-bit bit count is byteCount times 8, split into two words: 0x20000001 bytes gives low
    // word 0x00000008 (the shifted-out bit is dropped) and high word 1, that is 0x100000008 bits.
    const _dword words[2] = { byteCount << 3, byteCount >> 29 };
    memcpy(out, words, sizeof(words));
}

// Hashes data from state. The chunks before the final one are compressed as
// they are; the final chunk is closed by the standard rule or the variant's.
Hash128 Digest(const _dword initial[4], const void* data, _dword length, _dword declaredLength, bool variant)
{
    // The default _MD5_DATA_LENGTH stands for this call's length; any other value lets a later
    // part of a stream carry the total length of all parts.
    if (declaredLength == _MD5_DATA_LENGTH)
        declaredLength = length;

    _dword state[4] = { initial[0], initial[1], initial[2], initial[3] };

    const _byte* bytes = (const _byte*) data;
    // The final chunk always keeps 1 to 64 bytes, so lengths that are a multiple of 64 hold their
    // last block back: 128 gives leading 1 and a tail of 64, 100 gives 1 and 36, and 0 gives 0 and
    // 0.
    const _dword leading = length == 0 ? 0 : (length - 1) / _MD5_BLOCK;
    CompressBlocks(state, bytes, leading);

    const _byte* tail = bytes + leading * _MD5_BLOCK;
    _dword tailLength = length - leading * _MD5_BLOCK;

    // A 64-byte tail in the variant is compressed as is, so its state is pure chaining and can
    // start the next part.
    if (variant && tailLength == _MD5_BLOCK)
    {
        // A final chunk of exactly 64 bytes ends the variant: no fill, no length.
        CompressBlocks(state, tail, 1);
    }
    else if (variant && tailLength == _MD5_LENGTH_OFFSET)
    {
        // 56 bytes: the count takes the place of the 0x80 byte.
        _byte block[_MD5_BLOCK];
        memcpy(block, tail, tailLength);
        // The count fills bytes 56 to 63, so the block is complete without being zeroed first.
        PutBitCount(block + _MD5_LENGTH_OFFSET, declaredLength);
        CompressBlocks(state, block, 1);
    }
    else
    {
        // For the standard form a full final chunk is compressed first, and its closing then runs
        // on an empty tail: 64 bytes of data end in two compressions.
        if (tailLength == _MD5_BLOCK)
        {
            CompressBlocks(state, tail, 1);
            tailLength = 0;
        }

        // Zeroing both blocks supplies the 0x00 fill between the 0x80 byte and the count.
        _byte block[_MD5_BLOCK * 2] = { 0 };
        if (tailLength > 0)
            memcpy(block, tail, tailLength);
        block[tailLength] = 0x80;

        // A tail of up to 55 bytes leaves room for 0x80 and the count in one block; 56 to 63 bytes
        // push the count into a second block, for example 120 bytes gives a tail of 56, 0x80 at
        // byte 56 and the count at bytes 120 to 127.
        const _dword blocks = tailLength < _MD5_LENGTH_OFFSET ? 1 : 2;
        PutBitCount(block + blocks * _MD5_BLOCK - 8, declaredLength);
        CompressBlocks(state, block, blocks);
    }

    // The state words come back unchanged as the digest; the FromState forms read them back
    // through mWords.
    return Hash128::ConstructFromWords(state[0], state[1], state[2], state[3]);
}

// One byte at stream position p: the first 4 bytes of every 8-byte unit take
// byte (p mod 4) of key word ((p div 8) mod 4); the other 4 stay. Only p mod
// 32 matters, so 32-bit offsets wrap consistently.
_byte ScrambleByte(_byte value, const _dword key[4], _dword position)
{
    // For example, position 13 (13 mod 8 = 5) stays unchanged, and position 10 takes byte 2 of
    // key[1], because (10 >> 3) & 3 = 1 and (10 & 3) * 8 = 16.
    if ((position & 7) >= 4)
        return value;
    // The cast keeps only the low byte of the shifted key word, which is the wanted key byte.
    return (_byte) (value ^ (key[(position >> 3) & 3] >> ((position & 3) * 8)));
}

} // namespace

Hash128 ComputeMd5(const void* data, _dword length, _dword declaredLength)
{
    return Digest(_MD5_INITIAL_STATE, data, length, declaredLength, false);
}

Hash128 ComputeMd5FromState(const Hash128& state, const void* data, _dword length, _dword declaredLength)
{
    // The given digest's four words replace the standard start; the standard close still adds the
    // 0x80 fill and the count, so each call's result includes its own final block.
    return Digest(state.mWords, data, length, declaredLength, false);
}

Hash128 ComputeMd5Variant(const void* data, _dword length, _dword declaredLength)
{
    return Digest(_MD5_INITIAL_STATE, data, length, declaredLength, true);
}

Hash128 ComputeMd5VariantFromState(const Hash128& state, const void* data, _dword length, _dword declaredLength)
{
    // Parts chain exactly when each part but the last is a multiple of 64 bytes: 164 bytes taken
    // as 64, then 100 with declaredLength 164, compresses the same blocks and count as one call.
    return Digest(state.mWords, data, length, declaredLength, true);
}

void XorDecryptBytes(void* buffer, _dword size, _byte keyByte)
{
    _byte* bytes = (_byte*) buffer;
    for (_dword i = 0; i < size; i++)
        bytes[i] ^= keyByte;
}

void XorEncryptBytes(void* buffer, _dword size, _byte keyByte)
{
    // XOR with the same byte is its own inverse, so one routine serves both directions.
    XorDecryptBytes(buffer, size, keyByte);
}

void ScrambleAtOffset(void* buffer, _dword size, const _dword key[4], _dword streamOffset)
{
    _byte* bytes = (_byte*) buffer;
    // Positions count within the whole stream, so a buffer given in pieces at their own offsets
    // gives the same bytes as one call; for example, offset 5 and size 20 take 3 single bytes
    // (unchanged), two whole units, and 1 tail byte at position 24.
    _dword position = streamOffset;

    // The partial first unit.
    for (; size > 0 && (position & 7) != 0; size--, bytes++, position++)
        *bytes = ScrambleByte(*bytes, key, position);

    // Whole units: one 32-bit XOR each.
    for (; size >= 8; size -= 8, bytes += 8, position += 8)
    {
        _dword word;
        memcpy(&word, bytes, 4);
        // In a whole unit the word index is that of its first byte; the 4-byte memcpy leaves bytes
        // 4 to 7 untouched, and XOR with the machine-order word matches ScrambleByte only on a
        // little-endian machine.
        word ^= key[(position >> 3) & 3];
        memcpy(bytes, &word, 4);
    }

    // The tail.
    for (; size > 0; size--, bytes++, position++)
        *bytes = ScrambleByte(*bytes, key, position);
}

_dword KeyStreamFromString(_dword count, const wchar_t* key, _byte* output)
{
    // A null or empty key or a null output writes nothing and returns 0; count 0 also returns 0,
    // but with nothing to write.
    if (key == _null || key[0] == 0 || output == _null)
        return 0;

    const wchar_t* next = key;
    for (_dword i = 0; i < count; i++)
    {
        // The text repeats from its start: key "ab" with count 5 uses a, b, a, b, a.
        if (*next == 0)
            next = key;

        // Casting to _word drops any bits above 16 of a wider wchar_t.
        const _word unit = (_word) *next++;
        // Each output byte is the table entry at the unit's low 7 bits, XORed with the unit's low
        // 8 bits; unit 0x00E9 takes entry 0x69 and XORs it with 0xE9.
        output[i] = (_byte) (_KEY_STREAM_TABLE[unit & 0x7F] ^ (unit & 0xFF));
    }

    return count;
}

_dword KeyFromString16(_byte* output, const wchar_t* key)
{
    // Only the output length is fixed here; the rules and the 0 result are those of
    // KeyStreamFromString.
    return KeyStreamFromString(16, key, output);
}

} // namespace Tavro
