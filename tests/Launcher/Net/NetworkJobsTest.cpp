// The launcher's network jobs against the loopback test server, and the
// three server-data layouts on small answers.
#include <gtest/gtest.h>
#include <windows.h>
#include <wininet.h>

#include <string>

#include "Common/Log.h"
#include "Launcher/Net/NetworkJobs.h"
#include "Platform/FileSystem.h"
#include "Platform/ScratchFolder.h"
#include "Platform/WorkerThread.h"
#include "Support/FailingAllocations.h"
#include "Support/HeapUse.h"
#include "Support/LogCapture.h"
#include "Support/TestHttpServer.h"
#include "Support/Waiting.h"
#include "Launcher/TestServerDataLabels.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// Clears the job buffer first so bytes from an earlier answer never trail the new one, then
// appends the body. The parsers then read exactly this text, as if a job had just downloaded it.
void SetBody(NetworkJobs& jobs, const std::string& body)
{
    jobs.mJobBuffer.Clear();
    jobs.mJobBuffer.Append(body.data(), (_dword) body.size());
}

// Returns a fresh copy of the shared test labels on each call. A test can then change
// mPageAddress, mIMFlagLabel or mExpectedStatus without affecting any other test.
ServerDataLabels Labels()
{
    return TavroTest::TestServerDataLabels();
}

// Polls the current job from this thread (as the idle hook does) until it
// reports true or the bound passes.
bool PollUntilDone(NetworkJobs& jobs, int milliseconds)
{
    return WaitUntil([&] { return jobs.SaveDownloadedFile(); }, milliseconds);
}

// Each test gets its own NetworkJobs, a server that is not yet started, and the scratch folder
// mFolder. A test starts mServer with a handler that builds each response from the request it
// receives.
struct JobsFixture : ScratchTest
{
    NetworkJobs mJobs;
    TestHttpServer mServer;
};

} // namespace

// Each case gives a text, a first name, a fallback name and the value expected. An empty value
// under the first name falls back to the second: "uid=&zone=7" gives "7". If neither name is
// present the result is empty.
TEST(NetworkJobsText, ExtractCookieValueAndUrlHost)
{
    struct Case { const wchar_t* text; const wchar_t* n1; const wchar_t* n2; const wchar_t* value; };
    const Case cases[] = {
        {L"http://h/p?uid=42&k=1", L"uid", L"", L"42"},
        {L"http://h/p?k=1&zone=7", L"uid", L"zone", L"7"},
        {L"http://h/p?uid=&zone=7", L"uid", L"zone", L"7"},
        {L"http://h/p?k=1", L"uid", L"zone", L""},
        {L"a.b=1&axb=2", L"a.b", L"", L"1"},  // the name is taken literally
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ExtractCookieValue(StringPtr(c.text), StringPtr(c.n1), StringPtr(c.n2)).Get(), c.value)
            << c.text;

    // The host is what lies between the scheme and the first path or query character.
    EXPECT_STREQ(UrlHost(StringPtr(L"http://game.example/a/b?c=1")).Get(), L"game.example");
    // Leading blanks are skipped, and a port stays part of the host.
    EXPECT_STREQ(UrlHost(StringPtr(L" https://127.0.0.1:81?x")).Get(), L"127.0.0.1:81");
    // A scheme with nothing after it gives an empty host rather than failing.
    EXPECT_STREQ(UrlHost(StringPtr(L"http://")).Get(), L"");
}

