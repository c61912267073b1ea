// The zip archive: images from Python's zipfile and images built here with
// zlib; stored and deflated entries, the name filter, folder entries,
// content that packs as well as deflate can, and every refusal (CRC, method,
// flags, data descriptors, unsafe names, sizes that lie, bombs).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Common/MemBuffer.h"
#include "Platform/ScratchFolder.h"
#include "Storage/Archive/EntryBlockPool.h"
#include "Storage/Archive/ZipArchive.h"
#include "Storage/ArchiveNameGrowth.h"
#include "Storage/ArchiveReading.h"
#include "Storage/TestResourceManager.h"
#include "Storage/TestZipBytes.h"
#include "Support/LogCapture.h"
#include "Support/NoiseBytes.h"
#include "Support/OldHashCollisions.h"
#include "Storage/fixtures/ZipFixture.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// One local entry; the fields that lie are given explicitly.
struct ZipEntry
{
    std::string mName;
    std::string mData;
    _dword      mMethod       = 8;
    _dword      mFlags        = 0;
    long long   mCrc          = -1;   // -1: the data's CRC
    long long   mPackedSize   = -1;   // -1: the packed bytes' size
    long long   mUnpackedSize = -1;   // -1: the data's size
};

std::string ZipImage(const std::vector<ZipEntry>& entries)
{
    std::string image;
    for (const ZipEntry& entry : entries)
    {
        std::string packed = entry.mMethod == 8 ? RawDeflate(entry.mData) : entry.mData;
        Put32(image, 0x04034B50);
        Put16(image, 20);
        Put16(image, entry.mFlags);
        Put16(image, entry.mMethod);
        Put32(image, 0);
        Put32(image, entry.mCrc >= 0 ? (_dword) entry.mCrc : Crc(entry.mData));
        Put32(image, entry.mPackedSize >= 0 ? (_dword) entry.mPackedSize : (_dword) packed.size());
        Put32(image, entry.mUnpackedSize >= 0 ? (_dword) entry.mUnpackedSize : (_dword) entry.mData.size());
        Put16(image, (_dword) entry.mName.size());
        Put16(image, 4);
        image += entry.mName + "xtra" + packed;
    }
    // Where the central directory would begin; the walker stops there.
    Put32(image, 0x02014B50);
    return image + std::string(64, '\0');
}

class ZipArchiveTest : public ScratchTest
{
protected:
    TestResourceManager mManager;
};

} // namespace

TEST_F(ZipArchiveTest, ReadsAnImageMadeByPythonsZipfile)
{
    ZipArchive archive(mManager.GetLock(), mManager.GetStreams(), L"Mods/Pack", L"");
    ASSERT_TRUE(archive.OpenMemory(kZipFixture, sizeof(kZipFixture)));
    EXPECT_EQ(Names(&archive), (std::vector<std::wstring>{L"scripts\\main.lua", L"data\\big.txt", L"img.png"}));
    EXPECT_EQ(Read(&archive, L"Scripts/Main.LUA"), "print('main')\n");
    std::string big = Read(&archive, L"data\\big.txt");
    EXPECT_EQ(big.size(), 9890u);
    EXPECT_EQ(big.substr(0, 24), "line 0 of the big text\nl");
    _dword length = 0;
    Hash128 digest;
    ASSERT_TRUE(archive.GetResourceInfo(L"scripts\\main.lua", length, digest));
    EXPECT_EQ(length, 14u);
    EXPECT_TRUE(digest.Equals(Hash128::ConstructFromWords(Crc("print('main')\n"), 0, 0, 0)));
    IDataStream* stream = archive.OpenStream(L"img.png");
    ASSERT_NE(stream, nullptr);
    EXPECT_STREQ(stream->GetName().Get(), L"mods\\pack\\img.png");
    DataStream::Release(stream);
    EXPECT_STREQ(archive.GetPath().Get(), L"mods\\pack");
    EXPECT_EQ(archive.GetType(), 5u);

    // Named archives keep only their extension.
    ZipArchive png(mManager.GetLock(), mManager.GetStreams(), L"", L"png");
    ASSERT_TRUE(png.OpenMemory(kZipFixture, sizeof(kZipFixture)));
    EXPECT_EQ(Names(&png), std::vector<std::wstring>{L"img.png"});
    ZipArchive lua(mManager.GetLock(), mManager.GetStreams(), L"", L"LUA");
    ASSERT_TRUE(lua.OpenMemory(kZipFixture, sizeof(kZipFixture)));
    EXPECT_EQ(Names(&lua), std::vector<std::wstring>{L"scripts\\main.lua"});
    ZipArchive dds(mManager.GetLock(), mManager.GetStreams(), L"", L"dds");
    EXPECT_TRUE(dds.OpenMemory(kZipFixture, sizeof(kZipFixture)));
    EXPECT_EQ(dds.EnumerateResources(nullptr, nullptr, nullptr), 0u);

    // A zip saves no image: the buffer is untouched.
    MemBuffer image;
    image.Attach((void*) "keep", 4, true);
    archive.SaveToImage(image);
    EXPECT_EQ(image.GetSize(), 4u);
    EXPECT_EQ(mManager.GetLiveStreams(), 0u);
}

