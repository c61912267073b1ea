// Memory, disk and pack streams: bounds (computed without wrapping), the
// first write that sizes an empty memory stream, whole-buffer transfers,
// unscrambling with the pack key, and references from several threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Common/Compression.h"
#include "Common/Md5.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Platform/File.h"
#include "Platform/FileView.h"
#include "Platform/ScratchFolder.h"
#include "Storage/Stream/DiskStream.h"
#include "Storage/Stream/MemStream.h"
#include "Storage/Stream/PackStream.h"
#include "Storage/TestResourceManager.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// An empty string passes a null block and a length of 0, which is the starting state the
// empty-stream tests rely on. The name is given in mixed case so the lower-casing test can see it
// change.
MemStream* MakeMemStream(TestResourceManager& manager, const std::string& bytes)
{
    void* block = bytes.empty() ? nullptr : Memory::AllocateSharedCopy(bytes.data(), bytes.size());
    return new MemStream(manager.GetLock(), manager.GetStreams(), L"Mem\\A.bin", (_dword) bytes.size(), Hash128(), block);
}

// One row of kBounds: a length and offset, and whether both a read and a write with them should
// succeed.
struct Bounds
{
    _dword mLength;
    _dword mOffset;
    bool   mAllowed;
};

// Reads against a 16-byte stream; the last rows would wrap in 32 bits.
const Bounds kBounds[] = {
    {16, 0, true},           {0, 16, true},          {0, 17, false},          {1, 16, false},
    {16, 1, false},          {4, 12, true},          {0x20, 0xFFFFFFF0, false}, {0xFFFFFFFF, 1, false},
    {1, 0xFFFFFFFF, false},
};

// Each row of kBounds is tried as both a read and a write on a 16-byte stream. Worked wraps: 0x20
// at 0xFFFFFFF0 sums to 0x100000010, which is 16 in 32 bits. 0xFFFFFFFF at 1 and 1 at 0xFFFFFFFF
// both sum to 0. A check done in 32-bit arithmetic would accept all three, so the expected false
// shows the end is computed without wrapping.
TEST(DataStreamTest, MemStreamBoundsDoNotWrap)
{
    TestResourceManager manager;
    IDataStream* stream = MakeMemStream(manager, PatternBytes(16));
    std::vector<char> out(64);
    for (const Bounds& b : kBounds)
    {
        // Lengths beyond the 64-byte buffer are refused before any copy.
        _dword length = b.mLength;
        EXPECT_EQ(stream->Read(out.data(), length, b.mOffset), b.mAllowed)
            << "read " << b.mLength << " at " << b.mOffset;
        EXPECT_EQ(stream->Write(out.data(), length, b.mOffset), b.mAllowed)
            << "write " << b.mLength << " at " << b.mOffset;
    }
    // None of the accepted writes may grow a stream that already has data, so the length stays 16
    // after the whole table.
    EXPECT_EQ(stream->GetLength(), 16u);
    manager.ReleaseStream(stream);
}

// An empty stream accepts only a zero-length read at offset 0. Even a zero-length read at offset 1
// fails, because the offset lies past the end.
TEST(DataStreamTest, EmptyMemStreamServesOnlyAZeroByteRead)
{
    TestResourceManager manager;
    IDataStream* stream = MakeMemStream(manager, "");
    char byte = 0;
    EXPECT_TRUE(stream->Read(&byte, 0, 0));
    EXPECT_FALSE(stream->Read(&byte, 1, 0));
    EXPECT_FALSE(stream->Read(&byte, 0, 1));
    // With no block passed at creation, GetData reports null rather than an empty buffer.
    EXPECT_EQ(stream->GetData(), nullptr);
    EXPECT_FALSE(stream->IsCompressed());
    manager.ReleaseStream(stream);
}

