// Preloaded data packs: installPreloadPack copies the preload folder's files
// into the data folder and merges its pack into a pack already there.
#include "Launcher/LauncherFixture.h"

#include <map>
#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/Kernel.h"
#include "Common/Md5.h"
#include "Launcher/Install/PreloadPack.h"
#include "Platform/SystemInfo.h"
#include "Storage/Stream/IDataStream.h"
#include "Storage/ResourceKey.h"
#include "Storage/ResourceManager.h"
#include "Support/HeapUse.h"
#include "Support/LogCapture.h"

using namespace Tavro;

namespace
{

// Folder name beside the test program; Install passes the same name to installPreloadPack.
const wchar_t* const kPreloadName = L"tavro-preload-test";

// One resource that MakePack writes into a test pack.
struct Resource
{
    std::wstring mName;
    std::string mBytes;
    std::string mDigest;   // hex text; empty: the digest of the bytes
};

// What a pack holds: its "<" key names to bytes and digest text.
typedef std::map<std::wstring, std::pair<std::string, std::string>> PackContents;

// Copies each wide character of the digest's hex text into a narrow string, which keeps the text
// intact because hex text holds only ASCII characters.
std::string Hex(const Hash128& digest)
{
    String text = digest.ToHexString();
    std::wstring wide = text.Get();
    return std::string(wide.begin(), wide.end());
}

// The digest MakePack stores when a resource gives none, and the digest that expected contents are
// compared with.
std::string DigestOf(const std::string& bytes)
{
    return Hex(ComputeMd5Variant(bytes.data(), (_dword) bytes.size()));
}

// Compresses the string's bytes through a MemBuffer attached to them; a failed compression is
// recorded as a test failure, but the buffer's bytes are still returned.
std::string Compressed(const std::string& plain)
{
    MemBuffer buffer;
    buffer.Attach((void*) plain.data(), (_dword) plain.size(), true);
    EXPECT_TRUE(Compression::CompressBuffer(buffer, Compression::_METHOD_ZIP));
    return std::string((const char*) buffer.GetData(), buffer.GetSize());
}

// The name under which a pack enumerates a resource; ReadPack's keys take this form, so expected
// maps must use it too.
std::wstring KeyName(const std::wstring& name)
{
    return ResourceKey::ToName(ResourceKey(StringPtr(name.c_str()))).Get();
}

// A pack of the resources with a few spare records, made through a manager
// of its own that is gone again afterwards.
bool MakePack(const std::wstring& path, const std::vector<Resource>& resources)
{
    // Instance and Release are paired here, as they are in ReadPack.
    IResourceManager* manager = ResourceManager::Instance();
    IDataArchive* pack = manager->CreateHashArchive(StringPtr(L""), StringPtr(path.c_str()), 8);
    // Once made is false it stays false, and the && skips every further WriteResource, so no write
    // is attempted on a null pack.
    bool made = pack != nullptr;
    for (const Resource& resource : resources)
    {
        // An explicit digest text lets a test store a digest that differs from the bytes' own.
        std::string digest = resource.mDigest.empty() ? DigestOf(resource.mBytes) : resource.mDigest;
        std::wstring wide(digest.begin(), digest.end());
        made = made && pack->WriteResource(StringPtr(resource.mName.c_str()), resource.mBytes.data(),
                                           (_dword) resource.mBytes.size(),
                                           Hash128::ParseHex(StringPtr(wide.c_str())));
    }
    // The pack is closed before the manager is released.
    manager->CloseArchive(pack);
    manager->Release();
    return made;
}

// Enumeration callback that appends each name to the vector passed as its context; it returns true
// for every name.
bool CollectName(StringPtr name, void* names, void*)
{
    static_cast<std::vector<std::wstring>*>(names)->push_back(name.Get());
    return true;
}

// Every resource of the pack as stored, or nothing when it does not open.
PackContents ReadPack(const std::wstring& path)
{
    PackContents contents;
    IResourceManager* manager = ResourceManager::Instance();
    IDataArchive* pack = manager->OpenHashArchive(StringPtr(L""), StringPtr(path.c_str()), false, 0, 0);
    if (pack != nullptr)
    {
        std::vector<std::wstring> names;
        // All names are collected first, so no stream is opened while the enumeration runs.
        pack->EnumerateResources(&CollectName, &names, nullptr);
        for (const std::wstring& name : names)
        {
            IDataStream* stream = pack->OpenStream(StringPtr(name.c_str()));
            MemBuffer buffer;
            // A resource that fails to open or read is left out of the contents, so a comparison
            // with expected contents shows it as missing.
            if (stream != nullptr && stream->ReadAll(buffer, false))
                contents[name] = {std::string((const char*) buffer.GetData(), buffer.GetSize()),
                                  Hex(stream->GetDigest())};
            manager->ReleaseStream(stream);
        }
    }
    manager->CloseArchive(pack);
    manager->Release();
    return contents;
}

// True while some handle of the file is open: an exclusive open fails then.
bool IsOpenElsewhere(const std::wstring& path)
{
    // Share mode 0 asks for exclusive access, so a sharing violation means another handle is open;
    // any other failure, such as a missing file, counts as not open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(file);
    return false;
}

} // namespace