TEST_F(ZipArchiveTest, EntryWithADataDescriptorIsRefused)
{
    ZipArchive archive(mManager.GetLock(), mManager.GetStreams(), L"", L"");
    EXPECT_FALSE(archive.OpenMemory(kZipDescriptor, sizeof(kZipDescriptor)));
    EXPECT_EQ(archive.EnumerateResources(nullptr, nullptr, nullptr), 0u);
}

TEST_F(ZipArchiveTest, RefusalsKeepTheEntriesBeforeThem)
{
    const std::string text = "some text that deflates: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    ZipEntry good;
    good.mName = "Good.txt";
    good.mData = text;
    ZipEntry stored = good;
    stored.mName   = "stored.bin";
    stored.mMethod = 0;
    ZipEntry folder;
    folder.mName   = "sub/";
    folder.mMethod = 0;

    struct Case
    {
        const char* mWhat;
        ZipEntry    mEntry;
        bool        mAccepted;
        bool        mKeepsGood = true;   // false: refused before anything is unpacked
    };
    std::vector<Case> cases;
    cases.push_back({"stored", stored, true});
    cases.push_back({"folder entry", folder, true});
    ZipEntry e = good;
    e.mName = "a/b/../c.txt";
    // The safe-name check refuses every ".." segment, even one that stays inside.
    cases.push_back({"dot-dot that stays inside", e, false});
    e = good;
    e.mCrc = Crc(text) ^ 1;
    cases.push_back({"wrong CRC", e, false});
    e = good;
    e.mMethod = 12;
    cases.push_back({"bzip2", e, false});
    e = good;
    e.mFlags = 0x80;
    cases.push_back({"flag bit 7", e, false});
    for (const char* name : {"../evil", "..\\evil", "a/../../evil", "c:/x", "C:x", "/abs", "\\\\srv\\x", "a.txt:s"})
    {
        e       = good;
        e.mName = name;
        cases.push_back({name, e, false});
    }
    e = good;
    e.mUnpackedSize = 0xFFFFFFFF;
    cases.push_back({"declared size of 4 GB", e, false, false});
    e = good;
    e.mUnpackedSize = text.size() + 1;
    cases.push_back({"declared size above the data", e, false});
    e = good;
    e.mUnpackedSize = text.size() - 1;
    cases.push_back({"declared size below the data", e, false});
    e = stored;
    e.mUnpackedSize = text.size() - 1;
    cases.push_back({"stored sizes that differ", e, false});
    e = stored;
    e.mUnpackedSize = text.size() + 1;
    cases.push_back({"stored size above its data", e, false, false});
    e = good;
    e.mPackedSize = 0xFFFFFFF0;
    cases.push_back({"compressed size that would wrap", e, false});
    e = good;
    e.mPackedSize = RawDeflate(text).size() + 60;
    cases.push_back({"data reaching the image's last bytes", e, false});

    for (const Case& c : cases)
    {
        ZipArchive archive(mManager.GetLock(), mManager.GetStreams(), L"", L"");
        std::string image = ZipImage({good, c.mEntry});
        DWORD started = GetTickCount();
        EXPECT_EQ(archive.OpenMemory(image.data(), (_dword) image.size()), c.mAccepted) << c.mWhat;
        EXPECT_LT(GetTickCount() - started, 1000u) << c.mWhat;
        EXPECT_EQ(Read(&archive, L"good.txt"), c.mKeepsGood ? text : "<none>") << c.mWhat;
        _dword expected = c.mAccepted && c.mEntry.mName != "sub/" ? 2u : c.mKeepsGood ? 1u : 0u;
        EXPECT_EQ(archive.EnumerateResources(nullptr, nullptr, nullptr), expected) << c.mWhat;
    }
}

