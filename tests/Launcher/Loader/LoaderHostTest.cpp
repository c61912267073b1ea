// The loader host's library side: the statistics report, the download with
// address rotation, the trust check, loading and freeing the library, the
// blacklist and the data folder, against the loading-screen library and
// loopback servers.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/Compression.h"
#include "Common/Md5.h"
#include "Common/MemBuffer.h"
#include "Launcher/Loader/LoaderHost.h"
#include "Launcher/Net/NetworkJobs.h"
#include "Launcher/Net/RetryPause.h"
#include "Platform/CodeSignature.h"
#include "Platform/FileSystem.h"
#include "Platform/SignerList.h"
#include "Platform/SystemInfo.h"
#include "Platform/Net/WebTransfer.h"
#include "Support/FileBytes.h"
#include "Support/LogCapture.h"
#include "Support/SlowMacAddress.h"
#include "Support/TempFolder.h"
#include "Support/TestHttpServer.h"
#include "Support/WindowProbe.h"
#include "Support/Waiting.h"

using namespace Tavro;
using TavroTest::HttpRequest;
using TavroTest::HttpResponse;
using TavroTest::ReadBytes;
using TavroTest::TestHttpServer;

namespace
{

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = {0};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path);
    return text.substr(0, text.find_last_of(L'\\'));
}

std::wstring Fixture(const wchar_t* name)
{
    return ProgramFolder() + L"\\loaderhost\\" + name;
}

std::string Compressed(const std::string& bytes)
{
    MemBuffer buffer;
    buffer.Attach((void*) bytes.data(), (_dword) bytes.size(), true);
    EXPECT_TRUE(Compression::CompressBuffer(buffer, Compression::_METHOD_ZIP));
    return std::string((const char*) buffer.GetData(), buffer.GetSize());
}

std::wstring DigestText(const std::string& bytes)
{
    return ComputeMd5Variant(bytes.data(), (_dword) bytes.size()).ToHexString().Get();
}

// The settings as they were, back after each test.
struct SettingsGuard
{
    LoaderHostSettings mSaved = LoaderHostSettings::sCurrent;
    ~SettingsGuard() { LoaderHostSettings::sCurrent = mSaved; }
};

using TavroTest::TempFolder;

class GameWindow
{
public:
    GameWindow()
    {
        mWindow = CreateWindowExW(0, L"STATIC", L"game", WS_POPUP | WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    }
    ~GameWindow() { DestroyWindow(mWindow); }
    HWND mWindow;
};

// White-ish pixels in the band under the loading picture of a game window
// (the picture's centre sits at the window's, 160 by 120), where its message
// is written.
int LitPixelsUnderPicture(HDC dc)
{
    int lit = 0;
    for (int y = 120 + 48; y < 120 + 48 + 60 && y < 240; y++)
        for (int x = 0; x < 320; x++)
            lit += GetRValue(GetPixel(dc, x, y)) > 0x80 ? 1 : 0;
    return lit;
}

void PumpMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool DriveUntil(LoaderHost& host, const std::function<bool()>& condition, int milliseconds)
{
    return WaitUntil(
        [&] {
            PumpMessages();
            host.Drive();
            return condition();
        },
        milliseconds);
}

std::string Bytes(const void* data, size_t size)
{
    return std::string((const char*) data, size);
}

std::string BlacklistRecord(const Hash128& digest, const std::wstring& text)
{
    _dword count = (_dword) text.size();
    return Bytes(&digest, sizeof(digest)) + Bytes(&count, sizeof(count)) +
           Bytes(text.data(), text.size() * sizeof(wchar_t));
}

bool Requested(const TestHttpServer& server, const std::string& path)
{
    for (const HttpRequest& request : server.Requests())
        if (request.path == path)
            return true;
    return false;
}

size_t CountRequests(const TestHttpServer& server, const std::string& path)
{
    size_t count = 0;
    for (const HttpRequest& request : server.Requests())
        if (request.path == path)
            count++;
    return count;
}

bool ModuleIsLoaded(const std::wstring& path)
{
    return GetModuleHandleW(path.c_str()) != nullptr;
}

} // namespace

TEST(LoaderHostReport, StatisticsQueryIsExact)
{
    SYSTEMTIME time = {};
    time.wYear = 2026;
    time.wMonth = 3;
    time.wDay = 7;
    time.wHour = 9;
    time.wMinute = 5;
    time.wSecond = 4;
    String url = LoaderHost::FormatStatisticsUrl(StringPtr(L"http://127.0.0.1:81"), StringPtr(L"my game!"), true,
                                                 time, 61, 2, StringPtr(L"00-11-22-33-44-55"));
    EXPECT_STREQ(L"http://127.0.0.1:81/s?g=my_game_&p=m&v=10005&l=d&t=20260307090504&z=0&m=0&o=61&y=2"
                 L"&d=00-11-22-33-44-55",
                 url.Get());

    // Outside the micro-client "p"; long names are cut to 63 characters.
    std::wstring longName(100, L'x');
    url = LoaderHost::FormatStatisticsUrl(StringPtr(L"http://s"), StringPtr(longName.c_str()), false, time, 0, 0,
                                          StringPtr(L""));
    std::wstring text = url.Get();
    EXPECT_NE(std::wstring::npos, text.find(L"?g=" + std::wstring(63, L'x') + L"&p=p&"));
}

// The report carries the hardware address, looked up on a worker: while a
// slow look-up runs the host starts and the window takes its messages; the
// report goes out once the address is in, with it.
TEST(LoaderHostReport, TheReportWaitsForTheAddressWithoutHoldingTheWindow)
{
    SettingsGuard guard;
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) { return HttpResponse{404, "", {}}; }));
    std::wstring base = server.WideUrl("");
    LoaderHostSettings::sCurrent.mStatisticsServer = base.c_str();
    LoaderHostSettings::sCurrent.mBlacklistServer = L"";
    TempFolder folder(L"tavro-loaderhost-report");
    GameWindow game;
    {
        SlowMacAddress slow(2500);
        NetworkJobs::sInstance.mMacLookup.Start();
        LoaderHost host;
        host.SetSource(StringPtr((L"local:\\" + Fixture(L"engine-signed.tob")).c_str()), StringPtr());
        host.mGameName = String(L"report");
        host.mLocalPath = String(folder.File(L"tavro3d.lod").c_str());
        WindowProbe probe(game.mWindow, 100);
        DWORD start = GetTickCount();
        EXPECT_TRUE(host.Init(game.mWindow));
        EXPECT_LT(GetTickCount() - start, 1000u);
        EXPECT_TRUE(DriveUntil(host, [&] { return !server.Requests().empty(); }, 20000));
        // Not before the address was in.
        EXPECT_GE(GetTickCount() - start, 2000u);
        probe.Stop();
        EXPECT_EQ(probe.Missed(), 0) << "longest wait " << probe.Longest() << " ms";
        ASSERT_EQ(server.Requests().size(), 1u);
        std::string path = server.Requests()[0].path;
        EXPECT_EQ(path.rfind("/s?g=report&p=", 0), 0u) << path;
        EXPECT_EQ(path.substr(path.size() - 20), "&d=0A:1B:2C:3D:4E:5F") << path;
        host.Unload();
    }
    // The next look-up asks the system again.
    NetworkJobs::sInstance.mMacLookup.Start();
}

TEST(LoaderHostDownload, QueryJoinAndHost)
{
    struct Case
    {
        const wchar_t* mUrl;
        const wchar_t* mJoined;
        const wchar_t* mHost;
    };
    const Case cases[] = {
        {L"http://cdn.example:8080/lib/t.lod", L"http://cdn.example:8080/lib/t.lod?pv=10005", L"cdn.example"},
        // A query already present: the version joins with "&".
        {L"http://127.0.0.1/t.lod?a=b", L"http://127.0.0.1/t.lod?a=b&pv=10005", L"127.0.0.1"},
        {L"https://h/x", L"https://h/x?pv=10005", L"h"},
        {L"", L"?pv=10005", L""},
    };
    for (const Case& item : cases)
    {
        EXPECT_STREQ(item.mJoined, LoaderHost::AppendQuery(StringPtr(item.mUrl), StringPtr(L"pv=10005")).Get());
        EXPECT_STREQ(item.mHost, LoaderHost::ExtractUrlHost(StringPtr(item.mUrl)).Get());
    }
}

TEST(LoaderHostBlacklist, RecordsAreReadWithinTheirBytes)
{
    Hash128 mine = Hash128::ConstructFromWords(1, 2, 3, 4);
    Hash128 other = Hash128::ConstructFromWords(9, 9, 9, 9);
    _dword huge = 0x7FFFFFFF;
    struct Case
    {
        const char*  mName;
        std::string  mBytes;
        bool         mListed;
        std::wstring mText;
    };
    const Case cases[] = {
        {"own text", BlacklistRecord(other, L"no") + BlacklistRecord(mine, L"Blocked!"), true, L"Blocked!"},
        {"n = 0", BlacklistRecord(mine, L""), true, L""},
        {"digest alone at the end", BlacklistRecord(other, L"x") + Bytes(&mine, sizeof(mine)), true, L""},
        {"not listed", BlacklistRecord(other, L"x"), false, L""},
        {"oversized n ends the list", Bytes(&other, sizeof(other)) + Bytes(&huge, 4) + "ab" +
                                          BlacklistRecord(mine, L"hidden"),
         false, L""},
        {"n one past the end", Bytes(&mine, sizeof(mine)) + std::string("\x02\0\0\0a\0", 6), false, L""},
        {"too short", std::string(15, '\x01'), false, L""},
    };
    for (const Case& item : cases)
    {
        // A copy of exactly the record bytes, so a read past them shows.
        std::vector<_byte> bytes(item.mBytes.begin(), item.mBytes.end());
        String text(L"unchanged");
        bool listed = LoaderHost::FindBlacklistRecord(bytes.data(), (_dword) bytes.size(), mine, text);
        EXPECT_EQ(item.mListed, listed) << item.mName;
        if (listed)
        {
            EXPECT_EQ(item.mText, std::wstring(text.Get())) << item.mName;
        }
    }
}

