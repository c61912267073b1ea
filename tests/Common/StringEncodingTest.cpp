// UTF-8 codec and system code-page conversions (this process runs in the
// default code page 1252; CodePage936Test covers the double-byte code page).
#include "Common/StringEncoding.h"
#include "Support/GuardedBytes.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>
#include <functional>
#include <malloc.h>
#include <stdlib.h>
#include <string>
#include <vector>

using namespace Tavro;
using TavroTest::GuardedBytes;

namespace {

typedef std::vector<unsigned char> Bytes;

// Copies exactly size bytes, so a size one past the text keeps its terminating NUL, as in
// BytesOf("abc", 4).
Bytes BytesOf(const char* text, size_t size)
{
    return Bytes((const unsigned char*)text, (const unsigned char*)text + size);
}

// Fills a destination with a marker so that writes past the promised ones show.
const char _MARK = 0x5A;
// Wide counterpart of _MARK, used to fill wchar_t destinations.
const wchar_t _WMARK = 0x5A5A;

// capacity counts bytes including the NUL; truncated is whether the converter must report that the
// text was cut.
struct WideToUtf8Case {
    const char* name;
    std::wstring source;
    _dword capacity;
    Bytes expected; // without the NUL
    bool truncated;
};

// Each destination is capacity plus 4 marker bytes. Checked: the result is the destination, the
// length excludes the NUL, a NUL follows the output, and the byte at capacity keeps its marker.
// With capacity 3, 'a' plus a two-byte unit plus the NUL would need 4 bytes, so only "a" is kept
// and truncated is set.
TEST(WideToUtf8, ConvertsIntoCallerArray)
{
    const WideToUtf8Case cases[] = {
        {"ascii", L"abc", 16, BytesOf("abc", 3), false},
        {"two-byte", L"\x00E9", 16, BytesOf("\xC3\xA9", 2), false},
        {"three-byte", L"\x20AC", 16, BytesOf("\xE2\x82\xAC", 3), false},
        {"top of two-byte range", L"\x07FF", 16, BytesOf("\xDF\xBF", 2), false},
        {"start of three-byte range", L"\x0800", 16, BytesOf("\xE0\xA0\x80", 3), false},
        {"surrogate pair as two sequences", L"\xD83D\xDE00", 16, BytesOf("\xED\xA0\xBD\xED\xB8\x80", 6), false},
        {"no room for the NUL after e-acute", L"a\x00E9", 3, BytesOf("a", 1), true},
        {"exactly fits", L"a\x00E9", 4, BytesOf("a\xC3\xA9", 3), false},
        {"cut before a three-byte unit", L"ab\x20AC", 5, BytesOf("ab", 2), true},
        {"capacity 1 keeps only the NUL", L"abc", 1, Bytes(), true},
        {"empty source", L"", 4, Bytes(), false},
    };
    for (const WideToUtf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> dest(c.capacity + 4, _MARK);
        // Length preset to 99 and truncated to the opposite of the expected value, so the
        // converter must write both.
        _dword length = 99;
        bool truncated = !c.truncated;
        char* result = StringEncoding::WideToUtf8(dest.data(), c.capacity, c.source.c_str(),
                                                  StringEncoding::_TO_NUL, &length, &truncated);
        EXPECT_EQ(result, dest.data());
        EXPECT_EQ(length, c.expected.size());
        EXPECT_EQ(truncated, c.truncated);
        EXPECT_EQ(BytesOf(dest.data(), c.expected.size()), c.expected);
        EXPECT_EQ(dest[c.expected.size()], 0);
        EXPECT_EQ(dest[c.capacity], _MARK) << "wrote past the capacity";
    }
}

TEST(WideToUtf8, SourceCountStopsBeforeNulAndNulStopsCount)
{
    char dest[16];
    _dword length = 0;
    // A source count of 2 converts only "ab" from the longer text.
    StringEncoding::WideToUtf8(dest, sizeof(dest), L"abcdef", 2, &length);
    EXPECT_STREQ(dest, "ab");
    EXPECT_EQ(length, 2u);

    // A count of 5 still stops at the NUL inside the source, after two units.
    StringEncoding::WideToUtf8(dest, sizeof(dest), L"ab\0cd", 5, &length);
    EXPECT_STREQ(dest, "ab");
    EXPECT_EQ(length, 2u);
}

// Capacity 0 leaves the destination untouched and gives length 0. Truncated is set for a non-empty
// source and cleared for an empty one.
TEST(WideToUtf8, CapacityZeroWritesNothing)
{
    char dest[4] = {_MARK, _MARK, _MARK, _MARK};
    bool truncated = false;
    _dword length = 99;
    StringEncoding::WideToUtf8(dest, 0, L"a", StringEncoding::_TO_NUL, &length, &truncated);
    EXPECT_EQ(dest[0], _MARK);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(length, 0u);

    StringEncoding::WideToUtf8(dest, 0, L"", StringEncoding::_TO_NUL, &length, &truncated);
    EXPECT_EQ(dest[0], _MARK);
    EXPECT_FALSE(truncated);
}

// The cut form for fixed buffers (URLs, packet texts, chunk names): whole
// characters that fit with the NUL, the buffer back, the byte count.
TEST(ToUtf8, CutsAtACharacterBoundaryIntoTheBuffer)
{
    // capacity counts bytes including the NUL; bytes is the expected content before the NUL.
    struct Case
    {
        const wchar_t* text;
        _dword capacity;
        std::string bytes;
    };
    const Case cases[] = {
        {L"abc", 8, "abc"},
        {L"abc", 3, "ab"},
        {L"a\x00E9", 3, "a"},              // the 2-byte character does not fit
        {L"a\x00E9", 4, "a\xC3\xA9"},
        {L"\x20AC" L"b", 3, ""},           // nor the 3-byte one
        {L"", 1, ""},
    };
    for (const Case& c : cases)
    {
        char dest[8];
        memset(dest, _MARK, sizeof(dest));
        _dword length = 99;
        EXPECT_EQ(StringEncoding::ToUtf8(dest, c.capacity, StringPtr(c.text), &length), dest);
        EXPECT_EQ(std::string(dest), c.bytes);
        EXPECT_EQ(length, c.bytes.size());
        // Checked only when the capacity leaves a byte of the 8-byte buffer past it.
        if (c.capacity < sizeof(dest))
            EXPECT_EQ(dest[c.capacity], _MARK);   // nothing past the capacity
    }
    // With capacity 0 the same buffer comes back and nothing is written into it.
    char dest[2] = {_MARK, _MARK};
    EXPECT_EQ(StringEncoding::ToUtf8(dest, 0, StringPtr(L"a")), dest);
    EXPECT_EQ(dest[0], _MARK);
}

// A null destination makes the converter allocate a block of length plus 1 bytes: here 1 + 2 + 3 =
// 6 bytes and a NUL, 7 in all. The caller releases it with free.
TEST(WideToUtf8, NullDestinationGivesExactBlock)
{
    _dword length = 0;
    bool truncated = true;
    char* block = StringEncoding::WideToUtf8(nullptr, 0, L"a\x00E9\x20AC", StringEncoding::_TO_NUL, &length, &truncated);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 6u);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(_msize(block), 7u);
    EXPECT_STREQ(block, "a\xC3\xA9\xE2\x82\xAC");
    free(block);
}

