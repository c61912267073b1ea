// The loader's parts driven directly: settings, stages, tick reports, server
// data, the configuration text, the package header and its URL rotation.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/DoublingPause.h"
#include "Common/FileName.h"
#include "Common/GameParams.h"
#include "Common/MemBuffer.h"
#include "Common/Md5.h"
#include "LoadingScreen/Stages/LoaderTransfer.h"
#include "LoadingScreen/Stages/Tavro3DLoader.h"
#include "LoadingScreen/Package/ToaHeader.h"
#include "Platform/ScratchFolder.h"
#include "Platform/Net/WebTransfer.h"
#include "Support/LogCapture.h"
#include "Support/NoiseBytes.h"
#include "Support/SlowMacAddress.h"
#include "Support/TestHttpServer.h"
#include "Support/Utf8Text.h"
#include "Support/Waiting.h"
#include "Support/WideText.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// Package URLs whose port refuses connections: downloads keep trying and the
// fraction stays 0.
const wchar_t* const _UNREACHABLE_A = L"http://127.0.0.1:1/a.toa";
const wchar_t* const _UNREACHABLE_B = L"http://127.0.0.1:1/b.toa";

class TestLoader : public Tavro3DLoader
{
public:
    TestLoader() : Tavro3DLoader(1, nullptr) {}
    ~TestLoader() override { ReleaseScreen(); }
    void ReleaseScreen() override { mReleased++; }
    int mReleased = 0;
};

// The injected clock of the header time-out.
_dword sNow = 100000;
_dword TestClock()
{
    return sNow;
}

class LoaderStages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mSavedClock = Tavro3DLoader::sClock;
        Tavro3DLoader::sClock = &TestClock;
    }
    void TearDown() override { Tavro3DLoader::sClock = mSavedClock; }

    Tavro3DLoader::ClockFunction mSavedClock = nullptr;
    LogCapture mLog;
};

// Whether the text begins with the start (a failure's text goes on with the
// time left when the next try is far).
bool StartsWith(const wchar_t* text, const wchar_t* start)
{
    return std::wcsncmp(text, start, std::wcslen(start)) == 0;
}

// The paths of the requests that the server saw, in order.
std::vector<std::string> Paths(const TestHttpServer& server)
{
    std::vector<std::string> paths;
    for (const HttpRequest& request : server.Requests())
        paths.push_back(request.path);
    return paths;
}

int CountContaining(const std::vector<std::string>& paths, const std::string& part)
{
    int count = 0;
    for (const std::string& path : paths)
        count += path.find(part) != std::string::npos ? 1 : 0;
    return count;
}

// Updates without elapsed time until the server has seen count requests.
bool PumpUntilRequests(TestLoader& loader, const TestHttpServer& server, size_t count)
{
    return WaitUntil([&] {
        loader.Update(0);
        return server.Requests().size() >= count;
    });
}

} // namespace

TEST_F(LoaderStages, ANewLoaderStartsAtStageZeroWithItsRunIdentity)
{
    TestLoader loader;
    EXPECT_EQ(loader.GetStage(), 0);
    EXPECT_EQ(loader.GetProgress(), 0.0f);
    EXPECT_EQ(loader.GetDelay(), 0);
    // "<MAC>_yyyymmddhhmmss": the date part has 14 digits. The hardware
    // address is looked up on a worker; an update takes it.
    ASSERT_TRUE(WaitUntil([&] {
        loader.Update(0);
        return loader.HasRunIdentifier();
    }));
    std::wstring run = loader.GetRunIdentifier().Get();
    size_t cut = run.rfind(L'_');
    ASSERT_NE(cut, std::wstring::npos) << std::string(run.begin(), run.end());
    EXPECT_EQ(run.size() - cut - 1, 14u);
    // The time-stamp form with "_" for blanks: "Sat_Jun_18_18:11:03_2016".
    std::wstring date = loader.GetBuildDateText().Get();
    EXPECT_EQ(date.find(L' '), std::wstring::npos);
    ASSERT_EQ(date.size(), 24u) << std::string(date.begin(), date.end());
    EXPECT_EQ(date[3], L'_');
    EXPECT_EQ(date[13], L':');
    EXPECT_EQ(date.substr(20), std::wstring(TAVRO_WIDE_TEXT(__DATE__)).substr(7));
}

TEST_F(LoaderStages, DelayCountsDownAndMinusOneHolds)
{
    TestLoader loader;
    loader.Setup(L"Delay", L"3000");
    loader.Update(1000);
    EXPECT_EQ(loader.GetDelay(), 2000);
    loader.Update(2500);
    EXPECT_EQ(loader.GetDelay(), 0);
    loader.Setup(L"delay", L"-1");
    loader.Update(100000);
    EXPECT_EQ(loader.GetDelay(), -1);
}

// Every key of the game page that the loader takes, given in capitals:
// after it, what it sets shows (some through a second key given before or
// after it).
// An unknown key, or a known one with a letter more or less, changes
// nothing.
TEST_F(LoaderStages, EveryLoaderKeyOfTheGamePageIsTakenWithoutCase)
{
    TestHttpServer reports;
    ASSERT_TRUE(reports.Start([](const HttpRequest&) { return HttpResponse{200, "ok", {}}; }));
    TestHttpServer silent;
    ASSERT_TRUE(silent.Start([](const HttpRequest&) {
        HttpResponse response;
        response.stallBeforeMs = 120000;
        return response;
    }));
    const std::wstring tick = L"http://127.0.0.1:1/t";
    const std::wstring reportUrl = Wide(reports.Url("/report?server="));
    const std::wstring silentUrl = Wide(silent.Url("/a.toa"));
    size_t seen = 0; // reports the server saw before the case
    auto configuration = [](TestLoader& loader) { return std::wstring(loader.BuildEngineConfiguration().Get()); };
    auto reported = [&](TestLoader& loader, const std::string& path) {
        return PumpUntilRequests(loader, reports, seen + 1) && reports.Requests()[seen].path == path;
    };

    struct Case
    {
        const wchar_t*                   key;
        std::wstring                     value;
        std::function<bool(TestLoader&)> shows;
        std::function<void(TestLoader&)> before = nullptr; // may be empty
    };
    const Case cases[] = {
        {GameParam::_TOAURL, _UNREACHABLE_A,
         [](TestLoader& loader) { return loader.GetUrls().GetLength() == 1 && loader.GetStage() == 3; }},
        {GameParam::_TOAPARAM, L"a|1", [&](TestLoader& loader) { return configuration(loader) == L"a|1"; }},
        {GameParam::_COMMONTOAPARAM, L"b|2", [&](TestLoader& loader) { return configuration(loader) == L"b|2"; }},
        {GameParam::_SERVERDATAURL, L"http://127.0.0.1:1/server",
         [](TestLoader& loader) { return loader.GetStage() == 1; }},
        {GameParam::_SERVERDATA, L"{\"default\":3,\"3\":[0,0,0,0,0,\"http://127.0.0.1:1/a.toa\",9000,\"h\"]}",
         [&](TestLoader& loader) { return loader.GetUrls().GetLength() == 1 && configuration(loader) ==
                                          L"host|h:9000|cdnhost|127.0.0.1"; }},
        {GameParam::_SELECTEDSERVER, L"42", [&](TestLoader& loader) { return reported(loader, "/report?server=42"); },
         [&](TestLoader& loader) { loader.Setup(GameParam::_REPORTURL, reportUrl.c_str()); }},
        {GameParam::_REPORTURL, reportUrl,
         [&](TestLoader& loader) {
             loader.Setup(GameParam::_SELECTEDSERVER, L"42");
             return reported(loader, "/report?server=42");
         }},
        {GameParam::_APPVERSION, L"3.1",
         [&](TestLoader& loader) {
             loader.Setup(GameParam::_TICKURL, tick.c_str());
             return configuration(loader).find(L"&av=3.1|") != std::wstring::npos;
         }},
        {GameParam::_FLASHVERSION, L"11.2",
         [&](TestLoader& loader) {
             loader.Setup(GameParam::_TICKURL, tick.c_str());
             std::wstring url = loader.GetTickUrl().Get();
             return url.size() > 8 && url.substr(url.size() - 8) == L"&fv=11.2";
         }},
        {GameParam::_DELAY, L"3000", [](TestLoader& loader) { return loader.GetDelay() == 3000; }},
        {GameParam::_ERRURL, L"http://127.0.0.1:1/error",
         [](TestLoader& loader) { return Text(loader.GetErrorUrl()) == L"http://127.0.0.1:1/error"; }},
        {GameParam::_TICKURL, tick,
         [&](TestLoader& loader) { return Text(loader.GetTickUrl()).rfind(tick, 0) == 0; }},
        {GameParam::_TICKINTERVAL, L"2500",
         [&](TestLoader& loader) {
             loader.Setup(GameParam::_TICKURL, tick.c_str());
             return configuration(loader).find(L"|tickinterval|2500") != std::wstring::npos;
         }},
        {GameParam::_TOATIMEOUT, L"2000",
         [&](TestLoader& loader) {
             // The header gives up after 2 s instead of 5 s.
             loader.Setup(GameParam::_TOAURL, silentUrl.c_str());
             if (!PumpUntilRequests(loader, silent, silent.Requests().size() + 1))
                 return false;
             sNow += 2001;
             loader.Update(0);
             return loader.IsPausing();
         }},
        {GameParam::_CDNIP, L"127.0.0.2",
         [](TestLoader& loader) {
             loader.Setup(GameParam::_TOAURL, _UNREACHABLE_A);
             return loader.GetUrls().GetLength() == 2;
         }},
    };
    for (const Case& c : cases)
    {
        std::wstring key = c.key;
        for (wchar_t& ch : key)
            ch = (wchar_t) towupper(ch);
        TestLoader loader;
        seen = reports.Requests().size();
        if (c.before)
            c.before(loader);
        loader.Setup(key.c_str(), c.value.c_str());
        EXPECT_TRUE(c.shows(loader)) << Text(c.key);
    }

    // What a key that is not the loader's would have set shows nowhere.
    const wchar_t* const unknown[] = {L"toaurls", L"toaur", L"cdn", L"", L"loadervar", L"param"};
    for (const wchar_t* key : unknown)
    {
        TestLoader loader;
        loader.Setup(key, L"3000|http://127.0.0.1:1/a.toa");
        EXPECT_EQ(loader.GetStage(), 0) << Text(key);
        EXPECT_EQ(loader.GetDelay(), 0) << Text(key);
        EXPECT_EQ(loader.GetUrls().GetLength(), 0u) << Text(key);
        EXPECT_EQ(configuration(loader), L"") << Text(key);
        EXPECT_EQ(Text(loader.GetTickUrl()), L"") << Text(key);
        EXPECT_EQ(Text(loader.GetErrorUrl()), L"") << Text(key);
    }
}

