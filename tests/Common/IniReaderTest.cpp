// IniReader: key lookup in a section of an INI-style text.
#include "Common/IniReader.h"
#include "Support/GuardedBytes.h"
#include "Support/WideText.h"

#include <gtest/gtest.h>
#include <string>

using namespace Tavro;
using TavroTest::Text;

namespace {

// One table row: the raw bytes handed to the reader, the wide section and key to ask for, whether
// GetValue should succeed, and the expected value. Value is null on rows where found is false,
// because those rows expect the untouched "old" text instead.
struct Lookup {
    const char* name;
    std::string text;
    const wchar_t* section;
    const wchar_t* key;
    bool found;
    const wchar_t* value;
};

// Lines end in CRLF, and the value has a blank after its closing quote. The third line is a
// comment. The fourth has no '=', and a lookup for an absent key stops there.
const char _SAMPLE[] = "[Main]\r\nName = \"x\" \r\n; c\r\nother\r\n";

// The rows show that section and key names match without regard to ASCII case and that quotes
// around a value are kept. The UTF-16 rows build std::string with an explicit length because the
// text holds zero bytes, which the char* constructor would stop at. In the last row, 15 bytes
// leave the final line feed without its high byte, and "v" must still be found.
const Lookup _LOOKUPS[] = {
    {"value keeps its quotes", _SAMPLE, L"main", L"NAME", true, L"\"x\""},
    {"a line without = ends the search", _SAMPLE, L"main", L"missing", false, nullptr},
    {"double-quoted key", "[Main]\n\"my key\" = v\n", L"MAIN", L"MY KEY", true, L"v"},
    {"single-quoted key", "[s]\n'k=1' =v\n", L"s", L"k=1", true, L"v"},
    {"leading quote run stripped", "[s]\n\"\"k\" = v\n", L"s", L"k", true, L"v"},
    {"unclosed quoted key", "[s]\n\"k = v\nk = w\n", L"s", L"k", false, nullptr},
    {"quoted key without =", "[s]\n\"k\" v\nk = w\n", L"s", L"k", false, nullptr},
    {"leading = run stripped", "[s]\nk ==v\n", L"s", L"k", true, L"v"},
    {"later = stays in the value", "[s]\nk=a=b\n", L"s", L"k", true, L"a=b"},
    {"comment after a value stays", "[s]\nk = v ; note\n", L"s", L"k", true, L"v ; note"},
    {"tabs and blanks trimmed", "[s]\n\t k \t=\t v \t\n", L"s", L"k", true, L"v"},
    {"empty value", "[s]\nk =\n", L"s", L"k", true, L""},
    {"second head of the section ends the search", "[Main]\na=1\n[Main]\nb=2\n", L"main", L"b", false, nullptr},
    {"next section ends the search", "[A]\nx=1\n[B]\ny=2\n", L"a", L"y", false, nullptr},
    {"key of a later section", "[A]\nx=1\n[B]\nx=2\n", L"b", L"x", true, L"2"},
    {"keys outside the section are ignored", "x=0\n[A]\ny=1\n[B]\nx=2\n", L"b", L"x", true, L"2"},
    {"first key wins", "[s]\nk=1\nK=2\n", L"s", L"k", true, L"1"},
    {"brackets stripped in runs", "[[A]]\nk=1\n", L"a", L"k", true, L"1"},
    {"indented head", "  [A]  \nk=1\n", L"A", L"k", true, L"1"},
    {"indented ; is not a comment", "[s]\n  ;k=1\n", L"s", L";k", true, L"1"},
    {"comment line skipped", "[s]\n;k=0\nk=1\n", L"s", L"k", true, L"1"},
    {"line of blanks ends the search", "[s]\n \t \nk=1\n", L"s", L"k", false, nullptr},
    {"section missing", "[s]\nk=1\n", L"t", L"k", false, nullptr},
    {"case folds only ASCII", "[\xC9]\nk=1\n", L"\x00E9", L"k", false, nullptr},
    {"no line end at the end", "[s]\nk=1", L"s", L"k", true, L"1"},
    {"UTF-8 with mark", "\xEF\xBB\xBF[s]\r\nk = caf\xC3\xA9\r\n", L"s", L"k", true, L"caf\x00E9"},
    {"UTF-16 with mark", std::string("\xFF\xFE[\0s\0]\0\n\0k\0=\0\xAC\x20", 16), L"s", L"k", true, L"\x20AC"},
    {"UTF-16 without mark, odd size", std::string("[\0s\0]\0\n\0k\0=\0v\0\n", 15), L"s", L"k", true, L"v"},
};

TEST(IniReader, LooksKeysUpInSections)
{
    // SCOPED_TRACE adds the row's name to any failure inside this iteration, so a broken row can
    // be told apart.
    for (const Lookup& c : _LOOKUPS) {
        SCOPED_TRACE(c.name);
        TavroTest::GuardedBytes guarded(c.text.data(), c.text.size());
        IniReader reader;
        // The size is the full byte count, including any byte-order mark. For the odd-size UTF-16
        // row it is 15.
        reader.Attach(guarded.Data(), (_dword)c.text.size(), false);
        // Seeded so that a miss can be checked to leave the caller's String unchanged.
        String value(L"old");
        EXPECT_EQ(reader.GetValue(c.section, c.key, value), c.found);
        // On a miss the expected text is "old", so GetValue must not write value when it returns
        // false.
        EXPECT_EQ(Text(value), c.found ? c.value : L"old");
    }
}

// Asking for section b before a shows that each GetValue scans from the start of the text, not
// from where the last lookup stopped.
TEST(IniReader, RepeatedLookupsStartFromTheTop)
{
    const std::string text = "[a]\nx=1\ny=2\n[b]\nx=3\n";
    IniReader reader;
    reader.Attach((void*)text.data(), (_dword)text.size(), false);
    // One String is reused; each successful lookup overwrites the previous value.
    String value;
    const struct {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* value;
    } lookups[] = {{L"b", L"x", L"3"}, {L"a", L"y", L"2"}, {L"a", L"x", L"1"}};
    for (const auto& lookup : lookups) {
        ASSERT_TRUE(reader.GetValue(lookup.section, lookup.key, value));
        EXPECT_EQ(Text(value), lookup.value);
    }
}

// Commas, pipes, semicolons and inner blanks stay in place. The key is the trimmed text before the
// first '=', and a ';' in mid-line does not start a comment.
TEST(IniReader, SeparatorsStayInsideLines)
{
    const std::string text = "[s]\n  k, x = a|b;c d\n";
    IniReader reader;
    reader.Attach((void*)text.data(), (_dword)text.size(), false);
    String value;
    ASSERT_TRUE(reader.GetValue(L"s", L"k, x", value));
    EXPECT_EQ(Text(value), L"a|b;c d");
}

// No Attach call is made: a reader with no text returns false and leaves value as "old".
TEST(IniReader, EmptyBufferFindsNothing)
{
    IniReader reader;
    String value(L"old");
    EXPECT_FALSE(reader.GetValue(L"s", L"k", value));
    EXPECT_EQ(Text(value), L"old");
}

} // namespace