TEST(LoaderHostTrust, OnlyAcceptedSignersOrDigestsPass)
{
    SettingsGuard guard;
    LoaderHostSettings& settings = LoaderHostSettings::sCurrent;
    settings.mSupportContact = L"help@127.0.0.1";
    for (Hash128& digest : settings.mDigests)
        digest = Hash128();
    Hash128 unsignedDigest = ComputeFileMd5(StringPtr(Fixture(L"engine-unsigned.tob").c_str()));
    Hash128 otherDigest = ComputeFileMd5(StringPtr(Fixture(L"engine-othersigner.tob").c_str()));

    // The build's signers, and a list that holds the test publisher's
    // certificate for the hall only.
    SignerList hallOnly;
    {
        SignerCertificate signer;
        ASSERT_TRUE(GetVerifiedSigner(StringPtr(Fixture(L"engine-signed.tob").c_str()), signer));
        ASSERT_TRUE(hallOnly.Parse(
            StringPtr((L"hall|" + std::wstring(signer.mThumbprint.Get()) + L"|" + signer.mName.Get()).c_str())));
    }
    struct Case
    {
        const wchar_t* mFile;
        bool           mAcceptDigests;  // the unsigned and the other signer's digests accepted
        bool           mThumbprints;    // the build's signers accepted (else the hall-only list)
        bool           mTrusted;
        const wchar_t* mMessage;
    };
    const Case cases[] = {
        {L"engine-signed.tob", false, true, true, L""},
        {L"engine-othersigner.tob", false, true, false, L"Invalid signature of loader, contact help@127.0.0.1"},
        // A valid signature by another signer is refused even with its digest accepted.
        {L"engine-othersigner.tob", true, true, false, L"Invalid signature of loader, contact help@127.0.0.1"},
        // The accepted name on another key's certificate is another signer.
        {L"engine-otherkey.tob", false, true, false, L"Invalid signature of loader, contact help@127.0.0.1"},
        // The accepted name and key, but the certificate is listed for the hall only.
        {L"engine-signed.tob", false, false, false, L"Invalid signature of loader, contact help@127.0.0.1"},
        {L"engine-unsigned.tob", false, true, false, L"Invalid loader, contact help@127.0.0.1"},
        {L"engine-unsigned.tob", true, true, true, L""},
        // An unreadable file hashes to zero, which no empty slot accepts.
        {L"missing.lod", false, true, false, L"Invalid loader, contact help@127.0.0.1"},
    };
    for (const Case& item : cases)
    {
        settings.mSigners = item.mThumbprints ? nullptr : &hallOnly;
        settings.mDigests[1] = item.mAcceptDigests ? unsignedDigest : Hash128();
        settings.mDigests[2] = item.mAcceptDigests ? otherDigest : Hash128();
        String message;
        bool trusted = LoaderHost::IsTrustedLibrary(StringPtr(Fixture(item.mFile).c_str()), message);
        EXPECT_EQ(item.mTrusted, trusted) << (&item - cases);
        EXPECT_STREQ(item.mMessage, message.Get()) << (&item - cases);
    }
}

TEST(LoaderHostLoad, RefusedLibrariesAreNeverLeftLoaded)
{
    SettingsGuard guard;
    LoaderHostSettings& settings = LoaderHostSettings::sCurrent;
    for (Hash128& digest : settings.mDigests)
        digest = Hash128();
    settings.mDigests[0] = ComputeFileMd5(StringPtr(Fixture(L"noexports.lod").c_str()));
    settings.mBlacklistServer = L"http://127.0.0.1:9";
    GameWindow game;

    struct Case
    {
        const wchar_t* mFile;
        bool           mLoaded;
    };
    const Case cases[] = {
        {L"engine-othersigner.tob", false},
        {L"engine-otherkey.tob", false},
        {L"engine-impostor.tob", false},
        {L"engine-unsigned.tob", false},
        {L"noexports.lod", false},   // trusted, but without the loader's exports
        {L"engine-signed.tob", true},
    };
    for (const Case& item : cases)
    {
        std::wstring path = Fixture(item.mFile);
        LoaderHost host;
        host.mGameWindow = game.mWindow;
        host.mLocalPath = String(path.c_str());
        EXPECT_EQ(item.mLoaded, host.Load()) << (&item - cases);
        EXPECT_EQ(item.mLoaded, host.IsLoaded()) << (&item - cases);
        EXPECT_EQ(item.mLoaded, ModuleIsLoaded(path)) << (&item - cases);
        String variable = LoaderHost::ModuleVariableName(GetModuleHandleW(path.c_str()));
        String holder;
        if (item.mLoaded)
        {
            EXPECT_TRUE(GetEnvironmentText(StringPtr(variable), holder));
            EXPECT_EQ(path, std::wstring(holder.Get()));
        }
        host.Unload();
        // The library's workers (its run identifier's look-up, its
        // pictures) let the library go as their threads end, just after
        // its delete entry has waited for them.
        EXPECT_TRUE(WaitUntil([&] { return !ModuleIsLoaded(path); })) << (&item - cases);
        // The variable of the freed library is empty again.
        EXPECT_FALSE(GetEnvironmentText(StringPtr(variable), holder));
    }
}

TEST(LoaderHostLoad, BusyVariableFreesTheLibrary)
{
    SettingsGuard guard;
    std::wstring path = Fixture(L"engine-signed.tob");
    HMODULE own = LoadLibraryW(path.c_str());
    ASSERT_NE(nullptr, own);
    String variable = LoaderHost::ModuleVariableName(own);
    EXPECT_NE(std::wstring::npos, std::wstring(variable.Get()).find(L"[TavroLoader-"));
    SetEnvironmentVariableW(variable.Get(), L"another host");

    GameWindow game;
    LoaderHost host;
    host.mGameWindow = game.mWindow;
    host.mLocalPath = String(path.c_str());
    EXPECT_FALSE(host.Load());
    EXPECT_FALSE(host.IsLoaded());
    SetEnvironmentVariableW(variable.Get(), nullptr);
    FreeLibrary(own);
    // The host's own reference went with its refusal.
    EXPECT_FALSE(ModuleIsLoaded(path));
    host.Unload();
}

TEST(LoaderHostDownload, RetryPausesDoubleFromOneSecondToFiveMinutes)
{
    struct Case
    {
        _dword mFailures;
        _dword mPause;
    };
    const Case cases[] = {{0, 1000},  {1, 1000},  {2, 2000},  {3, 4000},     {9, 256000},
                          {10, 300000}, {11, 300000}, {100, 300000}, {0xFFFFFFFF, 300000}};
    for (const Case& item : cases)
        EXPECT_EQ(item.mPause, RetryPause(item.mFailures)) << item.mFailures;
}

namespace
{

// The loader host's clock in the download tests: moved on by the test.
_dword sFakeNow = 1000;
_dword FakeClock()
{
    return sFakeNow;
}

// Requests the servers have seen, in order, as indexes of the servers.
class RequestOrder
{
public:
    std::function<HttpResponse(const HttpRequest&)> Serve(int index, int status, const std::string& body)
    {
        return [this, index, status, body](const HttpRequest&) {
            {
                std::lock_guard<std::mutex> hold(mLock);
                mOrder.push_back(index);
            }
            HttpResponse response;
            response.status = status;
            response.body = body;
            return response;
        };
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mOrder.size();
    }
    std::vector<int> Order()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mOrder;
    }

private:
    std::mutex mLock;
    std::vector<int> mOrder;
};

// Polls the host until its try has ended (it then waits for its pause or
// has given up); the fake clock stands still meanwhile.
bool PollUntilTryEnded(LoaderHost& host)
{
    return WaitUntil(
        [&] {
            host.PollRemoteLoader();
            return host.mRetryPending != 0 || host.IsGivenUp();
        },
        20000);
}

// Polls the host until its pause is over and the next try has started.
bool PollUntilTryStarted(LoaderHost& host)
{
    return WaitUntil(
        [&] {
            host.PollRemoteLoader();
            return host.mRetryPending == 0;
        },
        20000);
}

} // namespace

