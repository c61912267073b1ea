// The hashed pack archive: a pack written by an independent writer of the
// format, the write/remove/merge/cut scenario, growth by whole tables,
// pairs with removal markers, base offsets and hostile pack files.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Platform/File.h"
#include "Platform/ScratchFolder.h"
#include "Storage/Archive/HashArchive.h"
#include "Storage/Stream/PackStream.h"
#include "Storage/ResourceKey.h"
#include "Storage/ArchiveReading.h"
#include "Storage/TestResourceManager.h"
#include "Support/GrowthTiming.h"
#include "Support/LogCapture.h"
#include "Storage/fixtures/PackFixture.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// Exercises the hashed pack archive against files built in three ways: a fixture written by
// another writer, packs made through the archive and then patched byte by byte, and packs built
// here without the archive. Helpers unscramble and rescramble table records by XOR with a
// per-record key byte, so a test can damage one chosen field. Each test then opens, writes,
// removes and reopens through the fixture's Open and Create, and checks file sizes, contents and
// log lines. The layout figures used throughout are a 40-byte file header, 72-byte records, a
// 12-byte header on each appended table and a 16-byte header before each chunk's data.
const std::string kFixture((const char*) kPackFixture, sizeof(kPackFixture));

// A record as the file holds it, decoded here without the archive's code.
struct RawRecord
{
    // Only the first three 4-byte words of a record are decoded: the magic at offset 0, the chunk
    // offset at 4 and the chunk length at 8. The other fields are skipped.
    uint32_t mMagic, mChunk, mLength;
};

// Reads 4 bytes at offset at in host byte order. The caller keeps at + 4 within bytes.
uint32_t Get32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    memcpy(&v, bytes.data() + at, 4);
    return v;
}

// The records of the table whose records start at first.
std::vector<RawRecord> ReadTable(const std::string& file, size_t first, uint32_t count)
{
    std::vector<RawRecord> records;
    for (uint32_t j = 0; j < count; j++)
    {
        // Each record's key byte comes from its offset p inside the table: the four bytes of p are
        // summed with 0xA5 and kept to 8 bits. Record 1 has p = 72, so its key is 72 + 165 = 237,
        // while record 0 uses 0xA5 itself.
        uint32_t p   = j * 72;
        uint8_t  key = (uint8_t) ((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF) + (p >> 24) + 0xA5);
        // XOR with the same byte both scrambles and unscrambles, so this copy holds the plain
        // record.
        std::string rec = file.substr(first + p, 72);
        for (char& c : rec)
            c = (char) (c ^ key);
        records.push_back({Get32(rec, 0), Get32(rec, 4), Get32(rec, 8)});
    }
    return records;
}

// Fixture over a scratch folder, where At gives a path inside it. Every archive here shares
// mManager's lock and stream list, so a stream that is not released shows up in GetLiveStreams.
class HashArchiveTest : public ScratchTest
{
protected:
    // Opens file at base through a new archive that shares the manager's lock and stream list,
    // under the prefix pak. On failure the archive is deleted and nullptr is returned, so callers
    // test for null instead of calling anything on it.
    HashArchive* Open(const std::wstring& file, bool writable, _dword minimum = 0, _qword base = 0)
    {
        HashArchive* archive = new HashArchive(mManager.GetLock(), mManager.GetStreams(), L"pak");
        if (!archive->Open(file.c_str(), writable, minimum, base))
        {
            delete archive;
            return nullptr;
        }
        return archive;
    }

    // Creates a pack of count records. A failed Create is only recorded by EXPECT; the archive is
    // still returned and the caller deletes it.
    HashArchive* Create(const std::wstring& file, _dword count)
    {
        HashArchive* archive = new HashArchive(mManager.GetLock(), mManager.GetStreams(), L"pak");
        EXPECT_TRUE(archive->Create(file.c_str(), count));
        return archive;
    }

    // Reads the whole file to get its size, so the result shows what the archive has put on disk
    // at that moment.
    size_t FileSize(const std::wstring& name) { return ReadBytes(At(name)).size(); }

    // A pack of two records: a (10 bytes 'A', chunk 184-210) and z (10
    // bytes 'Z', chunk 210-236); its bytes.
    std::string PackOfAAndZ(const std::wstring& name)
    {
        // Two records and two resources fill the table exactly: the table ends at 40 + 2 * 72 =
        // 184, a's chunk of 16 + 10 = 26 bytes ends at 210, and z's ends at 236.
        HashArchive* archive = Create(At(name), 2);
        EXPECT_TRUE(Write(archive, L"a", std::string(10, 'A')));
        EXPECT_TRUE(Write(archive, L"z", std::string(10, 'Z')));
        delete archive;
        return ReadBytes(At(name));
    }

    // Record 0 loses its chunk offset, as a damaged file may hold it (the
    // offset's bytes read 0 once unscrambled); the file as it now is.
    std::string DropFirstChunkOffset(const std::wstring& name)
    {
        // The table starts at 40, so bytes 44 to 47 are record 0's chunk offset field. Record 0's
        // key byte is 0xA5, so writing 0xA5 there reads back as 0 once unscrambled.
        std::string file = ReadBytes(At(name));
        for (size_t i = 4; i < 8; i++)
            file[40 + i] = (char) 0xA5;
        WriteBytes(At(name), file);
        return file;
    }

    // Holds the lock and stream list that every archive in a test shares. GetLiveStreams counts
    // the streams not yet released.
    TestResourceManager mManager;
};

TEST_F(HashArchiveTest, ReadsAPackMadeByAnotherWriter)
{
    WriteBytes(At(L"f.tod"), kFixture);
    for (bool writable : {false, true})
    {
        HashArchive* archive = Open(At(L"f.tod"), writable);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->GetVersion(), 7u);
        EXPECT_EQ(archive->IsReadOnly(), !writable);
        EXPECT_EQ(Read(archive, L"data\\a.txt"), "alpha bytes");
        EXPECT_EQ(Read(archive, L"DATA/A.TXT"), "alpha bytes");
        EXPECT_EQ(Read(archive, L"<5"), "by key");
        EXPECT_EQ(Read(archive, L"ui\\b.png"), "\x89PNG-like\x89PNG-like\x89PNG-like");
        EXPECT_EQ(Read(archive, L"gone.txt"), "<none>");   // hidden by the removal marker
        EXPECT_FALSE(archive->HasResource(L"gone.txt"));

        _dword length = 0;
        Hash128 digest;
        ASSERT_TRUE(archive->GetResourceInfo(L"data\\a.txt", length, digest));
        EXPECT_EQ(length, 11u);
        EXPECT_EQ(digest.mWords[0], 0x03020100u);
        EXPECT_EQ(digest.mWords[3], 0x0f0e0d0cu);
        // The stream's name joins the archive prefix to the name as it was asked for. The stream
        // is handed back through the manager, so the live count checked at the end reaches 0.
        IDataStream* stream = archive->OpenStream(L"data\\a.txt");
        ASSERT_NE(stream, nullptr);
        EXPECT_STREQ(stream->GetName().Get(), L"pak\\data\\a.txt");
        mManager.ReleaseStream(stream);
        // With no callback the call only counts. Three resources remain, because the removal
        // marker hides gone.txt.
        EXPECT_EQ(archive->EnumerateResources(nullptr, nullptr, nullptr), 3u);
        delete archive;
    }
    EXPECT_EQ(mManager.GetLiveStreams(), 0u);
}

// Enumeration callback that counts its calls and returns false, which stops the walk after the
// first resource.
bool StopAtFirst(StringPtr, void* calls, void*)
{
    ++*static_cast<int*>(calls);
    return false;
}