// The data folder is a temporary folder made the current directory; the preload folder sits beside
// the test program and is emptied before each test and removed after it.
class PreloadPack : public LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        wchar_t current[MAX_PATH];
        // Saved so that TearDown can restore it before the temporary folder is deleted.
        GetCurrentDirectoryW(MAX_PATH, current);
        mSavedFolder = current;
        mData = new TempFolder(L"tavro-preload-data");
        SetCurrentDirectoryW(mData->mPath.c_str());
        // Makes the install use the current directory, which is mData here, as the data folder the
        // tests read from.
        mClient->mInstallSettings.mUseCurrentPath = 1;
        std::wstring module = GetModulePath().Get();
        // For example, a module at "C:\t\tests.exe" gives "C:\t\tavro-preload-test".
        mPreload = module.substr(0, module.find_last_of(L'\\')) + L"\\" + kPreloadName;
        // Clears anything a previous run left behind before the folder is made again.
        RemoveDirectoryTree(StringPtr(mPreload.c_str()));
        CreateDirectoryPath(StringPtr(mPreload.c_str()));
    }
    void TearDown() override
    {
        // Restored first, so the temporary folder is no longer the current directory when it is
        // deleted.
        SetCurrentDirectoryW(mSavedFolder.c_str());
        RemoveDirectoryTree(StringPtr(mPreload.c_str()));
        delete mData;
        LauncherTest::TearDown();
    }

    std::wstring Source(const std::wstring& file) const { return mPreload + L"\\" + file; }
    // Runs the script call and gives its result as text, "true" or "false".
    std::wstring Install() { return Text(L"_launcher:installPreloadPack('tavro-preload-test', 'game')"); }

    // The three plain files of a preload folder.
    void WriteLoaderAndPackage()
    {
        ASSERT_TRUE(WriteBytes(Source(L"tavro3d.lod"), "library"));
        ASSERT_TRUE(WriteBytes(Source(L"game.tob"), "package"));
        ASSERT_TRUE(WriteBytes(Source(L"game.toc"), "manifest"));
    }
    void ExpectLoaderAndPackageCopied()
    {
        // Each plain file must arrive byte for byte.
        EXPECT_EQ("library", ReadBytes(mData->File(L"tavro3d.lod")));
        EXPECT_EQ("package", ReadBytes(mData->File(L"game.tob")));
        EXPECT_EQ("manifest", ReadBytes(mData->File(L"game.toc")));
    }

    std::wstring mSavedFolder;
    std::wstring mPreload;
    TempFolder* mData = nullptr;
};