TEST_F(LoaderStages, PeriodicReportsGoOutOncePerIntervalAndTheFinalReportOnce)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) { return HttpResponse{200, "ok", {}}; }));
    TestLoader loader;
    loader.Setup(L"appversion", L"2.5");
    loader.Setup(L"tickurl", Wide(server.Url("/tick?g=7")).c_str());
    // The announcement goes out with the run identifier, before the frames.
    ASSERT_TRUE(PumpUntilRequests(loader, server, 1));
    // 16 ms a frame for 31 s: the count reaches 10000, 20000 and 30000.
    for (int frame = 0; frame < 1940; frame++)
        loader.Update(16);
    ASSERT_TRUE(PumpUntilRequests(loader, server, 4));
    std::vector<std::string> paths = Paths(server);
    EXPECT_EQ(paths.size(), 4u);
    EXPECT_EQ(CountContaining(paths, "&sg=0&pg=0.000000&av=2.5&m=0&t=10"), 1);
    EXPECT_EQ(CountContaining(paths, "&m=0&t=20"), 1);
    EXPECT_EQ(CountContaining(paths, "&m=0&t=30"), 1);
    // The first request announced the tick URL with its run keys.
    ASSERT_FALSE(paths.empty());
    std::string first = paths[0];
    EXPECT_EQ(first.rfind("/tick?g=7&s=", 0), 0u) << first;
    EXPECT_NE(first.find("&cv="), std::string::npos);
    EXPECT_EQ(first.substr(first.size() - 5), "&sg=0");

    // Stage 6 sends the final report once, with the seconds counted.
    loader.SetStage(6);
    loader.Update(16);
    loader.Update(16);
    ASSERT_TRUE(PumpUntilRequests(loader, server, 6));
    Sleep(200);
    loader.Update(0);
    paths = Paths(server);
    EXPECT_EQ(paths.size(), 6u);
    EXPECT_EQ(CountContaining(paths, "&sg=6&av=2.5&m=0&t=31&f=1"), 1);
}

// Reports made before the hardware address is in wait for it: each goes
// out once, the tick URL's with the run identifier in its place, and
// reports to the report URL as they were made.
TEST_F(LoaderStages, ReportsMadeBeforeTheRunIdentifierIsInGoOutWithIt)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) { return HttpResponse{200, "ok", {}}; }));
    TestLoader loader;
    loader.Setup(L"tickurl", Wide(server.Url("/tick?g=3")).c_str());
    loader.Setup(L"reporturl", Wide(server.Url("/report?server=")).c_str());
    loader.SetStage(1);
    loader.Setup(L"selectedserver", L"7");
    loader.SetStage(3);
    ASSERT_TRUE(PumpUntilRequests(loader, server, 4));
    ASSERT_TRUE(loader.HasRunIdentifier());
    std::wstring wide = loader.GetRunIdentifier().Get();
    std::string keys = "/tick?g=3&s=" + std::string(wide.begin(), wide.end()) + "&cv=";
    Sleep(200);
    loader.Update(0);
    std::vector<std::string> paths = Paths(server);
    EXPECT_EQ(paths.size(), 4u);
    EXPECT_EQ(CountContaining(paths, "/report?server=7"), 1);
    for (const char* stage : {"&sg=0", "&sg=1", "&sg=3"})
    {
        int found = 0;
        for (const std::string& path : paths)
            found += path.rfind(keys, 0) == 0 && path.substr(path.size() - 5) == stage ? 1 : 0;
        EXPECT_EQ(found, 1) << stage;
    }
}

TEST_F(LoaderStages, WithoutATickUrlNothingIsReported)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) { return HttpResponse{200, "ok", {}}; }));
    TestLoader loader;
    loader.Setup(L"reporturl", L"");
    for (int frame = 0; frame < 700; frame++)
        loader.Update(16);
    loader.SetStage(6);
    loader.Update(16);
    Sleep(200);
    loader.Update(0);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(LoaderStages, TickUrlsGetTheirRunKeysOnceAndAQueryMark)
{
    struct Case
    {
        const char* given;
        const char* begins;   // what the stored URL starts with
        int         runKeys;  // how many "s=" keys it holds
    };
    const Case cases[] = {
        {"/tick?g=1", "/tick?g=1&s=", 1},
        {"/tick", "/tick?s=", 1},
        {"/tick?g=1&s=mine", "/tick?g=1&s=mine&cv=", 1},
        {"/tick?s=mine", "/tick?s=mine&cv=", 1},
    };
    for (const Case& c : cases)
    {
        TestLoader loader;
        loader.Setup(L"flashversion", L"11.2");
        loader.Setup(L"tickurl", Wide(std::string("http://127.0.0.1:1") + c.given).c_str());
        ASSERT_TRUE(WaitUntil([&] {
            loader.Update(0);
            return loader.HasRunIdentifier();
        }));
        std::wstring url = loader.GetTickUrl().Get();
        std::string narrow(url.begin(), url.end());
        std::string prefix = std::string("http://127.0.0.1:1") + c.begins;
        EXPECT_EQ(narrow.rfind(prefix, 0), 0u) << narrow;
        // The run identifier in its place, once it is in.
        std::wstring run = loader.GetRunIdentifier().Get();
        if (std::string(c.given).find("s=") == std::string::npos)
        {
            EXPECT_EQ(narrow.substr(prefix.size(), run.size() + 4), std::string(run.begin(), run.end()) + "&cv=")
                << narrow;
        }
        EXPECT_EQ(CountContaining({narrow}, "s="), c.runKeys) << narrow;
        EXPECT_EQ(narrow.substr(narrow.size() - 8), "&fv=11.2") << narrow;
    }
}

TEST_F(LoaderStages, SelectedServerIsReportedToTheReportUrl)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) { return HttpResponse{200, "ok", {}}; }));
    TestLoader loader;
    loader.Setup(L"selectedserver", L"17");
    loader.Setup(L"reporturl", Wide(server.Url("/report?server=")).c_str());
    loader.Setup(L"SelectedServer", L"42");
    ASSERT_TRUE(PumpUntilRequests(loader, server, 1));
    EXPECT_EQ(Paths(server), std::vector<std::string>{"/report?server=42"});
}