TEST_F(HashArchiveTest, EnumerationGivesKeyNames)
{
    WriteBytes(At(L"f.tod"), kFixture);
    HashArchive* archive = Open(At(L"f.tod"), false);
    ASSERT_NE(archive, nullptr);
    std::vector<std::wstring> names;
    // Enumeration reports each resource by its key rather than the name it was written under: <
    // followed by 32 hex digits. Every such name must lead back to a resource through HasResource.
    EXPECT_EQ(archive->EnumerateResources(&CollectName, &names, nullptr), 3u);
    ASSERT_EQ(names.size(), 3u);
    for (const std::wstring& name : names)
    {
        EXPECT_EQ(name.substr(0, 9), L"<00000000");
        EXPECT_TRUE(archive->HasResource(name.c_str()));
    }
    // The second key listed is the one that <5 reaches, padded with zeros to 32 digits.
    EXPECT_EQ(names[1], L"<00000000000000000000000000000005");
    int calls = 0;
    // When the callback stops the walk, EnumerateResources returns 0xFFFFFFFF instead of a count,
    // after exactly one call.
    EXPECT_EQ(archive->EnumerateResources(&StopAtFirst, &calls, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(calls, 1);
    delete archive;
}

TEST_F(HashArchiveTest, WriteTakesTheFreeChunkOfExactlyItsSize)
{
    WriteBytes(At(L"f.tod"), kFixture);
    HashArchive* archive = Open(At(L"f.tod"), true);
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(Write(archive, L"new.bin", "12345678"));   // 8 + 16 = the free chunk's 24 bytes
    delete archive;
    std::string file = ReadBytes(At(L"f.tod"));
    // Reusing the free chunk exactly leaves the file length as it was. The data lies after the
    // chunk's 16-byte header.
    EXPECT_EQ(file.size(), kFixture.size());
    EXPECT_EQ(file.substr(kPackFixtureFreeChunk + 16, 8), "12345678");

    archive = Open(At(L"f.tod"), false);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Read(archive, L"new.bin"), "12345678");
    EXPECT_EQ(Read(archive, L"data\\a.txt"), "alpha bytes");
    delete archive;
}

TEST_F(HashArchiveTest, WriteRemoveMergeAndCutScenario)
{
    HashArchive* archive = Create(At(L"s.tod"), 8);
    // One empty table of 8 records: 40 + 8 * 72 = 616 bytes come before any chunk.
    const size_t start = 40 + 8 * 72;
    EXPECT_EQ(FileSize(L"s.tod"), start);

    ASSERT_TRUE(Write(archive, L"a", std::string(10, 'A')));
    // Each chunk takes its data plus a 16-byte header, so a, b and c take 26, 36 and 46 bytes and
    // lie in write order from 616.
    EXPECT_EQ(FileSize(L"s.tod"), start + 26);
    ASSERT_TRUE(Write(archive, L"b", std::string(20, 'B')));
    ASSERT_TRUE(Write(archive, L"c", std::string(30, 'C')));
    EXPECT_EQ(FileSize(L"s.tod"), start + 26 + 36 + 46);

    // The chunk that ends the file is cut off.
    ASSERT_TRUE(archive->RemoveResource(L"c"));
    EXPECT_EQ(FileSize(L"s.tod"), start + 26 + 36);
    // Removing c a second time fails, since c no longer exists.
    EXPECT_FALSE(archive->RemoveResource(L"c"));

    // The rewritten c (46 bytes) and e (21 bytes) are appended again, giving 616 + 26 + 36 + 46 +
    // 21 = 745.
    ASSERT_TRUE(Write(archive, L"c", std::string(30, 'c')));
    ASSERT_TRUE(Write(archive, L"e", std::string(5, 'E')));
    const size_t length = start + 26 + 36 + 46 + 21;
    EXPECT_EQ(FileSize(L"s.tod"), length);

    // b between two free chunks: the three become one, on disk too.
    ASSERT_TRUE(archive->RemoveResource(L"a"));
    ASSERT_TRUE(archive->RemoveResource(L"c"));
    ASSERT_TRUE(archive->RemoveResource(L"b"));
    // None of the three freed chunks ends the file, because e lies after them, so the file keeps
    // its length.
    EXPECT_EQ(FileSize(L"s.tod"), length);
    // Decoding the table raw shows that the merge reached the disk: one record has magic 0 with a
    // chunk at 616 of 108 bytes, and one record, e's, carries the value this test counts as in
    // use. Records with magic 0 and chunk 0 are empty and are not counted as free.
    std::vector<RawRecord> records = ReadTable(ReadBytes(At(L"s.tod")), 40, 8);
    int free = 0, used = 0;
    for (const RawRecord& r : records)
    {
        if (r.mMagic == 0 && r.mChunk != 0)
        {
            free++;
            EXPECT_EQ(r.mChunk, start);
            EXPECT_EQ(r.mLength, 26u + 36 + 46);
        }
        used += r.mMagic == 0x00455355;
    }
    EXPECT_EQ(free, 1);
    EXPECT_EQ(used, 1);

    // d goes to the front of the merged space.
    ASSERT_TRUE(Write(archive, L"d", std::string(50, 'D')));
    EXPECT_EQ(FileSize(L"s.tod"), length);
    // d's 50 bytes plus the header take 66 of the 108, from the front, so its data begins at 616 +
    // 16.
    EXPECT_EQ(ReadBytes(At(L"s.tod")).substr(start + 16, 50), std::string(50, 'D'));
    delete archive;

    archive = Open(At(L"s.tod"), true);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Read(archive, L"d"), std::string(50, 'D'));
    EXPECT_EQ(Read(archive, L"e"), std::string(5, 'E'));
    for (const wchar_t* gone : {L"a", L"b", L"c"})
        EXPECT_FALSE(archive->HasResource(gone));
    // After the reopen only d and e are listed.
    EXPECT_EQ(archive->EnumerateResources(nullptr, nullptr, nullptr), 2u);
    // The rest of the merged chunk (108 - 66 = 42 bytes) is found again.
    ASSERT_TRUE(Write(archive, L"f", std::string(26, 'F')));
    // f's 26 bytes plus 16 fill the 42-byte remainder exactly, so nothing is appended.
    EXPECT_EQ(FileSize(L"s.tod"), length);
    // Removing e, then f and d: the file shrinks back to its tables.
    ASSERT_TRUE(archive->RemoveResource(L"e"));
    ASSERT_TRUE(archive->RemoveResource(L"f"));
    ASSERT_TRUE(archive->RemoveResource(L"d"));
    // d lies at 616 to 682, f at 682 to 724 and e at 724 to 745. Each removal therefore takes the
    // chunk that ends the file, and the file is cut from 745 to 724, then to 682, then to 616.
    EXPECT_EQ(FileSize(L"s.tod"), start);
    delete archive;
}

TEST_F(HashArchiveTest, NoRecordMeansNoChunkIsShortened)
{
    // Two records, both taken by a and b, so no empty record is left to describe what would remain
    // of a's freed chunk.
    HashArchive* archive = Create(At(L"n.tod"), 2);
    ASSERT_TRUE(Write(archive, L"a", std::string(100, 'A')));
    ASSERT_TRUE(Write(archive, L"b", std::string(10, 'B')));
    ASSERT_TRUE(archive->RemoveResource(L"a"));   // its record now keeps the free chunk
    LogCapture log;
    // a's freed chunk holds 116 bytes and c needs only 26, but splitting the chunk would need a
    // second record. The write fails and logs instead.
    EXPECT_FALSE(Write(archive, L"c", std::string(10, 'C')));
    EXPECT_TRUE(log.TraceContains(L"[RM] Free item not found: c"));
    // The free chunk kept its full size: a resource of exactly that size fits.
    size_t before = FileSize(L"n.tod");
    ASSERT_TRUE(Write(archive, L"c", std::string(100, 'C')));
    EXPECT_EQ(FileSize(L"n.tod"), before);
    EXPECT_EQ(Read(archive, L"c"), std::string(100, 'C'));
    delete archive;
}

TEST_F(HashArchiveTest, EmptyPackGrowsByAWholeTableWhenReopened)
{
    // A table of 0 records leaves just the 40-byte header, and with no record any write fails.
    HashArchive* archive = Create(At(L"z.tod"), 0);
    EXPECT_EQ(FileSize(L"z.tod"), 40u);
    {
        LogCapture log;
        EXPECT_FALSE(Write(archive, L"a", "x"));
        EXPECT_TRUE(log.TraceContains(L"[RM] Free item not found: a"));
    }
    delete archive;

    LogCapture log;
    // A writable open with minimum 100 appends a table of 100 records: a 12-byte table header plus
    // 7200 bytes.
    archive = Open(At(L"z.tod"), true, 100);
    ASSERT_NE(archive, nullptr);
    EXPECT_TRUE(log.TraceContains(L"[RM] Expand tod, need 100, current 0"));
    EXPECT_EQ(FileSize(L"z.tod"), 40u + 12 + 100 * 72);
    ASSERT_TRUE(Write(archive, L"a", "x"));
    delete archive;
}

TEST_F(HashArchiveTest, ReopenWithAHigherMinimumAppendsATable)
{
    HashArchive* archive = Create(At(L"g.tod"), 64);
    // The resources named 0 to 63 take all 64 records, so the 65th write finds no record left.
    for (int i = 0; i < 64; i++)
        ASSERT_TRUE(Write(archive, std::to_wstring(i).c_str(), std::to_string(i)));
    EXPECT_FALSE(Write(archive, L"64", "64"));
    delete archive;

    LogCapture log;
    // The new table holds the full minimum of 100 rather than the 36 missing, so 64 + 100 = 164
    // resources fit and the 165th write fails.
    archive = Open(At(L"g.tod"), true, 100);
    ASSERT_NE(archive, nullptr);
    EXPECT_TRUE(log.TraceContains(L"[RM] Expand tod, need 100, current 64"));
    for (int i = 64; i < 164; i++)
        ASSERT_TRUE(Write(archive, std::to_wstring(i).c_str(), std::to_string(i))) << i;
    EXPECT_FALSE(Write(archive, L"164", "164"));
    delete archive;

    // The first table's next field leads to the new table.
    std::string file = ReadBytes(At(L"g.tod"));
    uint64_t next = 0;
    // The first table's next link lives in the file header at offset 28 and is 8 bytes long. A
    // linked table's record count sits 8 bytes into its 12-byte header.
    memcpy(&next, file.data() + 28, 8);
    EXPECT_NE(next, 0u);
    EXPECT_EQ(Get32(file, (size_t) next + 8), 100u);

    archive = Open(At(L"g.tod"), false);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->EnumerateResources(nullptr, nullptr, nullptr), 164u);
    EXPECT_EQ(Read(archive, L"0"), "0");
    EXPECT_EQ(Read(archive, L"163"), "163");
    delete archive;
}

