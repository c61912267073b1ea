// Transfers against the loopback test server, including a server that stalls,
// cuts bodies short, answers errors, redirects and ignores byte ranges.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <set>
#include <thread>
#include <vector>
#include <tlhelp32.h>

#include "Common/MemBuffer.h"
#include "Platform/Net/WebRangeView.h"
#include "Platform/Net/WebRetryAfter.h"
#include "Platform/Net/WebTransfer.h"
#include "Platform/WorkerThread.h"
#include "Support/LogCapture.h"
#include "Support/ThreadCount.h"
#include "Support/Utf8Text.h"
#include "Support/Waiting.h"
#include "Support/TestHttpServer.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

const _dword _SYNC = 5000; // synchronous time-out of the tests, ms

// A body whose bytes show their own position.
std::string MakeBody(size_t size)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; i++)
        body[i] = (char) ((i * 7 + i / 251) & 0xFF);
    return body;
}

std::string Contents(const MemBuffer& buffer)
{
    if (buffer.GetData() == nullptr)
        return std::string();
    return std::string((const char*) buffer.GetData(), buffer.GetSize());
}

float ReadProgress(const float& progress)
{
    return *(const volatile float*) &progress;
}

std::vector<std::string> Ranges(const TestHttpServer& server)
{
    std::vector<std::string> ranges;
    for (const HttpRequest& request : server.Requests())
        ranges.push_back(request.Header("range"));
    return ranges;
}

// The ranges asked for, whatever order they came in (a list's first two
// ranges go out together).
std::vector<std::string> SortedRanges(const TestHttpServer& server)
{
    std::vector<std::string> ranges = Ranges(server);
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

std::vector<std::string> Paths(const TestHttpServer& server)
{
    std::vector<std::string> paths;
    for (const HttpRequest& request : server.Requests())
        paths.push_back(request.path);
    return paths;
}

HttpResponse Answer(int status, const std::string& body)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}

HttpResponse Redirect(int status, const std::string& location)
{
    HttpResponse response = Answer(status, "moved");
    response.headers.push_back({"Location", location});
    return response;
}

// A kept handle that is destroyed with the test.
struct KeptHandle
{
    WebTransferHandle mHandle;
    explicit KeptHandle(bool multi) : mHandle(WebTransfer::CreateHandle(multi)) {}
    ~KeptHandle() { WebTransfer::DestroyHandle(mHandle); }
};

// Runs a synchronous download into the buffer; returns the progress.
float DownloadNow(const TestHttpServer& server, const std::string& path, MemBuffer& buffer,
                  _dword begin = 0, _dword end = WebTransfer::_OPEN, WebTransferHandle handle = nullptr,
                  const wchar_t* cookie = L"")
{
    float progress = -1.0f;
    WorkerThread* worker = WebTransfer::StartDownloadToBuffer(server.WideUrl(path).c_str(), &buffer, _SYNC, begin,
                                                              end, handle, cookie, &progress);
    EXPECT_EQ(worker, nullptr) << "the synchronous form starts no worker";
    return progress;
}

} // namespace

TEST(WebTransfer, SynchronousDownloadDeliversTheWholeBodyWithTheDefaultHeaders)
{
    const std::string body = MakeBody(100000);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) { return Answer(200, body); }));
    LogCapture log;

    MemBuffer buffer;
    buffer.Attach((void*) "old bytes", 9, true);
    EXPECT_EQ(DownloadNow(server, "/file", buffer), 1.0f);
    EXPECT_EQ(Contents(buffer), body) << "the target is emptied first";
    EXPECT_EQ(buffer.GetRemaining(), 0u) << "the cursor ends after the bytes";

    std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/file");
    EXPECT_EQ(requests[0].Header("range"), "");
    EXPECT_EQ(requests[0].Header("user-agent"), "libcurl-agent/1.0");
    EXPECT_EQ(requests[0].Header("accept"), "*/*");
    EXPECT_EQ(requests[0].Header("connection"), "Keep-Alive");
    std::wstring port = std::to_wstring(server.Port());
    EXPECT_TRUE(log.TraceContains(L"[WS] Web download finish : 127.0.0.1:"));
    EXPECT_TRUE(log.TraceContains(L" <-> 127.0.0.1:" + port + L" (200)"));
}

// Ranges go out as "first-last" and only the range reaches the target, also
// from a server that ignores the range and sends the whole body with 200.
TEST(WebTransfer, RangesAreRequestedAndCutFromServersThatIgnoreThem)
{
    const std::string body = MakeBody(1000);
    struct Case
    {
        _dword mBegin;
        _dword mEnd;
        bool mHonour;
        const char* mRange;
        size_t mFirst;
        size_t mCount;
    };
    const Case cases[] = {
        {100, 200, true, "bytes=100-199", 100, 100},
        {100, 200, false, "bytes=100-199", 100, 100},
        {0, 300, false, "bytes=0-299", 0, 300},
        {0, WebTransfer::_OPEN, true, "", 0, 1000},
        {WebTransfer::_OPEN, WebTransfer::_OPEN, true, "", 0, 1000},
        {990, 2000, true, "bytes=990-1999", 990, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mRange) + (c.mHonour ? " honoured" : " ignored"));
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse response = Answer(200, body);
            response.honourRange = c.mHonour;
            return response;
        }));
        MemBuffer buffer;
        EXPECT_EQ(DownloadNow(server, "/r", buffer, c.mBegin, c.mEnd), 1.0f);
        EXPECT_TRUE(Contents(buffer) == body.substr(c.mFirst, c.mCount)) << buffer.GetSize() << " bytes";
        EXPECT_EQ(Ranges(server), std::vector<std::string>{c.mRange});
    }
}

// A range beyond the resource fails, whether the server says so (416) or
// sends its whole (shorter) body; offsets above 2 GB go out unsigned.
TEST(WebTransfer, RangesBeyondTheResourceFail)
{
    struct Case
    {
        _dword mBegin;
        _dword mEnd;
        bool mHonour;
        const char* mRange;
    };
    const Case cases[] = {
        {0x90000000u, 0x90000100u, true, "bytes=2415919104-2415919359"},
        {0x90000000u, 0x90000100u, false, "bytes=2415919104-2415919359"},
        {3, WebTransfer::_OPEN, false, "bytes=3-"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mRange) + (c.mHonour ? " honoured" : " ignored"));
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse response = Answer(200, c.mBegin == 3 ? "ab" : "short");
            response.honourRange = c.mHonour;
            return response;
        }));
        MemBuffer buffer;
        EXPECT_EQ(DownloadNow(server, "/big", buffer, c.mBegin, c.mEnd), 0.0f);
        EXPECT_EQ(Ranges(server), std::vector<std::string>{c.mRange});
        EXPECT_EQ(buffer.GetSize(), 0u);
    }
}

// Error answers fail with progress 0.0 and leave their page out of the target.
TEST(WebTransfer, ErrorAnswersFailAndKeepTheirPageOutOfTheTarget)
{
    const int codes[] = {404, 500, 304, 204};
    for (int code : codes)
    {
        SCOPED_TRACE(code);
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            return Answer(code, code == 304 || code == 204 ? "" : "<html>error page</html>");
        }));
        MemBuffer buffer;
        WebTransferRequest request;
        request.mUrl.Assign(server.WideUrl("/missing").c_str());
        request.mTarget = &buffer;
        request.mTimeout = _SYNC;
        float progress = 0.5f;
        request.mProgress = &progress;
        bool success = code == 204;
        EXPECT_EQ(WebTransfer::Perform(&request), success);
        EXPECT_EQ(progress, success ? 1.0f : 0.0f);
        EXPECT_EQ(buffer.GetSize(), 0u);
    }
}

TEST(WebTransfer, BrokenOrStalledTransfersFailWithoutReachingOne)
{
    const std::string body = MakeBody(1000);
    struct Case
    {
        const char* mName;
        size_t mCutAfter;
        int mStallBeforeMs;
        _dword mTimeout;
        size_t mKept;
    };
    const Case cases[] = {
        {"cut after 600 bytes", 600, 0, _SYNC, 600},
        {"stall beyond the time-out", (size_t) -1, 4000, 1000, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse response = Answer(200, body);
            response.cutAfter = c.mCutAfter;
            response.stallBeforeMs = c.mStallBeforeMs;
            return response;
        }));
        MemBuffer buffer;
        float progress = -1.0f;
        WebTransfer::StartDownloadToBuffer(server.WideUrl("/slow").c_str(), &buffer, c.mTimeout, 0,
                                           WebTransfer::_OPEN, nullptr, L"", &progress);
        EXPECT_LT(progress, 1.0f);
        EXPECT_TRUE(Contents(buffer) == body.substr(0, c.mKept)) << buffer.GetSize() << " bytes stay for a resume";
    }
}

// A worker-form download that breaks off resumes after the bytes it kept,
// and a server that then ignores the range does not add a second copy.
TEST(WebTransfer, WorkerFormResumesAfterABrokenAttempt)
{
    const std::string body = MakeBody(1000);
    struct Case
    {
        _dword mBegin;
        _dword mEnd;
        size_t mCutAfter;
        bool mHonourSecond;
        std::vector<std::string> mRanges;
        size_t mFirst;
        size_t mCount;
    };
    const Case cases[] = {
        {0, WebTransfer::_OPEN, 600, true, {"", "bytes=600-"}, 0, 1000},
        {0, WebTransfer::_OPEN, 600, false, {"", "bytes=600-"}, 0, 1000},
        {100, 200, 40, true, {"bytes=100-199", "bytes=140-199"}, 100, 100},
        {100, 200, 40, false, {"bytes=100-199", "bytes=140-199"}, 100, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mRanges.back() + (c.mHonourSecond ? " honoured" : " ignored"));
        std::atomic<int> count{0};
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse response = Answer(200, body);
            if (count++ == 0)
                response.cutAfter = c.mCutAfter;
            else
                response.honourRange = c.mHonourSecond;
            return response;
        }));
        MemBuffer buffer;
        float progress = -1.0f;
        WorkerThread* worker = WebTransfer::StartDownloadToBuffer(server.WideUrl("/resume").c_str(), &buffer, 0,
                                                                  c.mBegin, c.mEnd, nullptr, L"", &progress);
        ASSERT_NE(worker, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return ReadProgress(progress) == 1.0f; }));
        delete worker;
        EXPECT_TRUE(Contents(buffer) == body.substr(c.mFirst, c.mCount)) << buffer.GetSize() << " bytes";
        EXPECT_EQ(Ranges(server), c.mRanges);
    }
}

namespace
{
bool PumpUntilDone(WebTransferHandle handle);
} // namespace

// A partial answer for another range than the one asked is no part of the
// resource: the attempt fails and keeps nothing. So is one whose body is not
// the span its Content-Range names (the whole resource under the range's
// header), whether its length is announced or not.
TEST(WebTransfer, PartialAnswersForAnotherRangeFailAndKeepNothing)
{
    const std::string body = MakeBody(1000);
    struct Case
    {
        _dword mBegin;
        _dword mEnd;
        const char* mContentRange;
        size_t mFirst;
        size_t mCount;
        bool mNoLength;
    };
    const Case cases[] = {
        {100, 200, "bytes 0-99/1000", 0, 100, false},     // the start differs
        {100, 200, "bytes 100-199/1000x", 100, 100, false}, // no range text
        {0, WebTransfer::_OPEN, "bytes 1-999/1000", 1, 999, false},
        {0, WebTransfer::_OPEN, "", 0, 1000, false},       // none at all
        {100, 200, "bytes 100-199/1000", 0, 1000, false},  // the whole body
        {100, 200, "bytes 100-199/1000", 0, 1000, true},
        {100, WebTransfer::_OPEN, "bytes 100-999/1000", 0, 1000, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mContentRange << (c.mNoLength ? ", no length" : ""));
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse response = Answer(206, body.substr(c.mFirst, c.mCount));
            response.noLength = c.mNoLength;
            if (c.mContentRange[0] != 0)
                response.headers.push_back({"Content-Range", c.mContentRange});
            return response;
        }));
        LogCapture log;
        MemBuffer buffer;
        EXPECT_NE(DownloadNow(server, "/range", buffer, c.mBegin, c.mEnd), 1.0f);
        EXPECT_EQ(buffer.GetSize(), 0u);
        EXPECT_TRUE(log.TraceContains(L"[WS] Web download answered another range"));

        KeptHandle kept(true);
        float progress = -1.0f;
        WebTransfer::StartDownloadToBuffer(server.WideUrl("/range").c_str(), &buffer, 0, c.mBegin, c.mEnd,
                                           kept.mHandle, L"", &progress);
        EXPECT_TRUE(PumpUntilDone(kept.mHandle));
        EXPECT_EQ(progress, 0.0f);
        EXPECT_EQ(buffer.GetSize(), 0u);
    }
}

// A resumed download whose partial answer starts elsewhere, or names another
// total than the first answer gave, is tried again; only right bytes stay.
TEST(WebTransfer, AResumeAnsweredWithAnotherRangeIsTriedAgain)
{
    const std::string body = MakeBody(1000);
    const char* wrong[] = {"bytes 0-999/1000", "bytes 600-999/2000"};
    for (const char* contentRange : wrong)
    {
        SCOPED_TRACE(contentRange);
        std::atomic<int> count{0};
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse response = Answer(200, body);
            int attempt = count++;
            if (attempt == 0)
            {
                response.cutAfter = 600;
            }
            else if (attempt == 1)
            {
                response = Answer(206, contentRange[6] == '0' ? body : body.substr(600));
                response.headers.push_back({"Content-Range", contentRange});
            }
            return response;
        }));
        LogCapture log;
        MemBuffer buffer;
        float progress = -1.0f;
        WorkerThread* worker = WebTransfer::StartDownloadToBuffer(server.WideUrl("/resume").c_str(), &buffer, 0,
                                                                  0, WebTransfer::_OPEN, nullptr, L"", &progress);
        ASSERT_NE(worker, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return ReadProgress(progress) == 1.0f; }));
        delete worker;
        EXPECT_TRUE(Contents(buffer) == body) << buffer.GetSize() << " bytes";
        EXPECT_EQ(Ranges(server), (std::vector<std::string>{"", "bytes=600-", "bytes=600-"}));
    }
}

TEST(WebTransfer, WorkerFormRetriesErrorsUntilItsWorkerIsStopped)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) { return Answer(404, "not here"); }));
    MemBuffer buffer;
    float progress = -1.0f;
    WorkerThread* worker = WebTransfer::StartDownloadToBuffer(server.WideUrl("/gone").c_str(), &buffer, 0, 0,
                                                              WebTransfer::_OPEN, nullptr, L"", &progress);
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return server.Requests().size() >= 2; }));
    EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; })) << "the pause between tries ends at once";
    EXPECT_EQ(progress, 0.0f);
    EXPECT_EQ(buffer.GetSize(), 0u);
}