TEST_F(LoaderStages, ServerDataWithEightFieldsSetsBothAndWithSevenNeither)
{
    {
        TestLoader loader;
        loader.ParseServerData(L"{\"list\":1,\"default\":12,\"12\":[\"s\",1,2,3,4,"
                               L"\"http://127.0.0.1:1/a.toa|http://127.0.0.1:1/b.toa\",8001,\"game.host\"]}");
        ASSERT_EQ(loader.GetUrls().GetLength(), 2u);
        EXPECT_STREQ(loader.GetUrls()[0].Get(), _UNREACHABLE_A);
        EXPECT_STREQ(loader.GetUrls()[1].Get(), _UNREACHABLE_B);
        EXPECT_EQ(loader.GetStage(), 3);
        EXPECT_STREQ(loader.BuildEngineConfiguration().Get(), L"host|game.host:8001|cdnhost|127.0.0.1");
    }
    {
        TestLoader loader;
        loader.ParseServerData(L"{\"default\":12,\"12\":[\"s\",1,2,3,4,\"http://127.0.0.1:1/a.toa\",8001]}");
        EXPECT_EQ(loader.GetUrls().GetLength(), 0u);
        EXPECT_EQ(loader.GetStage(), 0);
        EXPECT_STREQ(loader.BuildEngineConfiguration().Get(), L"");
    }
    {
        // No default server: nothing.
        TestLoader loader;
        loader.ParseServerData(L"{\"12\":[\"s\",1,2,3,4,\"http://127.0.0.1:1/a.toa\",8001,\"h\"]}");
        EXPECT_EQ(loader.GetStage(), 0);
    }
}

TEST_F(LoaderStages, ServerDataDownloadMovesThroughStagesOneAndTwo)
{
    TestHttpServer server;
    std::string data = "{\"default\":3,\"3\":[0,0,0,0,0,\"http://127.0.0.1:1/a.toa\",9000,\"h\"]}";
    ASSERT_TRUE(server.Start([&](const HttpRequest&) { return HttpResponse{200, data, {}}; }));
    TestLoader loader;
    loader.Setup(L"serverdataurl", Wide(server.Url("/server")).c_str());
    EXPECT_EQ(loader.GetStage(), 1);
    EXPECT_TRUE(WaitUntil([&] {
        loader.Update(16);
        return loader.GetStage() == 3;
    }));
    EXPECT_TRUE(mLog.TraceContains(L"[Loader] Download server data : http://127.0.0.1:"));
    ASSERT_EQ(loader.GetUrls().GetLength(), 1u);
    EXPECT_STREQ(loader.BuildEngineConfiguration().Get(), L"host|h:9000|cdnhost|127.0.0.1");
}

TEST_F(LoaderStages, TheConfigurationTextCarriesTickAndCdnEntries)
{
    struct Case
    {
        const wchar_t* parameters;  // "toaparam" values, "\n" between calls
        const wchar_t* tickUrl;     // null: none
        const wchar_t* appVersion;  // null: none
        bool           package;     // a "toaurl" was given
        const wchar_t* expected;    // "<T>" stands for the stored tick URL
    };
    const Case cases[] = {
        {L"host|h:1", L"http://127.0.0.1:1/t?x=1", nullptr, false, L"host|h:1|tickurl|<T>&sg=4|tickinterval|10000"},
        {L"host|h:1", L"http://127.0.0.1:1/t?x=1", L"3.1", false,
         L"host|h:1|tickurl|<T>&sg=4&av=3.1|tickinterval|10000"},
        {L"host|h:1|tickurl|mine", L"http://127.0.0.1:1/t?x=1", nullptr, false, L"host|h:1|tickurl|mine"},
        {L"a|1\nb|2|", nullptr, nullptr, false, L"a|1|b|2"},
        {L"host|h:1", nullptr, nullptr, true, L"host|h:1|cdnhost|127.0.0.1"},
                // Without parameters the text starts with the first key.
        {L"", L"http://127.0.0.1:1/t?x=1", nullptr, true, L"tickurl|<T>&sg=4|tickinterval|10000|cdnhost|127.0.0.1"},
        {L"", nullptr, nullptr, true, L"cdnhost|127.0.0.1"},
        // A "|" inside the tick URL would split it: it goes as its escape.
        {L"host|h:1", L"http://127.0.0.1:1/t?x=a|b", nullptr, false,
         L"host|h:1|tickurl|<T>&sg=4|tickinterval|10000"},
    };
    for (const Case& c : cases)
    {
        TestLoader loader;
        std::wstring parameters = c.parameters;
        size_t start = 0;
        for (size_t end; (end = parameters.find(L'\n', start)) != std::wstring::npos; start = end + 1)
            loader.Setup(L"toaparam", parameters.substr(start, end - start).c_str());
        loader.Setup(L"commontoaparam", parameters.substr(start).c_str());
        if (c.appVersion != nullptr)
            loader.Setup(L"appversion", c.appVersion);
        if (c.tickUrl != nullptr)
            loader.Setup(L"tickurl", c.tickUrl);
        if (c.package)
            loader.Setup(L"toaurl", _UNREACHABLE_A);
        loader.SetStage(4);
        std::wstring expected = c.expected;
        std::wstring tick = loader.GetTickUrl().Get();
        size_t bar;
        while ((bar = tick.find(L'|')) != std::wstring::npos)
            tick.replace(bar, 1, L"%7C");
        size_t at = expected.find(L"<T>");
        if (at != std::wstring::npos)
            expected.replace(at, 3, tick);
        std::wstring configuration = loader.BuildEngineConfiguration().Get();
        EXPECT_EQ(configuration, expected) << std::string(expected.begin(), expected.end());
        // Keys and values alternate: an even count of fields.
        if (!configuration.empty())
        {
            size_t bars = 0;
            for (wchar_t ch : configuration)
                bars += ch == L'|' ? 1 : 0;
            EXPECT_EQ(bars % 2, 1u) << std::string(configuration.begin(), configuration.end());
        }
    }
}

// A header that brings no byte within the time-out is a failure like any
// other: the next address is asked after the doubling pause, and the stage
// text says that no answer came.
TEST_F(LoaderStages, HeaderTimeOutsRotateAfterDoublingPauses)
{
    // A server that takes the request and never answers.
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) {
        HttpResponse response;
        response.stallBeforeMs = 120000;
        return response;
    }));
    std::wstring first = Wide(server.Url("/a.toa"));
    std::wstring second = Wide(server.Url("/b.toa"));
    TestLoader loader;
    loader.Setup(L"toatimeout", L"2000");
    loader.Setup(L"toaurl", (first + L" | " + second).c_str());
    EXPECT_EQ(loader.GetStage(), 3);
    EXPECT_TRUE(mLog.TraceContains(std::wstring(L"[Loader] Download toa header : ") + first));
    ASSERT_TRUE(PumpUntilRequests(loader, server, 1));
    loader.Update(16);
    EXPECT_FLOAT_EQ(loader.GetProgress(), 0.01f);
    sNow += 2001;
    loader.Update(16);
    // Timed out: the second address waits out the first pause.
    EXPECT_EQ(loader.GetUrlIndex(), 1u);
    EXPECT_TRUE(loader.IsPausing());
    EXPECT_STREQ(loader.GetFailure().Get(), L"The engine package cannot be fetched (no answer)");
    EXPECT_TRUE(mLog.TraceContains(std::wstring(L"[Loader] Download toa header failed, try backup url: ") +
                                   second));
    sNow += 999;
    loader.Update(16);
    EXPECT_TRUE(loader.IsPausing());
    EXPECT_FLOAT_EQ(loader.GetProgress(), 0.02f);
    sNow += 1;
    ASSERT_TRUE(PumpUntilRequests(loader, server, 2));
    EXPECT_FALSE(loader.IsPausing());
    // The second try waits longer for its first byte, by the pause before
    // it; then the first address, after a pause twice as long.
    sNow += 2001;
    loader.Update(16);
    EXPECT_EQ(loader.GetUrlIndex(), 1u);
    EXPECT_FALSE(loader.IsPausing());
    sNow += 1000;
    loader.Update(16);
    EXPECT_EQ(loader.GetUrlIndex(), 0u);
    sNow += 1999;
    loader.Update(16);
    EXPECT_TRUE(loader.IsPausing());
    sNow += 1;
    ASSERT_TRUE(PumpUntilRequests(loader, server, 3));
    EXPECT_EQ(Paths(server), (std::vector<std::string>{"/a.toa", "/b.toa", "/a.toa"}));
}

TEST_F(LoaderStages, CdnAddressesAddUrlsWithTheHostReplaced)
{
    TestLoader loader;
    loader.Setup(L"cdnip", L" 127.0.0.2 || 127.0.0.3");
    loader.Setup(L"toaurl", L"http://127.0.0.1:1/pkg/127.0.0.1.toa");
    const Array<String>& urls = loader.GetUrls();
    ASSERT_EQ(urls.GetLength(), 3u);
    EXPECT_STREQ(urls[1].Get(), L"http://127.0.0.2:1/pkg/127.0.0.1.toa");
    EXPECT_STREQ(urls[2].Get(), L"http://127.0.0.3:1/pkg/127.0.0.1.toa");
}

