// Hostile input for the readers of outside bytes and texts: valid inputs
// built here are mutated under a fixed seed and fed to every reading path.
// The checks are the ones that hold for any input: no fault (inputs and
// destinations end right before an inaccessible page), bounded work, results
// within the input's bounds, and readers that agree with each other.
//
// TAVRO_MUTATION_ROUNDS (a multiple of the rounds) and TAVRO_MUTATION_SEED
// widen a hunting run; the defaults keep the program short.
#include "Common/Compression.h"
#include "Common/IniReader.h"
#include "Common/Json.h"
#include "Common/MemBuffer.h"
#include "Common/Path.h"
#include "Common/StringEncoding.h"
#include "Common/TextReader.h"
#include "Common/WebAddress.h"

#include "MixedBytes.h"
#include "StreamStandIns.h"
#include "fixtures/CompressionFixtures.h"
#include "Support/GuardedBytes.h"
#include "Support/LogCapture.h"
#include "Support/MutationKnobs.h"
#include "Support/TextMutator.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

using namespace Tavro;

namespace
{

typedef std::vector<_byte> Bytes;

// Each test multiplies this base by its own factor: 4 for compressed blocks and encodings, 8 for
// JSON, web addresses and paths, 2 for texts.
_dword Rounds()
{
    return TavroTest::MutationRounds(250);
}

_dword Seed()
{
    return TavroTest::MutationSeed();
}

using Guarded = TavroTest::GuardedBytes;

// Mutations of a byte string: flipped bits, fields set to edge values,
// cuts, inserted, removed and repeated stretches.
class Mutator
{
public:
    // Seeding the Mersenne Twister with a fixed seed gives the same mutations on every run, so a
    // failing round can be replayed.
    explicit Mutator(_dword seed) : mRandom(seed) {}

    // Returns a value in [0, bound). A bound of 0 gives 0, so callers with empty data need no
    // special case.
    _dword Below(_dword bound) { return bound == 0 ? 0 : (_dword) (mRandom() % bound); }

    // Between one and four mutations; fields are set mostly at the given
    // offsets (a header's fields) when there are any.
    Bytes Mutate(Bytes data, const std::vector<_dword>& fields = {})
    {
        // Each call applies between 1 and 4 mutations.
        const _dword count = 1 + Below(4);
        for (_dword i = 0; i < count; i++)
            MutateOnce(data, fields);
        return data;
    }

private:
    void SetField(Bytes& data, _dword at)
    {
        // Fields with fewer than four bytes left are skipped, not cut short.
        if (at + 4 > data.size())
            return;
        // Reads the old 32-bit field low byte first. Values derived from it wrap in 32 bits: an
        // old value of 0 gives old - 1 = 0xFFFFFFFF.
        _dword old = data[at] | data[at + 1] << 8 | data[at + 2] << 16 | (_dword) data[at + 3] << 24;
        const _dword values[] = {0, 1, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, old + 1, old - 1,
                                 old * 2, old / 2, (_dword) data.size(), (_dword) data.size() + 1};
        const _dword value = values[Below(sizeof(values) / sizeof(values[0]))];
        for (int i = 0; i < 4; i++)
            data[at + i] = (_byte) (value >> (i * 8));
    }

    void MutateOnce(Bytes& data, const std::vector<_dword>& fields)
    {
        const _dword size = (_dword) data.size();
        // The cases are: 0 flips a bit, 1 sets a random byte, 2 sets a field, 3 cuts the tail, 4
        // removes a stretch, 5 repeats one, 6 inserts noise, and any other value fills a stretch.
        switch (Below(8))
        {
        case 0:
            if (size > 0)
                data[Below(size)] ^= (_byte) (1 << Below(8));
            break;
        case 1:
            if (size > 0)
                data[Below(size)] = (_byte) Below(256);
            break;
        case 2:
            // When header fields are given, three draws in four target one of them. Otherwise the
            // field is placed at a random offset.
            if (!fields.empty() && Below(4) != 0)
                SetField(data, fields[Below((_dword) fields.size())]);
            else
                SetField(data, Below(size));
            break;
        case 3:
            // The new length is anywhere from 0 to the old size, so the data may also stay whole.
            data.resize(Below(size + 1));
            break;
        case 4: // a removed stretch
        {
            const _dword at = Below(size);
            const _dword length = 1 + Below(64);
            // The removal is clamped to the end. Empty data gives at = 0 = size, so nothing is
            // erased.
            if (at < size)
                data.erase(data.begin() + at, data.begin() + (at + length < size ? at + length : size));
            break;
        }
        case 5: // a repeated stretch
        {
            if (size == 0)
                break;
            const _dword from = Below(size);
            // The length is 1 to 256, but never past the end from 'from', so the copied range
            // stays inside the data.
            const _dword length = 1 + Below(size - from < 256 ? size - from : 256);
            Bytes copy(data.begin() + from, data.begin() + from + length);
            // The copy goes in at any position, including the very end.
            data.insert(data.begin() + Below(size + 1), copy.begin(), copy.end());
            break;
        }
        case 6: // inserted noise
        {
            const _dword at = Below(size + 1);
            Bytes noise(1 + Below(16));
            for (_byte& b : noise)
                b = (_byte) Below(256);
            data.insert(data.begin() + at, noise.begin(), noise.end());
            break;
        }
        default: // zeroed or filled stretch
        {
            // On empty data, at is 0 and the loop does not run.
            const _dword at = Below(size);
            const _byte fill = Below(2) != 0 ? 0 : 0xFF;
            for (_dword i = at; i < size && i < at + 1 + Below(32); i++)
                data[i] = fill;
            break;
        }
        }
    }

