// The resource manager: the search order over archive kinds, names refused
// at its boundary, writes that report the archive's answer, moves that keep
// the source when the target refuses, loads through the ".info" companion,
// search paths, archive copies and the leak report.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <functional>
#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/Kernel.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Common/TextReader.h"
#include "Platform/ScratchFolder.h"
#include "Storage/Stream/DataStream.h"
#include "Storage/Archive/HashArchive.h"
#include "Storage/ResourceManager.h"
#include "Storage/ResourceManifest.h"
#include "Support/LogCapture.h"
#include "fixtures/ZipFixture.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// Fixture giving each test a fresh ResourceManager after the scratch folder's setup, and releasing
// it before the base teardown, so no archive or stream of the manager outlives the test.
class ResourceManagerTest : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        mManager = new ResourceManager();
    }
    void TearDown() override
    {
        // The null check lets a test release the manager itself and clear mManager, as the leak
        // test does, without a second Release here.
        if (mManager != nullptr)
            mManager->Release();
        ScratchTest::TearDown();
    }

    std::string Load(const wchar_t* name)
    {
        MemBuffer buffer;
        if (!mManager->LoadResourceData(name, buffer, false))
            return "<none>";
        return std::string((const char*) buffer.GetData(), buffer.GetSize());
    }

    // Writes straight into the given archive, bypassing the manager's choice of archive; both
    // overloads pass an empty Hash128 as the digest.
    bool Write(IDataArchive* archive, const wchar_t* name, const std::string& bytes)
    {
        return archive->WriteResource(name, bytes.data(), (_dword) bytes.size(), Hash128());
    }

    // Writes through the manager, which picks the archive itself; the boolean is the answer of
    // that archive, or false when the name is refused first.
    bool Write(const wchar_t* name, const std::string& bytes)
    {
        return mManager->WriteResource(name, bytes.data(), (_dword) bytes.size(), Hash128());
    }

    ResourceManager* mManager = nullptr;
};

} // namespace

// The kernel slot starts empty; Instance fills it, hands back the same object on a second call,
// and Release empties it again.
TEST(ResourceManagerInstanceTest, InstanceMakesOneManagerAndReleaseClearsTheKernel)
{
    LogCapture log;
    ASSERT_EQ(Kernel::GetInstance()->mResourceManager, nullptr);
    IResourceManager* manager = ResourceManager::Instance();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(Kernel::GetResourceManager(), manager);
    EXPECT_EQ(ResourceManager::Instance(), manager);
    EXPECT_TRUE(log.TraceContains(L"[KL] ResourceManager Created"));
    manager->Release();
    EXPECT_EQ(Kernel::GetInstance()->mResourceManager, nullptr);
    // No stream was opened, so the release ends with the no-leak line rather than a leak count.
    EXPECT_TRUE(log.TraceContains(L"[RD] Congratulations! No data stream leaks!"));
}