TEST(LoaderHeader, HostsOfUrls)
{
    struct Case
    {
        const wchar_t* url;
        const wchar_t* host;
    };
    const Case cases[] = {
        {L"http://cdn.example.test:8080/a/b.toa", L"cdn.example.test"},
        {L"https://h/x?y=1", L"h"},
        {L" http:// h2 /p", L"h2"},
        {L"cdn.test/a", L"cdn.test"},
        {L"http://", L""},
        {L"", L""},
        {L"httphost/x", L"x"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ExtractUrlHost(c.url).Get(), c.host) << std::wstring(c.url).size();
}

TEST(LoaderHeader, OnlyBareFileNamesAreAccepted)
{
    struct Case
    {
        const wchar_t* name;
        bool           bare;
    };
    const Case cases[] = {
        {L"game.tob", true},   {L"data-1.bin", true}, {L"..", false},      {L"...", false},
        {L". .", false},       {L"", false},          {L"..\\x.dll", false}, {L"a/b.dll", false},
        {L"C:x.dll", false},   {L"x.dll:alt", false}, {L"\\\\host\\s", false}, {L"..game", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileName::IsBare(c.name), c.bare) << std::wstring(c.name).size();
}

TEST(LoaderHeader, ReadTakesVersionTwoWithKeyAndVersionOneWithout)
{
    ToaHeader source;
    source.mVersion = 2;
    source.mKey = Hash128::ConstructFromWords(1, 2, 3, 4);
    source.mValue = 77;
    wcscpy(source.mDataName, L"world");
    wcscpy(source.mFiles[0].mName, L"game.tob");
    source.mFiles[0].mOffset = 1132;
    source.mFiles[0].mSize = 500;
    source.mBlocks[1].mSize = 0x100000040ull;
    wcscpy(source.mTrailer, L"end");
    _byte bytes[ToaHeader::_SIZE] = {};

    EXPECT_EQ(source.Write(bytes), ToaHeader::_SIZE);
    MemBuffer buffer;
    buffer.Attach(bytes, ToaHeader::_SIZE, true);
    ToaHeader read;
    read.Read(buffer);
    EXPECT_EQ(std::memcmp(&read, &source, sizeof(ToaHeader)), 0);
    // Blocks count with the low 32 bits of their sizes.
    EXPECT_EQ(read.ExpectedPackageLength(), 1132u + 500u + 0x40u);

    source.mVersion = 1;
    EXPECT_EQ(source.Write(bytes), ToaHeader::_SIZE - 16);
    buffer.Attach(bytes, ToaHeader::_SIZE, true);
    ToaHeader first;
    first.Read(buffer);
    EXPECT_TRUE(first.mKey.Equals(Hash128()));
    EXPECT_STREQ(first.mFiles[0].mName, L"game.tob");
    EXPECT_EQ(first.mFiles[0].mSize, 500u);
    EXPECT_STREQ(first.mTrailer, L"end");
    EXPECT_EQ(first.ExpectedPackageLength(), 1116u + 500u + 0x40u);

    // A short buffer fills only the fields that fit.
    buffer.Attach(bytes, 140 + 10, true);
    ToaHeader cut;
    cut.Read(buffer);
    EXPECT_EQ(cut.mValue, 77u);
    EXPECT_EQ(cut.mFiles[0].mName[4], L'.');
    EXPECT_EQ(cut.mFiles[0].mName[5], 0);
    EXPECT_EQ(cut.mFiles[0].mSize, 0u);
}

namespace
{

// One engine file of a package: its name, the block served and the plain
// bytes whose digest the header carries.
struct PackedFile
{
    std::wstring name;
    std::string  block;
    std::string  plain;
    _dword       declaredSize = 0;  // the entry's size when not 0 (the block's otherwise)
};

std::string CompressedBlock(const std::string& plain)
{
    MemBuffer buffer;
    buffer.Attach(const_cast<char*>(plain.data()), (_dword) plain.size(), true);
    EXPECT_TRUE(Compression::CompressBuffer(buffer, Compression::_METHOD_ZIP));
    return std::string((const char*) buffer.GetData(), buffer.GetSize());
}

// A version 1 package (no key) of the files.
std::string MakePackage(const std::vector<PackedFile>& files)
{
    ToaHeader header;
    _dword offset = ToaHeader::_SIZE - ToaHeader::_KEY_SIZE;
    for (size_t i = 0; i < files.size(); i++)
    {
        ToaFileEntry& entry = header.mFiles[i];
        wcsncpy(entry.mName, files[i].name.c_str(), 31);
        entry.mDigest = ComputeMd5Variant(files[i].plain.data(), (_dword) files[i].plain.size());
        entry.mOffset = offset;
        entry.mSize = files[i].declaredSize != 0 ? files[i].declaredSize : (_dword) files[i].block.size();
        offset += (_dword) files[i].block.size();
    }
    _byte bytes[ToaHeader::_SIZE] = {};
    std::string package((const char*) bytes, header.Write(bytes));
    for (const PackedFile& file : files)
        package += file.block;
    return package;
}

std::string RangeOf(const std::string& package, _dword index)
{
    MemBuffer buffer;
    buffer.Attach(const_cast<char*>(package.data()), ToaHeader::_SIZE, true);
    ToaHeader header;
    header.Read(buffer);
    const ToaFileEntry& entry = header.mFiles[index];
    return "bytes=" + std::to_string(entry.mOffset) + "-" + std::to_string(entry.mOffset + entry.mSize - 1);
}

// Serves a package; a hook may change any answer.
struct PackageHost
{
    std::mutex                                         mLock;
    std::string                                        mPackage;
    std::function<void(const HttpRequest&, HttpResponse&)> mHook;
    TestHttpServer                                     mServer;

    bool Start()
    {
        return mServer.Start([this](const HttpRequest& request) {
            std::lock_guard<std::mutex> guard(mLock);
            HttpResponse response;
            if (request.path == "/game.toa")
                response.body = mPackage;
            else
                response.status = 404;
            if (mHook)
                mHook(request, response);
            return response;
        });
    }

    void Serve(const std::string& package, std::function<void(const HttpRequest&, HttpResponse&)> hook)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mPackage = package;
        mHook = std::move(hook);
    }

    int Count(const std::string& path, const std::string& range) const
    {
        int count = 0;
        for (const HttpRequest& request : mServer.Requests())
            count += request.path == path && request.Header("range") == range ? 1 : 0;
        return count;
    }
};

const std::string _HEADER_RANGE = "bytes=0-1131";

// Failures under a hostile server, with the clock in the test's hand: the
// loader runs in a scratch folder (its data folder).
class LoaderFailures : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        mSavedClock = Tavro3DLoader::sClock;
        Tavro3DLoader::sClock = &TestClock;
        mSavedLargest = Tavro3DLoader::sLargestFile;
        ASSERT_TRUE(mHost.Start());
    }

    void TearDown() override
    {
        delete mLoader;
        mHost.mServer.Stop();
        Tavro3DLoader::sClock = mSavedClock;
        Tavro3DLoader::sLargestFile = mSavedLargest;
        WebTransfer::SetLimits(WebTransfer::DefaultLimits());
        ScratchTest::TearDown();
    }

    void StartLoader()
    {
        mLoader = new TestLoader();
        StartLoaderOn(mLoader);
    }

    void StartLoaderOn(TestLoader* loader)
    {
        loader->Setup(L"toatimeout", L"600000");
        loader->Setup(L"toaurl", Wide(mHost.mServer.Url("/game.toa")).c_str());
    }

    // Serves the package with every request of path and range answered so
    // (no range: a request without one), and starts a loader that asks for
    // it: the server data at "/server", else the package.
    void FailAndStartLoader(const std::string& package, const std::string& path, const std::string& range,
                            const HttpResponse& answer)
    {
        mHost.mServer.ClearRequests();
        mHost.Serve(package, [=](const HttpRequest& request, HttpResponse& response) {
            if (request.path == path && request.Header("range") == range)
                response = answer;
        });
        mLoader = new TestLoader();
        if (path == "/server")
            mLoader->Setup(L"serverdataurl", Wide(mHost.mServer.Url("/server")).c_str());
        else
            StartLoaderOn(mLoader);
    }

    // Runs the loader through simulated time in steps of 250 ms; after each
    // step the download it started, and the saving of a fetched file, are
    // waited for (in real time, the clock standing still).
    void RunFor(_dword milliseconds)
    {
        for (_dword run = 0; run < milliseconds; run += 250)
        {
            sNow += 250;
            mLoader->Update(250);
            ASSERT_TRUE(WaitUntil(
                [&] {
                    mLoader->Update(0);
                    return mLoader->IsPausing() || (!mLoader->IsDownloading() && !mLoader->IsSaving());
                },
                60000));
        }
    }

    // Runs simulated time in steps of 250 ms against a server that may never
    // answer: after each step only the request of an attempt that the step
    // started is waited for (the first one counts in started).
    void RunStalledFor(_dword milliseconds, size_t& started)
    {
        for (_dword run = 0; run < milliseconds; run += 250)
        {
            bool pausing = mLoader->IsPausing();
            sNow += 250;
            mLoader->Update(250);
            if (pausing && !mLoader->IsPausing())
                started++;
            ASSERT_TRUE(WaitUntil([&] { return mHost.mServer.Requests().size() >= started; }, 20000));
        }
    }

    LogCapture mLog;
    PackageHost mHost;
    TestLoader* mLoader = nullptr;
    Tavro3DLoader::ClockFunction mSavedClock = nullptr;
    _dword mSavedLargest = 0;
};

} // namespace

