// TextReader: encoding detection, tokens, lines and the rest of a text. Every
// text lies right before an inaccessible page, so a read past its end faults.
#include "Common/TextReader.h"
#include "Support/GuardedBytes.h"
#include "Support/LogCapture.h"
#include "Support/WideText.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace Tavro;
using TavroTest::GuardedBytes;
using TavroTest::Text;

namespace {

// Tests for TextReader. Each test builds bytes, often with Encode, which lays ASCII out in one of
// four Form layouts. It wraps them in a Reader that places them in a GuardedBytes block and
// attaches the reader to that block's data. It then calls DetectEncoding, the read functions, Seek
// or DecodeBytes, and checks the returned text, the encoding code, the mark length and the cursor
// offset. ReadAll drives any String-filling read function through a member pointer until it fails,
// so tokens and lines share one helper. A read past the data hits the guard and faults instead of
// passing unnoticed.
typedef std::string Bytes;

// A reader over bytes that it borrows from a guarded block.
class Reader {
public:
    // Uses the reader passed in, or the embedded mOwn when none is given. Members are built in
    // declaration order (mGuard, mOwn, mReader), so the guarded data exists when the body attaches
    // to it.
    explicit Reader(const Bytes& bytes, TextReader* reader = nullptr)
        : mGuard(bytes.data(), bytes.size()), mReader(reader ? reader : &mOwn)
    {
        mReader->Attach(mGuard.Data(), (_dword)bytes.size(), false);
    }
    TextReader* operator->() { return mReader; }
    TextReader& operator*() { return *mReader; }
    // Byte distance of the cursor from the attached data. After DetectEncoding on a marked text
    // whose cursor was at zero, it equals the mark length.
    _dword Offset() const { return (_dword)(mReader->GetCursor() - mReader->GetData()); }

private:
    // Declared first, so it is constructed before the reader is attached and destroyed after both
    // reader members.
    GuardedBytes mGuard;
    TextReader mOwn;
    TextReader* mReader;
};

// Matches any TextReader member that fills a String and reports success, such as ReadToken,
// ReadTokenInLine and ReadLine.
typedef bool (TextReader::*ReadFunction)(String&);

// Every piece that one read function gives until it fails; text keeps what
// the failing call left.
std::vector<std::wstring> ReadAll(TextReader& reader, ReadFunction read, String& text)
{
    std::vector<std::wstring> pieces;
    // Each success stores Text(text) as its own std::wstring, because the same String is
    // overwritten by the next call.
    while ((reader.*read)(text))
        pieces.push_back(Text(text));
    return pieces;
}

// ASCII text in each of the encodings that the reader recognises.
enum Form { ANSI, UTF8_BOM, UTF16_BOM, UTF16_BARE };
// Indexed by Form, so its order must follow the enum.
const char* const _FORM_NAMES[] = {"ANSI", "UTF-8 with mark", "UTF-16 with mark", "UTF-16 without mark"};

// For the two UTF-16 forms, each ASCII byte is followed by a zero byte, giving little-endian
// units. For example, "ab" as UTF16_BOM becomes the two-byte mark, then 'a', 0, 'b', 0: six bytes
// in all.
Bytes Encode(const std::string& ascii, Form form)
{
    Bytes out;
    // Only UTF8_BOM and UTF16_BOM get a leading mark. ANSI and UTF16_BARE start directly with the
    // text.
    if (form == UTF8_BOM)
        out = "\xEF\xBB\xBF";
    if (form == UTF16_BOM)
        out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        if (form == UTF16_BOM || form == UTF16_BARE)
            out.push_back('\0');
    }
    return out;
}

const Form _FORMS[] = {ANSI, UTF8_BOM, UTF16_BOM, UTF16_BARE};

TEST(TextReader, NewReaderHasDefaults)
{
    TextReader reader;
    EXPECT_EQ(reader.GetEncoding(), -1);
    EXPECT_EQ(reader.GetBomLength(), 0u);
    EXPECT_EQ(reader.GetData(), nullptr);
}

