// The game hall client against the stand-in library: unsigned in "hall"
// beside this test, signed by the tests' hall maker and otherwise in
// "hall-signing". The bytes of the packets, the failures of each step, the
// release of the client, and which library files are loaded at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "Launcher/App/HallClient.h"
#include "Launcher/App/MicroClient.h"
#include "Platform/DynamicLibrary.h"
#include "Platform/ScratchFolder.h"
#include "Platform/SystemInfo.h"
#include "Support/LogCapture.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

std::wstring TestFolder()
{
    std::wstring path = GetModulePath().Get();
    return path.substr(0, path.find_last_of(L'\\'));
}

_dword Dword(const std::string& bytes, size_t offset)
{
    const unsigned char* p = (const unsigned char*) bytes.data() + offset;
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((_dword) p[3] << 24);
}

_dword Word(const std::string& bytes, size_t offset)
{
    const unsigned char* p = (const unsigned char*) bytes.data() + offset;
    return p[0] | (p[1] << 8);
}

// A launcher record in the folder that holds the library (or not), with the
// stand-in's journal and packet files.
struct HallFixture : ScratchTest
{
    std::wstring mJournal;
    std::wstring mPackets;

    std::wstring mSigned;   // a folder with the signed library

    void SetUp() override
    {
        ScratchTest::SetUp();
        mSigned = mFolder + L"\\signed";
        ASSERT_TRUE(CreateDirectoryW(mSigned.c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(Signing(L"signed.exe").c_str(), (mSigned + L"\\" + _HALL_LIBRARY).c_str(), FALSE));
        mJournal = mFolder + L"\\journal.txt";
        mPackets = mFolder + L"\\packets.bin";
        SetEnvironmentVariableW(L"TAVRO_HALL_JOURNAL", mJournal.c_str());
        SetEnvironmentVariableW(L"TAVRO_HALL_PACKETS", mPackets.c_str());
        SetEnvironmentVariableW(L"TAVRO_HALL_MODE", nullptr);
    }

    void TearDown() override
    {
        SetEnvironmentVariableW(L"TAVRO_HALL_MODE", nullptr);
        ScratchTest::TearDown();
    }

    static std::wstring Signing(const wchar_t* file) { return TestFolder() + L"\\hall-signing\\" + file; }

    // The unsigned library lies in the current folder.
    void EnterHallFolder() { SetCurrentDirectoryW((TestFolder() + L"\\hall").c_str()); }

    // The launcher's own folder holds no library beside this test: the
    // client's library comes from the folder with the signed one.
    void LoadSigned(MicroClient& client) { ASSERT_TRUE(LoadHallLibrary(client.mHallLibrary, mSigned.c_str())); }

    std::string Journal() const { return ReadBytes(mJournal); }
    std::string Packets() const { return ReadBytes(mPackets); }
};

} // namespace

TEST_F(HallFixture, WithoutLibraryEveryStepIsFalse)
{
    // The launcher's own folder holds none; the one in the current folder
    // is not looked at.
    EnterHallFolder();
    LogCapture log(LogCapture::_SHARED);
    MicroClient client;
    EXPECT_FALSE(client.CreateHallClient(StringPtr(L"abc")));
    EXPECT_TRUE(log.TraceContains(L"[MC] Load QQGameProcMsgHelper library failed!"));
    EXPECT_EQ(Journal(), "<missing>");   // nothing was created
    EXPECT_EQ(GetModuleHandleW(_HALL_LIBRARY), nullptr);
    log.Clear();
    EXPECT_FALSE(client.SendHallMessage(1, 2, StringPtr(L"x"), StringPtr(L"y")));
    EXPECT_TRUE(log.Calls().empty());
    EXPECT_FALSE(client.SendHallText(StringPtr(L"x")));
    EXPECT_TRUE(log.TraceContains(L"[MC] Client not ready"));
}