// A header that cannot be had is asked for again after a pause that doubles
// (1, 2, 4, 8, 16 and 32 s: six requests in the first minute, not thousands),
// and the stage text says what fails.
// The engine's configuration carries the run identifier: a hardware address
// slow to come holds the engine back once its files are in, never an update.
TEST_F(LoaderFailures, TheEngineWaitsForTheRunIdentifierWithoutHoldingAnUpdate)
{
    std::string plain = PatternBytes(3000);
    mHost.Serve(MakePackage({{L"data.bin", plain, plain}}), nullptr);
    SlowMacAddress slow(3000);
    DWORD start = GetTickCount();
    // The loader's look-up starts with it.
    StartLoader();
    DWORD longest = 0;
    // The package names no module: the engine's making ends in its load.
    ASSERT_TRUE(WaitUntil(
        [&] {
            DWORD before = GetTickCount();
            mLoader->Update(16);
            longest = std::max(longest, GetTickCount() - before);
            return mLog.TraceContains(L"[Loader] Load TOB failed");
        },
        30000));
    EXPECT_GE(GetTickCount() - start, 2500u);
    EXPECT_LT(longest, 1000u);
    EXPECT_TRUE(mLog.TraceContains(L"[Loader] The engine waits for the run identifier"));
    std::wstring run = mLoader->GetRunIdentifier().Get();
    EXPECT_EQ(run.rfind(std::wstring(SlowMacAddress::_ADDRESS) + L"_", 0), 0u);
    EXPECT_EQ(ReadBytes(At(L"data.bin")), plain);
}