// Restores the default unpack limit when a test ends.
struct UnpackLimitScope
{
    ~UnpackLimitScope() { ZipArchive::SetUnpackLimit(0); }
};

TEST_F(ZipArchiveTest, PackableZipsOpenAndBombsAreRefusedBeforeUnpacking)
{
    UnpackLimitScope scope;
    std::string records;
    for (unsigned i = 0; i < kZipRecordCount; i++)
        records += kZipRecord;
    ZipEntry first;   // the entry before a bomb: stored only when unpacking began
    first.mName = "first.txt";
    first.mData = "stored before the next entry";
    ZipEntry densest;   // deflate at its best: zlib's highest level over zeros
    densest.mName = "densest.bin";
    densest.mData = std::string(8 << 20, '\0');
    ZipEntry zeros;
    zeros.mName = "zeros.bin";
    zeros.mData = std::string(65536, '\0');
    const _qword zerosCeiling = RawDeflate(zeros.mData).size() * ZipArchive::_DEFLATE_MAX_RATIO;
    ZipEntry stored;
    stored.mName   = "stored.bin";
    stored.mData   = std::string(500, 's');
    stored.mMethod = 0;

    std::vector<ZipEntry> bombs(4);   // 1 GiB each over 100 bytes
    for (size_t i = 0; i < bombs.size(); i++)
    {
        bombs[i].mName         = "bomb" + std::to_string(i) + ".bin";
        bombs[i].mData         = std::string(100, 'z');
        bombs[i].mUnpackedSize = 0x40000000;
    }
    bombs.insert(bombs.begin(), first);
    ZipEntry atCeiling = zeros, beyondCeiling = zeros, storedBeyond = stored, aboveLimit;
    atCeiling.mUnpackedSize     = zerosCeiling;
    beyondCeiling.mUnpackedSize = zerosCeiling + 1;
    storedBeyond.mUnpackedSize  = stored.mData.size() + 1;
    // Enough compressed bytes for 1 GiB and one byte more, so that only the
    // limit refuses it.
    const size_t enough = (size_t) (ZipArchive::_DEFAULT_UNPACK_LIMIT / ZipArchive::_DEFLATE_MAX_RATIO) + 1;
    aboveLimit.mName         = "large.bin";
    aboveLimit.mData         = NoiseBytes(enough);
    aboveLimit.mUnpackedSize = ZipArchive::_DEFAULT_UNPACK_LIMIT + 1;

    const wchar_t* const kCeiling = L"more than they unpack to";
    const wchar_t* const kLimit   = L"above the limit";
    struct Case
    {
        const char*                                       mWhat;
        std::string                                       mImage;
        std::vector<std::pair<std::wstring, std::string>> mEntries;   // what reads back; none: refused
        const wchar_t*                                    mRefusal;   // the log line's words, when refused
    };
    const std::string zipRecords((const char*) kZipRecords, sizeof(kZipRecords));
    const std::string zipZeros((const char*) kZipZeros, sizeof(kZipZeros));
    const Case cases[] = {
        {"4 MB of one record, by Python's zipfile", zipRecords, {{L"records.txt", records}}, nullptr},
        {"1 MB of zeros, by Python's zipfile", zipZeros, {{L"zeros.bin", std::string(1 << 20, '\0')}}, nullptr},
        {"8 MB of zeros at zlib's best", ZipImage({densest}), {{L"densest.bin", densest.mData}}, nullptr},
        {"64 KB of zeros", ZipImage({first, zeros}), {{L"first.txt", first.mData}, {L"zeros.bin", zeros.mData}},
         nullptr},
        {"four entries of 1 GiB over 100 bytes each", ZipImage(bombs), {}, kCeiling},
        {"a size one byte beyond the ceiling", ZipImage({first, beyondCeiling}), {}, kCeiling},
        {"a stored entry stating more than it holds", ZipImage({first, storedBeyond}), {}, kCeiling},
        {"1 GiB and a byte within the ceiling", ZipImage({first, aboveLimit}), {}, kLimit},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        ZipArchive archive(mManager.GetLock(), mManager.GetStreams(), L"", L"");
        bool opened = archive.OpenMemory(c.mImage.data(), (_dword) c.mImage.size());
        EXPECT_EQ(opened, !c.mEntries.empty()) << c.mWhat;
        EXPECT_EQ(archive.EnumerateResources(nullptr, nullptr, nullptr), c.mEntries.size()) << c.mWhat;
        for (const auto& entry : c.mEntries)
            EXPECT_TRUE(Read(&archive, entry.first.c_str()) == entry.second) << c.mWhat;
        if (c.mRefusal != nullptr)
        {
            EXPECT_TRUE(log.TraceContains(c.mRefusal)) << c.mWhat;
        }
    }
    ASSERT_GT(densest.mData.size(), RawDeflate(densest.mData).size() * 1000);

    // At the ceiling the size is believed: the entry unpacks, stops at its
    // real end, and is refused after the entry before it.
    {
        std::string image = ZipImage({first, atCeiling});
        ZipArchive archive(mManager.GetLock(), mManager.GetStreams(), L"", L"");
        EXPECT_FALSE(archive.OpenMemory(image.data(), (_dword) image.size()));
        EXPECT_EQ(Read(&archive, L"first.txt"), first.mData);
    }

    // The limit is a setting: below the Python zip's 4 MB it is refused
    // before unpacking, whatever the ratio; it holds for the sum of the entries.
    ZipArchive::SetUnpackLimit(records.size() - 1);
    EXPECT_EQ(ZipArchive::GetUnpackLimit(), records.size() - 1);
    {
        LogCapture log;
        ZipArchive archive(mManager.GetLock(), mManager.GetStreams(), L"", L"");
        EXPECT_FALSE(archive.OpenMemory(kZipRecords, sizeof(kZipRecords)));
        EXPECT_TRUE(log.TraceContains(L"above the limit"));
    }
    ZipArchive::SetUnpackLimit(2 * stored.mData.size());
    for (size_t count : {2, 3})
    {
        std::vector<ZipEntry> entries(count, stored);
        for (size_t i = 0; i < count; i++)
            entries[i].mName = "s" + std::to_string(i) + ".bin";
        std::string image = ZipImage(entries);
        ZipArchive archive(mManager.GetLock(), mManager.GetStreams(), L"", L"");
        EXPECT_EQ(archive.OpenMemory(image.data(), (_dword) image.size()), count == 2) << count;
        EXPECT_EQ(archive.EnumerateResources(nullptr, nullptr, nullptr), count == 2 ? 2u : 0u) << count;
    }
    ZipArchive::SetUnpackLimit(0);
    EXPECT_EQ(ZipArchive::GetUnpackLimit(), ZipArchive::_DEFAULT_UNPACK_LIMIT);
}

