// What every archive kind does alike, made through the resource manager's
// table of kinds: it holds what it was made with, lists each resource once
// under a name that opens it, answers nothing for a name it lacks, counts
// its streams with its owner, keeps its changes (or refuses them, when it
// is read-only) across a reopening, and a source it cannot use leaves
// nothing listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "Common/MemBuffer.h"
#include "Common/TextReader.h"
#include "Platform/ScratchFolder.h"
#include "Storage/Archive/ArchiveKinds.h"
#include "Storage/ArchiveReading.h"
#include "Storage/ResourceManager.h"
#include "Storage/ResourceManifest.h"
#include "Storage/TestZipBytes.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

typedef std::vector<std::pair<std::wstring, std::string>> Resources;

// What every archive is made with: a text and bytes that hold a zero.
const Resources kSeed = {
    {L"one.txt", "the first resource"},
    {L"two.bin", std::string("\0\x01\xFE two", 7)},
};

// Where an archive's files go, and the manager that makes it.
struct Place
{
    ResourceManager*   mManager;
    std::wstring       mFolder;
    ResourceManifest** mManifest;   // a kind that needs the Kernel's manifest sets it

    std::wstring At(const wchar_t* name) const { return mFolder + L"\\" + name; }

    // An archive of the type opened over the file (or folder) of that name
    // here, for writing or not, its pack beginning at the offset.
    IDataArchive* OpenFile(_dword type, const wchar_t* name, bool writable = false, _qword offset = 0) const
    {
        std::wstring file = At(name);
        ArchiveSource source(L"Res");
        source.mFile     = file.c_str();
        source.mWritable = writable;
        source.mOffset   = offset;
        return mManager->OpenArchive(type, source);
    }
};

void WriteSeed(IDataArchive* archive)
{
    for (const auto& resource : kSeed)
        ASSERT_TRUE(Write(archive, resource.first.c_str(), resource.second));
}

// An archive of the type made from the source, the seed written into it.
IDataArchive* CreateSeeded(const Place& place, _dword type, const ArchiveSource& source)
{
    IDataArchive* archive = place.mManager->CreateArchive(type, source);
    if (archive != nullptr)
        WriteSeed(archive);
    return archive;
}

// Each kind: its type code, whether it takes writes and whether they last
// beyond the archive, how an archive holding the seed is made, how it is
// closed and opened again over the same bytes, and a source it cannot open.
// Every archive is mounted at "Res".

struct DiskKind
{
    static constexpr _dword kType     = IDataArchive::_TYPE_DISK;
    static constexpr bool   kWritable = true;
    static constexpr bool   kLasting  = true;

    static IDataArchive* Make(const Place& place)
    {
        std::wstring folder = place.At(L"disk");
        ArchiveSource source(L"Res");
        source.mFile = folder.c_str();
        return CreateSeeded(place, kType, source);
    }
    static IDataArchive* Reopen(const Place& place, IDataArchive* archive)
    {
        place.mManager->CloseArchive(archive);
        return place.OpenFile(kType, L"disk");
    }
    static IDataArchive* OpenUnusable(const Place& place) { return place.OpenFile(kType, L"missing"); }
};

struct MemKind
{
    static constexpr _dword kType     = IDataArchive::_TYPE_MEM;
    static constexpr bool   kWritable = true;
    static constexpr bool   kLasting  = true;

    static IDataArchive* Make(const Place& place)
    {
        return CreateSeeded(place, kType, ArchiveSource(L"Res"));
    }
    // Through the archive's image.
    static IDataArchive* Reopen(const Place& place, IDataArchive* archive)
    {
        MemBuffer image;
        archive->SaveToImage(image);
        place.mManager->CloseArchive(archive);
        ArchiveSource source(L"Res");
        source.mData = image.GetData();
        source.mSize = image.GetSize();
        return place.mManager->OpenArchive(kType, source);
    }
    static IDataArchive* OpenUnusable(const Place& place)
    {
        const char broken[] = "not an archive image";
        ArchiveSource source(L"Res");
        source.mData = broken;
        source.mSize = sizeof(broken);
        return place.mManager->OpenArchive(kType, source);
    }
};

struct HashKind
{
    static constexpr _dword kType     = IDataArchive::_TYPE_HASH;
    static constexpr bool   kWritable = true;
    static constexpr bool   kLasting  = true;

    static IDataArchive* Make(const Place& place)
    {
        std::wstring file = place.At(L"pack.tod");
        ArchiveSource source(L"Res");
        source.mFile  = file.c_str();
        source.mItems = 8;
        return CreateSeeded(place, kType, source);
    }
    static IDataArchive* Reopen(const Place& place, IDataArchive* archive)
    {
        place.mManager->CloseArchive(archive);
        return place.OpenFile(kType, L"pack.tod", true);
    }
    static IDataArchive* OpenUnusable(const Place& place) { return place.OpenFile(kType, L"missing.tod"); }
};