TEST_F(LoaderFailures, HeaderFailuresAreRetriedAfterDoublingPauses)
{
    // Longer than the header range, which reaches into the first file.
    std::string plain = PatternBytes(3000);
    std::string good = MakePackage({{L"data.bin", plain, plain}});
    std::string huge = MakePackage({{L"data.bin", plain, plain, 0xF0000000u}});
    // An entry that ends at byte 2^32 - 1: its range's end would read as
    // "to the end of the package".
    std::string last = good;
    const _dword lastOffset = 0xFFFFFFFFu - (_dword) plain.size();
    memcpy(&last[140 + 80], &lastOffset, 4);  // the first entry's offset in a version 1 header
    struct Case
    {
        const char*    what;
        std::string    package;
        std::function<void(const HttpRequest&, HttpResponse&)> hook;
        const wchar_t* failure;
        const wchar_t* logged;
    };
    auto page = [](const HttpRequest&, HttpResponse& response) {
        response.body = "<html><body>Welcome to the portal</body></html>";
        response.honourRange = false;
    };
    auto refused = [](const HttpRequest&, HttpResponse& response) { response.status = 403; };
    auto trickle = [](const HttpRequest&, HttpResponse& response) {
        response.cutAfter = 10;
        response.stallMidMs = 120000;
    };
    const Case cases[] = {
        {"an HTML page", good, page, L"The engine package is not valid",
         L"[Loader] Toa header size not correct, try backup url: "},
        {"a refused header", good, refused, L"The engine package cannot be fetched (HTTP 403)",
         L"[Loader] Download toa header failed, try backup url: "},
        {"an entry of 3.75 GB", huge, nullptr, L"The engine package is not valid",
         L"[Loader] The TOB entry in header is too large: data.bin (4026531840 bytes)"},
        {"a trickle", good, trickle, L"The engine package cannot be fetched (too slow)",
         L"[Loader] Download toa header failed, try backup url: "},
        {"an entry that ends where ranges end", last, nullptr, L"The engine package is not valid",
         L"[Loader] The TOB entry in header is not accepted: data.bin"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WebTransferLimits limits = WebTransfer::DefaultLimits();
        limits.mLowSpeedSeconds = 2;
        WebTransfer::SetLimits(limits);
        mHost.mServer.ClearRequests();
        mHost.Serve(c.package, c.hook);
        StartLoader();
        RunFor(60000);
        int headers = mHost.Count("/game.toa", _HEADER_RANGE);
        EXPECT_GE(headers, 5);
        EXPECT_LE(headers, 7);
        EXPECT_EQ(mLoader->GetStage(), 3);
        EXPECT_TRUE(mLoader->IsPausing());
        EXPECT_TRUE(StartsWith(mLoader->GetFailure().Get(), c.failure)) << mLoader->GetFailure().Get();
        EXPECT_TRUE(mLog.TraceContains(c.logged));
        EXPECT_LE(mLoader->GetProgress(), 0.1f);
        // The pause stops doubling at five minutes.
        RunFor(20 * 60000);
        headers = mHost.Count("/game.toa", _HEADER_RANGE) - headers;
        EXPECT_GE(headers, 4);
        EXPECT_LE(headers, 7);
        delete mLoader;
        mLoader = nullptr;
        mHost.Serve(c.package, nullptr);
    }
}

// A package address that redirects to a portal page is not remembered: once
// the server is mended, the next attempt asks the address again and gets
// the package.
TEST_F(LoaderFailures, ARedirectToAPortalIsForgottenAndTheMendedPackageLoads)
{
    std::string plain = PatternBytes(5000);
    std::string package = MakePackage({{L"data.bin", CompressedBlock(plain), plain}});
    std::atomic<bool> mended{false};
    std::string portal = mHost.mServer.Url("/portal");
    mHost.Serve(package, [&](const HttpRequest& request, HttpResponse& response) {
        if (request.path == "/portal")
            response = HttpResponse{200, "<html>portal</html>", {}};
        else if (!mended)
            response = HttpResponse{302, "moved", {{"Location", portal}}};
    });
    StartLoader();
    RunFor(20000);
    int asked = mHost.Count("/game.toa", _HEADER_RANGE);
    EXPECT_GE(asked, 4);
    EXPECT_LE(asked, 6);
    EXPECT_EQ(mHost.Count("/portal", _HEADER_RANGE), asked) << "every attempt starts at the package address";
    EXPECT_EQ(std::wstring(mLoader->GetFailure().Get()), L"The engine package is not valid");

    mended = true;
    RunFor(40000);
    EXPECT_EQ(mHost.Count("/game.toa", _HEADER_RANGE), asked + 1);
    EXPECT_EQ(mHost.Count("/game.toa", RangeOf(package, 0)), 1);
    EXPECT_EQ(mLoader->GetStage(), 4);
    EXPECT_TRUE(ReadBytes(At(L"data.bin")) == plain);
    EXPECT_STREQ(mLoader->GetFailure().Get(), L"");
    EXPECT_FALSE(mLoader->IsPausing());
}

// An engine file that fails is fetched again after doubling pauses, its
// bytes are never saved, and the stage text says what fails. A block that
// declares more than an engine file may hold is not inflated.
TEST_F(LoaderFailures, EngineFileFailuresAreRetriedAfterDoublingPauses)
{
    std::string plain = PatternBytes(20000);
    std::string block = CompressedBlock(plain);
    std::string damaged = block;
    for (size_t i = 20; i < damaged.size(); i++)
        damaged[i] = (char) 0xFF;
    std::string zeros(4 * 1024 * 1024, '\0');
    std::string bomb = CompressedBlock(zeros);
    struct Case
    {
        const char*    what;
        PackedFile     file;
        bool           flipByte;
        int            status;
        const wchar_t* failure;
        const wchar_t* logged;
    };
    const Case cases[] = {
        {"bad bytes", {L"data.bin", plain, plain}, true, 0, L"An engine file did not match its digest",
         L"[Loader] TOB(0) checksum not correct: "},
        {"a block that fails to decompress", {L"data.bin", damaged, plain}, false, 0,
         L"An engine file could not be unpacked", L"[Loader] Decompress TOB(0) failed"},
        {"a zlib bomb", {L"data.bin", bomb, zeros}, false, 0, L"An engine file is too large",
         L"[Loader] TOB(0) too large: 4194304 bytes declared"},
        {"a refused file", {L"data.bin", block, plain}, false, 404, L"An engine file cannot be fetched (HTTP 404)",
         L"[Loader] Download TOB(0) failed: HTTP 404"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Tavro3DLoader::sLargestFile = 1024 * 1024;
        std::string package = MakePackage({c.file});
        std::string range = RangeOf(package, 0);
        std::string served = package;
        if (c.flipByte)
            served[served.size() - 100] ^= 0x55;
        mHost.mServer.ClearRequests();
        mHost.Serve(package, [&](const HttpRequest& request, HttpResponse& response) {
            if (request.Header("range") != range)
                return;
            if (c.status != 0)
                response.status = c.status;
            response.body = served;
        });
        StartLoader();
        RunFor(60000);
        int files = mHost.Count("/game.toa", range);
        EXPECT_GE(files, 5);
        EXPECT_LE(files, 7);
        // Bytes that do not unpack or check may be of a package published
        // anew: the header is read again before each next try; a refused
        // file reads it after every third.
        int headers = mHost.Count("/game.toa", _HEADER_RANGE);
        EXPECT_GE(headers, c.status == 0 ? files - 1 : 1 + (files - 1) / 3);
        EXPECT_LE(headers, c.status == 0 ? files + 1 : 1 + (files + 2) / 3);
        EXPECT_EQ(mLoader->GetStage(), 4);
        EXPECT_TRUE(mLoader->IsPausing());
        EXPECT_TRUE(StartsWith(mLoader->GetFailure().Get(), c.failure)) << mLoader->GetFailure().Get();
        EXPECT_TRUE(mLog.TraceContains(c.logged));
        EXPECT_FALSE(PathExists(At(L"data.bin")));
        delete mLoader;
        mLoader = nullptr;
        mHost.Serve(package, nullptr);
    }
}

// Temporary files that a killed save left in the data folder are swept
// when a loader starts there.
TEST_F(LoaderFailures, ALoaderSweepsStaleSaveTemporaries)
{
    WriteBytes(At(L"tav3F.tmp"), "a save cut short");
    WriteBytes(At(L"tav40.tmp"), "a save going on");
    HANDLE file = CreateFileW(At(L"tav3F.tmp").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME old = {0, 0x01D00000};  // 2014
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &old));
    CloseHandle(file);
    mLoader = new TestLoader();
    EXPECT_FALSE(PathExists(At(L"tav3F.tmp")));
    EXPECT_TRUE(PathExists(At(L"tav40.tmp")));
    EXPECT_TRUE(mLog.TraceContains(L"[Loader] Stale temporary files deleted : 1"));
}

// A header that never comes (no answer at all, or a head and then nothing)
// is asked again after doubling pauses, not every time-out: six requests in
// the first minute instead of twelve, three in the next five; the stage text
// says that no answer came, and the mended server is seen at the next try.
TEST_F(LoaderFailures, AStalledHeaderIsAskedAgainAfterDoublingPauses)
{
    std::string plain = PatternBytes(5000);
    std::string package = MakePackage({{L"data.bin", CompressedBlock(plain), plain}});
    struct Case
    {
        const char* what;
        bool        headFirst;
    };
    const Case cases[] = {{"no answer", false}, {"a head and then nothing", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::atomic<bool> mended{false};
        mHost.mServer.ClearRequests();
        mHost.Serve(package, [&](const HttpRequest&, HttpResponse& response) {
            if (mended)
                return;
            if (c.headFirst)
            {
                response.cutAfter = 0;
                response.stallMidMs = 600000;
            }
            else
            {
                response.stallBeforeMs = 600000;
            }
        });
        mLoader = new TestLoader();
        mLoader->Setup(L"toatimeout", L"5000");
        mLoader->Setup(L"toaurl", Wide(mHost.mServer.Url("/game.toa")).c_str());
        size_t started = 1;
        RunStalledFor(60000, started);
        int firstMinute = mHost.Count("/game.toa", _HEADER_RANGE);
        EXPECT_GE(firstMinute, 5);
        EXPECT_LE(firstMinute, 7);
        EXPECT_EQ(std::wstring(mLoader->GetFailure().Get()), L"The engine package cannot be fetched (no answer)");
        EXPECT_TRUE(mLog.TraceContains(L"[Loader] Download toa header timed out: "));
        RunStalledFor(5 * 60000, started);
        int nextFive = mHost.Count("/game.toa", _HEADER_RANGE) - firstMinute;
        EXPECT_GE(nextFive, 2);
        EXPECT_LE(nextFive, 4);
        std::printf("[ figures  ] stalled header (%s): %d requests in the first minute, %d in the next five\n",
                    c.what, firstMinute, nextFive);

        // The loader waits out its pause now: from here on every attempt is
        // waited for until it ends.
        ASSERT_TRUE(mLoader->IsPausing());
        mended = true;
        _dword waited = 0;
        while (mLoader->GetStage() == 3 && waited < 6 * 60000)
        {
            RunFor(250);
            waited += 250;
        }
        EXPECT_EQ(mLoader->GetStage(), 4);
        EXPECT_LE(waited, 300000u) << "the next try, at most the longest pause away";
        std::printf("[ figures  ] stalled header (%s): header in %u s after the mend\n", c.what, waited / 1000);
        delete mLoader;
        mLoader = nullptr;
    }
    mHost.Serve(package, nullptr);
}

// A 503 or 429 with Retry-After is asked again when the server said, not
// after the loader's own shorter pause: the header, an engine file and the
// server data alike.
TEST_F(LoaderFailures, RetryAfterPacesTheHeaderFilesAndServerData)
{
    std::string plain = PatternBytes(5000);
    std::string package = MakePackage({{L"data.bin", CompressedBlock(plain), plain}});
    const std::string fileRange = RangeOf(package, 0);
    struct Case
    {
        const char*    what;
        std::string    path;
        std::string    range;
        int            status;
        const wchar_t* failure;
    };
    const Case cases[] = {
        {"the header", "/game.toa", _HEADER_RANGE, 503, L"The engine package cannot be fetched (HTTP 503)"},
        {"an engine file", "/game.toa", fileRange, 429, L"An engine file cannot be fetched (HTTP 429)"},
        {"the server data", "/server", "", 503, L"The server data cannot be fetched (HTTP 503)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FailAndStartLoader(package, c.path, c.range, HttpResponse{c.status, "busy", {{"Retry-After", "20"}}});
        RunFor(60000);
        // At 0, 20, 40 and 60 s: the loader alone would have asked six times.
        int asked = mHost.Count(c.path, c.range);
        EXPECT_GE(asked, 3);
        EXPECT_LE(asked, 4);
        EXPECT_EQ(std::wstring(mLoader->GetFailure().Get()), c.failure);
        EXPECT_TRUE(mLog.TraceContains(L", next try in 20 s"));
        std::printf("[ figures  ] %d %s with Retry-After 20 for %s: %d requests in the first minute\n", c.status,
                    c.status == 503 ? "busy" : "too many", c.what, asked);
        delete mLoader;
        mLoader = nullptr;
    }
    mHost.Serve(package, nullptr);
}

// Each kind of retry waits out its own figures: the n-th failure in a row
// of the server data, the package header or an engine file is asked again
// exactly the n-th pause of its kind later (1, 2, 4, 8, 16 and 32 s).
TEST_F(LoaderFailures, EachKindOfRetryWaitsItsOwnDoublingPauses)
{
    std::string plain = PatternBytes(5000);
    std::string package = MakePackage({{L"data.bin", CompressedBlock(plain), plain}});
    const std::string fileRange = RangeOf(package, 0);
    struct Case
    {
        const char*         what;
        std::string         path;
        std::string         range;
        const PauseFigures& pauses;
    };
    const Case cases[] = {
        {"the server data", "/server", "", _SERVER_DATA_PAUSES},
        {"the header", "/game.toa", _HEADER_RANGE, _PACKAGE_HEADER_PAUSES},
        {"an engine file", "/game.toa", fileRange, _ENGINE_FILE_PAUSES},
    };
    const _dword failures = 6;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FailAndStartLoader(package, c.path, c.range, HttpResponse{503, "busy", {}});
        ASSERT_TRUE(WaitUntil([&] {
            mLoader->Update(0);
            return mLoader->IsPausing();
        }));
        // The clock time of each request: the step that made it, which also
        // saw it fail.
        std::vector<_dword> asked(1, sNow);
        _dword longest = 0;
        for (_dword n = 1; n <= failures; n++)
            longest += DoublingPause::After(c.pauses, n);
        for (_dword run = 0; run < longest + 1000; run += 250)
        {
            RunFor(250);
            if (mHost.Count(c.path, c.range) > (int) asked.size())
                asked.push_back(sNow);
        }
        for (_dword n = 1; n <= failures && n < asked.size(); n++)
            EXPECT_EQ(asked[n] - asked[n - 1], DoublingPause::After(c.pauses, n)) << "after failure " << n;
        EXPECT_EQ(asked.size(), failures + 1);
        delete mLoader;
        mLoader = nullptr;
    }
    mHost.Serve(package, nullptr);
}

// Bytes "a-b" of a Range header as the length of the body asked for; 0 for
// none.
size_t AskedLength(const std::string& range)
{
    unsigned long long a = 0, b = 0;
    return std::sscanf(range.c_str(), "bytes=%llu-%llu", &a, &b) == 2 && b >= a ? (size_t) (b - a + 1) : 0;
}

// An engine file whose every body is reset half way: each try resumes after
// the bytes that came before (the one resume at once, then each after its
// doubling pause: about a dozen requests in the first minute, not forty);
// once mended, the rest comes and the file is saved.
TEST_F(LoaderFailures, AnEngineFileResetMidBodyIsPacedAndResumed)
{
    std::string plain = NoiseBytes(20000);
    std::string block = CompressedBlock(plain);
    std::string package = MakePackage({{L"data.bin", block, plain}});
    const _dword offset = ToaHeader::_SIZE - ToaHeader::_KEY_SIZE;
    const std::string fileRange = RangeOf(package, 0);
    std::atomic<bool> mended{false};
    mHost.Serve(package, [&](const HttpRequest& request, HttpResponse& response) {
        if (!mended && request.Header("range") != _HEADER_RANGE)
        {
            response.cutAfter = AskedLength(request.Header("range")) / 2;
            response.reset = true;
        }
    });
    auto fileRequests = [&] {
        std::vector<std::string> ranges;
        for (const HttpRequest& request : mHost.mServer.Requests())
        {
            // Not the header, nor the length probe, which asks no range.
            if (request.Header("range") != _HEADER_RANGE && !request.Header("range").empty())
                ranges.push_back(request.Header("range"));
        }
        return ranges;
    };
    StartLoader();
    RunFor(60000);
    std::vector<std::string> first = fileRequests();
    EXPECT_GE(first.size(), 10u);
    EXPECT_LE(first.size(), 14u);
    EXPECT_TRUE(StartsWith(mLoader->GetFailure().Get(), L"An engine file cannot be fetched (cut short)"));
    // Each request asks for the second half of the one before.
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0], fileRange);
    for (size_t i = 1; i < first.size(); i++)
    {
        size_t before = AskedLength(first[i - 1]);
        std::string rest = "bytes=" + std::to_string(offset + block.size() - (before - before / 2)) + "-" +
                           std::to_string(offset + block.size() - 1);
        EXPECT_EQ(first[i], before > 1 ? rest : first[i - 1]) << i;
    }
    RunFor(5 * 60000);
    size_t later = fileRequests().size() - first.size();
    EXPECT_GE(later, 4u);
    EXPECT_LE(later, 8u);
    std::printf("[ figures  ] engine file reset mid-body: %d requests in the first minute, %d in the next five\n",
                (int) first.size(), (int) later);
    mended = true;
    RunFor(300000);
    EXPECT_TRUE(ReadBytes(At(L"data.bin")) == plain);
    EXPECT_STREQ(mLoader->GetFailure().Get(), L"");
}