TEST(TextReader, DetectsEncodingFromTheFirstBytes)
{
    struct Case {
        Bytes bytes;
        int encoding;
        _dword bom;
    };
    // Going by these rows, code 0 is the byte form, 1 is UTF-16 and 2 is UTF-8. A zero second byte
    // alone is enough for UTF-16 without a mark, while a leading zero byte is not.
    const Case cases[] = {
        {Bytes("\xFF\xFE", 2), 1, 2},
        {Bytes("\xFF\xFE" "a\0", 4), 1, 2},
        {Bytes("\xEF\xBB\xBF" "a", 4), 2, 3},
        {Bytes("\xEF\xBB\xBF", 3), 2, 3},
        {Bytes("\xEF\xBB", 2), 0, 0},        // too short for the UTF-8 mark
        {Bytes("a\0", 2), 1, 0},             // UTF-16 without mark
        {Bytes("a", 1), 0, 0},
        {Bytes("\0a", 2), 0, 0},
        {Bytes("\xFE\xFF\0a", 4), 0, 0},     // big-endian mark is not recognised
        {Bytes("ab", 2), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        Reader reader(c.bytes);
        reader->DetectEncoding();
        EXPECT_EQ(reader->GetEncoding(), c.encoding);
        EXPECT_EQ(reader->GetBomLength(), c.bom);
        // The cursor starts at offset 0, so after detection it should sit exactly at the mark
        // length.
        EXPECT_EQ(reader.Offset(), c.bom) << "a cursor at the start moves past the mark";
    }
}

TEST(TextReader, DetectionLeavesACursorPastTheStartAlone)
{
    // Seek(4) puts the cursor on 'b'. Detection must not pull it back to the mark's end.
    Reader reader(Bytes("\xFF\xFE" "a\0b\0", 6));
    ASSERT_TRUE(reader->Seek(4));
    reader->DetectEncoding();
    EXPECT_EQ(reader.Offset(), 4u);
}

TEST(TextReader, CursorInsideTheMarkMovesPastIt)
{
    for (const Bytes& bytes : {Bytes("\xFF\xFE" "a\0b\0", 6), Bytes("\xEF\xBB\xBF" "ab", 5)}) {
        Reader reader(bytes);
        reader->DetectEncoding();
        // Seek(1) lands inside the mark of either form. ReadRest still returns the whole text, so
        // reading never begins inside the mark.
        ASSERT_TRUE(reader->Seek(1));
        String text;
        EXPECT_TRUE(reader->ReadRest(text));
        EXPECT_EQ(Text(text), L"ab");
    }
}

TEST(TextReader, OnlyAMarkIsAtEnd)
{
    for (const Bytes& bytes : {Bytes("\xFF\xFE", 2), Bytes("\xEF\xBB\xBF", 3)}) {
        // No DetectEncoding call comes first. A text that is only a mark already counts as ended,
        // and the failing ReadRest empties text.
        Reader reader(bytes);
        EXPECT_TRUE(reader->IsAtEnd());
        String text(L"old");
        EXPECT_FALSE(reader->ReadRest(text));
        EXPECT_EQ(Text(text), L"");
    }
}

TEST(TextReader, EmptyBufferReadsNothingAndKeepsTheText)
{
    // With nothing attached, every read fails and, unlike a read at the end of real data, leaves
    // text as "old". The encoding also stays undetected.
    TextReader reader;
    String text(L"old");
    EXPECT_TRUE(reader.IsAtEnd());
    EXPECT_FALSE(reader.ReadToken(text));
    EXPECT_FALSE(reader.ReadTokenInLine(text));
    EXPECT_FALSE(reader.ReadLine(text));
    EXPECT_FALSE(reader.ReadRest(text));
    EXPECT_FALSE(reader.DecodeBytes(text, 4));
    reader.SkipSeparatorsAndNewlines();
    EXPECT_EQ(Text(text), L"old");
    EXPECT_EQ(reader.GetEncoding(), -1);
}

TEST(TextReader, ReadsTokensInEveryEncoding)
{
    for (Form form : _FORMS) {
        SCOPED_TRACE(_FORM_NAMES[form]);
        // Space, comma, semicolon, bar, tab and line ends all separate tokens, and a run of them
        // counts as one break. The trailing comma therefore yields no empty token.
        Reader reader(Encode("  x, y;z|w\t\r\n\r\n v ,", form));
        String text;
        EXPECT_EQ(ReadAll(*reader, &TextReader::ReadToken, text),
                  (std::vector<std::wstring>{L"x", L"y", L"z", L"w", L"v"}));
        EXPECT_EQ(Text(text), L"") << "the end empties the text";
        EXPECT_TRUE(reader->IsAtEnd());
    }
}

TEST(TextReader, TokenInLineStopsAtTheLineEnd)
{
    for (Form form : _FORMS) {
        SCOPED_TRACE(_FORM_NAMES[form]);
        // A failed ReadTokenInLine at a line end keeps the old text and does not move. Only
        // SkipSeparatorsAndNewlines crosses the line end, and a failure at the true end of the
        // data empties text.
        Reader reader(Encode("a b\r\nc", form));
        String text;
        ASSERT_TRUE(reader->ReadTokenInLine(text));
        EXPECT_EQ(Text(text), L"a");
        ASSERT_TRUE(reader->ReadTokenInLine(text));
        EXPECT_EQ(Text(text), L"b");
        EXPECT_FALSE(reader->ReadTokenInLine(text));
        EXPECT_FALSE(reader->ReadTokenInLine(text)) << "stays at the line end";
        EXPECT_EQ(Text(text), L"b") << "a line end keeps the old text";
        EXPECT_FALSE(reader->IsAtEnd());

        reader->SkipSeparatorsAndNewlines();
        ASSERT_TRUE(reader->ReadTokenInLine(text));
        EXPECT_EQ(Text(text), L"c");
        EXPECT_FALSE(reader->ReadTokenInLine(text));
        EXPECT_EQ(Text(text), L"");
    }
}

TEST(TextReader, ReadsLinesWithTheirSeparators)
{
    for (Form form : _FORMS) {
        SCOPED_TRACE(_FORM_NAMES[form]);
        // Empty lines and the leading ", " before c are skipped, but separators inside a line,
        // such as the space in "a b" and the bar in "c|d", are kept.
        Reader reader(Encode("a b\r\n\r\n, c|d\n\ne", form));
        String text;
        EXPECT_EQ(ReadAll(*reader, &TextReader::ReadLine, text), (std::vector<std::wstring>{L"a b", L"c|d", L"e"}));
        EXPECT_EQ(Text(text), L"");
    }
}

TEST(TextReader, ReadsTheRestAsItStands)
{
    for (Form form : _FORMS) {
        SCOPED_TRACE(_FORM_NAMES[form]);
        // After ReadToken takes "a", ReadRest returns everything from the cursor unchanged: the
        // leading space, the line end and the trailing space.
        Reader reader(Encode("a b\r\nc ", form));
        String text;
        ASSERT_TRUE(reader->ReadToken(text));
        ASSERT_TRUE(reader->ReadRest(text));
        EXPECT_EQ(Text(text), L" b\r\nc ");
        EXPECT_FALSE(reader->ReadRest(text));
        EXPECT_EQ(Text(text), L"");
    }
}

TEST(TextReader, SeparatorsCanBeReplaced)
{
    // SetSeparators replaces the whole set. A space no longer splits "a b", and the doubled "=="
    // still gives no empty token.
    Reader reader(Bytes("a b=c==d"));
    reader->SetSeparators(L"=");
    String text;
    EXPECT_EQ(ReadAll(*reader, &TextReader::ReadToken, text), (std::vector<std::wstring>{L"a b", L"c", L"d"}));
}

TEST(TextReader, HighBytesNeverMatchASeparator)
{
    // 0xE9 reads as the unit 0xFFE9, not as the separator U+00E9.
    Reader reader(Bytes("a\xE9" "b"));
    // The token comes back as the whole three-byte text, so the high byte did not split it.
    reader->SetSeparators(L"\x00E9");
    String text;
    ASSERT_TRUE(reader->ReadToken(text));
    EXPECT_EQ(Text(text), L"a\x00E9" L"b");
}

TEST(TextReader, DecodesNonAsciiText)
{
    struct Case {
        Bytes bytes;
        std::wstring line;
    };
    // Each case reads one line and expects it without its line end: a marked-less byte text, a
    // marked UTF-8 text with multi-byte sequences, and a marked UTF-16 text.
    const Case cases[] = {
        {Bytes("caf\xE9\r\n"), L"caf\x00E9"},                         // code page 1252
        {Bytes("\xEF\xBB\xBF" "caf\xC3\xA9 \xE2\x82\xAC\n"), L"caf\x00E9 \x20AC"},
        {Bytes("\xFF\xFE\x2D\x4E\x87\x65\n\0", 8), L"\x4E2D\x6587"},
    };
    for (const Case& c : cases) {
        Reader reader(c.bytes);
        String text;
        ASSERT_TRUE(reader->ReadLine(text));
        EXPECT_EQ(Text(text), c.line);
    }
}

TEST(TextReader, OddUtf16LastByteIsNotHalfACharacter)
{
    // Each text has two whole UTF-16 units followed by one stray byte: marked, bare, and bare with
    // a high stray byte. All three give "ab" and never return the stray byte.
    const Bytes texts[] = {Bytes("\xFF\xFE" "a\0b\0c", 7), Bytes("a\0b\0c", 5), Bytes("a\0b\0\xFF", 5)};
    for (const Bytes& bytes : texts) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        Reader reader(bytes);
        String text;
        ASSERT_TRUE(reader->ReadRest(text));
        EXPECT_EQ(Text(text), L"ab");
        EXPECT_TRUE(reader->IsAtEnd());
        EXPECT_FALSE(reader->ReadRest(text));

        // A fresh reader checks the same through ReadLine, and then that both token reads fail at
        // the end and empty text.
        Reader lines(bytes);
        ASSERT_TRUE(lines->ReadLine(text));
        EXPECT_EQ(Text(text), L"ab");
        EXPECT_TRUE(lines->IsAtEnd());
        EXPECT_FALSE(lines->ReadToken(text));
        EXPECT_FALSE(lines->ReadTokenInLine(text));
        EXPECT_EQ(Text(text), L"");
    }
}

