// A small HTTP/1.1 server on 127.0.0.1 for tests: every request goes to a
// handler that scripts the answer, including the ways a server misbehaves
// (stalling, cutting a body short, ignoring byte ranges, redirecting).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TavroTest {

struct HttpRequest {
    std::string method;
    std::string path;                           // as sent, query included
    std::map<std::string, std::string> headers; // names lower-cased
    size_t connection = 0;                      // the connection it came on: 1 for the first
                                                // the server accepted, and so on
    std::string Header(const std::string& lowerName) const;
};

struct HttpResponse {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool honourRange = true;   // answer "Range: bytes=a-b" with 206 and that slice
    size_t cutAfter = (size_t)-1; // send only this many body bytes, then close
    int stallBeforeMs = 0;     // wait before the status line
    int stallMidMs = 0;        // wait after sending cutAfter bytes (with cutAfter)
    bool close = false;        // close the connection after this answer
    long long announcedLength = -1; // Content-Length to announce instead of the body's
    bool noLength = false;     // announce no length: the body ends as the connection closes
    bool chunked = false;      // send the body in chunked framing (no Content-Length)
    int bytesPerSecond = 0;    // trickle the body at this rate; 0: as fast as the link goes (or the
                               // server's shared line, ShareLine)
    int trickleStepMs = 100;   // with bytesPerSecond: the pause between the pieces of a trickle
    bool endless = false;      // after the body, keep sending filler until the client leaves
                               // (no Content-Length unless announcedLength states one)
    bool reset = false;        // a cut body ends with a connection reset instead of a close
    // Served instead of body, without copying; it must outlive the answer
    // (for large bodies served many times).
    const std::string* sharedBody = nullptr;
};

class TestHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    // Hears of every answer whose body went out whole (on the answer's thread).
    using SentHandler = std::function<void(const HttpRequest&)>;

    TestHttpServer() = default;
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Listens on 127.0.0.1 at a free port; false when the socket fails.
    bool Start(Handler handler);
    // Listens on another loopback address (a second host such as "127.0.0.2"),
    // at the given port or, with 0, at a free one.
    bool StartOn(const std::string& address, int port, Handler handler);
    void Stop();

    // One line of this rate shared by all connections, as a player's line
    // is: bodies without a rate of their own go out in pieces of a step's
    // worth, each piece taking its turn on the line. Set before Start.
    void ShareLine(int bytesPerSecond, int stepMs);
    // Set before Start.
    void OnSent(SentHandler handler) { mSent = std::move(handler); }

    int Port() const { return mPort; }
    // "http://<address>:<port>" followed by the path.
    std::string Url(const std::string& path) const;
    std::wstring WideUrl(const std::string& path) const;

    // Connections accepted so far, and those still open.
    size_t AcceptedConnections() const;
    size_t OpenConnections() const;

    // Requests seen so far, in arrival order.
    std::vector<HttpRequest> Requests() const;
    void ClearRequests();

private:
    void AcceptLoop();
    void Serve(uintptr_t sock, size_t connection);
    // Waits the time, or less when the server stops; false when it stops.
    bool Stall(int milliseconds);
    bool SendBody(uintptr_t sock, const char* data, size_t size, const HttpResponse& response);
    bool SendOnLine(uintptr_t sock, const char* data, size_t size, bool chunked);

    Handler mHandler;
    SentHandler mSent;
    int mLineRate = 0;              // bytes a second; 0: no shared line
    int mLineStepMs = 2;
    std::mutex mLineLock;
    long long mLineFreeAt = 0;      // microseconds since mLineStart: the line is taken until then
    std::chrono::steady_clock::time_point mLineStart;
    uintptr_t mListen = (uintptr_t)~0ull;
    int mPort = 0;
    std::string mAddress = "127.0.0.1";
    std::atomic<bool> mStopping{false};
    std::thread mAcceptThread;
    mutable std::mutex mLock;
    std::condition_variable mStopSignal;
    std::vector<HttpRequest> mRequests;
    std::vector<std::thread> mConnections;
    std::vector<uintptr_t> mOpenSockets;
};

} // namespace TavroTest