// The UI thread stops downloads that wait on a silent server (a header past
// its time-out, a job without progress): the stop is seen within a tenth of
// a second, whenever in the transfer's wait it comes, before the headers of
// an answer and in the middle of a body.
TEST(WebTransfer, StoppingTheWorkerOfATransferThatWaitsTakesNoTimeToSpeakOf)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest& request) {
        HttpResponse response = Answer(200, MakeBody(1000));
        if (request.path == "/silent")
            response.stallBeforeMs = 60000;
        response.cutAfter = 100;
        response.stallMidMs = 60000;
        return response;
    }));
    for (const char* path : {"/silent", "/mid"})
    {
        for (DWORD into = 0; into < 1000; into += 125)
        {
            MemBuffer buffer;
            float progress = -1.0f;
            size_t asked = server.Requests().size();
            WorkerThread* worker = WebTransfer::StartDownloadToBuffer(server.WideUrl(path).c_str(), &buffer, 0, 0,
                                                                      WebTransfer::_OPEN, nullptr, L"", &progress);
            ASSERT_NE(worker, nullptr);
            ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() > asked; }));
            Sleep(200 + into);
            DWORD start = GetTickCount();
            delete worker;
            EXPECT_LT(GetTickCount() - start, 400u) << path << ", stopped " << into << " ms into the wait";
        }
    }
}

TEST(WebTransfer, StoppingTheWorkerAbortsARunningTransfer)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) {
        HttpResponse response = Answer(200, MakeBody(1000));
        response.cutAfter = 100;
        response.stallMidMs = 60000;
        return response;
    }));
    LogCapture log;
    MemBuffer buffer;
    float progress = -1.0f;
    WorkerThread* worker = WebTransfer::StartDownloadToBuffer(server.WideUrl("/stall").c_str(), &buffer, 0, 0,
                                                              WebTransfer::_OPEN, nullptr, L"", &progress);
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return ReadProgress(progress) > 0.0f; })) << "100 of 1000 bytes";
    EXPECT_LT(progress, 0.2f);
    EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
    EXPECT_TRUE(log.TraceContains(L"[WS] Web download aborted at thread 0x"));
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Redirects of every kind are followed; only the final body reaches the
// target; the kept handle then goes straight to the target.
TEST(WebTransfer, RedirectsAreFollowedAndRememberedByTheKeptHandle)
{
    const int codes[] = {301, 302, 303, 307, 308};
    for (int code : codes)
    {
        SCOPED_TRACE(code);
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
            if (request.path == "/start")
                return Redirect(code, server.Url("/target"));
            return Answer(200, "second body");
        }));
        KeptHandle kept(false);
        MemBuffer buffer;
        EXPECT_EQ(DownloadNow(server, "/start", buffer, 0, WebTransfer::_OPEN, kept.mHandle), 1.0f);
        EXPECT_EQ(Contents(buffer), "second body");
        EXPECT_EQ(DownloadNow(server, "/start", buffer, 0, WebTransfer::_OPEN, kept.mHandle), 1.0f);
        EXPECT_EQ(Contents(buffer), "second body");
        EXPECT_EQ(Paths(server), (std::vector<std::string>{"/start", "/target", "/target"}));
    }
}

// One URL follows at most eight redirects: a ninth fails the download.
TEST(WebTransfer, ARedirectChainEndsAfterEightHops)
{
    struct Case
    {
        int mHops;
        float mProgress;
        size_t mRequests;
        size_t mWorkerRequests; // a failing worker tries again with a new handle
    };
    const Case cases[] = {{1, 1.0f, 2, 2}, {8, 1.0f, 9, 9}, {9, 0.0f, 9, 18}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mHops);
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
            int hop = request.path == "/r" ? 0 : std::stoi(request.path.substr(2));
            if (hop < c.mHops)
                return Redirect(302, server.Url("/r" + std::to_string(hop + 1)));
            return Answer(200, "arrived");
        }));
        MemBuffer buffer;
        bool sync = true;
        for (int form = 0; form < 2; form++, sync = !sync)
        {
            server.ClearRequests();
            float progress = -1.0f;
            WorkerThread* worker = WebTransfer::StartDownloadToBuffer(
                server.WideUrl("/r").c_str(), &buffer, sync ? _SYNC : 0, 0, WebTransfer::_OPEN, nullptr, L"",
                &progress);
            if (!sync)
            {
                ASSERT_NE(worker, nullptr);
                EXPECT_TRUE(WaitUntil([&] {
                    return server.Requests().size() >= c.mWorkerRequests && ReadProgress(progress) == c.mProgress;
                }));
                delete worker;
            }
            EXPECT_EQ(progress, c.mProgress) << (sync ? "synchronous" : "worker");
            EXPECT_EQ(Contents(buffer), c.mProgress == 1.0f ? "arrived" : "");
            EXPECT_GE(server.Requests().size(), c.mRequests);
            if (sync)
            {
                EXPECT_EQ(server.Requests().size(), c.mRequests);
            }
        }
    }
}

// A resumed download that is redirected starts over at the new place.
TEST(WebTransfer, ARedirectAfterABrokenAttemptStartsTheBodyOver)
{
    const std::string body = MakeBody(1000);
    std::atomic<int> count{0};
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
        int n = count++;
        if (n == 0)
        {
            HttpResponse response = Answer(200, body);
            response.cutAfter = 300;
            return response;
        }
        if (request.path == "/old")
            return Redirect(302, server.Url("/new"));
        return Answer(200, body);
    }));
    MemBuffer buffer;
    float progress = -1.0f;
    WorkerThread* worker = WebTransfer::StartDownloadToBuffer(server.WideUrl("/old").c_str(), &buffer, 0, 0,
                                                              WebTransfer::_OPEN, nullptr, L"", &progress);
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return ReadProgress(progress) == 1.0f; }));
    delete worker;
    EXPECT_TRUE(Contents(buffer) == body);
    EXPECT_EQ(Paths(server), (std::vector<std::string>{"/old", "/old", "/new"}));
    EXPECT_EQ(Ranges(server), (std::vector<std::string>{"", "bytes=300-", ""}));
}

// A kept handle carries no range, resume offset or cookie of an earlier
// request into the next one.
TEST(WebTransfer, KeptHandleCarriesNoSettingsIntoTheNextRequest)
{
    const std::string body = MakeBody(500);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) { return Answer(200, body); }));
    KeptHandle kept(false);
    MemBuffer buffer;
    EXPECT_EQ(DownloadNow(server, "/a", buffer, 100, 200, kept.mHandle, L"session=1"), 1.0f);
    EXPECT_EQ(DownloadNow(server, "/a", buffer, 0, WebTransfer::_OPEN, kept.mHandle), 1.0f);
    EXPECT_TRUE(Contents(buffer) == body);

    WebTransferRequest resumed;
    resumed.mUrl.Assign(server.WideUrl("/a").c_str());
    resumed.mTarget = &buffer;
    resumed.mTimeout = _SYNC;
    resumed.mHandle = kept.mHandle;
    buffer.Clear();
    buffer.Append(body.data(), 50);
    resumed.mReceivedBefore = 50;
    EXPECT_TRUE(WebTransfer::Perform(&resumed));
    EXPECT_TRUE(Contents(buffer) == body);
    EXPECT_EQ(DownloadNow(server, "/a", buffer, 0, WebTransfer::_OPEN, kept.mHandle), 1.0f);
    EXPECT_TRUE(Contents(buffer) == body);

    std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].Header("range"), "bytes=100-199");
    EXPECT_EQ(requests[0].Header("cookie"), "session=1");
    EXPECT_EQ(requests[1].Header("range"), "");
    EXPECT_EQ(requests[1].Header("cookie"), "");
    EXPECT_EQ(requests[2].Header("range"), "bytes=50-");
    EXPECT_EQ(requests[3].Header("range"), "");
}

// Synchronous transfers on a kept handle go over one kept connection, also
// after an error answer; destroying the handle closes it. A handle made for
// one request keeps nothing open.
TEST(WebTransfer, SynchronousTransfersOnAKeptHandleShareOneConnection)
{
    const std::string body = MakeBody(200000);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
        return request.path == "/missing" ? Answer(404, "no") : Answer(200, body);
    }));
    KeptHandle kept(false);
    MemBuffer buffer;
    for (_dword begin = 0; begin < 196608; begin += 65536)
    {
        ASSERT_EQ(DownloadNow(server, "/pack", buffer, begin, begin + 65536, kept.mHandle), 1.0f);
        EXPECT_TRUE(Contents(buffer) == body.substr(begin, 65536)) << begin;
    }
    EXPECT_EQ(DownloadNow(server, "/missing", buffer, 0, WebTransfer::_OPEN, kept.mHandle), 0.0f);
    EXPECT_EQ(DownloadNow(server, "/pack", buffer, 0, WebTransfer::_OPEN, kept.mHandle), 1.0f);
    EXPECT_TRUE(Contents(buffer) == body);
    EXPECT_EQ(server.Requests().size(), 5u);
    EXPECT_EQ(server.AcceptedConnections(), 1u);

    WebTransfer::DestroyHandle(kept.mHandle);
    kept.mHandle = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }));

    EXPECT_EQ(DownloadNow(server, "/pack", buffer, 0, 100), 1.0f);
    EXPECT_EQ(server.AcceptedConnections(), 2u);
    EXPECT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }));
}

// A kept handle's idle connection that its server closed is not waited on;
// a host given by name is resolved (libcurl's resolver runs beside the
// transfer) and fetched.
TEST(WebTransfer, KeptHandlesCopeWithClosedIdleConnectionsAndNamedHosts)
{
    const std::string body = MakeBody(70000);
    TestHttpServer first, second;
    ASSERT_TRUE(first.Start([&](const HttpRequest&) { return Answer(200, body); }));
    ASSERT_TRUE(second.Start([&](const HttpRequest&) { return Answer(200, body); }));
    KeptHandle kept(false);
    MemBuffer buffer;
    EXPECT_EQ(DownloadNow(first, "/a", buffer, 0, WebTransfer::_OPEN, kept.mHandle), 1.0f);
    EXPECT_EQ(DownloadNow(second, "/a", buffer, 0, WebTransfer::_OPEN, kept.mHandle), 1.0f);
    first.Stop();

    DWORD start = GetTickCount();
    EXPECT_EQ(DownloadNow(second, "/b", buffer, 0, WebTransfer::_OPEN, kept.mHandle), 1.0f);
    EXPECT_TRUE(Contents(buffer) == body);
    EXPECT_EQ(second.AcceptedConnections(), 1u);
    EXPECT_NE(DownloadNow(first, "/c", buffer, 0, WebTransfer::_OPEN, kept.mHandle), 1.0f);
    EXPECT_LT(GetTickCount() - start, 4000u) << "no transfer waited for a time-out";

    float progress = -1.0f;
    std::wstring named = L"http://localhost:" + std::to_wstring(second.Port()) + L"/named";
    EXPECT_EQ(WebTransfer::StartDownloadToBuffer(named.c_str(), &buffer, _SYNC, 100, 70000, kept.mHandle, L"",
                                                 &progress),
              nullptr);
    EXPECT_EQ(progress, 1.0f);
    EXPECT_TRUE(Contents(buffer) == body.substr(100));
    EXPECT_EQ(Paths(second).back(), "/named");
}

// Cookies belong to the site they were read for: a redirect to another host
// or port goes without them, one within the site keeps them.
TEST(WebTransfer, CookiesAreNotSentAfterARedirectToAnotherSite)
{
    TestHttpServer other;
    ASSERT_TRUE(other.StartOn("127.0.0.2", 0, [&](const HttpRequest&) { return Answer(200, "elsewhere"); }));
    TestHttpServer otherPort;
    ASSERT_TRUE(otherPort.Start([&](const HttpRequest&) { return Answer(200, "other port"); }));
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
        if (request.path == "/away")
            return Redirect(302, other.Url("/landing"));
        if (request.path == "/port")
            return Redirect(302, otherPort.Url("/landing"));
        if (request.path == "/named")
            return Redirect(302, "http://localhost:" + std::to_string(server.Port()) + "/landing");
        if (request.path == "/home")
            return Redirect(302, server.Url("/landing"));
        if (request.path == "/disguised")
            return Redirect(302, "http://127.0.0.1:" + std::to_string(server.Port()) + "\\@127.0.0.2:" +
                                     std::to_string(other.Port()) + "/landing");
        return Answer(200, "home");
    }));
    struct Case
    {
        const char* mPath;
        const TestHttpServer* mLanding;
        const char* mBody;
        const char* mCookie;
    };
    const Case cases[] = {
        {"/away", &other, "elsewhere", ""},
        {"/port", &otherPort, "other port", ""},
        {"/named", &server, "home", ""},
        {"/home", &server, "home", "ticket=S3CR3T"},
        {"/disguised", &other, "elsewhere", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mPath);
        for (int kept = 0; kept < 2; kept++)
        {
            server.ClearRequests();
            other.ClearRequests();
            otherPort.ClearRequests();
            KeptHandle handle(false);
            MemBuffer buffer;
            EXPECT_EQ(DownloadNow(server, c.mPath, buffer, 0, WebTransfer::_OPEN, kept ? handle.mHandle : nullptr,
                                  L"ticket=S3CR3T"),
                      1.0f);
            EXPECT_EQ(Contents(buffer), c.mBody);
            std::vector<HttpRequest> first = server.Requests();
            ASSERT_GE(first.size(), 1u);
            EXPECT_EQ(first[0].Header("cookie"), "ticket=S3CR3T");
            std::vector<HttpRequest> landed = c.mLanding->Requests();
            ASSERT_FALSE(landed.empty());
            EXPECT_EQ(landed.back().path, "/landing");
            EXPECT_EQ(landed.back().Header("cookie"), c.mCookie);
        }
    }
}

TEST(WebTransfer, HeadersAddedToAHandleGoOutAlsoAfterItsFirstTransfer)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) { return Answer(200, "x"); }));
    KeptHandle kept(false);
    WebTransfer::AddHeader(kept.mHandle, L"X-First: 1");
    WebTransfer::AddHeader(kept.mHandle, L"");
    MemBuffer buffer;
    DownloadNow(server, "/h", buffer, 0, WebTransfer::_OPEN, kept.mHandle);
    WebTransfer::AddHeader(kept.mHandle, L"X-Second: 2");
    DownloadNow(server, "/h", buffer, 0, WebTransfer::_OPEN, kept.mHandle);
    WebTransfer::AddHeader(nullptr, L"X-Ignored: 1");

    std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("x-first"), "1");
    EXPECT_EQ(requests[0].Header("x-second"), "");
    EXPECT_EQ(requests[1].Header("x-first"), "1");
    EXPECT_EQ(requests[1].Header("x-second"), "2");

    std::wstring remote = Wide("127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(std::wstring(WebTransfer::GetRemoteEndpoint(kept.mHandle).Get()), remote);
    EXPECT_EQ(std::wstring(WebTransfer::GetLocalEndpoint(kept.mHandle).Get()).rfind(L"127.0.0.1:", 0), 0u);
}