// The seed as stored zip entries, up to where the central directory would
// begin.
std::string ZipOfSeed()
{
    std::string image;
    for (const auto& resource : kSeed)
    {
        std::string name(resource.first.begin(), resource.first.end());
        Put32(image, 0x04034B50);
        Put16(image, 20);
        Put16(image, 0);   // flags
        Put16(image, 0);   // stored
        Put32(image, 0);   // time and date
        Put32(image, Crc(resource.second));
        Put32(image, (_dword) resource.second.size());
        Put32(image, (_dword) resource.second.size());
        Put16(image, (_dword) name.size());
        Put16(image, 0);   // no extra field
        image += name + resource.second;
    }
    Put32(image, 0x02014B50);
    return image + std::string(64, '\0');
}

// Unpacked into memory: writes change that copy only.
struct ZipKind
{
    static constexpr _dword kType     = IDataArchive::_TYPE_ZIP;
    static constexpr bool   kWritable = true;
    static constexpr bool   kLasting  = false;

    static IDataArchive* Make(const Place& place)
    {
        std::string image = ZipOfSeed();
        ArchiveSource source(L"Res");
        source.mData       = image.data();
        source.mSize       = (_dword) image.size();
        source.mFromMemory = true;
        return place.mManager->OpenArchive(kType, source);
    }
    // From a file holding the same image.
    static IDataArchive* Reopen(const Place& place, IDataArchive* archive)
    {
        place.mManager->CloseArchive(archive);
        WriteBytes(place.At(L"pack.zip"), ZipOfSeed());
        return place.OpenFile(kType, L"pack.zip");
    }
    static IDataArchive* OpenUnusable(const Place& place) { return place.OpenFile(kType, L"missing.zip"); }
};

// The seed packed after 16 bytes of something else, its table in the
// Kernel's manifest.
struct ChunkKind
{
    static constexpr _dword kType     = IDataArchive::_TYPE_CHUNK;
    static constexpr bool   kWritable = false;
    static constexpr bool   kLasting  = false;
    static constexpr _dword kBase     = 16;

    static IDataArchive* Make(const Place& place)
    {
        LoadTable(place);
        return place.OpenFile(kType, L"chunks.bin", false, kBase);
    }
    static IDataArchive* Reopen(const Place& place, IDataArchive* archive)
    {
        place.mManager->CloseArchive(archive);
        return place.OpenFile(kType, L"chunks.bin", false, kBase);
    }
    static IDataArchive* OpenUnusable(const Place& place)
    {
        LoadTable(place);
        return place.OpenFile(kType, L"missing.bin", false, kBase);
    }

    static void LoadTable(const Place& place)
    {
        std::string data(kBase, '-');
        std::string table = "*|[]\r\n";
        for (const auto& resource : kSeed)
        {
            std::string name(resource.first.begin(), resource.first.end());
            table += name + "|000000000000000000000000000000a1|#" + std::to_string(data.size() - kBase) + "|"
                     + std::to_string(resource.second.size()) + "\r\n";
            data += resource.second;
        }
        WriteBytes(place.At(L"chunks.bin"), data);
        *place.mManifest = new ResourceManifest();
        TextReader reader;
        reader.Attach((void*) table.data(), (_dword) table.size(), true);
        EXPECT_TRUE((*place.mManifest)->LoadText(reader));
    }
};

template <class Kind>
class ArchiveContractTest : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        mManager = new ResourceManager();
        mPlace   = {mManager, mFolder, &mManifest};
    }
    void TearDown() override
    {
        mManager->Release();
        if (mManifest != nullptr)
            mManifest->Release();
        ScratchTest::TearDown();
    }

    // The bytes of every resource the archive lists, each read under the
    // name it is listed by, sorted.
    static std::vector<std::string> ListedBytes(IDataArchive* archive)
    {
        std::vector<std::string> bytes;
        for (const std::wstring& name : Names(archive))
            bytes.push_back(Read(archive, name.c_str()));
        std::sort(bytes.begin(), bytes.end());
        return bytes;
    }

    static std::vector<std::string> SortedBytes(const Resources& resources)
    {
        std::vector<std::string> bytes;
        for (const auto& resource : resources)
            bytes.push_back(resource.second);
        std::sort(bytes.begin(), bytes.end());
        return bytes;
    }

    ResourceManager*  mManager  = nullptr;
    ResourceManifest* mManifest = nullptr;
    Place             mPlace;
};

typedef ::testing::Types<DiskKind, MemKind, HashKind, ZipKind, ChunkKind> Kinds;

class KindNames
{
public:
    template <class Kind>
    static std::string GetName(int)
    {
        const ArchiveKind* kind = ArchiveKind::Find(Kind::kType);
        return kind != nullptr ? std::string(kind->mName, kind->mName + wcslen(kind->mName)) : "unknown";
    }
};

} // namespace

TYPED_TEST_SUITE(ArchiveContractTest, Kinds, KindNames);