TEST(NetworkJobsText, ServerInfoUrlPlaceholdersAndSign)
{
    // With a sign text the value gains its "S" and "{sign}" is the standard
    // MD5 of the sign text, byte 0 first.
    String url = NetworkJobs::BuildServerInfoUrl(StringPtr(L"http://s/i?u={uid}&s={sign}&u2={uid}"),
                                                 StringPtr(L"uid"), StringPtr(L""),
                                                 StringPtr(L"http://g/?uid=42"), StringPtr(L"key={uid}&t=9"));
    EXPECT_STREQ(url.Get(), L"http://s/i?u=S42&s=ba25bb264a13801719911db8ccadab45&u2=S42");

    // The page address has no uid, so the value is just the marker "S". A sign is still made
    // because a sign text was given.
    url = NetworkJobs::BuildServerInfoUrl(StringPtr(L"http://s/i?u={uid}&s={sign}"), StringPtr(L"uid"),
                                          StringPtr(L""), StringPtr(L"http://g/"), StringPtr(L"key={uid}&t=9"));
    EXPECT_STREQ(url.Get(), L"http://s/i?u=S&s=6f713eea41708fda3d782af97279e878");

    // With an empty sign text the uid gets no "S", and "{sign}" stays in the URL literally.
    url = NetworkJobs::BuildServerInfoUrl(StringPtr(L"http://s/i?u={uid}&s={sign}"), StringPtr(L"uid"),
                                          StringPtr(L""), StringPtr(L"http://g/?uid=42"), StringPtr(L""));
    EXPECT_STREQ(url.Get(), L"http://s/i?u=42&s={sign}");
}

TEST(NetworkJobsParse, LayoutBReadsFieldsAndServerList)
{
    NetworkJobs jobs;
    ServerDataLabels labels = Labels();
    // The current server is the listed one whose address equals this page address, here S2.
    labels.mPageAddress = String(L"http://g/s2");
    // The second object's string holds ",{": the list is cut there, so the
    // broken halves are skipped and the third object still counts.
    SetBody(jobs, "{\"ret\":\"0\",\"imflag\":\"1\",\"im\":\"http://im/\",\"user\":\"\\u5f20\",\"logoff\":\"http://o/\","
                  "\"list\":[{\"name\":\"S1\",\"url\":\"http://g/s1\"},{\"name\":\"a,{b\",\"url\":\"http://g/x\"},"
                  "{\"name\":\"S2\",\"url\":\"http://g/s2\"}]}");
    jobs.ParseServerDataB(labels);
    EXPECT_STREQ(jobs.mStatus.Get(), L"0");
    EXPECT_STREQ(jobs.mIMFlag.Get(), L"1");
    EXPECT_STREQ(jobs.mIMUrl.Get(), L"http://im/");
    EXPECT_STREQ(jobs.mUserName.Get(), L"\x5f20");
    EXPECT_STREQ(jobs.mLogoffURL.Get(), L"http://o/");
    ASSERT_EQ(jobs.mServerNames.GetLength(), 2u);
    EXPECT_STREQ(jobs.mServerNames[0].Get(), L"S1");
    EXPECT_STREQ(jobs.mServerNames[1].Get(), L"S2");
    EXPECT_STREQ(jobs.mCurrentServer.Get(), L"S2");
}