TEST(LoaderHostDownload, FailedTriesWaitDoublingPausesAndShowWhyAfterThreeRoundsAndGoOn)
{
    SettingsGuard guard;
    LoaderHostSettings::sCurrent.mSupportContact = L"help@127.0.0.1";
    struct Case
    {
        const char*    mName;
        int            mStatus;
        const wchar_t* mReason;      // of the failure line
        const wchar_t* mMessage;     // under the picture
    };
    const Case cases[] = {
        {"wrong digest", 200, L"(digest mismatch)", L"Loader did not match its digest, contact help@127.0.0.1"},
        {"not found", 404, L"(HTTP 404)", L"Loader could not be fetched (HTTP 404), contact help@127.0.0.1"},
    };
    for (const Case& item : cases)
    {
        LogCapture log;
        RequestOrder requests;
        TestHttpServer first, second, third;
        ASSERT_TRUE(first.Start(requests.Serve(0, item.mStatus, "not the library")));
        ASSERT_TRUE(second.StartOn("127.0.0.2", first.Port(), requests.Serve(1, item.mStatus, "not the library")));
        ASSERT_TRUE(third.StartOn("127.0.0.3", first.Port(), requests.Serve(2, item.mStatus, "not the library")));
        TempFolder folder(L"tavro-loaderhost-cycle");

        LoaderHost host;
        host.mClock = &FakeClock;
        host.SetSource(StringPtr(first.WideUrl("/lib.lod").c_str()), StringPtr(L"00112233445566778899aabbccddeeff"));
        host.AddGameParam(StringPtr(L"param"), StringPtr(L"cdnip=127.0.0.2 | 127.0.0.3"));
        host.mLocalPath = String(folder.File(L"tavro3d.lod").c_str());
        host.StartRemoteDownload();

        // Three rounds over the three addresses, each try after a pause that
        // doubles: nothing is asked before the pause is over. The reason
        // shows after the ninth try, or before, with the seconds left, once
        // a pause is longer than half a minute, and the tries go on at
        // pauses that double up to five minutes.
        const _dword pauses[] = {1000,  2000,   4000,   8000,   16000,  32000,
                                 64000, 128000, 256000, 300000, 300000, 300000};
        for (size_t tries = 1; tries <= 12; tries++)
        {
            ASSERT_TRUE(PollUntilTryEnded(host)) << item.mName << " " << tries;
            ASSERT_FALSE(host.IsGivenUp()) << item.mName << " " << tries;
            EXPECT_EQ(tries, requests.Count()) << item.mName;
            _dword pause = pauses[tries - 1];
            EXPECT_EQ(tries >= 9 || pause > 30000, host.IsShowingFailure()) << item.mName << " " << tries;
            if (pause > 30000) {
                EXPECT_EQ(std::wstring(item.mMessage) + L"\nNext try in " + std::to_wstring(pause / 1000) + L" s",
                          std::wstring(host.mMessageText.Get()))
                    << item.mName;
            }
            // The picture does not show a refused body as done.
            EXPECT_EQ(0.0f, host.mFraction) << item.mName << " " << tries;
            EXPECT_EQ(pause, host.mRetryAt - sFakeNow) << item.mName << " " << tries;
            sFakeNow += pause - 1;
            for (int i = 0; i < 5; i++)
                host.PollRemoteLoader();
            EXPECT_NE(0, host.mRetryPending) << item.mName << " " << tries;
            sFakeNow += 1;
            ASSERT_TRUE(PollUntilTryStarted(host)) << item.mName << " " << tries;
        }
        ASSERT_TRUE(PollUntilTryEnded(host)) << item.mName;
        EXPECT_EQ((std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0}), requests.Order()) << item.mName;
        // The pause stops doubling at five minutes.
        EXPECT_EQ(300000u, host.mRetryAt - sFakeNow) << item.mName;
        EXPECT_FALSE(FileExists(StringPtr(host.mLocalPath)));

        // Each failure names the address with its query's values masked, and
        // the reason.
        std::wstring line = L"[MC] Loader download failed: http://127.0.0.2:" + std::to_wstring(first.Port()) +
                            L"/lib.lod?pv=* " + item.mReason;
        EXPECT_TRUE(log.ErrorContains(line)) << item.mName;
        EXPECT_FALSE(log.ErrorContains(L"?pv=1")) << item.mName;
        EXPECT_TRUE(log.ErrorContains(item.mMessage)) << item.mName;
        host.Unload();
    }
}

TEST(LoaderHostDownload, AnAddressWithoutServerFailsWithoutAnswer)
{
    SettingsGuard guard;
    LoaderHostSettings::sCurrent.mSupportContact = L"help@127.0.0.1";
    // A port nothing listens on: the connection is refused at once.
    TestHttpServer closed;
    ASSERT_TRUE(closed.Start([](const HttpRequest&) { return HttpResponse(); }));
    std::wstring url = closed.WideUrl("/lib.lod");
    closed.Stop();
    TempFolder folder(L"tavro-loaderhost-noserver");

    LoaderHost host;
    host.mClock = &FakeClock;
    host.SetSource(StringPtr(url.c_str()), StringPtr(L"00112233445566778899aabbccddeeff"));
    host.mLocalPath = String(folder.File(L"tavro3d.lod").c_str());
    host.StartRemoteDownload();
    for (int tries = 1; tries <= 3; tries++)
    {
        ASSERT_TRUE(PollUntilTryEnded(host)) << tries;
        sFakeNow += RetryPause((_dword) tries);
        if (tries < 3) {
            ASSERT_TRUE(PollUntilTryStarted(host)) << tries;
        }
    }
    EXPECT_TRUE(host.IsShowingFailure());
    EXPECT_STREQ(L"Loader could not be fetched (no answer), contact help@127.0.0.1", host.mMessageText.Get());
    host.Unload();
}

TEST(LoaderHostRoad, StalledAddressRotatesThenTheLibraryIsCheckedAndLoaded)
{
    SettingsGuard guard;
    std::string library = ReadBytes(Fixture(L"engine-unsigned.tob"));
    ASSERT_FALSE(library.empty());
    std::string packed = Compressed(library);
    TestHttpServer first, second;
    ASSERT_TRUE(first.Start([](const HttpRequest& request) {
        HttpResponse response;
        if (request.path.rfind("/lib.lod", 0) == 0)
            response.stallBeforeMs = 20000;
        else if (request.path.rfind("/dev/bl", 0) == 0)
            response.status = 404;
        return response;
    }));
    ASSERT_TRUE(second.StartOn("127.0.0.2", first.Port(), [&](const HttpRequest&) {
        HttpResponse response;
        response.body = packed;
        return response;
    }));
    LoaderHostSettings& settings = LoaderHostSettings::sCurrent;
    std::wstring base = first.WideUrl("");
    settings.mStatisticsServer = base.c_str();
    settings.mBlacklistServer = base.c_str();
    settings.mDigests[3] = ComputeMd5Variant(library.data(), (_dword) library.size());
    TempFolder folder(L"tavro-loaderhost-road");
    GameWindow game;

    LoaderHost host;
    host.SetSource(StringPtr(first.WideUrl("/lib.lod").c_str()), StringPtr(DigestText(library).c_str()));
    host.mGameName = String(L"my game!");
    host.AddGameParam(StringPtr(L"param"), StringPtr((L"tickurl=" + first.WideUrl("/tick?g=1")).c_str()));
    host.AddGameParam(StringPtr(L"param"), StringPtr(L"cdnip=127.0.0.2"));
    host.AddGameParam(StringPtr(L"paramGame"), StringPtr(L"abc"));
    host.mLocalPath = String(folder.File(L"tavro3d.lod").c_str());

    DWORD start = GetTickCount();
    EXPECT_FALSE(host.Init(game.mWindow));
    EXPECT_TRUE(DriveUntil(host, [&] { return host.IsLoaded(); }, 20000));
    DWORD loaded = GetTickCount() - start;
    // The first address gave nothing for five seconds before the next one.
    EXPECT_GE(loaded, 5000u);
    EXPECT_TRUE(Requested(first, "/lib.lod?pv=10005"));
    EXPECT_TRUE(Requested(second, "/lib.lod?pv=10005"));
    EXPECT_EQ(library, ReadBytes(folder.File(L"tavro3d.lod")));

    // The report, a start tick per attempt, one tick for the good download,
    // and the blacklist request.
    EXPECT_TRUE(DriveUntil(host, [&] { return Requested(first, "/tick?g=1&pf=1") && Requested(first, "/dev/bl"); },
                           10000));
    EXPECT_EQ(2u, CountRequests(first, "/tick?g=1&pf=0"));
    bool reported = false;
    for (const HttpRequest& request : first.Requests())
        if (request.path.rfind("/s?g=my_game_&p=", 0) == 0 && request.path.find("&v=10005&l=d&t=") != std::string::npos)
            reported = true;
    EXPECT_TRUE(reported);

    host.Unload();
    host.Unload();
    // Gone once the library's workers have let it go.
    EXPECT_TRUE(WaitUntil([&] { return !ModuleIsLoaded(folder.File(L"tavro3d.lod")); }));
}

TEST(LoaderHostRoad, ListedLibraryIsUnloadedAndTheDefaultMessageShown)
{
    SettingsGuard guard;
    std::wstring path = Fixture(L"engine-signed.tob");
    Hash128 digest = ComputeFileMd5(StringPtr(path.c_str()));
    std::string list = BlacklistRecord(Hash128::ConstructFromWords(7, 7, 7, 7), L"other") + BlacklistRecord(digest, L"");
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse response;
        response.body = list;
        return response;
    }));
    LoaderHostSettings& settings = LoaderHostSettings::sCurrent;
    std::wstring base = server.WideUrl("");
    settings.mStatisticsServer = base.c_str();
    settings.mBlacklistServer = base.c_str();
    settings.mSupportContact = L"help@127.0.0.1";
    TempFolder folder(L"tavro-loaderhost-blacklist");
    GameWindow game;

    LoaderHost host;
    host.SetSource(StringPtr((L"local:\\" + path).c_str()), StringPtr());
    host.mLocalPath = String(folder.File(L"tavro3d.lod").c_str());
    ASSERT_TRUE(host.Init(game.mWindow));
    ASSERT_TRUE(host.Load());
    EXPECT_TRUE(DriveUntil(host, [&] { return host.mBlocked != 0; }, 10000));
    EXPECT_FALSE(host.IsLoaded());
    // Gone once the library's workers have let it go.
    EXPECT_TRUE(WaitUntil([&] { return !ModuleIsLoaded(path); }));
    EXPECT_STREQ(L"Illegle loader, contact help@127.0.0.1", host.mMessageText.Get());
    // Blocked for the rest of the stage: nothing is loaded again or forwarded.
    for (int i = 0; i < 20; i++)
        host.Drive();
    EXPECT_FALSE(host.IsLoaded());
    EXPECT_EQ(0, host.ForwardMessage(WM_KEYDOWN, 'A', 0));
    EXPECT_EQ(1u, CountRequests(server, "/dev/bl"));
    host.Unload();
}

