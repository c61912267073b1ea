// Hash128, Point and number text.
#include <gtest/gtest.h>

#include <climits>

#include "Common/Hash128.h"

using namespace Tavro;

namespace
{

// Checks the words one by one so that a failure names both the word and the text that produced it.
void ExpectWords(const Hash128& value, _dword w0, _dword w1, _dword w2, _dword w3, const wchar_t* text)
{
    EXPECT_EQ(value.mWords[0], w0) << text;
    EXPECT_EQ(value.mWords[1], w1) << text;
    EXPECT_EQ(value.mWords[2], w2) << text;
    EXPECT_EQ(value.mWords[3], w3) << text;
}

} // namespace

TEST(Hash128, StartsAtZeroAndComparesAllWords)
{
    Hash128 zero;
    ExpectWords(zero, 0, 0, 0, 0, L"default");
    Hash128 value = Hash128::ConstructFromWords(1, 2, 3, 4);
    // ConstructFromWords puts its first argument in mWords[0].
    ExpectWords(value, 1, 2, 3, 4, L"from words");
    EXPECT_TRUE(value.Equals(Hash128::ConstructFromWords(1, 2, 3, 4)));
    EXPECT_FALSE(value.NotEquals(Hash128::ConstructFromWords(1, 2, 3, 4)));
    // Flipping the top bit of each word in turn shows that Equals and NotEquals look at all four
    // words.
    for (int word = 0; word < 4; word++)
    {
        Hash128 other = value;
        other.mWords[word] ^= 0x80000000u;
        EXPECT_FALSE(value.Equals(other)) << word;
        EXPECT_TRUE(value.NotEquals(other)) << word;
    }
}

TEST(Hash128, HexTextPrintsWordThreeFirst)
{
    // ToHexString writes mWords[3] first, each word as eight lowercase hex digits, so words 1, 2,
    // 3, 4 read 00000004…00000001.
    EXPECT_STREQ(Hash128::ConstructFromWords(1, 2, 3, 4).ToHexString().Get(), L"00000004000000030000000200000001");
    EXPECT_STREQ(Hash128().ToHexString().Get(), L"00000000000000000000000000000000");
    EXPECT_STREQ(Hash128::ConstructFromWords(0xDEADBEEF, 0, 0xFFFFFFFF, 0xA).ToHexString().Get(),
                 L"0000000affffffff00000000deadbeef");
}

TEST(Hash128, ParseHexReadsGroupsFromTheEnd)
{
    struct Case
    {
        const wchar_t* text;
        _dword w0, w1, w2, w3;
    };
    // ParseHex takes eight-character groups from the end: the last eight fill word 0, the eight
    // before them word 1, and so on. A short leading group fills its word alone, so "1ffffffff"
    // gives word 0 = ffffffff and word 1 = 1. Text before the last 32 characters is ignored.
    const Case cases[] = {
        {L"", 0, 0, 0, 0},
        {L"abc", 0xABC, 0, 0, 0},
        {L"1ffffffff", 0xFFFFFFFF, 1, 0, 0}, // the first group is cut to one digit
        {L"12345678", 0x12345678, 0, 0, 0},
        {L"fffffffe00000001", 1, 0xFFFFFFFE, 0, 0},
        {L"100000002aaaaaaaa", 0xAAAAAAAA, 2, 1, 0},
        {L"7ffffffff00000003000000020000000", 0x20000000, 0x30000000, 0xF0000000, 0x7FFFFFFF},
        {L"00000004000000030000000200000001", 1, 2, 3, 4},
        {L"ABCDEF0000000004000000030000000200000001", 1, 2, 3, 4}, // leading text ignored
        {L"000000040000000300000002000000zz", 0, 2, 3, 4},         // a group without digits
        {L"DEADBEEF", 0xDEADBEEF, 0, 0, 0},
        {L"5abcdef0123456789abcdef0", 0x9ABCDEF0, 0x12345678, 0x5ABCDEF0, 0},
        {L"f5abcdef0123456789abcdef0", 0x9ABCDEF0, 0x12345678, 0x5ABCDEF0, 0xF},
    };
    for (const Case& c : cases)
        ExpectWords(Hash128::ParseHex(StringPtr(c.text)), c.w0, c.w1, c.w2, c.w3, c.text);
}