    std::mt19937 mRandom;
};

// ---------------------------------------------------------------------------
// Compressed blocks

Bytes MakeBlock(const Bytes& data, _dword method)
{
    MemBuffer buffer;
    // Attaching a copy lets CompressBuffer replace the buffer's own block and leave the caller's
    // vector untouched.
    buffer.Attach((void*) data.data(), (_dword) data.size(), _true);
    EXPECT_TRUE(Compression::CompressBuffer(buffer, method));
    const _byte* block = buffer.GetData();
    return Bytes(block, block + buffer.GetSize());
}

using TavroTest::ChunkReader;
using TavroTest::ByteWriter;

// Feeds one block to the three decoding paths; they must agree.
void CheckBlock(const Bytes& block, _dword chunk)
{
    const _dword length = (_dword) block.size();
    Guarded input(block.data(), block.size());
    // Both answers come from the block's header, and both must be read within the length given.
    const bool isBlock = Compression::IsCompressed(input.Data(), length);
    const _dword stated = Compression::StatedSize(input.Data(), length);

    MemBuffer buffer;
    // The buffer only borrows the guarded input, so reading one byte past its end faults on the
    // guard page.
    buffer.Attach(input.Data(), length, _false);
    const bool bufferDone = Compression::DecompressBuffer(buffer);
    Bytes bufferOutput;
    if (bufferDone)
    {
        // A decoded block must match its stated size. Input that is not a block passes through
        // with its own length.
        const _dword expected = isBlock ? stated : length;
        ASSERT_EQ(buffer.GetSize(), expected);
        if (buffer.GetSize() > 0)
            bufferOutput.assign(buffer.GetData(), buffer.GetData() + buffer.GetSize());
    }
    else
    {
        // Only a block can fail to decode. A failed one leaves the buffer still borrowing the
        // input at full length.
        ASSERT_TRUE(isBlock) << "plain data passes through";
        ASSERT_EQ(buffer.GetData(), input.Data()) << "a failed block leaves the buffer as it was";
        ASSERT_EQ(buffer.GetSize(), length);
    }
    if (!isBlock)
        return;

    // Into a kept block exactly as large as the stated size, when it is small.
    if (stated > 0 && stated <= 4 * 1024 * 1024)
    {
        Guarded destination(stated);
        const bool blockDone = Compression::DecompressBlock(destination.Data(), stated, input.Data(), length);
        ASSERT_EQ(blockDone, bufferDone);
        if (blockDone)
        {
            // A successful block decode gives the same bytes as the one-call path.
            ASSERT_EQ(0, memcmp(destination.Data(), bufferOutput.data(), stated));
        }
    }

    // The stream cannot weigh the stated size against an input it has not
    // seen, and its LZMA dictionary may grow to that size: kept small here.
    if (stated > 64 * 1024 * 1024)
        return;
    // The reader hands out the input in pieces of at most 'chunk' bytes. The writer collects what
    // the stream emits.
    ChunkReader reader(input.Data(), length, chunk);
    ByteWriter writer;
    const bool streamDone = Compression::DecompressStream(ChunkReader::Read, &reader, ByteWriter::Write, &writer);
    ASSERT_LE(writer.mOutput.size(), (size_t) stated) << "the stream never writes past the stated size";
    // The input's length plus 2 is the most read calls allowed. A stream that kept asking at the
    // end of its input would go over this.
    ASSERT_LE(reader.mCalls, length + 2) << "the stream keeps reading at the input's end";
    if (streamDone)
    {
        // The stream must agree with the one-call path, in either direction.
        ASSERT_EQ(writer.mOutput.size(), (size_t) stated);
        ASSERT_TRUE(bufferDone) << "the stream took a block that the one-call path refuses";
        ASSERT_TRUE(writer.mOutput == bufferOutput);
    }
    else
    {
        ASSERT_FALSE(bufferDone) << "the one-call path took a block that the stream refuses";
    }
}

class MutationTest : public testing::Test
{
protected:
    // The capture takes the errors and assertions that hostile input logs. Each test clears it
    // between rounds.
    LogCapture mLog;
};

TEST_F(MutationTest, CompressedBlocks)
{
    std::vector<Bytes> valid;
    // Both methods are given 1, 300 and 5000 bytes of mixed data plus a 70000-byte run, which
    // makes 8 valid blocks before the fixture.
    for (_dword method : {Compression::_METHOD_ZIP, Compression::_METHOD_LZMA})
    {
        valid.push_back(MakeBlock(TavroTest::MixedBytes(1, 7), method));
        valid.push_back(MakeBlock(TavroTest::MixedBytes(300, 8), method));
        valid.push_back(MakeBlock(TavroTest::MixedBytes(5000, 9), method));
        valid.push_back(MakeBlock(Bytes(70000, 'a'), method)); // more than one stream step
    }
    // A 4 KB dictionary under 100 KB: the stream decoder wraps its window.
    valid.push_back(Bytes(_FIXTURE_RUNS_LZMA, _FIXTURE_RUNS_LZMA + sizeof(_FIXTURE_RUNS_LZMA)));
    // The LZMA properties, the dictionary size, the method byte, the size.
    const std::vector<_dword> fields = {8, 9, 12, 16};

    for (const Bytes& block : valid)
    {
        SCOPED_TRACE(testing::Message() << "valid block of " << block.size() << " bytes");
        ASSERT_NO_FATAL_FAILURE(CheckBlock(block, 4096));
        // Cut at every length of the header and the stream's first bytes.
        for (_dword cut = 0; cut < block.size() && cut < 64; cut++)
            ASSERT_NO_FATAL_FAILURE(CheckBlock(Bytes(block.begin(), block.begin() + cut), 4096));
        // Clearing after each valid block keeps messages from one block's checks out of the next.
        mLog.Clear();
    }

    Mutator mutator(Seed());
    const _dword rounds = Rounds() * 4;
    for (_dword round = 0; round < rounds; round++)
    {
        // The rounds cycle through the valid blocks, so each one gets an equal share of the
        // mutations.
        const Bytes& source = valid[round % valid.size()];
        const Bytes block = mutator.Mutate(source, fields);
        SCOPED_TRACE(testing::Message() << "round " << round << " from a block of " << source.size() << " bytes");
        // The chunk size runs from 1 to 70000, so reads range from byte by byte to the whole input
        // at once.
        ASSERT_NO_FATAL_FAILURE(CheckBlock(block, 1 + mutator.Below(70000)));
        mLog.Clear();
    }
}

// ---------------------------------------------------------------------------
// JSON

// Every node sits where the tree rules put it; returns the node count.
size_t CheckTree(const JsonNode* root)
{
    EXPECT_EQ(root->mType, Json::_TYPE_OBJECT);
    EXPECT_EQ(root->mParent, nullptr);
    size_t count = 0;
    // Walks the tree with an explicit stack, so deeply nested documents from mutation do not
    // deepen the call stack.
    std::vector<const JsonNode*> pending = {root};
    while (!pending.empty())
    {
        const JsonNode* node = pending.back();
        pending.pop_back();
        count++;
        const bool hasText = node->mType == Json::_TYPE_STRING || node->mType == Json::_TYPE_NUMBER;
        // Only string and number nodes carry text.
        EXPECT_EQ(node->mText != nullptr, hasText);
        const JsonNode* previous = nullptr;
        size_t children = 0;
        for (const JsonNode* child = node->mChild; child != nullptr; child = child->mNext)
        {
            EXPECT_EQ(child->mParent, node);
            // Each child must point back to its parent and to the sibling before it. mLastChild
            // must be the end of the chain.
            EXPECT_EQ(child->mPrevious, previous);
            if (node->mType == Json::_TYPE_OBJECT)
            {
                EXPECT_EQ(child->mType, Json::_TYPE_STRING) << "an object holds labels";
            }
            previous = child;
            children++;
            pending.push_back(child);
        }
        EXPECT_EQ(node->mLastChild, previous);
        // A label is a string directly inside an object, and it holds exactly its one value. Any
        // other string, number or literal holds nothing.
        const bool isLabel = node->mType == Json::_TYPE_STRING && node->mParent != nullptr &&
                             node->mParent->mType == Json::_TYPE_OBJECT;
        if (isLabel)
        {
            EXPECT_EQ(children, 1u) << "a label holds one value";
        }
        else if (node->mType != Json::_TYPE_OBJECT && node->mType != Json::_TYPE_ARRAY)
        {
            EXPECT_EQ(children, 0u);
        }
    }
    return count;
}

// The conversions of a raw text, read from guarded copies.
void CheckJsonText(const std::string& text)
{
    // The copy ends with its terminator right before the guard page, so reading past the NUL
    // faults.
    Guarded copy(text.c_str(), text.size() + 1);
    const char* raw = (const char*) copy.Data();

    char* unescaped = Json::Unescape(raw);
    ASSERT_NE(unescaped, nullptr);
    // No escape sequence is shorter than what it decodes to, so the unescaped text can only be as
    // long or shorter.
    EXPECT_LE(strlen(unescaped), text.size()) << "no escape grows";
    Json::FreeText(unescaped);

    // With a null destination, the return value is used as an upper bound for the length of the
    // wide string.
    const size_t count = Json::DecodeEscapesToWide(nullptr, raw, 1);
    wchar_t* wide = Json::ToWideString(raw);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wcslen(wide) <= count, true);
    Json::FreeText(wide);
}