TEST(LoaderHostRoad, BlacklistIsAskedAFewTimesAndOnlyWhenThereIsAServer)
{
    SettingsGuard guard;
    std::wstring path = Fixture(L"engine-signed.tob");
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) {
        HttpResponse response;
        response.status = 404;
        return response;
    }));
    LoaderHostSettings& settings = LoaderHostSettings::sCurrent;
    std::wstring base = server.WideUrl("");
    struct Case
    {
        const char*    mName;
        const wchar_t* mServer;
        size_t         mRequests;
    };
    const Case cases[] = {
        {"a server that answers 404", base.c_str(), 3},
        {"no server", L"", 0},
    };
    for (const Case& item : cases)
    {
        settings.mStatisticsServer = item.mServer;
        settings.mBlacklistServer = item.mServer;
        TempFolder folder(L"tavro-loaderhost-blacklist-tries");
        GameWindow game;
        LoaderHost host;
        host.mClock = &FakeClock;
        host.SetSource(StringPtr((L"local:\\" + path).c_str()), StringPtr());
        host.mLocalPath = String(folder.File(L"tavro3d.lod").c_str());
        ASSERT_TRUE(host.Init(game.mWindow)) << item.mName;
        ASSERT_TRUE(host.Load()) << item.mName;
        // Each try ends; the pauses between them pass on the host's clock.
        for (int pass = 0; pass < 50; pass++)
        {
            WaitUntil(
                [&] {
                    PumpMessages();
                    host.Drive();
                    return host.mRetryPending != 0 || host.mCheckingBlacklist == 0;
                },
                10000);
            sFakeNow += 400000;
        }
        EXPECT_EQ(0, host.mCheckingBlacklist) << item.mName;
        EXPECT_TRUE(host.IsLoaded()) << item.mName;
        EXPECT_EQ(item.mRequests, CountRequests(server, "/dev/bl")) << item.mName;
        // Without a statistics server no report goes out either.
        if (item.mServer[0] == 0) {
            EXPECT_TRUE(server.Requests().empty()) << item.mName;
        }
        host.Unload();
        server.ClearRequests();
    }
}

namespace
{

// WebTransfer's limits as they were, back after each test.
struct LimitsGuard
{
    WebTransferLimits mSaved = WebTransfer::GetLimits();
    ~LimitsGuard() { WebTransfer::SetLimits(mSaved); }
};

// Bytes that are the same at every run and do not compress to nothing.
std::string LibraryBytes(size_t size)
{
    std::string bytes(size, '\0');
    unsigned state = 12345;
    for (char& c : bytes)
    {
        state = state * 1103515245u + 12345u;
        c = (char) (state >> 16);
    }
    return bytes;
}

// A host that fetches the library from url with the fake clock and the
// given digest into a folder of its own.
struct DownloadingHost
{
    DownloadingHost(const std::wstring& url, const std::wstring& digest, const wchar_t* folderName)
        : mFolder(folderName)
    {
        mHost.mClock = &FakeClock;
        mHost.SetSource(StringPtr(url.c_str()), StringPtr(digest.c_str()));
        mHost.mLocalPath = String(mFolder.File(L"tavro3d.lod").c_str());
    }
    ~DownloadingHost() { mHost.Unload(); }

    TempFolder mFolder;
    LoaderHost mHost;
};

} // namespace

// The pass that loads the downloaded library ends there: its first update
// (and with it its first drawing) comes with the next pass, once the queue
// was served.
TEST(LoaderHostDownload, ThePassThatLoadsTheLibraryLeavesItsFirstUpdateToTheNext)
{
    SettingsGuard guard;
    LoaderHostSettings::sCurrent.mStatisticsServer = L"";
    LoaderHostSettings::sCurrent.mBlacklistServer = L"";
    std::string library = ReadBytes(Fixture(L"engine-signed.tob"));
    ASSERT_FALSE(library.empty());
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse response;
        response.body = library;
        return response;
    }));
    GameWindow game;
    DownloadingHost loader(server.WideUrl("/lib.lod"), DigestText(library), L"tavro-loaderhost-first-update");
    LoaderHost& host = loader.mHost;
    EXPECT_FALSE(host.Init(game.mWindow));
    bool updatedWhenLoaded = true;
    EXPECT_TRUE(WaitUntil(
        [&] {
            PumpMessages();
            bool before = host.IsLoaded();
            host.Drive();
            updatedWhenLoaded = host.mDrawing != 0;
            return !before && host.IsLoaded();
        },
        20000));
    EXPECT_FALSE(updatedWhenLoaded);
    PumpMessages();
    host.Drive();
    EXPECT_EQ(1, host.mDrawing);
}

// "No data" means no byte of the body: an answer without Content-Length
// (chunked, or ended by the close) that trickles in keeps its try past the
// five seconds, as one with a length does.
TEST(LoaderHostDownload, AnyByteOfTheBodyKeepsTheTryWhateverTheFraming)
{
    std::string library = LibraryBytes(30000);
    struct Case
    {
        const char* mName;
        bool        mChunked;
        bool        mNoLength;
    };
    const Case cases[] = {{"Content-Length", false, false}, {"chunked", true, false}, {"close-delimited", false, true}};
    for (const Case& item : cases)
    {
        LogCapture log;
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse response;
            response.body = library;
            response.chunked = item.mChunked;
            response.noLength = item.mNoLength;
            response.close = item.mNoLength;
            response.bytesPerSecond = 15000;
            return response;
        }));
        DownloadingHost loader(server.WideUrl("/lib.lod"), DigestText(library), L"tavro-loaderhost-framing");
        LoaderHost& host = loader.mHost;
        host.StartRemoteDownload();
        ASSERT_TRUE(WaitUntil([&] { return host.mRequest.GetReceived() > 0; })) << item.mName;
        // Six seconds pass on the host's clock while the body comes.
        sFakeNow += 6000;
        EXPECT_TRUE(WaitUntil([&] { return host.PollRemoteLoader(); }, 20000)) << item.mName;
        EXPECT_EQ(1u, server.Requests().size()) << item.mName;
        EXPECT_FALSE(log.ErrorContains(L"Loader download failed")) << item.mName;
        EXPECT_TRUE(library == ReadBytes(loader.mFolder.File(L"tavro3d.lod"))) << item.mName;
    }
}

// Each way a library answer goes wrong is named in the failure, with the
// HTTP status only where the status is the reason; no poll of the host
// takes long, however large or endless the body.
TEST(LoaderHostDownload, AFailedTryNamesItsReason)
{
    SettingsGuard guard;
    LimitsGuard limits;
    LoaderHostSettings::sCurrent.mLargestLibrary = 64 * 1024;
    // A sized answer may take a second plus its size at 100 KB/s.
    WebTransferLimits lowered = WebTransfer::GetLimits();
    lowered.mDeadlineSeconds = 1;
    lowered.mDeadlineBytesPerSecond = 100000;
    WebTransfer::SetLimits(lowered);
    std::string large = LibraryBytes(200 * 1024);
    // A block that states 1 MB of zeros: more than the largest library.
    std::string bomb = Compressed(std::string(1024 * 1024, '\0'));
    ASSERT_LT(bomb.size(), 64u * 1024);
    struct Case
    {
        const char*    mName;
        HttpResponse   mAnswer;
        bool           mSilent;     // nothing comes: the host's clock runs past five seconds
        const wchar_t* mReason;
        bool           mLate = false;   // the host's clock runs past five seconds once bytes came
    };
    auto answer = [](int status, const std::string& body) {
        HttpResponse response;
        response.status = status;
        response.body = body;
        return response;
    };
    std::vector<Case> cases = {
        {"503", answer(503, "busy"), false, L"(HTTP 503)"},
        {"404", answer(404, ""), false, L"(HTTP 404)"},
        {"a body past the largest", answer(200, large), false, L"(too large)"},
        {"an endless body", answer(200, "x"), false, L"(too large)"},
        {"a bomb", answer(200, bomb), false, L"(too large)"},
        {"a short body", answer(200, large.substr(0, 5000)), false, L"(cut short)"},
        {"a reset", answer(200, large.substr(0, 5000)), false, L"(cut short)"},
        {"another range", answer(206, large.substr(0, 5000)), false, L"(wrong range)"},
        {"a trickle", answer(200, large.substr(0, 40000)), false, L"(too slow)"},
        {"a stall", answer(200, "late"), true, L"(no data in 5 s)"},
    };
    cases[3].mLate = true;
    cases[3].mAnswer.endless = true;
    cases[3].mAnswer.noLength = true;
    cases[3].mAnswer.close = true;
    cases[5].mAnswer.cutAfter = 1000;
    cases[5].mAnswer.close = true;
    cases[6].mAnswer.cutAfter = 1000;
    cases[6].mAnswer.reset = true;
    cases[7].mAnswer.headers.push_back({"Content-Range", "bytes 100-5099/200000"});
    cases[8].mAnswer.bytesPerSecond = 10000;
    cases[9].mAnswer.stallBeforeMs = 20000;
    for (const Case& item : cases)
    {
        LogCapture log;
        TestHttpServer server;
        HttpResponse served = item.mAnswer;
        ASSERT_TRUE(server.Start([served](const HttpRequest&) { return served; }));
        std::wstring url = server.WideUrl("/lib.lod");
        DownloadingHost loader(url, L"00112233445566778899aabbccddeeff", L"tavro-loaderhost-reasons");
        LoaderHost& host = loader.mHost;
        host.StartRemoteDownload();
        if (item.mSilent)
        {
            ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); })) << item.mName;
            sFakeNow += 6000;
        }
        if (item.mLate)
        {
            ASSERT_TRUE(WaitUntil([&] { return host.mRequest.GetReceived() > 0; })) << item.mName;
            sFakeNow += 6000;
        }
        DWORD longest = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                DWORD before = GetTickCount();
                host.PollRemoteLoader();
                DWORD spent = GetTickCount() - before;
                longest = spent > longest ? spent : longest;
                return host.mRetryPending != 0;
            },
            30000))
            << item.mName;
        std::string failures;
        for (const std::wstring& text : log.Texts(true))
            if (text.find(L"Loader download failed") != std::wstring::npos)
                failures += std::string(text.begin(), text.end());
        EXPECT_TRUE(log.ErrorContains(L"[MC] Loader download failed: " + url + L"?pv=* " + item.mReason))
            << item.mName << ": " << failures;
        EXPECT_LT(longest, 500u) << item.mName;
        EXPECT_FALSE(FileExists(StringPtr(host.mLocalPath))) << item.mName;
    }
}