// A file that fails while its host is down is tried again as soon as
// another request of that host succeeds, not after its doubled pause.
TEST_F(LoaderFailures, ASuccessOnTheSameHostEndsAWaitingFilesPause)
{
    std::string plain = PatternBytes(5000);
    std::string package = MakePackage({{L"data.bin", CompressedBlock(plain), plain}});
    const std::string fileRange = RangeOf(package, 0);
    std::atomic<bool> mended{false};
    mHost.Serve(package, [&](const HttpRequest& request, HttpResponse& response) {
        if (request.path == "/other")
            response = HttpResponse{200, "fine", {}};
        else if (!mended && request.Header("range") == fileRange)
            response.status = 404;
    });
    StartLoader();
    // Failures at 0, 1, 3, 7, 15, 31, 63 and 127 s: the next try is due
    // at 255 s.
    RunFor(150000);
    int asked = mHost.Count("/game.toa", fileRange);
    EXPECT_TRUE(mLoader->IsPausing());
    mended = true;
    MemBuffer other;
    float progress = -1.0f;
    WebTransfer::StartDownloadToBuffer(Wide(mHost.mServer.Url("/other")).c_str(), &other, 5000, 0,
                                       WebTransfer::_OPEN, nullptr, L"", &progress);
    ASSERT_EQ(progress, 1.0f);
    RunFor(1000);
    EXPECT_EQ(mHost.Count("/game.toa", fileRange), asked + 1);
    EXPECT_TRUE(ReadBytes(At(L"data.bin")) == plain);
    EXPECT_STREQ(mLoader->GetFailure().Get(), L"");
}

// Engine files over slow links that keep above the low-speed floor arrive
// in one request each, however long past the transfer's deadline (shrunk to
// a second here, with the files).
TEST_F(LoaderFailures, EngineFilesOverSlowLinksComplete)
{
    struct Case
    {
        const char* what;
        int         bytesPerSecond;
        size_t      size;
    };
    const Case cases[] = {{"1.5 KB/s", 1536, 6 * 1024}, {"6 KB/s", 6 * 1024, 24 * 1024}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WebTransferLimits limits = WebTransfer::DefaultLimits();
        limits.mDeadlineSeconds = 1;
        WebTransfer::SetLimits(limits);
        std::string plain = NoiseBytes(c.size);
        std::string package = MakePackage({{L"data.bin", CompressedBlock(plain), plain}});
        const std::string fileRange = RangeOf(package, 0);
        DeleteFileW(At(L"data.bin").c_str());
        mHost.mServer.ClearRequests();
        mHost.Serve(package, [&](const HttpRequest& request, HttpResponse& response) {
            if (request.Header("range") == fileRange)
                response.bytesPerSecond = c.bytesPerSecond;
        });
        StartLoader();
        DWORD start = GetTickCount();
        RunFor(1000);
        EXPECT_GE(GetTickCount() - start, 2500u) << "past the deadline";
        EXPECT_TRUE(ReadBytes(At(L"data.bin")) == plain);
        EXPECT_EQ(mHost.Count("/game.toa", fileRange), 1);
        EXPECT_STREQ(mLoader->GetFailure().Get(), L"");
        delete mLoader;
        mLoader = nullptr;
    }
}

namespace
{

const _dword _NEVER = 0xFFFFFFFF;

// What one run against a misbehaving package server came to: the engine
// files' requests in the first simulated minute, the text on screen, the
// simulated time from the mend (or from the start, for a server that is
// never mended) to the files in place, and the longest update, the time the
// host's window could not answer.
struct PeerFigures
{
    size_t       firstMinute = 0;
    std::wstring shown;
    _dword       toFiles = _NEVER;
    DWORD        longestUpdate = 0;
};

class LoaderPeers : public LoaderFailures
{
protected:
    // Requests of engine files: every range but the header's.
    size_t FileRequests() const
    {
        size_t count = 0;
        for (const HttpRequest& request : mHost.mServer.Requests())
        {
            std::string range = request.Header("range");
            count += !range.empty() && range != _HEADER_RANGE ? 1 : 0;
        }
        return count;
    }

    void TimedUpdate(_dword elapsed, PeerFigures& figures)
    {
        DWORD start = GetTickCount();
        mLoader->Update(elapsed);
        DWORD took = GetTickCount() - start;
        figures.longestUpdate = took > figures.longestUpdate ? took : figures.longestUpdate;
    }

    // The loader is done with its files: the file is in place, and no
    // download, save or pause of the loader goes on.
    bool DoneWith(const std::wstring& name, const std::string& plain) const
    {
        return !mLoader->IsDownloading() && !mLoader->IsSaving() && !mLoader->IsPausing() &&
               ReadBytes(At(name)) == plain;
    }

    // Runs the started loader in simulated steps of 250 ms until the files
    // are in place or the limit passes; after each step the download it
    // started is waited for (20 s at most, the whole run 150 s, in real
    // time). The text on screen is read at lookAt; mend runs at mendAt.
    PeerFigures Run(const std::function<bool()>& filesInPlace, _dword lookAt, _dword mendAt,
                    const std::function<void()>& mend, _dword limit)
    {
        PeerFigures figures;
        bool looked = _false;
        bool counted = _false;
        _dword mendedAt = mendAt == _NEVER ? 0 : _NEVER;
        DWORD realStart = GetTickCount();
        for (_dword at = 0; at <= limit && GetTickCount() - realStart < 150000; at += 250)
        {
            if (at == lookAt)
            {
                figures.shown = mLoader->GetFailure().Get();
                looked = _true;
            }
            if (at == 60000)
            {
                figures.firstMinute = FileRequests();
                counted = _true;
            }
            if (mendedAt == _NEVER && at >= mendAt)
            {
                mend();
                mendedAt = at;
            }
            if (mendedAt != _NEVER && filesInPlace())
            {
                figures.toFiles = at - mendedAt;
                break;
            }
            sNow += 250;
            TimedUpdate(250, figures);
            WaitUntil(
                [&] {
                    TimedUpdate(0, figures);
                    return mLoader->IsPausing() || (!mLoader->IsDownloading() && !mLoader->IsSaving());
                },
                20000);
        }
        if (!looked)
            figures.shown = mLoader->GetFailure().Get();
        if (!counted)
            figures.firstMinute = FileRequests();
        return figures;
    }

