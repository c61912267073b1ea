// The disk archive: the two layers and the deleted-names list, mapped
// names, the digest of GetResourceInfo, and names that try to leave the
// archive's folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/Md5.h"
#include "Common/MemBuffer.h"
#include "Platform/ScratchFolder.h"
#include "Storage/Archive/DiskArchive.h"
#include "Storage/ResourceKey.h"
#include "Storage/ResourceManifest.h"
#include "Storage/ArchiveReading.h"
#include "Storage/TestResourceManager.h"
#include "Support/LogCapture.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

class DiskArchiveTest : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        CreateDirectoryW(At(L"top").c_str(), nullptr);
        CreateDirectoryW(At(L"base").c_str(), nullptr);
    }

    // Opens folder as the top layer over base, with an optional manifest. An empty base gives a
    // single-layer archive. If Open fails the archive is deleted and null returned.
    DiskArchive* Open(const std::wstring& folder, const std::wstring& base, MemBuffer* manifest = nullptr)
    {
        DiskArchive* archive = new DiskArchive(mManager.GetLock(), mManager.GetStreams(), L"res");
        if (!archive->Open(folder.c_str(), base.c_str(), manifest))
        {
            delete archive;
            return nullptr;
        }
        return archive;
    }

    TestResourceManager mManager;
};

// Writes go to top, and reads prefer top and fall back to base. Removing a top file uncovers the
// base copy. Removing a base-only file records its name in the deleted-names list, which hides it
// from then on. A write after that un-hides the name, and removing it again hides it again.
TEST_F(DiskArchiveTest, LayersAndDeletions)
{
    // Each row: where the resource is before the operations, and what the
    // archive answers.
    enum Layout { _BOTH, _BASE_ONLY, _DELETED, _REWRITTEN, _NOWHERE };
    struct Case
    {
        const char* mWhat;
        Layout      mLayout;
        const char* mRead;        // OpenStream's bytes
        bool        mRemoved;     // RemoveResource's answer
        const char* mAfter;       // OpenStream's bytes after the removal
    };
    const Case cases[] = {
        {"both folders", _BOTH, "top", true, "base"},
        {"base only", _BASE_ONLY, "base", true, "<none>"},
        {"deleted", _DELETED, "<none>", false, "<none>"},
        {"rewritten after deletion", _REWRITTEN, "again", true, "<none>"},
        {"nowhere", _NOWHERE, "<none>", false, "<none>"},
    };
    for (const Case& c : cases)
    {
        // Both folders are rebuilt empty for every case, so no file or deleted-names list carries
        // over from the row before.
        RemoveTree(At(L"top"));
        RemoveTree(At(L"base"));
        CreateDirectoryW(At(L"top").c_str(), nullptr);
        CreateDirectoryW(At(L"base").c_str(), nullptr);
        CreateDirectoryW(At(L"base\\d").c_str(), nullptr);
        if (c.mLayout != _NOWHERE)
            WriteBytes(At(L"base\\d\\r.txt"), "base");
        DiskArchive* archive = Open(At(L"top"), At(L"base"));
        ASSERT_NE(archive, nullptr);
        if (c.mLayout == _BOTH)
        {
            ASSERT_TRUE(archive->WriteResource(L"d\\r.txt", "top", 3, Hash128()));
        }
        if (c.mLayout == _DELETED || c.mLayout == _REWRITTEN)
        {
            ASSERT_TRUE(archive->RemoveResource(L"d\\r.txt"));
        }
        if (c.mLayout == _REWRITTEN)
        {
            ASSERT_TRUE(archive->WriteResource(L"d\\r.txt", "again", 5, Hash128()));
        }

        std::string expected = c.mRead;
        bool present = expected != "<none>";
        EXPECT_EQ(archive->HasResource(L"d\\r.txt"), present) << c.mWhat;
        EXPECT_EQ(Read(archive, L"d\\r.txt"), expected) << c.mWhat;
        _dword length = 0;
        Hash128 digest;
        EXPECT_EQ(archive->GetResourceInfo(L"d\\r.txt", length, digest), present) << c.mWhat;
        if (present)
        {
            EXPECT_EQ(length, expected.size()) << c.mWhat;
        }
        EXPECT_EQ(archive->RemoveResource(L"d\\r.txt"), c.mRemoved) << c.mWhat;
        EXPECT_EQ(Read(archive, L"d\\r.txt"), std::string(c.mAfter)) << c.mWhat;
        // The archive is deleted and opened again over the same folders, to show what was written
        // to disk and not only held in memory.
        delete archive;

        // The deletion outlives the archive; the base file is never touched.
        archive = Open(At(L"top"), At(L"base"));
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(Read(archive, L"d\\r.txt"), std::string(c.mAfter)) << c.mWhat;
        delete archive;
        if (c.mLayout != _NOWHERE)
        {
            EXPECT_EQ(ReadBytes(At(L"base\\d\\r.txt")), "base") << c.mWhat;
        }
    }
    EXPECT_EQ(mManager.GetLiveStreams(), 0u);
}