// The first write to an empty stream fixes its length from offset plus length, even when that
// write is refused.
TEST(DataStreamTest, FirstWriteSizesAnEmptyMemStream)
{
    TestResourceManager manager;
    std::string ten = PatternBytes(10);

    IDataStream* atZero = MakeMemStream(manager, "");
    EXPECT_TRUE(atZero->Write(ten.data(), 10, 0));
    EXPECT_EQ(atZero->GetLength(), 10u);
    EXPECT_EQ(std::string((const char*) atZero->GetData(), 10), ten);

    IDataStream* atFive = MakeMemStream(manager, "");
    // 10 bytes at offset 5 need 15, so the write fails, yet the stream is now 10 bytes long. That
    // is why 5 bytes at 5 then fit exactly.
    EXPECT_FALSE(atFive->Write(ten.data(), 10, 5));
    EXPECT_EQ(atFive->GetLength(), 10u);
    EXPECT_TRUE(atFive->Write(ten.data(), 5, 5));

    manager.ReleaseStream(atZero);
    manager.ReleaseStream(atFive);
    // Both streams are gone once released, so the live count returns to 0.
    EXPECT_EQ(manager.GetLiveStreams(), 0u);
}

TEST(DataStreamTest, WholeBufferTransfers)
{
    TestResourceManager manager;
    std::string plain = PatternBytes(300);
    IDataStream* stream = MakeMemStream(manager, plain);

    MemBuffer raw;
    // The stream holds plain bytes, so ReadAll with true still returns the original 300 bytes
    // unchanged.
    ASSERT_TRUE(stream->ReadAll(raw, true));
    EXPECT_EQ(std::string((const char*) raw.GetData(), raw.GetSize()), plain);
    EXPECT_FALSE(stream->IsCompressed());

    // Compressed on the way in, a block afterwards; decompressed on the way out.
    MemBuffer input;
    input.Attach((void*) plain.data(), (_dword) plain.size(), true);
    ASSERT_TRUE(stream->WriteAll(input, true));
    EXPECT_TRUE(stream->IsCompressed());
    // The check reads input's size after WriteAll, so the stream's length must match what the
    // buffer holds once the call returns.
    EXPECT_EQ(stream->GetLength(), input.GetSize());
    MemBuffer back;
    ASSERT_TRUE(stream->ReadAll(back, true));
    EXPECT_EQ(std::string((const char*) back.GetData(), back.GetSize()), plain);

    // A block asked to be compressed again stays as it is.
    MemBuffer block;
    // This reuses input's bytes, which the check above ties to the stream's stored block.
    block.Attach(input.GetData(), input.GetSize(), true);
    std::string before((const char*) block.GetData(), block.GetSize());
    ASSERT_TRUE(stream->WriteAll(block, true));
    EXPECT_EQ(std::string((const char*) stream->GetData(), stream->GetLength()), before);

    // An empty buffer empties the stream.
    MemBuffer empty;
    // Writing an empty buffer sets the length to 0. A later ReadAll still succeeds and yields a
    // zero-size buffer.
    ASSERT_TRUE(stream->WriteAll(empty, false));
    EXPECT_EQ(stream->GetLength(), 0u);
    MemBuffer none;
    EXPECT_TRUE(stream->ReadAll(none, false));
    EXPECT_EQ(none.GetSize(), 0u);
    manager.ReleaseStream(stream);
}

// Lower-casing happens in the constructor only, so SetName keeps the case it is given.
TEST(DataStreamTest, NameIsLowerCasedAtCreationOnly)
{
    TestResourceManager manager;
    IDataStream* stream = MakeMemStream(manager, "x");
    EXPECT_STREQ(stream->GetName().Get(), L"mem\\a.bin");
    stream->SetName(L"Other.TXT");
    EXPECT_STREQ(stream->GetName().Get(), L"Other.TXT");
    manager.ReleaseStream(stream);
}

