// Conversions and text reading in the double-byte code page 936 (this
// process is started with a Chinese locale, see CMakeLists.txt).
#include "Common/StringEncoding.h"
#include "Support/GuardedBytes.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>

using namespace Tavro;

namespace {

const char _MARK = 0x5A;

TEST(CodePage936, IsTheSystemCodePage)
{
    ASSERT_EQ(GetACP(), 936u) << "the test must run with LANG/LC_ALL=zh_CN.UTF-8";
}

TEST(CodePage936, ConvertsDoubleByteCharacters)
{
    char narrow[16];
    _dword length = 0;
    StringEncoding::WideToAnsi(narrow, sizeof(narrow), L"a\x4E2D\x6587", -1, &length);
    EXPECT_STREQ(narrow, "a\xD6\xD0\xCE\xC4");
    EXPECT_EQ(length, 5u);

    wchar_t wide[16];
    StringEncoding::AnsiToWide(wide, 16, "a\xD6\xD0\xCE\xC4", -1, &length);
    EXPECT_STREQ(wide, L"a\x4E2D\x6587");
    EXPECT_EQ(length, 3u);
}

TEST(CodePage936, SmallDestinationNeverSplitsADoubleByteCharacter)
{
    struct Case {
        const wchar_t* source;
        _dword capacity;
        const char* expected;
    };
    const Case cases[] = {
        {L"\x4E2D\x6587", 4, "\xD6\xD0"},       // room for 3 bytes: one character
        {L"\x4E2D\x6587", 3, "\xD6\xD0"},       // room for 2 bytes: one character
        {L"\x4E2D\x6587", 2, ""},               // room for 1 byte: none
        {L"a\x4E2D", 3, "a"},                   // the lead byte alone would fit
        {L"\x4E2D" L"ab", 4, "\xD6\xD0" "a"},
        {L"\x4E2D\x6587", 5, "\xD6\xD0\xCE\xC4"}, // exact fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        for (int count : {-1, (int)wcslen(c.source)}) {
            char dest[8];
            memset(dest, _MARK, sizeof(dest));
            _dword length = 99;
            StringEncoding::WideToAnsi(dest, c.capacity, c.source, count, &length);
            EXPECT_STREQ(dest, c.expected);
            EXPECT_EQ(length, strlen(c.expected));
            EXPECT_EQ(dest[c.capacity], _MARK);
        }
    }
}

TEST(CodePage936, SmallWideDestinationGivesTheCutText)
{
    wchar_t dest[4];
    _dword length = 0;
    StringEncoding::AnsiToWide(dest, 2, "\xD6\xD0\xCE\xC4", -1, &length);
    EXPECT_STREQ(dest, L"\x4E2D");
    EXPECT_EQ(length, 1u);
}

TEST(CodePage936, LoneLeadByteAtTheEndIsReadNoFurther)
{
    TavroTest::GuardedBytes guarded("a\xD6", 2);
    _dword length = 0;
    wchar_t* wide = StringEncoding::AnsiToWide(nullptr, 0, guarded.Chars(), 2, &length);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], L'a');
    EXPECT_EQ(wide[length], 0);
    free(wide);
}

} // namespace