TEST(NetworkJobsParse, LayoutTable)
{
    // A 1200-character name pushes its list object past the 1000-byte limit named in the case
    // below.
    std::string big(1200, 'x');
    struct Case
    {
        const char* name;
        char layout;
        bool flagLabel;
        std::string body;
        const wchar_t* status;
        const wchar_t* imUrl;
        const wchar_t* user;
        const wchar_t* current;
        _dword servers;
    };
    const Case cases[] = {
        {"status mismatch changes only the status", 'B', true,
         "{\"ret\":\"5\",\"im\":\"http://im/\",\"list\":[{\"name\":\"S1\",\"url\":\"u\"}]}", L"5", L"", L"", L"", 0},
        {"data wrapper without flag label", 'B', false,
         "{\"ret\":\"0\",\"data\":{\"im\":\"http://im/\",\"user\":\"bob\",\"cur\":\"Z\"}}", L"0", L"http://im/",
         L"bob", L"Z", 1},
        {"object over 1000 bytes is skipped", 'B', true,
         "{\"ret\":\"0\",\"l\":[{\"name\":\"" + big + "\",\"url\":\"u\"},{\"name\":\"S\",\"url\":\"v\"}]}", L"0", L"",
         L"", L"", 1},
        {"layout A matches by parameter", 'A', true,
         "{\"ret\":\"0\",\"l\":[{\"name\":\"S1\",\"url\":\"http://o/?sid=1\"},{\"name\":\"S2\",\"url\":\"http://o/?sid=2\"}]}",
         L"0", L"", L"", L"S2", 2},
        {"layout C reads the first object", 'C', true,
         "{\"ret\":\"0\",\"x\":{\"im\":\"http://im/c\"},\"user\":\"u\"}", L"0", L"http://im/c", L"", L"", 0},
        {"not JSON at all", 'B', true, "<html>500</html>", L"", L"", L"", L"", 0},
    };
    for (const Case& c : cases)
    {
        NetworkJobs jobs;
        ServerDataLabels labels = Labels();
        // With no flag label, the "data" case reads im, user and cur from inside the wrapper.
        if (!c.flagLabel)
            labels.mIMFlagLabel = String();
        // Cases that expect a status expect "0". So "ret":"5" is a mismatch that keeps only the
        // status. The not-JSON case expects an empty status and is given an empty expected status,
        // so it counts as a match with nothing else found.
        labels.mExpectedStatus = String(c.status[0] == 0 ? L"" : L"0");
        SetBody(jobs, c.body);
        if (c.layout == 'A')
            jobs.ParseServerDataA(labels);
        else if (c.layout == 'B')
            jobs.ParseServerDataB(labels);
        else
            jobs.ParseServerDataC(labels);
        EXPECT_STREQ(jobs.mStatus.Get(), c.status) << c.name;
        EXPECT_STREQ(jobs.mIMUrl.Get(), c.imUrl) << c.name;
        EXPECT_STREQ(jobs.mUserName.Get(), c.user) << c.name;
        EXPECT_STREQ(jobs.mCurrentServer.Get(), c.current) << c.name;
        EXPECT_EQ(jobs.mServerNames.GetLength(), c.servers) << c.name;
    }
}

TEST(NetworkJobsParse, FilledListOnlyPicksTheCurrentServer)
{
    NetworkJobs jobs;
    ServerDataLabels labels = Labels();
    labels.mPageAddress = String(L"http://g/b");
    jobs.mServerNames.Add(String(L"A"));
    jobs.mServerURLs.Add(String(L"http://g/a"));
    jobs.mServerNames.Add(String(L"B"));
    jobs.mServerURLs.Add(String(L"http://g/b"));
    jobs.mCurrentServer = String(L"A");
    SetBody(jobs, "{\"ret\":\"0\",\"l\":[{\"name\":\"C\",\"url\":\"http://g/c\"}]}");
    jobs.ParseServerDataB(labels);
    EXPECT_EQ(jobs.mServerNames.GetLength(), 2u);
    EXPECT_STREQ(jobs.mCurrentServer.Get(), L"B");
}

// The same five bodies are parsed 1000 times in each of the three layouts, 15000 parses in all.
// Any leak of even one block per parse would go far past the bound of 20.
TEST(NetworkJobsParse, ParsingThousandHostileAnswersKeepsTheHeap)
{
    // Answers a hostile server may send: broken JSON, unclosed lists,
    // objects cut at ",{", labels without values, deep nesting.
    const std::string bodies[] = {
        "{\"ret\":\"0\",\"l\":[{\"name\":\"a,{\",\"url\":\"b\"},{\"name\":",
        "{\"ret\":\"0\",\"user\":{\"x\":[1,2,{\"y\":\"\\u12\"}]},\"l\":[",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
        "{\"ret\":\"0\",\"l\":[{\"name\":\"S\",\"url\":\"u\"}],\"data\":{\"im\":\"\\ud800\"}}",
        "",
    };
    ServerDataLabels labels = Labels();
    labels.mIMFlagLabel = String();
    NetworkJobs jobs;
    auto runAll = [&] {
        for (const std::string& body : bodies)
        {
            // The body is reloaded before each layout, since a parse whose status does not match
            // empties the buffer.
            SetBody(jobs, body);
            jobs.ParseServerDataB(labels);
            SetBody(jobs, body);
            jobs.ParseServerDataA(labels);
            SetBody(jobs, body);
            jobs.ParseServerDataC(labels);
            // Clears the fields between bodies so a list filled by one body does not change how
            // the next is read.
            jobs.ClearServerData();
        }
    };
    // A first run lets any first-use allocations happen before the baseline is measured.
    runAll();
    HeapUse before = HeapUse::Measure();
    for (int i = 0; i < 1000; i++)
        runAll();
    EXPECT_LT(HeapUse::Measure().mBlocks, before.mBlocks + 20);
}