TEST_F(PreloadPack, MergeKeepsEveryResourceOfBothPacksAndLeavesThePreloadedPackAlone)
{
    // Over 300 characters, long enough that compression applies and IsCompressed holds for the
    // shipped bytes.
    const std::string script = "return 'a script that the game runs, long enough to be worth compressing' .. "
                               "string.rep('x', 300)";
    const std::string shipped = Compressed(script);
    // Makes sure the preloaded pack really stores compressed bytes.
    ASSERT_TRUE(Compression::IsCompressed(shipped.data(), (_dword) shipped.size()));
    WriteLoaderAndPackage();
    ASSERT_TRUE(MakePack(Source(L"game.tod"), {{L"scripts\\main.lua", shipped, ""},
                                               {L"ui\\logo.png", "new logo", ""},
                                               {L"empty.txt", "", ""}}));
    // The data folder's pack shares ui\logo.png with older bytes and has one resource of its own
    // that the merge must keep.
    ASSERT_TRUE(MakePack(mData->File(L"game.tod"), {{L"ui\\logo.png", "old logo", ""},
                                                    {L"maps\\downloaded.map", "downloaded earlier", ""}}));
    // Kept to prove afterwards that the merge did not write to the preloaded pack.
    const std::string sourceBefore = ReadBytes(Source(L"game.tod"));

    EXPECT_EQ(L"true", Install()) << LastError();

    EXPECT_EQ(sourceBefore, ReadBytes(Source(L"game.tod")));
    ExpectLoaderAndPackageCopied();
    // The shipped resource is stored decompressed and keeps its shipped
    // digest, the one that a comparison with the published digest expects.
    PackContents expected = {
        {KeyName(L"scripts\\main.lua"), {script, DigestOf(shipped)}},
        {KeyName(L"ui\\logo.png"), {"new logo", DigestOf("new logo")}},
        {KeyName(L"empty.txt"), {"", DigestOf("")}},
        {KeyName(L"maps\\downloaded.map"), {"downloaded earlier", DigestOf("downloaded earlier")}},
    };
    // Four keys: the preloaded pack's three, with its logo winning, plus the one that was only in
    // the data folder.
    EXPECT_EQ(expected, ReadPack(mData->File(L"game.tod")));
    // No resource manager is left behind by the install.
    EXPECT_EQ(nullptr, Kernel::GetResourceManager());
    EXPECT_FALSE(IsOpenElsewhere(Source(L"game.tod")));
    EXPECT_FALSE(IsOpenElsewhere(mData->File(L"game.tod")));
}

TEST_F(PreloadPack, WithoutAPackInTheDataFolderThePreloadedOneIsCopiedWhole)
{
    WriteLoaderAndPackage();
    ASSERT_TRUE(MakePack(Source(L"game.tod"), {{L"ui\\logo.png", "logo", ""}}));
    EXPECT_EQ(L"true", Install()) << LastError();
    ExpectLoaderAndPackageCopied();
    // With no pack to merge into, the data folder's pack is a byte-equal copy.
    EXPECT_EQ(ReadBytes(Source(L"game.tod")), ReadBytes(mData->File(L"game.tod")));
    EXPECT_EQ(nullptr, Kernel::GetResourceManager());
}

TEST_F(PreloadPack, WithoutAPreloadFolderNothingIsCopied)
{
    // With no preload folder the call still gives true and leaves the data folder alone.
    RemoveDirectoryTree(StringPtr(mPreload.c_str()));
    ASSERT_TRUE(MakePack(mData->File(L"game.tod"), {{L"ui\\logo.png", "logo", ""}}));
    const std::string before = ReadBytes(mData->File(L"game.tod"));
    EXPECT_EQ(L"true", Install()) << LastError();
    // The text ReadBytes gives for a file that is not there.
    EXPECT_EQ("<missing>", ReadBytes(mData->File(L"tavro3d.lod")));
    EXPECT_EQ("<missing>", ReadBytes(mData->File(L"game.tob")));
    EXPECT_EQ(before, ReadBytes(mData->File(L"game.tod")));
    EXPECT_EQ(nullptr, Kernel::GetResourceManager());
}

