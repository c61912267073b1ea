// The loader's parts driven directly: settings, stages, tick reports, server
// data, the configuration text, the package header and its URL rotation.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/MemBuffer.h"
#include "LoadingScreen/Tavro3DLoader.h"
#include "LoadingScreen/ToaHeader.h"
#include "Support/LogCapture.h"
#include "Support/TestHttpServer.h"
#include "Support/Waiting.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// Package URLs whose port refuses connections: downloads keep trying and the
// fraction stays 0.
const wchar_t* const _UNREACHABLE_A = L"http://127.0.0.1:1/a.toa";
// The backup package URL: the server-data test expects it as the second entry of the URL list, and
// the rotation test as the attempt at index 1.
const wchar_t* const _UNREACHABLE_B = L"http://127.0.0.1:1/b.toa";

// A loader with no screen of its own: ReleaseScreen only counts its calls in mReleased, so tests
// can drive stages without a real screen.
class TestLoader : public Tavro3DLoader
{
public:
    TestLoader() : Tavro3DLoader(1, nullptr) {}
    // During this destructor the object is still a TestLoader, so the call reaches the counting
    // override and not the base class's release.
    ~TestLoader() override { ReleaseScreen(); }
    void ReleaseScreen() override { mReleased++; }
    int mReleased = 0;
};

// The injected clock of the header time-out.
_dword sNow = 100000;
// Tests move the header time-out by adding to sNow instead of sleeping; sNow is shared by every
// test in the program and only ever grows, so tests rely on differences from it, never on its
// value.
_dword TestClock()
{
    return sNow;
}

// Each test runs with the injected clock and a log capture; mLog lets a test check the loader's
// trace lines with TraceContains.
class LoaderStages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock is a static of the loader class, shared by the whole process: the old one is
        // kept so TearDown can put it back for the tests that follow.
        mSavedClock = Tavro3DLoader::sClock;
        Tavro3DLoader::sClock = &TestClock;
    }
    void TearDown() override { Tavro3DLoader::sClock = mSavedClock; }

    Tavro3DLoader::ClockFunction mSavedClock = nullptr;
    LogCapture mLog;
};

// Widens byte by byte, so it is only right for ASCII text such as the local server's URLs.
std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// The paths of the requests that the server saw, in order.
std::vector<std::string> Paths(const TestHttpServer& server)
{
    std::vector<std::string> paths;
    for (const HttpRequest& request : server.Requests())
        paths.push_back(request.path);
    return paths;
}

// Counts the paths that contain part at least once, not the occurrences: {"a&s=1&s=2"} searched
// for "s=" gives 1.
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
    // Update(0) lets the loader hand out and collect its requests without moving its own timers;
    // the result is WaitUntil's, false when it gives up.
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
    // "<MAC>_yyyymmddhhmmss": the date part has 14 digits.
    std::wstring run = loader.GetRunIdentifier().Get();
    // The last "_" is taken, so any "_" inside the first part does not matter: in
    // "x_y_12345678901234" the cut is before the 14 digits.
    size_t cut = run.rfind(L'_');
    ASSERT_NE(cut, std::wstring::npos) << std::string(run.begin(), run.end());
    EXPECT_EQ(run.size() - cut - 1, 14u);
    // The time-stamp form with "_" for blanks: "Sat_Jun_18_18:11:03_2016".
    std::wstring date = loader.GetBuildDateText().Get();
    EXPECT_EQ(date.find(L' '), std::wstring::npos);
    ASSERT_EQ(date.size(), 24u) << std::string(date.begin(), date.end());
    // Index 3 follows the three-letter day name and index 13 falls inside the hh:mm:ss time.
    EXPECT_EQ(date[3], L'_');
    EXPECT_EQ(date[13], L':');
    // __DATE__ has the form "Mmm dd yyyy", so substr(7) is its four-digit year, compared with the
    // text's last four characters.
    EXPECT_EQ(date.substr(20), std::wstring(TAVRO_WIDE_TEXT(__DATE__)).substr(7));
}

TEST_F(LoaderStages, DelayCountsDownAndMinusOneHolds)
{
    TestLoader loader;
    // The key matches in either case: "Delay" here and "delay" below reach the same setting.
    loader.Setup(L"Delay", L"3000");
    loader.Update(1000);
    EXPECT_EQ(loader.GetDelay(), 2000);
    // 2000 - 2500 stops at 0 rather than going to -500.
    loader.Update(2500);
    EXPECT_EQ(loader.GetDelay(), 0);
    // -1 is not counted down: even 100000 ms later it still reads -1.
    loader.Setup(L"delay", L"-1");
    loader.Update(100000);
    EXPECT_EQ(loader.GetDelay(), -1);
}

