// The test server itself, exercised with a plain socket client so that later
// transfer tests can trust what it sends.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TestHttpServer.h"

using namespace TavroTest;

namespace {

// Sends one raw request and reads until the server closes the connection.
std::string Exchange(int port, const std::string& request)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((u_short)port);
    std::string answer;
    if (connect(s, (sockaddr*)&addr, sizeof(addr)) == 0) {
        send(s, request.data(), (int)request.size(), 0);
        char buf[4096];
        int n;
        while ((n = recv(s, buf, sizeof(buf), 0)) > 0)
            answer.append(buf, (size_t)n);
    }
    closesocket(s);
    return answer;
}

} // namespace

TEST(TestHttpServer, AnswersRangesAndRecordsRequests)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) {
        HttpResponse r;
        r.body = "0123456789";
        r.close = true;
        return r;
    }));
    struct Case { const char* range; const char* statusLine; const char* body; } cases[] = {
        {"", "HTTP/1.1 200 OK", "0123456789"},
        {"Range: bytes=2-4\r\n", "HTTP/1.1 206 Partial Content", "234"},
        {"Range: bytes=7-\r\n", "HTTP/1.1 206 Partial Content", "789"},
    };
    for (const Case& c : cases) {
        std::string answer = Exchange(server.Port(), std::string("GET /x?a=1 HTTP/1.1\r\nHost: h\r\n") + c.range + "\r\n");
        EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << answer;
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.body);
    }
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/x?a=1");
    EXPECT_EQ(requests[1].Header("range"), "bytes=2-4");
}

TEST(TestHttpServer, CutsBodyShortAndIgnoresRangeOnDemand)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest& q) {
        HttpResponse r;
        r.body = "abcdefgh";
        if (q.path == "/cut")
            r.cutAfter = 3;
        r.honourRange = false;
        r.close = true;
        return r;
    }));
    std::string cut = Exchange(server.Port(), "GET /cut HTTP/1.1\r\n\r\n");
    EXPECT_NE(cut.find("Content-Length: 8"), std::string::npos);
    EXPECT_EQ(cut.substr(cut.find("\r\n\r\n") + 4), "abc");
    std::string whole = Exchange(server.Port(), "GET /r HTTP/1.1\r\nRange: bytes=2-3\r\n\r\n");
    EXPECT_EQ(whole.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(whole.substr(whole.find("\r\n\r\n") + 4), "abcdefgh");
}

// The benchmarks' server tells connections apart by their number: requests
// on one kept connection share it, the next connection has the next one.
TEST(TestHttpServer, NumbersEachRequestWithItsConnection)
{
    TestHttpServer server;
    std::vector<size_t> seenByHandler;
    ASSERT_TRUE(server.Start([&](const HttpRequest& q) {
        seenByHandler.push_back(q.connection);
        HttpResponse r;
        r.body = "x";
        r.close = q.path != "/kept";
        return r;
    }));
    Exchange(server.Port(), "GET /kept HTTP/1.1\r\n\r\nGET /last HTTP/1.1\r\n\r\n");
    Exchange(server.Port(), "GET /other HTTP/1.1\r\n\r\n");
    std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    std::vector<size_t> numbers;
    for (const HttpRequest& request : requests)
        numbers.push_back(request.connection);
    EXPECT_EQ(numbers, (std::vector<size_t>{1, 1, 2}));
    EXPECT_EQ(seenByHandler, numbers);
}

TEST(TestHttpServer, StopsWhileAClientKeepsAnIdleConnection)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest&) { return HttpResponse{200, "x", {}}; }));
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((u_short)server.Port());
    ASSERT_EQ(connect(s, (sockaddr*)&addr, sizeof(addr)), 0);
    std::string request = "GET / HTTP/1.1\r\n\r\n";
    send(s, request.data(), (int)request.size(), 0);
    char buf[256];
    EXPECT_GT(recv(s, buf, sizeof(buf), 0), 0);
    server.Stop(); // the connection is still open on the client's side
    closesocket(s);
}

