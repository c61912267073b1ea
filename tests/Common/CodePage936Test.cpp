// Conversions and text reading in the double-byte code page 936 (this
// process is started with a Chinese locale, see CMakeLists.txt).
#include "Common/IniReader.h"
#include "Common/StringEncoding.h"
#include "Common/TextReader.h"
#include "Support/GuardedBytes.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>

using namespace Tavro;

namespace {

// Fill byte written over the whole destination before each conversion; finding it still at
// dest[capacity] shows that the conversion wrote nothing past the capacity it was given.
const char _MARK = 0x5A;

// Every later test expects particular bytes for particular characters, so those results only mean
// something when GetACP reports 936.
TEST(CodePage936, IsTheSystemCodePage)
{
    ASSERT_EQ(GetACP(), 936u) << "the test must run with LANG/LC_ALL=zh_CN.UTF-8";
}

TEST(CodePage936, ConvertsDoubleByteCharacters)
{
    char narrow[16];
    _dword length = 0;
    // A count of -1 makes the conversion measure the source up to its terminator. Length receives
    // the bytes written without the terminator: 1 + 2 + 2 = 5 here.
    StringEncoding::WideToAnsi(narrow, sizeof(narrow), L"a\x4E2D\x6587", -1, &length);
    EXPECT_STREQ(narrow, "a\xD6\xD0\xCE\xC4");
    EXPECT_EQ(length, 5u);

    wchar_t wide[16];
    // For wide output the length counts characters: one ASCII unit and two double-byte characters
    // give 3, though the source held 5 bytes.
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
    // Capacity includes the terminator, so capacity n leaves n - 1 bytes of text. A double-byte
    // character that cannot fit whole is dropped together with its lead byte.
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
        // Each case runs with -1 and with an explicit unit count, so both ways of bounding the
        // source must give the same cut.
        for (int count : {-1, (int)wcslen(c.source)}) {
            char dest[8];
            memset(dest, _MARK, sizeof(dest));
            // 99 matches no expected length, so a call that leaves length unset fails the check
            // below.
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
    // Two wide units hold one character and the terminator, so the second character is dropped and
    // length reports 1.
    StringEncoding::AnsiToWide(dest, 2, "\xD6\xD0\xCE\xC4", -1, &length);
    EXPECT_STREQ(dest, L"\x4E2D");
    EXPECT_EQ(length, 1u);
}

TEST(CodePage936, LoneLeadByteAtTheEndIsReadNoFurther)
{
    // GuardedBytes places the two bytes so that a read past them faults, which catches a decoder
    // that goes looking for the trail byte of the lone lead byte.
    TavroTest::GuardedBytes guarded("a\xD6", 2);
    _dword length = 0;
    // A null destination with capacity 0 makes the call return a buffer that the caller frees.
    // Only the 'a' and the terminator at length are checked; what the lone lead byte turns into is
    // left open.
    wchar_t* wide = StringEncoding::AnsiToWide(nullptr, 0, guarded.Chars(), 2, &length);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], L'a');
    EXPECT_EQ(wide[length], 0);
    free(wide);
}

// Second bytes of double-byte characters that equal ASCII punctuation:
// 81 5C is U+4E57, 81 7C U+4E85, B1 5B U+76F5, 81 5D U+4E5A.
TEST(CodePage936, TokensNeverSplitADoubleByteCharacter)
{
    struct Case {
        const wchar_t* separators;
        std::string text;
        std::vector<std::wstring> tokens;
    };
    // Each text puts a separator byte in trail position. The reader must take the pair as one
    // character and split only on separator bytes that stand alone.
    const Case cases[] = {
        {L",;|\t ", "\x81\x7C|x \x81\x7C", {L"\x4E85", L"x", L"\x4E85"}},
        {L"\\", "\x81\x5C\\x", {L"\x4E57", L"x"}},
        {L"[]", "[\xB1\x5B]\x81\x5D", {L"\x76F5", L"\x4E5A"}},
    };
    for (const Case& c : cases) {
        TavroTest::GuardedBytes guarded(c.text.data(), c.text.size());
        TextReader reader;
        reader.Attach(guarded.Data(), (_dword)c.text.size(), false);
        reader.SetSeparators(c.separators);
        String text;
        std::vector<std::wstring> tokens;
        while (reader.ReadToken(text))
            tokens.push_back(std::wstring(text.Get(), text.Length()));
        EXPECT_EQ(tokens, c.tokens);
    }
}

TEST(CodePage936, LoneLeadByteDoesNotSwallowTheLineEnd)
{
    // The lone lead byte is followed by "\r", so a reader that paired it with the next byte would
    // eat the line end and merge the two lines.
    const std::string text = "a\xD6\r\nb\xD6";
    TavroTest::GuardedBytes guarded(text.data(), text.size());
    TextReader reader;
    reader.Attach(guarded.Data(), (_dword)text.size(), false);
    String line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line.GetCharAt(0), L'a');
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line.GetCharAt(0), L'b');
    EXPECT_TRUE(reader.IsAtEnd());
}

TEST(CodePage936, IniValuesInTheSystemCodePage)
{
    // [\x4E57] then a key \x4E85 whose value ends in \x4E5A (second byte "]").
    const std::string text = "[\x81\x5C]\r\n\x81\x7C = \xD6\xD0\x81\x5D\r\n";
    IniReader reader;
    reader.Attach((void*)text.data(), (_dword)text.size(), false);
    String value;
    // Section and key are given as wide text, so the lookup only succeeds if the narrow names in
    // the text are matched as code page 936 characters.
    ASSERT_TRUE(reader.GetValue(L"\x4E57", L"\x4E85", value));
    EXPECT_EQ(std::wstring(value.Get(), value.Length()), L"\x4E2D\x4E5A");
}

} // namespace