TEST_F(JobsFixture, ServerInfoSendsCookieAndSignAndParsesOnlyTheLastAttempt)
{
    std::atomic<int> calls{0};
    const std::string good = "{\"ret\":\"0\",\"user\":\"ann\",\"l\":[{\"name\":\"S\",\"url\":\"http://g/?uid=42\"}]}";
    ASSERT_TRUE(mServer.Start([&](const HttpRequest&) {
        HttpResponse response;
        // The first request gets a response cut after 12 bytes with the connection closed. Every
        // later request gets the good answer, so the test passes only if the job tries again.
        if (calls++ == 0)
        {
            // A first answer that breaks off: its bytes must not reach the parser.
            response.body = "{\"ret\":\"9\",\"user\":\"broken-broken-broken\"}";
            response.cutAfter = 12;
            response.close = true;
        }
        else
        {
            response.body = good;
        }
        return response;
    }));
    std::wstring base = mServer.WideUrl("/");
    // Stores the cookie through WinINet for the server's base URL, so the job's requests can send
    // it.
    ASSERT_TRUE(InternetSetCookieW(base.c_str(), L"sessid", L"secret77"));

    LogCapture log(LogCapture::_SHARED);
    std::wstring templ = mServer.WideUrl("/info?uid={uid}&sign={sign}");
    mJobs.RequestServerInfo(StringPtr(templ.c_str()), StringPtr(L"uid"), StringPtr(L""),
                            StringPtr(L"http://g/?uid=42"), StringPtr(L"key={uid}&t=9"));
    // The request only starts the job: it is a server-info job until polling finishes it.
    EXPECT_EQ(mJobs.mJobKind, NetworkJobs::_JOB_SERVER_INFO);
    ASSERT_TRUE(PollUntilDone(mJobs, 10000));
    // A finished job no longer holds its worker.
    EXPECT_EQ(mJobs.mJobWorker, nullptr);

    std::vector<HttpRequest> requests = mServer.Requests();
    ASSERT_GE(requests.size(), 2u);
    // The first attempt already carries the substituted URL: uid 42 becomes "S42", and the sign is
    // computed from the sign text.
    EXPECT_EQ(requests[0].path, "/info?uid=S42&sign=ba25bb264a13801719911db8ccadab45");
    EXPECT_NE(requests.back().Header("cookie").find("sessid=secret77"), std::string::npos);
    // No Range header on the last attempt: it asks for the whole answer again rather than resuming
    // after the cut.
    EXPECT_EQ(requests.back().Header("range"), "");
    // The cookie's value never reaches the log; its name does.
    EXPECT_TRUE(log.TraceContains(L"sessid"));
    EXPECT_FALSE(log.TraceContains(L"secret77"));

    ServerDataLabels labels = Labels();
    labels.mPageAddress = String(L"http://g/?uid=42");
    // Status "0" and user "ann" come from the good answer. The cut answer's "ret":"9" left no
    // trace in the body.
    mJobs.ParseServerDataB(labels);
    EXPECT_STREQ(mJobs.mStatus.Get(), L"0");
    EXPECT_STREQ(mJobs.mUserName.Get(), L"ann");
    EXPECT_STREQ(mJobs.mCurrentServer.Get(), L"S");
}