namespace
{
struct Received
{
    std::string mBytes;
    std::vector<_dword> mOffsets;
    std::vector<_dword> mSizes;
    uintptr_t mUserA = 0;
    uintptr_t mUserB = 0;
};

void Collect(const void* data, _dword size, _dword offset, uintptr_t userA, uintptr_t userB)
{
    Received* received = reinterpret_cast<Received*>(userA);
    received->mBytes.append((const char*) data, size);
    received->mOffsets.push_back(offset);
    received->mSizes.push_back(size);
    received->mUserA = userA;
    received->mUserB = userB;
}
} // namespace

TEST(WebTransfer, CallbackFormHandsOverTheBlocksWithTheirOffsets)
{
    const std::string body = MakeBody(300000);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
        if (request.path == "/missing")
            return Answer(404, "error page");
        return Answer(200, body);
    }));
    const uintptr_t userB = static_cast<uintptr_t>(0xFEDCBA9876543210ull);
    struct Case
    {
        const char* mPath;
        _dword mBegin;
        _dword mEnd;
        float mProgress;
        std::string mExpected;
    };
    const Case cases[] = {
        {"/data", 1000, 201000, 1.0f, body.substr(1000, 200000)},
        {"/missing", 0, WebTransfer::_OPEN, 0.0f, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mPath);
        Received received;
        float progress = -1.0f;
        EXPECT_EQ(WebTransfer::StartDownloadToCallback(server.WideUrl(c.mPath).c_str(), &Collect,
                                                       reinterpret_cast<uintptr_t>(&received), userB, _SYNC,
                                                       c.mBegin, c.mEnd, nullptr, L"", &progress),
                  nullptr);
        EXPECT_EQ(progress, c.mProgress);
        EXPECT_TRUE(received.mBytes == c.mExpected) << received.mBytes.size() << " bytes";
        _dword offset = 0;
        for (size_t i = 0; i < received.mOffsets.size(); i++)
        {
            EXPECT_EQ(received.mOffsets[i], offset) << "block " << i;
            offset += received.mSizes[i];
        }
        if (!c.mExpected.empty())
        {
            EXPECT_EQ(received.mUserB, userB);
        }
    }
}

TEST(WebTransfer, BodiesOfFourGigabytesOrMoreFailCleanly)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) {
        HttpResponse response = Answer(200, MakeBody(1000));
        response.announcedLength = 5000000000LL;
        response.close = true;
        return response;
    }));
    LogCapture log;
    MemBuffer buffer;
    float progress = DownloadNow(server, "/huge", buffer);
    EXPECT_LT(progress, 1.0f);
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_TRUE(log.ErrorContains(L"[WS] Web download too large"));
}

// Offsets that do not fit 32 bits are refused before anything is sent; a
// range that earlier attempts completed is not fetched again.
TEST(WebTransfer, RangesThatOverflowOrAreCompleteSendNothing)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) { return Answer(200, MakeBody(1000)); }));
    struct Case
    {
        _dword mBegin;
        _dword mEnd;
        _dword mBefore;
        bool mResult;
        float mProgress;
    };
    const Case cases[] = {
        {0xFFFFFF00u, WebTransfer::_OPEN, 0x200, false, -1.0f},
        {0x10u, 0x20u, 0x10, true, 1.0f},
    };
    LogCapture log;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mBegin);
        MemBuffer buffer;
        WebTransferRequest request;
        request.mUrl.Assign(server.WideUrl("/x").c_str());
        request.mTarget = &buffer;
        request.mTimeout = _SYNC;
        request.mRangeBegin = c.mBegin;
        request.mRangeEnd = c.mEnd;
        request.mReceivedBefore = c.mBefore;
        float progress = -1.0f;
        request.mProgress = &progress;
        EXPECT_EQ(WebTransfer::Perform(&request), c.mResult);
        EXPECT_EQ(progress, c.mProgress);
        EXPECT_EQ(buffer.GetSize(), 0u);
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(log.ErrorContains(L"[WS] Web download range out of bounds"));
}

namespace
{
// Pumps until the handle reports its work done (ten seconds at most).
bool PumpUntilDone(WebTransferHandle handle)
{
    return WaitUntil([&] { return WebTransfer::Pump(handle); });
}
} // namespace

// The multi form counts only a 2xx answer that arrived whole as success.
TEST(WebTransfer, MultiFormReportsTheOutcomeOfItsTransfer)
{
    const std::string body = MakeBody(5000);
    struct Case
    {
        const char* mPath;
        float mProgress;
        std::string mContents;
    };
    const Case cases[] = {
        {"/ok", 1.0f, body},
        {"/cut", 0.0f, body.substr(0, 1000)},
        {"/notmodified", 0.0f, ""},
        {"/missing", 0.0f, ""},
        {"/moved", 1.0f, body},
    };
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
        HttpResponse response = Answer(200, body);
        if (request.path == "/cut")
            response.cutAfter = 1000;
        else if (request.path == "/notmodified")
            response = Answer(304, "");
        else if (request.path == "/missing")
            response = Answer(404, "error page");
        else if (request.path == "/moved")
            response = Redirect(302, server.Url("/ok"));
        return response;
    }));
    KeptHandle kept(true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mPath);
        MemBuffer buffer;
        float progress = -1.0f;
        EXPECT_EQ(WebTransfer::StartDownloadToBuffer(server.WideUrl(c.mPath).c_str(), &buffer, 0, 0,
                                                     WebTransfer::_OPEN, kept.mHandle, L"", &progress),
                  nullptr);
        EXPECT_EQ(progress, 0.0f);
        EXPECT_TRUE(PumpUntilDone(kept.mHandle));
        EXPECT_EQ(progress, c.mProgress);
        EXPECT_TRUE(Contents(buffer) == c.mContents) << buffer.GetSize() << " bytes";
    }
    EXPECT_FALSE(WebTransfer::Pump(nullptr));
    KeptHandle plain(false);
    EXPECT_FALSE(WebTransfer::Pump(plain.mHandle)) << "no multi handle";
}

TEST(WebTransfer, AReplacedPendingRequestEndsAsFailed)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest& request) {
        HttpResponse response = Answer(200, request.path == "/slow" ? "slow body" : "fast body");
        if (request.path == "/slow")
            response.stallBeforeMs = 60000;
        return response;
    }));
    KeptHandle kept(true);
    MemBuffer slowBuffer, fastBuffer;
    float slowProgress = -1.0f, fastProgress = -1.0f;
    WebTransfer::StartDownloadToBuffer(server.WideUrl("/slow").c_str(), &slowBuffer, 0, 0, WebTransfer::_OPEN,
                                       kept.mHandle, L"", &slowProgress);
    EXPECT_TRUE(WaitUntil([&] {
        WebTransfer::Pump(kept.mHandle);
        return server.Requests().size() == 1;
    }));
    slowProgress = 0.5f; // whatever it was: replacing the request must end it
    WebTransfer::StartDownloadToBuffer(server.WideUrl("/fast").c_str(), &fastBuffer, 0, 0, WebTransfer::_OPEN,
                                       kept.mHandle, L"", &fastProgress);
    EXPECT_EQ(slowProgress, 0.0f);
    EXPECT_TRUE(PumpUntilDone(kept.mHandle));
    EXPECT_EQ(fastProgress, 1.0f);
    EXPECT_EQ(Contents(fastBuffer), "fast body");
    EXPECT_EQ(slowBuffer.GetSize(), 0u);
}

// Fire-and-forget requests share the multi handle with a queued download;
// each is cleaned up once, the handle's own transfer is not.
TEST(WebTransfer, SendGetRequestsAreSentAndCleanedUpBesideADownload)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) { return Answer(200, "answer"); }));
    for (int round = 0; round < 2; round++)
    {
        SCOPED_TRACE(round);
        server.ClearRequests();
        KeptHandle kept(true);
        WebTransfer::SendGet(kept.mHandle, server.WideUrl("/s?g=1").c_str());
        WebTransfer::SendGet(kept.mHandle, server.WideUrl("/s?g=2").c_str());
        EXPECT_TRUE(PumpUntilDone(kept.mHandle));

        MemBuffer buffer;
        float progress = -1.0f;
        WebTransfer::SendGet(kept.mHandle, server.WideUrl("/s?g=3").c_str());
        WebTransfer::StartDownloadToBuffer(server.WideUrl("/d").c_str(), &buffer, 0, 0, WebTransfer::_OPEN,
                                           kept.mHandle, L"", &progress);
        EXPECT_TRUE(PumpUntilDone(kept.mHandle));
        EXPECT_EQ(progress, 1.0f);
        // The download was served, then the next round of pumping ends the rest.
        EXPECT_TRUE(PumpUntilDone(kept.mHandle));
        EXPECT_EQ(server.Requests().size(), 4u);
        if (round == 1)
            WebTransfer::SendGet(kept.mHandle, server.WideUrl("/s?g=left").c_str()); // freed with the handle
    }
    KeptHandle plain(false);
    WebTransfer::SendGet(plain.mHandle, server.WideUrl("/s?ignored").c_str());
}

// A fire-and-forget request to a server that never answers ends by the
// low-speed limit (1 byte per second over 10 seconds), not when the server
// gives up.
TEST(WebTransfer, SendGetToAStalledServerEndsByTheLowSpeedLimit)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) {
        HttpResponse response = Answer(200, "late");
        response.stallBeforeMs = 60000;
        return response;
    }));
    KeptHandle kept(true);
    DWORD start = GetTickCount();
    WebTransfer::SendGet(kept.mHandle, server.WideUrl("/stalled").c_str());
    EXPECT_TRUE(WaitUntil([&] { return WebTransfer::Pump(kept.mHandle); }, 50000));
    DWORD elapsed = GetTickCount() - start;
    // Well before the server's minute, on a busy machine too.
    EXPECT_GE(elapsed, 9000u);
    EXPECT_LT(elapsed, 40000u);
    EXPECT_EQ(server.Requests().size(), 1u);
}

namespace
{

// Limits of the transfers for one test; the defaults come back afterwards.
struct ScopedLimits
{
    WebTransferLimits mLimits = WebTransfer::DefaultLimits();
    ~ScopedLimits() { WebTransfer::SetLimits(WebTransfer::DefaultLimits()); }
    void Apply() { WebTransfer::SetLimits(mLimits); }
};

// A worker-form download on a kept handle that reports to an outcome record.
struct WatchedDownload
{
    KeptHandle         mKept{false};
    WebTransferOutcome mOutcome = {};
    MemBuffer          mBuffer;
    float              mProgress = -1.0f;
    WorkerThread*      mWorker = nullptr;

    explicit WatchedDownload(_dword attemptLimit)
    {
        WebTransfer::SetOutcome(mKept.mHandle, &mOutcome);
        WebTransfer::SetAttemptLimit(mKept.mHandle, attemptLimit);
    }
    ~WatchedDownload() { delete mWorker; }

    void Start(const TestHttpServer& server, const std::string& path, _dword begin = 0,
               _dword end = WebTransfer::_OPEN)
    {
        delete mWorker;
        mWorker = WebTransfer::StartDownloadToBuffer(server.WideUrl(path).c_str(), &mBuffer, 0, begin, end,
                                                     mKept.mHandle, L"", &mProgress);
        ASSERT_NE(mWorker, nullptr);
    }

    WebTransferOutcome Outcome() const { return WebTransfer::ReadOutcome(mOutcome); }
    bool GaveUp() const { return Outcome().mGaveUp != 0; }
};

// Waits until a task queued on the worker behind the ones it has runs; the
// worker runs its tasks one after another, so a transfer's task has returned
// by then and asks for nothing more. False when it does not run in time.
bool TasksBeforeHaveReturned(WorkerThread* worker)
{
    HANDLE ran = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker->AddTask(
        [](WorkerThread*, uintptr_t event, uintptr_t) {
            SetEvent((HANDLE) event);
            return false;
        },
        (uintptr_t) ran, 0);
    worker->Wake();
    if (WaitForSingleObject(ran, 20000) != WAIT_OBJECT_0)
        return false;   // the event stays open: the task may still run
    CloseHandle(ran);
    return true;
}

} // namespace

// A remembered redirect whose target failed is forgotten: once the server is
// mended the URL as given is asked again. The caller forgets one whose
// target answered what it did not want (a portal page).
TEST(WebTransfer, ARedirectIsForgottenWhenTheAttemptItLedToFails)
{
    struct Case
    {
        const char* what;
        int         portalStatus;
        bool        callerForgets;
    };
    const Case cases[] = {
        {"portal answers an error", 503, false},
        {"portal answers a page", 200, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::atomic<bool> mended{false};
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
            if (request.path == "/portal")
                return Answer(c.portalStatus, "<html>portal</html>");
            if (!mended)
                return Redirect(302, server.Url("/portal"));
            return Answer(200, "the package");
        }));
        KeptHandle kept(false);
        MemBuffer buffer;
        float first = DownloadNow(server, "/package", buffer, 0, WebTransfer::_OPEN, kept.mHandle);
        if (c.callerForgets)
        {
            EXPECT_EQ(first, 1.0f);
            EXPECT_EQ(Contents(buffer), "<html>portal</html>");
            WebTransfer::ForgetRedirect(kept.mHandle, server.WideUrl("/package").c_str());
        }
        else
        {
            EXPECT_EQ(first, 0.0f);
            EXPECT_EQ(buffer.GetSize(), 0u) << "nothing of the failed place stays";
        }
        mended = true;
        EXPECT_EQ(DownloadNow(server, "/package", buffer, 0, WebTransfer::_OPEN, kept.mHandle), 1.0f);
        EXPECT_EQ(Contents(buffer), "the package");
        EXPECT_EQ(Paths(server), (std::vector<std::string>{"/package", "/portal", "/package"}));
    }
}