namespace
{

// A busy server: every answer has the status and the Retry-After (null:
// none).
std::function<HttpResponse(const HttpRequest&)> Busy(int status, const char* retryAfter)
{
    return [status, retryAfter](const HttpRequest&) {
        HttpResponse response;
        response.status = status;
        if (retryAfter != nullptr)
            response.headers.push_back({"Retry-After", retryAfter});
        return response;
    };
}

} // namespace

// A busy server's Retry-After (503, 429) sets the pause before the next try
// when it is longer than the host's own, never beyond five minutes.
TEST(LoaderHostDownload, RetryAfterOfABusyServerIsHonouredWithinTheLongestPause)
{
    struct Case
    {
        int         mStatus;
        const char* mRetryAfter;   // null: no header
        _dword      mPause;
    };
    const Case cases[] = {
        {503, "120", 120000}, {429, "30", 30000}, {503, "100000", 300000}, {503, nullptr, 1000}, {503, "0", 1000},
    };
    for (const Case& item : cases)
    {
        TestHttpServer server;
        ASSERT_TRUE(server.Start(Busy(item.mStatus, item.mRetryAfter)));
        DownloadingHost loader(server.WideUrl("/lib.lod"), L"00112233445566778899aabbccddeeff",
                               L"tavro-loaderhost-retryafter");
        LoaderHost& host = loader.mHost;
        host.StartRemoteDownload();
        ASSERT_TRUE(PollUntilTryEnded(host)) << item.mStatus << " " << (item.mRetryAfter ? item.mRetryAfter : "-");
        EXPECT_EQ(item.mPause, host.mRetryAt - sFakeNow) << (item.mRetryAfter ? item.mRetryAfter : "-");
    }
}

// After the reason is shown the tries go on at their pauses: a server
// mended two minutes later is found by the next try, and the library is
// taken without the player doing anything.
TEST(LoaderHostDownload, AServerMendedAfterTheMessageLeadsToTheLibrary)
{
    SettingsGuard guard;
    LoaderHostSettings::sCurrent.mSupportContact = L"help@127.0.0.1";
    std::string library = LibraryBytes(5000);
    std::atomic<bool> mended(false);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse response;
        response.status = mended ? 200 : 404;
        response.body = mended ? library : "";
        return response;
    }));
    DownloadingHost loader(server.WideUrl("/lib.lod"), DigestText(library), L"tavro-loaderhost-mended");
    LoaderHost& host = loader.mHost;
    _dword start = sFakeNow;
    _dword shownAt = 0;
    _dword mendedAt = 0;
    host.StartRemoteDownload();
    bool loaded = false;
    WaitUntil(
        [&] {
            loaded = host.PollRemoteLoader();
            if (loaded)
                return true;
            if (host.mRetryPending == 0)
                return false;
            // The try has ended: time passes, a second at a time.
            if (shownAt == 0 && host.IsShowingFailure())
                shownAt = sFakeNow;
            sFakeNow += 1000;
            if (shownAt != 0 && !mended && sFakeNow - shownAt >= 120000)
            {
                mended = true;
                mendedAt = sFakeNow;
            }
            return sFakeNow - start > 3600 * 1000;
        },
        60000);
    EXPECT_TRUE(loaded);
    ASSERT_NE(0u, mendedAt);
    // The message came after three tries; the pauses had reached 64 s.
    EXPECT_EQ(3000u, shownAt - start);
    EXPECT_LE(sFakeNow - mendedAt, 64000u);
    EXPECT_EQ(8u, server.Requests().size());
    EXPECT_FALSE(host.IsShowingFailure());
    EXPECT_TRUE(library == ReadBytes(loader.mFolder.File(L"tavro3d.lod")));
}

// A library address that led to a portal's login page (a redirect, then a
// page that is not the library) is asked again itself once it is mended.
TEST(LoaderHostDownload, ARedirectThatLedToAWrongAnswerIsForgotten)
{
    std::string library = LibraryBytes(5000);
    std::atomic<bool> mended(false);
    TestHttpServer server;
    std::string login;
    ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
        HttpResponse response;
        if (request.path.rfind("/login", 0) == 0)
            response.body = "<html>log in</html>";
        else if (mended)
            response.body = library;
        else
        {
            response.status = 302;
            response.headers.push_back({"Location", login});
        }
        return response;
    }));
    login = server.Url("/login");
    DownloadingHost loader(server.WideUrl("/lib.lod"), DigestText(library), L"tavro-loaderhost-redirect");
    LoaderHost& host = loader.mHost;
    host.StartRemoteDownload();
    ASSERT_TRUE(PollUntilTryEnded(host));
    mended = true;
    sFakeNow += RetryPause(1);
    EXPECT_TRUE(WaitUntil([&] { return host.PollRemoteLoader(); }, 20000));
    EXPECT_EQ(2u, CountRequests(server, "/lib.lod?pv=10005"));
    EXPECT_EQ(1u, CountRequests(server, "/login"));
}

// A library that arrives whole is saved where it can be: beside an old one
// that is locked, under a name of its own that goes at unload; nowhere when
// a file stands where its folder should be, which ends the wait with a
// message instead of a load of a file that is not there.
TEST(LoaderHostDownload, ALibraryIsSavedBesideALockedOneOrEndsTheWaitWhenItCannotBe)
{
    struct Case
    {
        const wchar_t* mFolder;
        const wchar_t* mPlanted;   // a file put in the folder and held open
        const wchar_t* mLocal;     // the library's place, in the folder
        bool           mLoads;
    };
    const Case cases[] = {
        {L"tavro-loaderhost-locked", L"tavro3d.lod", L"tavro3d.lod", true},
        {L"tavro-loaderhost-unsaved", L"blocker", L"blocker\\tavro3d.lod", false},
    };
    std::string library = "library bytes";
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse response;
        response.body = library;
        return response;
    }));
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.mFolder);
        TempFolder folder(item.mFolder);
        std::wstring planted = folder.File(item.mPlanted);
        ASSERT_TRUE(SaveFile(StringPtr(planted.c_str()), "old", 3));
        HANDLE held = CreateFileW(planted.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);
        size_t requests = server.Requests().size();

        LoaderHost host;
        host.SetSource(StringPtr(server.WideUrl("/lib.lod").c_str()), StringPtr(DigestText(library).c_str()));
        host.mLocalPath = String(folder.File(item.mLocal).c_str());
        LogCapture log;
        host.StartRemoteDownload();
        bool loaded = false;
        EXPECT_TRUE(WaitUntil([&] { return (loaded = host.PollRemoteLoader()) || host.IsGivenUp(); }, 10000));
        EXPECT_EQ(item.mLoads, loaded);
        EXPECT_EQ(requests + 1, server.Requests().size());
        wchar_t own[MAX_PATH];
        swprintf(own, MAX_PATH, L"%ls-%.8x.lod", folder.File(L"tavro3d").c_str(), (unsigned) GetCurrentThreadId());
        if (item.mLoads)
        {
            EXPECT_STREQ(own, host.mLocalPath.Get());
            EXPECT_EQ(library, ReadBytes(own));
            EXPECT_EQ(1.0f, host.mFraction);
        }
        else
        {
            EXPECT_TRUE(log.ErrorContains(L"[MC] Cannot write the loader "));
            EXPECT_TRUE(log.ErrorContains(L"Loader could not be saved, contact "));
        }
        CloseHandle(held);

        host.Unload();
        EXPECT_FALSE(FileExists(StringPtr(own)));
        EXPECT_TRUE(FileExists(StringPtr(planted.c_str())));
        host.Unload();
    }
}