TEST_F(LoaderStages, PeriodicReportsGoOutOncePerIntervalAndTheFinalReportOnce)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) { return HttpResponse{200, "ok", {}}; }));
    TestLoader loader;
    loader.Setup(L"appversion", L"2.5");
    loader.Setup(L"tickurl", Wide(server.Url("/tick?g=7")).c_str());
    // 16 ms a frame for 31 s: the count reaches 10000, 20000 and 30000.
    for (int frame = 0; frame < 1940; frame++)
        loader.Update(16);
    // 1940 frames of 16 ms are 31040 ms, so the interval of 10000 ms is passed three times; with
    // the first request that announces the tick URL, four requests in all.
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
    // The announcing request was made at stage 0, so the URL ends with "&sg=0".
    EXPECT_EQ(first.substr(first.size() - 5), "&sg=0");

    // Stage 6 sends the final report once, with the seconds counted.
    loader.SetStage(6);
    // Two updates in stage 6 bring two more requests, one of them the final report; "t=31" is
    // 31040 ms counted in whole seconds.
    loader.Update(16);
    loader.Update(16);
    ASSERT_TRUE(PumpUntilRequests(loader, server, 6));
    // After a pause and another update the count must still be 6: the final report is not sent
    // again.
    Sleep(200);
    loader.Update(0);
    paths = Paths(server);
    EXPECT_EQ(paths.size(), 6u);
    EXPECT_EQ(CountContaining(paths, "&sg=6&av=2.5&m=0&t=31&f=1"), 1);
}

TEST_F(LoaderStages, WithoutATickUrlNothingIsReported)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) { return HttpResponse{200, "ok", {}}; }));
    TestLoader loader;
    loader.Setup(L"reporturl", L"");
    // 700 frames of 16 ms are 11200 ms, past one interval of 10000 ms, yet with no tick URL
    // nothing goes out.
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
    // The URL gets "?" when it has no query, and "&s=" with the run keys only when it holds no
    // "s=" yet; otherwise the run keys are appended after the given one, starting at "&cv=". The
    // "&fv=11.2" set before the URL always ends it.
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
        std::wstring url = loader.GetTickUrl().Get();
        std::string narrow(url.begin(), url.end());
        std::string prefix = std::string("http://127.0.0.1:1") + c.begins;
        EXPECT_EQ(narrow.rfind(prefix, 0), 0u) << narrow;
        // Through CountContaining this checks only that "s=" appears, giving 1 for any number of
        // occurrences.
        EXPECT_EQ(CountContaining({narrow}, "s="), c.runKeys) << narrow;
        EXPECT_EQ(narrow.substr(narrow.size() - 8), "&fv=11.2") << narrow;
    }
}

TEST_F(LoaderStages, SelectedServerIsReportedToTheReportUrl)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) { return HttpResponse{200, "ok", {}}; }));
    TestLoader loader;
    // Set before any report URL is known; the test expects no request carrying this 17.
    loader.Setup(L"selectedserver", L"17");
    loader.Setup(L"reporturl", Wide(server.Url("/report?server=")).c_str());
    // With the report URL known, the value is appended to it and sent: one request,
    // "/report?server=42".
    loader.Setup(L"SelectedServer", L"42");
    ASSERT_TRUE(PumpUntilRequests(loader, server, 1));
    EXPECT_EQ(Paths(server), std::vector<std::string>{"/report?server=42"});
}