// A peer that sends a few bytes and then trickles or stalls is cut off by
// the low-speed limit, or by the deadline of a sized attempt; the worker
// gives up on its attempt limit and tells why.
TEST(WebTransfer, TricklingPeersAreCutOffAndTheWorkerGivesUp)
{
    struct Case
    {
        const char* what;
        _dword      lowSpeedBytes;
        _dword      lowSpeedSeconds;
        _dword      deadlineSeconds;
        _dword      rangeEnd;
    };
    const Case cases[] = {
        {"below the low-speed limit", 1024, 2, 600, WebTransfer::_OPEN},
        {"past the deadline and below the floor", 1024, 600, 1, 1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedLimits limits;
        limits.mLimits.mLowSpeedBytes = c.lowSpeedBytes;
        limits.mLimits.mLowSpeedSeconds = c.lowSpeedSeconds;
        limits.mLimits.mDeadlineSeconds = c.deadlineSeconds;
        limits.mLimits.mDeadlineBytesPerSecond = 1000;
        limits.Apply();
        TestHttpServer server;
        ASSERT_TRUE(server.Start([](const HttpRequest&) {
            HttpResponse response = Answer(200, MakeBody(5000));
            response.cutAfter = 10;
            response.stallMidMs = 60000;
            return response;
        }));
        LogCapture log;
        WatchedDownload download(1);
        DWORD start = GetTickCount();
        download.Start(server, "/trickle?ticket=S3CR3T", 0, c.rangeEnd);
        ASSERT_TRUE(WaitUntil([&] { return download.GaveUp(); }, 40000));
        EXPECT_GE(GetTickCount() - start, 1500u);
        WebTransferOutcome outcome = download.Outcome();
        EXPECT_EQ(outcome.mError, _WEB_TOO_SLOW);
        EXPECT_EQ(outcome.mCode, c.rangeEnd == WebTransfer::_OPEN ? 200 : 206);
        EXPECT_EQ(outcome.mAttempts, 1);
        EXPECT_LT(download.mProgress, 1.0f);
        EXPECT_EQ(server.Requests().size(), 1u) << "a trickle is not progress: no second attempt";
        if (c.deadlineSeconds == 1)
        {
            EXPECT_TRUE(log.ErrorContains(L"[WS] Web download too slow : "));
            EXPECT_FALSE(log.ErrorContains(L"S3CR3T"));
        }
    }
}

// A body above the largest is refused from its declared length, before any
// of it is held.
TEST(WebTransfer, BodiesAboveTheLargestAreRefused)
{
    struct Case
    {
        const char* what;
        size_t      size;
        long long   announced;
    };
    const Case cases[] = {
        {"declares 3.75 GB", 1000, 0xF0000000LL},
        {"declares 2 MB", 2 * 1024 * 1024, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedLimits limits;
        limits.mLimits.mLargestBody = 1024 * 1024;
        limits.Apply();
        const std::string body = MakeBody(c.size);
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse response = Answer(200, "");
            response.sharedBody = &body;
            response.announcedLength = c.announced;
            response.close = true;
            return response;
        }));
        LogCapture log;
        WatchedDownload download(1);
        download.Start(server, "/huge?ticket=S3CR3T");
        ASSERT_TRUE(WaitUntil([&] { return download.GaveUp(); }, 20000));
        delete download.mWorker;
        download.mWorker = nullptr;
        EXPECT_EQ(download.Outcome().mError, _WEB_TOO_LARGE);
        EXPECT_TRUE(log.ErrorContains(L"[WS] Web download too large : "));
        EXPECT_FALSE(log.ErrorContains(L"S3CR3T"));
        EXPECT_EQ(download.mBuffer.GetSize(), 0u);
        EXPECT_LT(download.mProgress, 1.0f);
    }
}

// Without an attempt limit a worker keeps trying, each pause twice the one
// before up to the longest; with a limit it gives up, telling the status.
TEST(WebTransfer, WorkerPausesDoubleAndTheAttemptLimitEndsTheTries)
{
    ScopedLimits limits;
    limits.mLimits.mFirstRetryPause = 100;
    limits.mLimits.mLongestRetryPause = 400;
    limits.Apply();
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) { return Answer(404, "not here"); }));
    {
        WatchedDownload download(0);
        DWORD start = GetTickCount();
        download.Start(server, "/gone");
        // Pauses of 100, 200, 400 and 400 ms before the fifth request.
        ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() >= 5; }, 30000));
        EXPECT_GE(GetTickCount() - start, 1050u);
        EXPECT_FALSE(download.GaveUp());
        EXPECT_EQ(download.Outcome().mCode, 404);
    }
    server.ClearRequests();
    {
        WatchedDownload download(2);
        download.Start(server, "/gone");
        ASSERT_TRUE(WaitUntil([&] { return download.GaveUp(); }, 20000));
        WebTransferOutcome outcome = download.Outcome();
        EXPECT_EQ(outcome.mAttempts, 2);
        EXPECT_EQ(outcome.mCode, 404);
        EXPECT_EQ(outcome.mError, _WEB_STATUS);
        ASSERT_TRUE(TasksBeforeHaveReturned(download.mWorker));
        EXPECT_EQ(server.Requests().size(), 2u);
    }
}

// The first attempt that brought bytes resumes at once from them and is not
// counted; every later failure counts and waits its pause, also when it
// brought bytes (a server that resets every body is not asked again at once
// for ever).
TEST(WebTransfer, AnAttemptThatBroughtBytesResumesAtOnceOnlyOnce)
{
    struct Case
    {
        _dword mLimit;
        bool   mIn;
        std::vector<std::string> mRanges;
    };
    const Case cases[] = {
        {0, true, {"", "bytes=300-", "bytes=600-"}},
        {1, false, {"", "bytes=300-"}},
    };
    const std::string body = MakeBody(1000);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mLimit);
        ScopedLimits limits;
        // A pause far longer than a busy machine takes for an attempt.
        limits.mLimits.mFirstRetryPause = 5000;
        limits.Apply();
        std::atomic<int> count{0};
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse response = Answer(200, body);
            if (count++ < 2)
            {
                response.cutAfter = 300;
                response.reset = true;
            }
            return response;
        }));
        WatchedDownload download(c.mLimit);
        DWORD start = GetTickCount();
        download.Start(server, "/cut");
        ASSERT_TRUE(WaitUntil([&] { return ReadProgress(download.mProgress) == 1.0f || download.GaveUp(); }));
        DWORD elapsed = GetTickCount() - start;
        delete download.mWorker;
        download.mWorker = nullptr;
        EXPECT_EQ(Ranges(server), c.mRanges);
        EXPECT_EQ(download.GaveUp(), !c.mIn);
        if (c.mIn)
        {
            EXPECT_TRUE(Contents(download.mBuffer) == body);
            EXPECT_GE(elapsed, 4900u) << "the second cut waits its pause";
        }
        else
        {
            EXPECT_EQ(download.Outcome().mError, _WEB_CUT_SHORT);
            EXPECT_EQ(download.Outcome().mAttempts, 2);
            EXPECT_LT(elapsed, 4900u) << "the first cut resumes at once";
        }
    }
}

// Connection refused: no answer, given up after the limit.
TEST(WebTransfer, ARefusedConnectionIsNoAnswer)
{
    WatchedDownload download(1);
    download.mWorker = WebTransfer::StartDownloadToBuffer(L"http://127.0.0.1:1/none", &download.mBuffer, 0, 0,
                                                          WebTransfer::_OPEN, download.mKept.mHandle, L"",
                                                          &download.mProgress);
    ASSERT_NE(download.mWorker, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return download.GaveUp(); }, 20000));
    EXPECT_EQ(download.Outcome().mError, _WEB_NO_ANSWER);
    EXPECT_EQ(download.Outcome().mCode, 0);
}

// A list of ranges on one kept handle: each range is asked for only once it
// is released, one after another, each into its own buffer with its own
// progress, into a block the target owns when it has one; the worker waits
// between releases without asking again.
TEST(WebTransfer, RangeListsFetchReleasedRangesInOrder)
{
    const std::string body = MakeBody(5000);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) { return Answer(200, body); }));
    KeptHandle handle(false);
    const _dword bounds[][2] = {{0, 1000}, {1000, 1700}, {4000, 5000}};
    MemBuffer buffers[3];
    float progress[3] = {-1.0f, -1.0f, -1.0f};
    WebRangeList list;
    list.mUrl.Assign(server.WideUrl("/list").c_str());
    for (int i = 0; i < 3; i++)
        list.mRanges.Add(WebRange{bounds[i][0], bounds[i][1], &buffers[i], &progress[i], nullptr, 0});
    // Blocks the targets already own are written into, whatever their size.
    buffers[0].Create(4000);
    std::memset(buffers[0].GetData(), 0x5A, 4000);
    buffers[2].Create(10);
    list.mReleased = 2;
    WorkerThread* worker = WebTransfer::StartRanges(&list, handle.mHandle);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return ReadProgress(progress[1]) == 1.0f; }));
    Sleep(300);
    EXPECT_EQ(ReadProgress(progress[2]), 0.0f);
    EXPECT_EQ(SortedRanges(server), (std::vector<std::string>{"bytes=0-999", "bytes=1000-1699"}));

    WebTransfer::Release(&list, worker, 1);
    ASSERT_TRUE(WaitUntil([&] { return ReadProgress(progress[2]) == 1.0f; }));
    delete worker;
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(Contents(buffers[i]) == body.substr(bounds[i][0], bounds[i][1] - bounds[i][0])) << i;
    EXPECT_EQ(Ranges(server).back(), "bytes=4000-4999");
    EXPECT_EQ(SortedRanges(server),
              (std::vector<std::string>{"bytes=0-999", "bytes=1000-1699", "bytes=4000-4999"}));
}

// The block a range was fetched into, handed to a later range up to a
// sixteenth longer, is written into where it is: growing it would copy it
// into fresh pages as the range nearly ends.
TEST(WebTransfer, ABlockARangeWasFetchedIntoServesASomewhatLongerRangeInPlace)
{
    const std::string body = MakeBody(3u << 20);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) { return Answer(200, body); }));
    KeptHandle handle(false);
    const _dword bounds[][2] = {{0, 1000000}, {1000000, 2060000}};
    MemBuffer buffers[2];
    float progress[2] = {-1.0f, -1.0f};
    WebRangeList list;
    list.mUrl.Assign(server.WideUrl("/list").c_str());
    for (int i = 0; i < 2; i++)
        list.mRanges.Add(WebRange{bounds[i][0], bounds[i][1], &buffers[i], &progress[i], nullptr, 0});
    list.mReleased = 1;
    WorkerThread* worker = WebTransfer::StartRanges(&list, handle.mHandle);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return ReadProgress(progress[0]) == 1.0f; }));
    EXPECT_TRUE(Contents(buffers[0]) == body.substr(0, 1000000));
    const _byte* block = buffers[0].GetData();
    buffers[1].MoveFrom(buffers[0]);
    WebTransfer::Release(&list, worker, 1);
    ASSERT_TRUE(WaitUntil([&] { return ReadProgress(progress[1]) == 1.0f; }));
    delete worker;
    EXPECT_EQ(buffers[1].GetData(), block);
    EXPECT_TRUE(Contents(buffers[1]) == body.substr(1000000, 1060000));
}

// A range that gives up ends the list: the ranges after it are never asked
// for, and the outcome tells why.
TEST(WebTransfer, ARangeThatGivesUpEndsItsList)
{
    const std::string body = MakeBody(3000);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
        return request.Header("range") == "bytes=1000-1999" ? Answer(500, "broken") : Answer(200, body);
    }));
    KeptHandle handle(false);
    WebTransferOutcome outcome;
    WebTransfer::SetOutcome(handle.mHandle, &outcome);
    WebTransfer::SetAttemptLimit(handle.mHandle, 1);
    MemBuffer buffers[3];
    float progress[3] = {};
    WebRangeList list;
    list.mUrl.Assign(server.WideUrl("/list").c_str());
    for (int i = 0; i < 3; i++)
        list.mRanges.Add(WebRange{(_dword) i * 1000, (_dword) i * 1000 + 1000, &buffers[i], &progress[i], nullptr, 0});
    list.mReleased = 3;
    WorkerThread* worker = WebTransfer::StartRanges(&list, handle.mHandle);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return WebTransfer::ReadOutcome(outcome).mGaveUp != 0; }));
    ASSERT_TRUE(TasksBeforeHaveReturned(worker));
    delete worker;
    EXPECT_EQ(ReadProgress(progress[0]), 1.0f);
    EXPECT_TRUE(Contents(buffers[0]) == body.substr(0, 1000));
    EXPECT_NE(ReadProgress(progress[1]), 1.0f);
    EXPECT_EQ(buffers[1].GetSize(), 0u);
    EXPECT_EQ(ReadProgress(progress[2]), 0.0f);
    EXPECT_EQ(WebTransfer::ReadOutcome(outcome).mCode, 500);
    EXPECT_EQ(SortedRanges(server), (std::vector<std::string>{"bytes=0-999", "bytes=1000-1999"}));
}

// Without a speed limit nothing of libcurl's own ends the wait for a server
// that never answers; the transfer still looks at its owner's stop mark at
// least once a second, so stopping the worker ends it.
TEST(WebTransfer, StoppingTheWorkerEndsAWaitForAnAnswerWithoutSpeedLimit)
{
    ScopedLimits limits;
    limits.mLimits.mLowSpeedBytes = 0;
    limits.Apply();
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) {
        HttpResponse response = Answer(200, "late");
        response.stallBeforeMs = 60000;
        return response;
    }));
    LogCapture log;
    MemBuffer buffer;
    float progress = -1.0f;
    WorkerThread* worker = WebTransfer::StartDownloadToBuffer(server.WideUrl("/late").c_str(), &buffer, 0, 0,
                                                              WebTransfer::_OPEN, nullptr, L"", &progress);
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return server.Requests().size() == 1; }));
    // Past the timers of the connection's set-up.
    Sleep(500);
    DWORD start = GetTickCount();
    EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
    // Well before the server's minute.
    EXPECT_LT(GetTickCount() - start, 20000u);
    EXPECT_TRUE(log.TraceContains(L"[WS] Web download aborted at thread 0x"));
    EXPECT_EQ(ReadProgress(progress), 0.0f);
}

namespace
{

const _byte _GUARD = 0x5A; // what a view's block holds beyond its range

// A list of ranges of one resource, each with its buffer and progress and a
// view prepared for its length; the block of each view is filled with the
// guard first and has room beyond the range, so that a write past the range
// shows.
struct ViewedRanges
{
    std::vector<_dword>                         mBounds;
    std::unique_ptr<MemBuffer[]>                mBuffers;
    std::unique_ptr<float[]>                    mProgress;
    std::unique_ptr<WebRangeView[]>             mViews;
    WebRangeList                                mList;

    ViewedRanges(const TestHttpServer& server, const std::vector<_dword>& bounds, _dword viewShortBy = 0)
        : mBounds(bounds), mBuffers(new MemBuffer[bounds.size() - 1]), mProgress(new float[bounds.size() - 1]),
          mViews(new WebRangeView[bounds.size() - 1])
    {
        mList.mUrl.Assign(server.WideUrl("/viewed").c_str());
        for (size_t i = 0; i + 1 < bounds.size(); i++)
        {
            mProgress[i] = -1.0f;
            _dword length = bounds[i + 1] - bounds[i] - viewShortBy;
            std::vector<_byte> guard(length + 100, _GUARD);
            mViews[i].Prepare(length + 100);
            mViews[i].Write(0, guard.data(), length + 100);
            mViews[i].Prepare(length);
            mList.mRanges.Add(WebRange{bounds[i], bounds[i + 1], &mBuffers[i], &mProgress[i], nullptr, 0});
        }
    }

    WebRangeView::State State(size_t i) const
    {
        WebRangeView::State state;
        _dword generation;
        mViews[i].Peek(state, generation);
        return state;
    }

    // The view's published bytes.
    std::string Bytes(size_t i) const
    {
        WebRangeView::State state;
        _dword generation;
        _dword count = mViews[i].Peek(state, generation);
        return std::string((const char*) mViews[i].GetBytes(), count);
    }

    // True when the block past the view's length still holds the guard.
    bool GuardIntact(size_t i) const
    {
        const _byte* bytes = mViews[i].GetBytes();
        for (_dword at = mViews[i].GetLength(); at < mViews[i].GetCapacity(); at++)
            if (bytes[at] != _GUARD)
                return false;
        return true;
    }

    bool Ended(size_t i) const { return State(i) != WebRangeView::_ARRIVING; }