// An answer of megabytes comes in many blocks and reaches the parser whole.
TEST_F(JobsFixture, ALargeServerInfoAnswerIsParsedWhole)
{
    // 3u << 20 is 3 MiB of padding, so the answer comes in many blocks.
    const std::string body = "{\"ret\":\"0\",\"pad\":\"" + std::string(3u << 20, 'x') + "\",\"user\":\"u\"}";
    ASSERT_TRUE(mServer.Start([&](const HttpRequest&) {
        HttpResponse response;
        response.body = body;
        return response;
    }));
    std::wstring url = mServer.WideUrl("/info");
    mJobs.RequestServerInfo(StringPtr(url.c_str()), StringPtr(), StringPtr(), StringPtr(), StringPtr());
    ASSERT_TRUE(PollUntilDone(mJobs, 30000));
    // The buffer holds the answer byte for byte, with no block lost or repeated.
    ASSERT_EQ(mJobs.mJobBuffer.GetSize(), body.size());
    mJobs.ParseServerDataB(Labels());
    EXPECT_STREQ(mJobs.mStatus.Get(), L"0");
    EXPECT_STREQ(mJobs.mUserName.Get(), L"u");
}

// A block that found no memory leaves a body with a hole: the finished job
// is abandoned instead of parsed.
TEST_F(JobsFixture, AServerInfoAnswerThatLostABlockIsAbandoned)
{
    LogCapture log;
    const std::string rest(5000, ' ');
    // Drives the body directly: 7 bytes at offset 0, then 5000 bytes at offset 7 that fail under
    // failing allocations.
    mJobs.mJobKind = NetworkJobs::_JOB_SERVER_INFO;
    ASSERT_TRUE(mJobs.mJobBody.Receive("{\"ret\":", 7, 0));
    {
        FailingAllocations failing;
        EXPECT_FALSE(mJobs.mJobBody.Receive(rest.data(), (_dword) rest.size(), 7));
    }
    // The last 4 bytes, at offset 7 + 5000 = 5007, are refused too, since a block before them is
    // already lost.
    EXPECT_FALSE(mJobs.mJobBody.Receive("\"0\"}", 4, 5007));
    // Makes the job look finished: full progress and a worker whose task ends at once.
    // SaveDownloadedFile then reaches its finish step.
    mJobs.mJobProgress = 1.0f;
    mJobs.mJobWorker = WorkerThread::RunTaskOnNewThread([](WorkerThread*, uintptr_t, uintptr_t) { return false; }, 0);
    EXPECT_FALSE(mJobs.SaveDownloadedFile());
    EXPECT_EQ(mJobs.mJobWorker, nullptr);
    // The abandoned job frees its buffer instead of handing the partial body to a parser.
    EXPECT_EQ(mJobs.mJobBuffer.GetSize(), 0u);
    EXPECT_TRUE(log.ErrorContains(L"[MC] Server info abandoned"));
}

TEST_F(JobsFixture, StallingServerIsAbandonedAfterFiveSeconds)
{
    ASSERT_TRUE(mServer.Start([](const HttpRequest&) {
        HttpResponse response;
        // The stall of 20 s is longer than the loop's 15 s bound. So only the job's own cut-off
        // can clear the worker in time.
        response.stallBeforeMs = 20000;
        response.body = "late";
        return response;
    }));
    std::wstring url = mServer.WideUrl("/slow");
    mJobs.RequestServerInfo(StringPtr(url.c_str()), StringPtr(), StringPtr(), StringPtr(), StringPtr());
    DWORD start = GetTickCount();
    // Polls every 50 ms the way the idle hook would, and each poll must report not done.
    while (mJobs.mJobWorker != nullptr && GetTickCount() - start < 15000)
    {
        EXPECT_FALSE(mJobs.SaveDownloadedFile());
        Sleep(50);
    }
    DWORD waited = GetTickCount() - start;
    EXPECT_EQ(mJobs.mJobWorker, nullptr);
    // The job must wait at least 5 s and give up well before the server's 20 s stall ends.
    EXPECT_GE(waited, 5000u);
    EXPECT_LT(waited, 9000u);
}