TEST_F(HashArchiveTest, PairHidesBaseEntriesWithRemovalMarkers)
{
    HashArchive* base = Create(At(L"base.tod"), 4);
    ASSERT_TRUE(Write(base, L"x", "base x"));
    ASSERT_TRUE(Write(base, L"y", "base y"));
    ASSERT_TRUE(Write(base, L"z", "base z"));
    delete base;
    std::string baseBytes = ReadBytes(At(L"base.tod"));

    // A pair is one archive opened twice. The first Open adds the read-only base, then Create or a
    // second Open adds the writable top file, which takes the writes and removals in this test.
    HashArchive* pair = new HashArchive(mManager.GetLock(), mManager.GetStreams(), L"");
    ASSERT_TRUE(pair->Open(At(L"base.tod").c_str(), false, 8, 0));
    ASSERT_TRUE(pair->Create(At(L"top.tod").c_str(), 8));
    EXPECT_EQ(Read(pair, L"x"), "base x");

    ASSERT_TRUE(Write(pair, L"x", "top x"));   // overrides the base entry
    EXPECT_EQ(Read(pair, L"x"), "top x");
    size_t before = FileSize(L"top.tod");
    ASSERT_TRUE(pair->RemoveResource(L"y"));   // a marker with a bare chunk header
    EXPECT_EQ(FileSize(L"top.tod"), before + 16);
    EXPECT_FALSE(pair->HasResource(L"y"));
    // Removing y again fails, because the marker already hides it.
    EXPECT_FALSE(pair->RemoveResource(L"y"));
    delete pair;
    EXPECT_EQ(ReadBytes(At(L"base.tod")), baseBytes);   // the base file never changes

    pair = new HashArchive(mManager.GetLock(), mManager.GetStreams(), L"");
    ASSERT_TRUE(pair->Open(At(L"base.tod").c_str(), false, 8, 0));
    ASSERT_TRUE(pair->Open(At(L"top.tod").c_str(), true, 8, 0));
    EXPECT_EQ(Read(pair, L"x"), "top x");
    EXPECT_EQ(Read(pair, L"y"), "<none>");
    EXPECT_EQ(Read(pair, L"z"), "base z");
    // The count is 2: x from the top file, which stands in for the base's x so that x is counted
    // once, and z from the base. y's marker hides the base's y.
    EXPECT_EQ(pair->EnumerateResources(nullptr, nullptr, nullptr), 2u);
    delete pair;
}

TEST_F(HashArchiveTest, ReadOnlyArchiveRefusesWrites)
{
    WriteBytes(At(L"f.tod"), kFixture);
    HashArchive* archive = Open(At(L"f.tod"), false);
    ASSERT_NE(archive, nullptr);
    LogCapture log;
    // A read-only archive fails a write the same way a full table does, with the free-item log
    // line.
    EXPECT_FALSE(Write(archive, L"n", "n"));
    EXPECT_TRUE(log.TraceContains(L"[RM] Free item not found: n"));
    EXPECT_FALSE(archive->RemoveResource(L"data\\a.txt"));
    EXPECT_FALSE(archive->HasResource(L"data\\a.txt"));   // for this archive's life only
    delete archive;
    // After the failed write and removal, the file's bytes still equal the fixture.
    EXPECT_EQ(ReadBytes(At(L"f.tod")), kFixture);
}

TEST_F(HashArchiveTest, PositionsAreRelativeToTheBaseOffset)
{
    // 100 bytes of P come ahead of the pack, so every offset inside the pack is read and written
    // relative to base 100.
    const std::string prefix(100, 'P');
    WriteBytes(At(L"big.bin"), prefix + kFixture);
    HashArchive* archive = Open(At(L"big.bin"), true, 0, 100);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Read(archive, L"data\\a.txt"), "alpha bytes");
    ASSERT_TRUE(Write(archive, L"late.txt", std::string(40, 'L')));
    archive->SetVersion(9);
    delete archive;

    std::string file = ReadBytes(At(L"big.bin"));
    EXPECT_EQ(file.substr(0, 100), prefix);
    // The version field sits 8 bytes into the pack header, here at 108, while the 100-byte prefix
    // is left untouched.
    EXPECT_EQ(Get32(file, 100 + 8), 9u);
    archive = Open(At(L"big.bin"), false, 0, 100);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->GetVersion(), 9u);
    EXPECT_EQ(Read(archive, L"late.txt"), std::string(40, 'L'));
    EXPECT_EQ(Read(archive, L"ui\\b.png").size(), 27u);
    delete archive;

    // Expansion and removal at the end work relative to the base too.
    archive = Open(At(L"big.bin"), true, 10, 100);
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(archive->RemoveResource(L"late.txt"));
    EXPECT_EQ(Read(archive, L"<5"), "by key");
    delete archive;
    archive = Open(At(L"big.bin"), false, 0, 100);
    ASSERT_NE(archive, nullptr);
    EXPECT_FALSE(archive->HasResource(L"late.txt"));
    EXPECT_EQ(archive->EnumerateResources(nullptr, nullptr, nullptr), 3u);
    delete archive;

    LogCapture log;
    // A base at or beyond 4 GB is refused. 0x100000064 has the same low 32 bits as base 100, which
    // opens above, so only the full 64-bit value can reject it.
    EXPECT_EQ(Open(At(L"big.bin"), false, 0, 0x100000000ull), nullptr);
    EXPECT_EQ(Open(At(L"big.bin"), false, 0, 0x100000064ull), nullptr);
}

// Returns a copy of bytes with size bytes overwritten at offset at. bytes is taken by value, so
// each case starts from its own copy.
std::string Patched(std::string bytes, size_t at, const void* value, size_t size)
{
    memcpy(&bytes[at], value, size);
    return bytes;
}

TEST_F(HashArchiveTest, HostilePacksFailToOpenCleanly)
{
    // Offsets patched below: the header's token at 0, its format at 4, the first table's next link
    // at 28 and its record count at 36. A linked table's count is 8 bytes into that table's
    // header.
    const uint32_t badToken = 0x00485351, badFormat = 2, hugeCount = 0xFFFFFFFF, halfCount = 0x80000000;
    uint64_t second = 0;
    memcpy(&second, kFixture.data() + 28, 8);
    // second is the offset of the fixture's second table. intoLastBytes leaves 5 bytes, fewer than
    // a 12-byte table header, and beyond points past the end of the file.
    const uint64_t toHeader = 0, loopSelf = second, intoLastBytes = kFixture.size() - 5, beyond = 0x7FFFFFFF;
    // Both tables claim 0x80000000 records, so their total wraps to 0 in 32 bits.
    std::string twoHalves = Patched(Patched(kFixture, 36, &halfCount, 4), (size_t) second + 8, &halfCount, 4);
    struct Case
    {
        const char* mWhat;
        std::string mBytes;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"cut inside the header", kFixture.substr(0, 30)},
        {"bad token", Patched(kFixture, 0, &badToken, 4)},
        {"bad format", Patched(kFixture, 4, &badFormat, 4)},
        {"count beyond the file", Patched(kFixture, 36, &hugeCount, 4)},
        {"counts that wrap 32 bits", twoHalves},
        {"table chain loops to itself", Patched(kFixture, (size_t) second, &loopSelf, 8)},
        {"table chain leads into the header", Patched(kFixture, (size_t) second, &toHeader, 8)},
        {"last table cut short", kFixture.substr(0, kFixture.size() - 40)},
        {"table link into the file's last bytes", Patched(kFixture, (size_t) second, &intoLastBytes, 8)},
        {"table link beyond the file", Patched(kFixture, (size_t) second, &beyond, 8)},
    };
    // In each case, each open must either serve the fixture's own data or fail after logging at
    // least one line.
    for (const Case& c : cases)
    {
        WriteBytes(At(L"h.tod"), c.mBytes);
        LogCapture log;
        for (bool writable : {false, true})
        {
            HashArchive* archive = Open(At(L"h.tod"), writable, 4);
            if (archive != nullptr)
            {
                // Whatever opened must still serve only what the file holds.
                EXPECT_EQ(Read(archive, L"data\\a.txt"), "alpha bytes") << c.mWhat;
                delete archive;
            }
            else
            {
                EXPECT_FALSE(log.Calls().empty()) << c.mWhat;
            }
        }
    }
    // Those that must be refused outright.
    for (int i : {0, 1, 2, 3, 4, 5, 6, 9, 10})
    {
        WriteBytes(At(L"h.tod"), cases[i].mBytes);
        LogCapture log;
        EXPECT_EQ(Open(At(L"h.tod"), false), nullptr) << cases[i].mWhat;
        EXPECT_EQ(Open(At(L"h.tod"), true), nullptr) << cases[i].mWhat;
    }
    EXPECT_EQ(mManager.GetLiveStreams(), 0u);
}

