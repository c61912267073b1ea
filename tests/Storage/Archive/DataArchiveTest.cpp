// The archive base: the mount path's normal form and the archive image.
#include <gtest/gtest.h>

#include <string>

#include "Common/Compression.h"
#include "Common/MemBuffer.h"
#include "Storage/TestArchive.h"
#include "Storage/TestResourceManager.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// Leading and trailing spaces and separators are dropped, forward slashes become backslashes, and
// case is kept. A lone "." becomes empty, but a leading "." before a separator stays.
TEST(DataArchiveTest, PathIsTrimmedAndUsesBackslashes)
{
    struct Case
    {
        const wchar_t* mGiven;
        const wchar_t* mStored;
    };
    const Case cases[] = {
        {L"/data/ui/ ", L"data\\ui"}, {L".", L""},          {L"", L""},
        {L"\\Data\\", L"Data"},       {L" a/b/c", L"a\\b\\c"}, {L"./x", L".\\x"},
    };
    for (const Case& c : cases)
    {
        // A null lock and a null stream set are enough for an archive whose path is the only thing
        // used.
        TestArchive archive(nullptr, nullptr, c.mGiven);
        EXPECT_STREQ(archive.GetPath().Get(), c.mStored);
    }
}

// The image's entries, read back independently of the writer.
std::string Entry(const std::wstring& name, const std::string& data)
{
    // The expected entry layout, little-endian: the name's length in characters as 32 bits, the
    // low two bytes of each character, a two-byte zero, the data's length as 32 bits, then the
    // data. Example: "ui\\x.png" with "12345" gives 4 + 8×2 + 2 + 4 + 5 = 31 bytes.
    std::string bytes;
    auto put32 = [&](uint32_t v) { bytes.append((const char*) &v, 4); };
    put32((uint32_t) name.size());
    for (wchar_t c : name)
        bytes.append((const char*) &c, 2);
    bytes.append(2, '\0');
    put32((uint32_t) data.size());
    bytes += data;
    return bytes;
}

TEST(DataArchiveTest, ImageHoldsEveryNonEmptyResourceCompressed)
{
    TestResourceManager manager;
    TestArchive* archive = new TestArchive(manager.GetLock(), manager.GetStreams(), L"");
    archive->Put(L"a.txt", "abc");
    archive->Put(L"b", "");
    archive->Put(L"ui\\x.png", "12345");
    // Adding the archive to the manager lets SaveToImage look resources up through it.
    manager.AddArchive(archive);

    MemBuffer image;
    archive->SaveToImage(image);
    ASSERT_TRUE(Compression::IsCompressed(image.GetData(), image.GetSize()));
    ASSERT_TRUE(Compression::DecompressBuffer(image));
    std::string plain((const char*) image.GetData(), image.GetSize());
    std::string second = Entry(L"ui\\x.png", "12345");
    EXPECT_EQ(second.size(), 31u);
    // The empty "b" leaves no entry. The other two follow in the order they were put, with no
    // header or count around them.
    EXPECT_EQ(plain, Entry(L"a.txt", "abc") + second);
    // The streams opened to build the image are all released.
    EXPECT_EQ(manager.GetLiveStreams(), 0u);
}

TEST(DataArchiveTest, ImageOfEmptyResourcesIsEmptyAndPlain)
{
    TestResourceManager manager;
    TestArchive* archive = new TestArchive(manager.GetLock(), manager.GetStreams(), L"");
    archive->Put(L"a", "");
    archive->Put(L"b", "");
    manager.AddArchive(archive);

    MemBuffer image;
    // The buffer starts holding "old". SaveToImage must replace it: with only empty resources, the
    // result is zero bytes and no compressed header.
    image.Attach((void*) "old", 3, true);
    archive->SaveToImage(image);
    EXPECT_EQ(image.GetSize(), 0u);
}

TEST(DataArchiveTest, ImageTakesTheCopyTheManagerFinds)
{
    // The manager's search order decides: a copy in an earlier archive wins.
    TestResourceManager manager;
    TestArchive* first = new TestArchive(manager.GetLock(), manager.GetStreams(), L"");
    first->Put(L"a.txt", "first");
    TestArchive* second = new TestArchive(manager.GetLock(), manager.GetStreams(), L"");
    second->Put(L"a.txt", "second");
    manager.AddArchive(first);
    manager.AddArchive(second);

    MemBuffer image;
    // Although second holds "second", the image reads a.txt through the manager, which finds
    // first's copy because first was added earlier.
    second->SaveToImage(image);
    ASSERT_TRUE(Compression::DecompressBuffer(image));
    EXPECT_EQ(std::string((const char*) image.GetData(), image.GetSize()), Entry(L"a.txt", "first"));
}

TEST(DataArchiveTest, NullCallbackOnlyCounts)
{
    TestArchive archive(nullptr, nullptr, L"");
    archive.Put(L"a", "1");
    archive.Put(L"b", "2");
    // With no callback the names are only counted, two here.
    EXPECT_EQ(archive.EnumerateResources(nullptr, nullptr, nullptr), 2u);
}

TEST(DataArchiveTest, BaseKeepsNameVersionAndReadOnlyFlag)
{
    TestArchive archive(nullptr, nullptr, L"p");
    // A new archive has an empty name and version 0, and is writable. SetVersion's value is
    // returned as given.
    EXPECT_STREQ(archive.GetName().Get(), L"");
    EXPECT_EQ(archive.GetVersion(), 0u);
    archive.SetVersion(7);
    EXPECT_EQ(archive.GetVersion(), 7u);
    EXPECT_FALSE(archive.IsReadOnly());
}

} // namespace