// Each name is "n", its number, fifty x's and ".txt", one per line. For example, "n0" plus fifty
// x's plus ".txt" is 56 characters and 57 bytes with its line feed. All 2000 lines come to 112000
// + 6890 digit bytes = 118890 bytes.
TEST_F(DiskArchiveTest, DeletedListBeyondOnePieceRoundTrips)
{
    std::vector<std::wstring> names;
    std::string expected;
    for (int i = 0; i < 2000; i++)
    {
        std::wstring name = L"n" + std::to_wstring(i) + std::wstring(50, L'x') + L".txt";
        names.push_back(name);
        WriteBytes(At(L"base\\" + name), "b");
        expected += std::string(name.begin(), name.end()) + "\n";
    }
    ASSERT_GT(expected.size(), 102400u);
    DiskArchive* archive = Open(At(L"top"), At(L"base"));
    ASSERT_NE(archive, nullptr);
    for (const std::wstring& name : names)
        ASSERT_TRUE(archive->RemoveResource(name.c_str()));
    delete archive;
    // The list file in the top folder holds each removed name followed by "\n", in the order
    // removed, with nothing else.
    EXPECT_EQ(ReadBytes(At(L"top\\tavro3d.deleted")), expected);

    archive = Open(At(L"top"), At(L"base"));
    ASSERT_NE(archive, nullptr);
    for (const std::wstring& name : names)
        ASSERT_FALSE(archive->HasResource(name.c_str()));
    delete archive;
}

TEST_F(DiskArchiveTest, DeletedNamesOutsideAsciiReadBack)
{
    const std::wstring name = L"\x56fe\x7247.png";   // two CJK characters
    WriteBytes(At(L"base\\" + name), "b");
    DiskArchive* archive = Open(At(L"top"), At(L"base"));
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(archive->RemoveResource(name.c_str()));
    delete archive;
    // The list stores names in UTF-8: each of the two characters takes three bytes, and reading
    // the list back restores the same name.
    EXPECT_EQ(ReadBytes(At(L"top\\tavro3d.deleted")), "\xe5\x9b\xbe\xe7\x89\x87.png\n");
    archive = Open(At(L"top"), At(L"base"));
    ASSERT_NE(archive, nullptr);
    EXPECT_FALSE(archive->HasResource(name.c_str()));
    delete archive;
}

TEST_F(DiskArchiveTest, DeletedNameCutShortIsLeftOut)
{
    for (const wchar_t* name : {L"a.txt", L"a.txt.bak", L"b.txt"})
        WriteBytes(At(std::wstring(L"base\\") + name), "base");
    struct Case
    {
        const char* mWhat;
        std::string mList;
    };
    // The list as a write cut short leaves it: "b.txt\na.txt.bak\n" ...
    const Case cases[] = {
        {"inside the last name", "b.txt\na.txt"},
        {"before the last line feed", "b.txt\na.txt.bak"},
        {"inside the first name", "a.txt"},
    };
    for (const Case& c : cases)
    {
        WriteBytes(At(L"top\\tavro3d.deleted"), c.mList);
        DiskArchive* archive = Open(At(L"top"), At(L"base"));
        ASSERT_NE(archive, nullptr);
        // The whole names hide their files; the cut one hides nothing.
        bool bListed = c.mList.find("b.txt\n") != std::string::npos;
        EXPECT_EQ(archive->HasResource(L"b.txt"), !bListed) << c.mWhat;
        EXPECT_TRUE(archive->HasResource(L"a.txt")) << c.mWhat;
        EXPECT_TRUE(archive->HasResource(L"a.txt.bak")) << c.mWhat;
        // The next deletion writes the list whole, without the cut name.
        ASSERT_TRUE(archive->RemoveResource(L"a.txt.bak")) << c.mWhat;
        delete archive;
        EXPECT_EQ(ReadBytes(At(L"top\\tavro3d.deleted")), std::string(bListed ? "b.txt\n" : "") + "a.txt.bak\n")
            << c.mWhat;
        archive = Open(At(L"top"), At(L"base"));
        ASSERT_NE(archive, nullptr);
        EXPECT_TRUE(archive->HasResource(L"a.txt")) << c.mWhat;
        EXPECT_FALSE(archive->HasResource(L"a.txt.bak")) << c.mWhat;
        delete archive;
    }
}