TEST(DataStreamTest, ReferencesAndLiveCount)
{
    TestResourceManager manager;
    IDataStream* stream = MakeMemStream(manager, "abc");
    EXPECT_EQ(manager.GetLiveStreams(), 1u);
    // GrabStream returns the same object with one more reference. It does not create a copy.
    IDataStream* second = manager.GrabStream(stream);
    EXPECT_EQ(second, stream);
    // ReleaseStream nulls the caller's pointer. It returns true only when the last reference goes
    // and the stream stops being live.
    EXPECT_FALSE(manager.ReleaseStream(second));
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(manager.GetLiveStreams(), 1u);
    EXPECT_TRUE(manager.ReleaseStream(stream));
    EXPECT_EQ(stream, nullptr);
    // Releasing an already nulled pointer returns false, and grabbing null returns null, with no
    // effect on the count.
    EXPECT_FALSE(manager.ReleaseStream(stream));
    EXPECT_EQ(manager.GrabStream(nullptr), nullptr);
    EXPECT_EQ(manager.GetLiveStreams(), 0u);
}

// Four threads each run 20000 rounds that grab and release the shared stream and create and
// release a short-lived one. Any lost update to the reference or live counts would leave something
// other than 1 at the end.
TEST(DataStreamTest, ReferencesFromSeveralThreadsBalance)
{
    TestResourceManager manager;
    IDataStream* stream = MakeMemStream(manager, PatternBytes(64));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++)
            {
                IDataStream* mine = manager.GrabStream(stream);
                IDataStream* made = MakeMemStream(manager, "z");
                manager.ReleaseStream(made);
                manager.ReleaseStream(mine);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // GetReferences is reached through DataStream, so the interface pointer is cast down to it.
    EXPECT_EQ(static_cast<DataStream*>(stream)->GetReferences(), 1u);
    EXPECT_EQ(manager.GetLiveStreams(), 1u);
    EXPECT_TRUE(manager.ReleaseStream(stream));
    EXPECT_EQ(manager.GetLiveStreams(), 0u);
}

TEST(DataStreamTest, ReadsDuringWholeWritesSeeOneBlockOrTheOther)
{
    // A reader on another thread never copies from a block that a whole
    // write has just freed.
    TestResourceManager manager;
    std::string a(4096, 'a'), b(4096, 'b');
    IDataStream* stream = MakeMemStream(manager, a);
    // The reader makes 20000 reads of the whole 4096 bytes while the writer swaps the block 2000
    // times. Failed reads are skipped, since only the content of a successful read is checked.
    std::thread reader([&] {
        std::vector<char> out(4096);
        for (int i = 0; i < 20000; i++)
        {
            if (!stream->Read(out.data(), 4096, 0))
                continue;
            // Each block is uniform, all 'a' or all 'b'. Differing first and last bytes would mean
            // one copy drew on two blocks. ASSERT_TRUE here leaves only the lambda.
            ASSERT_TRUE(out[0] == out[4095]) << "torn read";
        }
    });
    for (int i = 0; i < 2000; i++)
    {
        MemBuffer next;
        // Even rounds write the 'b' block and odd rounds the 'a' block. The first write therefore
        // replaces the initial 'a' content.
        next.Attach((void*) (i % 2 ? a.data() : b.data()), 4096, true);
        ASSERT_TRUE(stream->WriteAll(next, false));
    }
    reader.join();
    manager.ReleaseStream(stream);
}

class DiskAndPackStreamTest : public ScratchTest
{
};