    static void Print(const char* what, const PeerFigures& figures)
    {
        std::printf("[ figures  ] case | engine-file requests in the first simulated minute | text on screen | "
                    "mending to files in place (simulated s) | longest update (ms)\n"
                    "[ figures  ] %s | %u | %ls | %s | %u\n",
                    what, (unsigned) figures.firstMinute, figures.shown.empty() ? L"-" : figures.shown.c_str(),
                    figures.toFiles == _NEVER ? "never" : std::to_string(figures.toFiles / 1000.0).c_str(),
                    (unsigned) figures.longestUpdate);
    }
};

// The first byte asked for by a request's "bytes=a-b"; 0 for none.
unsigned long long AskedFirst(const std::string& range)
{
    unsigned long long first = 0;
    return std::sscanf(range.c_str(), "bytes=%llu-", &first) == 1 ? first : 0;
}

} // namespace

// Engine files from a package server that misbehaves, the whole library
// against one server with its clock in the test's hand (the low-speed window
// shrunk to 2 s). Each case: how often the files are asked for in the first
// simulated minute, what the screen says, how long after the mend the files
// are in place, and that the updates (the host window's thread) never wait
// on the network.
TEST_F(LoaderPeers, MisbehavingPackageServersArePacedExplainedAndLeftOnceMended)
{
    // Two files: an answer that never ends would hold the second back.
    std::string plain = NoiseBytes(1024 * 1024);
    std::string more = PatternBytes(3000);
    std::string package =
        MakePackage({{L"data.bin", CompressedBlock(plain), plain}, {L"more.bin", CompressedBlock(more), more}});
    auto isFile = [](const HttpRequest& request) {
        std::string range = request.Header("range");
        return !range.empty() && range != _HEADER_RANGE;
    };
    typedef std::function<void(const HttpRequest&, HttpResponse&)> Misbehaviour;
    struct Case
    {
        const char*    what;
        Misbehaviour   misbehaviour;   // while not mended
        const wchar_t* shown;          // the start of the text on screen at lookAt
        _dword         lookAt;
        size_t         mostFirstMinute;
        _dword         mendAt;         // _NEVER: the server is never mended
        _dword         mostToFiles;    // simulated ms from the mend (or the start)
    };
    const Case cases[] = {
        // A 206 whose Content-Range names a span of a terabyte and whose body
        // never ends: the answer ends once the range asked for is in.
        {"endless 206",
         [&](const HttpRequest& request, HttpResponse& response) {
             unsigned long long first = AskedFirst(request.Header("range"));
             response.status = 206;
             response.honourRange = false;
             response.body = package.substr((size_t) first);
             response.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" +
                                                              std::to_string(first + 1000000000000ull - 1) + "/*"});
             response.noLength = true;
             response.endless = true;
         },
         L"", 250, 2, _NEVER, 5000},
        // The same from the package's first byte, not the one asked for.
        {"endless 206 of another range",
         [&](const HttpRequest&, HttpResponse& response) {
             response.status = 206;
             response.honourRange = false;
             response.body = package;
             response.headers.push_back({"Content-Range", "bytes 0-999999999999/*"});
             response.noLength = true;
             response.endless = true;
         },
         L"An engine file cannot be fetched (wrong range)", 250, 7, 120000, 70000},
        // A 206 whose Content-Length is twice its span, closed half way.
        {"short 206",
         [&](const HttpRequest& request, HttpResponse& response) {
             size_t asked = AskedLength(request.Header("range"));
             response.announcedLength = (long long) asked * 2;
             response.cutAfter = asked / 2;
             response.close = true;
         },
         L"An engine file cannot be fetched (cut short)", 250, 18, 120000, 70000},
        // The length check's own request (no range) gets a head and then
        // nothing.
        {"stalled length check", nullptr, L"", 250, 2, _NEVER, 5000},
        // The first byte after 5 s (the window is 2 s).
        {"slow first byte",
         [&](const HttpRequest&, HttpResponse& response) { response.stallBeforeMs = 5000; },
         L"An engine file cannot be fetched (no answer)", 250, 7, _NEVER, 60000},
        // The first two files are asked for together, before the first 503;
        // then nothing until the asked pause (the longest) ends.
        {"Retry-After 3600",
         [&](const HttpRequest&, HttpResponse& response) {
             response = HttpResponse{503, "busy", {{"Retry-After", "3600"}}};
         },
         L"An engine file cannot be fetched (HTTP 503); the server asks to wait, next try in 29", 10000, 2, 60000,
         245000},
        // Every answer reset after 128 KB: each try moves the file on.
        {"reset every 128 KB",
         [&](const HttpRequest&, HttpResponse& response) {
             response.cutAfter = 128 * 1024;
             response.reset = true;
         },
         L"An engine file cannot be fetched (cut short)", 250, 30, _NEVER, 10000},
        // Every answer reset after one byte: still paced.
        {"reset after one byte",
         [&](const HttpRequest&, HttpResponse& response) {
             response.cutAfter = 1;
             response.reset = true;
         },
         L"An engine file cannot be fetched (cut short)", 250, 14, 120000, 70000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WebTransferLimits limits = WebTransfer::DefaultLimits();
        limits.mLowSpeedSeconds = 2;
        WebTransfer::SetLimits(limits);
        DeleteFileW(At(L"data.bin").c_str());
        DeleteFileW(At(L"more.bin").c_str());
        std::atomic<bool> mended{false};
        bool stallProbe = std::string(c.what) == "stalled length check";
        mHost.mServer.ClearRequests();
        mHost.Serve(package, [&](const HttpRequest& request, HttpResponse& response) {
            if (stallProbe && request.Header("range").empty())
            {
                response.cutAfter = 0;
                response.stallMidMs = 60000;
            }
            if (!mended && c.misbehaviour && isFile(request))
                c.misbehaviour(request, response);
        });
        StartLoader();
        PeerFigures figures =
            Run([&] { return DoneWith(L"data.bin", plain) && ReadBytes(At(L"more.bin")) == more; }, c.lookAt, c.mendAt,
                                  [&] { mended = true; }, (c.mendAt == _NEVER ? 0 : c.mendAt) + c.mostToFiles);
        Print(c.what, figures);
        EXPECT_LE(figures.firstMinute, c.mostFirstMinute);
        EXPECT_GE(figures.firstMinute, 1u);
        EXPECT_TRUE(StartsWith(figures.shown.c_str(), c.shown)) << figures.shown;
        EXPECT_LE(figures.toFiles, c.mostToFiles);
        EXPECT_LT(figures.longestUpdate, 1500u) << "an update waited on the network";
        EXPECT_STREQ(mLoader->GetFailure().Get(), L"");
        delete mLoader;
        mLoader = nullptr;
    }
    mHost.Serve(package, nullptr);
}

// A package published anew while its files are fetched: the first file comes
// whole, the second is cut half way, and from then on the server carries a
// new package (other files, other offsets, the first file unchanged). The
// rest of the old range does not unpack; the header is read again, and the
// files are planned from the new one: the unchanged file is not fetched
// again, the changed one comes whole.
TEST_F(LoaderPeers, APackagePublishedAnewIsPickedUpWithoutARestart)
{
    std::string kept = NoiseBytes(30000);
    std::string old = PatternBytes(40000);
    std::string fresh = NoiseBytes(50000).substr(1000) + PatternBytes(2000);
    PackedFile keptFile = {L"keep.bin", CompressedBlock(kept), kept};
    std::string before = MakePackage({keptFile, {L"data.bin", CompressedBlock(old), old}});
    std::string after = MakePackage({{L"data.bin", CompressedBlock(fresh), fresh}, keptFile});
    const std::string cutRange = RangeOf(before, 1);
    std::atomic<bool> republished{false};
    mHost.Serve(before, [&](const HttpRequest& request, HttpResponse& response) {
        if (republished)
        {
            response.body = after;
        }
        else if (request.Header("range") == cutRange)
        {
            response.cutAfter = AskedLength(cutRange) / 2;
            response.reset = true;
            republished = true;
        }
    });
    StartLoader();
    PeerFigures figures = Run([&] { return DoneWith(L"data.bin", fresh); }, 250, 0, [] {}, 120000);
    Print("package published anew", figures);
    EXPECT_TRUE(republished);
    EXPECT_LE(figures.toFiles, 30000u);
    EXPECT_TRUE(ReadBytes(At(L"keep.bin")) == kept);
    EXPECT_EQ(mHost.Count("/game.toa", RangeOf(before, 0)), 1);
    EXPECT_EQ(mHost.Count("/game.toa", RangeOf(after, 1)), 0) << "the unchanged file is not fetched again";
    EXPECT_EQ(mHost.Count("/game.toa", RangeOf(after, 0)), 1);
    EXPECT_GE(mHost.Count("/game.toa", _HEADER_RANGE), 2);
    EXPECT_TRUE(mLog.TraceContains(L"[Loader] The toa header changed, its files are planned anew: "));
    EXPECT_STREQ(mLoader->GetFailure().Get(), L"");
    EXPECT_LT(figures.longestUpdate, 1500u);
}