// A pack of two records, a (30 zero bytes, chunk 184-230) and an empty one;
// then the same grown by a second table of 4 records (header at 230).
TEST_F(HashArchiveTest, TableLinksIntoOtherTablesOrChunksAreRefused)
{
    HashArchive* archive = Create(At(L"t.tod"), 2);
    ASSERT_TRUE(Write(archive, L"a", std::string(30, '\0')));
    delete archive;
    // One table of 2 records ends at 184, and a's 30 bytes plus the header make 46, so the file is
    // 230 bytes.
    const std::string one = ReadBytes(At(L"t.tod"));
    ASSERT_EQ(one.size(), 230u);
    // Reopening with minimum 4 appends a second table of 4 records at 230: 12 + 4 * 72 = 300
    // bytes, which makes the file 530.
    archive = Open(At(L"t.tod"), true, 4);
    ASSERT_NE(archive, nullptr);
    delete archive;
    const std::string two = ReadBytes(At(L"t.tod"));
    ASSERT_EQ(two.size(), 230u + 12 + 4 * 72);
    const std::string zeros(12, '\0');
    // recordOneTail = 172 marks the last 12 bytes of record 1, which spans 112 to 184, and
    // recordOne = 112 is record 1 itself. 200 lies inside a's chunk at 184 to 230. secondTail =
    // 518 marks the last 12 bytes of the second table's record 3, as that table's records start at
    // 242.
    const uint64_t recordOneTail = 40 + 72 + 60, recordOne = 40 + 72, inData = 200, secondTail = 242 + 3 * 72 + 60;
    const uint32_t oneRecord = 1;
    struct Case
    {
        const char* mWhat;
        std::string mBytes;
        const wchar_t* mLog;   // null: the pack is sound
    };
    // Each link leads to 12 bytes that read as a last table (next 0) of 0 or
    // 1 records.
    const Case cases[] = {
        {"sound: a second table at the end", two, nullptr},
        {"link into the tail of the first table's empty record",
         Patched(Patched(one, 28, &recordOneTail, 8), (size_t) recordOneTail, zeros.data(), 12),
         L"overlaps another table"},
        {"link to a table of 1 record over the first table's records",
         Patched(Patched(Patched(one, 28, &recordOne, 8), (size_t) recordOne, zeros.data(), 12),
                 (size_t) recordOne + 8, &oneRecord, 4),
         L"overlaps another table"},
        {"link into the data of a resource", Patched(one, 28, &inData, 8), L"lies in a chunk in use"},
        {"second table's link into its own last record",
         Patched(Patched(two, 230, &secondTail, 8), (size_t) secondTail, zeros.data(), 12),
         L"overlaps another table"},
    };
    for (const Case& c : cases)
    {
        WriteBytes(At(L"t.tod"), c.mBytes);
        LogCapture log;
        for (bool writable : {false, true})
        {
            HashArchive* opened = Open(At(L"t.tod"), writable);
            // A case opens exactly when it has no expected log line, in both modes.
            EXPECT_EQ(opened == nullptr, c.mLog != nullptr) << c.mWhat;
            delete opened;
        }
        if (c.mLog != nullptr)
        {
            EXPECT_TRUE(log.TraceContains(c.mLog)) << c.mWhat;
        }
        // Whatever opens takes one write (the next record, or a new table)
        // and keeps every resource when opened again.
        archive = Open(At(L"t.tod"), true, 6);
        if (archive == nullptr)
            continue;
        ASSERT_TRUE(Write(archive, L"b", std::string(100, 'B'))) << c.mWhat;
        delete archive;
        archive = Open(At(L"t.tod"), false);
        ASSERT_NE(archive, nullptr) << c.mWhat;
        EXPECT_EQ(Read(archive, L"a"), std::string(30, '\0')) << c.mWhat;
        EXPECT_EQ(Read(archive, L"b"), std::string(100, 'B')) << c.mWhat;
        delete archive;
    }
}

TEST_F(HashArchiveTest, AdjacentFreeChunksMergeWhileOpening)
{
    HashArchive* archive = Create(At(L"m.tod"), 4);
    ASSERT_TRUE(Write(archive, L"a", std::string(10, 'A')));
    ASSERT_TRUE(Write(archive, L"b", std::string(20, 'B')));
    ASSERT_TRUE(Write(archive, L"c", std::string(30, 'C')));
    delete archive;

    // Records 0 and 1 (a and b) turned into free chunks side by side, as
    // another writer may leave them.
    std::string file = ReadBytes(At(L"m.tod"));
    // For records 0 and 1, p is 0 and 72, both below 256, so the key byte reduces to p + 0xA5.
    // Writing it raw over the magic makes the magic read back as 0.
    for (uint32_t j : {0u, 1u})
    {
        uint32_t p   = j * 72;
        uint8_t  key = (uint8_t) (p + 0xA5);
        for (size_t i = 0; i < 4; i++)
            file[40 + p + i] = (char) key;   // magic 0, scrambled
    }
    WriteBytes(At(L"m.tod"), file);

    // With 4 records the table ends at 328, so a's chunk is 328 to 354 and b's is 354 to 390. They
    // touch, and the open treats them as one free chunk of 62 bytes.
    archive = Open(At(L"m.tod"), true);
    ASSERT_NE(archive, nullptr);
    EXPECT_FALSE(archive->HasResource(L"a"));
    EXPECT_EQ(Read(archive, L"c"), std::string(30, 'C'));
    // One chunk of 26 + 36 bytes: a resource of 46 bytes fills it exactly.
    ASSERT_TRUE(Write(archive, L"d", std::string(46, 'D')));
    // d's 46 + 16 = 62 bytes fill the merged chunk, so the file does not grow.
    EXPECT_EQ(ReadBytes(At(L"m.tod")).size(), file.size());
    EXPECT_EQ(Read(archive, L"d"), std::string(46, 'D'));
    delete archive;

    // The merge reached the file: b's old record no longer offers its space.
    archive = Open(At(L"m.tod"), true);
    ASSERT_NE(archive, nullptr);
    // e needs 36 bytes, exactly b's old chunk. If b's record still offered 354 to 390, e would
    // land inside d, and d reading back intact shows that it did not.
    ASSERT_TRUE(Write(archive, L"e", std::string(20, 'E')));
    EXPECT_EQ(Read(archive, L"d"), std::string(46, 'D'));
    EXPECT_EQ(Read(archive, L"e"), std::string(20, 'E'));
    delete archive;
}

TEST_F(HashArchiveTest, RecordInUseWithoutAChunkIsNeverReused)
{
    HashArchive* archive = Create(At(L"u.tod"), 2);
    ASSERT_TRUE(Write(archive, L"a", "first"));
    delete archive;
    // Record 0 (a) loses its chunk offset.
    DropFirstChunkOffset(L"u.tod");

    archive = Open(At(L"u.tod"), true);
    ASSERT_NE(archive, nullptr);
    LogCapture log;
    // a's record is in use but has chunk 0. Writing b logs an error about the magic of a candidate
    // free item, yet the write succeeds, and a still reads through its data offset.
    ASSERT_TRUE(Write(archive, L"b", "second"));
    EXPECT_TRUE(log.ErrorContains(L"freeitem->mMagicCode != _CHUNK_USE_CODE"));
    EXPECT_EQ(Read(archive, L"a"), "first");
    EXPECT_EQ(Read(archive, L"b"), "second");
    // Both records are now in use, a's included, so c finds no record.
    EXPECT_FALSE(Write(archive, L"c", "third"));
    delete archive;
}

TEST_F(HashArchiveTest, RemovingAResourceWithoutAChunkFreesNoSpace)
{
    HashArchive* archive = Create(At(L"u.tod"), 3);
    ASSERT_TRUE(Write(archive, L"a", std::string(40, 'A')));
    delete archive;
    // Record 0 (a) loses its chunk offset; its chunk length (56) would claim
    // the file's first bytes as its space.
    std::string file = DropFirstChunkOffset(L"u.tod");

    archive = Open(At(L"u.tod"), true);
    ASSERT_NE(archive, nullptr);
    {
        LogCapture log;
        EXPECT_EQ(Read(archive, L"a"), std::string(40, 'A'));
        ASSERT_TRUE(archive->RemoveResource(L"a"));
        // b and c take 26 + 30 = 56 bytes, exactly the 16 + 40 that a's chunk length claims from
        // offset 0, so they must be placed elsewhere.
        ASSERT_TRUE(Write(archive, L"b", std::string(10, 'B')));
        ASSERT_TRUE(Write(archive, L"c", std::string(14, 'C')));
    }
    delete archive;
    // The first 40 bytes are unchanged, which shows that nothing was written at offset 0.
    EXPECT_EQ(ReadBytes(At(L"u.tod")).substr(0, 40), file.substr(0, 40));
    archive = Open(At(L"u.tod"), false);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Read(archive, L"a"), "<none>");
    EXPECT_EQ(Read(archive, L"b"), std::string(10, 'B'));
    EXPECT_EQ(Read(archive, L"c"), std::string(14, 'C'));
    delete archive;
}