struct Utf8ToWideCase {
    const char* name;
    Bytes source;
    // count is a byte count or _TO_NUL; capacity counts wchar_t units including the NUL.
    _dword count; // _TO_NUL or a byte count
    _dword capacity;
    std::wstring expected;
    bool truncated;
};

TEST(Utf8ToWide, DecodesAndDropsWhatIsNotACharacter)
{
    const _dword all = StringEncoding::_TO_NUL;
    // "continuation not checked" traced: the lead byte's low five bits give 3, the low six bits of
    // 'A' give 1, and 3 << 6 | 1 = 0xC1. With a count of 3, the three-byte sequence lacks its last
    // byte and is dropped. A capacity of 3 holds "ab" and the NUL.
    const Utf8ToWideCase cases[] = {
        {"ascii", BytesOf("abc", 4), all, 16, L"abc", false},
        {"two- and three-byte", BytesOf("\xC3\xA9\xE2\x82\xAC", 6), all, 16, L"\x00E9\x20AC", false},
        {"stray continuation byte skipped", BytesOf("a\x80" "b", 4), all, 16, L"ab", false},
        {"four-byte form vanishes", BytesOf("a\xF0\x9F\x98\x80" "b", 7), all, 16, L"ab", false},
        {"F8 to FF start nothing", BytesOf("\xF8\xFE\xFF" "a", 5), all, 16, L"a", false},
        {"unfinished last character dropped", BytesOf("a\xE2\x82", 3), 3, 16, L"a", false},
        {"finished with its last byte", BytesOf("a\xE2\x82\xAC", 4), 4, 16, L"a\x20AC", false},
        {"NUL ends an unfinished character", BytesOf("a\xE2\x82\0\xAC", 5), 5, 16, L"a", false},
        {"continuation not checked", BytesOf("\xC3" "A", 3), all, 16, L"\x00C1", false},
        {"overlong NUL spells a zero unit", BytesOf("\xC0\x80", 3), all, 16, std::wstring(1, L'\0'), false},
        {"surrogate halves decode as they stand", BytesOf("\xED\xA0\xBD\xED\xB8\x80", 7), all, 16, L"\xD83D\xDE00", false},
        {"cut by capacity", BytesOf("abcd", 5), all, 3, L"ab", true},
        {"count shorter than the text", BytesOf("abcd", 5), 2, 16, L"ab", false},
        {"capacity 1 keeps only the NUL", BytesOf("ab", 3), all, 1, L"", true},
    };
    for (const Utf8ToWideCase& c : cases) {
        SCOPED_TRACE(c.name);
        // capacity plus 4 marker units, so a write at index capacity is caught below.
        std::vector<wchar_t> dest(c.capacity + 4, _WMARK);
        _dword length = 99;
        // The preset opposite of the expected flag forces the converter to set truncated either
        // way.
        bool truncated = !c.truncated;
        wchar_t* result = StringEncoding::Utf8ToWide(dest.data(), c.capacity, (const char*)c.source.data(),
                                                     c.count, &length, &truncated);
        EXPECT_EQ(result, dest.data());
        EXPECT_EQ(length, c.expected.size());
        EXPECT_EQ(truncated, c.truncated);
        EXPECT_EQ(std::wstring(dest.data(), c.expected.size()), c.expected);
        EXPECT_EQ(dest[c.expected.size()], 0);
        EXPECT_EQ(dest[c.capacity], _WMARK) << "wrote past the capacity";
    }
}