TEST_F(MutationTest, JsonDocuments)
{
    // Four valid documents. Each must parse complete before it is mutated.
    const std::string valid[] = {
        "{}",
        "{\"a\":1}",
        "{\"list\":[1,-2.5e+3,\"x\",true,false,null,[],{}],\"o\":{\"k\":\"v\\u00e9\\ud83d\\ude00\\n\"}}",
        "{ \"deep\" : [[[[{\"a\":[0.5E-1]}]]]], \"s\" : \"\\\"\\\\\\/\\b\\f\\r\\t\" }",
    };
    for (const std::string& text : valid)
    {
        JsonNode* root = nullptr;
        ASSERT_EQ(Json::ParseDocument(&root, text.c_str()), Json::_RESULT_COMPLETE) << text;
        Json::FreeTree(&root);
    }

    TavroTest::TextMutator mutator(
        Seed(), TavroTest::TextMutator::Characters("{}[]:,\"\\u0123456789abcdef-+.eE \ntrfn\x01\x7f\xc3\xa9\xed\xa0\x80"));
    const _dword rounds = Rounds() * 8;
    size_t complete = 0;
    for (_dword round = 0; round < rounds; round++)
    {
        const std::string text = mutator.Mutate(valid[round % 4]);
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << text);
        Guarded copy(text.c_str(), text.size() + 1);
        // The root is preset to an address the parser never uses, so a refused parse that wrote
        // the root would be seen.
        JsonNode* root = (JsonNode*) &copy;
        const int result = Json::ParseDocument(&root, (const char*) copy.Data());
        if (result != Json::_RESULT_COMPLETE)
        {
            EXPECT_EQ(root, (JsonNode*) &copy) << "a refused document leaves the root alone";
            // Text from a refused document still goes through the text conversions.
            ASSERT_NO_FATAL_FAILURE(CheckJsonText(text));
            continue;
        }
        complete++;
        ASSERT_NE(root, nullptr);
        CheckTree(root);
        // Every node's text goes through the same conversions as a raw text.
        std::vector<const JsonNode*> pending = {root};
        while (!pending.empty())
        {
            const JsonNode* node = pending.back();
            pending.pop_back();
            if (node->mText != nullptr)
            {
                ASSERT_NO_FATAL_FAILURE(CheckJsonText(node->mText));
            }
            for (const JsonNode* child = node->mChild; child != nullptr; child = child->mNext)
                pending.push_back(child);
        }
        Json::FreeTree(&root);
        // FreeTree releases the whole tree and sets the root back to null.
        EXPECT_EQ(root, nullptr);
    }
    // If no mutation stayed complete, the tree checks above would never have run.
    EXPECT_GT(complete, 0u) << "some mutations must stay valid documents";
}