    // The first count views ended (a later range may end before an earlier
    // one: the last goes beside the two before it).
    bool AllEnded(size_t count) const
    {
        for (size_t i = 0; i < count; i++)
            if (!Ended(i))
                return false;
        return true;
    }

    // The first count views ended complete, each with its 40000 bytes of
    // body.
    void ExpectEveryViewComplete(const std::string& body, int count) const
    {
        for (int i = 0; i < count; i++)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(State(i), WebRangeView::_COMPLETE);
            EXPECT_TRUE(Bytes(i) == body.substr(i * 40000, 40000));
        }
    }

    // The view's generation, raised at each restart.
    _dword Generation(size_t i) const
    {
        WebRangeView::State state;
        _dword generation;
        mViews[i].Peek(state, generation);
        return generation;
    }

    // Gives the first count ranges their views, lets them go and starts the
    // list's worker on the handle; null when a view was refused or no worker
    // started.
    WorkerThread* Start(WebTransferHandle handle, size_t count)
    {
        for (size_t i = 0; i < count; i++)
        {
            if (!WebTransfer::AttachView(mList.mRanges[i], &mViews[i]))
                return nullptr;
        }
        mList.mReleased = (LONG) count;
        return WebTransfer::StartRanges(&mList, handle);
    }

    // Fetches the first range alone into its view on the handle; true when
    // the view ended and the worker stopped in time.
    bool FetchFirst(WebTransferHandle handle)
    {
        WorkerThread* worker = Start(handle, 1);
        if (worker == nullptr)
            return false;
        bool ended = WaitUntil([&] { return Ended(0); }, 20000);
        return FinishesWithoutHanging([worker] { delete worker; }) && ended;
    }
};

} // namespace

// Ranges with views are written into their views where their bytes belong,
// not into their buffers; each view ends complete holding exactly its range,
// also when the server ignores the range or cuts the first body short (the
// rest is asked for after what the view holds).
TEST(WebTransfer, RangesWithViewsAreWrittenIntoTheirViews)
{
    ScopedLimits limits;
    limits.mLimits.mFirstRetryPause = 50;
    limits.Apply();
    const std::string body = MakeBody(5000);
    struct Case
    {
        const char*              what;
        bool                     honour;
        size_t                   cutFirstAfter;
        std::vector<std::string> ranges;
    };
    const Case cases[] = {
        {"honoured", true, (size_t) -1, {"bytes=0-999", "bytes=1000-3499", "bytes=3500-4999"}},
        {"ignored", false, (size_t) -1, {"bytes=0-999", "bytes=1000-3499", "bytes=3500-4999"}},
        {"first cut short", true, 300, {"bytes=0-999", "bytes=300-999", "bytes=1000-3499", "bytes=3500-4999"}},
        {"first cut short, then ignored", false, 300,
         {"bytes=0-999", "bytes=300-999", "bytes=1000-3499", "bytes=3500-4999"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::atomic<int> count{0};
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
            HttpResponse response = Answer(200, body);
            response.honourRange = c.honour;
            // The first range's first answer (the second range's request
            // may reach the server before it).
            if (request.Header("range") == "bytes=0-999" && count++ == 0)
                response.cutAfter = c.cutFirstAfter;
            return response;
        }));
        KeptHandle handle(false);
        ViewedRanges ranges(server, {0, 1000, 3500, 5000});
        WorkerThread* worker = ranges.Start(handle.mHandle, 3);
        ASSERT_NE(worker, nullptr);
        // The last range may end before a first one that was cut short.
        EXPECT_TRUE(WaitUntil([&] { return ranges.AllEnded(3); }));
        EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
        for (int i = 0; i < 3; i++)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(ranges.State(i), WebRangeView::_COMPLETE);
            EXPECT_TRUE(ranges.Bytes(i) == body.substr(ranges.mBounds[i], ranges.mBounds[i + 1] - ranges.mBounds[i]))
                << ranges.Bytes(i).size() << " bytes";
            EXPECT_TRUE(ranges.GuardIntact(i));
            EXPECT_EQ(ranges.mBuffers[i].GetSize(), 0u);
            EXPECT_EQ(ReadProgress(ranges.mProgress[i]), 1.0f);
        }
        // The range after the first one goes out beside it, so it may come
        // before the first one's rest.
        std::vector<std::string> expected = c.ranges;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(SortedRanges(server), expected);
    }
}

// A range that gives up ends its view failed; the ranges after it are not
// asked for and their views stay untouched.
TEST(WebTransfer, AViewedRangeThatGivesUpEndsItsViewFailed)
{
    const std::string body = MakeBody(3000);
    const int statuses[] = {404, 500};
    for (int status : statuses)
    {
        SCOPED_TRACE(status);
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
            return request.Header("range") == "bytes=1000-1999" ? Answer(status, "broken") : Answer(200, body);
        }));
        KeptHandle handle(false);
        WebTransfer::SetAttemptLimit(handle.mHandle, 1);
        ViewedRanges ranges(server, {0, 1000, 2000, 3000});
        WorkerThread* worker = ranges.Start(handle.mHandle, 3);
        ASSERT_NE(worker, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return ranges.Ended(1); }));
        ASSERT_TRUE(TasksBeforeHaveReturned(worker));
        EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
        EXPECT_EQ(ranges.State(0), WebRangeView::_COMPLETE);
        EXPECT_TRUE(ranges.Bytes(0) == body.substr(0, 1000));
        EXPECT_EQ(ranges.State(1), WebRangeView::_FAILED);
        EXPECT_EQ(ranges.Bytes(1), "") << "the error page is no part of the range";
        EXPECT_EQ(ranges.State(2), WebRangeView::_ARRIVING);
        EXPECT_EQ(ranges.Bytes(2), "");
        EXPECT_EQ(ranges.mViews[2].GetBytes()[0], _GUARD);
        EXPECT_EQ(SortedRanges(server), (std::vector<std::string>{"bytes=0-999", "bytes=1000-1999"}));
    }
}

// A view can be given to a range until its worker begins it: once the range
// was fetched into its buffer it is refused; given after the release while
// the worker is still busy with the range before, it is written into; a
// range takes only one view.
TEST(WebTransfer, AViewIsTakenUntilTheWorkerBeginsItsRange)
{
    const std::string body = MakeBody(3000);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
        HttpResponse response = Answer(200, body);
        // The second range keeps the worker busy.
        if (request.Header("range") == "bytes=1000-1999")
            response.stallBeforeMs = 500;
        return response;
    }));
    KeptHandle handle(false);
    ViewedRanges ranges(server, {0, 1000, 2000, 3000});
    WebRangeList& list = ranges.mList;
    list.mReleased = 1;
    WorkerThread* worker = WebTransfer::StartRanges(&list, handle.mHandle);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return ReadProgress(ranges.mProgress[0]) == 1.0f; }));
    EXPECT_FALSE(WebTransfer::AttachView(list.mRanges[0], &ranges.mViews[0]));
    EXPECT_TRUE(Contents(ranges.mBuffers[0]) == body.substr(0, 1000));
    EXPECT_EQ(ranges.State(0), WebRangeView::_ARRIVING) << "a refused view is not written or ended";

    EXPECT_TRUE(WebTransfer::AttachView(list.mRanges[1], &ranges.mViews[1]));
    EXPECT_FALSE(WebTransfer::AttachView(list.mRanges[1], &ranges.mViews[2]));
    WebTransfer::Release(&list, worker, 2);
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 2; }));
    EXPECT_TRUE(WebTransfer::AttachView(list.mRanges[2], &ranges.mViews[2]));
    EXPECT_TRUE(WaitUntil([&] { return ranges.Ended(2); }));
    EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
    for (int i = 1; i < 3; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(ranges.State(i), WebRangeView::_COMPLETE);
        EXPECT_TRUE(ranges.Bytes(i) == body.substr(i * 1000, 1000));
        EXPECT_EQ(ranges.mBuffers[i].GetSize(), 0u);
    }
}

namespace
{

// A server whose answers take a while (a wait before the status line, then
// a trickled body), which notes when each request arrived and when each
// answer went out whole, and which tells whether another answer is under
// way when a request comes. An answer counts as under way from its request
// until its body went out; a request that finds one under way waits a
// little for it to end first, so that a request made right after the last
// byte of the one before is not taken for one made while it arrived.
class BusyServer
{
public:
    typedef std::function<HttpResponse(const HttpRequest&, bool busy)> Handler;

    bool Start(const std::string& body, Handler handler)
    {
        mBody = body;
        mServer.OnSent([this](const HttpRequest& request) {
            std::lock_guard<std::mutex> hold(mLock);
            mSent[request.Header("range")] = Now();
            mUnderWay.erase(request.Header("range"));
        });
        return mServer.Start([this, handler](const HttpRequest& request) {
            const std::string range = request.Header("range");
            {
                std::lock_guard<std::mutex> hold(mLock);
                mArrived[range] = Now();
            }
            // A request that finds none under way is under way from its
            // arrival on: of two that come together, the later is busy.
            bool busy = true;
            for (int i = 0; i < 20 && busy; i++)
            {
                if (i != 0)
                    Sleep(5);
                std::lock_guard<std::mutex> hold(mLock);
                busy = !mUnderWay.empty();
                if (!busy)
                    mUnderWay.insert(range);
            }
            HttpResponse response = handler(request, busy);
            std::lock_guard<std::mutex> hold(mLock);
            if (busy)
                mRefused.push_back(range);
            bool served = (response.status == 206 || response.status == 200) && response.cutAfter == (size_t) -1 &&
                          response.stallBeforeMs < 10000;
            if (served)
                mUnderWay.insert(range);
            else
                mUnderWay.erase(range);
            return response;
        });
    }

    // A slow answer of the body's range: a wait, then about 100 KB a second
    // (a 40 KB range takes 400 ms).
    HttpResponse Slow(int waitMs) const
    {
        HttpResponse response = Answer(200, mBody);
        response.stallBeforeMs = waitMs;
        response.bytesPerSecond = 100000;
        response.trickleStepMs = 20;
        return response;
    }

    double Arrived(const std::string& range) const
    {
        std::lock_guard<std::mutex> hold(mLock);
        auto found = mArrived.find(range);
        return found == mArrived.end() ? -1 : found->second;
    }
    double Sent(const std::string& range) const
    {
        std::lock_guard<std::mutex> hold(mLock);
        auto found = mSent.find(range);
        return found == mSent.end() ? -1 : found->second;
    }
    std::vector<std::string> Refused() const
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mRefused;
    }

    TestHttpServer mServer;

private:
    static double Now()
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    std::string mBody;
    mutable std::mutex mLock;
    std::set<std::string> mUnderWay;
    std::map<std::string, double> mArrived;
    std::map<std::string, double> mSent;
    std::vector<std::string> mRefused;
};

const char* const _RANGE_NAMES[] = {"bytes=0-39999", "bytes=40000-79999", "bytes=80000-119999",
                                     "bytes=120000-159999"};

// How a server that takes one request at a time turns another one away.
struct Refusal
{
    const char* what;
    int         status;
    bool        reset;   // the connection reset before any byte
    int         stallMs; // no answer for this long
};

const Refusal _REFUSALS[] = {
    {"503", 503, false, 0},
    {"reset", 200, true, 0},
    {"no answer", 200, false, 60000},
};

HttpResponse RefusalAnswer(const Refusal& refusal, const std::string& body)
{
    HttpResponse response = Answer(refusal.status, refusal.status == 503 ? "busy" : body);
    response.reset = refusal.reset;
    response.cutAfter = refusal.reset ? 0 : (size_t) -1;
    response.stallBeforeMs = refusal.stallMs;
    return response;
}

// The first byte a request's range asks for.
unsigned long RangeStart(const HttpRequest& request)
{
    return std::strtoul(request.Header("range").c_str() + 6, nullptr, 10);
}

// Fetches the body's four ranges on a download that gives up after one failed
// attempt, from a server that turns one request away: every view ends
// complete and nothing counted as failed, well before a refused request's
// own wait would end, and the handle asks one range at a time from then on.
void ExpectEveryRangeDespiteOneRefusal(BusyServer& server, const std::string& body, WatchedDownload& download,
                                       size_t requests = 5)
{
    LogCapture log;
    ViewedRanges ranges(server.mServer, {0, 40000, 80000, 120000, 160000});
    DWORD start = GetTickCount();
    WorkerThread* worker = ranges.Start(download.mKept.mHandle, 4);
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return ranges.AllEnded(4) || download.GaveUp(); }));
    EXPECT_LT(GetTickCount() - start, 20000u);
    EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
    EXPECT_FALSE(download.GaveUp());
    ranges.ExpectEveryViewComplete(body, 4);
    EXPECT_EQ(server.mServer.Requests().size(), requests);
    EXPECT_TRUE(log.TraceContains(L"[WS] Web download asks for one range at a time"));
}

} // namespace

// Once the answer for a range brings its first bytes, the next range is
// asked for on a second connection: each request after the first reaches the
// server before the answer before it went out whole, and every view ends
// complete with its own bytes. The list's second range does not wait for the
// first one's bytes: it is asked for as soon as the first request went out
// (the server holds the first answer until then). Two ranges are under way,
// but the list's last one goes on a third connection once the range before
// it brings bytes, while the (slower) one before that still arrives.
TEST(WebTransfer, TheNextRangeIsAskedForWhileTheOneBeforeArrives)
{
    const std::string body = MakeBody(160000);
    BusyServer server;
    std::atomic<bool> secondBeforeFirstAnswer(false);
    ASSERT_TRUE(server.Start(body, [&](const HttpRequest& request, bool) {
        HttpResponse response = server.Slow(100);
        if (RangeStart(request) == 0)
            secondBeforeFirstAnswer = WaitUntil([&] { return server.Arrived(_RANGE_NAMES[1]) > 0; }, 3000);
        if (RangeStart(request) == 40000)
            response.bytesPerSecond = 40000; // a second
        return response;
    }));
    KeptHandle handle(false);
    ViewedRanges ranges(server.mServer, {0, 40000, 80000, 120000, 160000});
    WorkerThread* worker = ranges.Start(handle.mHandle, 4);
    ASSERT_NE(worker, nullptr);
    // The slow second range may end after the last one.
    EXPECT_TRUE(WaitUntil([&] { return ranges.AllEnded(4); }));
    EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
    for (int i = 0; i < 4; i++)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(ranges.State(i), WebRangeView::_COMPLETE);
        EXPECT_TRUE(ranges.Bytes(i) == body.substr(i * 40000, 40000));
        if (i != 0)
        {
            double asked = server.Arrived(_RANGE_NAMES[i]);
            double before = server.Sent(_RANGE_NAMES[i - 1]);
            EXPECT_GT(asked, 0);
            EXPECT_LT(asked, before) << "asked " << before - asked << " ms late";
        }
    }
    EXPECT_TRUE(secondBeforeFirstAnswer.load()) << "the second asked for before the first answer began";
    EXPECT_GE(server.Arrived(_RANGE_NAMES[2]), server.Sent(_RANGE_NAMES[0])) << "not a third beside the first two";
    EXPECT_LT(server.Arrived(_RANGE_NAMES[3]), server.Sent(_RANGE_NAMES[1])) << "the last beside the two before it";
    EXPECT_EQ(server.mServer.Requests().size(), 4u);
    EXPECT_EQ(server.mServer.AcceptedConnections(), 3u);
}