// A file that cannot be copied into the data folder (a folder holds its
// name there) fails the call with a logged line; every other file is copied.
TEST_F(PreloadPack, AFileThatCannotBeCopiedGivesFalseAndTheOthersAreCopied)
{
    // Each name is blocked in turn; game.tob is never blocked, so it must always be copied.
    const wchar_t* const blocked[] = {L"tavro3d.lod", L"game.toc", L"game.tod"};
    for (const wchar_t* name : blocked)
    {
        WriteLoaderAndPackage();
        ASSERT_TRUE(MakePack(Source(L"game.tod"), {{L"ui\\logo.png", "logo", ""}}));
        // Clears the copies of the previous round so each round starts from an empty data folder.
        for (const wchar_t* file : {L"tavro3d.lod", L"game.tob", L"game.toc", L"game.tod"})
            DeleteFileW(mData->File(file).c_str());
        // A folder holding the file's name makes the copy of that file fail.
        ASSERT_TRUE(CreateDirectoryW(mData->File(name).c_str(), nullptr));
        LogCapture log;
        EXPECT_EQ(L"false", Install()) << name;
        EXPECT_TRUE(log.ErrorContains(L"[MC] Could not copy preloaded ")) << name;
        // The logged path names the data folder by its last component; for example
        // "...\tavro-preload-data-x" gives "tavro-preload-data-x".
        std::wstring folderName = mData->mPath.substr(mData->mPath.find_last_of(L'\\') + 1);
        EXPECT_TRUE(log.ErrorContains(folderName + L"\\" + name)) << name;
        for (const wchar_t* file : {L"tavro3d.lod", L"game.toc"})
        {
            // The blocked file is skipped, since a folder holds its place.
            if (std::wstring(file) != name)
            {
                EXPECT_EQ(ReadBytes(Source(file)), ReadBytes(mData->File(file))) << name << " " << file;
            }
        }
        EXPECT_EQ("package", ReadBytes(mData->File(L"game.tob"))) << name;
        // When game.tod is blocked no pack arrives; otherwise the data folder had none, so the
        // pack must be a whole copy.
        if (std::wstring(name) != L"game.tod")
        {
            EXPECT_EQ(ReadBytes(Source(L"game.tod")), ReadBytes(mData->File(L"game.tod"))) << name;
        }
        // Removes the blocking folder so the next round can copy that file.
        RemoveDirectoryW(mData->File(name).c_str());
    }
}

TEST_F(PreloadPack, APackThatDoesNotOpenGivesFalseAndClosesEverything)
{
    struct Case
    {
        const char* name;
        bool sourceValid;
        bool targetValid;
    } cases[] = {
        {"preloaded pack invalid", false, true},
        {"data folder's pack invalid", true, false},
        {"both invalid", false, false},
    };
    for (const Case& c : cases)
    {
        DeleteFileW(mData->File(L"tavro3d.lod").c_str());
        DeleteFileW(mData->File(L"game.tob").c_str());
        DeleteFileW(mData->File(L"game.toc").c_str());
        WriteLoaderAndPackage();
        if (c.sourceValid)
            ASSERT_TRUE(MakePack(Source(L"game.tod"), {{L"ui\\logo.png", "new logo", ""}}));
        else
            ASSERT_TRUE(WriteBytes(Source(L"game.tod"), "not a pack file at all, only some text"));
        if (c.targetValid)
            ASSERT_TRUE(MakePack(mData->File(L"game.tod"), {{L"ui\\logo.png", "old logo", ""}}));
        else
            ASSERT_TRUE(WriteBytes(mData->File(L"game.tod"), std::string(200, '\x17')));
        const std::string sourceBefore = ReadBytes(Source(L"game.tod"));
        const std::string targetBefore = ReadBytes(mData->File(L"game.tod"));

        LogCapture log;
        EXPECT_EQ(L"false", Install()) << c.name << LastError();
        // Each case, whichever pack is bad, fails at opening a hash archive.
        EXPECT_TRUE(log.ErrorContains(L"[RM] Open hash archive failed")) << c.name;

        // The files copied before the merge stay; neither pack changed, both
        // are closed, and no manager is left behind.
        ExpectLoaderAndPackageCopied();
        EXPECT_EQ(sourceBefore, ReadBytes(Source(L"game.tod"))) << c.name;
        EXPECT_EQ(targetBefore, ReadBytes(mData->File(L"game.tod"))) << c.name;
        EXPECT_FALSE(IsOpenElsewhere(Source(L"game.tod"))) << c.name;
        EXPECT_FALSE(IsOpenElsewhere(mData->File(L"game.tod"))) << c.name;
        EXPECT_EQ(nullptr, Kernel::GetResourceManager()) << c.name;
    }
}