TEST(Utf8ToWide, NeverReadsPastTheSourceCount)
{
    // Sources without a NUL that end right before an inaccessible page: an
    // unfinished character, a lone lead byte, a stray byte.
    const Bytes sources[] = {BytesOf("ab\xE2\x82", 4), BytesOf("ab\xC3", 3), BytesOf("\xE2", 1),
                             BytesOf("ab\x80", 3), BytesOf("\xEF\xBB\xBF", 3)};
    for (const Bytes& source : sources) {
        // The bytes are placed right before an inaccessible page, so reading even one byte past
        // the count would fault.
        GuardedBytes guarded(source.data(), source.size());
        wchar_t dest[8];
        _dword length = 99;
        StringEncoding::Utf8ToWide(dest, 8, guarded.Chars(), (_dword)source.size(), &length);
        // At most "ab" can decode from these sources, so the length is never above 2.
        EXPECT_LE(length, 2u);
        // The allocating form must stop at the count too.
        wchar_t* block = StringEncoding::Utf8ToWide(nullptr, 0, guarded.Chars(), (_dword)source.size(), &length);
        ASSERT_NE(block, nullptr);
        free(block);
    }
}

TEST(Utf8ToWide, CapacityZeroWritesNothing)
{
    wchar_t dest[2] = {_WMARK, _WMARK};
    bool truncated = false;
    // Capacity 0 leaves the destination untouched; a null length pointer is accepted and truncated
    // is still set.
    StringEncoding::Utf8ToWide(dest, 0, "a", StringEncoding::_TO_NUL, nullptr, &truncated);
    EXPECT_EQ(dest[0], _WMARK);
    EXPECT_TRUE(truncated);
}