// A server that takes one request at a time and refuses a second one in
// flight (a 503, or a connection reset before any byte) still gets every
// range: the refused request is handed back without counting (the handle
// gives up after one failed attempt) and the ranges go one at a time from
// then on, also those of a later list on the same handle. A server that
// leaves the second request unanswered has it called off once the range
// before it is in, long before its own wait would end.
TEST(WebTransfer, AServerThatTakesOneRequestAtATimeGetsTheRangesOneAtATime)
{
    const std::string body = MakeBody(160000);
    for (const Refusal& c : _REFUSALS)
    {
        SCOPED_TRACE(c.what);
        BusyServer server;
        ASSERT_TRUE(server.Start(body, [&](const HttpRequest&, bool busy) {
            return busy ? RefusalAnswer(c, body) : server.Slow(100);
        }));
        WatchedDownload download(1);
        ExpectEveryRangeDespiteOneRefusal(server, body, download);
        // The first two go together; the server refuses the later of them.
        std::vector<std::string> refused = server.Refused();
        ASSERT_EQ(refused.size(), 1u) << "one at a time after the first two";
        EXPECT_TRUE(refused[0] == _RANGE_NAMES[1] || refused[0] == _RANGE_NAMES[0]) << refused[0];

        ViewedRanges later(server.mServer, {0, 40000, 80000});
        WorkerThread* worker = later.Start(download.mKept.mHandle, 2);
        ASSERT_NE(worker, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return later.Ended(1); }));
        EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
        EXPECT_EQ(later.State(1), WebRangeView::_COMPLETE);
        EXPECT_EQ(server.Refused().size(), 1u) << "a later list on the handle";
    }
}

// A server that takes one request at a time may take the list's second
// range first, asked for beside the first one: the first range, refused (a
// 503, or a connection reset before any byte) or left unanswered, is handed
// back without counting and asked for again once the second is in; from
// then on the ranges go one at a time. An unanswered first range is called
// off once the second is in, long before its own wait would end.
TEST(WebTransfer, AServerThatTakesTheSecondRangeFirstGetsTheFirstAgainAfterIt)
{
    const std::string body = MakeBody(160000);
    for (const Refusal& c : _REFUSALS)
    {
        SCOPED_TRACE(c.what);
        BusyServer server;
        std::atomic<int> firsts(0);
        ASSERT_TRUE(server.Start(body, [&](const HttpRequest& request, bool) {
            if (RangeStart(request) != 0 || firsts++ != 0)
                return server.Slow(0);
            // The first request is the one refused, once the second came.
            WaitUntil([&] { return server.Arrived(_RANGE_NAMES[1]) > 0; }, 3000);
            return RefusalAnswer(c, body);
        }));
        WatchedDownload download(1);
        ExpectEveryRangeDespiteOneRefusal(server, body, download);
        EXPECT_EQ(firsts.load(), 2);
        EXPECT_GE(server.Arrived(_RANGE_NAMES[0]), server.Sent(_RANGE_NAMES[1])) << "asked again after the second";
        for (int i = 2; i < 4; i++)
            EXPECT_GE(server.Arrived(_RANGE_NAMES[i]), server.Sent(_RANGE_NAMES[i - 1])) << "one at a time: " << i;
    }
}

// The list's first range refused while the second, asked for beside it, is
// still unanswered (the server may hold it): the first is handed back
// without counting as well, the silent second is called off, and both are
// asked for again, one at a time.
TEST(WebTransfer, AFirstRangeRefusedBesideASilentSecondIsHandedBack)
{
    const std::string body = MakeBody(160000);
    BusyServer server;
    std::atomic<int> firsts(0);
    std::atomic<int> seconds(0);
    ASSERT_TRUE(server.Start(body, [&](const HttpRequest& request, bool) {
        unsigned long start = RangeStart(request);
        if (start == 40000 && seconds++ == 0)
            return RefusalAnswer(_REFUSALS[2], body); // no answer
        if (start != 0 || firsts++ != 0)
            return server.Slow(0);
        WaitUntil([&] { return server.Arrived(_RANGE_NAMES[1]) > 0; }, 3000);
        return RefusalAnswer(_REFUSALS[0], body); // 503
    }));
    WatchedDownload download(1);
    ExpectEveryRangeDespiteOneRefusal(server, body, download, 6);
    EXPECT_EQ(firsts.load(), 2);
    EXPECT_EQ(seconds.load(), 2);
}

// The last range asked for as a third that the server refuses is handed
// back without counting: the server took two, so later lists on the handle
// still have two ranges under way, but no third. When the range before it is
// cut while the first still arrives, both are handed back at once, and the
// ranges go one at a time from then on. Every range still comes, each
// handed-back one after the bytes it brought.
TEST(WebTransfer, ALastRangeRefusedAsAThirdIsHandedBackAndEndsOnlyThirds)
{
    const std::string body = MakeBody(120000);
    for (bool secondCut : {false, true})
    {
        SCOPED_TRACE(secondCut ? "the second cut as well" : "the third refused");
        BusyServer server;
        std::atomic<int> thirds(0);
        std::atomic<int> seconds(0);
        std::atomic<double> thirdAsked(0);
        ASSERT_TRUE(server.Start(body, [&](const HttpRequest& request, bool) {
            unsigned long start = RangeStart(request);
            HttpResponse response = server.Slow(0);
            if (start == 0)
                response.bytesPerSecond = 20000; // two seconds
            else if (start < 80000 && secondCut && seconds++ == 0)
            {
                response.bytesPerSecond = 10000;
                response.cutAfter = 5000;
            }
            else if (start >= 80000 && thirds++ == 0)
            {
                thirdAsked = std::chrono::duration<double, std::milli>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count();
                return Answer(503, "busy");
            }
            return response;
        }));
        LogCapture log;
        WatchedDownload download(1);
        ViewedRanges ranges(server.mServer, {0, 40000, 80000, 120000});
        WorkerThread* worker = ranges.Start(download.mKept.mHandle, 3);
        ASSERT_NE(worker, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return ranges.Ended(2) || download.GaveUp(); }));
        EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
        EXPECT_FALSE(download.GaveUp());
        ranges.ExpectEveryViewComplete(body, 3);
        EXPECT_GT(thirdAsked.load(), 0);
        EXPECT_LT(thirdAsked.load(), server.Sent(_RANGE_NAMES[0])) << "asked as a third";
        EXPECT_EQ(thirds.load(), 2);
        EXPECT_EQ(log.TraceContains(L"[WS] Web download asks for one range at a time"), secondCut);
        EXPECT_TRUE(log.TraceContains(L"[WS] Web download asks for two ranges at a time"));

        if (secondCut)
        {
            // The second range went on after the bytes its cut answer brought.
            std::vector<std::string> asked = Ranges(server.mServer);
            EXPECT_EQ(asked.size(), 5u);
            EXPECT_EQ(seconds.load(), 2);
            bool rest = false;
            for (const std::string& range : asked)
                rest = rest || (range.compare(0, 6, "bytes=") == 0 && std::strtoul(range.c_str() + 6, nullptr, 10) > 40000 &&
                                std::strtoul(range.c_str() + 6, nullptr, 10) < 80000);
            EXPECT_TRUE(rest) << "the rest of it asked for";
        }

        // A later list on the handle: no third, and two under way unless
        // the server refused a second.
        server.mServer.ClearRequests();
        thirdAsked = 0;
        ViewedRanges later(server.mServer, {0, 40000, 80000, 120000});
        worker = later.Start(download.mKept.mHandle, 3);
        ASSERT_NE(worker, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return later.AllEnded(3); }));
        EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(later.State(i), WebRangeView::_COMPLETE) << i;
        EXPECT_GE(server.Arrived(_RANGE_NAMES[2]), server.Sent(_RANGE_NAMES[1])) << "no third";
        if (secondCut)
        {
            EXPECT_GE(server.Arrived(_RANGE_NAMES[1]), server.Sent(_RANGE_NAMES[0])) << "one at a time";
        }
        else
        {
            EXPECT_LT(server.Arrived(_RANGE_NAMES[1]), server.Sent(_RANGE_NAMES[0])) << "two at a time";
        }
    }
}

// Any other failure of a range asked for ahead counts, but only once the
// range before it is in: while that one still arrives the outcome record
// tells nothing of the failure; then the list gives up with it, and the
// range after the failed one is never asked for.
TEST(WebTransfer, AFailureOfARangeAskedAheadCountsOnceTheRangeBeforeIsIn)
{
    const std::string body = MakeBody(160000);
    BusyServer server;
    ASSERT_TRUE(server.Start(body, [&](const HttpRequest& request, bool) {
        if (request.Header("range") == _RANGE_NAMES[1])
            return Answer(404, "gone");
        HttpResponse response = server.Slow(0);
        response.bytesPerSecond = 50000; // the first range takes most of a second
        return response;
    }));
    WatchedDownload download(1);
    ViewedRanges ranges(server.mServer, {0, 40000, 80000, 120000, 160000});
    WorkerThread* worker = ranges.Start(download.mKept.mHandle, 4);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return server.Arrived(_RANGE_NAMES[1]) > 0; }));
    Sleep(300);
    if (ranges.State(0) == WebRangeView::_ARRIVING)
    {
        EXPECT_EQ(download.Outcome().mAttempts, 0);
        EXPECT_EQ(download.Outcome().mCode, 0);
        EXPECT_FALSE(download.GaveUp());
        EXPECT_EQ(ranges.State(1), WebRangeView::_ARRIVING);
    }
    ASSERT_TRUE(WaitUntil([&] { return download.GaveUp(); }));
    EXPECT_EQ(ranges.State(0), WebRangeView::_COMPLETE) << "the range before was in first";
    EXPECT_TRUE(ranges.Bytes(0) == body.substr(0, 40000));
    EXPECT_TRUE(WaitUntil([&] { return ranges.Ended(1); }));
    EXPECT_EQ(ranges.State(1), WebRangeView::_FAILED);
    EXPECT_EQ(download.Outcome().mCode, 404);
    EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
    EXPECT_EQ(SortedRanges(server.mServer), (std::vector<std::string>{_RANGE_NAMES[0], _RANGE_NAMES[1]}));
}

// A range that gives up while the next one is under way ends the list: the
// next one's attempt is called off at once (not at the end of its server's
// wait) and its view is left as it was, and nothing after it is asked for.
// Stopping the worker while both are under way ends both at once, and both
// views fail.
TEST(WebTransfer, AGiveUpOrAStopEndsBothRangesUnderWay)
{
    const std::string body = MakeBody(160000);
    for (bool stop : {false, true})
    {
        SCOPED_TRACE(stop ? "stopped" : "gave up");
        BusyServer server;
        ASSERT_TRUE(server.Start(body, [&](const HttpRequest& request, bool) {
            HttpResponse response = server.Slow(0);
            if (RangeStart(request) >= 40000)
            {
                response.stallBeforeMs = 60000;
                return response;
            }
            // The first range brings some bytes, then its answers are cut
            // (or, to be stopped, go on slowly).
            response.cutAfter = stop ? (size_t) -1 : 1000;
            response.bytesPerSecond = stop ? 1000 : 100000;
            return response;
        }));
        WatchedDownload download(1);
        ViewedRanges ranges(server.mServer, {0, 40000, 80000, 120000, 160000});
        WorkerThread* worker = ranges.Start(download.mKept.mHandle, 4);
        ASSERT_NE(worker, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return server.Arrived(_RANGE_NAMES[1]) > 0; }));
        DWORD start = GetTickCount();
        if (stop)
        {
            EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
            EXPECT_EQ(ranges.State(0), WebRangeView::_FAILED);
            EXPECT_EQ(ranges.State(1), WebRangeView::_FAILED);
        }
        else
        {
            ASSERT_TRUE(WaitUntil([&] { return download.GaveUp(); }));
            EXPECT_TRUE(FinishesWithoutHanging([worker] { delete worker; }));
            EXPECT_EQ(ranges.State(0), WebRangeView::_FAILED);
            EXPECT_EQ(ranges.State(1), WebRangeView::_ARRIVING);
            EXPECT_EQ(ranges.Bytes(1), "");
        }
        EXPECT_LT(GetTickCount() - start, 10000u);
        EXPECT_EQ(ranges.State(2), WebRangeView::_ARRIVING);
        EXPECT_EQ(server.Arrived(_RANGE_NAMES[2]), -1);
    }
}

// A server that sends more than the range never has a view written past its
// length: the view holds exactly the range's length or the range fails.
TEST(WebTransfer, AServerSendingMoreThanTheRangeNeverWritesPastTheView)
{
    const std::string body = MakeBody(3000);
    struct Case
    {
        const char* what;
        int         status;
        const char* contentRange; // null: none
        size_t      first;        // what the body holds
        size_t      count;
        _dword      viewShortBy;  // a view shorter than its range
        bool        complete;
        bool        noLength;     // the body's length is not announced
    };
    // A partial body longer than the span its Content-Range names is refused:
    // which of its bytes are the range's cannot be told.
    const Case cases[] = {
        {"206, the whole body under the range's Content-Range", 206, "bytes 1000-1999/3000", 0, 3000, 0, false,
         false},
        {"206, the whole body of unannounced length", 206, "bytes 1000-1999/3000", 0, 3000, 0, false, true},
        {"206, the range and more", 206, "bytes 1000-1999/3000", 1000, 2000, 0, false, false},
        {"206, the range of unannounced length", 206, "bytes 1000-1999/3000", 1000, 1000, 0, true, true},
        {"200, the whole body", 200, nullptr, 0, 3000, 0, true, false},
        {"200, a view shorter than its range", 200, nullptr, 0, 3000, 400, false, false},
        {"206, a view shorter than its range", 206, "bytes 1000-1999/3000", 1000, 1000, 400, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse response = Answer(c.status, body.substr(c.first, c.count));
            response.honourRange = false;
            response.noLength = c.noLength;
            if (c.contentRange != nullptr)
                response.headers.push_back({"Content-Range", c.contentRange});
            return response;
        }));
        LogCapture log;
        KeptHandle handle(false);
        WebTransfer::SetAttemptLimit(handle.mHandle, 1);
        ViewedRanges ranges(server, {1000, 2000}, c.viewShortBy);
        EXPECT_TRUE(ranges.FetchFirst(handle.mHandle));
        EXPECT_TRUE(ranges.GuardIntact(0));
        EXPECT_LE(ranges.Bytes(0).size(), ranges.mViews[0].GetLength());
        if (c.complete)
        {
            EXPECT_EQ(ranges.State(0), WebRangeView::_COMPLETE);
            // A whole body is cut where the range begins.
            EXPECT_TRUE(ranges.Bytes(0) == body.substr(1000, 1000));
        }
        else
        {
            EXPECT_EQ(ranges.State(0), WebRangeView::_FAILED);
        }
        if (c.status == 206 && !c.complete && c.viewShortBy == 0)
        {
            // Refused, and what came of it is no longer in the view.
            EXPECT_TRUE(log.TraceContains(L"[WS] Web download answered another range"));
            EXPECT_TRUE(ranges.Bytes(0).empty());
        }
    }
}