TEST_F(DiskArchiveTest, UnwritableDeletedListFailsTheRemoval)
{
    WriteBytes(At(L"base\\r.txt"), "base");
    // A folder sits where the list file goes, so the list can't be written. The removal must then
    // fail and leave the base file visible.
    CreateDirectoryW(At(L"top\\tavro3d.deleted").c_str(), nullptr);   // the list cannot be created
    DiskArchive* archive = Open(At(L"top"), At(L"base"));
    ASSERT_NE(archive, nullptr);
    EXPECT_FALSE(archive->RemoveResource(L"r.txt"));
    EXPECT_TRUE(archive->HasResource(L"r.txt"));
    delete archive;
}

// Each name reaches outside the folder or names something other than a plain file: parent steps,
// absolute, UNC, device and drive-relative paths, a stream suffix, and a root-relative path. Every
// operation must refuse it and log the refusal, with and without a base layer.
TEST_F(DiskArchiveTest, UnsafeNamesNeverReachAFileOutsideTheFolder)
{
    CreateDirectoryW(At(L"top\\sub").c_str(), nullptr);
    WriteBytes(At(L"victim.txt"), "victim");
    WriteBytes(At(L"base\\x"), "inside base");
    std::wstring absolute = At(L"victim.txt");
    std::wstring device   = L"\\\\?\\" + absolute;
    const std::wstring names[] = {
        L"..\\..\\x",       L"..\\victim.txt",  L"sub\\..\\..\\victim.txt", absolute, L"\\\\srv\\x",
        L"a.txt:s",         L"\\victim.txt",    L"/victim.txt",             L"..",    L"C:victim.txt",
        L"sub/../../victim.txt", device,        L"sub\\...\\victim.txt",
    };
    // The scratch folder's entries are taken before and compared after, to show no refused call
    // created or removed anything.
    std::vector<std::wstring> before = Entries();
    for (bool withBase : {false, true})
    {
        DiskArchive* archive = Open(At(L"top"), withBase ? At(L"base") : L"");
        ASSERT_NE(archive, nullptr);
        for (const std::wstring& name : names)
        {
            LogCapture log;
            const wchar_t* n = name.c_str();
            EXPECT_FALSE(archive->WriteResource(n, "bad", 3, Hash128())) << "write";
            EXPECT_FALSE(archive->HasResource(n));
            EXPECT_EQ(Read(archive, n), "<none>");
            _dword length = 0;
            Hash128 digest;
            EXPECT_FALSE(archive->GetResourceInfo(n, length, digest));
            EXPECT_FALSE(archive->RemoveResource(n));
            EXPECT_TRUE(log.TraceContains(L"[RM] Unsafe resource name refused"));
        }
        delete archive;
    }
    EXPECT_EQ(Entries(), before);
    EXPECT_EQ(ReadBytes(At(L"victim.txt")), "victim");
    // The refused removals must not have created a deleted-names list either.
    EXPECT_FALSE(PathExists(At(L"top\\tavro3d.deleted")));
    EXPECT_FALSE(PathExists(At(L"a.txt")));
}