TEST(Utf8ToWide, NullDestinationGivesExactBlock)
{
    _dword length = 0;
    // The stray byte is dropped and the two-byte sequence gives one unit: 2 units, 3 wchar_t with
    // the NUL.
    wchar_t* block = StringEncoding::Utf8ToWide(nullptr, 0, "a\x80\xC3\xA9", StringEncoding::_TO_NUL, &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(_msize(block), 3 * sizeof(wchar_t));
    EXPECT_STREQ(block, L"a\x00E9");
    free(block);
}

TEST(Utf8, EveryUnitSurvivesTheRoundTrip)
{
    // All units but NUL, surrogates included, in one text.
    std::wstring all;
    for (unsigned unit = 1; unit <= 0xFFFF; unit++)
        all.push_back((wchar_t)unit);
    _dword utf8Length = 0;
    char* utf8 = StringEncoding::WideToUtf8(nullptr, 0, all.c_str(), StringEncoding::_TO_NUL, &utf8Length);
    ASSERT_NE(utf8, nullptr);
    // 0x7F one-byte units (1 to 0x7F), 2 bytes for each of 0x80 to 0x7FF, and 3 for each of 0x800
    // to 0xFFFF, surrogates included: 127 + 3840 + 190464 = 194431 bytes.
    EXPECT_EQ(utf8Length, 0x7Fu + 2 * (0x800u - 0x80u) + 3 * (0x10000u - 0x800u));
    _dword wideLength = 0;
    wchar_t* back = StringEncoding::Utf8ToWide(nullptr, 0, utf8, StringEncoding::_TO_NUL, &wideLength);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(wideLength, all.size());
    // Surrogate halves encoded alone must decode back to the same units, so the text is unchanged.
    EXPECT_TRUE(std::wstring(back, wideLength) == all);
    free(utf8);
    free(back);
}

// --- System code page (1252 in this process) ---

TEST(SystemCodePage, IsTheDefaultOne)
{
    // Every narrow expectation below depends on code page 1252.
    ASSERT_EQ(GetACP(), 1252u) << "these tests expect the default code page";
}

TEST(WideToAnsi, LengthCountsTheNulOnlyWhenItWasNotConverted)
{
    char dest[16];
    _dword length = 0;
    // With count -1, each of the four units becomes one byte and the length is 4, without the NUL.
    StringEncoding::WideToAnsi(dest, sizeof(dest), L"ab\x00E9\x20AC", -1, &length);
    EXPECT_STREQ(dest, "ab\xE9\x80");
    EXPECT_EQ(length, 4u);

    memset(dest, _MARK, sizeof(dest));
    // An explicit count of 3 converts "abc", the NUL is still written after it, and the length is
    // 3.
    StringEncoding::WideToAnsi(dest, sizeof(dest), L"abcdef", 3, &length);
    EXPECT_STREQ(dest, "abc");
    EXPECT_EQ(length, 3u);

    // Count 0 gives the empty text with length 0.
    StringEncoding::WideToAnsi(dest, sizeof(dest), L"abc", 0, &length);
    EXPECT_STREQ(dest, "");
    EXPECT_EQ(length, 0u);
}

TEST(WideToAnsi, UnmappableCharacterBecomesTheDefaultCharacter)
{
    char dest[8];
    // The unit has no place in code page 1252, so it becomes '?'.
    StringEncoding::WideToAnsi(dest, sizeof(dest), L"a\x4E2D" L"b");
    EXPECT_STREQ(dest, "a?b");
}

TEST(SystemConversions, SmallDestinationGivesTheCutText)
{
    const int counts[] = {-1, 6};
    for (int count : counts) {
        SCOPED_TRACE(count);
        char narrow[8];
        memset(narrow, _MARK, sizeof(narrow));
        _dword length = 99;
        // Capacity 4 holds three characters and the NUL whether the count is -1 or 6; index 4
        // keeps its marker.
        StringEncoding::WideToAnsi(narrow, 4, L"abcdef", count, &length);
        EXPECT_STREQ(narrow, "abc");
        EXPECT_EQ(length, 3u);
        EXPECT_EQ(narrow[4], _MARK);

        wchar_t wide[8];
        std::fill(wide, wide + 8, _WMARK);
        StringEncoding::AnsiToWide(wide, 4, "abcdef", count, &length);
        EXPECT_STREQ(wide, L"abc");
        EXPECT_EQ(length, 3u);
        EXPECT_EQ(wide[4], _WMARK);

        // Capacity 1 leaves room only for the NUL, so the length is 0.
        StringEncoding::WideToAnsi(narrow, 1, L"abc", count, &length);
        EXPECT_STREQ(narrow, "");
        EXPECT_EQ(length, 0u);
    }
}

TEST(SystemConversions, ExactFitKeepsEveryCharacter)
{
    char narrow[4];
    _dword length = 0;
    StringEncoding::WideToAnsi(narrow, 4, L"abc", -1, &length);
    EXPECT_STREQ(narrow, "abc");
    EXPECT_EQ(length, 3u);

    wchar_t wide[4];
    StringEncoding::AnsiToWide(wide, 4, "ab\xE9", -1, &length);
    EXPECT_STREQ(wide, L"ab\x00E9");
    EXPECT_EQ(length, 3u);
}

TEST(SystemConversions, NullDestinationGivesExactBlock)
{
    _dword length = 0;
    char* narrow = StringEncoding::WideToAnsi(nullptr, 0, L"ab\x00E9", -1, &length);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(length, 3u);
    EXPECT_STREQ(narrow, "ab\xE9");
    // Only a lower bound is checked for the narrow block; the wide block below must be exactly
    // four units.
    EXPECT_GE(_msize(narrow), 4u);
    free(narrow);

    wchar_t* wide = StringEncoding::AnsiToWide(nullptr, 0, "ab\xE9", 3, &length);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(_msize(wide), 4 * sizeof(wchar_t));
    EXPECT_STREQ(wide, L"ab\x00E9");
    free(wide);

    // Even an empty source with count 0 gets a block holding the NUL.
    wide = StringEncoding::AnsiToWide(nullptr, 0, "", 0, &length);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(wide[0], 0);
    free(wide);
}

TEST(AnsiToWide, ExplicitCountReadsNoFurther)
{
    // Three bytes with no NUL right before an inaccessible page; the explicit count of 3 must keep
    // the reading inside them.
    GuardedBytes guarded("ab\xE9", 3);
    wchar_t dest[8];
    _dword length = 0;
    StringEncoding::AnsiToWide(dest, 8, guarded.Chars(), 3, &length);
    EXPECT_STREQ(dest, L"ab\x00E9");
    EXPECT_EQ(length, 3u);
}

TEST(StringEncoding, NullSourceIsReportedAndGivesTheEmptyText)
{
    struct Case {
        const wchar_t* where;
        // Returns the length the conversion reported; each lambda writes only into one of the two
        // buffers.
        std::function<_dword(char*, wchar_t*)> convert; // length of the result
    };
    const Case cases[] = {
        {L"Source\\Common\\StringEncoding:179", [](char* narrow, wchar_t*) {
             _dword length = 99;
             StringEncoding::WideToUtf8(narrow, 8, nullptr, StringEncoding::_TO_NUL, &length);
             return length;
         }},
        {L"Source\\Common\\StringEncoding:100", [](char*, wchar_t* wide) {
             _dword length = 99;
             StringEncoding::Utf8ToWide(wide, 8, nullptr, StringEncoding::_TO_NUL, &length);
             return length;
         }},
        {L"Source\\Common\\StringEncoding:60", [](char* narrow, wchar_t*) {
             _dword length = 99;
             StringEncoding::WideToAnsi(narrow, 8, nullptr, -1, &length);
             return length;
         }},
        {L"Source\\Common\\StringEncoding:15", [](char*, wchar_t* wide) {
             _dword length = 99;
             StringEncoding::AnsiToWide(wide, 8, nullptr, -1, &length);
             return length;
         }},
    };
    for (const Case& c : cases) {
        // The wide place text is printed in a narrow form, since SCOPED_TRACE takes narrow text.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.where)));
        LogCapture log;
        char narrow[8];
        wchar_t wide[8];
        memset(narrow, _MARK, sizeof(narrow));
        std::fill(wide, wide + 8, _WMARK);
        EXPECT_EQ(c.convert(narrow, wide), 0u);
        // Only the buffer the lambda used is written, so exactly one of the two should hold the
        // empty text.
        EXPECT_TRUE(narrow[0] == 0 || wide[0] == 0);
        // A null source is reported through an assertion message, and the message also names where
        // in the source file it was raised.
        EXPECT_TRUE(log.ErrorContains(L"Assertion Failed : str != _null\r\n"));
        EXPECT_TRUE(log.ErrorContains(c.where));
    }
}

} // namespace