TEST_F(HallFixture, PacketBytesThroughTheLibrary)
{
    {
        MicroClient client;
        LoadSigned(client);
        ASSERT_TRUE(client.CreateHallClient(StringPtr(L"room \x4e2d")));
        EXPECT_EQ(Journal(), "create\ninit\nhandler\nconnect room \xe4\xb8\xad\n");

        // Type 3, empty texts: 20 bytes, the second number first.
        ASSERT_TRUE(client.SendHallMessage(0x11, 0x22, StringPtr(L""), StringPtr(L"")));
        std::string packet = Packets();
        ASSERT_EQ(packet.size(), 20u);
        EXPECT_EQ(Dword(packet, 0), 3u);
        EXPECT_EQ(Dword(packet, 4), 12u);
        EXPECT_EQ(Dword(packet, 8), 0x22u);
        EXPECT_EQ(Dword(packet, 12), 0x11u);
        EXPECT_EQ(Word(packet, 16), 0u);
        EXPECT_EQ(Word(packet, 18), 0u);

        // Type 6 of three CJK characters: n = 9, 17 bytes.
        DeleteFileW(mPackets.c_str());
        ASSERT_TRUE(client.SendHallText(StringPtr(L"\x4e2d\x6587\x5b57")));
        packet = Packets();
        ASSERT_EQ(packet.size(), 17u);
        EXPECT_EQ(Dword(packet, 0), 6u);
        EXPECT_EQ(Dword(packet, 4), 9u);
        EXPECT_EQ(packet.substr(8), "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97");
    }
    // The record's end releases the one client.
    EXPECT_EQ(Journal().find("release"), Journal().rfind("release"));
    EXPECT_NE(Journal().find("release"), std::string::npos);
}

TEST(HallPackets, TextsAreCutAtTheirLimitsOnCharacterBoundaries)
{
    struct Case { std::wstring text1; _dword n1; };
    const Case cases[] = {
        {std::wstring(100, L'a'), 63},
        {std::wstring(40, L'\x00e9'), 62},     // two bytes each: 31 whole characters
        {std::wstring(30, L'\x4e2d'), 63},     // three bytes each: 21 whole characters
        {std::wstring(22, L'\x4e2d'), 63},
        {std::wstring(20, L'\x4e2d') + L"ab", 62},
    };
    for (const Case& c : cases)
    {
        MemBuffer packet;
        BuildHallPacket3(packet, 1, 2, StringPtr(c.text1.c_str()), StringPtr(L"z"));
        std::string bytes((const char*) packet.GetData(), packet.GetSize());
        EXPECT_EQ(Word(bytes, 16), c.n1);
        EXPECT_EQ(Dword(bytes, 4), 12 + c.n1 + 1);
        EXPECT_EQ(bytes.size(), 20 + c.n1 + 1);
    }
    std::wstring long6(30000, L'\x4e2d');      // 90000 bytes: cut to 65535
    MemBuffer packet;
    BuildHallPacket6(packet, StringPtr(long6.c_str()));
    EXPECT_EQ(packet.GetSize(), 8u + 65535u);
    std::wstring long2(1000, L'\x4e2d');       // 3000 bytes: cut to 2046 (682 characters)
    BuildHallPacket3(packet, 1, 2, StringPtr(L""), StringPtr(long2.c_str()));
    std::string bytes((const char*) packet.GetData(), packet.GetSize());
    EXPECT_EQ(Word(bytes, 18), 2046u);
}

TEST_F(HallFixture, ASecondClientReleasesTheFirst)
{
    {
        MicroClient client;
        LoadSigned(client);
        ASSERT_TRUE(client.CreateHallClient(StringPtr(L"a")));
        ASSERT_TRUE(client.CreateHallClient(StringPtr(L"b")));
        EXPECT_EQ(Journal(), "create\ninit\nhandler\nconnect a\nrelease\ncreate\ninit\nhandler\nconnect b\n");
    }
    std::string journal = Journal();
    EXPECT_EQ(journal.substr(journal.size() - 8), "release\n");
}