TEST_F(HashArchiveTest, ResourceWhoseDataLiesBeyondTheFileIsNotListed)
{
    // The last resource's bytes are cut from the file: its record remains.
    WriteBytes(At(L"f.tod"), kFixture);
    HashArchive* writer = Open(At(L"f.tod"), true);
    ASSERT_NE(writer, nullptr);
    // The 4000 bytes are appended at the end, so cutting 100 bytes leaves the record pointing past
    // the file.
    ASSERT_TRUE(Write(writer, L"tail.bin", std::string(4000, 'T')));
    delete writer;
    std::string file = ReadBytes(At(L"f.tod"));
    WriteBytes(At(L"f.tod"), file.substr(0, file.size() - 100));

    for (bool writable : {false, true})
    {
        LogCapture log;
        HashArchive* archive = Open(At(L"f.tod"), writable);
        ASSERT_NE(archive, nullptr);
        // The open counts and logs records whose data lies beyond the file, and every lookup below
        // then misses them.
        EXPECT_TRUE(log.TraceContains(L"[RM] 1 items with data beyond the file ignored"));
        EXPECT_FALSE(archive->HasResource(L"tail.bin"));
        EXPECT_EQ(archive->OpenStream(L"tail.bin"), nullptr);
        _dword length = 0;
        Hash128 digest;
        EXPECT_FALSE(archive->GetResourceInfo(L"tail.bin", length, digest));
        EXPECT_EQ(Read(archive, L"data\\a.txt"), "alpha bytes");
        delete archive;
    }
}

// size bytes, byte i = factor i + add (mod 256).
std::string Series(size_t size, int factor, int add)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = (char) ((i * factor + add) & 0xFF);
    return bytes;
}

// Pairs of name and exact bytes, in write order, that ExpectExactly checks against.
typedef std::vector<std::pair<std::wstring, std::string>> Resources;

// Every listed resource reads its bytes, and nothing else is listed: a
// name that is not listed must not be found either.
void ExpectExactly(HashArchive* archive, const Resources& listed, const std::vector<std::wstring>& absent,
                   const std::string& what)
{
    for (const auto& resource : listed)
        EXPECT_TRUE(Read(archive, resource.first.c_str()) == resource.second) << what << ": " << resource.first;
    for (const std::wstring& name : absent)
        EXPECT_FALSE(archive->HasResource(name.c_str())) << what;
    // The enumeration count must equal listed.size(), so one extra surviving record fails the
    // check even when its name is not among those tried.
    EXPECT_EQ(archive->EnumerateResources(nullptr, nullptr, nullptr), listed.size()) << what;
}

TEST_F(HashArchiveTest, DamagedPacksOpenedWritableKeepWhatTheOpenAccepted)
{
    const std::string first = Series(1200, 7, 0);
    struct Case
    {
        const char* mWhat;
        std::string mBytes;
    };
    const Case cases[] = {
        {"cut inside the second resource's data", std::string((const char*) kPackCutInData, sizeof(kPackCutInData))},
        {"second record claiming space beyond the end", std::string((const char*) kPackCutInData, kPackSecondChunk)},
    };
    for (const Case& c : cases)
    {
        // Minimum 0 keeps the table; 8 appends a table of 8 records.
        for (_dword minimum : {0u, 8u})
        {
            const std::string what = std::string(c.mWhat) + ", minimum " + std::to_string(minimum);
            WriteBytes(At(L"d.tod"), c.mBytes);
            Resources listed = {{L"first.bin", first}};
            {
                LogCapture log;
                HashArchive* archive = Open(At(L"d.tod"), true, minimum);
                ASSERT_NE(archive, nullptr) << what;
                EXPECT_TRUE(log.TraceContains(L"[RM] 1 items with data beyond the file ignored")) << what;
                // As long as the second resource: written where its record
                // claims space, it would fill that claim exactly.
                listed.push_back({L"third.bin", Series(1000, 3, 1)});
                ASSERT_TRUE(Write(archive, L"third.bin", listed.back().second)) << what;
                ExpectExactly(archive, listed, {L"second.bin"}, what);
                delete archive;
            }
            // Each round does a read-only check, then a writable open with minimum 16, then 32,
            // then 48, and one more write.
            for (int round = 0; round < 3; round++)
            {
                LogCapture log;
                const std::string at = what + ", round " + std::to_string(round);
                HashArchive* archive = Open(At(L"d.tod"), false);
                ASSERT_NE(archive, nullptr) << at;
                ExpectExactly(archive, listed, {L"second.bin"}, at);
                delete archive;
                EXPECT_FALSE(log.TraceContains(L"ignored")) << at;   // the refused record is gone
                archive = Open(At(L"d.tod"), true, 16 * (round + 1));
                ASSERT_NE(archive, nullptr) << at;
                std::wstring name = L"more" + std::to_wstring(round);
                listed.push_back({name, Series(700 + 300 * round, round + 2, round)});
                ASSERT_TRUE(Write(archive, name.c_str(), listed.back().second)) << at;
                ExpectExactly(archive, listed, {L"second.bin"}, at);
                delete archive;
            }
        }
    }
}

TEST_F(HashArchiveTest, PacksCutEveryFourKilobytesKeepTheirAcceptedResourcesThroughWritesAndReopens)
{
    // 48 resources of 1 to 6 KB in one table of 48 records (it ends at 3496,
    // so that every cut lies among the resources).
    const _dword count = 48;
    HashArchive* archive = Create(At(L"w.tod"), count);
    Resources resources;
    std::vector<size_t> ends;
    size_t end = 40 + count * 72;
    for (_dword i = 0; i < count; i++)
    {
        std::wstring name = L"r" + std::to_wstring(i);
        // Sizes are 1000 + (i * 733) mod 5000: i = 0 gives 1000, i = 1 gives 1733, and i = 7 gives
        // 1000 + 131 = 1131.
        std::string data  = Series(1000 + (i * 733) % 5000, (int) i + 1, (int) i);
        ASSERT_TRUE(Write(archive, name.c_str(), data));
        resources.push_back({name, data});
        // ends[i] is where resource i's chunk ends, since each write appends its data plus a
        // 16-byte header.
        end += data.size() + 16;
        ends.push_back(end);
    }
    delete archive;
    const std::string whole = ReadBytes(At(L"w.tod"));
    ASSERT_EQ(whole.size(), end);

    for (size_t cut = 4096; cut < whole.size(); cut += 4096)
    {
        WriteBytes(At(L"c.tod"), whole.substr(0, cut));
        // What the open accepts: every resource whose bytes are all there.
        Resources listed;
        std::vector<std::wstring> absent;
        for (size_t i = 0; i < resources.size(); i++)
        {
            // A resource is expected only when its chunk ends at or before the cut. One cut
            // partway through its chunk is expected to be absent.
            if (ends[i] <= cut)
                listed.push_back(resources[i]);
            else
                absent.push_back(resources[i].first);
        }
        _dword records = count;
        for (int round = 0; round < 3; round++)
        {
            const std::string what = "cut at " + std::to_string(cut) + ", round " + std::to_string(round);
            LogCapture log;
            // A minimum above what the pack holds: a new table each round.
            _dword minimum = records + 1;
            archive = Open(At(L"c.tod"), true, minimum);
            ASSERT_NE(archive, nullptr) << what;
            records += minimum;
            ExpectExactly(archive, listed, absent, what);
            for (int n = 0; n < 2; n++)
            {
                std::wstring name = L"new" + std::to_wstring(round) + L"_" + std::to_wstring(n);
                listed.push_back({name, Series(n == 0 ? 40 : 5000, round + 3, n)});
                ASSERT_TRUE(Write(archive, name.c_str(), listed.back().second)) << what;
            }
            // One accepted resource removed each round, its space reused.
            if (listed.size() > 2)
            {
                ASSERT_TRUE(archive->RemoveResource(listed.front().first.c_str())) << what;
                absent.push_back(listed.front().first);
                listed.erase(listed.begin());
            }
            ExpectExactly(archive, listed, absent, what);
            delete archive;
            archive = Open(At(L"c.tod"), false);
            ASSERT_NE(archive, nullptr) << what;
            ExpectExactly(archive, listed, absent, what + ", reopened");
            delete archive;
        }
    }
}

// Record j of the table whose records start at first, with the fields at
// the given byte offsets replaced, as a damaged or hostile file holds it.
std::string PatchRecord(std::string file, size_t first, uint32_t j,
                        const std::vector<std::pair<size_t, uint32_t>>& fields)
{
    uint32_t p   = j * 72;
    uint8_t  key = (uint8_t) ((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF) + (p >> 24) + 0xA5);
    char* record = &file[first + p];
    for (size_t i = 0; i < 72; i++)
        record[i] = (char) (record[i] ^ key);
    for (const auto& field : fields)
        memcpy(record + field.first, &field.second, 4);
    for (size_t i = 0; i < 72; i++)
        record[i] = (char) (record[i] ^ key);
    return file;
}

