// Hash128, Point and number text.
//
// Hash128 is the 128-bit value of MD5 digests and resource keys: four 32-bit
// words, word 0 first; a digest is stored byte for byte, so word 0 holds its
// bytes 0-3 as a little-endian number. Its text form is 32 lower-case hex
// digits, word 3 first. Point is a pair of signed 32-bit integers.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

struct Hash128
{
    _dword mWords[4];

    Hash128() : mWords{0, 0, 0, 0} {}

    static Hash128 ConstructFromWords(_dword word0, _dword word1, _dword word2, _dword word3);

    bool Equals(const Hash128& other) const;
    bool NotEquals(const Hash128& other) const { return !Equals(other); }

    // The bucket hash of hash tables keyed by Hash128: all four words, mixed
    // with coefficients drawn once per process, so that keys read from a
    // file cannot be chosen to fall into one chain.
    _dword BucketHash() const;

    // "%.8x%.8x%.8x%.8x" of words 3, 2, 1 and 0.
    String ToHexString() const;

    // Reads the text in groups of 8 hex digits from its end: the last group
    // gives word 0, the one before it word 1, and so on; a group cut off by
    // the start of the text is read from what remains, and words without any
    // digits are 0. Text before the last 32 characters is ignored.
    static Hash128 ParseHex(StringPtr text);
};

struct Point
{
    int mX;
    int mY;

    Point() : mX(0), mY(0) {}
    Point(int x, int y) : mX(x), mY(y) {}

    static const Point _ZERO;
};

// "%.8x" of the value.
String FormatHex32(_dword value);

// The text read as an unsigned hexadecimal number by the C library's rules
// (leading blanks, sign and "0x" prefix allowed; reading stops at the first
// non-digit): 0 without digits, all bits set when it does not fit. Stored in
// result and returned.
_dword ParseHex32(StringPtr text, _dword& result);

// The text read as a signed decimal number by the C library's rules: 0
// without digits, the nearest limit when it does not fit. Stored in result
// and returned.
int ParseDecimal32(StringPtr text, int& result);

} // namespace Tavro
