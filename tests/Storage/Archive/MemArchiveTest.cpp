// The memory archive: entry names under the archive's name, streams that keep
// their bytes, the image round trip and broken images, and the manifest's
// bare-name mappings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/MemBuffer.h"
#include "Storage/Archive/MemArchive.h"
#include "Storage/ResourceManifest.h"
#include "Storage/ArchiveNameGrowth.h"
#include "Storage/ArchiveReading.h"
#include "Storage/TestResourceManager.h"
#include "Support/OldHashCollisions.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// One image entry as the image writer lays it out.
std::string Entry(const std::wstring& name, const std::string& data)
{
    // Lays out one entry the way Open expects it: a four-byte count of name units, the first two
    // bytes of each wchar_t, a two-byte NUL, a four-byte data size, then the data; for
    // L"ui\\x.png" with "12345" that is 4 + 8*2 + 2 + 4 + 5 = 31 bytes.
    std::string bytes;
    _dword length = (_dword) name.size();
    bytes.append((const char*) &length, 4);
    for (wchar_t unit : name)
        bytes.append((const char*) &unit, 2);
    bytes.append(2, '\0');
    _dword size = (_dword) data.size();
    bytes.append((const char*) &size, 4);
    return bytes + data;
}

// One naming case: the archive's name, the name handed to Write, and the lower-case,
// backslash-separated entry name that is expected to be stored.
struct EntryNameCase
{
    const wchar_t* mArchiveName;
    const wchar_t* mWritten;
    const wchar_t* mEntry;
};

TEST(MemArchiveTest, ImageOfTenThousandEntriesRoundTrips)
{
    TestResourceManager manager;
    // The source is allocated with new and handed to the manager with AddArchive, so this test
    // never deletes it.
    MemArchive* source = new MemArchive(manager.GetLock(), manager.GetStreams(), L"", L"");
    manager.AddArchive(source);
    const int count = 10000;
    for (int i = 0; i < count; i++)
    {
        std::wstring name = L"dir\\entry" + std::to_wstring(i) + L".bin";
        ASSERT_TRUE(Write(source, name.c_str(), "data " + std::to_string(i)));
    }
    MemBuffer image;
    source->SaveToImage(image);
    // Ten thousand entries must still come out as a compressed image, so the size of the image
    // does not change its form.
    ASSERT_TRUE(Compression::IsCompressed(image.GetData(), image.GetSize()));

    MemArchive copy(manager.GetLock(), manager.GetStreams(), L"", L"");
    ASSERT_TRUE(copy.Open(image.GetData(), image.GetSize()));
    // With every out-argument null, EnumerateResources only returns the count, which must match
    // all entries written.
    EXPECT_EQ(copy.EnumerateResources(nullptr, nullptr, nullptr), (_dword) count);
    EXPECT_EQ(Read(&copy, L"dir\\entry0.bin"), "data 0");
    EXPECT_EQ(Read(&copy, L"dir\\entry9999.bin"), "data 9999");
    // Every stream that Read opened must have been released again by this point.
    EXPECT_EQ(manager.GetLiveStreams(), 0u);
}

} // namespace