TEST_F(DiskAndPackStreamTest, DiskStreamTakesTheFileOver)
{
    TestResourceManager manager;
    std::string bytes = PatternBytes(100);
    WriteBytes(At(L"f.bin"), bytes);
    File file;
    ASSERT_TRUE(file.OpenReadWrite(At(L"f.bin").c_str()));
    // After construction the caller's File is closed, so the stream now owns the handle. The name
    // is lower-cased and the digest left empty.
    IDataStream* stream = new DiskStream(manager.GetLock(), manager.GetStreams(), L"F.BIN", file);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(stream->GetLength(), 100u);
    EXPECT_STREQ(stream->GetName().Get(), L"f.bin");
    EXPECT_TRUE(stream->GetDigest().Equals(Hash128()));

    char out[10];
    ASSERT_TRUE(stream->Read(out, 10, 90));
    EXPECT_EQ(std::string(out, 10), bytes.substr(90));
    // 95 plus 10 is 105, past the 100-byte file, so a read that would come back short fails
    // instead.
    EXPECT_FALSE(stream->Read(out, 10, 95));   // short: fails
    // Bytes 98 to 100 run one past the old end. The file becomes 101 bytes, which the check after
    // release confirms.
    EXPECT_TRUE(stream->Write("XYZ", 3, 98));  // may grow the file
    manager.ReleaseStream(stream);
    EXPECT_EQ(ReadBytes(At(L"f.bin")), bytes.substr(0, 98) + "XYZ");
}

TEST_F(DiskAndPackStreamTest, PackStreamReadsItsRegionAndUnscramblesWithTheKey)
{
    TestResourceManager manager;
    std::string plain = PatternBytes(50);
    // The stored bytes: the plain bytes scrambled with the key derived from
    // the pack key text, as a writer of packs would store them.
    _byte keyBytes[16];
    ASSERT_EQ(KeyStreamFromString(16, L"secret", keyBytes), 16u);
    Hash128 key = ComputeMd5Variant(keyBytes, 16);
    std::string stored = plain;
    // Scrambling starts at offset 0 of the resource. The partial read below shows that
    // unscrambling depends on the position within the resource.
    ScrambleAtOffset(&stored[0], (_dword) stored.size(), key.mWords, 0);
    // If scrambling left the bytes unchanged, the keyed and unkeyed reads could not be told apart.
    ASSERT_NE(stored, plain);
    // The resource sits at file offset 30 with 20 bytes of padding after it, so reads must stay
    // within the region.
    WriteBytes(At(L"p.tod"), std::string(30, '-') + stored + std::string(20, '-'));

    File file;
    ASSERT_TRUE(file.OpenReadWrite(At(L"p.tod").c_str()));
    Hash128 digest = Hash128::ConstructFromWords(1, 2, 3, 4);
    IDataStream* stream = new PackStream(manager.GetLock(), manager.GetStreams(), L"x", &file, 30, 50, digest, true);
    EXPECT_TRUE(stream->GetDigest().Equals(digest));

    // Without a pack key the stored bytes come back unchanged.
    char out[50];
    // No pack key has been set yet, so the stored bytes are returned as they are.
    ASSERT_TRUE(stream->Read(out, 50, 0));
    EXPECT_EQ(std::string(out, 50), stored);

    // With one, any part of the resource reads as the plain bytes.
    manager.SetPackKey(L"secret");
    ASSERT_TRUE(stream->Read(out, 50, 0));
    EXPECT_EQ(std::string(out, 50), plain);
    // Reading 13 bytes from offset 5 yields plain bytes 5 to 17. Unscrambling therefore uses the
    // resource offset, not the start of the read.
    ASSERT_TRUE(stream->Read(out, 13, 5));
    EXPECT_EQ(std::string(out, 13), plain.substr(5, 13));

    // Bounds: the region ends at 50 bytes, without wrapping.
    EXPECT_TRUE(stream->Read(out, 0, 50));
    EXPECT_FALSE(stream->Read(out, 0, 51));
    EXPECT_FALSE(stream->Read(out, 0x20, 0xFFFFFFF0));
    EXPECT_FALSE(stream->Read(out, 1, 0xFFFFFFFF));

    // Writes never scramble.
    EXPECT_TRUE(stream->Write("abcd", 4, 46));
    EXPECT_FALSE(stream->Write("abcd", 4, 47));
    manager.ReleaseStream(stream);
    // This stream gets the File by pointer. Unlike DiskStream, the test still closes it here after
    // releasing the stream.
    file.Close();
    // Resource offset 46 is file offset 76, and the written bytes appear there unscrambled.
    EXPECT_EQ(ReadBytes(At(L"p.tod")).substr(76, 4), "abcd");
}