TEST(TextReader, OddUtf16SizeIsReportedOnce)
{
    LogCapture log;
    Reader reader(Bytes("a\0b", 3));
    reader->SetName(L"odd.txt");
    String text;
    // Every token is read, so a warning repeated on each read would show up as more than one
    // logged text.
    while (reader->ReadToken(text)) {
    }
    EXPECT_EQ(log.Texts(false).size(), 1u);
    EXPECT_TRUE(log.TraceContains(L"[KL] UTF-16 text \"odd.txt\" has an odd byte count"));

    log.Clear();
    // A marked UTF-16 text with an even size logs nothing at all.
    Reader even(Bytes("\xFF\xFE" "a\0", 4));
    even->ReadRest(text);
    EXPECT_TRUE(log.Calls().empty());
}

TEST(TextReader, UnfinishedUtf8AtTheEndIsDropped)
{
    // The last two bytes begin a three-byte UTF-8 sequence that never finishes. They give no
    // character, and the reader still reaches its end.
    Reader reader(Bytes("\xEF\xBB\xBF" "ab\xE2\x82", 7));
    String text;
    ASSERT_TRUE(reader->ReadToken(text));
    EXPECT_EQ(Text(text), L"ab");
    EXPECT_TRUE(reader->IsAtEnd());
}