// Byte offsets of the record fields in plain form, as PatchRecord takes them.
const size_t kMagic = 0, kChunk = 4, kChunkLength = 8, kDataOffset = 12, kDataLength = 16;

TEST_F(HashArchiveTest, FreeChunksOutsideTheFreeSpaceAreIgnored)
{
    // Two records: a (10 bytes, chunk 184-210) and x (100 bytes, chunk
    // 210-326); x's record is then turned into a free chunk somewhere.
    HashArchive* archive = Create(At(L"p.tod"), 2);
    ASSERT_TRUE(Write(archive, L"a", std::string(10, 'A')));
    ASSERT_TRUE(Write(archive, L"x", std::string(100, 'X')));
    delete archive;
    const std::string base = ReadBytes(At(L"p.tod"));
    // a ends at 210 and x's 116-byte chunk ends at 326.
    ASSERT_EQ(base.size(), 326u);
    struct Case
    {
        const char* mWhat;
        uint32_t    mOffset, mLength;
        size_t      mSizeAfter;   // after writing 100 bytes
    };
    const Case cases[] = {
        {"sound: x's own chunk", 210, 116, 326},
        {"far beyond the file", 0xF0000000, 0x1000, 442},
        {"over the header", 8, 116, 442},
        {"over the item table", 40, 116, 442},
        {"at the end of the table", 180, 116, 442},
        {"over a's chunk", 190, 116, 442},
        {"ending beyond the file", 300, 116, 442},
        {"wrapping 32 bits", 0xFFFFFFF0, 0x20, 442},
    };
    for (const Case& c : cases)
    {
        WriteBytes(At(L"p.tod"), PatchRecord(base, 40, 1, {{kMagic, 0}, {kChunk, c.mOffset}, {kChunkLength, c.mLength}}));
        LogCapture log;
        archive = Open(At(L"p.tod"), true);
        ASSERT_NE(archive, nullptr) << c.mWhat;
        // The log line about free chunks outside the free space appears exactly in the cases that
        // append.
        EXPECT_EQ(log.TraceContains(L"free chunks outside the free space ignored"), c.mSizeAfter != 326) << c.mWhat;
        ASSERT_TRUE(Write(archive, L"b", std::string(100, 'B'))) << c.mWhat;
        delete archive;
        std::string file = ReadBytes(At(L"p.tod"));
        EXPECT_EQ(file.size(), c.mSizeAfter) << c.mWhat;
        // The header is unchanged in every case, so no chunk claimed over it was written.
        EXPECT_EQ(file.substr(0, 40), base.substr(0, 40)) << c.mWhat;
        archive = Open(At(L"p.tod"), false);
        ASSERT_NE(archive, nullptr) << c.mWhat;
        EXPECT_EQ(Read(archive, L"a"), std::string(10, 'A')) << c.mWhat;
        EXPECT_EQ(Read(archive, L"b"), std::string(100, 'B')) << c.mWhat;
        delete archive;
    }
}

TEST_F(HashArchiveTest, FreeChunksThatOverlapEachOtherAreTakenOnce)
{
    HashArchive* archive = Create(At(L"o.tod"), 3);
    ASSERT_TRUE(Write(archive, L"a", std::string(10, 'A')));    // 256-282
    ASSERT_TRUE(Write(archive, L"x", std::string(100, 'X')));   // 282-398
    ASSERT_TRUE(Write(archive, L"y", std::string(50, 'Y')));    // 398-464
    delete archive;
    std::string file = ReadBytes(At(L"o.tod"));
    ASSERT_EQ(file.size(), 464u);
    // Record 1 (x) becomes free with its own chunk at 282 to 398. Record 2 (y) becomes free with a
    // chunk at 300 to 366, which overlaps x's.
    file = PatchRecord(file, 40, 1, {{kMagic, 0}});
    file = PatchRecord(file, 40, 2, {{kMagic, 0}, {kChunk, 300}, {kChunkLength, 66}});
    WriteBytes(At(L"o.tod"), file);

    archive = Open(At(L"o.tod"), true);
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(Write(archive, L"b", std::string(100, 'B')));   // x's chunk, exactly
    // c needs 66 bytes, exactly record 2's claimed chunk, but that chunk lies within b's, so c is
    // appended at 464 to 530.
    ASSERT_TRUE(Write(archive, L"c", std::string(50, 'C')));    // not inside b
    delete archive;
    EXPECT_EQ(ReadBytes(At(L"o.tod")).size(), 530u);
    archive = Open(At(L"o.tod"), false);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Read(archive, L"a"), std::string(10, 'A'));
    EXPECT_EQ(Read(archive, L"b"), std::string(100, 'B'));
    EXPECT_EQ(Read(archive, L"c"), std::string(50, 'C'));
    delete archive;
}

// z's chunk placed elsewhere, as a damaged or hostile file holds it.
struct ChunkCase
{
    const char* mWhat;
    uint32_t    mChunk, mLength;
};

TEST_F(HashArchiveTest, MisplacedChunksInUseAreNeverHandedOutAgain)
{
    // a lies at 184 to 210 and z at 210 to 236. z's data offset stays at 226 while its chunk field
    // is moved.
    const std::string base = PackOfAAndZ(L"k.tod");
    HashArchive* archive = nullptr;
    // z's chunk is claimed elsewhere; its data stays where it is.
    const ChunkCase cases[] = {
        {"over the header", 8, 26},
        {"over the table", 100, 26},
        {"over a's chunk", 190, 46},
        {"beyond the file", 230, 26},
    };
    for (const ChunkCase& c : cases)
    {
        WriteBytes(At(L"k.tod"), PatchRecord(base, 40, 1, {{kChunk, c.mChunk}, {kChunkLength, c.mLength}}));
        LogCapture log;
        archive = Open(At(L"k.tod"), true);
        ASSERT_NE(archive, nullptr) << c.mWhat;
        EXPECT_TRUE(log.TraceContains(L"misplaced, their space is not reused")) << c.mWhat;
        EXPECT_EQ(Read(archive, L"z"), std::string(10, 'Z')) << c.mWhat;
        // z still reads through its data offset. After it is removed, b's 26 bytes are appended
        // rather than placed in either space, making 236 + 26 = 262.
        ASSERT_TRUE(archive->RemoveResource(L"z")) << c.mWhat;
        ASSERT_TRUE(Write(archive, L"b", std::string(10, 'B'))) << c.mWhat;
        delete archive;
        std::string file = ReadBytes(At(L"k.tod"));
        // The header and record 0 (a) keep their bytes.
        EXPECT_EQ(file.substr(0, 40 + 72), base.substr(0, 40 + 72)) << c.mWhat;
        EXPECT_EQ(file.size(), base.size() + 26) << c.mWhat;
        archive = Open(At(L"k.tod"), false);
        ASSERT_NE(archive, nullptr) << c.mWhat;
        EXPECT_EQ(Read(archive, L"a"), std::string(10, 'A')) << c.mWhat;
        EXPECT_EQ(Read(archive, L"b"), std::string(10, 'B')) << c.mWhat;
        EXPECT_FALSE(archive->HasResource(L"z")) << c.mWhat;
        delete archive;
    }
}

TEST_F(HashArchiveTest, ChunksInUseReachingBeyondTheFileAreGivenUpByAWritableOpen)
{
    const std::string base = PackOfAAndZ(L"k.tod");
    HashArchive* archive = nullptr;
    // z's data stays where it is, inside the file; only its chunk reaches out.
    const ChunkCase cases[] = {
        {"ending beyond the file", 210, 1026},
        {"lying far beyond the file", 0xF0000000, 26},
        {"lying just below 4 GB", 0xFFFFFF00, 0xFF},
    };
    for (const ChunkCase& c : cases)
    {
        WriteBytes(At(L"k.tod"), PatchRecord(base, 40, 1, {{kChunk, c.mChunk}, {kChunkLength, c.mLength}}));
        // A new table of 8 records and a resource of 100 bytes, both where
        // the file ends.
        archive = Open(At(L"k.tod"), true, 8);
        ASSERT_NE(archive, nullptr) << c.mWhat;
        ASSERT_TRUE(Write(archive, L"b", std::string(100, 'B'))) << c.mWhat;
        EXPECT_EQ(Read(archive, L"z"), std::string(10, 'Z')) << c.mWhat;
        delete archive;
        // The file grows by a table of 12 + 8 * 72 = 588 bytes plus b's 116, so 236 + 704 = 940.
        EXPECT_EQ(FileSize(L"k.tod"), base.size() + 12 + 8 * 72 + 116) << c.mWhat;
        for (bool writable : {false, true})
        {
            archive = Open(At(L"k.tod"), writable);
            ASSERT_NE(archive, nullptr) << c.mWhat;
            EXPECT_EQ(Read(archive, L"a"), std::string(10, 'A')) << c.mWhat;
            EXPECT_EQ(Read(archive, L"z"), std::string(10, 'Z')) << c.mWhat;
            EXPECT_EQ(Read(archive, L"b"), std::string(100, 'B')) << c.mWhat;
            if (writable)
            {
                // In the writable round z is removed and c is written. The final check below sees
                // c next to a and b.
                ASSERT_TRUE(archive->RemoveResource(L"z")) << c.mWhat;
                ASSERT_TRUE(Write(archive, L"c", std::string(30, 'C'))) << c.mWhat;
            }
            delete archive;
        }
        archive = Open(At(L"k.tod"), true, 16);
        ASSERT_NE(archive, nullptr) << c.mWhat;
        const Resources listed = {
            {L"a", std::string(10, 'A')}, {L"b", std::string(100, 'B')}, {L"c", std::string(30, 'C')}};
        // z stays gone after all these opens, while a, b and c are each listed.
        ExpectExactly(archive, listed, {L"z"}, c.mWhat);
        delete archive;
    }
}