TEST_F(DiskAndPackStreamTest, PackStreamOverMissingBytesFailsCleanly)
{
    TestResourceManager manager;
    WriteBytes(At(L"short.tod"), std::string(40, 'x'));
    File file;
    ASSERT_TRUE(file.OpenRead(At(L"short.tod").c_str()));
    // The 40-byte file cannot supply a 4096-byte region starting at 30. ReadAll fails and the
    // stream is not marked compressed.
    IDataStream* stream = new PackStream(manager.GetLock(), manager.GetStreams(), L"x", &file, 30, 4096, Hash128(), false);
    MemBuffer buffer;
    EXPECT_FALSE(stream->ReadAll(buffer, false));
    EXPECT_FALSE(stream->IsCompressed());
    manager.ReleaseStream(stream);
}

TEST_F(DiskAndPackStreamTest, PackStreamReadsThroughTheViewAndBeyondItThroughTheFile)
{
    TestResourceManager manager;
    std::string plain = PatternBytes(200);
    _byte keyBytes[16];
    ASSERT_EQ(KeyStreamFromString(16, L"secret", keyBytes), 16u);
    Hash128 key = ComputeMd5Variant(keyBytes, 16);
    std::string stored = plain;
    ScrambleAtOffset(&stored[0], (_dword) stored.size(), key.mWords, 0);
    // The last 50 bytes of the resource arrive after the view was made.
    WriteBytes(At(L"v.tod"), std::string(30, '-') + stored.substr(0, 150));

    File file;
    ASSERT_TRUE(file.OpenRead(At(L"v.tod").c_str()));
    FileView view;
    ASSERT_TRUE(view.Map(file));
    File writer;
    ASSERT_TRUE(writer.OpenReadWrite(At(L"v.tod").c_str()));
    ASSERT_TRUE(writer.SeekFromEnd(0));
    ASSERT_TRUE(writer.Write(stored.data() + 150, 50));

    manager.SetPackKey(L"secret");
    IDataStream* stream = new PackStream(manager.GetLock(), manager.GetStreams(), L"x", &file, 30, 200, Hash128(), true, &view);
    char out[200];
    // Resource bytes 20 to 119 lie at file offsets 50 to 149, wholly inside the view.
    ASSERT_TRUE(stream->Read(out, 100, 20));
    EXPECT_EQ(std::string(out, 100), plain.substr(20, 100));
    // Resource bytes 140 to 199 lie at file offsets 170 to 229, crossing the view's end at 180.
    // The last 50 must come through the file.
    ASSERT_TRUE(stream->Read(out, 60, 140));
    EXPECT_EQ(std::string(out, 60), plain.substr(140, 60));
    MemBuffer all;
    ASSERT_TRUE(stream->ReadAll(all, false));
    EXPECT_EQ(std::string((const char*) all.GetData(), all.GetSize()), plain);
    EXPECT_FALSE(stream->Read(out, 1, 200));
    manager.ReleaseStream(stream);

    // A resource reaching beyond both the view and the file fails.
    stream = new PackStream(manager.GetLock(), manager.GetStreams(), L"y", &file, 30, 300, Hash128(), false, &view);
    EXPECT_FALSE(stream->ReadAll(all, false));
    manager.ReleaseStream(stream);
}

// A thousand 1000-byte streams, each read whole and released, must leave no stream live.
TEST(DataStreamTest, ManyStreamsLeaveNothingLive)
{
    TestResourceManager manager;
    for (int i = 0; i < 1000; i++)
    {
        IDataStream* stream = MakeMemStream(manager, PatternBytes(1000));
        MemBuffer buffer;
        ASSERT_TRUE(stream->ReadAll(buffer, true));
        manager.ReleaseStream(stream);
    }
    EXPECT_EQ(manager.GetLiveStreams(), 0u);
}

} // namespace