TEST_F(PreloadPack, AResourceThatCannotBeDecompressedLeavesTheTargetsCopy)
{
    std::string broken = Compressed(std::string(400, 'b'));
    // Only the bytes after the header are changed, so the block still starts as compressed but
    // cannot be decompressed.
    for (size_t i = Compression::_HEADER_SIZE; i < broken.size(); i++)
        broken[i] = (char) (broken[i] ^ 0x5A);
    WriteLoaderAndPackage();
    ASSERT_TRUE(MakePack(Source(L"game.tod"), {{L"ui\\broken.png", broken, ""}, {L"ui\\logo.png", "new logo", ""}}));
    // The data folder holds a good copy of the resource that will fail to decompress.
    ASSERT_TRUE(MakePack(mData->File(L"game.tod"), {{L"ui\\broken.png", "good copy", ""}}));

    LogCapture log;
    // One unreadable resource is only logged; the call still gives true.
    EXPECT_EQ(L"true", Install()) << LastError();
    EXPECT_TRUE(log.ErrorContains(L"[MC] Read preloaded resource failed: " + KeyName(L"ui\\broken.png")));
    // The broken resource keeps the data folder's copy, and the logo is still added.
    PackContents expected = {
        {KeyName(L"ui\\broken.png"), {"good copy", DigestOf("good copy")}},
        {KeyName(L"ui\\logo.png"), {"new logo", DigestOf("new logo")}},
    };
    EXPECT_EQ(expected, ReadPack(mData->File(L"game.tod")));
}

TEST_F(PreloadPack, AManagerThatWasThereBeforeStays)
{
    ASSERT_TRUE(MakePack(Source(L"game.tod"), {{L"ui\\logo.png", "new logo", ""}}));
    ASSERT_TRUE(MakePack(mData->File(L"game.tod"), {{L"maps\\a.map", "a", ""}}));
    // Constructing the manager makes it the one Kernel returns, as the assertion below checks.
    ResourceManager* existing = new ResourceManager();
    ASSERT_EQ(existing, Kernel::GetResourceManager());
    EXPECT_EQ(L"true", Install()) << LastError();
    EXPECT_EQ(existing, Kernel::GetResourceManager());
    // The install leaves no archive and no stream open on the manager that was already there.
    EXPECT_EQ(0u, existing->GetArchiveCount());
    EXPECT_EQ(0u, existing->GetLiveStreams());
    existing->Release();
    // Two resources: the preloaded logo plus maps\a.map.
    EXPECT_EQ(2u, ReadPack(mData->File(L"game.tod")).size());
}

TEST_F(PreloadPack, ThousandMergesDoNotGrowTheHeap)
{
    // The first resource is compressed so that every merge goes through decompression.
    ASSERT_TRUE(MakePack(Source(L"game.tod"), {{L"ui\\logo.png", Compressed(std::string(300, 'l')), ""},
                                               {L"maps\\a.map", "map", ""}}));
    ASSERT_TRUE(MakePack(mData->File(L"game.tod"), {{L"maps\\b.map", "b", ""}}));
    const String source(Source(L"game.tod").c_str());
    const String target(mData->File(L"game.tod").c_str());
    // A target that does not exist makes the merge fail, so the loop also exercises the failing
    // path.
    const String missing(mData->File(L"missing.tod").c_str());
    const String data(mData->mPath.c_str());
    // One of each first, so that lasting first-use allocations are made.
    ASSERT_TRUE(MergePreloadPack(StringPtr(source), StringPtr(target), StringPtr(data)));
    ASSERT_FALSE(MergePreloadPack(StringPtr(source), StringPtr(missing), StringPtr(data)));

    const _byte logging = sLogEnabled;
    // Turned off so the failing merges write no log lines while the heap is measured, and restored
    // afterwards.
    sLogEnabled = 0;
    HeapUse before = HeapUse::Measure();
    for (int i = 0; i < 1000; i++)
    {
        EXPECT_TRUE(MergePreloadPack(StringPtr(source), StringPtr(target), StringPtr(data)));
        EXPECT_FALSE(MergePreloadPack(StringPtr(source), StringPtr(missing), StringPtr(data)));
    }
    HeapUse after = HeapUse::Measure();
    sLogEnabled = logging;
    // Fewer than 20 new blocks after 2000 calls, so no call may keep even one block for itself.
    EXPECT_LT(after.mBlocks, before.mBlocks + 20);
    EXPECT_EQ(nullptr, Kernel::GetResourceManager());
    // Three resources: the logo and maps\a.map from the preloaded pack, plus maps\b.map.
    EXPECT_EQ(3u, ReadPack(mData->File(L"game.tod")).size());
}