// A binary manifest of one entry.
std::string Toc(const std::wstring& name, uint32_t digestWord)
{
    // Fields in order: the "TOC1" tag, an entry count of 1, version 42 (which GetVersion reports),
    // the name's length in characters and the name in two-byte units, then digestWord followed by
    // fixed fields.
    std::string bytes = "TOC1";
    auto put = [&](uint32_t v) { bytes.append((const char*) &v, 4); };
    put(1);
    put(42);
    put((uint32_t) name.size());
    for (wchar_t c : name)
        bytes.append((const char*) &c, 2);
    put(digestWord);
    put(0);
    put(0);
    put(0);
    put(5);
    put(0);
    put(0);
    return bytes;
}

TEST_F(DiskArchiveTest, WrittenKeysMapThroughTheManifestData)
{
    CreateDirectoryW(At(L"top\\data").c_str(), nullptr);
    WriteBytes(At(L"top\\data\\m.txt"), "mapped");
    std::string toc = Toc(L"Data\\M.txt", 0x77);
    MemBuffer manifest;
    manifest.Attach((void*) toc.data(), (_dword) toc.size(), true);
    // This manifest is compressed, while the next test passes one uncompressed. Open takes both.
    ASSERT_TRUE(Compression::CompressBuffer(manifest, Compression::_METHOD_ZIP));
    DiskArchive* archive = Open(At(L"top"), L"", &manifest);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->GetVersion(), 42u);

    // The key built from the lower-cased name is resolved through the manifest entry "Data\\M.txt"
    // to the file top\\data\\m.txt.
    String key = ResourceKey::ToName(ResourceKey(L"data\\m.txt"));
    EXPECT_EQ(Read(archive, key.Get()), "mapped");
    EXPECT_TRUE(archive->HasResource(key.Get()));
    _dword length = 0;
    Hash128 digest;
    ASSERT_TRUE(archive->GetResourceInfo(key.Get(), length, digest));
    EXPECT_EQ(length, 6u);
    // The digest is the manifest's stored value, 0x77 in its first word, and not one computed from
    // the file.
    EXPECT_EQ(digest.mWords[0], 0x77u);   // the manifest's digest, not computed
    // A key that matches no manifest entry reads nothing.
    EXPECT_EQ(Read(archive, L"<00000000000000000000000000000001"), "<none>");
    delete archive;
}

TEST_F(DiskArchiveTest, MappedNamesLeavingTheFolderAreRefused)
{
    WriteBytes(At(L"victim.txt"), "victim");
    std::string toc = Toc(L"..\\..\\victim.txt", 0);
    MemBuffer manifest;
    manifest.Attach((void*) toc.data(), (_dword) toc.size(), true);
    DiskArchive* archive = Open(At(L"top"), L"", &manifest);
    ASSERT_NE(archive, nullptr);
    // The mapping would lead two folders up, so reads, removals and writes through this key are
    // all refused and the outside file keeps its bytes.
    String key = ResourceKey::ToName(ResourceKey(L"..\\..\\victim.txt"));
    LogCapture log;
    EXPECT_EQ(Read(archive, key.Get()), "<none>");
    EXPECT_FALSE(archive->RemoveResource(key.Get()));
    EXPECT_FALSE(archive->WriteResource(key.Get(), "x", 1, Hash128()));
    delete archive;
    EXPECT_EQ(ReadBytes(At(L"victim.txt")), "victim");
}

// GetResourceInfo's length is the file's plain size. Its digest is ComputeMd5Variant over the file
// after LZMA block compression, which the test rebuilds independently to compare.
TEST_F(DiskArchiveTest, DigestIsThatOfTheCompressedBlockForm)
{
    std::string bytes = PatternBytes(1000);
    WriteBytes(At(L"top\\plain.bin"), bytes);
    DiskArchive* archive = Open(At(L"top"), L"");
    ASSERT_NE(archive, nullptr);
    _dword length = 0;
    Hash128 digest;
    ASSERT_TRUE(archive->GetResourceInfo(L"plain.bin", length, digest));
    EXPECT_EQ(length, 1000u);
    MemBuffer block;
    block.Attach((void*) bytes.data(), 1000, true);
    ASSERT_TRUE(Compression::CompressBuffer(block, Compression::_METHOD_LZMA));
    EXPECT_TRUE(digest.Equals(ComputeMd5Variant(block.GetData(), block.GetSize())));

    // A file that already is a block is hashed as it stands.
    WriteBytes(At(L"top\\block.bin"), std::string((const char*) block.GetData(), block.GetSize()));
    ASSERT_TRUE(archive->GetResourceInfo(L"block.bin", length, digest));
    EXPECT_TRUE(digest.Equals(ComputeMd5Variant(block.GetData(), block.GetSize())));
    delete archive;
}