TEST_F(ResourceManagerTest, SearchOrderOverNamedUnnamedAndAbsoluteNames)
{
    // Two folders: "disk" is served through a disk archive, "outside" only through an absolute
    // name.
    ASSERT_TRUE(CreateDirectoryW(At(L"disk").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(At(L"outside").c_str(), nullptr));
    WriteBytes(At(L"disk\\x.lua"), "disk lua");
    WriteBytes(At(L"disk\\x.txt"), "disk txt");
    WriteBytes(At(L"outside\\x.lua"), "file system");
    // A memory archive named "lua" is consulted only for names with that extension, and the entry
    // is stored without it: "x" here answers "x.lua".
    IDataArchive* lua  = mManager->CreateMemArchive(L"", L"lua");
    IDataArchive* disk = mManager->OpenDiskArchive(L"", At(L"disk").c_str(), L"", nullptr);
    ASSERT_NE(lua, nullptr);
    ASSERT_NE(disk, nullptr);
    ASSERT_TRUE(Write(lua, L"x", "memory lua"));
    // Archive names match without regard to case, and the empty name finds no archive.
    EXPECT_EQ(mManager->FindArchive(L"LUA"), lua);
    EXPECT_EQ(mManager->FindArchive(L""), nullptr);

    // "X.LUA" reaches the "lua" archive's "x"; "x.txt" has no named archive, so the unnamed disk
    // archive answers.
    EXPECT_EQ(Load(L"X.LUA"), "memory lua");
    EXPECT_EQ(Load(L"x.txt"), "disk txt");
    // The named archive is reached only by its extension.
    ASSERT_TRUE(Write(lua, L"only.lua", "m"));
    // The extension is "txt", so the "lua" archive holding "only.lua" is never asked, and the disk
    // has no such file.
    EXPECT_FALSE(mManager->ResourceExists(L"only.lua.txt"));
    // The archive's own remove accepts the full name; with the memory entry gone the same load
    // falls through to the disk archive.
    ASSERT_TRUE(lua->RemoveResource(L"x.lua"));
    EXPECT_EQ(Load(L"x.lua"), "disk lua");
    // A disk archive in the list: no fallback to the current directory.
    WriteBytes(At(L"cwd.txt"), "cwd");
    // The file exists in the current directory, but with a disk archive listed the search ends
    // without looking there.
    EXPECT_FALSE(mManager->ResourceExists(L"cwd.txt"));

    // An absolute name reaches the file system only in a local-path scope.
    std::wstring absolute = At(L"outside\\x.lua");
    LogCapture log;
    // Outside a LocalPathScope an absolute name is refused before any archive or file is touched,
    // and a trace line says so.
    EXPECT_EQ(Load(absolute.c_str()), "<none>");
    EXPECT_TRUE(log.TraceContains(L"[RM] Unsafe resource name refused"));
    {
        // Inside the scope the same absolute name is opened from the file system directly.
        ResourceManager::LocalPathScope scope;
        EXPECT_EQ(Load(absolute.c_str()), "file system");
        IDataStream* stream = mManager->OpenResource(absolute.c_str());
        ASSERT_NE(stream, nullptr);
        std::wstring lower = absolute;
        // Only A to Z are lowered, to match the name the opened stream reports for the absolute
        // path.
        for (wchar_t& c : lower)
            c = (c >= L'A' && c <= L'Z') ? (wchar_t) (c + 32) : c;
        EXPECT_EQ(std::wstring(stream->GetName().Get()), lower);
        mManager->ReleaseStream(stream);
    }
    // The stream opened in the scope was released, so none stay counted.
    EXPECT_EQ(mManager->GetLiveStreams(), 0u);
}

// With no archive at all, reads, copies, compares, moves, writes and deletes all act on files in
// the current directory.
TEST_F(ResourceManagerTest, WithoutArchivesTheCurrentDirectoryServes)
{
    WriteBytes(At(L"a.txt"), "abc");
    EXPECT_EQ(Load(L"a.txt"), "abc");
    EXPECT_TRUE(mManager->CopyResource(L"a.txt", L"c.txt"));
    EXPECT_EQ(ReadBytes(At(L"c.txt")), "abc");
    EXPECT_TRUE(mManager->CompareResources(L"a.txt", L"c.txt"));
    // A move leaves no source behind: c.txt is gone and d.txt holds its bytes.
    EXPECT_TRUE(mManager->MoveResource(L"c.txt", L"d.txt"));
    EXPECT_FALSE(PathExists(At(L"c.txt")));
    EXPECT_EQ(ReadBytes(At(L"d.txt")), "abc");
    EXPECT_TRUE(Write(L"new.txt", "n"));
    EXPECT_EQ(ReadBytes(At(L"new.txt")), "n");
    EXPECT_TRUE(mManager->DeleteResource(L"new.txt"));
    EXPECT_FALSE(PathExists(At(L"new.txt")));
}

// A disk archive serves "x.info" until a memory archive named "info" exists; from then on that
// archive alone answers ".info" names, even while it is empty.
TEST_F(ResourceManagerTest, InfoArchiveEndsTheSearchForInfoNames)
{
    ASSERT_TRUE(CreateDirectoryW(At(L"disk").c_str(), nullptr));
    WriteBytes(At(L"disk\\x.info"), "on disk");
    ASSERT_NE(mManager->OpenDiskArchive(L"", At(L"disk").c_str(), L"", nullptr), nullptr);
    EXPECT_EQ(Load(L"x.info"), "on disk");
    IDataArchive* info = mManager->CreateMemArchive(L"", L"info");
    // The disk still holds x.info, yet the load fails: the empty "info" archive ends the search.
    EXPECT_EQ(Load(L"x.info"), "<none>");
    ASSERT_TRUE(Write(info, L"x", "in memory"));
    EXPECT_EQ(Load(L"x.info"), "in memory");
}

// Writes go to one archive chosen by the manager, and the manager returns that archive's answer
// rather than trying another.
TEST_F(ResourceManagerTest, WritesReportTheAnswerOfTheArchiveReached)
{
    ASSERT_TRUE(CreateDirectoryW(At(L"disk").c_str(), nullptr));
    IDataArchive* disk = mManager->OpenDiskArchive(L"", At(L"disk").c_str(), L"", nullptr);
    ASSERT_NE(disk, nullptr);
    IDataArchive* hash = mManager->CreateHashArchive(L"", At(L"w.tod").c_str(), 8);
    ASSERT_NE(hash, nullptr);

    // Writes reach the newest unnamed archive; loose writes pass hash
    // archives over.
    ASSERT_TRUE(Write(L"packed.bin", "p"));
    // The hash archive was made after the disk archive, so as the newest unnamed archive it takes
    // the plain write.
    EXPECT_TRUE(hash->HasResource(L"packed.bin"));
    EXPECT_FALSE(disk->HasResource(L"packed.bin"));
    // A loose write passes hash archives over and lands in the disk archive's folder.
    ASSERT_TRUE(mManager->WriteLooseResource(L"loose.bin", "l", 1, Hash128()));
    EXPECT_EQ(ReadBytes(At(L"disk\\loose.bin")), "l");
    EXPECT_FALSE(hash->HasResource(L"loose.bin"));

    // A read-only pack refuses: the manager says so, and nothing is written
    // elsewhere.
    IDataArchive* readOnly = mManager->OpenHashArchive(L"", At(L"w.tod").c_str(), false, 0, 0);
    // A second, read-only archive over the same pack becomes the newest unnamed archive, so the
    // next write reaches it.
    ASSERT_NE(readOnly, nullptr);
    // The refusal is reported, and since no other archive is tried the name exists nowhere
    // afterwards.
    EXPECT_FALSE(Write(L"refused.bin", "r"));
    EXPECT_FALSE(mManager->ResourceExists(L"refused.bin"));

    // A move whose target refuses keeps its source.
    ASSERT_TRUE(mManager->WriteLooseResource(L"source.txt", "s", 1, Hash128()));
    // The copy into the target reaches the read-only pack and fails, so the source file is not
    // deleted.
    EXPECT_FALSE(mManager->MoveResource(L"source.txt", L"target.txt"));
    EXPECT_EQ(ReadBytes(At(L"disk\\source.txt")), "s");
    mManager->CloseArchive(readOnly);
    // CloseArchive takes the pointer by reference and clears it.
    EXPECT_EQ(readOnly, nullptr);
    mManager->CloseArchive(hash);
    // With both packs closed only the disk archive is left, so the move writes the target there
    // and then removes the source.
    EXPECT_TRUE(mManager->MoveResource(L"source.txt", L"target.txt"));
    EXPECT_FALSE(PathExists(At(L"disk\\source.txt")));
    EXPECT_EQ(ReadBytes(At(L"disk\\target.txt")), "s");
    // A move onto a name that differs only in case keeps the bytes readable; the following read
    // shows the file still holds "s".
    EXPECT_TRUE(mManager->MoveResource(L"target.txt", L"TARGET.txt"));
    EXPECT_EQ(ReadBytes(At(L"disk\\target.txt")), "s");
    // One archive remains: the disk archive, since both packs were closed.
    EXPECT_EQ(mManager->GetArchiveCount(), 1u);
}

// Every name below would leave the served folder, name a drive or share, use an alternate data
// stream, or start at a root; each must be refused by every path that writes, deletes, opens,
// copies or moves.
TEST_F(ResourceManagerTest, UnsafeNamesAreRefusedAndNothingLandsOutside)
{
    ASSERT_TRUE(CreateDirectoryW(At(L"data").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(At(L"data\\inner").c_str(), nullptr));
    WriteBytes(At(L"victim.txt"), "keep");
    WriteBytes(At(L"data\\inner\\victim.txt"), "keep");
    // Several names only climb out after a step inward, such as "a\\..\\..\\x" and
    // "inner\\..\\..\\victim.txt", so checking only the first component would let them pass.
    const wchar_t* names[] = {L"..\\..\\x",        L"..\\victim.txt", L"c:\\x",      L"C:x",     L"\\\\srv\\x",
                              L"a.txt:s",          L"\\x",            L"/x",         L"a\\..\\..\\x",
                              L". .\\x",           L"...\\x",         L"inner\\..\\..\\victim.txt"};
    // Round 0 runs with no archive, where the current directory serves; round 1 runs from
    // data\\inner with a disk archive over data, so a relative climb has somewhere real to land.
    for (int round = 0; round < 2; round++)
    {
        // First with no archive (the current directory's fallback), then
        // with a disk archive over "data" as the current directory.
        if (round == 1)
        {
            ASSERT_TRUE(SetCurrentDirectoryW(At(L"data\\inner").c_str()));
            ASSERT_NE(mManager->OpenDiskArchive(L"", At(L"data").c_str(), L"", nullptr), nullptr);
        }
        for (const wchar_t* name : names)
        {
            // The round and name go into the failure message, so a failing case shows which pass
            // and which input broke.
            EXPECT_FALSE(Write(name, "evil")) << round << " " << name;
            EXPECT_FALSE(mManager->WriteLooseResource(name, "e", 1, Hash128())) << name;
            EXPECT_FALSE(mManager->DeleteResource(name)) << name;
            EXPECT_EQ(mManager->OpenResource(name), nullptr) << name;
            // The copy source exists in round 0, so a refusal there comes from the target name
            // alone.
            EXPECT_FALSE(mManager->CopyResource(L"victim.txt", name)) << name;
            EXPECT_FALSE(mManager->MoveResource(name, L"moved.txt")) << name;
        }
    }
    // Back in the scratch folder, so the checks below read it rather than data\\inner.
    ASSERT_TRUE(SetCurrentDirectoryW(mFolder.c_str()));
    EXPECT_EQ(ReadBytes(At(L"victim.txt")), "keep");
    EXPECT_EQ(ReadBytes(At(L"data\\inner\\victim.txt")), "keep");
    // The scratch folder holds exactly what the test made; any escaped write would add an entry
    // here.
    EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"data", L"victim.txt"}));
    EXPECT_FALSE(PathExists(At(L"..\\x")));
    EXPECT_FALSE(PathExists(At(L"x")));
    EXPECT_FALSE(PathExists(At(L"data\\moved.txt")));
    // A ".." that stays inside is fine.
    EXPECT_TRUE(Write(L"inner\\..\\fine.txt", "f"));
    // The disk archive over data is still open from round 1, so the write that climbs back to
    // data's root lands at data\\fine.txt.
    EXPECT_EQ(ReadBytes(At(L"data\\fine.txt")), "f");
}