TEST(MemArchiveTest, EntryNamesFollowTheArchiveName)
{
    // With an archive name, that name is added as an extension unless the entry already ends in
    // it, compared without case; so under "lua", "a.txt" becomes "a.txt.lua" while "main.Lua"
    // stays "main.lua", and "x/../" is folded away.
    const EntryNameCase cases[] = {
        {L"", L"Data\\A.TXT", L"data\\a.txt"},     {L"", L"data/x/../a.txt", L"data\\a.txt"},
        {L"txt", L"Data/A.TXT", L"data\\a.txt"},   {L"lua", L"main", L"main.lua"},
        {L"lua", L"main.lua", L"main.lua"},        {L"lua", L"a.txt", L"a.txt.lua"},
        {L"LUA", L"Main", L"main.lua"},            {L"LUA", L"main.Lua", L"main.lua"},
    };
    TestResourceManager manager;
    for (const EntryNameCase& c : cases)
    {
        MemArchive archive(manager.GetLock(), manager.GetStreams(), L"", c.mArchiveName);
        ASSERT_TRUE(Write(&archive, c.mWritten, "abc"));
        std::vector<std::wstring> names = Names(&archive);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0], c.mEntry) << c.mArchiveName << " / " << c.mWritten;
        EXPECT_EQ(Read(&archive, c.mEntry), "abc");
        // Lookups apply the same folding, so the name as written still finds the stored entry.
        EXPECT_TRUE(archive.HasResource(c.mWritten));
    }
    MemArchive lua(manager.GetLock(), manager.GetStreams(), L"", L"lua");
    ASSERT_TRUE(Write(&lua, L"main", "m"));
    // The upper-case full name reaches the entry that was written as the bare "main".
    EXPECT_EQ(Read(&lua, L"MAIN.LUA"), "m");
    EXPECT_TRUE(lua.RemoveResource(L"main.lua"));
    EXPECT_FALSE(lua.HasResource(L"main"));
    // Once the entry is gone, a second removal reports false instead of succeeding again.
    EXPECT_FALSE(lua.RemoveResource(L"main"));
    // A name too long for the working buffers is refused, not cut.
    std::wstring longName(1100, L'a');
    EXPECT_FALSE(Write(&lua, longName.c_str(), "x"));
    // The refused long name must leave nothing behind in the archive.
    EXPECT_EQ(lua.EnumerateResources(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(manager.GetLiveStreams(), 0u);
}

TEST(MemArchiveTest, StreamsKeepTheirBytesAndInfoGivesTheDigest)
{
    TestResourceManager manager;
    // The mount point is folded like entry names and put in front of them in stream names, as the
    // expected "mount\\point\\data\\a.txt" shows.
    MemArchive archive(manager.GetLock(), manager.GetStreams(), L"Mount/Point", L"");
    Hash128 digest = Hash128::ConstructFromWords(1, 2, 3, 4);
    ASSERT_TRUE(archive.WriteResource(L"Data\\A.TXT", "old", 3, digest));
    IDataStream* stream = archive.OpenStream(L"data/a.txt");
    ASSERT_NE(stream, nullptr);
    EXPECT_STREQ(stream->GetName().Get(), L"mount\\point\\data\\a.txt");
    EXPECT_TRUE(stream->GetDigest().Equals(digest));
    // Overwriting the entry after the stream was opened must not reach into the stream's bytes.
    ASSERT_TRUE(Write(&archive, L"data\\a.txt", "newer"));
    char bytes[3];
    ASSERT_TRUE(stream->Read(bytes, 3, 0));
    EXPECT_EQ(std::string(bytes, 3), "old");
    EXPECT_TRUE(archive.RemoveResource(L"data\\a.txt"));
    // Even after removal the open stream still reads the bytes it had when it was opened.
    ASSERT_TRUE(stream->Read(bytes, 3, 0));
    EXPECT_EQ(std::string(bytes, 3), "old");
    // The stream must be released here, or the live-stream count checked at the end would not be
    // zero.
    DataStream::Release(stream);

    ASSERT_TRUE(archive.WriteResource(L"b", "12345", 5, digest));
    _dword length = 0;
    Hash128 found;
    // The lookup ignores case and gives back the length and the digest passed to WriteResource.
    ASSERT_TRUE(archive.GetResourceInfo(L"B", length, found));
    EXPECT_EQ(length, 5u);
    EXPECT_TRUE(found.Equals(digest));
    EXPECT_FALSE(archive.GetResourceInfo(L"c", length, found));
    EXPECT_EQ(manager.GetLiveStreams(), 0u);
}

TEST(MemArchiveTest, ImageRoundTripLeavesTheEmptyResourceOut)
{
    TestResourceManager manager;
    MemArchive* source = new MemArchive(manager.GetLock(), manager.GetStreams(), L"", L"");
    manager.AddArchive(source);
    ASSERT_TRUE(Write(source, L"a.txt", "abc"));
    ASSERT_TRUE(Write(source, L"b", ""));
    ASSERT_TRUE(Write(source, L"UI/X.png", "12345"));
    // A compressed resource goes into the image decompressed.
    MemBuffer packed;
    std::string big(3000, 'z');
    packed.Attach((void*) big.data(), (_dword) big.size(), true);
    ASSERT_TRUE(Compression::CompressBuffer(packed, Compression::_METHOD_LZMA));
    ASSERT_TRUE(source->WriteResource(L"big.bin", packed.GetData(), packed.GetSize(), Hash128()));

    MemBuffer image;
    source->SaveToImage(image);
    ASSERT_TRUE(Compression::IsCompressed(image.GetData(), image.GetSize()));
    MemBuffer plain;
    // The image is copied into plain and decompressed there, so the original image stays intact
    // for Open below.
    plain.Attach(image.GetData(), image.GetSize(), true);
    ASSERT_TRUE(Compression::DecompressBuffer(plain));
    // Entries keep the order they were written in, the empty "b" is left out, and big.bin appears
    // as its 3000 decompressed bytes.
    std::string expected = Entry(L"a.txt", "abc") + Entry(L"ui\\x.png", "12345") + Entry(L"big.bin", big);
    EXPECT_EQ(Entry(L"ui\\x.png", "12345").size(), 31u);
    EXPECT_EQ(std::string((const char*) plain.GetData(), plain.GetSize()), expected);

    MemArchive copy(manager.GetLock(), manager.GetStreams(), L"", L"");
    ASSERT_TRUE(copy.Open(image.GetData(), image.GetSize()));
    // Reopening the image gives the same names in the same order.
    EXPECT_EQ(Names(&copy), (std::vector<std::wstring>{L"a.txt", L"ui\\x.png", L"big.bin"}));
    EXPECT_EQ(Read(&copy, L"ui\\x.png"), "12345");
    EXPECT_EQ(Read(&copy, L"big.bin"), big);
    // The plain form opens as well.
    MemArchive fromPlain(manager.GetLock(), manager.GetStreams(), L"", L"");
    ASSERT_TRUE(fromPlain.Open(plain.GetData(), plain.GetSize()));
    EXPECT_EQ(Read(&fromPlain, L"a.txt"), "abc");

    // An archive whose resources are all empty saves an empty image.
    MemArchive* empty = new MemArchive(manager.GetLock(), manager.GetStreams(), L"", L"bin");
    manager.AddArchive(empty);
    ASSERT_TRUE(Write(empty, L"nothing", ""));
    MemBuffer none;
    empty->SaveToImage(none);
    EXPECT_EQ(none.GetSize(), 0u);
    MemArchive fromNone(manager.GetLock(), manager.GetStreams(), L"", L"");
    // An image of zero bytes opens without error as an archive with no entries.
    EXPECT_TRUE(fromNone.Open(nullptr, 0));
    EXPECT_EQ(manager.GetLiveStreams(), 0u);
}

TEST(MemArchiveTest, BrokenImagesFailKeepingTheEarlierEntries)
{
    std::string good = Entry(L"first", "one");
    std::string second = Entry(L"second", "two");
    std::string nameLengthTooLong = second;
    // Overwriting bytes 0 and 3 of the length field makes the name length far larger than the
    // bytes that follow it.
    nameLengthTooLong[0] = (char) 0xF0;
    nameLengthTooLong[3] = (char) 0x7F;
    std::string wrappingData = Entry(L"second", "");
    // The last four bytes of an entry with empty data are its size field; setting them all to 0xFF
    // gives the largest _dword, so offset plus size would wrap, and one stray byte follows.
    wrappingData.replace(wrappingData.size() - 4, 4, std::string("\xFF\xFF\xFF\xFF", 4));
    struct Broken
    {
        const char* mWhat;
        std::string mImage;
    } cases[] = {
        {"length cut short", good + std::string("\x06\x00", 2)},
        {"name without NUL", good + second.substr(0, 4 + 2 * 6)},
        {"name cut inside a unit", good + second.substr(0, 4 + 2 * 6 + 1)},
        {"data length cut short", good + second.substr(0, second.size() - 5)},
        {"data too long", good + second.substr(0, second.size() - 1)},
        {"data length that would wrap", good + wrappingData + "x"},
        {"name length beyond the bytes left", good + nameLengthTooLong},
    };
    TestResourceManager manager;
    for (const Broken& c : cases)
    {
        MemArchive archive(manager.GetLock(), manager.GetStreams(), L"", L"");
        EXPECT_FALSE(archive.Open(c.mImage.data(), (_dword) c.mImage.size())) << c.mWhat;
        // Open reports failure but keeps the entries it parsed before the broken one.
        EXPECT_EQ(Names(&archive), std::vector<std::wstring>{L"first"}) << c.mWhat;
        EXPECT_EQ(Read(&archive, L"first"), "one");
    }
}

TEST(MemArchiveTest, ManifestMappingsFollowTheEntriesAndStayWithTheirOwner)
{
    TestResourceManager manager;
    ResourceManifest* manifest = new ResourceManifest();
    // Once the manifest is enabled, writing into an archive maps the bare file name to the full
    // entry name.
    manifest->SetEnabled(true);
    {
        MemArchive first(manager.GetLock(), manager.GetStreams(), L"", L"");
        ASSERT_TRUE(Write(&first, L"Data\\X.png", "1"));
        EXPECT_STREQ(manifest->GetMappedName(L"x.png").Get(), L"data\\x.png");
        {
            MemArchive second(manager.GetLock(), manager.GetStreams(), L"", L"");
            // This archive writes the same bare name x.png under a different path.
            ASSERT_TRUE(Write(&second, L"ui\\x.png", "2"));
        }
        // The second archive's end does not take the first one's mapping.
        EXPECT_STREQ(manifest->GetMappedName(L"x.png").Get(), L"data\\x.png");
        MemArchive lua(manager.GetLock(), manager.GetStreams(), L"", L"lua");
        ASSERT_TRUE(Write(&lua, L"scripts\\main", "m"));
        // Under the "lua" archive name the mapping uses the extended name on both sides.
        EXPECT_STREQ(manifest->GetMappedName(L"main.lua").Get(), L"scripts\\main.lua");
        ASSERT_TRUE(lua.RemoveResource(L"scripts\\main.lua"));
        // Removing the entry also removes its mapping, and the lookup then gives an empty name.
        EXPECT_STREQ(manifest->GetMappedName(L"main.lua").Get(), L"");
    }
    // When the first archive ends, its own mapping goes with it.
    EXPECT_STREQ(manifest->GetMappedName(L"x.png").Get(), L"");
    manifest->Release();
}

TEST(MemArchiveTest, NamesThatShareTheOldNameHashOpenAndAreFoundInLinearTime)
{
    // An image whose entry names were computed to share the old fixed name
    // hash (case variants are one entry here: names are stored in lower
    // case).
    const size_t small = 8000;
    std::vector<std::wstring> plain;
    // Ten times the small size gives the larger run enough names.
    for (size_t i = 0; i < 10 * small; i++)
        plain.push_back(L"pack\\entry" + std::to_wstring(i));
    TestResourceManager manager;
    // The helper is given both name sets, the small size, a builder that lays out the first count
    // names as an image with each index as its data, and an opener that loads such an image.
    ExpectLookupsGrowAsForOrdinaryNames<MemArchive>(
        manager, {{"ordinary names", plain}, {"colliding names", NamesSharingTheOldHash(10 * small, L"pack\\")}},
        small,
        [](const std::vector<std::wstring>& names, size_t count) {
            std::string image;
            for (size_t i = 0; i < count; i++)
                image += Entry(names[i], std::to_string(i));
            return image;
        },
        [](MemArchive& archive, const std::string& image) { return archive.Open(image.data(), (_dword) image.size()); });
}