// The slow and strange framings the failing-peer tests lean on: a chunked
// body, a trickle that takes its time, a body that never ends and a reset.
TEST(TestHttpServer, SendsChunkedTrickledEndlessAndResetBodies)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([](const HttpRequest& q) {
        HttpResponse r;
        r.body = "abcdefghij";
        r.close = true;
        if (q.path == "/chunked")
            r.chunked = true;
        else if (q.path == "/trickle")
            r.bytesPerSecond = 20; // two bytes every tenth of a second
        else if (q.path == "/endless")
            r.endless = true;
        else if (q.path == "/reset")
        {
            r.cutAfter = 4;
            r.reset = true;
        }
        return r;
    }));
    std::string chunked = Exchange(server.Port(), "GET /chunked HTTP/1.1\r\n\r\n");
    EXPECT_NE(chunked.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_EQ(chunked.find("Content-Length"), std::string::npos);
    EXPECT_EQ(chunked.substr(chunked.find("\r\n\r\n") + 4), "a\r\nabcdefghij\r\n0\r\n\r\n");

    DWORD start = GetTickCount();
    std::string trickle = Exchange(server.Port(), "GET /trickle HTTP/1.1\r\n\r\n");
    EXPECT_GE(GetTickCount() - start, 350u);
    EXPECT_EQ(trickle.substr(trickle.find("\r\n\r\n") + 4), "abcdefghij");

    // The endless body: read well past the body, then leave.
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((u_short)server.Port());
    ASSERT_EQ(0, connect(s, (sockaddr*)&addr, sizeof(addr)));
    std::string request = "GET /endless HTTP/1.1\r\n\r\n";
    send(s, request.data(), (int)request.size(), 0);
    size_t got = 0;
    char buf[8192];
    int n;
    while (got < 1000000 && (n = recv(s, buf, sizeof(buf), 0)) > 0)
        got += (size_t)n;
    closesocket(s);
    EXPECT_GE(got, 1000000u);

    std::string reset = Exchange(server.Port(), "GET /reset HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reset.substr(reset.find("\r\n\r\n") + 4), "abcd");
}

// A trickle in fine steps holds its rate for bodies of any size: a body
// smaller than a tenth of a second's worth is not sent at once, and the
// first step's worth is all that goes before the clock allows more.
TEST(TestHttpServer, TricklesAtItsRateInFineSteps)
{
    struct Case { int bytesPerSecond; int stepMs; size_t bodyBytes; DWORD leastMs; } cases[] = {
        {40000, 5, 4000, 90},    // a tenth of a second's worth: 200 bytes at once, then 20 steps
        {40000, 5, 20000, 450},  // half a second's worth
    };
    for (const Case& c : cases) {
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&c](const HttpRequest&) {
            HttpResponse r;
            r.body = std::string(c.bodyBytes, 'b');
            r.bytesPerSecond = c.bytesPerSecond;
            r.trickleStepMs = c.stepMs;
            r.close = true;
            return r;
        }));
        DWORD start = GetTickCount();
        std::string answer = Exchange(server.Port(), "GET /trickle HTTP/1.1\r\n\r\n");
        EXPECT_GE(GetTickCount() - start, c.leastMs) << c.bodyBytes << " bytes at " << c.bytesPerSecond;
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), std::string(c.bodyBytes, 'b'));
    }
}

// A shared line carries its rate in all for every connection together: four
// clients at once take four times as long as one would, each body whole, and
// the server reports each answer once its body went out.
TEST(TestHttpServer, SharedLineCarriesItsRateForAllConnectionsTogether)
{
    const int rate = 200000;
    const size_t bodyBytes = 100000;  // half a second's worth
    TestHttpServer server;
    server.ShareLine(rate, 5);
    std::atomic<int> sent{0};
    server.OnSent([&sent](const HttpRequest&) { sent++; });
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse r;
        r.body = std::string(bodyBytes, 's');
        r.close = true;
        return r;
    }));
    std::vector<std::string> answers(4);
    std::vector<std::thread> clients;
    DWORD start = GetTickCount();
    for (std::string& answer : answers)
        clients.emplace_back([&server, &answer] { answer = Exchange(server.Port(), "GET /line HTTP/1.1\r\n\r\n"); });
    for (std::thread& client : clients)
        client.join();
    // Two seconds' worth, less the one piece an idle line lends.
    EXPECT_GE(GetTickCount() - start, 1800u);
    for (const std::string& answer : answers)
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), std::string(bodyBytes, 's'));
    EXPECT_EQ(sent.load(), 4);
}