TEST_F(DiskArchiveTest, OpeningAndCreating)
{
    // A missing base or a missing top folder makes Open fail, and Open creates neither.
    EXPECT_EQ(Open(At(L"top"), At(L"missing")), nullptr);
    EXPECT_EQ(Open(At(L"missing"), L""), nullptr);
    EXPECT_FALSE(PathExists(At(L"missing")));

    // An empty folder serves the current directory (the scratch folder).
    WriteBytes(At(L"here.txt"), "here");
    DiskArchive* archive = Open(L"", L"");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(Read(archive, L"here.txt"), "here");
    delete archive;

    archive = new DiskArchive(mManager.GetLock(), mManager.GetStreams(), L"");
    // Unlike Open, Create makes the folder and every missing parent, here both new and new\deep.
    ASSERT_TRUE(archive->Create(At(L"new\\deep").c_str()));
    EXPECT_TRUE(IsDirectory(At(L"new\\deep")));
    ASSERT_TRUE(archive->WriteResource(L"Sub/File.TXT", "abc", 3, Hash128()));
    // The name is stored lower-cased with the forward slash turned into a backslash.
    EXPECT_EQ(ReadBytes(At(L"new\\deep\\sub\\file.txt")), "abc");
    IDataStream* stream = archive->OpenStream(L"sub\\file.txt");
    ASSERT_NE(stream, nullptr);
    // With an empty mount path the stream name is just the stored relative name, with no prefix.
    EXPECT_STREQ(stream->GetName().Get(), L"sub\\file.txt");
    mManager.ReleaseStream(stream);
    delete archive;
}

// Both names below are collected while this returns false, so false keeps the enumeration going.
bool Collect(StringPtr name, void* names, void*)
{
    static_cast<std::vector<std::wstring>*>(names)->push_back(name.Get());
    return false;
}

TEST_F(DiskArchiveTest, EnumerationNamesAreRelativeToTheFolders)
{
    CreateDirectoryW(At(L"top\\sub").c_str(), nullptr);
    WriteBytes(At(L"top\\sub\\b.txt"), "b");
    WriteBytes(At(L"base\\c.txt"), "c");
    DiskArchive* archive = Open(At(L"top"), At(L"base"));
    ASSERT_NE(archive, nullptr);
    std::vector<std::wstring> names;
    EXPECT_EQ(archive->EnumerateResources(&Collect, &names, nullptr), 2u);
    // Names are relative to their own layer's folder, top's first and then base's.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"sub\\b.txt", L"c.txt"}));
    EXPECT_EQ(archive->EnumerateResources(nullptr, nullptr, nullptr), 2u);
    delete archive;
}

TEST_F(DiskArchiveTest, WritesAndDeletionsKeepTheKernelManifestsMapping)
{
    ResourceManifest* manifest = new ResourceManifest();
    CreateDirectoryW(At(L"base\\ui").c_str(), nullptr);
    WriteBytes(At(L"base\\ui\\old.png"), "o");
    DiskArchive* archive = Open(At(L"top"), At(L"base"));
    ASSERT_NE(archive, nullptr);
    ASSERT_TRUE(archive->WriteResource(L"ui\\new.png", "n", 1, Hash128()));
    // This archive was opened without a manifest, yet writing ui\new.png makes the manifest
    // created above map the bare name new.png to it.
    EXPECT_STREQ(manifest->GetMappedName(L"new.png").Get(), L"ui\\new.png");
    manifest->AddMapping(L"ui\\old.png");
    ASSERT_TRUE(archive->RemoveResource(L"ui\\old.png"));
    // Removing ui\old.png clears the mapping added for it, so old.png maps to an empty name.
    EXPECT_STREQ(manifest->GetMappedName(L"old.png").Get(), L"");
    delete archive;
    manifest->Release();
}

} // namespace