TEST(TextReader, DecodeBytesStaysInsideTheData)
{
    Reader reader(Bytes("abcdef"));
    String text(L"old");
    // A count of zero fails and keeps text. A count past the end is clipped to the two bytes left,
    // so "ef" returns and the cursor lands on offset 6, where any further count fails.
    EXPECT_FALSE(reader->DecodeBytes(text, 0));
    EXPECT_EQ(Text(text), L"old");
    ASSERT_TRUE(reader->Seek(4));
    ASSERT_TRUE(reader->DecodeBytes(text, 100));
    EXPECT_EQ(Text(text), L"ef");
    EXPECT_EQ(reader.Offset(), 6u);
    EXPECT_FALSE(reader->DecodeBytes(text, 1));
}

TEST(TextReader, UnalignedUtf16IsCopiedWhole)
{
    // A cursor on an odd offset (moved by the caller) still reads whole units.
    Reader utf16(Bytes("a\0a\0b\0", 6));
    ASSERT_TRUE(utf16->Seek(1));
    String text;
    ASSERT_TRUE(utf16->DecodeBytes(text, 4));
    // Seek(1) shifts the byte pairing by one. The bytes 00 61 become unit 0x6100 and 00 62 become
    // 0x6200 in little-endian order, four bytes in all.
    EXPECT_EQ(Text(text), std::wstring(L"\x6100\x6200"));
}

TEST(TextReader, EmbeddedNulCutsTheToken)
{
    // The zero byte ends the first token. The next ReadToken returns "ef", so "cd" after the zero
    // byte is never returned.
    Reader reader(Bytes("ab\0cd ef", 8));
    String text;
    ASSERT_TRUE(reader->ReadToken(text));
    EXPECT_EQ(Text(text), L"ab");
    ASSERT_TRUE(reader->ReadToken(text));
    EXPECT_EQ(Text(text), L"ef");
}

} // namespace