// ---------------------------------------------------------------------------
// Texts: TextReader, IniReader, encodings

Bytes Utf16Bytes(const wchar_t* text, bool mark)
{
    // Optionally writes the FF FE mark, then each character as two bytes, low byte first. Only the
    // low 16 bits of each character are kept.
    Bytes out;
    if (mark)
    {
        out.push_back(0xFF);
        out.push_back(0xFE);
    }
    for (; *text != 0; text++)
    {
        out.push_back((_byte) *text);
        out.push_back((_byte) (*text >> 8));
    }
    return out;
}

Bytes AnsiBytes(const char* text, bool mark)
{
    Bytes out;
    // Optionally prepends the UTF-8 byte-order mark.
    if (mark)
        out.insert(out.end(), {0xEF, 0xBB, 0xBF});
    out.insert(out.end(), text, text + strlen(text));
    return out;
}

// A read that gives true moves the cursor, which stays inside the data.
template <typename Read>
void ReadAll(TextReader& reader, const _byte* data, _dword size, Read read)
{
    // Allows size + 2 reads. A read that gives text must move at least one byte, so reads that
    // give text can number at most size. More means some read gave text without moving.
    reader.Seek(0);
    for (_dword step = 0; step <= size + 1; step++)
    {
        const _byte* before = reader.GetCursor();
        String text;
        const bool got = read(text);
        const _byte* after = reader.GetCursor();
        ASSERT_GE(after, data);
        ASSERT_LE(after, data + size);
        if (!got)
            return;
        ASSERT_GT(after, before) << "a read that gives text moves on";
    }
    FAIL() << "more reads gave text than there are bytes";
}

