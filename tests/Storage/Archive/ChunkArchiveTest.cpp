// The chunk archive: a data file read through the manifest's table from a
// base offset; loose entries left out; never writable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/MemBuffer.h"
#include "Common/TextReader.h"
#include "Platform/ScratchFolder.h"
#include "Storage/Archive/ChunkArchive.h"
#include "Storage/ResourceManifest.h"
#include "Storage/ArchiveReading.h"
#include "Storage/TestResourceManager.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

const char kChunkManifest[] =
    "*|[]\r\n"
    "A.bin|000000000000000000000000000000a1|#100|10\r\n"
    "loose.txt|000000000000000000000000000000b2|5\r\n"
    "b.bin|000000000000000000000000000000c3|#0|4\r\n"
    "data|[]\r\n"
    "late.bin|000000000000000000000000000000d4|#200|6\r\n";

class ChunkArchiveTest : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        mManifest = new ResourceManifest();
        TextReader reader;
        // The length leaves out the array's terminating zero, so the reader sees only the table
        // text.
        reader.Attach((void*) kChunkManifest, sizeof(kChunkManifest) - 1, true);
        ASSERT_TRUE(mManifest->LoadText(reader));
        // The data file: 4096 bytes before the pack, whose byte at offset i
        // is PatternBytes' byte i; the last resource lies beyond the end.
        mPack = PatternBytes(206);
        // Example: late.bin spans pack bytes 200 to 205, but the file stops at pack byte 202 (file
        // position 4298), leaving it three bytes short until the test appends them.
        WriteBytes(At(L"data.bin"), std::string(4096, '-') + mPack.substr(0, 203));
    }
    void TearDown() override
    {
        mManifest->Release();
        ScratchTest::TearDown();
    }

    TestResourceManager mManager;
    ResourceManifest*   mManifest = nullptr;
    std::string         mPack;
};

} // namespace

TEST_F(ChunkArchiveTest, EntriesReadFromTheBaseOffset)
{
    ChunkArchive archive(mManager.GetLock(), mManager.GetStreams(), L"Chunks");
    // The base offset is added to every table offset: a.bin's "#100" is read from file position
    // 4096 + 100 = 4196.
    ASSERT_TRUE(archive.Open(At(L"data.bin").c_str(), false, 4096));
    EXPECT_TRUE(archive.IsReadOnly());
    EXPECT_EQ(archive.GetType(), 3u);
    // File positions 4196 to 4205.
    EXPECT_EQ(Read(&archive, L"a.bin"), mPack.substr(100, 10));
    // Lookups ignore case: the table row says "A.bin", while the reads here use "a.bin" and
    // "B.BIN".
    EXPECT_EQ(Read(&archive, L"B.BIN"), mPack.substr(0, 4));
    IDataStream* stream = archive.OpenStream(L"A.bin");
    ASSERT_NE(stream, nullptr);
    // The stream name is the lower-cased mount path "Chunks", then a backslash, then the
    // lower-cased entry name.
    EXPECT_STREQ(stream->GetName().Get(), L"chunks\\a.bin");
    EXPECT_EQ(stream->GetDigest().mWords[0], 0xa1u);
    DataStream::Release(stream);

    // Loose entries (offset 0xFFFFFFFF) are not in the data file.
    EXPECT_FALSE(archive.HasResource(L"loose.txt"));
    EXPECT_EQ(archive.OpenStream(L"loose.txt"), nullptr);
    std::vector<std::wstring> names;
    // Only the three "#" entries are counted, in table order and lower-cased, with late.bin under
    // the folder its "data|[]" row opened.
    EXPECT_EQ(archive.EnumerateResources(&CollectName, &names, nullptr), 3u);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a.bin", L"b.bin", L"data\\late.bin"}));

    _dword length = 0;
    Hash128 digest;
    // The length comes from the table and not from the file, so it is answered even though the
    // file does not yet hold all six bytes. A forward slash is accepted in place of the backslash.
    ASSERT_TRUE(archive.GetResourceInfo(L"data/late.bin", length, digest));
    EXPECT_EQ(length, 6u);
    // The last resource is not all there yet; once it arrives it reads.
    EXPECT_EQ(Read(&archive, L"data\\late.bin"), "<failed>");
    {
        // Sharing both read and write lets this open succeed even while the archive has the data
        // file open.
        HANDLE file = CreateFileW(At(L"data.bin").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, mPack.data() + 203, 3, &written, nullptr);
        CloseHandle(file);
    }
    // The same archive, without reopening, now reads all six bytes, so the file's size is checked
    // when the read happens and not only at Open.
    EXPECT_EQ(Read(&archive, L"data\\late.bin"), mPack.substr(200, 6));

    // Never writable.
    EXPECT_FALSE(archive.WriteResource(L"a.bin", "x", 1, Hash128()));
    EXPECT_FALSE(archive.RemoveResource(L"a.bin"));
    EXPECT_TRUE(archive.HasResource(L"a.bin"));
    // Every stream opened above was released, so the manager counts none live.
    EXPECT_EQ(mManager.GetLiveStreams(), 0u);
}

TEST_F(ChunkArchiveTest, WritableOpenFailsWithoutTouchingTheFile)
{
    // The file is marked read-only, so a writable Open can't get write access to it. It must then
    // fail and leave the file exactly as it was.
    MakeReadOnly(At(L"data.bin"));
    ChunkArchive archive(mManager.GetLock(), mManager.GetStreams(), L"");
    EXPECT_FALSE(archive.Open(At(L"data.bin").c_str(), true, 0));
    EXPECT_TRUE(IsReadOnly(At(L"data.bin")));
    // 4096 bytes of filler plus the 203 pack bytes: the size is unchanged.
    EXPECT_EQ(ReadBytes(At(L"data.bin")).size(), 4096u + 203u);
    // After a failed Open the archive lists nothing, not even entries the manifest names.
    EXPECT_FALSE(archive.HasResource(L"a.bin"));
}

TEST_F(ChunkArchiveTest, OpenNeedsAManifestAndAFile)
{
    ChunkArchive missing(mManager.GetLock(), mManager.GetStreams(), L"");
    EXPECT_FALSE(missing.Open(At(L"none.bin").c_str(), false, 0));
    // The fixture's manifest and an empty one made after it are both released, so the next Open
    // has no table to read.
    mManifest->Release();
    mManifest = new ResourceManifest();
    mManifest->Release();
    ChunkArchive noManifest(mManager.GetLock(), mManager.GetStreams(), L"");
    EXPECT_FALSE(noManifest.Open(At(L"data.bin").c_str(), false, 0));
    // A fresh manifest gives TearDown one to release.
    mManifest = new ResourceManifest();
}
