// Compressed blocks: format, round trips, blocks made by independent coders
// (fixtures/make_compression_fixtures.py) and hostile input.
#include "Common/Compression.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"

#include "MixedBytes.h"
#include "StreamStandIns.h"
#include "fixtures/CompressionFixtures.h"
#include "Support/GuardedBytes.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <zlib.h>
#include <LzmaDec.h>

#include <string.h>

#include <string>
#include <vector>

using namespace Tavro;

namespace
{

// Blocks and plain data are compared as whole byte vectors, so a mismatch in size or content fails
// the same EXPECT_EQ.
typedef std::vector<_byte> Bytes;

// Block header bytes compared against what CompressBuffer writes. A zip block carries all 16
// bytes; an LZMA block keeps only the first 8 and puts its coder properties in bytes 8 to 15.
const _byte _SIGNATURE[16] =
{
    0xF7, 0xF4, 0xE4, 0xC8, 0xCA, 0xD7, 0xD5, 0xC2,
    0xD4, 0xD4, 0xC2, 0xC3, 0xE1, 0xCE, 0xCB, 0xC2,
};

Bytes FromArray(const unsigned char* data, size_t size)
{
    return Bytes(data, data + size);
}

// Mirrors runs() of the fixture generator.
Bytes Runs(_dword length)
{
    // Run i repeats the byte (i * 13) % 251 for i % 97 + 1 bytes: one 0, then two 13s, then three
    // 26s, and so on. The last run is cut to the exact length.
    Bytes out;
    for (_dword i = 0; out.size() < length; i++)
        out.insert(out.end(), i % 97 + 1, (_byte) ((i * 13) % 251));
    out.resize(length);
    return out;
}

Bytes Mixed(_dword length)
{
    return TavroTest::MixedBytes(length);
}

Bytes ToBytes(const MemBuffer& buffer)
{
    const _byte* data = (const _byte*) buffer.GetData();
    // A buffer with no data yields an empty vector rather than building a range from a null
    // pointer.
    return data == _null ? Bytes() : Bytes(data, data + buffer.GetSize());
}

_dword SizeField(const Bytes& block)
{
    // The stated size sits little-endian in bytes 16 to 19 of the 20-byte header. The top byte is
    // cast to _dword first, because shifting a promoted int left by 24 overflows once that byte is
    // 0x80 or more.
    return block[16] | block[17] << 8 | block[18] << 16 | (_dword) block[19] << 24;
}

void SetSizeField(Bytes& block, _dword size)
{
    // Writes the same little-endian field back, one byte per shift of 8 bits.
    for (int i = 0; i < 4; i++)
        block[16 + i] = (_byte) (size >> (i * 8));
}

// Compresses with CompressBuffer and returns the block.
Bytes MakeBlock(const Bytes& data, _dword method)
{
    // CompressBuffer replaces the buffer's contents with the block; the EXPECT makes a failed
    // compression show up in whichever test built the block.
    MemBuffer buffer;
    buffer.Attach((void*) data.data(), (_dword) data.size(), _true);
    EXPECT_TRUE(Compression::CompressBuffer(buffer, method));
    return ToBytes(buffer);
}

using TavroTest::ChunkReader;
using TavroTest::ByteWriter;

bool Stream(const Bytes& block, _dword chunk, Bytes& output)
{
    // The reader hands the block out in chunk-sized reads, which tests the stream decoder at every
    // boundary a header or coder state can fall on.
    ChunkReader reader(block, chunk);
    ByteWriter writer;
    const bool done = Compression::DecompressStream(ChunkReader::Read, &reader, ByteWriter::Write, &writer);
    // Output is copied back even on failure, so callers can bound how much a failed stream wrote.
    output = writer.mOutput;
    return done;
}

class CompressionTest : public testing::Test
{
protected:
    // Captures trace and error lines for the whole test, so each test can require silence or a
    // specific coder error line.
    LogCapture mLog;
};

TEST_F(CompressionTest, RecognisesBlocks)
{
    // A 20-byte block whose first 8 bytes match is enough, because only those bytes, a non-null
    // pointer and at least 20 bytes decide the answer here.
    Bytes block(20, 0);
    memcpy(block.data(), _SIGNATURE, 8);
    EXPECT_TRUE(Compression::IsCompressed(block.data(), 20));
    EXPECT_FALSE(Compression::IsCompressed(block.data(), 19));
    EXPECT_FALSE(Compression::IsCompressed(_null, 20));
    block[7] ^= 1;
    EXPECT_FALSE(Compression::IsCompressed(block.data(), 20));
}

TEST_F(CompressionTest, ZipBlockFormat)
{
    const Bytes data = Mixed(5000);
    const Bytes block = MakeBlock(data, Compression::_METHOD_ZIP);
    ASSERT_GT(block.size(), 20u);
    // Zip blocks carry the full 16 signature bytes, and the size field holds the uncompressed
    // length.
    EXPECT_EQ(0, memcmp(block.data(), _SIGNATURE, 16));
    EXPECT_EQ(SizeField(block), 5000u);

    // zlib itself reads the stream after the header.
    Bytes plain(data.size());
    uLongf length = (uLongf) plain.size();
    ASSERT_EQ(uncompress(plain.data(), &length, block.data() + 20, (uLong) block.size() - 20), Z_OK);
    EXPECT_EQ(length, data.size());
    EXPECT_EQ(plain, data);
}

TEST_F(CompressionTest, LzmaBlockFormat)
{
    const Bytes data = Mixed(5000);
    const Bytes block = MakeBlock(data, Compression::_METHOD_LZMA);
    ASSERT_GT(block.size(), 20u);
    EXPECT_EQ(0, memcmp(block.data(), _SIGNATURE, 8));
    // lc 3, lp 0, pb 2; a 16 MB dictionary; three zero bytes.
    const _byte props[8] = { 0x5D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00 };
    // LzmaDecode is given 5 property bytes starting at offset 8, so the LZMA block's header
    // doubles as the SDK's properties; the trailing zeros fill the signature area.
    EXPECT_EQ(0, memcmp(block.data() + 8, props, 8));
    EXPECT_EQ(SizeField(block), 5000u);

    // The SDK's decoder reads the raw stream after the header.
    Bytes plain(data.size());
    SizeT length = plain.size(), inputLength = block.size() - 20;
    ELzmaStatus status;
    // The SDK allocates its probability tables through this pair, so it needs both an allocator
    // and a release function.
    ISzAlloc alloc = { [](void*, size_t size) { return malloc(size); }, [](void*, void* p) { free(p); } };
    ASSERT_EQ(LzmaDecode(plain.data(), &length, block.data() + 20, &inputLength, block.data() + 8, 5,
        LZMA_FINISH_END, &status, &alloc), SZ_OK);
    EXPECT_EQ(length, data.size());
    EXPECT_EQ(plain, data);
}

TEST_F(CompressionTest, RoundTripsThroughBufferAndStream)
{
    struct Case { const char* name; Bytes data; };
    // The empty and one-byte cases cover blocks smaller than any coder's minimum output; the runs
    // case gives long repeats that reach back far into the window.
    const Case cases[] =
    {
        { "empty", Bytes() },
        { "one byte", Bytes(1, 0x42) },
        { "mixed 300 KB", Mixed(300000) },
        { "runs 200 KB", Runs(200000) },
    };
    for (const Case& c : cases)
    {
        for (_dword method : { Compression::_METHOD_ZIP, Compression::_METHOD_LZMA })
        {
            SCOPED_TRACE(testing::Message() << c.name << ", method " << method);
            const Bytes block = MakeBlock(c.data, method);

            MemBuffer buffer;
            buffer.Attach((void*) block.data(), (_dword) block.size(), _true);
            ASSERT_TRUE(Compression::DecompressBuffer(buffer));
            EXPECT_EQ(ToBytes(buffer), c.data);

            // Chunks of every shape: single bytes, an odd size, the 64 KB step.
            for (_dword chunk : { 1u, 4093u, 65536u })
            {
                // Byte-at-a-time streaming is only run on the small cases; the large ones are
                // covered by the other two chunk sizes.
                if (chunk == 1 && c.data.size() > 5000)
                    continue;
                Bytes streamed;
                EXPECT_TRUE(Stream(block, chunk, streamed)) << "chunk " << chunk;
                EXPECT_EQ(streamed, c.data) << "chunk " << chunk;
            }
        }
    }
    // No case may log anything: a successful round trip reports nothing.
    EXPECT_TRUE(mLog.Calls().empty());
}

TEST_F(CompressionTest, ReadsBlocksOfIndependentCoders)
{
    // The fixtures come from outside coders, so these blocks test reading streams this code did
    // not write, including an LZMA end mark.
    const Bytes text = FromArray(_FIXTURE_TEXT, sizeof(_FIXTURE_TEXT));
    struct Case { const char* name; Bytes block; Bytes data; };
    const Case cases[] =
    {
        { "zlib", FromArray(_FIXTURE_TEXT_ZIP, sizeof(_FIXTURE_TEXT_ZIP)), text },
        { "lzma with end mark", FromArray(_FIXTURE_TEXT_LZMA, sizeof(_FIXTURE_TEXT_LZMA)), text },
        // A 4 KB dictionary under 100 KB of output: the stream decoder wraps its window.
        { "lzma small dictionary", FromArray(_FIXTURE_RUNS_LZMA, sizeof(_FIXTURE_RUNS_LZMA)), Runs(_FIXTURE_RUNS_LENGTH) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The guarded copy faults on any read past the block's last byte, so DecompressBuffer must
        // stop inside the stated input.
        TavroTest::GuardedBytes guarded(c.block.data(), c.block.size());
        MemBuffer buffer;
        buffer.Attach(guarded.Data(), (_dword) c.block.size(), _false);
        ASSERT_TRUE(Compression::DecompressBuffer(buffer));
        EXPECT_EQ(ToBytes(buffer), c.data);

        for (_dword chunk : { 1u, 777u, 65536u })
        {
            Bytes streamed;
            EXPECT_TRUE(Stream(c.block, chunk, streamed)) << "chunk " << chunk;
            EXPECT_EQ(streamed, c.data) << "chunk " << chunk;
        }
    }
    EXPECT_TRUE(mLog.Calls().empty());
}

TEST_F(CompressionTest, CompressingABlockLeavesItAlone)
{
    // Compressing something that already is a block succeeds without touching it, even when a
    // different method is asked for.
    const Bytes block = MakeBlock(Mixed(1000), Compression::_METHOD_LZMA);
    MemBuffer buffer;
    buffer.Attach((void*) block.data(), (_dword) block.size(), _false);
    EXPECT_TRUE(Compression::CompressBuffer(buffer, Compression::_METHOD_ZIP));
    EXPECT_EQ(buffer.GetData(), (const void*) block.data());
    EXPECT_EQ(buffer.GetSize(), block.size());
}

TEST_F(CompressionTest, PlainDataDecompressesToItself)
{
    // Data that is not a block passes through DecompressBuffer as success with the same pointer
    // and size.
    const Bytes data = Mixed(100);
    MemBuffer buffer;
    buffer.Attach((void*) data.data(), (_dword) data.size(), _false);
    EXPECT_TRUE(Compression::DecompressBuffer(buffer));
    EXPECT_EQ(buffer.GetData(), (const void*) data.data());
    EXPECT_EQ(buffer.GetSize(), 100u);
}

TEST_F(CompressionTest, EmptyBlockDecompressesToEmpty)
{
    for (_dword method : { Compression::_METHOD_ZIP, Compression::_METHOD_LZMA })
    {
        // A header alone with size 0, and a real empty stream.
        Bytes headerOnly(_SIGNATURE, _SIGNATURE + 16);
        headerOnly.resize(20, 0);
        // Byte 15 decides the method: zero marks LZMA, the signature byte marks zip, so the
        // header-only block is switched to LZMA this way.
        if (method == Compression::_METHOD_LZMA)
            headerOnly[15] = 0;
        for (const Bytes& block : { headerOnly, MakeBlock(Bytes(), method) })
        {
            MemBuffer buffer;
            buffer.Attach((void*) block.data(), (_dword) block.size(), _true);
            EXPECT_TRUE(Compression::DecompressBuffer(buffer));
            EXPECT_EQ(buffer.GetSize(), 0u);

            // Stream overwrites this byte with the writer's output, so an empty result proves
            // nothing was written.
            Bytes streamed(1, 0);
            EXPECT_TRUE(Stream(block, 65536, streamed));
            EXPECT_TRUE(streamed.empty());
        }
    }
}

// Damaged blocks of every kind fail cleanly through both entry points: false,
// the buffer as it was, the coder's tagged line, and never a read past the
// input (the guarded copy faults on one).
TEST_F(CompressionTest, DamagedBlocksFailCleanly)
{
    struct Source { const char* name; Bytes block; bool isLzma; };
    const Source sources[] =
    {
        { "our zlib", MakeBlock(Mixed(20000), Compression::_METHOD_ZIP), false },
        { "our lzma", MakeBlock(Mixed(20000), Compression::_METHOD_LZMA), true },
        { "python zlib", FromArray(_FIXTURE_TEXT_ZIP, sizeof(_FIXTURE_TEXT_ZIP)), false },
        { "python lzma", FromArray(_FIXTURE_TEXT_LZMA, sizeof(_FIXTURE_TEXT_LZMA)), true },
    };

    struct Damage { const char* name; void (*apply)(Bytes&); };
    // Each damage hits a different stage: the stream ends early, the stream content is wrong, the
    // stated size disagrees with the stream (a 4 GB size among them), or the method byte names the
    // other coder.
    const Damage damages[] =
    {
        { "header only", [](Bytes& b) { b.resize(20); } },
        { "cut by one byte", [](Bytes& b) { b.pop_back(); } },
        { "cut in half", [](Bytes& b) { b.resize(20 + (b.size() - 20) / 2); } },
        { "first stream byte after header flipped", [](Bytes& b) { b[21] ^= 0x55; } },
        { "middle byte flipped", [](Bytes& b) { b[20 + (b.size() - 20) / 2] ^= 0x10; } },
        { "size one more", [](Bytes& b) { SetSizeField(b, SizeField(b) + 1); } },
        { "size one less", [](Bytes& b) { SetSizeField(b, SizeField(b) - 1); } },
        { "size doubled", [](Bytes& b) { SetSizeField(b, SizeField(b) * 2); } },
        { "size 256 MB", [](Bytes& b) { SetSizeField(b, 0x10000000); } },
        { "size 4 GB", [](Bytes& b) { SetSizeField(b, 0xFFFFFFFF); } },
        { "method switched", [](Bytes& b) { b[15] = b[15] == 0 ? 0xC2 : 0; } },
    };

    for (const Source& source : sources)
    {
        for (const Damage& damage : damages)
        {
            SCOPED_TRACE(testing::Message() << source.name << ", " << damage.name);
            Bytes block = source.block;
            damage.apply(block);
            // Read after damaging, because "method switched" makes the block decode with the other
            // coder, and that coder's tag is the line expected.
            const bool isLzma = block[15] == 0;
            const std::wstring line = isLzma ? L"[TG] Decompress(7z) Error Code : " : L"[TG] Decompress(Zip) Error Code : ";

            mLog.Clear();
            TavroTest::GuardedBytes guarded(block.data(), block.size());
            MemBuffer buffer;
            buffer.Attach(guarded.Data(), (_dword) block.size(), _false);
            EXPECT_FALSE(Compression::DecompressBuffer(buffer));
            // On failure the buffer still points at the input with its old size, so the caller
            // keeps its data.
            EXPECT_EQ(buffer.GetData(), (const void*) guarded.Data());
            EXPECT_EQ(buffer.GetSize(), block.size());
            EXPECT_TRUE(mLog.TraceContains(line));

            mLog.Clear();
            ChunkReader reader(block, 4093);
            ByteWriter writer;
            EXPECT_FALSE(Compression::DecompressStream(ChunkReader::Read, &reader, ByteWriter::Write, &writer));
            // A failing stream may have written part of the output but never more than the stated
            // size.
            EXPECT_LE(writer.mOutput.size(), (size_t) SizeField(block));
            EXPECT_TRUE(mLog.TraceContains(line));
        }
    }
}

TEST_F(CompressionTest, CorruptZlibReportsDataError)
{
    Bytes block = MakeBlock(Mixed(20000), Compression::_METHOD_ZIP);
    // Flipping a bit in the middle of the deflate data makes zlib report Z_DATA_ERROR, -3, through
    // the tagged trace line.
    block[20 + (block.size() - 20) / 2] ^= 0x10;
    MemBuffer buffer;
    buffer.Attach((void*) block.data(), (_dword) block.size(), _false);
    EXPECT_FALSE(Compression::DecompressBuffer(buffer));
    EXPECT_TRUE(mLog.TraceContains(L"[TG] Decompress(Zip) Error Code : -3"));
}

TEST_F(CompressionTest, StreamStopsOnReaderAndWriterFailure)
{
    for (_dword method : { Compression::_METHOD_ZIP, Compression::_METHOD_LZMA })
    {
        SCOPED_TRACE(method);
        const Bytes block = MakeBlock(Mixed(300000), method);

        // The header cannot be read whole.
        const Bytes cut(block.begin(), block.begin() + 12);
        ChunkReader header(cut, 65536);
        ByteWriter sink;
        EXPECT_FALSE(Compression::DecompressStream(ChunkReader::Read, &header, ByteWriter::Write, &sink));
        EXPECT_TRUE(sink.mOutput.empty());

        ChunkReader failing(block, 65536);
        // The reader fails after the header and one full 64 KB chunk, so the coder has already
        // produced output when its input stops.
        failing.mFailAt = 20 + 65536;
        ByteWriter writer;
        EXPECT_FALSE(Compression::DecompressStream(ChunkReader::Read, &failing, ByteWriter::Write, &writer));

        ChunkReader reader(block, 65536);
        ByteWriter refusing;
        // The writer refuses once 100000 bytes have arrived, well short of the 300000 the block
        // decodes to.
        refusing.mFailAfter = 100000;
        EXPECT_FALSE(Compression::DecompressStream(ChunkReader::Read, &reader, ByteWriter::Write, &refusing));
        EXPECT_LE(refusing.mOutput.size(), 100000u);
    }
}

TEST_F(CompressionTest, StreamWithoutFunctionsAssertsAndFails)
{
    const Bytes block = MakeBlock(Mixed(100), Compression::_METHOD_ZIP);
    ChunkReader reader(block, 65536);
    ByteWriter writer;
    // A null read or write function trips an assertion and returns false instead of calling
    // through a null pointer.
    EXPECT_FALSE(Compression::DecompressStream(_null, &reader, ByteWriter::Write, &writer));
    EXPECT_TRUE(mLog.ErrorContains(L"Assertion Failed : readfunc != _null"));
    EXPECT_FALSE(Compression::DecompressStream(ChunkReader::Read, &reader, _null, &writer));
    EXPECT_TRUE(mLog.ErrorContains(L"Assertion Failed : writefunc != _null"));
}

TEST_F(CompressionTest, CompressIntoTooSmallDestinationFails)
{
    const Bytes data = Mixed(5000);
    _byte small[64];
    _byte properties[8];
    _dword length = sizeof(small);
    // 64 bytes cannot hold mixed data of 5000 bytes; zlib reports Z_BUF_ERROR, -5, and LZMA
    // reports its own code 7.
    EXPECT_FALSE(Compression::Compress(small, length, data.data(), (_dword) data.size(), properties,
        Compression::_METHOD_ZIP));
    EXPECT_TRUE(mLog.TraceContains(L"[TG] Compress(Zip) Error Code : -5"));

    length = sizeof(small);
    EXPECT_FALSE(Compression::Compress(small, length, data.data(), (_dword) data.size(), properties,
        Compression::_METHOD_LZMA));
    EXPECT_TRUE(mLog.TraceContains(L"[TG] Compress(7z) Error Code : 7"));
}

TEST_F(CompressionTest, OneCallDecompressReportsLength)
{
    const Bytes data = Mixed(3000);
    for (_dword method : { Compression::_METHOD_ZIP, Compression::_METHOD_LZMA })
    {
        const Bytes block = MakeBlock(data, method);
        Bytes out(3000);
        _dword length = 3000;
        // Decompress takes the raw stream after the 20-byte header, the properties at offset 8 and
        // a flag that selects LZMA. Length goes in as the room available and comes out as the
        // bytes produced.
        EXPECT_TRUE(Compression::Decompress(out.data(), length, block.data() + 20, (_dword) block.size() - 20,
            block.data() + 8, method != Compression::_METHOD_ZIP));
        EXPECT_EQ(length, 3000u);
        EXPECT_EQ(out, data);

        // Too little room for the stream.
        length = 2999;
        EXPECT_FALSE(Compression::Decompress(out.data(), length, block.data() + 20, (_dword) block.size() - 20,
            block.data() + 8, method != Compression::_METHOD_ZIP));
    }
}

TEST_F(CompressionTest, ABlockDecompressesIntoALargerKeptBlock)
{
    // One output block serves a smaller block after a larger one; what lies
    // past the stated size is left alone.
    const Bytes large = Mixed(9000);
    const Bytes small = Runs(4000);
    // 12000 bytes filled with 0xEE, of which only 11000 are offered, so the byte at 11000 shows
    // whether anything was written past the stated room.
    Bytes out(12000, 0xEE);
    struct Case
    {
        const Bytes* data;
        _dword       method;
    };
    // Sizes alternate large and small, so a small block must decode correctly into room that still
    // holds a larger earlier output.
    const Case cases[] = {
        {&large, Compression::_METHOD_ZIP},
        {&small, Compression::_METHOD_LZMA},
        {&small, Compression::_METHOD_ZIP},
        {&large, Compression::_METHOD_LZMA},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method);
        const Bytes block = MakeBlock(*c.data, c.method);
        // StatedSize reads the header's size field, which must equal the uncompressed length for
        // both methods.
        EXPECT_EQ(Compression::StatedSize(block.data(), (_dword) block.size()), (_dword) c.data->size());
        ASSERT_TRUE(Compression::DecompressBlock(out.data(), 11000, block.data(), (_dword) block.size()));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.data->size()), *c.data);
        EXPECT_EQ(out[11000], 0xEE);
    }
}