void CheckText(const Bytes& bytes)
{
    const _dword size = (_dword) bytes.size();
    // An empty input is not checked.
    if (size == 0)
        return;
    Guarded input(bytes.data(), bytes.size());

    TextReader reader;
    reader.Attach(input.Data(), size, _false);
    ASSERT_NO_FATAL_FAILURE(ReadAll(reader, input.Data(), size, [&](String& t) { return reader.ReadToken(t); }));
    ASSERT_NO_FATAL_FAILURE(ReadAll(reader, input.Data(), size, [&](String& t) { return reader.ReadLine(t); }));
    // Takes tokens within a line, and steps over separators and newlines only when the line gives
    // no more. It returns false only when neither attempt yields a token.
    ASSERT_NO_FATAL_FAILURE(ReadAll(reader, input.Data(), size, [&](String& t) {
        if (reader.ReadTokenInLine(t))
            return true;
        reader.SkipSeparatorsAndNewlines();
        return reader.ReadTokenInLine(t);
    }));
    reader.Seek(0);
    // IsAtEnd and ReadRest are run only to show they do not fault. The cursor must then still lie
    // within the data.
    reader.IsAtEnd();
    String rest;
    reader.ReadRest(rest);
    EXPECT_GE(reader.GetCursor(), input.Data());
    EXPECT_LE(reader.GetCursor(), input.Data() + size);

    IniReader ini;
    ini.Attach(input.Data(), size, _false);
    // The keys cover exact case, different case, a later section and an empty section and key. Any
    // value found cannot be longer than the input.
    const wchar_t* const keys[][2] = {{L"game", L"name"}, {L"Game", L"url"}, {L"other", L"key"}, {L"", L""}};
    for (const auto& key : keys)
    {
        String value;
        if (ini.GetValue(key[0], key[1], value))
        {
            EXPECT_EQ(value.Length() <= size, true);
        }
    }
}

TEST_F(MutationTest, TextsAndIniFiles)
{
    const wchar_t* const wide = L"[Game]\r\nname = \"Tavro\" ; kept\r\nurl=http://h/p?a=1\r\n\r\n[other]\nkey=\xe9\x4e2d\n";
    const char* const narrow = "; settings\n[game]\nname=Tavro\n  url = x|y,z\t\n'q k' = v\n[other]\nkey=\xc3\xa9\xe4\xb8\xad\n";
    const std::vector<Bytes> valid = {
        Utf16Bytes(wide, true), Utf16Bytes(wide, false), AnsiBytes(narrow, true), AnsiBytes(narrow, false),
    };
    for (const Bytes& bytes : valid)
        ASSERT_NO_FATAL_FAILURE(CheckText(bytes));
    // Every prefix of the marked UTF-16 input is checked, including cuts inside the mark and
    // inside a unit.
    for (_dword cut = 0; cut < valid[0].size(); cut++)
        ASSERT_NO_FATAL_FAILURE(CheckText(Bytes(valid[0].begin(), valid[0].begin() + cut)));
    // Every prefix of the marked narrow input is checked, including cuts inside the mark and
    // inside a multi-byte sequence.
    for (_dword cut = 0; cut < valid[2].size(); cut++)
        ASSERT_NO_FATAL_FAILURE(CheckText(Bytes(valid[2].begin(), valid[2].begin() + cut)));

    Mutator mutator(Seed());
    const _dword rounds = Rounds() * 2;
    for (_dword round = 0; round < rounds; round++)
    {
        // The rounds cycle through the four forms: UTF-16 with and without the mark, narrow with
        // and without it.
        const Bytes bytes = mutator.Mutate(valid[round % valid.size()]);
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_NO_FATAL_FAILURE(CheckText(bytes));
        mLog.Clear();
    }
}