TEST_F(HallFixture, FailuresOfEachStep)
{
    struct Case { const wchar_t* mode; const wchar_t* line; bool created; };
    const Case cases[] = {
        {L"nocreate", L"[MC] Create tencent client object failed!", false},
        {L"noinit", L"[MC] Init tencent client fail", true},
        {L"noconnect", L"[MC] Connect tencent client failed: arg", true},
    };
    for (const Case& c : cases)
    {
        SetEnvironmentVariableW(L"TAVRO_HALL_MODE", c.mode);
        LogCapture log(LogCapture::_SHARED);
        MicroClient client;
        LoadSigned(client);
        EXPECT_FALSE(client.CreateHallClient(StringPtr(L"arg"))) << c.mode;
        EXPECT_TRUE(log.TraceContains(c.line)) << c.mode;
        EXPECT_EQ(client.mHallClient != nullptr, c.created) << c.mode;
    }

    SetEnvironmentVariableW(L"TAVRO_HALL_MODE", nullptr);
    MicroClient client;
    LoadSigned(client);
    ASSERT_TRUE(client.CreateHallClient(StringPtr(L"arg")));
    LogCapture log(LogCapture::_SHARED);
    SetEnvironmentVariableW(L"TAVRO_HALL_MODE", L"disconnected");
    EXPECT_FALSE(client.SendHallText(StringPtr(L"t")));
    EXPECT_TRUE(log.TraceContains(L"[MC] Client not connected"));
    EXPECT_FALSE(client.SendHallMessage(1, 2, StringPtr(L""), StringPtr(L"")));
    SetEnvironmentVariableW(L"TAVRO_HALL_MODE", L"senderror");
    EXPECT_FALSE(client.SendHallText(StringPtr(L"t")));
    EXPECT_TRUE(log.TraceContains(L"[MC] Send msg to tencent client failed! Error Code:7"));
}

// Only a library signed by a signer listed for the hall, from a folder named
// by its full path, is ever loaded.
TEST_F(HallFixture, OnlyTheTrustedLibraryIsLoaded)
{
    struct Case
    {
        const wchar_t* file;
        bool           loads;
    };
    const Case cases[] = {
        {L"signed.exe", true},         // the hall's maker
        {L"otherkey.exe", false},      // the maker's name, another key
        {L"impostor.exe", false},
        {L"othersigner.exe", false},
        {L"unsigned.exe", false},
        {L"tampered.exe", false},
        // The publisher's signer is listed, but not for the hall.
        {L"..\\update-signing\\signed.exe", false},
    };
    for (const Case& c : cases)
    {
        std::wstring folder = mFolder + L"\\case" + std::to_wstring(&c - cases);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        std::wstring library = folder + L"\\" + _HALL_LIBRARY;
        ASSERT_TRUE(CopyFileW(Signing(c.file).c_str(), library.c_str(), FALSE)) << c.file;
        DynamicLibrary loaded;
        EXPECT_EQ(LoadHallLibrary(loaded, folder.c_str()), c.loads) << c.file;
        EXPECT_EQ(GetModuleHandleW(library.c_str()) != nullptr, c.loads) << c.file;
        EXPECT_EQ(loaded.mModule != nullptr, c.loads) << c.file;
        loaded.Unload();
        EXPECT_EQ(Journal(), "<missing>") << c.file;
    }

    // The folder must be a full path: a relative one would be searched from
    // the current directory.
    SetCurrentDirectoryW(mFolder.c_str());
    DynamicLibrary loaded;
    EXPECT_FALSE(LoadHallLibrary(loaded, StringPtr(L"signed")));
    EXPECT_FALSE(LoadHallLibrary(loaded, StringPtr(L"")));
    EXPECT_EQ(loaded.mModule, nullptr);
}