TEST_F(HashArchiveTest, RemovalMarkerOfACutPairFileStillHidesItsBaseResource)
{
    HashArchive* base = Create(At(L"base.tod"), 2);
    ASSERT_TRUE(Write(base, L"x", "base x"));
    ASSERT_TRUE(Write(base, L"w", "base w"));
    delete base;
    HashArchive* pair = new HashArchive(mManager.GetLock(), mManager.GetStreams(), L"");
    ASSERT_TRUE(pair->Open(At(L"base.tod").c_str(), false, 0, 0));
    ASSERT_TRUE(pair->Create(At(L"top.tod").c_str(), 4));
    ASSERT_TRUE(pair->RemoveResource(L"x"));   // a marker at 328-344
    ASSERT_TRUE(Write(pair, L"y", "top y"));   // 344-365
    delete pair;
    // The top file cut where the marker's chunk begins: its record remains.
    const size_t tables = 40 + 4 * 72;
    std::string top = ReadBytes(At(L"top.tod"));
    ASSERT_EQ(top.size(), tables + 16 + 21);
    WriteBytes(At(L"top.tod"), top.substr(0, tables));

    for (int round = 0; round < 3; round++)
    {
        pair = new HashArchive(mManager.GetLock(), mManager.GetStreams(), L"");
        ASSERT_TRUE(pair->Open(At(L"base.tod").c_str(), false, 0, 0)) << round;
        // A minimum above what the top file holds: a new table each round.
        ASSERT_TRUE(pair->Open(At(L"top.tod").c_str(), true, 8 << round, 0)) << round;
        // The minimums 8, 16 and 32 exceed the 4, 12 and 28 records the top file holds before each
        // round.
        EXPECT_FALSE(pair->HasResource(L"x")) << round;
        EXPECT_FALSE(pair->HasResource(L"y")) << round;
        EXPECT_EQ(Read(pair, L"w"), "base w") << round;
        // Each earlier round's v resource must survive the later table appends.
        for (int v = 0; v < round; v++)
            EXPECT_EQ(Read(pair, (L"v" + std::to_wstring(v)).c_str()), "top v" + std::to_string(v)) << round;
        ASSERT_TRUE(Write(pair, (L"v" + std::to_wstring(round)).c_str(), "top v" + std::to_string(round))) << round;
        delete pair;
    }
}

TEST_F(HashArchiveTest, ResourceDataOutsideItsChunkIsNeverOverwritten)
{
    HashArchive* archive = Create(At(L"d.tod"), 3);
    ASSERT_TRUE(Write(archive, L"a", std::string(10, 'A')));   // 256-282, data from 272
    ASSERT_TRUE(Write(archive, L"x", std::string(20, 'X')));   // 282-318, data from 298
    ASSERT_TRUE(Write(archive, L"z", std::string(10, 'Z')));   // 318-344
    delete archive;
    const std::string base = ReadBytes(At(L"d.tod"));
    struct Damage
    {
        const char*                              mWhat;
        std::vector<std::pair<size_t, uint32_t>> mRecordA, mRecordX;
        std::string                              mReadA;   // what a reads, always
    };
    // With a data length of 30, a reads its 10 A and then the first 20 bytes of x's chunk, which
    // are x's 16-byte header and 4 X.
    const std::string aIntoX = std::string(10, 'A') + base.substr(282, 20);
    const Damage cases[] = {
        {"a's data over the table", {{kDataOffset, 100}}, {}, "<none>"},
        {"a's data over the header", {{kDataOffset, 8}}, {}, "<none>"},
        {"a's data runs into x's chunk", {{kDataLength, 30}}, {}, aIntoX},
        {"a's data runs into a free chunk", {{kDataLength, 30}}, {{kMagic, 0}}, aIntoX},
        {"a without a chunk, its data in x's", {{kChunk, 0}, {kDataOffset, 298}, {kDataLength, 20}}, {},
         std::string(20, 'X')},
    };
    for (const Damage& c : cases)
    {
        WriteBytes(At(L"d.tod"), PatchRecord(PatchRecord(base, 40, 0, c.mRecordA), 40, 1, c.mRecordX));
        LogCapture log;
        archive = Open(At(L"d.tod"), true);
        ASSERT_NE(archive, nullptr) << c.mWhat;
        EXPECT_EQ(Read(archive, L"a"), c.mReadA) << c.mWhat;
        // The result is not checked, because where x's record is already free the removal fails. b
        // is written either way.
        archive->RemoveResource(L"x");
        // b's 20 bytes need 36, x's chunk size. Wherever a's data reaches into that chunk, b must
        // go elsewhere, which a reading the same afterwards shows.
        ASSERT_TRUE(Write(archive, L"b", std::string(20, 'B'))) << c.mWhat;   // x's chunk size
        EXPECT_EQ(Read(archive, L"a"), c.mReadA) << c.mWhat;
        delete archive;
        archive = Open(At(L"d.tod"), false);
        ASSERT_NE(archive, nullptr) << c.mWhat;
        EXPECT_EQ(Read(archive, L"a"), c.mReadA) << c.mWhat;
        EXPECT_EQ(Read(archive, L"b"), std::string(20, 'B')) << c.mWhat;
        EXPECT_EQ(Read(archive, L"z"), std::string(10, 'Z')) << c.mWhat;
        delete archive;
    }
}

TEST_F(HashArchiveTest, ReportedLengthsLieWithinTheFile)
{
    // A 132-byte pack of one record whose resource claims 2 GB.
    HashArchive* archive = Create(At(L"l.tod"), 1);
    ASSERT_TRUE(Write(archive, L"a", "abcd"));
    delete archive;
    std::string file = ReadBytes(At(L"l.tod"));
    // 40 + 72 + 16 + 4 = 132.
    ASSERT_EQ(file.size(), 132u);
    // The chunk length and data length now claim about 2 GB in a 132-byte file, and no lookup may
    // report or open them.
    WriteBytes(At(L"l.tod"), PatchRecord(file, 40, 0, {{kChunkLength, 0x80000000}, {kDataLength, 0x7FFFFFF0}}));
    for (bool writable : {false, true})
    {
        archive = Open(At(L"l.tod"), writable);
        ASSERT_NE(archive, nullptr);
        _dword length = 0;
        Hash128 digest;
        EXPECT_FALSE(archive->GetResourceInfo(L"a", length, digest));
        EXPECT_EQ(archive->OpenStream(L"a"), nullptr);
        delete archive;
    }

    // A pack stream over a region beyond its file refuses a whole read
    // before it makes a block of that size.
    File pack;
    ASSERT_TRUE(pack.OpenRead(At(L"l.tod").c_str()));
    // The stream covers 0x7FFFFFF0 bytes from offset 116 of a 132-byte file. ReadAll must fail and
    // leave the buffer's existing 3 bytes in place.
    PackStream stream(mManager.GetLock(), mManager.GetStreams(), L"big", &pack, 116, 0x7FFFFFF0, Hash128(), false);
    MemBuffer buffer;
    buffer.Attach((void*) "old", 3, true);
    EXPECT_FALSE(stream.ReadAll(buffer, false));
    EXPECT_EQ(buffer.GetSize(), 3u);
}

TEST_F(HashArchiveTest, LongTableChainsOpenAndLoopsAreFound)
{
    // 100,000 empty tables chained one after another (1.2 MB).
    const uint32_t tables = 100000;
    // Each empty table is only its 12-byte header, so the file is 40 + 12 * 100000 bytes.
    std::string file(40 + 12 * (size_t) tables, '\0');
    // Only the token and format are set, so every record count stays 0.
    const uint32_t header[2] = {0x00485350, 1};
    memcpy(&file[0], header, 8);
    for (uint32_t i = 0; i <= tables; i++)
    {
        // Link i is written in the header at 28 when i = 0, and otherwise in table i - 1, pointing
        // to table i at 40 + 12 * i. The last table's link is 0.
        uint64_t next = i < tables ? 40 + 12 * (uint64_t) i : 0;
        memcpy(&file[i == 0 ? 28 : 40 + 12 * (size_t) (i - 1)], &next, 8);
    }
    WriteBytes(At(L"c.tod"), file);
    DWORD started = GetTickCount();
    HashArchive* archive = Open(At(L"c.tod"), false);
    ASSERT_NE(archive, nullptr);
    delete archive;
    // The time is recorded as a test property and is not checked.
    RecordProperty("chain_open_ms", (int) (GetTickCount() - started));

    // The last table leads back into the middle of the chain.
    uint64_t middle = 40 + 12 * (uint64_t) (tables / 2);
    memcpy(&file[40 + 12 * (size_t) (tables - 1)], &middle, 8);
    WriteBytes(At(L"c.tod"), file);
    LogCapture log;
    EXPECT_EQ(Open(At(L"c.tod"), false), nullptr);
    EXPECT_TRUE(log.TraceContains(L"[RM] Item table chain loops"));
}