// UTF-8 of any bytes, cut to any capacity, stays inside its destination; any
// 16-bit units without NUL come back from UTF-8 unchanged.
void CheckEncodings(const Bytes& bytes, _dword capacity)
{
    const _dword size = (_dword) bytes.size();
    Guarded input(bytes.data(), bytes.size());

    // The length is preset, so a call that leaves it unset fails the bound check below.
    _dword length = 0xDEADBEEF;
    // With a null destination, the result is allocated and later freed with free. Each input byte
    // gives at most one unit, so length <= size.
    wchar_t* whole = StringEncoding::Utf8ToWide(_null, 0, (const char*) input.Data(), size, &length);
    ASSERT_NE(whole, nullptr);
    ASSERT_LE(length, size);
    ASSERT_EQ(whole[length], 0);

    Guarded destination(capacity * sizeof(wchar_t));
    wchar_t* cut = (wchar_t*) destination.Data();
    bool truncated = false;
    _dword cutLength = 0xDEADBEEF;
    // The capacity includes the terminator. A cut result is shorter than the capacity, is
    // terminated, and is a prefix of the whole conversion.
    StringEncoding::Utf8ToWide(cut, capacity, (const char*) input.Data(), size, &cutLength, &truncated);
    if (capacity > 0)
    {
        ASSERT_LT(cutLength, capacity);
        ASSERT_EQ(cut[cutLength], 0);
        ASSERT_EQ(0, memcmp(cut, whole, cutLength * sizeof(wchar_t)));
    }
    // Truncation is reported exactly when the cut text is shorter than the whole one.
    ASSERT_EQ(truncated, cutLength < length);
    free(whole);

    // The bytes as 16-bit units, NUL units left out.
    std::vector<wchar_t> units;
    // Pairs bytes low byte first. An odd last byte is dropped, and zero units are skipped.
    for (_dword i = 0; i + 1 < size; i += 2)
    {
        const wchar_t unit = (wchar_t) (bytes[i] | bytes[i + 1] << 8);
        if (unit != 0)
            units.push_back(unit);
    }
    Guarded wideInput(units.data(), units.size() * sizeof(wchar_t));
    const wchar_t* unitText = (const wchar_t*) wideInput.Data();
    _dword utf8Length = 0;
    // Every unit sequence without a NUL, whether well formed or not, must come back unchanged
    // through UTF-8.
    char* utf8 = StringEncoding::WideToUtf8(_null, 0, unitText, (_dword) units.size(), &utf8Length);
    ASSERT_NE(utf8, nullptr);
    ASSERT_EQ(strlen(utf8), utf8Length);
    wchar_t* back = StringEncoding::Utf8ToWide(_null, 0, utf8, utf8Length, &length);
    ASSERT_EQ(length, units.size());
    ASSERT_EQ(0, memcmp(back, units.data(), units.size() * sizeof(wchar_t))) << "UTF-8 round trip";
    free(back);

    Guarded narrowDestination(capacity);
    char* narrow = (char*) narrowDestination.Data();
    _dword narrowLength = 0;
    // The narrow output cut to the capacity is a terminated prefix of the whole UTF-8 text.
    StringEncoding::WideToUtf8(narrow, capacity, unitText, (_dword) units.size(), &narrowLength, &truncated);
    if (capacity > 0)
    {
        ASSERT_LT(narrowLength, capacity);
        ASSERT_EQ(narrow[narrowLength], 0);
        ASSERT_EQ(0, memcmp(narrow, utf8, narrowLength));
    }
    free(utf8);

    // The system code page, both ways, cut to the capacity.
    StringEncoding::AnsiToWide(cut, capacity, (const char*) input.Data(), (int) size, &cutLength);
    if (capacity > 0)
    {
        ASSERT_LT(cutLength, capacity);
        ASSERT_EQ(cut[cutLength], 0);
    }
    StringEncoding::WideToAnsi(narrow, capacity, unitText, (int) units.size(), &narrowLength);
    if (capacity > 0)
    {
        ASSERT_LT(narrowLength, capacity);
        ASSERT_EQ(narrow[narrowLength], 0);
    }
}