TEST_F(JobsFixture, LauncherDownloadIsSavedAndPluginKeepsAnExistingFile)
{
    ASSERT_TRUE(mServer.Start([](const HttpRequest&) {
        HttpResponse response;
        response.body = "MZ-new-launcher";
        return response;
    }));
    std::wstring target = mFolder + L"\\new.exe";
    std::wstring url = mServer.WideUrl("/mc.exe");
    mJobs.DownloadMc(StringPtr(url.c_str()), StringPtr(target.c_str()));
    ASSERT_TRUE(PollUntilDone(mJobs, 10000));
    MemBuffer saved;
    ASSERT_TRUE(LoadFile(StringPtr(target.c_str()), saved));
    // The saved file holds the response body exactly.
    EXPECT_EQ(std::string((const char*) saved.GetData(), saved.GetSize()), "MZ-new-launcher");

    // A plug-in target that exists leaves the current job alone.
    LogCapture log(LogCapture::_SHARED);
    // Sets a distinct job kind so the check below can show that the plug-in call left it as it
    // was.
    mJobs.mJobKind = NetworkJobs::_JOB_LAUNCHER;
    // The target is the file just saved, so the plug-in target already exists.
    mJobs.DownloadPlugin(StringPtr(url.c_str()), StringPtr(target.c_str()));
    EXPECT_TRUE(log.TraceContains(L"[MC] Plugin file exists"));
    EXPECT_EQ(mJobs.mJobKind, NetworkJobs::_JOB_LAUNCHER);
    EXPECT_EQ(mJobs.mJobWorker, nullptr);
}

TEST_F(JobsFixture, Md5TextIsOneRequest)
{
    ASSERT_TRUE(mServer.Start([](const HttpRequest& request) {
        HttpResponse response;
        if (request.path == "/missing")
            response.status = 404;
        // The body has a leading blank and a trailing CRLF. The first case shows the text is
        // returned untrimmed.
        response.body = " 0123456789abcdef0123456789abcdef\r\n";
        return response;
    }));
    struct Case
    {
        const char*    path;     // null: no address
        const wchar_t* text;
    };
    const Case cases[] = {
        {"/md5", L" 0123456789abcdef0123456789abcdef\r\n"},
        {"/missing", L""},
        {nullptr, L""},
    };
    for (const Case& c : cases)
    {
        std::wstring url = c.path != nullptr ? mServer.WideUrl(c.path) : L"";
        // StartMcMd5 reports true only when it has an address to request.
        EXPECT_EQ(mJobs.StartMcMd5(StringPtr(url.c_str())), c.path != nullptr);
        // Even with no address or a 404, the request still reports done, and its text is empty.
        EXPECT_TRUE(WaitUntil([&] { return mJobs.IsMcMd5Done(); }));
        EXPECT_STREQ(mJobs.TakeMcMd5().Get(), c.text) << (c.path != nullptr ? c.path : "no address");
    }
    // Two requests only: the case with no address sent nothing.
    EXPECT_EQ(mServer.Requests().size(), 2u);
}

