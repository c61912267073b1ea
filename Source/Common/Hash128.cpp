// Hash128, Point and number text.
#include "Common/Hash128.h"

#include "Common/BucketKey.h"

#include <climits>
#include <cwchar>

namespace Tavro
{

// The conversions below rely on the C library's long being 32 bits, as it is
// on Windows: its overflow limits are then exactly the 32-bit ones.
static_assert(sizeof(long) == 4 && sizeof(unsigned long) == 4, "long must be 32-bit");

const Point Point::_ZERO(0, 0);

Hash128 Hash128::ConstructFromWords(_dword word0, _dword word1, _dword word2, _dword word3)
{
    Hash128 value;
    value.mWords[0] = word0;
    value.mWords[1] = word1;
    value.mWords[2] = word2;
    value.mWords[3] = word3;
    return value;
}

bool Hash128::Equals(const Hash128& other) const
{
    return mWords[0] == other.mWords[0] && mWords[1] == other.mWords[1] &&
           mWords[2] == other.mWords[2] && mWords[3] == other.mWords[3];
}

namespace
{

// Five 64-bit coefficients of a multilinear hash: the high 32 bits of
// c0 + c1 w0 + c2 w1 + c3 w2 + c4 w3 (modulo 2^64) give any two different
// keys the same hash with a chance of about 2^-32 over the draw.
struct BucketCoefficients
{
    _qword mValues[5];

    BucketCoefficients() { DrawSecretWords(mValues, 5); }
};

} // namespace

_dword Hash128::BucketHash() const
{
    static const BucketCoefficients coefficients;
    const _qword* c = coefficients.mValues;
    _qword sum = c[0] + c[1] * mWords[0] + c[2] * mWords[1] + c[3] * mWords[2] + c[4] * mWords[3];
    // Keys that differ in one word make the sums an arithmetic progression,
    // whose high bits some draws spread badly over a prime number of
    // buckets: a bijective finaliser mixes every bit into the high ones
    // (two keys share a hash only when they did before it, or by chance).
    sum ^= sum >> 33;
    sum *= 0xFF51AFD7ED558CCDull;
    sum ^= sum >> 33;
    sum *= 0xC4CEB9FE1A85EC53ull;
    sum ^= sum >> 33;
    return (_dword) (sum >> 32);
}

String Hash128::ToHexString() const
{
    wchar_t text[33];
    swprintf(text, 33, L"%.8x%.8x%.8x%.8x", mWords[3], mWords[2], mWords[1], mWords[0]);
    String result;
    result.AssignText(text);
    return result;
}

Hash128 Hash128::ParseHex(StringPtr text)
{
    Hash128 value;
    _dword end = text.Length();
    for (int word = 0; word < 4 && end > 0; word++)
    {
        // Each group is copied out and terminated, so that reading it stops
        // at the group's own end and not at the end of the whole text.
        _dword start = end > 8 ? end - 8 : 0;
        wchar_t group[9];
        for (_dword i = start; i < end; i++)
            group[i - start] = text.Get()[i];
        group[end - start] = 0;
        ParseHex32(StringPtr(group), value.mWords[word]);
        end = start;
    }
    return value;
}

String FormatHex32(_dword value)
{
    wchar_t text[9];
    swprintf(text, 9, L"%.8x", value);
    String result;
    result.AssignText(text);
    return result;
}

_dword ParseHex32(StringPtr text, _dword& result)
{
    result = (_dword) wcstoul(text.Get(), _null, 16);
    return result;
}

int ParseDecimal32(StringPtr text, int& result)
{
    result = (int) wcstol(text.Get(), _null, 10);
    return result;
}

} // namespace Tavro