TEST_F(ZipArchiveTest, ClosedArchivesLeaveTheirBlocksToTheNextOpen)
{
    // An empty pool to begin with.
    EntryBlockPool::SetLimit(1);
    EntryBlockPool::SetLimit(0);
    std::vector<ZipEntry> entries(3);
    for (size_t i = 0; i < entries.size(); i++)
    {
        entries[i].mName = "e" + std::to_string(i) + ".txt";
        entries[i].mData = std::string(3000 + 1000 * i, (char) ('a' + i));
    }
    const std::string image = ZipImage(entries);
    const _qword before = 0;
    ASSERT_EQ(EntryBlockPool::GetKeptBytes(), before);
    std::vector<const _byte*> first;
    {
        ZipArchive archive(mManager.GetLock(), mManager.GetStreams(), L"", L"");
        ASSERT_TRUE(archive.OpenMemory(image.data(), (_dword) image.size()));
        for (size_t i = 0; i < entries.size(); i++)
        {
            IDataStream* stream = archive.OpenStream(std::wstring(entries[i].mName.begin(), entries[i].mName.end()).c_str());
            ASSERT_NE(stream, nullptr);
            first.push_back(stream->GetData());
            DataStream::Release(stream);
        }
    }
    // 3 KB, 4 KB and 5 KB: kept in whole kilobytes.
    EXPECT_EQ(EntryBlockPool::GetKeptBytes(), before + 12 * 1024);

    // The next open of the same archive unpacks into the same blocks, and a
    // stream that outlives its archive keeps its bytes (that block is not kept).
    IDataStream* held = nullptr;
    {
        ZipArchive archive(mManager.GetLock(), mManager.GetStreams(), L"", L"");
        ASSERT_TRUE(archive.OpenMemory(image.data(), (_dword) image.size()));
        EXPECT_EQ(EntryBlockPool::GetKeptBytes(), before);
        held = archive.OpenStream(L"e2.txt");
        ASSERT_NE(held, nullptr);
        EXPECT_TRUE(std::find(first.begin(), first.end(), held->GetData()) != first.end());
        EXPECT_EQ(Read(&archive, L"e0.txt"), entries[0].mData);
    }
    EXPECT_EQ(EntryBlockPool::GetKeptBytes(), before + 7 * 1024);
    MemBuffer bytes;
    ASSERT_TRUE(held->ReadAll(bytes, false));
    EXPECT_EQ(std::string((const char*) bytes.GetData(), bytes.GetSize()), entries[2].mData);
    DataStream::Release(held);

    // A CRC failure still fails the open; its block goes back to the pool.
    ZipEntry bad = entries[0];
    bad.mCrc = Crc(bad.mData) ^ 1;
    std::string badImage = ZipImage({bad});
    {
        ZipArchive archive(mManager.GetLock(), mManager.GetStreams(), L"", L"");
        EXPECT_FALSE(archive.OpenMemory(badImage.data(), (_dword) badImage.size()));
    }
    EXPECT_EQ(EntryBlockPool::GetKeptBytes(), before + 7 * 1024);

    // The limit: lowering it frees what is kept beyond it.
    EntryBlockPool::SetLimit(1);
    EXPECT_EQ(EntryBlockPool::GetKeptBytes(), 0u);
    {
        ZipArchive archive(mManager.GetLock(), mManager.GetStreams(), L"", L"");
        ASSERT_TRUE(archive.OpenMemory(image.data(), (_dword) image.size()));
    }
    EXPECT_EQ(EntryBlockPool::GetKeptBytes(), 0u);
    EntryBlockPool::SetLimit(0);
}