// A server that holds its answer back holds no call of the UI thread: the
// report and the MD5 request return at once and end on their own time-out,
// and an MD5 request still running is given up at once when it is taken.
TEST_F(JobsFixture, ShortRequestsNeverWaitForAStalledServer)
{
    ASSERT_TRUE(mServer.Start([](const HttpRequest& request) {
        HttpResponse response;
        // The path "/long" stalls 30 s and every other path 6 s. Each of them is longer than the 1
        // s that the calls below may take.
        response.stallBeforeMs = request.path == "/long" ? 30000 : 6000;
        response.body = "0123456789abcdef0123456789abcdef";
        return response;
    }));
    std::wstring report = mServer.WideUrl("/report?c=1");
    DWORD start = GetTickCount();
    mJobs.SendReport(StringPtr(report.c_str()));
    // SendReport returns at once even though the server holds its answer for 6 s.
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_TRUE(WaitUntil([&] { return mServer.Requests().size() == 1; }));

    std::wstring md5 = mServer.WideUrl("/md5");
    start = GetTickCount();
    ASSERT_TRUE(mJobs.StartMcMd5(StringPtr(md5.c_str())));
    EXPECT_LT(GetTickCount() - start, 1000u);
    // Right after the start the answer cannot be there yet, because of the 6 s stall.
    EXPECT_FALSE(mJobs.IsMcMd5Done());
    // The request's own time-out ends it, without an answer.
    EXPECT_TRUE(WaitUntil([&] { return mJobs.IsMcMd5Done(); }, 20000));
    // The 100 ms slack allows for the coarse resolution of GetTickCount.
    EXPECT_GE(GetTickCount() - start, NetworkJobs::_REQUEST_TIMEOUT - 100);
    EXPECT_STREQ(mJobs.TakeMcMd5().Get(), L"");

    std::wstring longer = mServer.WideUrl("/long");
    ASSERT_TRUE(mJobs.StartMcMd5(StringPtr(longer.c_str())));
    // Three requests so far: the report, the first MD5 and this one. Waiting for the third ensures
    // the request is on the wire before it is taken.
    ASSERT_TRUE(WaitUntil([&] { return mServer.Requests().size() == 3; }));
    start = GetTickCount();
    EXPECT_STREQ(mJobs.TakeMcMd5().Get(), L"");
    // Taking a request still blocked by the 30 s stall returns empty within 2.5 s.
    EXPECT_LT(GetTickCount() - start, 2500u);
}

TEST_F(JobsFixture, ReportAndHallDownload)
{
    ASSERT_TRUE(mServer.Start([](const HttpRequest& request) {
        HttpResponse response;
        // The hall body starts with two non-printing bytes, and its length of 6 is given, so the
        // saved file can be compared byte for byte.
        response.body = request.path == "/hall" ? std::string("\x01\x02hall", 6) : "ok";
        return response;
    }));
    // The report goes out on its own: the current job's body and progress
    // are left as they are.
    SetBody(mJobs, "server info");
    mJobs.mJobProgress = 1.0f;
    std::wstring report = mServer.WideUrl("/report?c=1");
    mJobs.SendReport(StringPtr(report.c_str()));
    ASSERT_TRUE(WaitUntil([&] { return mServer.Requests().size() == 1; }));
    EXPECT_EQ(mServer.Requests()[0].path, "/report?c=1");
    EXPECT_EQ(std::string((const char*) mJobs.mJobBuffer.GetData(), mJobs.mJobBuffer.GetSize()), "server info");
    EXPECT_EQ(mJobs.mJobProgress, 1.0f);
    // Resets progress before the hall download so the hall job does not start at full progress.
    mJobs.mJobProgress = 0.0f;

    // The hall program is saved as it came, once.
    std::wstring hall = mFolder + L"\\hall.exe";
    // An old hall file exists before the download.
    WriteBytes(hall, "old");
    std::wstring url = mServer.WideUrl("/hall");
    ASSERT_NE(mJobs.DownloadHall(StringPtr(url.c_str()), StringPtr(hall.c_str())), nullptr);
    // The old file is already gone once the download has started, before anything is saved.
    EXPECT_FALSE(PathExists(hall));
    EXPECT_TRUE(WaitUntil([&] { return mJobs.SaveHallFile(); }));
    EXPECT_EQ(ReadBytes(hall), std::string("\x01\x02hall", 6));
    // A second save finds nothing left to save.
    EXPECT_FALSE(mJobs.SaveHallFile());
}