TEST_F(CompressionTest, ABlockThatDoesNotFitOrIsNoBlockIsRefused)
{
    const Bytes data = Mixed(5000);
    Bytes out(5000);
    for (_dword method : { Compression::_METHOD_ZIP, Compression::_METHOD_LZMA })
    {
        Bytes block = MakeBlock(data, method);
        const bool isLzma = method != Compression::_METHOD_ZIP;
        // One byte short of the stated size.
        EXPECT_FALSE(Compression::DecompressBlock(out.data(), 4999, block.data(), (_dword) block.size()));
        EXPECT_TRUE(mLog.TraceContains(isLzma ? L"[TG] Decompress(7z) Error Code : 7"
                                              : L"[TG] Decompress(Zip) Error Code : -5"));
        // A stated size that the stream cannot produce.
        Bytes room(10000000);
        // Room and stated size now agree at 10000000, but the stream ends after 5000 bytes, so the
        // block is still refused.
        SetSizeField(block, (_dword) room.size());
        EXPECT_FALSE(Compression::DecompressBlock(room.data(), (_dword) room.size(), block.data(),
            (_dword) block.size()));
    }
    // Plain data is not a block: nothing to decompress, and its stated size is 0.
    EXPECT_FALSE(Compression::DecompressBlock(out.data(), 5000, data.data(), (_dword) data.size()));
    EXPECT_EQ(Compression::StatedSize(data.data(), (_dword) data.size()), 0u);
}

} // namespace
