// The self-update across three processes: the installed program finds a
// newer one on the local server, downloads and checks it and starts it with
// /copy; the new one copies itself over the installed file and restarts it
// with /delete; the restarted one deletes the download. The programs are
// UpdateProgram.exe (built from the launcher's start-up jobs) and its signed
// copy, in "update-signing" beside this test.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Common/Hash128.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Install/InstallJobs.h"
#include "Launcher/Install/InstallSettings.h"
#include "Platform/FileSystem.h"
#include "Platform/ScratchFolder.h"
#include "Platform/SystemInfo.h"
#include "Support/LogCapture.h"
#include "Support/OwnName.h"
#include "Support/TestHttpServer.h"
#include "Support/Utf8Text.h"
#include "Support/Waiting.h"
#include "Support/WindowProbe.h"
#include "Launcher/FrameSlots.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

std::wstring TestFolder()
{
    std::wstring path = GetModulePath().Get();
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring Digest(const std::wstring& path)
{
    return ComputeFileMd5(StringPtr(path.c_str())).ToHexString().Get();
}

// Processes whose file name starts with "tavroupd".
int CountUpdatePrograms()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (_wcsnicmp(entry.szExeFile, L"tavroupd", 8) == 0)
            count++;
    CloseHandle(snapshot);
    return count;
}

struct ChainFixture : ::testing::Test
{
    TestHttpServer mServer;
    std::wstring mApp;
    std::wstring mData;
    std::wstring mInstalled;
    std::wstring mLog;
    std::string mProgram;       // what the server offers as the newest program
    std::string mMd5;           // and as its MD5 text

    void SetUp() override
    {
        SweepLeftovers(std::wstring(GetUserProfileFolder().Get()) + L"\\tavro", L"TavroUpdateTest");
        mApp = OwnName(L"TavroUpdateTest");
        mData = std::wstring(GetUserProfileFolder().Get()) + L"\\tavro\\" + mApp;
        RemoveTree(mData);
        CreateDirectoryW((std::wstring(GetUserProfileFolder().Get()) + L"\\tavro").c_str(), nullptr);
        ASSERT_TRUE(CreateDirectoryW(mData.c_str(), nullptr));
        mInstalled = mData + L"\\tavroupd.exe";
        ASSERT_TRUE(CopyFileW(Fixture(L"unsigned.exe").c_str(), mInstalled.c_str(), FALSE));
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        mLog = std::wstring(temp) + mApp + L".log";
        DeleteFileW(mLog.c_str());
        ASSERT_TRUE(mServer.Start([this](const HttpRequest& request) {
            HttpResponse response;
            response.body = request.path == "/md5" ? mMd5 : mProgram;
            return response;
        }));
    }

    void TearDown() override
    {
        mServer.Stop();
        WaitUntil([] { return CountUpdatePrograms() == 0; });
        RemoveTree(mData);
        DeleteFileW(mLog.c_str());
    }

    static std::wstring Fixture(const wchar_t* name) { return TestFolder() + L"\\update-signing\\" + name; }

    std::wstring UpdateFile(const std::string& md5) const
    {
        return mData + L"\\tavroupd[" + std::wstring(md5.begin(), md5.end()) + L"].exe";
    }

    // Starts the installed program and waits for it to end.
    void RunInstalled()
    {
        std::wstring command = L"\"" + mInstalled + L"\" --app " + mApp + L" --md5 " + mServer.WideUrl("/md5") +
                               L" --mc " + mServer.WideUrl("/mc") + L" --log " + mLog;
        STARTUPINFOW startup = {sizeof(startup)};
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, mData.c_str(),
                                   &startup, &process));
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

    // The offered update was refused: not run, not kept, the installed
    // program as it was (before).
    void ExpectRefused(const std::string& before)
    {
        EXPECT_EQ(ReadBytes(mLog), "check 0\n");
        EXPECT_EQ(CountUpdatePrograms(), 0);
        EXPECT_FALSE(PathExists(UpdateFile(mMd5)));
        EXPECT_TRUE(ReadBytes(mInstalled) == before);
    }

    std::vector<std::string> Paths() const
    {
        std::vector<std::string> paths;
        for (const HttpRequest& request : mServer.Requests())
            paths.push_back(request.path);
        return paths;
    }
};

} // namespace