TEST_F(MutationTest, TextEncodings)
{
    const Bytes valid[] = {
        AnsiBytes("plain text \xc3\xa9\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 end", false),
        Utf16Bytes(L"wide \xe9\x4e2d\xd83d\xde00\xdfff\xd800 end", false),
    };
    Mutator mutator(Seed());
    const _dword rounds = Rounds() * 4;
    for (_dword round = 0; round < rounds; round++)
    {
        const Bytes bytes = mutator.Mutate(valid[round % 2]);
        // A capacity of 0 gives a zero-size guarded destination, so any write at all faults.
        const _dword capacity = mutator.Below(40);
        SCOPED_TRACE(testing::Message() << "round " << round << ", capacity " << capacity);
        ASSERT_NO_FATAL_FAILURE(CheckEncodings(bytes, capacity));
        mLog.Clear();
    }
}

// ---------------------------------------------------------------------------
// Web addresses and confined paths

std::wstring Widen(const std::string& text)
{
    std::wstring out;
    for (char c : text)
        out += (wchar_t) (_byte) c;
    return out;
}

TEST_F(MutationTest, WebAddresses)
{
    const std::string valid[] = {
        "http://user:pw@Host.example:8080/path/a?ticket=secret&x=1#frag",
        "https://h/p",
        "HTTP://h:/?&=&#",
    };
    TavroTest::TextMutator mutator(Seed(), TavroTest::TextMutator::Characters(":/@?#&=.-[]\\%"));
    const _dword rounds = Rounds() * 8;
    for (_dword round = 0; round < rounds; round++)
    {
        const std::wstring url = Widen(mutator.Mutate(valid[round % 3]));
        SCOPED_TRACE(testing::Message() << "round " << round);
        // The copy ends with the terminator right before the guard page.
        Guarded copy(url.c_str(), (url.size() + 1) * sizeof(wchar_t));
        const StringPtr text((const wchar_t*) copy.Data());

        // The path end must lie within the address.
        ASSERT_LE(WebAddress::GetPathEnd(text), url.size());
        const String origin = WebAddress::GetOrigin(text);
        // An address is its own origin exactly when an origin can be taken from it.
        EXPECT_EQ(WebAddress::IsSameOrigin(text, text), !origin.IsEmpty());
        if (!origin.IsEmpty())
        {
            const std::wstring o = origin.Get();
            EXPECT_TRUE(o.rfind(L"http://", 0) == 0 || o.rfind(L"https://", 0) == 0) << "origin";
            EXPECT_NE(o.find(L':', 6), std::wstring::npos) << "origin with its port";
        }

        // Nothing of a query value reaches the log form.
        const std::wstring log = WebAddress::ForLog(text).Get();
        // After '?', every character of a value, from '=' up to '&' or '#', must be masked as '*'.
        // Names stay readable.
        const size_t query = log.find(L'?');
        if (query != std::wstring::npos)
        {
            bool inValue = false;
            for (size_t i = query + 1; i < log.size() && log[i] != L'#'; i++)
            {
                if (log[i] == L'&')
                    inValue = false;
                else if (inValue)
                    ASSERT_EQ(log[i], L'*') << "a query value reaches the log";
                else if (log[i] == L'=')
                    inValue = true;
            }
        }
        const size_t fragment = log.find(L'#');
        if (fragment != std::wstring::npos)
        {
            // At most '#' and one character follow in the log form.
            EXPECT_LE(log.size() - fragment, 2u);
        }
    }
}