TEST(LoaderHostFolder, InstallInfNamesTheFolderOnlyWhenItExists)
{
    wchar_t profile[MAX_PATH] = {0};
    GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    const wchar_t* game = L"tavro-prepare-test";
    std::wstring gameFolder = std::wstring(profile) + L"\\tavro\\" + game;
    std::wstring inf = gameFolder + L"\\install.inf";
    TempFolder elsewhere(L"tavro-prepare-elsewhere");

    struct Case
    {
        const char*  mName;
        bool         mWriteInf;
        std::wstring mInfText;
        std::wstring mAnswer;
    };
    const Case cases[] = {
        {"names an existing folder", true, elsewhere.mPath, elsewhere.mPath},
        {"missing", false, L"", gameFolder},
        {"names a missing folder", true, elsewhere.mPath + L"\\gone", gameFolder},
    };
    for (const Case& item : cases)
    {
        RemoveDirectoryTree(StringPtr(gameFolder.c_str()));
        if (item.mWriteInf)
        {
            CreateDirectoryPath(StringPtr(gameFolder.c_str()));
            SaveFile(StringPtr(inf.c_str()), item.mInfText.data(), (_dword) (item.mInfText.size() * sizeof(wchar_t)));
        }
        String answer = LoaderHost::PrepareDataFolder(StringPtr(game), 1);
        EXPECT_EQ(item.mAnswer, std::wstring(answer.Get())) << item.mName;
        std::string recorded = ReadBytes(inf, "");
        EXPECT_EQ(item.mAnswer, std::wstring((const wchar_t*) recorded.data(), recorded.size() / sizeof(wchar_t)))
            << item.mName;
    }
    RemoveDirectoryTree(StringPtr(gameFolder.c_str()));
}

TEST(LoaderHostBuild, TheLauncherCarriesTheLibraryItWasBuiltWithAndAcceptsItsDigest)
{
    // The build's own library passes the digest path of the trust check.
    std::wstring built = Fixture(L"engine-unsigned.tob");
    Hash128 digest = ComputeFileMd5(StringPtr(built.c_str()));
    EXPECT_TRUE(digest.Equals(LoaderHostSettings::sCurrent.mDigests[0])) << digest.ToHexString().Get();
    String message;
    EXPECT_TRUE(LoaderHost::IsTrustedLibrary(StringPtr(built.c_str()), message)) << message.Get();

    // The launcher program holds it as a compressed block, and the picture.
    HMODULE launcher = LoadLibraryExW(Fixture(L"launcher.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, launcher);
    auto resource = [&](const wchar_t* name) {
        HRSRC found = FindResourceW(launcher, name, L"TAVRORES");
        if (found == nullptr)
            return std::string();
        HGLOBAL loaded = LoadResource(launcher, found);
        return std::string((const char*) LockResource(loaded), SizeofResource(launcher, found));
    };
    std::string packed = resource(L"TAVRO3D.LOD");
    ASSERT_TRUE(Compression::IsCompressed(packed.data(), (_dword) packed.size()));
    MemBuffer block;
    block.Attach((void*) packed.data(), (_dword) packed.size(), true);
    ASSERT_TRUE(Compression::DecompressBuffer(block));
    EXPECT_TRUE(std::string((const char*) block.GetData(), block.GetSize()) == ReadBytes(built));
    std::string picture = resource(L"IDR_LOADING");
    EXPECT_EQ(0u, picture.find("\x89PNG"));
    FreeLibrary(launcher);
}

TEST(LoaderHostPicture, ARefusedLibraryLeavesThePictureCentredWithItsMessage)
{
    SettingsGuard guard;
    LoaderHostSettings& settings = LoaderHostSettings::sCurrent;
    for (Hash128& digest : settings.mDigests)
        digest = Hash128();
    settings.mStatisticsServer = L"http://127.0.0.1:9";
    std::wstring path = Fixture(L"engine-unsigned.tob");
    TempFolder folder(L"tavro-loaderhost-picture");
    GameWindow game;
    UpdateWindow(game.mWindow);

    LoaderHost host;
    host.SetSource(StringPtr((L"local:\\" + path).c_str()), StringPtr());
    host.mLocalPath = String(folder.File(L"tavro3d.lod").c_str());
    ASSERT_TRUE(host.Init(game.mWindow));
    EXPECT_FALSE(host.Load());
    EXPECT_FALSE(host.IsLoaded());
    EXPECT_NE(std::wstring::npos, std::wstring(host.mMessageText.Get()).find(L"Invalid loader, contact "));
    ASSERT_NE(nullptr, host.mLoadingImage);
    for (int i = 0; i < 3; i++)
    {
        PumpMessages();
        host.Drive();
    }

    // The 96-pixel ring's centre sits at the window's centre (160, 120): its
    // band lies 38 to 46 pixels out on every side, its hole is background.
    HDC dc = GetDC(game.mWindow);
    COLORREF background = RGB(0x11, 0x11, 0x11);
    EXPECT_EQ(background, GetPixel(dc, 2, 2));
    EXPECT_EQ(background, GetPixel(dc, 160, 100));
    for (POINT band : {POINT{160 + 42, 120}, POINT{160 - 42, 120}, POINT{160, 120 - 42}})
        EXPECT_NE(background, GetPixel(dc, band.x, band.y)) << band.x << "," << band.y;
    // The message under the picture: some white-ish text pixels.
    EXPECT_GT(LitPixelsUnderPicture(dc), 20);
    ReleaseDC(game.mWindow, dc);
    host.Unload();
}

// Once the launcher says why it cannot have the library, the message stands
// in place of the loading picture and its 0 %: only the message is drawn.
TEST(LoaderHostPicture, TheReasonForAMissingLibraryReplacesTheProgress)
{
    SettingsGuard guard;
    LoaderHostSettings::sCurrent.mSupportContact = L"help@127.0.0.1";
    LoaderHostSettings::sCurrent.mStatisticsServer = L"";
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) {
        HttpResponse response;
        response.status = 404;
        return response;
    }));
    TempFolder folder(L"tavro-loaderhost-reason-picture");
    GameWindow game;
    UpdateWindow(game.mWindow);
    LoaderHost host;
    host.mClock = &FakeClock;
    host.SetSource(StringPtr(server.WideUrl("/lib.lod").c_str()), StringPtr(L"00112233445566778899aabbccddeeff"));
    host.mLocalPath = String(folder.File(L"tavro3d.lod").c_str());
    EXPECT_FALSE(host.Init(game.mWindow));
    ASSERT_NE(nullptr, host.mLoadingImage);
    HDC dc = GetDC(game.mWindow);
    COLORREF background = RGB(0x11, 0x11, 0x11);
    // The ring while the tries go on.
    EXPECT_TRUE(DriveUntil(host, [&] { return host.mRetryPending != 0; }, 20000));
    EXPECT_NE(background, GetPixel(dc, 160 + 42, 120));
    for (int tries = 1; tries < 3; tries++)
    {
        sFakeNow += RetryPause((_dword) tries);
        EXPECT_TRUE(DriveUntil(host, [&] { return host.mRetryPending == 0; }, 20000)) << tries;
        EXPECT_TRUE(DriveUntil(host, [&] { return host.mRetryPending != 0; }, 20000)) << tries;
    }
    ASSERT_TRUE(host.IsShowingFailure());
    for (int i = 0; i < 3; i++)
    {
        PumpMessages();
        host.Drive();
    }
    // No ring, no percentage: background where they were.
    for (POINT band : {POINT{160 + 42, 120}, POINT{160 - 42, 120}, POINT{160, 120 - 42}, POINT{160, 120}})
        EXPECT_EQ(background, GetPixel(dc, band.x, band.y)) << band.x << "," << band.y;
    EXPECT_GT(LitPixelsUnderPicture(dc), 20);
    ReleaseDC(game.mWindow, dc);
    host.Unload();
}