TYPED_TEST(ArchiveContractTest, HoldsWhatItWasMadeWithAndNothingElse)
{
    IDataArchive* archive = TypeParam::Make(this->mPlace);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->GetType(), TypeParam::kType);
    EXPECT_EQ(archive->IsReadOnly(), !TypeParam::kWritable);
    EXPECT_TRUE(archive->GetPath().EqualsNoCase(L"Res"));
    EXPECT_EQ(this->mManager->GetArchiveCount(), 1u);

    for (const auto& resource : kSeed)
    {
        const wchar_t* name = resource.first.c_str();
        EXPECT_EQ(Read(archive, name), resource.second);
        EXPECT_TRUE(archive->HasResource(name));
        _dword length = 0;
        Hash128 digest;
        EXPECT_TRUE(archive->GetResourceInfo(name, length, digest));
        EXPECT_EQ(length, resource.second.size());
    }
    // Each resource listed once, under a name that opens it.
    EXPECT_EQ(archive->EnumerateResources(nullptr, nullptr, nullptr), kSeed.size());
    EXPECT_EQ(this->ListedBytes(archive), this->SortedBytes(kSeed));

    _dword length = 7;
    Hash128 digest;
    EXPECT_EQ(Read(archive, L"three.txt"), "<none>");
    EXPECT_FALSE(archive->HasResource(L"three.txt"));
    EXPECT_FALSE(archive->GetResourceInfo(L"three.txt", length, digest));
    EXPECT_FALSE(archive->RemoveResource(L"three.txt"));
}

TYPED_TEST(ArchiveContractTest, StreamsCountWithTheirOwnerUntilReleased)
{
    IDataArchive* archive = TypeParam::Make(this->mPlace);
    ASSERT_NE(archive, nullptr);
    IDataStream* first  = archive->OpenStream(L"one.txt");
    IDataStream* second = archive->OpenStream(L"two.bin");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first->GetName().Get(), L"res\\one.txt");
    EXPECT_EQ(this->mManager->GetLiveStreams(), 2u);
    this->mManager->ReleaseStream(first);
    EXPECT_EQ(this->mManager->GetLiveStreams(), 1u);
    this->mManager->ReleaseStream(second);
    EXPECT_EQ(this->mManager->GetLiveStreams(), 0u);
}

TYPED_TEST(ArchiveContractTest, ChangesOrRefusalsLastAsTheKindKeepsThem)
{
    IDataArchive* archive = TypeParam::Make(this->mPlace);
    ASSERT_NE(archive, nullptr);
    const std::string longer = "the first resource, written again longer";
    Resources changed        = kSeed;
    EXPECT_EQ(Write(archive, L"one.txt", longer), TypeParam::kWritable);
    EXPECT_EQ(Write(archive, L"three.txt", "third"), TypeParam::kWritable);
    EXPECT_EQ(archive->RemoveResource(L"two.bin"), TypeParam::kWritable);
    EXPECT_FALSE(archive->RemoveResource(L"two.bin"));   // gone, or never removable
    if (TypeParam::kWritable)
        changed = {{L"one.txt", longer}, {L"three.txt", "third"}};

    // Every name reads as held, or not at all; the listing agrees.
    auto expectHolds = [&](const Resources& held) {
        for (const wchar_t* name : {L"one.txt", L"two.bin", L"three.txt"})
        {
            auto found = std::find_if(held.begin(), held.end(), [&](const auto& r) { return r.first == name; });
            EXPECT_EQ(Read(archive, name), found != held.end() ? found->second : "<none>");
        }
        EXPECT_EQ(this->ListedBytes(archive), this->SortedBytes(held));
    };
    {
        SCOPED_TRACE("as changed");
        expectHolds(changed);
    }
    archive = TypeParam::Reopen(this->mPlace, archive);
    ASSERT_NE(archive, nullptr);
    {
        SCOPED_TRACE("reopened");
        expectHolds(TypeParam::kLasting ? changed : kSeed);
    }
    EXPECT_EQ(this->mManager->GetArchiveCount(), 1u);
}

TYPED_TEST(ArchiveContractTest, SourceItCannotUseLeavesNothingListed)
{
    EXPECT_EQ(TypeParam::OpenUnusable(this->mPlace), nullptr);
    EXPECT_EQ(this->mManager->GetArchiveCount(), 0u);
}

TEST(ArchiveKindsTest, TypesWithoutAWayToMakeThemMakeNothing)
{
    ResourceManager* manager = new ResourceManager();
    // No kind has type 4; chunk and zip archives are only opened.
    EXPECT_EQ(manager->OpenArchive(4, ArchiveSource(L"")), nullptr);
    EXPECT_EQ(manager->CreateArchive(IDataArchive::_TYPE_CHUNK, ArchiveSource(L"")), nullptr);
    EXPECT_EQ(manager->CreateArchive(IDataArchive::_TYPE_ZIP, ArchiveSource(L"")), nullptr);
    EXPECT_EQ(manager->GetArchiveCount(), 0u);
    manager->Release();
}