TEST(Hash128, ParseHexReadsBackTheHexText)
{
    const Hash128 values[] = {
        Hash128(),
        Hash128::ConstructFromWords(1, 2, 3, 4),
        Hash128::ConstructFromWords(0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x0000FFFF),
        Hash128::ConstructFromWords(0x9E3779B9, 0x7F4A7C15, 0xF39CC060, 0x5CEDC834),
    };
    // A round trip: the 32 digits ToHexString writes are read back by ParseHex into the same four
    // words.
    for (const Hash128& value : values)
        EXPECT_TRUE(Hash128::ParseHex(StringPtr(value.ToHexString())).Equals(value)) << value.ToHexString().Get();
}

TEST(Hash128, PointHoldsTwoSignedIntegers)
{
    Point point(-3, 2147483647);
    EXPECT_EQ(point.mX, -3);
    EXPECT_EQ(point.mY, 2147483647);
    EXPECT_EQ(Point::_ZERO.mX, 0);
    EXPECT_EQ(Point::_ZERO.mY, 0);
    // No padding or extra members: Point is two 32-bit ints and Hash128 four 32-bit words.
    EXPECT_EQ(sizeof(Point), 8u);
    EXPECT_EQ(sizeof(Hash128), 16u);
}

TEST(NumberText, FormatHex32)
{
    const struct
    {
        _dword value;
        const wchar_t* text;
    } cases[] = {{255, L"000000ff"}, {0, L"00000000"}, {0xFFFFFFFF, L"ffffffff"}, {0x0ABCDEF1, L"0abcdef1"}};
    // FormatHex32 pads to eight lowercase digits, with no prefix.
    for (const auto& c : cases)
        EXPECT_STREQ(FormatHex32(c.value).Get(), c.text);
}

TEST(NumberText, ParseHex32FollowsTheCLibrary)
{
    const struct
    {
        const wchar_t* text;
        _dword value;
    } cases[] = {
        {L"zz", 0},
        {L"", 0},
        {L"ff", 0xFF},
        {L"FF", 0xFF},
        {L"  1a", 0x1A},        // leading blanks
        {L"0x1F", 0x1F},        // prefix
        {L"12g4", 0x12},        // stops at the first non-digit
        {L"ffffffff", 0xFFFFFFFF},
        {L"100000000", 0xFFFFFFFF}, // does not fit: all bits set
        {L"-1", 0xFFFFFFFF},    // the sign negates
        {L"+10", 0x10},
    };
    for (const auto& c : cases)
    {
        // result starts at a value that no case produces. This shows ParseHex32 writes its result
        // through the reference as well as returning it.
        _dword result = 12345;
        EXPECT_EQ(ParseHex32(StringPtr(c.text), result), c.value) << c.text;
        EXPECT_EQ(result, c.value) << c.text;
    }
    _dword result = 7;
    // A null StringPtr parses as 0.
    EXPECT_EQ(ParseHex32(StringPtr(nullptr), result), 0u);
}

TEST(NumberText, ParseDecimal32FollowsTheCLibrary)
{
    const struct
    {
        const wchar_t* text;
        int value;
    } cases[] = {
        {L"12abc", 12},
        {L"abc", 0},
        {L"", 0},
        {L"  -42", -42},
        {L"+7", 7},
        {L"0x10", 0},
        {L"2147483647", INT_MAX},
        {L"2147483648", INT_MAX},  // the nearest limit
        {L"-2147483648", INT_MIN},
        {L"-99999999999", INT_MIN},
    };
    for (const auto& c : cases)
    {
        // As with ParseHex32, the parsed value is both returned and stored in result.
        int result = 12345;
        EXPECT_EQ(ParseDecimal32(StringPtr(c.text), result), c.value) << c.text;
        EXPECT_EQ(result, c.value) << c.text;
    }
}
