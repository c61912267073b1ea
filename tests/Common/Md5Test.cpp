// MD5 (standard and variant) and the scrambling routines.
//
// Standard digests are checked against RFC 1321's test suite; the variant's
// expected digests come from an independent model (fixtures/md5_model.py).
#include "Common/Md5.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

using namespace Tavro;

namespace
{

// The digest bytes in the usual left-to-right hexadecimal form: word 0 holds
// bytes 0-3 of the digest, little-endian.
std::string DigestText(const Hash128& hash)
{
    std::string text;
    for (_dword i = 0; i < 4; i++)
    {
        const _dword word = hash.mWords[i];
        for (_dword b = 0; b < 4; b++)
        {
            char hex[3];
            snprintf(hex, sizeof(hex), "%02x", (unsigned) ((word >> (b * 8)) & 0xFF));
            text += hex;
        }
    }
    return text;
}

// The test pattern of the model: byte i is (7i + 3) mod 256.
std::vector<_byte> Pattern(_dword length)
{
    std::vector<_byte> data(length);
    for (_dword i = 0; i < length; i++)
        data[i] = (_byte) (i * 7 + 3);
    return data;
}

TEST(Md5, StandardMatchesRfc1321Suite)
{
    struct Case { const char* message; const char* digest; };
    const Case cases[] =
    {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "57edf4a22be3c955ac49da2e2107b67a" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DigestText(ComputeMd5(c.message, (_dword) strlen(c.message))), c.digest) << c.message;
}

// Lengths around the final-chunk boundaries, where the two forms part.
TEST(Md5, BothFormsAtFinalChunkBoundaries)
{
    struct Case { _dword length; const char* standard; const char* variant; };
    const Case cases[] =
    {
        {      0, "d41d8cd98f00b204e9800998ecf8427e", "d41d8cd98f00b204e9800998ecf8427e" },
        {      1, "8666683506aacd900bbd5a74ac4edf68", "8666683506aacd900bbd5a74ac4edf68" },
        {     55, "52c0e574e1198de5fe3f8f11440dcb1b", "52c0e574e1198de5fe3f8f11440dcb1b" },
        {     56, "46c9907fc908ee68b1e7b8e71286a518", "30e31e588d28a25fdbe827c7d37aa308" },
        {     57, "1c805dd236c35cab25fcb1bc73802c51", "1c805dd236c35cab25fcb1bc73802c51" },
        {     63, "a62f6d59e837867693f042f5b8f5a236", "a62f6d59e837867693f042f5b8f5a236" },
        {     64, "7160b8fb5e9e4023d549c3971fbaeead", "e678b993c264cff5c1b03716c3ccb651" },
        {     65, "70bd662e7aefbda85a0f7244167b7897", "70bd662e7aefbda85a0f7244167b7897" },
        {    119, "e84905d4214f4d1ca56c2cdcc152b143", "e84905d4214f4d1ca56c2cdcc152b143" },
        {    120, "e3eb5a6c8669ea01a8c185b8abc8a5dc", "74a2f863f34aa0b7b01e4a82a27509f8" },
        {    127, "acce2474d6cc8302120d09c818d17ef7", "acce2474d6cc8302120d09c818d17ef7" },
        {    128, "10b2da1a82f16d99a81a7203fe9f02cb", "3cdac8c25454c489ae49f8a7cd0ce764" },
        { 200001, "17b9e4d2da09f21689c218ab4673ea2e", "17b9e4d2da09f21689c218ab4673ea2e" },
    };
    for (const Case& c : cases)
    {
        const std::vector<_byte> data = Pattern(c.length);
        EXPECT_EQ(DigestText(ComputeMd5(data.data(), c.length)), c.standard) << c.length;
        EXPECT_EQ(DigestText(ComputeMd5Variant(data.data(), c.length)), c.variant) << c.length;
    }
}

TEST(Md5, DeclaredLengthGoesIntoTheCount)
{
    const std::vector<_byte> data = Pattern(10);
    EXPECT_EQ(DigestText(ComputeMd5(data.data(), 10, 1000)), "392399b77458199c161544d663de2c36");
    EXPECT_EQ(DigestText(ComputeMd5Variant(data.data(), 10, 1000)), "392399b77458199c161544d663de2c36");
    // The default stands for the data's own length.
    EXPECT_EQ(DigestText(ComputeMd5Variant(data.data(), 10, _MD5_DATA_LENGTH)),
        DigestText(ComputeMd5Variant(data.data(), 10, 10)));
}

TEST(Md5, FromGivenState)
{
    const std::vector<_byte> data = Pattern(64);
    const Hash128 state = Hash128::ConstructFromWords(1, 2, 3, 4);
    EXPECT_EQ(DigestText(ComputeMd5FromState(state, data.data(), 64)), "fd53eff38146609759573189c648d9ea");
    EXPECT_EQ(DigestText(ComputeMd5VariantFromState(state, data.data(), 64)), "01ee4f2baffdc842bec3ebd8809e8233");
}

// Hashing in parts (every part but the last a multiple of 64 bytes, the
// declared total on each) equals hashing at once.
TEST(Md5, VariantInPartsEqualsWhole)
{
    struct Case { _dword total; std::vector<_dword> parts; };
    const Case cases[] =
    {
        { 200001, { 65536, 65536, 65536, 3393 } },
        { 196608, { 65536, 65536, 65536 } },
        { 128, { 64, 64 } },
        { 120, { 64, 56 } },
        { 100, { 64, 36 } },
    };
    for (const Case& c : cases)
    {
        const std::vector<_byte> data = Pattern(c.total);
        Hash128 digest = ComputeMd5Variant(data.data(), c.parts[0], c.total);
        _dword offset = c.parts[0];
        for (size_t i = 1; i < c.parts.size(); i++)
        {
            digest = ComputeMd5VariantFromState(digest, data.data() + offset, c.parts[i], c.total);
            offset += c.parts[i];
        }
        ASSERT_EQ(offset, c.total);
        EXPECT_EQ(DigestText(digest), DigestText(ComputeMd5Variant(data.data(), c.total))) << c.total;
    }
}

TEST(Md5, XorBytesIsItsOwnInverse)
{
    _byte data[5] = { 0x00, 0x0F, 0xF0, 0xFF, 0x5A };
    XorDecryptBytes(data, 5, 0xA5);
    const _byte expected[5] = { 0xA5, 0xAA, 0x55, 0x5A, 0xFF };
    EXPECT_EQ(0, memcmp(data, expected, 5));
    XorEncryptBytes(data, 5, 0xA5);
    const _byte original[5] = { 0x00, 0x0F, 0xF0, 0xFF, 0x5A };
    EXPECT_EQ(0, memcmp(data, original, 5));
}

const _dword _TEST_KEY[4] = { 0x04030201, 0x14131211, 0x24232221, 0x34333231 };

// Scrambling a window of a zero stream reveals the key bytes it applies.
TEST(Md5, ScrambleUsesKeyByPositionInStream)
{
    // Stream bytes 0..3 take key word 0, 4..7 stay, 8..11 take word 1, ...
    // unit 4 (bytes 32..35) wraps to word 0 again.
    const _byte expected[40] =
    {
        0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0x11, 0x12, 0x13, 0x14, 0, 0, 0, 0,
        0x21, 0x22, 0x23, 0x24, 0, 0, 0, 0, 0x31, 0x32, 0x33, 0x34, 0, 0, 0, 0,
        0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0,
    };

    // Every window start and length within the stream, so partial first
    // units, whole units and tails of every length are covered.
    for (_dword offset = 0; offset < 40; offset++)
    {
        for (_dword size = 0; offset + size <= 40; size++)
        {
            _byte window[41];
            memset(window, 0, sizeof(window));
            ScrambleAtOffset(window, size, _TEST_KEY, offset);
            ASSERT_EQ(0, memcmp(window, expected + offset, size)) << "offset " << offset << " size " << size;
            ASSERT_EQ(0, window[size]) << "offset " << offset << " size " << size;
        }
    }

    // Offsets wrap every 32 bytes of stream.
    _byte far[8] = { 0 };
    ScrambleAtOffset(far, 8, _TEST_KEY, 0x100010);
    EXPECT_EQ(0, memcmp(far, expected + 16, 8));
}

TEST(Md5, ScrambleTwiceRestores)
{
    std::vector<_byte> data = Pattern(1000);
    ScrambleAtOffset(data.data(), 997, _TEST_KEY, 13);
    EXPECT_NE(data, Pattern(1000));
    ScrambleAtOffset(data.data(), 997, _TEST_KEY, 13);
    EXPECT_EQ(data, Pattern(1000));

    // 3 bytes at offset 2: offsets 2 and 3 change, offset 4 does not.
    _byte three[3] = { 0, 0, 0 };
    ScrambleAtOffset(three, 3, _TEST_KEY, 2);
    EXPECT_EQ(three[0], 0x03);
    EXPECT_EQ(three[1], 0x04);
    EXPECT_EQ(three[2], 0x00);
}

TEST(Md5, KeyStreamRepeatsTheKeyText)
{
    _byte out[8];
    memset(out, 0xCC, sizeof(out));
    EXPECT_EQ(KeyStreamFromString(5, L"Q", out), 5u);
    for (int i = 1; i < 5; i++)
        EXPECT_EQ(out[i], out[0]);
    EXPECT_EQ(out[5], 0xCC);

    _byte cycle[7];
    EXPECT_EQ(KeyStreamFromString(7, L"abc", cycle), 7u);
    for (int i = 3; i < 7; i++)
        EXPECT_EQ(cycle[i], cycle[i - 3]);
    EXPECT_NE(cycle[0], cycle[1]);
}

// Byte = T[u & 0x7F] ^ (u & 0xFF): units that share the low 7 bits pick the
// same table entry; only bits 0 to 7 of the unit reach the output.
TEST(Md5, KeyStreamDependsOnLowByteOfUnit)
{
    const wchar_t text[] = { 0x0041, 0x00C1, 0x0141, 0x7F41, 0 };
    _byte out[4];
    ASSERT_EQ(KeyStreamFromString(4, text, out), 4u);
    EXPECT_EQ(out[0] ^ out[1], 0x80);
    EXPECT_EQ(out[2], out[0]);
    EXPECT_EQ(out[3], out[0]);
}

TEST(Md5, KeyStreamOfNoKeyIsZero)
{
    _byte out[16];
    memset(out, 0xCC, sizeof(out));
    EXPECT_EQ(KeyStreamFromString(16, _null, out), 0u);
    EXPECT_EQ(KeyStreamFromString(16, L"", out), 0u);
    EXPECT_EQ(KeyFromString16(out, _null), 0u);
    EXPECT_EQ(KeyFromString16(out, L""), 0u);
    for (_byte b : out)
        EXPECT_EQ(b, 0xCC);
}

TEST(Md5, KeyFromString16IsTheSixteenByteStream)
{
    _byte a[16], b[16];
    EXPECT_EQ(KeyFromString16(a, L"signer name"), 16u);
    EXPECT_EQ(KeyStreamFromString(16, L"signer name", b), 16u);
    EXPECT_EQ(0, memcmp(a, b, 16));
}

} // namespace