namespace
{

// Milliseconds that the work took on this thread's clock.
double Timed(const std::function<void()>& work)
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    work();
    QueryPerformanceCounter(&end);
    return double(end.QuadPart - start.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

} // namespace

// A library already in the data folder is inflated and checked on a worker:
// the game window answers all the while, the file is left inflated when it
// matched (and the launcher's tick says so), and one that does not match is
// fetched again. No pass of the start (the check's outcome, the trust check,
// loading, the library's create, its first frames) holds the window for
// long: the probe counts waits of 500 ms, and the longest step and wait are
// printed.
TEST(LoaderHostStart, TheWindowAnswersWhileTheLibraryInTheDataFolderIsCheckedAndStarted)
{
    SettingsGuard guard;
    LoaderHostSettings::sCurrent.mStatisticsServer = L"";
    LoaderHostSettings::sCurrent.mBlacklistServer = L"";
    std::string library = ReadBytes(Fixture(L"engine-signed.tob"));
    ASSERT_FALSE(library.empty());
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
        HttpResponse response;
        if (request.path.rfind("/lib.lod", 0) == 0)
            response.body = library;
        return response;
    }));
    struct Case
    {
        const char* mName;
        std::string mPlanted;
        size_t      mDownloads;
    };
    const Case cases[] = {
        {"the current library, compressed", Compressed(library), 0},
        {"the current library", library, 0},
        {"another library", LibraryBytes(300000), 1},
        {"a stale library of 64 MB, compressed", Compressed(std::string(64u << 20, '\0')), 1},
    };
    for (const Case& item : cases)
    {
        TempFolder folder(L"tavro-loaderhost-start");
        std::wstring path = folder.File(L"tavro3d.lod");
        ASSERT_TRUE(SaveFile(StringPtr(path.c_str()), item.mPlanted.data(), (_dword) item.mPlanted.size()));
        GameWindow game;
        LoaderHost host;
        host.SetSource(StringPtr(server.WideUrl("/lib.lod").c_str()), StringPtr(DigestText(library).c_str()));
        host.AddGameParam(StringPtr(L"param"), StringPtr((L"tickurl=" + server.WideUrl("/tick?g=1")).c_str()));
        host.mLocalPath = String(path.c_str());
        server.ClearRequests();

        WindowProbe probe(game.mWindow, 20);
        double longest = Timed([&] {
            if (host.Init(game.mWindow))
                host.Load();
        });
        auto pass = [&] {
            PumpMessages();
            longest = std::max(longest, Timed([&] { host.Drive(); }));
        };
        bool started = WaitUntil(
            [&] {
                pass();
                return host.mDrawing != 0;
            },
            30000);
        for (int frame = 0; frame < 10; frame++)
        {
            pass();
            Sleep(10);
        }
        probe.Stop();
        EXPECT_TRUE(started) << item.mName;
        EXPECT_TRUE(library == ReadBytes(path)) << item.mName;
        EXPECT_EQ(item.mDownloads, CountRequests(server, "/lib.lod?pv=10005")) << item.mName;
        EXPECT_TRUE(WaitUntil([&] {
            pass();
            return CountRequests(server, item.mDownloads == 0 ? "/tick?g=1&pf=2" : "/tick?g=1&pf=1") == 1;
        })) << item.mName;
        EXPECT_GT(probe.Sent(), 0) << item.mName;
        EXPECT_EQ(0, probe.Missed()) << item.mName;
        std::printf("[ figures  ] %s: longest UI-thread step %.1f ms, longest probe wait %u ms of %d probes (%d "
                    "misses excused)\n",
                    item.mName, longest, (unsigned) probe.Longest(), probe.Sent(), probe.Excused());
        host.Unload();
    }
}

namespace
{

// What a host's tries came to: the pause before each next try (on the
// host's clock), and whether the library was taken.
struct TryRecord
{
    std::vector<_dword> mPauses;
    bool                mLoaded = false;
    bool                mShown = false;   // the reason was shown at some point
};

// Drives the host's tries, the fake clock jumping over each pause, until the
// library is taken or the given number of tries has ended.
TryRecord DriveTries(LoaderHost& host, size_t tries)
{
    TryRecord record;
    host.StartRemoteDownload();
    WaitUntil(
        [&] {
            if (host.PollRemoteLoader())
            {
                record.mLoaded = true;
                return true;
            }
            if (host.mRetryPending == 0)
                return false;
            record.mShown = record.mShown || host.IsShowingFailure();
            record.mPauses.push_back(host.mRetryAt - sFakeNow);
            if (record.mPauses.size() >= tries)
                return true;
            sFakeNow = host.mRetryAt;
            return !WaitUntil([&] {
                host.PollRemoteLoader();
                return host.mRetryPending == 0;
            });
        },
        60000);
    return record;
}

// The "Range" header of each library request, "-" for none.
std::vector<std::string> RangesAsked(const TestHttpServer& server)
{
    std::vector<std::string> ranges;
    for (const HttpRequest& request : server.Requests())
        if (request.path.rfind("/lib.lod", 0) == 0)
            ranges.push_back(request.Header("range").empty() ? "-" : request.Header("range"));
    return ranges;
}

} // namespace

// A try that was cut leaves what it brought, and the next asks only for the
// rest: the library comes whole however often its link breaks, each try
// after the first pause (no failure of the server's), the digest checking
// the whole. A server without ranges sends the whole again, which is taken
// from where the kept bytes end; a partial answer for another range, or a
// whole that does not match, drops the kept bytes, and the next try asks
// for the whole.
TEST(LoaderHostDownload, ACutTryLeavesItsBytesAndTheNextAsksForTheRest)
{
    SettingsGuard guard;
    LimitsGuard limits;
    LoaderHostSettings::sCurrent.mSupportContact = L"help@127.0.0.1";
    // Below 1 KB a second for a second: a stalled answer is cut quickly.
    WebTransferLimits lowered = WebTransfer::GetLimits();
    lowered.mLowSpeedSeconds = 1;
    WebTransfer::SetLimits(lowered);
    const size_t size = 300 * 1024;
    const std::string library = LibraryBytes(size);
    const std::string other = LibraryBytes(size + 1).substr(1);
    ASSERT_NE(library, other);
    const std::string cut = std::to_string(64 * 1024);
    struct Case
    {
        const char*              mName;
        // The answer to the index-th library request.
        std::function<void(size_t index, HttpResponse&)> mServe;
        size_t                   mTries;    // tries driven at most
        bool                     mLoaded;
        std::vector<std::string> mRanges;   // asked, in order ("-": none); empty: not compared
    };
    const Case cases[] = {
        {"reset every 64 KB",
         [](size_t, HttpResponse& a) {
             a.cutAfter = 64 * 1024;
             a.reset = true;
         },
         20, true, {"-", "bytes=65536-", "bytes=131072-", "bytes=196608-", "bytes=262144-"}},
        {"a stall at 99 %",
         [&](size_t index, HttpResponse& a) {
             if (index == 0)
             {
                 a.cutAfter = size * 99 / 100;
                 a.stallMidMs = 20000;
             }
         },
         20, true, {"-", "bytes=" + std::to_string(size * 99 / 100) + "-"}},
        {"one byte, then a reset",
         [](size_t, HttpResponse& a) {
             a.cutAfter = 1;
             a.reset = true;
         },
         6, false, {"-", "bytes=1-", "bytes=2-", "bytes=3-", "bytes=4-", "bytes=5-"}},
        // The partial answer to the second try states its length and
        // closes before the end of its body.
        {"a 206 cut short by its close",
         [](size_t index, HttpResponse& a) {
             a.cutAfter = 64 * 1024;
             if (index == 0)
                 a.reset = true;
             else
                 a.close = true;
         },
         20, true, {"-", "bytes=65536-", "bytes=131072-", "bytes=196608-", "bytes=262144-"}},
        {"a server without ranges",
         [](size_t index, HttpResponse& a) {
             a.honourRange = false;
             if (index == 0)
             {
                 a.cutAfter = 64 * 1024;
                 a.close = true;
             }
         },
         20, true, {"-", "bytes=65536-"}},
        {"a 206 for another range",
         [&](size_t index, HttpResponse& a) {
             if (index == 0)
             {
                 a.cutAfter = 64 * 1024;
                 a.reset = true;
             }
             else if (index == 1)
             {
                 a.honourRange = false;
                 a.status = 206;
                 a.headers.push_back({"Content-Range", "bytes 0-" + std::to_string(size - 1) + "/" +
                                                           std::to_string(size)});
             }
         },
         20, true, {"-", "bytes=65536-", "-"}},
        {"a whole that does not match",
         [&](size_t index, HttpResponse& a) {
             if (index == 0)
             {
                 a.sharedBody = &other;
                 a.cutAfter = 64 * 1024;
                 a.reset = true;
             }
         },
         20, true, {"-", "bytes=65536-", "-"}},
    };
    for (const Case& item : cases)
    {
        LogCapture log;
        std::atomic<size_t> served(0);
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse response;
            response.sharedBody = &library;
            item.mServe(served++, response);
            return response;
        }));
        DownloadingHost loader(server.WideUrl("/lib.lod"), DigestText(library), L"tavro-loaderhost-resume");
        LoaderHost& host = loader.mHost;
        TryRecord record = DriveTries(host, item.mTries);
        EXPECT_EQ(item.mLoaded, record.mLoaded) << item.mName;
        if (item.mLoaded) {
            EXPECT_TRUE(library == ReadBytes(loader.mFolder.File(L"tavro3d.lod"))) << item.mName;
        }
        std::vector<std::string> ranges = RangesAsked(server);
        if (item.mRanges.size() < ranges.size() && item.mLoaded)
            ranges.resize(item.mRanges.size());
        EXPECT_EQ(item.mRanges, ranges) << item.mName;
        // A try that brought bytes waits the first pause only, and the
        // reason is not shown while the bytes come.
        for (_dword pause : record.mPauses)
            EXPECT_EQ(1000u, pause) << item.mName;
        EXPECT_FALSE(record.mShown) << item.mName;
        if (item.mName == std::string("a 206 cut short by its close"))
        {
            EXPECT_TRUE(log.ErrorContains(L"?pv=* (cut short)")) << item.mName;
            EXPECT_FALSE(log.ErrorContains(L"(wrong range)")) << item.mName;
        }
    }
}

// A first byte that comes after the transfer's low-speed window but within
// the try's own wait is taken: the transfer does not end the try first.
TEST(LoaderHostDownload, AFirstByteLaterThanTheLowSpeedWindowIsWaitedFor)
{
    SettingsGuard guard;
    LimitsGuard limits;
    WebTransferLimits lowered = WebTransfer::GetLimits();
    lowered.mLowSpeedSeconds = 1;
    WebTransfer::SetLimits(lowered);
    const std::string library = LibraryBytes(64 * 1024);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse response;
        response.sharedBody = &library;
        response.stallBeforeMs = 2500;
        return response;
    }));
    DownloadingHost loader(server.WideUrl("/lib.lod"), DigestText(library), L"tavro-loaderhost-late-byte");
    TryRecord record = DriveTries(loader.mHost, 3);
    EXPECT_TRUE(record.mLoaded);
    EXPECT_TRUE(record.mPauses.empty());
    EXPECT_EQ(1u, RangesAsked(server).size());
}