TEST_F(ChainFixture, SignedUpdateReplacesTheInstalledProgram)
{
    mProgram = ReadBytes(Fixture(L"signed.exe"));
    mMd5 = Narrow(Digest(Fixture(L"signed.exe")));
    ASSERT_EQ(mMd5.size(), 32u);
    // The check waits 3 s for the digest: a busy machine may answer later,
    // and the check then keeps the program, having asked for nothing more.
    // That run is made again.
    for (int run = 0; run < 3; run++)
    {
        RunInstalled();
        if (ReadBytes(mLog) != "check 0\n" || Paths() != std::vector<std::string>{"/md5"})
            break;
        DeleteFileW(mLog.c_str());
        mServer.ClearRequests();
    }

    // The chain ends with the restarted program's delete step.
    EXPECT_TRUE(WaitUntil([&] { return ReadBytes(mLog).find("delete 0") != std::string::npos; }, 120000))
        << ReadBytes(mLog);
    EXPECT_TRUE(WaitUntil([] { return CountUpdatePrograms() == 0; }));
    // Each step handed over (2) but the last; the first two may log in either order.
    std::string log = ReadBytes(mLog);
    EXPECT_NE(log.find("check 2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("copy 2\n"), std::string::npos) << log;
    EXPECT_EQ(log.size(), std::string("check 2\ncopy 2\ndelete 0\n").size()) << log;
    EXPECT_TRUE(ReadBytes(mInstalled) == mProgram);
    EXPECT_FALSE(PathExists(UpdateFile(mMd5)));
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/md5", "/mc"}));
}

TEST_F(ChainFixture, UnsignedUpdateIsRefusedAndNothingStarts)
{
    // A program that differs from the installed one but carries no signature.
    mProgram = ReadBytes(Fixture(L"unsigned.exe")) + "extra";
    std::wstring offered = mData + L"\\offered.bin";
    WriteBytes(offered, mProgram);
    mMd5 = Narrow(Digest(offered));
    DeleteFileW(offered.c_str());
    std::string before = ReadBytes(mInstalled);
    RunInstalled();

    ExpectRefused(before);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/md5", "/mc"}));
}

TEST_F(ChainFixture, UpdateSignedWithThePublishersNameOnAnotherKeyIsRefused)
{
    mProgram = ReadBytes(Fixture(L"otherkey.exe"));
    mMd5 = Narrow(Digest(Fixture(L"otherkey.exe")));
    std::string before = ReadBytes(mInstalled);
    RunInstalled();

    ExpectRefused(before);
}

TEST_F(ChainFixture, DigestMismatchDeletesTheDownload)
{
    mProgram = ReadBytes(Fixture(L"signed.exe"));
    mMd5 = "0123456789abcdef0123456789abcdef";
    RunInstalled();
    EXPECT_EQ(ReadBytes(mLog), "check 0\n");
    EXPECT_FALSE(PathExists(UpdateFile(mMd5)));
    EXPECT_EQ(CountUpdatePrograms(), 0);
}

TEST_F(ChainFixture, Md5TextOfThirtyThreeCharactersIsRefused)
{
    mProgram = ReadBytes(Fixture(L"signed.exe"));
    mMd5 = Narrow(Digest(Fixture(L"signed.exe"))) + "0";
    RunInstalled();
    EXPECT_EQ(ReadBytes(mLog), "check 0\n");
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/md5"}));
}

// The check asks for the newest launcher's MD5 text while its dialog shows:
// a server slow to answer, or silent past the request's time-out, leaves the
// dialog taking its messages all the while, and the check ends as before.
TEST(SelfUpdateCheck, TheDialogTakesItsMessagesWhileTheMd5TextComes)
{
    std::string own = Narrow(Digest(GetModulePath().Get()));
    std::atomic<int> stall{0};
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse response;
        response.stallBeforeMs = stall;
        response.body = own;
        return response;
    }));
    struct Case
    {
        const char*    what;
        int            stallMs;
        DWORD          atLeastMs;   // the check cannot end before the answer or the time-out
        const wchar_t* line;
    };
    const Case cases[] = {
        {"a slow answer naming this program", 2000, 1900, L"[MC] Local mc md5 "},
        {"no answer within the time-out", 10000, 2900, L"[MC] Get mc md5 fail"},
    };
    for (const Case& c : cases)
    {
        stall = c.stallMs;
        FrameSlots slots;
        std::unique_ptr<FrameWindow> dialog(new FrameWindow(6));
        ASSERT_TRUE(dialog->Create(StringPtr(L"copying"), 0, 0, FrameWindow::_KIND_POPUP, 325, 149));
        InstallSettings settings;
        settings.mMcMd5URL = String(server.WideUrl("/md5").c_str());
        settings.mMcURL = String(server.WideUrl("/mc").c_str());
        LogCapture log(LogCapture::_SHARED);
        WindowProbe probe(dialog->mWindow, 100);
        DWORD start = GetTickCount();
        EXPECT_FALSE(CheckSelfUpgrade(settings, dialog.get(), true, nullptr)) << c.what;
        DWORD took = GetTickCount() - start;
        probe.Stop();
        EXPECT_GE(took, c.atLeastMs) << c.what;
        EXPECT_EQ(probe.Missed(), 0) << c.what << ", longest wait " << probe.Longest() << " ms";
        EXPECT_TRUE(log.TraceContains(c.line)) << c.what;
    }
    // Nothing but the MD5 text was asked for.
    for (const HttpRequest& request : server.Requests())
        EXPECT_EQ(request.path, "/md5");
}