// A partial body of unannounced length is found to run past the span its
// Content-Range names only after some of it was taken: none of it stays, and
// a reader of the range's view is told to start over.
TEST(WebTransfer, APartialBodyThatRunsPastItsSpanLeavesNoneOfItself)
{
    const std::string body = MakeBody(4 << 20);
    const _dword begin = 1000, end = begin + (1 << 20);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse response = Answer(206, body);
        response.honourRange = false;
        response.noLength = true;
        response.headers.push_back({"Content-Range", "bytes 1000-1049575/4194304"});
        return response;
    }));
    {
        SCOPED_TRACE("into a buffer");
        LogCapture log;
        MemBuffer buffer;
        EXPECT_NE(DownloadNow(server, "/whole", buffer, begin, end), 1.0f);
        EXPECT_EQ(buffer.GetSize(), 0u);
        EXPECT_TRUE(log.TraceContains(L"[WS] Web download answered another range"));
    }
    {
        SCOPED_TRACE("into a view");
        LogCapture log;
        KeptHandle handle(false);
        WebTransfer::SetAttemptLimit(handle.mHandle, 1);
        ViewedRanges ranges(server, {begin, end});
        const _dword generation = ranges.Generation(0);
        EXPECT_TRUE(ranges.FetchFirst(handle.mHandle));
        EXPECT_EQ(ranges.Bytes(0).size(), 0u);
        EXPECT_EQ(ranges.State(0), WebRangeView::_FAILED);
        EXPECT_NE(ranges.Generation(0), generation) << "the view was restarted";
        EXPECT_TRUE(log.TraceContains(L"[WS] Web download answered another range"));
    }
}

// A redirect met when resuming a range cut short begins the range again at
// the new place: the view is restarted (a reader learns it from the raised
// generation) and holds only the new place's bytes.
TEST(WebTransfer, ARedirectWhileResumingAViewedRangeRestartsTheView)
{
    ScopedLimits limits;
    limits.mLimits.mFirstRetryPause = 50;
    limits.Apply();
    const std::string body = MakeBody(3000);
    const std::string moved(body.rbegin(), body.rend());
    std::atomic<int> count{0};
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
        if (request.path == "/new")
            return Answer(200, moved);
        if (count++ == 0)
        {
            HttpResponse response = Answer(200, body);
            response.cutAfter = 300;
            return response;
        }
        return Redirect(302, server.Url("/new"));
    }));
    KeptHandle handle(false);
    ViewedRanges ranges(server, {1000, 2000});
    const _dword generation = ranges.Generation(0);
    EXPECT_TRUE(ranges.FetchFirst(handle.mHandle));
    EXPECT_EQ(ranges.State(0), WebRangeView::_COMPLETE);
    EXPECT_NE(ranges.Generation(0), generation);
    EXPECT_TRUE(ranges.Bytes(0) == moved.substr(1000, 1000));
    EXPECT_TRUE(ranges.GuardIntact(0));
    EXPECT_EQ(Paths(server), (std::vector<std::string>{"/viewed", "/viewed", "/new"}));
    EXPECT_EQ(Ranges(server), (std::vector<std::string>{"bytes=1000-1999", "bytes=1300-1999", "bytes=1000-1999"}));
}

// Retry-After as seconds or as an HTTP date, never past the longest pause;
// what reads as neither asks for nothing.
TEST(WebTransfer, RetryAfterReadsSecondsAndDatesWithinTheLongestPause)
{
    const time_t now = 1700000000; // Tue, 14 Nov 2023 22:13:20 GMT
    struct Case
    {
        const char* mValue;
        _dword      mPause;
    };
    const Case cases[] = {
        {"120", 120000},
        {" 7 ", 7000},
        {"0", 0},
        {"301", 300000},
        {"99999999999999999999999", 300000},
        {"Tue, 14 Nov 2023 22:14:00 GMT", 40000},
        {"Tuesday, 14-Nov-23 22:13:50 GMT", 30000},
        {"Tue Nov 14 22:13:25 2023", 5000},
        {"Tue, 14 Nov 2023 23:13:20 GMT", 300000},
        {"Tue, 14 Nov 2023 22:13:00 GMT", 0},
        {"12 seconds", 0},
        {"-5", 0},
        {"soon", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mValue != nullptr ? c.mValue : "(none)");
        EXPECT_EQ(WebTransfer::ReadRetryAfter(c.mValue, now, 300000), c.mPause);
    }
}

// An attempt tells why it failed, and the pause a 503 or 429 asked for; the
// handle's outcome record says the same.
TEST(WebTransfer, AFailedAttemptTellsItsReasonAndTheAskedPause)
{
    const std::string body = MakeBody(1000);
    struct Case
    {
        const char* mWhat;
        int         mStatus;
        const char* mRetryAfter;
        size_t      mCutAfter;
        bool        mChunked;
        bool        mReset;
        const char* mContentRange;
        _dword      mEnd;
        _dword      mError;
        _dword      mPause;
    };
    const Case cases[] = {
        {"503 asks two minutes", 503, "120", (size_t) -1, false, false, nullptr, WebTransfer::_OPEN, _WEB_STATUS, 120000},
        {"429 asks an hour", 429, "3600", (size_t) -1, false, false, nullptr, WebTransfer::_OPEN, _WEB_STATUS, 300000},
        {"503 asks nothing", 503, nullptr, (size_t) -1, false, false, nullptr, WebTransfer::_OPEN, _WEB_STATUS, 0},
        {"404 asks in vain", 404, "120", (size_t) -1, false, false, nullptr, WebTransfer::_OPEN, _WEB_STATUS, 0},
        {"body closed early", 200, nullptr, 300, false, false, nullptr, WebTransfer::_OPEN, _WEB_CUT_SHORT, 0},
        {"body reset", 200, nullptr, 300, false, true, nullptr, WebTransfer::_OPEN, _WEB_CUT_SHORT, 0},
        {"chunks cut", 200, nullptr, 300, true, false, nullptr, WebTransfer::_OPEN, _WEB_CUT_SHORT, 0},
        {"range reset", 200, nullptr, 50, false, true, nullptr, 200, _WEB_CUT_SHORT, 0},
        {"another range", 206, nullptr, (size_t) -1, false, false, "bytes 500-599/1000", 100, _WEB_WRONG_RANGE, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mWhat);
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse response = Answer(c.mStatus, c.mStatus == 206 ? body.substr(500, 100) : body);
            if (c.mRetryAfter != nullptr)
                response.headers.push_back({"Retry-After", c.mRetryAfter});
            if (c.mContentRange != nullptr)
                response.headers.push_back({"Content-Range", c.mContentRange});
            response.cutAfter = c.mCutAfter;
            response.chunked = c.mChunked;
            response.reset = c.mReset;
            response.honourRange = c.mStatus != 206;
            return response;
        }));
        KeptHandle kept(false);
        WebTransferOutcome outcome = {};
        WebTransfer::SetOutcome(kept.mHandle, &outcome);
        WebTransferRequest request;
        request.mUrl.Assign(server.WideUrl("/why").c_str());
        MemBuffer buffer;
        request.mTarget = &buffer;
        request.mTimeout = _SYNC;
        request.mRangeEnd = c.mEnd;
        request.mHandle = kept.mHandle;
        EXPECT_FALSE(WebTransfer::Perform(&request));
        EXPECT_EQ(request.mError, c.mError);
        EXPECT_EQ(request.mRetryAfter, c.mPause);
        WebTransferOutcome read = WebTransfer::ReadOutcome(outcome);
        EXPECT_EQ(read.mError, (long) c.mError);
        EXPECT_EQ(read.mRetryAfter, (long) c.mPause);
        EXPECT_EQ(read.mCode, c.mEnd != WebTransfer::_OPEN && c.mStatus == 200 ? 206 : c.mStatus);
    }
}

// A worker-form download waits what Retry-After asks before it tries again,
// even when its own pause is shorter.
TEST(WebTransfer, WorkerFormWaitsThePauseTheServerAsks)
{
    ScopedLimits limits;
    limits.mLimits.mFirstRetryPause = 50;
    limits.Apply();
    std::atomic<int> count{0};
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        if (count++ == 0)
        {
            HttpResponse busy = Answer(503, "busy");
            busy.headers.push_back({"Retry-After", "2"});
            return busy;
        }
        return Answer(200, "in");
    }));
    WatchedDownload download(0);
    DWORD start = GetTickCount();
    download.Start(server, "/busy");
    ASSERT_TRUE(WaitUntil([&] { return ReadProgress(download.mProgress) == 1.0f; }));
    EXPECT_GE(GetTickCount() - start, 1900u);
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(Contents(download.mBuffer), "in");
}

// A slow link that keeps above the low-speed floor is not cut at the
// deadline: the download completes, in one attempt, whatever the body's
// framing (the deadline and the files are shrunk: a minute becomes a second).
TEST(WebTransfer, ASlowLinkAboveTheFloorCompletesPastTheDeadline)
{
    struct Case
    {
        const char* mWhat;
        int         mBytesPerSecond;
        size_t      mSize;
        _dword      mBegin;
        _dword      mEnd;
        bool        mChunked;
    };
    const Case cases[] = {
        {"a library at 1.5 KB/s", 1536, 6 * 1024, 0, WebTransfer::_OPEN, false},
        {"a chunked library at 1.5 KB/s", 1536, 6 * 1024, 0, WebTransfer::_OPEN, true},
        {"a library at 6 KB/s", 6 * 1024, 24 * 1024, 0, WebTransfer::_OPEN, false},
        {"an engine-file range at 1.5 KB/s", 1536, 8 * 1024, 1000, 1000 + 6 * 1024, false},
        {"an engine-file range at 6 KB/s", 6 * 1024, 30 * 1024, 1000, 1000 + 24 * 1024, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mWhat);
        ScopedLimits limits;
        limits.mLimits.mDeadlineSeconds = 1;
        limits.mLimits.mDeadlineBytesPerSecond = 16 * 1024;
        limits.Apply();
        const std::string body = MakeBody(c.mSize);
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse response = Answer(200, body);
            response.bytesPerSecond = c.mBytesPerSecond;
            response.chunked = c.mChunked;
            return response;
        }));
        WatchedDownload download(1);
        DWORD start = GetTickCount();
        download.Start(server, "/slow", c.mBegin, c.mEnd);
        ASSERT_TRUE(WaitUntil([&] { return ReadProgress(download.mProgress) == 1.0f || download.GaveUp(); },
                              30000));
        EXPECT_GE(GetTickCount() - start, 2500u) << "past the deadline";
        EXPECT_EQ(ReadProgress(download.mProgress), 1.0f);
        size_t end = c.mEnd == WebTransfer::_OPEN ? c.mSize : c.mEnd;
        EXPECT_TRUE(Contents(download.mBuffer) == body.substr(c.mBegin, end - c.mBegin));
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

// An answer ends as soon as what was asked for is in, also when its body
// goes on (a range answered with the whole resource, with a body that never
// ends, or with a partial answer whose Content-Range names a terabyte), and
// what it gave is used; nothing waits for the deadline.
TEST(WebTransfer, AnAnswerEndsOnceTheRangeIsIn)
{
    const std::string body = MakeBody(4000);
    struct Case
    {
        const char* mWhat;
        _dword      mBegin;
        _dword      mEnd;
        bool        mEndless;
        bool        mChunked;
        bool        mCutFirst;  // a first answer of known length is cut: the resume ends at its size
        bool        mPastEnd;   // the body, in one piece with bytes after the resource's end
        std::vector<std::string> mRanges;
        bool        mLongSpan = false; // a 206 whose Content-Range names a terabyte from the byte asked for
    };
    const Case cases[] = {
        {"a whole body for a range", 100, 1100, false, false, false, false, {"bytes=100-1099"}},
        {"an endless body for a range", 100, 1100, true, false, false, false, {"bytes=100-1099"}},
        {"an endless chunked body for a range", 100, 1100, true, true, false, false, {"bytes=100-1099"}},
        {"an endless body for the resume", 0, WebTransfer::_OPEN, true, false, true, false, {"", "bytes=300-"}},
        {"more than the resource for the resume", 0, WebTransfer::_OPEN, false, false, true, true,
         {"", "bytes=300-"}},
        {"an endless partial answer for a range", 100, 1100, true, false, false, false, {"bytes=100-1099"}, true},
        {"an endless partial answer for the resume", 0, WebTransfer::_OPEN, true, false, true, false,
         {"", "bytes=300-"}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mWhat);
        ScopedLimits limits;
        limits.mLimits.mDeadlineSeconds = 600;
        limits.Apply();
        std::atomic<int> count{0};
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
            HttpResponse response = Answer(200, body);
            if (c.mCutFirst && count++ == 0)
            {
                response.cutAfter = 300;
                return response;
            }
            if (c.mLongSpan)
            {
                unsigned long long first = 0;
                std::sscanf(request.Header("range").c_str(), "bytes=%llu-", &first);
                response = Answer(206, body.substr((size_t) first));
                response.noLength = true;
                response.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" +
                                                                 std::to_string(first + 1000000000000ull - 1) + "/*"});
            }
            response.honourRange = false;
            response.endless = c.mEndless;
            response.chunked = c.mChunked;
            if (c.mPastEnd)
            {
                response.body = body + std::string(2000, 'x');
                response.noLength = true;
            }
            return response;
        }));
        WatchedDownload download(1);
        DWORD start = GetTickCount();
        download.Start(server, "/more", c.mBegin, c.mEnd);
        ASSERT_TRUE(WaitUntil([&] { return ReadProgress(download.mProgress) == 1.0f || download.GaveUp(); }));
        // Well before the low-speed limit's 20 s would end a transfer that
        // read on.
        EXPECT_LT(GetTickCount() - start, 15000u);
        EXPECT_EQ(ReadProgress(download.mProgress), 1.0f);
        size_t end = c.mEnd == WebTransfer::_OPEN ? body.size() : c.mEnd;
        EXPECT_TRUE(Contents(download.mBuffer) == body.substr(c.mBegin, end - c.mBegin))
            << download.mBuffer.GetSize() << " bytes";
        EXPECT_EQ(Ranges(server), c.mRanges);
        EXPECT_EQ(download.Outcome().mError, _WEB_FINE);
    }
}