// A name confined to the folder gives a path that begins with the folder and
// a separator and has only names below it that stay there.
void CheckConfined(const std::wstring& folder, const std::wstring& prefix, const std::wstring& name,
                   _dword length)
{
    Guarded nameCopy(name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    // The destination is exactly 'length' characters long and ends at a guard page.
    Guarded destination(length * sizeof(wchar_t));
    wchar_t* buffer = (wchar_t*) destination.Data();
    const wchar_t* result = Path::CombinePathConfined(buffer, length, folder.c_str(),
                                                                 (const wchar_t*) nameCopy.Data());
    // With no room, the call only has to avoid faulting.
    if (length == 0)
        return;
    if (result == _null)
    {
        // A refused name leaves an empty string in the buffer.
        ASSERT_EQ(buffer[0], 0);
        return;
    }
    const std::wstring path = result;
    ASSERT_LT(path.size(), length);
    // The prefix is the folder in the form the expected result uses: lower case, backslashes and
    // one trailing separator.
    ASSERT_EQ(path.compare(0, prefix.size(), prefix), 0) << "left the folder: " << std::string(path.begin(), path.end());
    const std::wstring rest = path.substr(prefix.size());
    // The rest must be non-empty and must not start with a separator, so it names something below
    // the folder.
    ASSERT_FALSE(rest.empty());
    ASSERT_NE(rest[0], L'\\') << "a rooted rest";
    size_t start = 0;
    for (;;)
    {
        const size_t end = rest.find(L'\\', start);
        const std::wstring segment = rest.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        // "." and "" stay where they are; a segment of only dots and blanks,
        // or one that the system cuts to such, would climb.
        if (!segment.empty() && segment != L".")
        {
            ASSERT_NE(segment.find_first_not_of(L". "), std::wstring::npos) << "an upward segment";
            ASSERT_NE(segment.back(), L'.');
            ASSERT_NE(segment.back(), L' ');
        }
        // No segment may contain a forward slash or a drive colon.
        ASSERT_EQ(segment.find_first_of(L"/:"), std::wstring::npos);
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
}

// The helpers that copy into a buffer stay inside it and terminate there,
// whatever the path and however short the buffer.
void CheckPathHelpers(const std::wstring& path, _dword length)
{
    Guarded pathCopy(path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    const StringPtr text((const wchar_t*) pathCopy.Data());
    Guarded destination(length * sizeof(wchar_t));
    wchar_t* buffer = (wchar_t*) destination.Data();
    // Whatever a helper returns, the buffer must hold a string terminated before its end. A
    // returned pointer must lie within that string.
    auto check = [&](const wchar_t* result) {
        if (length == 0)
            return;
        ASSERT_LT(wcslen(buffer), length);
        if (result != _null)
        {
            ASSERT_GE(result, buffer);
            ASSERT_LE(result, buffer + wcslen(buffer));
        }
    };
    ASSERT_NO_FATAL_FAILURE(check(Path::NormalizePath(buffer, length, text)));
    ASSERT_NO_FATAL_FAILURE(check(Path::MakeCanonicalPath(buffer, length, text)));
    ASSERT_NO_FATAL_FAILURE(check(Path::CombinePath(buffer, length, L"c:\\base", text)));
    ASSERT_NO_FATAL_FAILURE(check(Path::CombinePath(buffer, length, text, L"..\\name")));
    ASSERT_NO_FATAL_FAILURE(check(Path::RemoveExtensionInto(buffer, length, text).Get()));
    ASSERT_NO_FATAL_FAILURE(check(Path::GetExtensionInto(buffer, length, text).Get()));
    ASSERT_NO_FATAL_FAILURE(check(Path::GetDirectoryInto(buffer, length, text, true).Get()));
    ASSERT_NO_FATAL_FAILURE(check(Path::GetDirectoryInto(buffer, length, text, false).Get()));
    // These calls write no buffer and are run only to show they do not fault.
    Path::GetFileName(text, false, false);
    Path::GetFileName(text, false, true);
    Path::HasReservedSegment(text);
}

TEST_F(MutationTest, ConfinedPaths)
{
    struct Folder { const wchar_t* folder; const wchar_t* prefix; };
    // Each folder is paired with its expected prefix: a drive path, a relative path with a forward
    // slash, a share path, and "." with an empty prefix.
    const Folder folders[] = {
        {L"C:\\Games\\Data", L"c:\\games\\data\\"},
        {L"data/cache", L"data\\cache\\"},
        {L"\\\\server\\share", L"\\\\server\\share\\"},
        {L".", L""},
    };
    const std::string valid[] = {"sub/a.txt", "x\\y\\z.bin", "./k/./l.dat", "name"};
    TavroTest::TextMutator mutator(Seed(), TavroTest::TextMutator::Characters("./\\: .~"));
    const _dword rounds = Rounds() * 8;
    for (_dword round = 0; round < rounds; round++)
    {
        const std::wstring name = Widen(mutator.Mutate(valid[round % 4]));
        const Folder& folder = folders[mutator.Below(4)];
        // In about one round in three, the buffer is 0 to 23 characters long, which forces cut
        // results. Otherwise it is 260.
        const _dword length = mutator.Below(3) == 0 ? mutator.Below(24) : 260;
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << std::string(name.begin(), name.end()));
        ASSERT_NO_FATAL_FAILURE(CheckConfined(folder.folder, folder.prefix, name, length));
        const std::wstring path = std::wstring(folder.folder) + L"\\" + name;
        const std::wstring web = L"http://" + name;
        const _dword pick = mutator.Below(3);
        // The helpers are given the folder joined with the name, the bare name, or the name behind
        // a web scheme.
        ASSERT_NO_FATAL_FAILURE(CheckPathHelpers(pick == 0 ? path : pick == 1 ? name : web, length));
    }
}

} // namespace