TEST_F(LoaderStages, ServerDataWithEightFieldsSetsBothAndWithSevenNeither)
{
    {
        TestLoader loader;
        // "default" picks the entry named "12" and "list" is ignored; in the eight fields, the
        // sixth holds the package URLs split on "|", the seventh the port and the eighth the host,
        // giving "host|game.host:8001" and stage 3, with cdnhost taken from the first URL's host.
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
        // Seven fields, with no host: no URLs, stage stays 0 and the configuration text is empty.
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
    // Setting the URL starts the download at once, so the stage is already 1 before any update.
    loader.Setup(L"serverdataurl", Wide(server.Url("/server")).c_str());
    EXPECT_EQ(loader.GetStage(), 1);
    EXPECT_TRUE(WaitUntil([&] {
        // Updates carry the loader through stage 2 to 3 once the server's answer, the same JSON as
        // direct server data, is taken in.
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
        // Every piece before a "\n" goes in as "toaparam" and the last piece as "commontoaparam":
        // "a|1\nb|2|" gives "a|1" and "b|2|", and the trailing bar of the last is dropped in the
        // text.
        for (size_t end; (end = parameters.find(L'\n', start)) != std::wstring::npos; start = end + 1)
            loader.Setup(L"toaparam", parameters.substr(start, end - start).c_str());
        loader.Setup(L"commontoaparam", parameters.substr(start).c_str());
        if (c.appVersion != nullptr)
            loader.Setup(L"appversion", c.appVersion);
        if (c.tickUrl != nullptr)
            loader.Setup(L"tickurl", c.tickUrl);
        if (c.package)
            loader.Setup(L"toaurl", _UNREACHABLE_A);
        // Forced to stage 4 so the tick entry carries "&sg=4"; with a package URL the stage was 3
        // until now.
        loader.SetStage(4);
        std::wstring expected = c.expected;
        std::wstring tick = loader.GetTickUrl().Get();
        size_t bar;
        // The loader escapes each "|" of the tick URL as "%7C", so the expected text is built from
        // the stored URL escaped the same way.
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
            // An odd count of bars means an even count of fields: "host|h:1" has one bar and two
            // fields.
            EXPECT_EQ(bars % 2, 1u) << std::string(configuration.begin(), configuration.end());
        }
    }
}

TEST_F(LoaderStages, HeaderAttemptsRotateAfterEachTimeOut)
{
    TestLoader loader;
    // A header attempt that has run for more than 2000 ms by the injected clock gives way to the
    // next URL.
    loader.Setup(L"toatimeout", L"2000");
    // The spaces around the "|" are trimmed, giving two URLs; the first attempt starts at once, in
    // stage 3.
    loader.Setup(L"toaurl", (std::wstring(_UNREACHABLE_A) + L" | " + _UNREACHABLE_B).c_str());
    EXPECT_EQ(loader.GetStage(), 3);
    EXPECT_TRUE(mLog.TraceContains(std::wstring(L"[Loader] Download toa header : ") + _UNREACHABLE_A));
    std::vector<_dword> indexes;
    std::vector<float> progress;
    for (int step = 0; step < 4; step++)
    {
        loader.Update(16);
        indexes.push_back(loader.GetUrlIndex());
        progress.push_back(loader.GetProgress());
        // 1000 ms after the last rotation is below the time-out, so the index must not move yet.
        sNow += 1000;
        loader.Update(16);
        // Not yet: the time-out is 2000 ms.
        EXPECT_EQ(loader.GetUrlIndex(), indexes.back());
        // 1000 + 1001 = 2001 ms, past 2000: the next step's first update moves to the next URL,
        // wrapping to 0 after the last.
        sNow += 1001;
    }
    EXPECT_EQ(indexes, (std::vector<_dword>{0, 1, 0, 1}));
    // In stage 3 the fraction shows the attempt's URL: 0.01 for the first, 0.02 for the second.
    EXPECT_FLOAT_EQ(progress[0], 0.01f);
    EXPECT_FLOAT_EQ(progress[1], 0.02f);
    EXPECT_TRUE(mLog.TraceContains(std::wstring(L"[Loader] Download toa header failed, try backup url: ") +
                                   _UNREACHABLE_B));
}

TEST_F(LoaderStages, CdnAddressesAddUrlsWithTheHostReplaced)
{
    TestLoader loader;
    // Spaces are trimmed and the empty piece between "||" is skipped: two addresses, two extra
    // URLs after the given one.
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
    // A name made only of dots and spaces is refused, but leading dots before other characters are
    // allowed, as "..game"; any folder separator, drive or stream colon, or share prefix is
    // refused.
    const Case cases[] = {
        {L"game.tob", true},   {L"data-1.bin", true}, {L"..", false},      {L"...", false},
        {L". .", false},       {L"", false},          {L"..\\x.dll", false}, {L"a/b.dll", false},
        {L"C:x.dll", false},   {L"x.dll:alt", false}, {L"\\\\host\\s", false}, {L"..game", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsBareFileName(c.name), c.bare) << std::wstring(c.name).size();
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

    // Version 2 writes the full size, the 16-byte key included.
    EXPECT_EQ(source.Write(bytes), ToaHeader::_SIZE);
    MemBuffer buffer;
    buffer.Attach(bytes, ToaHeader::_SIZE, true);
    ToaHeader read;
    read.Read(buffer);
    EXPECT_EQ(std::memcmp(&read, &source, sizeof(ToaHeader)), 0);
    // Blocks count with the low 32 bits of their sizes.
    EXPECT_EQ(read.ExpectedPackageLength(), 1132u + 500u + 0x40u);

    source.mVersion = 1;
    // Version 1 writes 16 bytes fewer, with no key.
    EXPECT_EQ(source.Write(bytes), ToaHeader::_SIZE - 16);
    buffer.Attach(bytes, ToaHeader::_SIZE, true);
    ToaHeader first;
    first.Read(buffer);
    // With no key in version 1, the key reads as a default Hash128.
    EXPECT_TRUE(first.mKey.Equals(Hash128()));
    EXPECT_STREQ(first.mFiles[0].mName, L"game.tob");
    EXPECT_EQ(first.mFiles[0].mSize, 500u);
    EXPECT_STREQ(first.mTrailer, L"end");
    // The version-1 expected length is 16 less than the version-2 one: 1116 + 500 + 64 = 1680
    // against 1132 + 500 + 64 = 1696.
    EXPECT_EQ(first.ExpectedPackageLength(), 1116u + 500u + 0x40u);

    // A short buffer fills only the fields that fit.
    buffer.Attach(bytes, 140 + 10, true);
    ToaHeader cut;
    cut.Read(buffer);
    // The ten bytes past 140 hold five two-byte characters of the first file name, "game.", so
    // index 5 and the size after it keep the zero of a fresh header.
    EXPECT_EQ(cut.mValue, 77u);
    EXPECT_EQ(cut.mFiles[0].mName[4], L'.');
    EXPECT_EQ(cut.mFiles[0].mName[5], 0);
    EXPECT_EQ(cut.mFiles[0].mSize, 0u);
}