// A partial answer whose length says more than its span and that closes half
// way is cut short, not another range: its bytes stay and the next attempt
// asks for the rest.
TEST(WebTransfer, APartialAnswerLongerThanItsSpanThatClosesEarlyIsCutShort)
{
    const std::string body = MakeBody(4000);
    std::atomic<int> count{0};
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse response = Answer(200, body);
        if (count++ == 0)
        {
            response.announcedLength = 2000;
            response.cutAfter = 500;
            response.close = true;
        }
        return response;
    }));
    KeptHandle kept(false);
    WebTransferOutcome outcome = {};
    WebTransfer::SetOutcome(kept.mHandle, &outcome);
    MemBuffer buffer;
    EXPECT_NE(DownloadNow(server, "/short", buffer, 100, 1100, kept.mHandle), 1.0f);
    EXPECT_EQ(WebTransfer::ReadOutcome(outcome).mError, _WEB_CUT_SHORT);
    EXPECT_TRUE(Contents(buffer) == body.substr(100, 500)) << buffer.GetSize() << " bytes";

    server.ClearRequests();
    count = 0;
    WatchedDownload download(2);
    download.Start(server, "/short", 100, 1100);
    ASSERT_TRUE(WaitUntil([&] { return ReadProgress(download.mProgress) == 1.0f || download.GaveUp(); }));
    EXPECT_TRUE(Contents(download.mBuffer) == body.substr(100, 1000)) << download.mBuffer.GetSize() << " bytes";
    EXPECT_EQ(Ranges(server), (std::vector<std::string>{"bytes=100-1099", "bytes=600-1099"}));
}

// A redirect chain that comes back to an address it went through stops
// there: the loop costs one request for each address, not eight hops.
TEST(WebTransfer, ARedirectLoopStopsAtTheFirstRepeatedAddress)
{
    struct Case
    {
        const char* mWhat;
        std::vector<std::string> mLoop;  // each path redirects to the next, the last to the first
    };
    const Case cases[] = {
        {"to itself", {"/a"}},
        {"between two", {"/a", "/b"}},
        {"through three", {"/a", "/b", "/c"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mWhat);
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
            for (size_t i = 0; i < c.mLoop.size(); i++)
            {
                if (request.path == c.mLoop[i])
                    return Redirect(302, server.Url(c.mLoop[(i + 1) % c.mLoop.size()]));
            }
            return Answer(404, "");
        }));
        LogCapture log;
        MemBuffer buffer;
        EXPECT_NE(DownloadNow(server, "/a", buffer), 1.0f);
        EXPECT_EQ(Paths(server), c.mLoop);
        EXPECT_TRUE(log.ErrorContains(L"[WS] Web redirect not followed"));
    }
}

// A worker waiting out a long pause after its host failed tries again as
// soon as another download from that host succeeds.
TEST(WebTransfer, ASuccessOfTheSameHostEndsAWorkersPause)
{
    ScopedLimits limits;
    limits.mLimits.mFirstRetryPause = 60000;
    limits.Apply();
    std::atomic<bool> mended{false};
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
        if (request.path == "/file" && !mended)
            return Answer(404, "not yet");
        return Answer(200, "fine");
    }));
    WatchedDownload download(0);
    download.Start(server, "/file");
    ASSERT_TRUE(WaitUntil([&] { return download.Outcome().mAttempts == 1; }));
    mended = true;
    MemBuffer other;
    ASSERT_EQ(DownloadNow(server, "/other", other), 1.0f);
    DWORD start = GetTickCount();
    ASSERT_TRUE(WaitUntil([&] { return ReadProgress(download.mProgress) == 1.0f; }));
    // Well before the pause's minute.
    EXPECT_LT(GetTickCount() - start, 20000u);
    EXPECT_EQ(Contents(download.mBuffer), "fine");
}

// The outcome record counts the bytes that came also when the answer's size
// is unknown (chunked, or ended by the connection), so a caller can tell a
// slow answer from none; the progress fraction stays 0 then.
TEST(WebTransfer, TheOutcomeCountsBytesWhateverTheFraming)
{
    struct Case
    {
        const char* mWhat;
        bool        mChunked;
        bool        mNoLength;
    };
    const Case cases[] = {{"chunked", true, false}, {"close-delimited", false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mWhat);
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse response = Answer(200, MakeBody(1000));
            response.chunked = c.mChunked;
            response.noLength = c.mNoLength;
            response.cutAfter = 400;
            response.stallMidMs = 3000;
            return response;
        }));
        WatchedDownload download(1);
        download.Start(server, "/unsized");
        EXPECT_TRUE(WaitUntil([&] { return download.Outcome().mReceived >= 400; }));
        EXPECT_EQ(ReadProgress(download.mProgress), 0.0f);
        EXPECT_EQ(download.Outcome().mAttempts, 0);
    }
}

// A range whose first bytes an earlier try brought (kept in its target, or
// published in its view) asks only for the rest, and ends holding the whole
// range, also when the server answers with the whole resource.
TEST(WebTransfer, ARangeWithKeptBytesAsksOnlyForTheRest)
{
    const std::string body = MakeBody(5000);
    const _dword begin = 1000, end = 3000, kept = 700;
    for (bool honour : {true, false})
    {
        for (bool viewed : {false, true})
        {
            SCOPED_TRACE(testing::Message() << (viewed ? "view" : "target") << (honour ? "" : ", range ignored"));
            TestHttpServer server;
            ASSERT_TRUE(server.Start([&](const HttpRequest&) {
                HttpResponse response = Answer(200, body);
                response.honourRange = honour;
                return response;
            }));
            KeptHandle handle(false);
            ViewedRanges ranges(server, {begin, end});
            ranges.mList.mRanges[0].mKept = kept;
            if (viewed)
            {
                ASSERT_TRUE(WebTransfer::AttachView(ranges.mList.mRanges[0], &ranges.mViews[0]));
                ASSERT_TRUE(ranges.mViews[0].Write(0, body.data() + begin, kept));
            }
            else
            {
                ranges.mBuffers[0].Append(body.data() + begin, kept);
            }
            ranges.mList.mReleased = 1;
            WorkerThread* worker = WebTransfer::StartRanges(&ranges.mList, handle.mHandle);
            ASSERT_NE(worker, nullptr);
            ASSERT_TRUE(WaitUntil([&] { return ReadProgress(ranges.mProgress[0]) == 1.0f; }));
            delete worker;
            std::string expected = body.substr(begin, end - begin);
            EXPECT_TRUE((viewed ? ranges.Bytes(0) : Contents(ranges.mBuffers[0])) == expected);
            EXPECT_EQ(Ranges(server), (std::vector<std::string>{"bytes=1700-2999"}));
        }
    }
}

namespace
{

// What a download's end notice saw when it came.
struct EndSeen
{
    const float*              mProgress = nullptr;
    const WebTransferOutcome* mOutcome = nullptr;
    std::atomic<int>          mCount{0};
    float                     mProgressThen = -1.0f;
    long                      mGaveUpThen = -1;

    static void Note(void* user)
    {
        EndSeen* seen = static_cast<EndSeen*>(user);
        seen->mProgressThen = ReadProgress(*seen->mProgress);
        seen->mGaveUpThen = WebTransfer::ReadOutcome(*seen->mOutcome).mGaveUp;
        seen->mCount++;
    }
};

// The ids of this process's threads.
std::set<DWORD> ThreadIdsOfProcess()
{
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ids.insert(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

} // namespace

// A worker-form download tells its end once it is in or gave up, when its
// progress and the outcome record say so already; a download whose worker
// is stopped tells nothing.
TEST(WebTransfer, AWorkerDownloadTellsItsEndOnceItsOutcomeIsKnown)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest& request) {
        if (request.path == "/gone")
            return Answer(404, "not here");
        HttpResponse response = Answer(200, MakeBody(1000));
        if (request.path == "/stall")
            response.stallBeforeMs = 60000;
        return response;
    }));
    const struct
    {
        const char* mPath;
        int         mCount;
        float       mProgress;
        long        mGaveUp;
    } cases[] = {{"/fine", 1, 1.0f, 0}, {"/gone", 1, 0.0f, 1}, {"/stall", 0, -1.0f, -1}};
    for (const auto& item : cases)
    {
        SCOPED_TRACE(item.mPath);
        KeptHandle handle(false);
        WebTransferOutcome outcome = {};
        float progress = -1.0f;
        EndSeen seen;
        seen.mProgress = &progress;
        seen.mOutcome = &outcome;
        WebTransfer::SetOutcome(handle.mHandle, &outcome);
        WebTransfer::SetAttemptLimit(handle.mHandle, 1);
        WebTransfer::SetEndNotice(handle.mHandle, &EndSeen::Note, &seen);
        MemBuffer buffer;
        size_t asked = server.Requests().size();
        WorkerThread* worker = WebTransfer::StartDownloadToBuffer(server.WideUrl(item.mPath).c_str(), &buffer, 0,
                                                                  0, WebTransfer::_OPEN, handle.mHandle, L"",
                                                                  &progress);
        ASSERT_NE(worker, nullptr);
        if (item.mCount != 0)
            EXPECT_TRUE(WaitUntil([&] { return seen.mCount.load() != 0; }));
        else
            ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() > asked; }));
        delete worker;
        Sleep(100);
        EXPECT_EQ(seen.mCount.load(), item.mCount);
        EXPECT_EQ(seen.mProgressThen, item.mProgress);
        EXPECT_EQ(seen.mGaveUpThen, item.mGaveUp);
    }
}

// A handle that keeps a spare worker runs each download and range list on a
// thread that was running before it was asked for, also after a download
// that was stopped; it keeps one spare, and the spare ends with the handle
// (the server's threads for the handle's connections end with it too).
TEST(WebTransfer, AHandleWithASpareWorkerRunsEachDownloadOnAThreadStartedBefore)
{
    const std::string body = MakeBody(4000);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
        HttpResponse response = Answer(200, body);
        if (request.path == "/stall")
            response.stallBeforeMs = 3000; // longer than the download is let run
        return response;
    }));
    int before = ThreadsOfProcess();
    {
        KeptHandle handle(false);
        WebTransfer::KeepSpareWorker(handle.mHandle);
        WebTransfer::KeepSpareWorker(handle.mHandle);
        EXPECT_TRUE(WaitUntil([&] { return ThreadsOfProcess() == before + 1; }));
        for (const char* path : {"/one", "/stall", "/list", "/two"})
        {
            SCOPED_TRACE(path);
            std::set<DWORD> running = ThreadIdsOfProcess();
            MemBuffer buffers[2];
            float progress[2] = {-1.0f, -1.0f};
            WebRangeList list;
            WorkerThread* worker = nullptr;
            if (std::string(path) == "/list")
            {
                list.mUrl.Assign(server.WideUrl(path).c_str());
                list.mRanges.Add(WebRange{0, 1000, &buffers[0], &progress[0], nullptr, 0});
                list.mRanges.Add(WebRange{3000, 4000, &buffers[1], &progress[1], nullptr, 0});
                list.mReleased = 2;
                worker = WebTransfer::StartRanges(&list, handle.mHandle);
            }
            else
            {
                progress[1] = 1.0f;
                buffers[1].Append(body.data() + 3000, 1000);
                worker = WebTransfer::StartDownloadToBuffer(server.WideUrl(path).c_str(), &buffers[0], 0, 0,
                                                            1000, handle.mHandle, L"", &progress[0]);
            }
            ASSERT_NE(worker, nullptr);
            EXPECT_EQ(running.count((DWORD) worker->GetThreadId()), 1u);
            if (std::string(path) == "/stall")
            {
                ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty() &&
                                                   server.Requests().back().path == "/stall"; }));
                delete worker;
                continue;
            }
            EXPECT_TRUE(WaitUntil([&] { return ReadProgress(progress[0]) == 1.0f &&
                                               ReadProgress(progress[1]) == 1.0f; }));
            DWORD used = (DWORD) worker->GetThreadId();
            delete worker;
            EXPECT_TRUE(Contents(buffers[0]) == body.substr(0, 1000));
            EXPECT_TRUE(Contents(buffers[1]) == body.substr(3000, 1000));
            EXPECT_TRUE(WaitUntil([&] { return ThreadIdsOfProcess().count(used) == 0; }));
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadsOfProcess() <= before; }));
}

namespace
{

// The ranges of a list in at each of its end notices, counted from the first.
struct ListEndsSeen
{
    const float*              mProgress = nullptr;
    _dword                    mCount = 0;
    const WebTransferOutcome* mOutcome = nullptr;
    std::mutex                mLock;
    std::vector<_dword>       mInThen;
    long                      mGaveUpThen = -1;

    static void Note(void* user)
    {
        ListEndsSeen* seen = static_cast<ListEndsSeen*>(user);
        _dword in = 0;
        while (in < seen->mCount && ReadProgress(seen->mProgress[in]) == 1.0f)
            in++;
        std::lock_guard<std::mutex> guard(seen->mLock);
        seen->mInThen.push_back(in);
        seen->mGaveUpThen = WebTransfer::ReadOutcome(*seen->mOutcome).mGaveUp;
    }

    std::vector<_dword> InThen()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mInThen;
    }
};

} // namespace

// A range list tells its owner each time the oldest range not yet in is in
// (then every range before it is in as well), and once when a range gives
// up; the owner may then let more ranges go at once.
TEST(WebTransfer, ARangeListTellsItsOwnerAsItsOldestRangeComesInOrGivesUp)
{
    const std::string body = MakeBody(40000);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest& request) {
        return request.path == "/gone" ? Answer(404, "not here") : Answer(200, body);
    }));
    for (const char* path : {"/list", "/gone"})
    {
        SCOPED_TRACE(path);
        bool gone = std::string(path) == "/gone";
        KeptHandle handle(false);
        WebTransferOutcome outcome = {};
        WebTransfer::SetOutcome(handle.mHandle, &outcome);
        WebTransfer::SetAttemptLimit(handle.mHandle, 1);
        MemBuffer buffers[4];
        float progress[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
        ListEndsSeen seen;
        seen.mProgress = progress;
        seen.mCount = 4;
        seen.mOutcome = &outcome;
        WebTransfer::SetEndNotice(handle.mHandle, &ListEndsSeen::Note, &seen);
        WebRangeList list;
        list.mUrl.Assign(server.WideUrl(path).c_str());
        for (_dword i = 0; i < 4; i++)
            list.mRanges.Add(WebRange{i * 10000, i * 10000 + 10000, &buffers[i], &progress[i], nullptr, 0});
        list.mReleased = 2;
        WorkerThread* worker = WebTransfer::StartRanges(&list, handle.mHandle);
        ASSERT_NE(worker, nullptr);
        if (!gone)
        {
            // The first two in, then the owner lets the last two go.
            ASSERT_TRUE(WaitUntil([&] { return !seen.InThen().empty() && seen.InThen().back() == 2; }));
            WebTransfer::Release(&list, worker, 2);
        }
        EXPECT_TRUE(WaitUntil([&] { return !seen.InThen().empty() && seen.InThen().back() == (gone ? 0u : 4u); }));
        Sleep(100);
        delete worker;
        std::vector<_dword> in = seen.InThen();
        EXPECT_TRUE(std::is_sorted(in.begin(), in.end()) && std::adjacent_find(in.begin(), in.end()) == in.end())
            << "each notice has more ranges in than the one before";
        EXPECT_EQ(in.back(), gone ? 0u : 4u);
        EXPECT_EQ(seen.mGaveUpThen, gone ? 1 : 0);
        if (gone)
        {
            EXPECT_EQ(in.size(), 1u);
        }
    }
}
