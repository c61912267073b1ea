/*
 * Tests TextWriter, which converts wide text to the encoding code set by SetEncoding and writes it
 * at the current position of the file it owns, reached through GetFile. Each test creates a file
 * in the scratch folder, writes through the writer, closes the file and compares the raw bytes
 * read back. A writer whose file is not open refuses to write, and a write that fails for lack of
 * memory leaves the file and the writer usable.
 */
#include <gtest/gtest.h>

#include "Platform/ScratchFolder.h"
#include "Platform/TextWriter.h"
#include "Support/FailingAllocations.h"
#include "Support/LogCapture.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

class TextWriterTest : public ScratchTest
{
};

} // namespace

TEST_F(TextWriterTest, NewWriterIsClosedAndWritesAnsi)
{
    TextWriter writer;
    // A new writer has encoding code 0, which the cases below show is the ANSI code page.
    EXPECT_EQ(writer.GetEncoding(), 0u);
    EXPECT_FALSE(writer.GetFile().IsOpen());
    EXPECT_FALSE(writer.Write(L"text"));
}

TEST_F(TextWriterTest, EncodesWithoutTerminatorMarkOrLineEnd)
{
    // "a", e with acute accent, "b": the system code page is 1252.
    struct Case
    {
        _dword mEncoding;
        std::string mBytes;
    };
    // Code 1 gives two bytes per character, six for three, with no byte-order mark in front; code
    // 2 spends two bytes on the accented letter; code 7 falls back to the ANSI bytes of code 0.
    const Case cases[] = {
        {0, "a\xE9" "b"},
        {1, std::string("a\0\xE9\0b\0", 6)},
        {2, "a\xC3\xA9" "b"},
        {7, "a\xE9" "b"}, // unknown codes write ANSI
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mEncoding);
        TextWriter writer;
        writer.SetEncoding(c.mEncoding);
        ASSERT_TRUE(writer.GetFile().Create(At(L"t.txt").c_str()));
        EXPECT_TRUE(writer.Write(L"a\u00E9b"));
        writer.GetFile().Close();
        EXPECT_EQ(ReadBytes(At(L"t.txt")), c.mBytes);
    }
}

TEST_F(TextWriterTest, EmptyTextSucceedsAndWritesNothing)
{
    for (_dword encoding : {0u, 1u, 2u})
    {
        SCOPED_TRACE(encoding);
        TextWriter writer;
        writer.SetEncoding(encoding);
        // Even empty text fails while the file is closed, so the open check comes before any
        // length check.
        EXPECT_FALSE(writer.Write(L"")) << "closed";
        ASSERT_TRUE(writer.GetFile().Create(At(L"e.txt").c_str()));
        EXPECT_TRUE(writer.Write(L""));
        writer.GetFile().Close();
        EXPECT_EQ(ReadBytes(At(L"e.txt")), "");
    }
}

TEST_F(TextWriterTest, WritesAtCurrentPositionOneAfterAnother)
{
    TextWriter writer;
    writer.SetEncoding(2);
    ASSERT_TRUE(writer.GetFile().Create(At(L"lines.txt").c_str()));
    EXPECT_TRUE(writer.Write(L"first\n"));
    EXPECT_TRUE(writer.Write(L"\u20AC\n"));
    ASSERT_TRUE(writer.GetFile().Seek(0));
    EXPECT_TRUE(writer.Write(L"F"));
    writer.GetFile().Close();
    // The seek back to 0 makes "F" overwrite only the first byte, so "first" becomes "First" and
    // nothing after it is truncated. The euro sign takes three bytes in UTF-8.
    EXPECT_EQ(ReadBytes(At(L"lines.txt")), "First\n\xE2\x82\xAC\n");
}

TEST_F(TextWriterTest, WriteFailsWhenTheConvertedTextGetsNoMemory)
{
    LogCapture log;
    for (_dword encoding : {0u, 2u})
    {
        SCOPED_TRACE(encoding);
        TextWriter writer;
        writer.SetEncoding(encoding);
        ASSERT_TRUE(writer.GetFile().Create(At(L"m.txt").c_str()));
        {
            FailingAllocations failing;
            EXPECT_FALSE(writer.Write(L"text"));
        }
        // Once the failing allocations end, the same writer writes again, and the file holds only
        // "ok", so the failed write put no bytes in it.
        EXPECT_TRUE(writer.Write(L"ok"));
        writer.GetFile().Close();
        EXPECT_EQ(ReadBytes(At(L"m.txt")), "ok");
    }
}