// Windows device names in any component, with or without an extension, and components ending in a
// dot or space are refused; Windows strips such endings, so "a.txt." would otherwise reach the
// real data\\a.txt.
TEST_F(ResourceManagerTest, DeviceNamesAndStrippedEndingsAreRefusedAtTheBoundary)
{
    ASSERT_TRUE(CreateDirectoryW(At(L"data").c_str(), nullptr));
    WriteBytes(At(L"data\\a.txt"), "real");
    ASSERT_TRUE(SetCurrentDirectoryW(At(L"data").c_str()));
    ASSERT_NE(mManager->OpenDiskArchive(L"", At(L"data").c_str(), L"", nullptr), nullptr);
    const wchar_t* names[] = {L"con",     L"nul",        L"aux.txt", L"prn",   L"sub\\com1.bin", L"lpt1",
                              L"conout$", L"CONIN$",     L"com9.x",  L"LPT3",  L"nul\\a.txt",   L"a.txt.",
                              L"a.txt ",  L"sub.\\a.txt", L"sub \\a"};
    for (const wchar_t* name : names)
    {
        // A fresh capture for each name, so the refusal trace checked below belongs to that name.
        LogCapture log;
        EXPECT_FALSE(mManager->ResourceExists(name)) << name;
        EXPECT_EQ(mManager->OpenResource(name), nullptr) << name;
        _dword length = 0;
        Hash128 digest;
        EXPECT_FALSE(mManager->GetResourceInfo(name, length, digest)) << name;
        EXPECT_FALSE(Write(name, "evil")) << name;
        EXPECT_FALSE(mManager->DeleteResource(name)) << name;
        // Every one of the five calls meets the same refusal, which logs the trace line.
        EXPECT_TRUE(log.TraceContains(L"[RM] Unsafe resource name refused")) << name;
    }
    // Back in the scratch folder before checking that data\\a.txt kept its bytes and nothing new
    // appeared beside data.
    ASSERT_TRUE(SetCurrentDirectoryW(mFolder.c_str()));
    EXPECT_EQ(ReadBytes(At(L"data\\a.txt")), "real");
    EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"data"}));
    // Names that only look like devices are served.
    EXPECT_TRUE(Write(L"console\\com10.txt", "c"));
    // Neither "console" nor "com10" is a device name, so the write and the read back both go
    // through.
    EXPECT_EQ(Load(L"console\\com10.txt"), "c");
}

