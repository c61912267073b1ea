// The engine module loaded directly: it is held from its signature check until
// it is loaded, and the libraries it imports come from its own folder only.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "LoadingScreen/Package/EngineModule.h"
#include "LoadingScreen/Package/LoaderSettings.h"
#include "Platform/ScratchFolder.h"
#include "Platform/SystemTestSupport.h"
#include "Support/LogCapture.h"
#include "Support/OwnName.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

std::wstring EngineFixture(const wchar_t* name)
{
    return SystemTest::ProgramFolder() + L"\\engine\\" + name;
}

// What the test seam between the check and the load managed to do.
struct SwapAttempt
{
    std::wstring mReplacement;
    bool         mReplaced = false;
    bool         mDeleted = false;
    bool         mOpenedForWriting = false;
    int          mCalls = 0;
};
SwapAttempt sSwap;

void TrySwap(StringPtr path)
{
    sSwap.mCalls++;
    sSwap.mReplaced = MoveFileExW(sSwap.mReplacement.c_str(), path.Get(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    sSwap.mDeleted = DeleteFileW(path.Get()) != FALSE;
    HANDLE file = CreateFileW(path.Get(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    sSwap.mOpenedForWriting = file != INVALID_HANDLE_VALUE;
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

class EngineModule : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        mRecord = mFolder + L"\\engine-record.txt";
        SetEnvironmentVariableW(L"TAVRO_ENGINE_RECORD", mRecord.c_str());
        sSwap = SwapAttempt();
    }

    void TearDown() override
    {
        EngineModuleTable::sAfterCheck = nullptr;
        mTable.Unload();
        SetEnvironmentVariableW(L"TAVRO_ENGINE_RECORD", nullptr);
        ScratchTest::TearDown();
    }

    std::wstring At(const std::wstring& name) const { return mFolder + L"\\" + name; }

    std::string Record() const { return ReadBytes(mRecord); }

    EngineModuleTable mTable;
    std::wstring      mRecord;
    LogCapture        mLog;
};

} // namespace

TEST_F(EngineModule, TheFileCannotBeSwappedBetweenItsCheckAndItsLoad)
{
    std::wstring path = At(L"game.tob");
    ASSERT_TRUE(CopyFileW(EngineFixture(L"engine-signed.tob").c_str(), path.c_str(), FALSE));
    sSwap.mReplacement = At(L"planted.tob");
    ASSERT_TRUE(CopyFileW(EngineFixture(L"engine-unsigned.tob").c_str(), sSwap.mReplacement.c_str(), FALSE));
    EngineModuleTable::sAfterCheck = &TrySwap;

    ASSERT_TRUE(mTable.LoadTrusted(path.c_str()));
    EXPECT_EQ(sSwap.mCalls, 1);
    EXPECT_FALSE(sSwap.mReplaced);
    EXPECT_FALSE(sSwap.mDeleted);
    EXPECT_FALSE(sSwap.mOpenedForWriting);
    // The loaded module is the checked file.
    wchar_t loaded[1024] = {};
    GetModuleFileNameW(mTable.mModule, loaded, 1024);
    EXPECT_EQ(CompareStringOrdinal(loaded, -1, path.c_str(), -1, TRUE), CSTR_EQUAL);
    mTable.Unload();
    EXPECT_EQ(ReadBytes(path), ReadBytes(EngineFixture(L"engine-signed.tob")));

    // Once released the same swap goes through, and the planted file is
    // then refused by the check.
    TrySwap(path.c_str());
    ASSERT_TRUE(sSwap.mReplaced);
    ASSERT_TRUE(CopyFileW(EngineFixture(L"engine-unsigned.tob").c_str(), path.c_str(), FALSE));
    EngineModuleTable::sAfterCheck = nullptr;
    EXPECT_FALSE(mTable.LoadTrusted(path.c_str()));
    EXPECT_FALSE(mTable.IsLoaded());
}

TEST_F(EngineModule, AMissingOrRefusedFileIsNeverLoaded)
{
    const wchar_t* const fixtures[] = {L"engine-unsigned.tob", L"engine-othersigner.tob", nullptr};
    for (const wchar_t* fixture : fixtures)
    {
        std::wstring path = At(L"game.tob");
        DeleteFileW(path.c_str());
        if (fixture != nullptr)
            ASSERT_TRUE(CopyFileW(EngineFixture(fixture).c_str(), path.c_str(), FALSE));
        EngineModuleTable::sAfterCheck = &TrySwap;
        EXPECT_FALSE(mTable.LoadTrusted(path.c_str()));
        EXPECT_FALSE(mTable.IsLoaded());
        EXPECT_EQ(sSwap.mCalls, 0);
        EXPECT_EQ(Record(), "<missing>");
    }
}

TEST_F(EngineModule, CompanionLibrariesComeFromTheEnginesFolderOnly)
{
    // The current folder holds a planted companion.
    ASSERT_TRUE(CopyFileW(EngineFixture(L"tavrocompanion-unsigned.dll").c_str(), At(L"tavrocompanion.dll").c_str(),
                          FALSE));

    // An engine without its companion does not load. (Wine keeps the file of
    // a failed load mapped until the process ends: it lies outside the
    // scratch folder.)
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    TavroTest::SweepLeftovers(temp, L"tavro-engine-alone");
    std::wstring alone = std::wstring(temp) + TavroTest::OwnName(L"tavro-engine-alone");
    CreateDirectoryW(alone.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(EngineFixture(L"enginecompanion-signed.tob").c_str(), (alone + L"\\game.tob").c_str(),
                          FALSE));
    EXPECT_FALSE(mTable.LoadTrusted((alone + L"\\game.tob").c_str()));
    EXPECT_EQ(Record(), "<missing>");
    EXPECT_EQ(GetModuleHandleW(L"tavrocompanion.dll"), nullptr);
    RemoveTree(alone);

    // Beside its signed companion it loads, and the companion is the one
    // beside it.
    std::wstring engineFolder = At(L"engine");
    ASSERT_TRUE(CreateDirectoryW(engineFolder.c_str(), nullptr));
    std::wstring engine = engineFolder + L"\\game.tob";
    ASSERT_TRUE(CopyFileW(EngineFixture(L"enginecompanion-signed.tob").c_str(), engine.c_str(), FALSE));
    std::wstring companion = engineFolder + L"\\tavrocompanion.dll";
    ASSERT_TRUE(CopyFileW(EngineFixture(L"tavrocompanion-signed.dll").c_str(), companion.c_str(), FALSE));
    ASSERT_TRUE(mTable.LoadTrusted(engine.c_str()));
    std::string record = Record();
    ASSERT_EQ(record.rfind("companion\tattach\t", 0), 0u) << record;
    std::string attached = record.substr(17, record.find('\n') - 17);
    std::wstring wide(attached.begin(), attached.end());
    EXPECT_EQ(CompareStringOrdinal(wide.c_str(), -1, companion.c_str(), -1, TRUE), CSTR_EQUAL) << attached;
    mTable.Unload();
    EXPECT_EQ(GetModuleHandleW(L"tavrocompanion.dll"), nullptr);
}