// A pack of count resources of no bytes (each a 16-byte chunk after the one
// table), the keys of record i made by key(i); built without the archive.
std::string CraftedPack(uint32_t count, void (*key)(uint32_t i, uint32_t words[3]))
{
    // Chunks start right after the table, at 40 + 72 * count, and each is a 16-byte header with no
    // data.
    const size_t chunks = 40 + 72 * (size_t) count;
    std::string file(chunks + 16 * (size_t) count, '\0');
    // Ten header words: token, format, a zero next link in words 7 and 8, and the count in word 9
    // at offset 36.
    const uint32_t header[10] = {0x00485350, 1, 0, 0, 0, 0, 0, 0, 0, count};
    memcpy(&file[0], header, sizeof(header));
    for (uint32_t i = 0; i < count; i++)
    {
        uint32_t chunk = (uint32_t) (chunks + 16 * (size_t) i);
        // The plain record holds the magic, the chunk offset, a chunk length of 16, a data offset
        // right after the header and a data length of 0. Words 9 to 11 take the key, and the rest
        // stay 0.
        uint32_t record[18] = {0x00455355, chunk, 16, chunk + 16, 0};
        key(i, &record[9]);
        // Same key byte as ReadTable: record 2 has p = 144, so its key is 144 + 165 = 309 mod 256
        // = 53.
        uint32_t p    = i * 72;
        uint8_t  byte = (uint8_t) ((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF) + (p >> 24) + 0xA5);
        uint8_t* raw  = (uint8_t*) record;
        for (size_t b = 0; b < 72; b++)
            raw[b] ^= byte;
        memcpy(&file[40 + (size_t) p], record, 72);
        const uint32_t header[4] = {0x00455355, 16, 0, 0};
        memcpy(&file[chunk], header, 16);
    }
    return file;
}

TEST_F(HashArchiveTest, OpeningGrowsWithTheRecordsWhateverTheirKeys)
{
    struct Case
    {
        const char* mWhat;
        void (*mKey)(uint32_t i, uint32_t words[3]);
    };
    const Case cases[] = {
        {"ordinary keys", [](uint32_t i, uint32_t w[3]) { w[0] = i * 2654435761u; w[1] = i; w[2] = ~i; }},
        {"keys that share word 0", [](uint32_t i, uint32_t w[3]) { w[0] = 0x5EED; w[1] = i; w[2] = i * 7; }},
        {"one key in every record", [](uint32_t, uint32_t w[3]) { w[0] = 1; w[1] = 2; w[2] = 3; }},
    };
    // The ordinary keys come first: the others grow as they do. (Their own
    // 10k open may take less than one of Wine's 10 ms steps in all ten
    // runs, so their growth alone is no measure.)
    Growth ordinary = {0, 0};
    for (const Case& c : cases)
    {
        WriteBytes(At(L"10k.tod"), CraftedPack(10000, c.mKey));
        WriteBytes(At(L"100k.tod"), CraftedPack(100000, c.mKey));
        HashArchive* archive = nullptr;
        _dword count = 0;
        // TenfoldGrowth times opening the 10,000- and 100,000-record packs. The second lambda
        // checks that each opened archive lists every record and then deletes it.
        Growth growth = TenfoldGrowth(
            3,
            [&](bool large) {
                archive = Open(At(large ? L"100k.tod" : L"10k.tod"), false);
                count   = large ? 100000 : 10000;
            },
            [&] {
                ASSERT_NE(archive, nullptr) << c.mWhat;
                EXPECT_EQ(archive->EnumerateResources(nullptr, nullptr, nullptr), count) << c.mWhat;
                delete archive;
            });
        RecordProperty(std::string("open_ms_10k_") + c.mWhat, (int) growth.mSmall);
        RecordProperty(std::string("open_ms_100k_") + c.mWhat, (int) growth.mLarge);
        // The first case becomes the reference, so it is compared with itself.
        if (&c == &cases[0])
            ordinary = growth;
        EXPECT_TRUE(GrowsLikeOrdinaryInput(growth, ordinary))
            << c.mWhat << ": 10k " << growth.mSmall << " ms, 100k " << growth.mLarge << " ms; ordinary keys: 10k "
            << ordinary.mSmall << " ms, 100k " << ordinary.mLarge << " ms";
    }
}

TEST_F(HashArchiveTest, GrowthPastFourGigabytesIsRefused)
{
    HashArchive* archive = Create(At(L"huge.tod"), 4);
    ASSERT_TRUE(Write(archive, L"a", "a"));
    delete archive;
    // A sparse file that ends just below 4 GB.
    HANDLE file = CreateFileW(At(L"huge.tod").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    // 0xFFFFFF00 is 256 bytes below 4 GB.
    end.QuadPart = 0xFFFFFF00ll;
    ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);

    archive = Open(At(L"huge.tod"), true);
    ASSERT_NE(archive, nullptr);
    LogCapture log;
    // b appends 216 bytes and ends at 0xFFFFFFD8, still below 2^32. c's next 216 bytes would pass
    // that limit, so the write is refused with a log line.
    EXPECT_TRUE(Write(archive, L"b", std::string(200, 'b')));   // still below 4 GB
    EXPECT_FALSE(Write(archive, L"c", std::string(200, 'c')));
    EXPECT_TRUE(log.TraceContains(L"beyond 4 GB"));
    EXPECT_EQ(Read(archive, L"a"), "a");
    delete archive;
    DeleteFileW(At(L"huge.tod").c_str());
}

TEST_F(HashArchiveTest, ImageOfAPackLoadsThroughTheManagerUnderTheSameLock)
{
    // The image writer runs inside the enumeration, which holds the owner
    // lock, and loads each resource through the manager into this archive.
    WriteBytes(At(L"f.tod"), kFixture);
    MemBuffer image;
    {
        TestResourceManager manager;   // owns the archive, and is gone before the folder is
        HashArchive* archive = new HashArchive(manager.GetLock(), manager.GetStreams(), L"");
        ASSERT_TRUE(archive->Open(At(L"f.tod").c_str(), false, 0, 0));
        manager.AddArchive(archive);
        archive->SaveToImage(image);
        EXPECT_EQ(manager.GetLiveStreams(), 0u);
    }
    ASSERT_TRUE(Compression::IsCompressed(image.GetData(), image.GetSize()));
    ASSERT_TRUE(Compression::DecompressBuffer(image));
    std::string plain((const char*) image.GetData(), image.GetSize());
    // Three entries, each named by its key (33 units and a NUL).
    EXPECT_EQ(plain.size(), 3 * (4 + 2 * 34 + 4) + 11 + 6 + 27);
    EXPECT_NE(plain.find("alpha bytes"), std::string::npos);
}

// The private bytes this process uses, taken from the process memory counters.
size_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    // PrivateUsage is only in the extended counters struct, which is passed through the base
    // pointer type together with its full size.
    GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*) &counters, sizeof(counters));
    return counters.PrivateUsage;
}

TEST_F(HashArchiveTest, RepeatedUseDoesNotGrowTheHeap)
{
    WriteBytes(At(L"f.tod"), kFixture);
    size_t start = 0;
    for (int run = 0; run < 1000; run++)
    {
        // The baseline is taken at run 100, so allocations made once before it do not count. The
        // 900 runs that follow may add at most 512 KB.
        if (run == 100)
            start = PrivateBytes();
        HashArchive* archive = Open(At(L"f.tod"), true, 8);
        ASSERT_NE(archive, nullptr);
        ASSERT_TRUE(Write(archive, L"run.bin", std::string(300, 'r')));
        ASSERT_EQ(Read(archive, L"run.bin"), std::string(300, 'r'));
        ASSERT_TRUE(archive->RemoveResource(L"run.bin"));
        delete archive;
    }
    EXPECT_LT(PrivateBytes(), start + 512 * 1024);
    EXPECT_EQ(mManager.GetLiveStreams(), 0u);
}

TEST_F(HashArchiveTest, KeyByteOfTheFormat)
{
    EXPECT_EQ(HashArchive::ItemKeyByte(0), 0xA5);
    EXPECT_EQ(HashArchive::ItemKeyByte(72), kPackFixtureKeyByte72);
    // 1 + 2 + 3 + 4 + 165 = 175.
    EXPECT_EQ(HashArchive::ItemKeyByte(0x01020304), (_byte) (1 + 2 + 3 + 4 + 0xA5));
    // 4 * 255 + 165 = 1185, and kept to 8 bits this is 1185 - 1024 = 161.
    EXPECT_EQ(HashArchive::ItemKeyByte(0xFFFFFFFF), (_byte) (4 * 0xFF + 0xA5));
}

} // namespace