// LoadResource with true loads the ".info" companion beside the resource; the failure counter
// counts failed loads until it is reset.
TEST_F(ResourceManagerTest, InfoCompanionsLoadWithTheirOwnNamesAndFailuresAreCounted)
{
    ASSERT_TRUE(CreateDirectoryW(At(L"disk").c_str(), nullptr));
    // The disk archive is mounted at path "res", which leads the names of the streams it gives.
    ASSERT_NE(mManager->OpenDiskArchive(L"res", At(L"disk").c_str(), L"", nullptr), nullptr);
    WriteBytes(At(L"disk\\plain.dat"), "plain");
    // Only the companions exist; there is no rN.dat itself, so each load succeeds on its ".info"
    // file alone.
    for (int i = 0; i < 200; i++)
        WriteBytes(At(L"disk\\r" + std::to_wstring(i) + L".dat.info"), "info " + std::to_string(i));
    for (int i = 0; i < 200; i++)
    {
        // Names are relative to the archive; its path leads the streams' names.
        std::wstring name = L"R" + std::to_wstring(i) + L".dat";
        MemBuffer data, info;
        // The marker name shows that the data buffer is left untouched when only the companion is
        // found.
        data.SetName(L"untouched");
        ASSERT_TRUE(mManager->LoadResource(name.c_str(), data, info, true)) << i;
        // The companion's buffer carries the resource's name, not the ".info" file's, lowered and
        // led by the archive's path.
        EXPECT_EQ(std::wstring(info.GetName().Get()), L"res\\r" + std::to_wstring(i) + L".dat") << i;
        EXPECT_EQ(std::string((const char*) info.GetData(), info.GetSize()), "info " + std::to_string(i));
        EXPECT_STREQ(data.GetName().Get(), L"untouched");
        EXPECT_EQ(data.GetSize(), 0u);
    }
    MemBuffer data, info;
    // A leading "./" and upper case are taken off: the name lands on res\\plain.dat, as the
    // buffer's name shows.
    ASSERT_TRUE(mManager->LoadResource(L"./PLAIN.dat", data, info, false));
    EXPECT_STREQ(data.GetName().Get(), L"res\\plain.dat");
    // The 201 loads above all succeeded, so nothing was counted.
    EXPECT_EQ(mManager->GetLoadFailures(), 0u);

    LogCapture log;
    // Neither the resource nor a companion exists, so the load fails and adds one failure.
    EXPECT_FALSE(mManager->LoadResource(L"dir\\missing.dat", data, info, true));
    EXPECT_EQ(mManager->GetLoadFailures(), 1u);
    EXPECT_TRUE(log.TraceContains(L"[RM] Load resource failed : dir\\missing.dat"));
    // The trace gives the failed name and a load stack whose first line is that same name.
    EXPECT_TRUE(log.TraceContains(L"[RM] Load Stack : [0] dir\\missing.dat"));
    // The companion's name never appears in the log, so the trace only names what the caller asked
    // for.
    EXPECT_FALSE(log.TraceContains(L"missing.dat.info"));
    // LoadResourceData with true counts its failure as well, bringing the count to two.
    EXPECT_FALSE(mManager->LoadResourceData(L"dir\\missing.dat", data, true));
    EXPECT_EQ(mManager->GetLoadFailures(), 2u);
    mManager->ResetLoadFailures();
    EXPECT_EQ(mManager->GetLoadFailures(), 0u);
    // 203 loads ran in this test and none left a stream open.
    EXPECT_EQ(mManager->GetLiveStreams(), 0u);
}

// Search paths are kept once each in a normalised form with a use count; a bare name is tried
// under each path, the newest first.
TEST_F(ResourceManagerTest, SearchPathsWidenBareNamesNewestFirst)
{
    mManager->AddSearchPath(L"Data/UI");
    mManager->AddSearchPath(L"data\\ui");
    // The removal matches regardless of case and slashes, and only lowers the use count from 2 to
    // 1, so the path stays.
    mManager->RemoveSearchPath(L"DATA/UI");
    ASSERT_EQ(mManager->GetSearchPathCount(), 1u);
    EXPECT_STREQ(mManager->GetSearchPath(0).Get(), L"data\\ui");
    EXPECT_EQ(mManager->GetSearchPathUses(L"data/ui"), 1u);
    // An index past the end gives an empty string.
    EXPECT_STREQ(mManager->GetSearchPath(1).Get(), L"");
    mManager->AddSearchPath(L"data\\old");

    // An unnamed memory archive with an empty path holds the full names that the search paths
    // build.
    IDataArchive* all = mManager->CreateMemArchive(L"", L"");
    ASSERT_TRUE(Write(all, L"data\\ui\\a.png", "ui"));
    ASSERT_TRUE(Write(all, L"data\\old\\a.png", "old"));
    ASSERT_TRUE(Write(all, L"data\\old\\b.png", "old b"));
    // Both paths hold a.png; the newest, data\\old, wins.
    EXPECT_EQ(Load(L"a.png"), "old");
    EXPECT_EQ(Load(L"b.png"), "old b");
    mManager->RemoveSearchPath(L"data\\old");
    EXPECT_EQ(Load(L"a.png"), "ui");
    EXPECT_EQ(Load(L"b.png"), "<none>");
    // A mounted archive answers for the part below its path.
    IDataArchive* mounted = mManager->CreateMemArchive(L"Data/UI", L"");
    // The entry is written below the mount, so its stored name is just "c.png".
    ASSERT_TRUE(Write(mounted, L"c.png", "mounted"));
    EXPECT_EQ(Load(L"c.png"), "mounted");
    EXPECT_EQ(Load(L"data\\ui\\c.png"), "<none>");
    mManager->ClearSearchPaths();
    EXPECT_EQ(mManager->GetSearchPathCount(), 0u);
    EXPECT_EQ(Load(L"a.png"), "<none>");
}