// A server slow to send its first byte is waited for longer with each round
// over the addresses: five seconds, then twice as long each round, up to a
// minute.
TEST(LoaderHostDownload, TheWaitForAFirstByteGrowsWithTheRoundsOverTheAddresses)
{
    struct Case
    {
        const char*         mName;
        const wchar_t*      mCdn;     // null: the source's own address only
        std::vector<_dword> mWaits;   // of each try, in seconds
    };
    const Case cases[] = {
        {"one address", nullptr, {5, 10, 20, 40, 60, 60}},
        {"two addresses", L"cdnip=127.0.0.2", {5, 5, 10, 10, 20, 20, 40, 40, 60}},
    };
    for (const Case& item : cases)
    {
        LogCapture log;
        auto silent = [](const HttpRequest&) {
            HttpResponse response;
            response.stallBeforeMs = 120000;
            return response;
        };
        TestHttpServer first, second;
        ASSERT_TRUE(first.Start(silent));
        ASSERT_TRUE(second.StartOn("127.0.0.2", first.Port(), silent));
        DownloadingHost loader(first.WideUrl("/lib.lod"), L"00112233445566778899aabbccddeeff",
                               L"tavro-loaderhost-first-byte");
        LoaderHost& host = loader.mHost;
        if (item.mCdn != nullptr)
            host.AddGameParam(StringPtr(L"param"), StringPtr(item.mCdn));
        host.StartRemoteDownload();
        for (size_t index = 0; index < item.mWaits.size(); index++)
        {
            _dword wait = item.mWaits[index] * 1000;
            ASSERT_TRUE(WaitUntil([&] { return first.Requests().size() + second.Requests().size() > index; }))
                << item.mName << " " << index;
            _dword started = sFakeNow;
            sFakeNow = started + wait;
            for (int i = 0; i < 5; i++)
                host.PollRemoteLoader();
            EXPECT_EQ(0, host.mRetryPending) << item.mName << " " << index;
            sFakeNow += 1;
            host.PollRemoteLoader();
            ASSERT_NE(0, host.mRetryPending) << item.mName << " " << index;
            std::wstring reason = L"(no data in " + std::to_wstring(item.mWaits[index]) + L" s)";
            EXPECT_TRUE(log.ErrorContains(reason)) << item.mName << " " << index;
            sFakeNow = host.mRetryAt;
            ASSERT_TRUE(PollUntilTryStarted(host)) << item.mName << " " << index;
        }
    }
}

// Before a pause of more than half a minute (a busy server's Retry-After)
// the reason shows at once under the picture, with the seconds left to the
// next try; a short pause shows nothing before the rounds are over.
TEST(LoaderHostDownload, ALongWaitShowsWhyAndWhenTheNextTryComes)
{
    SettingsGuard guard;
    LoaderHostSettings::sCurrent.mSupportContact = L"help@127.0.0.1";
    const std::wstring reason = L"Loader could not be fetched (HTTP 503), contact help@127.0.0.1";
    struct Case
    {
        const char*    mRetryAfter;
        bool           mShown;
    };
    const Case cases[] = {{"3600", true}, {"31", true}, {"30", false}};
    for (const Case& item : cases)
    {
        LogCapture log;
        TestHttpServer server;
        ASSERT_TRUE(server.Start(Busy(503, item.mRetryAfter)));
        DownloadingHost loader(server.WideUrl("/lib.lod"), L"00112233445566778899aabbccddeeff",
                               L"tavro-loaderhost-long-wait");
        LoaderHost& host = loader.mHost;
        host.StartRemoteDownload();
        ASSERT_TRUE(PollUntilTryEnded(host)) << item.mRetryAfter;
        EXPECT_EQ(item.mShown, host.IsShowingFailure()) << item.mRetryAfter;
        if (!item.mShown)
            continue;
        _dword pause = host.mRetryAt - sFakeNow;
        EXPECT_EQ(reason + L"\nNext try in " + std::to_wstring(pause / 1000) + L" s",
                  std::wstring(host.mMessageText.Get()))
            << item.mRetryAfter;
        EXPECT_TRUE(log.ErrorContains(L"[MC] " + reason)) << item.mRetryAfter;
        // The seconds count down while the host waits.
        sFakeNow += pause - 10500;
        host.PollRemoteLoader();
        EXPECT_EQ(reason + L"\nNext try in 11 s", std::wstring(host.mMessageText.Get())) << item.mRetryAfter;
        // The next try goes on with the reason alone.
        sFakeNow = host.mRetryAt;
        ASSERT_TRUE(PollUntilTryStarted(host)) << item.mRetryAfter;
        EXPECT_EQ(reason, std::wstring(host.mMessageText.Get())) << item.mRetryAfter;
        EXPECT_TRUE(host.IsShowingFailure()) << item.mRetryAfter;
    }
}

// The largest library bounds what a download may inflate (not the larger
// body a compressed library may come in), and a body whose stated length is
// past the largest is refused at its first bytes, before the rest comes.
TEST(LoaderHostDownload, TheLargestLibraryBoundsTheInflatedLibraryAndTheStatedBody)
{
    SettingsGuard guard;
    const _dword largest = 256 * 1024;
    LoaderHostSettings::sCurrent.mLargestLibrary = largest;
    // More than the largest library, within the largest body: it inflates
    // and matches its digest.
    const std::string over = std::string(largest + 8 * 1024, 'z');
    const std::string block = Compressed(over);
    ASSERT_LT(block.size(), (size_t) largest);
    struct Case
    {
        const char*  mName;
        HttpResponse mAnswer;
        std::wstring mDigest;
        _dword       mMostReceived;   // body bytes the try may have taken
    };
    std::vector<Case> cases(2);
    cases[0].mName = "a block inflating past the largest library";
    cases[0].mAnswer.body = block;
    cases[0].mDigest = DigestText(over);
    cases[0].mMostReceived = (_dword) block.size();
    cases[1].mName = "a body stated as 600 MB";
    cases[1].mAnswer.body = "x";
    cases[1].mAnswer.endless = true;
    cases[1].mAnswer.announcedLength = 600ll * 1024 * 1024;
    cases[1].mAnswer.bytesPerSecond = 200 * 1024;
    cases[1].mDigest = L"00112233445566778899aabbccddeeff";
    cases[1].mMostReceived = 64 * 1024;
    for (const Case& item : cases)
    {
        LogCapture log;
        TestHttpServer server;
        HttpResponse served = item.mAnswer;
        ASSERT_TRUE(server.Start([served](const HttpRequest&) { return served; }));
        DownloadingHost loader(server.WideUrl("/lib.lod"), item.mDigest, L"tavro-loaderhost-largest");
        LoaderHost& host = loader.mHost;
        host.StartRemoteDownload();
        ASSERT_TRUE(WaitUntil([&] { return host.mRequest.GetOutcome() != DownloadAttempt::_RUNNING; }, 20000))
            << item.mName;
        EXPECT_LE(host.mRequest.GetReceived(), item.mMostReceived) << item.mName;
        EXPECT_FALSE(host.PollRemoteLoader()) << item.mName;
        EXPECT_NE(0, host.mRetryPending) << item.mName;
        EXPECT_TRUE(log.ErrorContains(L"Loader download failed: " + server.WideUrl("/lib.lod") + L"?pv=* (too large)"))
            << item.mName;
        EXPECT_FALSE(FileExists(StringPtr(host.mLocalPath))) << item.mName;
    }
}

// A compressed library in the data folder that states more than the largest
// library is taken for another one without inflating it: nothing is
// written, and the download replaces it. One within the limit is inflated
// in place and checked.
TEST(LoaderHostStart, TheLibraryInTheDataFolderIsInflatedOnlyWithinTheLargestLibrary)
{
    const _dword largest = 1024 * 1024;
    const std::string within = LibraryBytes(largest);
    const std::string over = std::string(8 * largest, '\0');
    struct Case
    {
        const char*                   mName;
        std::string                   mPlanted;
        std::wstring                  mDigest;
        LibraryFileCheck::Outcome     mOutcome;
        std::string                   mAfter;   // the file after the check
    };
    const Case cases[] = {
        {"a block of the largest library", Compressed(within), DigestText(within), LibraryFileCheck::_MATCHED, within},
        {"a block past the largest library", Compressed(over), DigestText(over), LibraryFileCheck::_DIFFERENT,
         Compressed(over)},
    };
    for (const Case& item : cases)
    {
        LogCapture log;
        TempFolder folder(L"tavro-loaderhost-local-limit");
        std::wstring path = folder.File(L"tavro3d.lod");
        ASSERT_TRUE(SaveFile(StringPtr(path.c_str()), item.mPlanted.data(), (_dword) item.mPlanted.size()));
        EXPECT_EQ(item.mOutcome, LibraryFileCheck::Check(StringPtr(path.c_str()), StringPtr(item.mDigest.c_str()),
                                                         largest))
            << item.mName;
        EXPECT_TRUE(item.mAfter == ReadBytes(path)) << item.mName;
        EXPECT_FALSE(FileExists(StringPtr((path + L".tmp").c_str()))) << item.mName;
    }
}