TEST_F(ZipArchiveTest, ImagesTooSmallOrWithoutHeadersAreRefused)
{
    std::string tiny(30, '\0');
    ZipArchive archive(mManager.GetLock(), mManager.GetStreams(), L"", L"");
    EXPECT_FALSE(archive.OpenMemory(tiny.data(), 30));
    EXPECT_FALSE(archive.OpenMemory(nullptr, 0));
    std::string junk(100, 'j');
    EXPECT_FALSE(archive.OpenMemory(junk.data(), (_dword) junk.size()));
    // Only a central directory: nothing to unpack.
    std::string empty = ZipImage({});
    EXPECT_TRUE(archive.OpenMemory(empty.data(), (_dword) empty.size()));
}

namespace
{

// UTF-8 of text in the basic plane (no surrogates), written here rather
// than by the reader's own conversion.
std::string Utf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t unit : text)
    {
        uint32_t c = (uint32_t) unit;
        if (c < 0x80)
            out += (char) c;
        else if (c < 0x800)
            out += {(char) (0xC0 | c >> 6), (char) (0x80 | (c & 0x3F))};
        else
            out += {(char) (0xE0 | c >> 12), (char) (0x80 | (c >> 6 & 0x3F)), (char) (0x80 | (c & 0x3F))};
    }
    return out;
}

} // namespace

TEST_F(ZipArchiveTest, NamesThatShareTheOldNameHashOpenAndAreFoundInLinearTime)
{
    // Entry names computed to share the old fixed name hash (case variants
    // are one entry here: names are stored in lower case).
    const size_t small = 5000;
    std::vector<std::wstring> plain;
    for (size_t i = 0; i < 10 * small; i++)
        plain.push_back(L"entry" + std::to_wstring(i));
    ExpectLookupsGrowAsForOrdinaryNames<ZipArchive>(
        mManager, {{"ordinary names", plain}, {"colliding names", NamesSharingTheOldHash(10 * small, L"")}}, small,
        [](const std::vector<std::wstring>& names, size_t count) {
            std::vector<ZipEntry> entries(count);
            for (size_t i = 0; i < count; i++)
            {
                entries[i].mName   = Utf8(names[i]);
                entries[i].mData   = std::to_string(i);
                entries[i].mMethod = 0;
            }
            return ZipImage(entries);
        },
        [](ZipArchive& archive, const std::string& image) {
            return archive.OpenMemory(image.data(), (_dword) image.size());
        });
}