TEST_F(ResourceManagerTest, ArchivesCopyAndMoveIntoEachOther)
{
    IDataArchive* source = mManager->CreateMemArchive(L"", L"");
    ASSERT_TRUE(Write(source, L"a.txt", "aaa"));
    ASSERT_TRUE(Write(source, L"dir\\b.txt", "bb"));
    IDataArchive* pack = mManager->CreateHashArchive(L"", At(L"p.tod").c_str(), 8);
    ASSERT_NE(pack, nullptr);
    // A copy leaves the source's two entries in place while the pack gains them, folders included.
    mManager->CopyArchiveTo(source, pack);
    EXPECT_TRUE(pack->HasResource(L"dir\\b.txt"));
    EXPECT_EQ(source->EnumerateResources(nullptr, nullptr, nullptr), 2u);

    ASSERT_TRUE(CreateDirectoryW(At(L"disk").c_str(), nullptr));
    IDataArchive* disk = mManager->CreateDiskArchive(L"", At(L"disk").c_str());
    ASSERT_NE(disk, nullptr);
    // A move empties the source, and the disk archive writes the entries as files, making the
    // "dir" subfolder on the way.
    mManager->MoveArchiveTo(source, disk);
    EXPECT_EQ(source->EnumerateResources(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(ReadBytes(At(L"disk\\dir\\b.txt")), "bb");

    // Disk to disk copies the files.
    IDataArchive* other = mManager->CreateDiskArchive(L"", At(L"other").c_str());
    // The "other" folder was never created by the test; CreateDiskArchive made it.
    ASSERT_NE(other, nullptr);
    // Copying from a disk archive copies its files and leaves them in place on both sides.
    mManager->CopyArchiveTo(disk, other);
    EXPECT_EQ(ReadBytes(At(L"other\\a.txt")), "aaa");
    EXPECT_EQ(ReadBytes(At(L"disk\\a.txt")), "aaa");
    // A null source is accepted, and no stream is left open by it.
    mManager->CopyArchiveTo(nullptr, other);
    EXPECT_EQ(mManager->GetLiveStreams(), 0u);
}

// The count of open callbacks and the last name they saw, reset only by the process, since this
// file sets the callback once.
static int sOpenCalls = 0;
static std::wstring sOpenName;

// Records each call and answers whether a stream came with it.
static bool RecordOpen(StringPtr name, IDataStream* stream)
{
    sOpenCalls++;
    sOpenName = name.Get();
    return stream != nullptr;
}

TEST_F(ResourceManagerTest, OpenCallbackAndInfoAndDeletion)
{
    IDataArchive* memory = mManager->CreateMemArchive(L"", L"");
    Hash128 digest = Hash128::ConstructFromWords(9, 8, 7, 6);
    // The write goes through the manager, and the name is stored lowered with backslashes, as the
    // archive's own lookup below shows.
    ASSERT_TRUE(mManager->WriteResource(L"Some/File.BIN", "12345", 5, digest));
    EXPECT_TRUE(memory->HasResource(L"some\\file.bin"));
    mManager->SetOpenCallback(&RecordOpen);
    // The "./" segment is removed before the lookup, and the callback sees the name already
    // normalised.
    IDataStream* stream = mManager->OpenResource(L"some/./file.bin");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(sOpenCalls, 1);
    EXPECT_EQ(sOpenName, L"some\\file.bin");
    // GrabStream adds a reference and returns the same pointer.
    IDataStream* extra = mManager->GrabStream(stream);
    EXPECT_EQ(extra, stream);
    // The first release returns false because the grabbed reference remains, and it clears the
    // caller's pointer.
    EXPECT_FALSE(mManager->ReleaseStream(stream));
    EXPECT_EQ(stream, nullptr);
    // Releasing the now-null pointer does nothing and returns false.
    EXPECT_FALSE(mManager->ReleaseStream(stream));
    // The last reference goes, so this release returns true.
    EXPECT_TRUE(mManager->ReleaseStream(extra));
    mManager->SetOpenCallback(nullptr);

    _dword length = 0;
    Hash128 found;
    // Length and digest come back as they were written: 5 bytes and the words 9, 8, 7, 6.
    ASSERT_TRUE(mManager->GetResourceInfo(L"some\\file.bin", length, found));
    EXPECT_EQ(length, 5u);
    EXPECT_TRUE(found.Equals(digest));
    EXPECT_TRUE(mManager->DeleteResource(L"some\\file.bin"));
    // A second delete finds nothing and returns false.
    EXPECT_FALSE(mManager->DeleteResource(L"some\\file.bin"));
    EXPECT_FALSE(mManager->ResourceExists(L"some\\file.bin"));
    EXPECT_EQ(mManager->GetLiveStreams(), 0u);
}

// Streams still open when the manager is released are counted in an error, the archives are still
// destroyed, and each stream remains usable until it is released on its own.
TEST_F(ResourceManagerTest, LeaksAreReportedAndArchivesStillDestroyed)
{
    IDataArchive* memory = mManager->CreateMemArchive(L"", L"");
    ASSERT_TRUE(Write(memory, L"a", "a"));
    IDataStream* first  = mManager->OpenResource(L"a");
    // An empty memory stream of 4 bytes counts as a live stream too, making two leaks.
    IDataStream* second = mManager->CreateEmptyMemStream(L"e", 4, Hash128());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    LogCapture log;
    mManager->Release();
    // Cleared so TearDown does not release the manager a second time.
    mManager = nullptr;
    // A line of 76 dashes sets the leak report apart in the trace.
    EXPECT_TRUE(log.TraceContains(std::wstring(76, L'-')));
    EXPECT_TRUE(log.ErrorContains(L"[RD] Caution! DataStream leaks : 2"));
    EXPECT_EQ(Kernel::GetInstance()->mResourceManager, nullptr);
    // The memory stream keeps its own block.
    char byte = 0;
    // The memory stream still reads its byte after its archive is gone, so it holds its own
    // reference to the block.
    EXPECT_TRUE(first->Read(&byte, 1, 0));
    EXPECT_EQ(byte, 'a');
    // With the manager gone, the streams are released through DataStream directly.
    DataStream::Release(first);
    DataStream::Release(second);
}

// A memory archive saved as an image and reopened through the manager gives back its entries; an
// image that cannot be read yields null, an error line and no archive.
TEST_F(ResourceManagerTest, MemoryImagesThroughTheManager)
{
    IDataArchive* source = mManager->CreateMemArchive(L"", L"");
    ASSERT_TRUE(Write(source, L"ui\\x.png", "12345"));
    ASSERT_TRUE(Write(source, L"empty", ""));
    MemBuffer image;
    // The image is taken before the close, so the copy does not depend on the source archive.
    source->SaveToImage(image);
    mManager->CloseArchive(source);
    // Named "png", the copy is consulted for ".png" names only.
    IDataArchive* copy = mManager->OpenMemArchive(L"", L"png", image.GetData(), image.GetSize());
    ASSERT_NE(copy, nullptr);
    // Two entries were written but the copy enumerates one; the zero-length "empty" is not among
    // the entries counted.
    EXPECT_EQ(copy->EnumerateResources(nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(Load(L"ui\\x.png"), "12345");

    LogCapture log;
    std::string broken = "\x05\x00\x00\x00x";
    // The bytes do not form a readable image, so no archive is made.
    EXPECT_EQ(mManager->OpenMemArchive(L"p", L"n", broken.data(), (_dword) broken.size()), nullptr);
    EXPECT_TRUE(log.ErrorContains(L"[RM] Open memory archive failed : p, n"));
    // Only the copy is counted; the failed open added no archive.
    EXPECT_EQ(mManager->GetArchiveCount(), 1u);
    // A chunk archive is not created here; the call returns null.
    EXPECT_EQ(mManager->CreateChunkArchive(L"", L"x"), nullptr);
}

// Each factory logs one line with its arguments in a fixed order: a trace line on success, an
// error line on failure.
TEST_F(ResourceManagerTest, NamedFactoriesLogTheirLinesWithTheirValuesInOrder)
{
    // A plain file named "file", so any folder below it can never be created: "file\\sub" and
    // "file\\x.tod" always fail.
    WriteBytes(At(L"file"), "not a folder");
    std::wstring folder = At(L"disk"), pack = At(L"h.tod"), top = At(L"top.tod"), missing = At(L"file\\x.tod");
    std::wstring blocked = At(L"file\\sub");
    IResourceManager* m  = mManager;
    // One row per factory call: a label, the call, the expected log line, and whether an archive
    // should come back.
    struct Case
    {
        const char*                   mWhat;
        std::function<IDataArchive*()> mMake;
        std::wstring                  mLine;
        bool                          mMade;
    };
    // The order matters: "hash created" writes h.tod that the later opens read, and "pair created"
    // writes top.tod that "pair opened" reads.
    const Case cases[] = {
        {"disk created", [&] { return m->CreateDiskArchive(L"m", folder.c_str()); },
         L"[RM] Create disk archive successful : " + folder + L" => m", true},
        {"disk not created", [&] { return m->CreateDiskArchive(L"m", blocked.c_str()); },
         L"[RM] Create disk archive failed : " + blocked + L" => m", false},
        {"disk opened", [&] { return m->OpenDiskArchive(L"m", folder.c_str(), L"", nullptr); },
         L"[RM] Open disk archive successful : m, " + folder + L", ", true},
        {"disk not opened", [&] { return m->OpenDiskArchive(L"m", blocked.c_str(), folder.c_str(), nullptr); },
         L"[RM] Open disk archive failed : m, " + blocked + L", " + folder, false},
        {"memory created", [&] { return m->CreateMemArchive(L"m", L"n"); },
         L"[RM] Create memory archive successful : m", true},
        {"hash created", [&] { return m->CreateHashArchive(L"m", pack.c_str(), 8); },
         L"[RM] Create hash archive successful : " + pack + L" => m", true},
        {"hash not created", [&] { return m->CreateHashArchive(L"m", missing.c_str(), 8); },
         L"[RM] Create hash archive failed : " + missing + L" => m", false},
        {"hash opened", [&] { return m->OpenHashArchive(L"m", pack.c_str(), false, 8, 0); },
         L"[RM] Open hash archive successful : " + pack + L" => m", true},
        {"hash not opened", [&] { return m->OpenHashArchive(L"m", missing.c_str(), false, 8, 0); },
         L"[RM] Open hash archive failed : " + missing + L" => m", false},
        {"pair created", [&] { return m->CreateHashArchivePair(L"m", top.c_str(), pack.c_str(), 8, 0); },
         L"[RM] Create hash archive successful : " + top + L", " + pack + L", m", true},
        {"pair not created", [&] { return m->CreateHashArchivePair(L"m", top.c_str(), missing.c_str(), 8, 0); },
         L"[RM] Create hash archive failed : " + top + L", " + missing + L", m", false},
        {"pair opened", [&] { return m->OpenHashArchivePair(L"m", top.c_str(), pack.c_str(), 8, 0, 0); },
         L"[RM] Open hash archive successful : " + top + L", " + pack + L", m", true},
        {"pair not opened", [&] { return m->OpenHashArchivePair(L"m", missing.c_str(), pack.c_str(), 8, 0, 0); },
         L"[RM] Open hash archive failed : " + missing + L", " + pack + L", m", false},
        {"chunk not opened", [&] { return m->OpenChunkArchive(L"m", missing.c_str(), false, 0); },
         L"[RM] Open chunk archive failed : " + missing + L" => m", false},
    };
    // Each case gets its own capture, so a line is checked only in the output of its own call.
    for (const Case& c : cases)
    {
        LogCapture log;
        IDataArchive* archive = c.mMake();
        // The label goes with every failure, since the lambda itself prints nothing readable.
        EXPECT_EQ(archive != nullptr, c.mMade) << c.mWhat;
        if (c.mMade)
            EXPECT_TRUE(log.TraceContains(c.mLine)) << c.mWhat;
        else
            EXPECT_TRUE(log.ErrorContains(c.mLine)) << c.mWhat;
        // Each archive is closed again, so that the next case finds its files free.
        m->CloseArchive(archive);
    }
    // Every archive was closed again, failed ones being null.
    EXPECT_EQ(mManager->GetArchiveCount(), 0u);
}

// A chunk archive serves the resources a manifest lists inside one data file, decompressing them
// on the way out, and takes no writes or copies in.
TEST_F(ResourceManagerTest, ChunkArchivesTakeNothingAndGiveDecompressedBytes)
{
    // A data file whose one resource is a compressed block.
    MemBuffer block;
    std::string plain(2000, 'q');
    block.Attach((void*) plain.data(), (_dword) plain.size(), true);
    // 2000 identical bytes are compressed with LZMA in place; the packed bytes become the whole
    // data file.
    ASSERT_TRUE(Compression::CompressBuffer(block, Compression::_METHOD_LZMA));
    std::string packed((const char*) block.GetData(), block.GetSize());
    WriteBytes(At(L"chunks.bin"), packed);
    // The entry c.bin has offset 0 and the packed size as its length, so it covers the whole file.
    std::string manifestText =
        "*|[]\r\nc.bin|00000000000000000000000000000001|#0|" + std::to_string(packed.size()) + "\r\n";
    // A new manifest becomes the kernel's current manifest, as ResourceManifestTest checks, and so
    // holds the listing for chunks.bin.
    ResourceManifest* manifest = new ResourceManifest();
    TextReader reader;
    reader.Attach((void*) manifestText.data(), (_dword) manifestText.size(), true);
    ASSERT_TRUE(manifest->LoadText(reader));
    // With the manifest disabled its name mapping gives nothing, so names are used as given.
    manifest->SetEnabled(false);

    ASSERT_TRUE(CreateDirectoryW(At(L"disk").c_str(), nullptr));
    IDataArchive* disk  = mManager->OpenDiskArchive(L"", At(L"disk").c_str(), L"", nullptr);
    IDataArchive* chunk = mManager->OpenChunkArchive(L"", At(L"chunks.bin").c_str(), false, 0);
    ASSERT_NE(disk, nullptr);
    ASSERT_NE(chunk, nullptr);
    // A second open of the same file with true fails, while the first, with false, succeeded.
    EXPECT_EQ(mManager->OpenChunkArchive(L"", At(L"chunks.bin").c_str(), true, 0), nullptr);

    // A write reaching the chunk archive reports its refusal; a loose write
    // passes it over.
    EXPECT_FALSE(Write(L"w.bin", "w"));
    // The loose write skips the chunk archive and lands in the disk archive's folder.
    EXPECT_TRUE(mManager->WriteLooseResource(L"w.bin", "w", 1, Hash128()));
    EXPECT_EQ(ReadBytes(At(L"disk\\w.bin")), "w");

    IDataArchive* memory = mManager->CreateMemArchive(L"", L"mem");
    // Copying into the chunk archive adds nothing: w.bin from the disk is still missing.
    mManager->CopyArchiveTo(disk, chunk);
    EXPECT_FALSE(chunk->HasResource(L"w.bin"));
    mManager->CopyArchiveTo(chunk, memory);
    // The stream is opened on the memory archive directly, so the bytes checked are the ones the
    // copy stored.
    IDataStream* stream = memory->OpenStream(L"c.bin");
    ASSERT_NE(stream, nullptr);
    MemBuffer copied;
    ASSERT_TRUE(stream->ReadAll(copied, false));
    // The stored bytes equal the 2000 plain bytes, not the packed ones, so the copy decompressed
    // them.
    EXPECT_EQ(std::string((const char*) copied.GetData(), copied.GetSize()), plain);
    mManager->ReleaseStream(stream);
    // Closes the disk, chunk and memory archives in one call.
    mManager->CloseAllArchives();
    EXPECT_EQ(mManager->GetArchiveCount(), 0u);
    manifest->Release();
}

// Reads the process's private commit; if the query fails the counters stay zeroed and the function
// returns 0.
static size_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*) &counters, sizeof(counters));
    return counters.PrivateUsage;
}

// A thousand rounds of zip opens, loads, companion loads and search-path changes must leave
// private memory within 512 KiB of where it stood after warm-up.
TEST_F(ResourceManagerTest, RepeatedOpensAndLoadsDoNotGrowTheHeap)
{
    std::string zip((const char*) kZipFixture, sizeof(kZipFixture));
    WriteBytes(At(L"a.info"), "info");
    // An empty folder serves the current directory, where a.info was just written.
    ASSERT_NE(mManager->OpenDiskArchive(L"", L"", L"", nullptr), nullptr);
    size_t start = 0;
    for (int run = 0; run < 1000; run++)
    {
        // The baseline is taken at round 100, so allocations made once on first use are not
        // counted as growth.
        if (run == 100)
            start = PrivateBytes();
        IDataArchive* archive = mManager->OpenZipArchiveFromMemory(L"", L"", zip.data(), (_dword) zip.size());
        ASSERT_NE(archive, nullptr);
        MemBuffer data, info;
        // The name uses a forward slash and is served by the zip archive opened from memory this
        // round.
        ASSERT_TRUE(mManager->LoadResource(L"data/big.txt", data, info, false));
        // Only a.info exists, so the load succeeds on the companion, whose name is "a".
        ASSERT_TRUE(mManager->LoadResource(L"a", data, info, false));
        ASSERT_STREQ(info.GetName().Get(), L"a");
        mManager->AddSearchPath(L"x\\y");
        mManager->RemoveSearchPath(L"x\\y");
        // Closing each round's zip archive is what lets the heap return to its baseline.
        mManager->CloseArchive(archive);
    }
    EXPECT_LT(PrivateBytes(), start + 512 * 1024);
    EXPECT_EQ(mManager->GetLiveStreams(), 0u);
}

// Eight threads open, grab, read and release streams on one memory entry.
// Each stream holds a reference on the entry's shared block; the references
// must come out exact, or the block is freed under the archive (wrong bytes
// read) or never freed. A failed round still releases its stream, so that the
// live count speaks for the manager alone.
TEST_F(ResourceManagerTest, StreamsFromManyThreadsAreCountedExactly)
{
    // The entry is 64 bytes, so offset 63 read in each thread is its last byte.
    IDataArchive* memory = mManager->CreateMemArchive(L"", L"");
    ASSERT_TRUE(Write(memory, L"shared.bin", std::string(64, 's')));
    std::vector<HANDLE> threads;
    struct Work
    {
        // Each thread runs 2000 rounds and returns its count of failed rounds as its exit code.
        static DWORD WINAPI Run(void* context)
        {
            IResourceManager* manager = static_cast<IResourceManager*>(context);
            DWORD failures = 0;
            for (int i = 0; i < 2000; i++)
            {
                IDataStream* stream = manager->OpenResource(L"shared.bin");
                IDataStream* extra  = manager->GrabStream(stream);
                char byte           = 0;
                // A missing stream, a failed read or a wrong byte each count one failure.
                if (stream == nullptr || !stream->Read(&byte, 1, 63) || byte != 's')
                    failures++;
                // Both releases run even after a failure, so the live count below reflects the
                // manager alone.
                manager->ReleaseStream(stream);
                manager->ReleaseStream(extra);
            }
            return failures;
        }
    };
    // The manager is each thread's context; all eight start at once.
    for (int t = 0; t < 8; t++)
        threads.push_back(CreateThread(nullptr, 0, &Work::Run, mManager, 0, nullptr));
    for (HANDLE thread : threads)
    {
        ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
        // Starting at 1 means a failed GetExitCodeThread shows as a failure rather than as
        // success.
        DWORD failures = 1;
        GetExitCodeThread(thread, &failures);
        EXPECT_EQ(failures, 0u);
        CloseHandle(thread);
    }
    EXPECT_EQ(mManager->GetLiveStreams(), 0u);
    // The archive's reference and this stream's, no more, no fewer.
    IDataStream* stream = mManager->OpenResource(L"shared.bin");
    ASSERT_NE(stream, nullptr);
    // The stream's data is the shared block, so its count can be read through the stream.
    EXPECT_EQ(Memory::GetSharedReferences(const_cast<_byte*>(stream->GetData())), 2u);
    mManager->ReleaseStream(stream);
}

// A memory or zip archive closed while another thread releases streams on
// one of its entries: the entry's block keeps exactly the reference of the
// stream still held here (the zip archive gives its blocks to the pool).
TEST_F(ResourceManagerTest, ClosingAnArchiveWhileItsStreamsAreReleasedElsewhereKeepsCountsExact)
{
    struct Work
    {
        // The manager that releases the streams, the streams to release, and how many have been
        // released so far, read by the main thread as it waits.
        IResourceManager*         mManager;
        std::vector<IDataStream*> mStreams;
        volatile LONG             mReleased;

        static DWORD WINAPI Run(void* context)
        {
            Work* work = static_cast<Work*>(context);
            for (IDataStream*& stream : work->mStreams)
            {
                // The pointer is passed by reference, so each slot is cleared as it is released.
                work->mManager->ReleaseStream(stream);
                // The interlocked increment lets the main thread see progress without a lock.
                InterlockedIncrement(&work->mReleased);
            }
            return 0;
        }
    };
    std::string zip((const char*) kZipFixture, sizeof(kZipFixture));
    const struct
    {
        bool           mZip;
        const wchar_t* mEntry;
    } cases[] = {{false, L"entry.bin"}, {true, L"img.png"}};
    // The memory case writes its entry first; the zip case reads img.png from the fixture.
    for (const auto& c : cases)
    {
        // A hundred rounds give the close many chances to fall at different points of the other
        // thread's releases.
        for (int round = 0; round < 100; round++)
        {
            IDataArchive* archive = c.mZip
                                        ? mManager->OpenZipArchiveFromMemory(L"", L"", zip.data(), (_dword) zip.size())
                                        : mManager->CreateMemArchive(L"", L"");
            ASSERT_NE(archive, nullptr);
            if (!c.mZip)
            {
                ASSERT_TRUE(Write(archive, c.mEntry, "x"));
            }
            // This stream is held across the close; at the end its reference should be the only
            // one left.
            IDataStream* kept = mManager->OpenResource(c.mEntry);
            ASSERT_NE(kept, nullptr);
            // The counter starts at 0 and only the worker raises it.
            Work work{mManager, {}, 0};
            for (int i = 0; i < 64; i++)
                work.mStreams.push_back(mManager->OpenResource(c.mEntry));
            HANDLE thread = CreateThread(nullptr, 0, &Work::Run, &work, 0, nullptr);
            // Close while the other thread is busy releasing.
            while (InterlockedCompareExchange(&work.mReleased, 0, 0) < 16)
            {
            }
            // The close runs while at least 16 of the 64 streams are released and the others may
            // still be in flight.
            mManager->CloseArchive(archive);
            ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
            CloseHandle(thread);
            // The count is read before kept is released, since that release may free the block.
            _dword references = Memory::GetSharedReferences(const_cast<_byte*>(kept->GetData()));
            mManager->ReleaseStream(kept);
            // The assertion comes after the release, so a failing round still releases kept.
            ASSERT_EQ(references, 1u) << (c.mZip ? "zip" : "memory") << ", round " << round;
        }
    }
    // Every stream of every round was released, by the worker or here.
    EXPECT_EQ(mManager->GetLiveStreams(), 0u);
}

TEST_F(ResourceManagerTest, NamesTooLongAreRefusedNotCut)
{
    IDataArchive* memory = mManager->CreateMemArchive(L"", L"");
    // 1023 units is accepted; one more unit makes the name too long.
    std::wstring name(1023, L'a');
    std::wstring longer = name + L"b";
    LogCapture log;
    // The longer name is refused whole, with a trace line, rather than cut to 1023 units and
    // stored.
    EXPECT_FALSE(Write(longer.c_str(), "x"));
    EXPECT_TRUE(log.TraceContains(L"[RM] Resource name too long refused"));
    // The refused write left no entry, so no cut name was stored.
    EXPECT_EQ(memory->EnumerateResources(nullptr, nullptr, nullptr), 0u);
    EXPECT_TRUE(Write(name.c_str(), "x"));
    EXPECT_EQ(Load(name.c_str()), "x");
}
