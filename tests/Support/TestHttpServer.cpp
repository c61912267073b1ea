#include "TestHttpServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace TavroTest {

std::string HttpRequest::Header(const std::string& lowerName) const
{
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

TestHttpServer::~TestHttpServer()
{
    Stop();
}

bool TestHttpServer::Start(Handler handler)
{
    return StartOn("127.0.0.1", 0, std::move(handler));
}

bool TestHttpServer::StartOn(const std::string& address, int port, Handler handler)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    mHandler = std::move(handler);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return false;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        return false;
    mAddress = address;
    addr.sin_port = htons((u_short)port);
    int len = sizeof(addr);
    if (bind(s, (sockaddr*)&addr, sizeof(addr)) != 0 || listen(s, 64) != 0 ||
        getsockname(s, (sockaddr*)&addr, &len) != 0) {
        closesocket(s);
        return false;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    mListen = (uintptr_t)s;
    mPort = ntohs(addr.sin_port);
    mStopping = false;
    mAcceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void TestHttpServer::Stop()
{
    if (mListen == (uintptr_t)~0ull)
        return;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStopping = true;
    }
    mStopSignal.notify_all();
    // The accepting thread sees the mark within a step; the listening
    // socket is closed only once it is gone (see AcceptLoop).
    if (mAcceptThread.joinable())
        mAcceptThread.join();
    closesocket((SOCKET)mListen);
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (uintptr_t s : mOpenSockets)
            shutdown((SOCKET)s, SD_BOTH);
        connections.swap(mConnections);
    }
    for (auto& t : connections)
        t.join();
    mListen = (uintptr_t)~0ull;
    WSACleanup();
}

void TestHttpServer::ShareLine(int bytesPerSecond, int stepMs)
{
    mLineRate = bytesPerSecond;
    mLineStepMs = std::max(1, stepMs);
    mLineStart = std::chrono::steady_clock::now();
    mLineFreeAt = 0;
}

std::string TestHttpServer::Url(const std::string& path) const
{
    return "http://" + mAddress + ":" + std::to_string(mPort) + path;
}

std::wstring TestHttpServer::WideUrl(const std::string& path) const
{
    std::string url = Url(path);
    return std::wstring(url.begin(), url.end());
}

size_t TestHttpServer::AcceptedConnections() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mConnections.size();
}

size_t TestHttpServer::OpenConnections() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mOpenSockets.size();
}

std::vector<HttpRequest> TestHttpServer::Requests() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mRequests;
}

void TestHttpServer::ClearRequests()
{
    std::lock_guard<std::mutex> guard(mLock);
    mRequests.clear();
}

bool TestHttpServer::Stall(int milliseconds)
{
    std::unique_lock<std::mutex> guard(mLock);
    return !mStopSignal.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                 [this] { return mStopping.load(); });
}

// Waits for connections in steps of 50 ms and takes them without blocking:
// a thread blocked in accept while another closes the socket was not always
// woken under Wine (a test program then waited for ever in Stop), and a
// closed socket's handle value may already name another object.
void TestHttpServer::AcceptLoop()
{
    SOCKET listening = (SOCKET)mListen;
    while (!mStopping) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listening, &readable);
        timeval wait = {0, 50 * 1000};
        int ready = select(0, &readable, nullptr, nullptr, &wait);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        SOCKET c = accept(listening, nullptr, nullptr);
        if (c == INVALID_SOCKET) {
            if (WSAGetLastError() == WSAEWOULDBLOCK || WSAGetLastError() == WSAECONNRESET)
                continue;
            break;
        }
        // An accepted socket takes the listening one's mode: it blocks again.
        u_long blocking = 0;
        ioctlsocket(c, FIONBIO, &blocking);
        std::lock_guard<std::mutex> guard(mLock);
        mOpenSockets.push_back((uintptr_t)c);
        size_t connection = mConnections.size() + 1;
        mConnections.emplace_back([this, c, connection] { Serve((uintptr_t)c, connection); });
    }
}

namespace {

bool SendAll(SOCKET s, const char* data, size_t size)
{
    while (size > 0) {
        int n = send(s, data, (int)std::min<size_t>(size, 1 << 20), 0);
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// One piece of a body: in chunked framing when asked.
bool SendPiece(SOCKET s, const char* data, size_t size, bool chunked)
{
    if (!chunked)
        return SendAll(s, data, size);
    char head[32];
    int length = snprintf(head, sizeof(head), "%zx\r\n", size);
    return SendAll(s, head, (size_t)length) && SendAll(s, data, size) && SendAll(s, "\r\n", 2);
}

const char* ReasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Parses "bytes=a-b" or "bytes=a-"; false for anything else.
bool ParseRange(const std::string& value, size_t total, size_t& first, size_t& last)
{
    unsigned long long a = 0, b = 0;
    if (sscanf(value.c_str(), "bytes=%llu-%llu", &a, &b) == 2) {
    } else if (sscanf(value.c_str(), "bytes=%llu-", &a) == 1) {
        b = total ? total - 1 : 0;
    } else {
        return false;
    }
    if (a >= total || b < a)
        return false;
    first = (size_t)a;
    last = (size_t)std::min<unsigned long long>(b, total - 1);
    return true;
}

// Waits for data in steps of 50 ms so that a stopping server is noticed even
// when the client keeps an idle connection open (under Wine, shutdown does
// not wake a blocked recv).
int ReceiveUnlessStopping(SOCKET s, char* buffer, int size, const std::atomic<bool>& stopping)
{
    while (!stopping) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval wait = {0, 50 * 1000};
        int ready = select(0, &readable, nullptr, nullptr, &wait);
        if (ready < 0)
            return -1;
        if (ready > 0)
            return recv(s, buffer, size, 0);
    }
    return -1;
}

} // namespace

// Sends a body at the answer's pace and framing: when trickling, a step's
// worth of bytes at once and then, after every pause of a step, all bytes
// that the rate allows by then, counted from the body's start (a late wake
// does not slow the rate down); else all at once.
// Sends a body over the shared line: each piece of a step's worth books the
// line's next free time (never earlier than a step ago, so that one wake
// late is made up and an idle line lends one piece), waits for its turn and
// goes out. Connections that share the line take turns piece by piece.
bool TestHttpServer::SendOnLine(uintptr_t sock, const char* data, size_t size, bool chunked)
{
    SOCKET s = (SOCKET)sock;
    size_t piece = std::max<size_t>(1, (size_t)((long long)mLineRate * mLineStepMs / 1000));
    long long stepUs = (long long)mLineStepMs * 1000;
    size_t sent = 0;
    while (sent < size) {
        size_t length = std::min(piece, size - sent);
        long long turn;
        {
            std::lock_guard<std::mutex> guard(mLineLock);
            long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - mLineStart).count();
            turn = std::max(mLineFreeAt, now - stepUs);
            mLineFreeAt = turn + (long long)((double)length * 1e6 / mLineRate);
        }
        long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - mLineStart).count();
        if (turn > now && !Stall((int)((turn - now + 999) / 1000)))
            return false;
        if (!SendPiece(s, data + sent, length, chunked))
            return false;
        sent += length;
    }
    return true;
}

bool TestHttpServer::SendBody(uintptr_t sock, const char* data, size_t size, const HttpResponse& response)
{
    SOCKET s = (SOCKET)sock;
    if (response.bytesPerSecond <= 0 && mLineRate > 0)
        return size == 0 || SendOnLine(sock, data, size, response.chunked);
    if (response.bytesPerSecond <= 0)
        return size == 0 || SendPiece(s, data, size, response.chunked);
    int step = std::max(1, response.trickleStepMs);
    size_t piece = std::max<size_t>(1, (size_t)((long long)response.bytesPerSecond * step / 1000));
    auto start = std::chrono::steady_clock::now();
    size_t sent = 0;
    for (;;) {
        long long elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - start).count();
        size_t due = std::min(size, piece + (size_t)((double)response.bytesPerSecond * (double)elapsed / 1e6));
        if (due > sent && !SendPiece(s, data + sent, due - sent, response.chunked))
            return false;
        sent = std::max(sent, due);
        if (sent == size)
            return true;
        if (!Stall(step))
            return false;
    }
}

void TestHttpServer::Serve(uintptr_t sockValue, size_t connection)
{
    SOCKET s = (SOCKET)sockValue;
    // As web servers do on kept connections: a small head is not held back
    // waiting for the client's acknowledgement.
    BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&noDelay, sizeof(noDelay));
    // A client that stops reading (a download given up half way) must not
    // hold a send for ever: Wine wakes a blocked send neither when the peer
    // closes nor on shutdown, so the server could never stop.
    DWORD sendLimit = 10000;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, (const char*)&sendLimit, sizeof(sendLimit));
    std::string pending;
    char chunk[8192];
    for (;;) {
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            int n = ReceiveUnlessStopping(s, chunk, sizeof(chunk), mStopping);
            if (n <= 0)
                goto done;
            pending.append(chunk, (size_t)n);
        }
        HttpRequest request;
        request.connection = connection;
        {
            std::string head = pending.substr(0, end);
            pending.erase(0, end + 4);
            size_t lineEnd = head.find("\r\n");
            std::string first = head.substr(0, lineEnd);
            size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
            if (sp1 == std::string::npos || sp2 <= sp1)
                goto done;
            request.method = first.substr(0, sp1);
            request.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
            size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
            while (pos < head.size()) {
                size_t next = head.find("\r\n", pos);
                if (next == std::string::npos)
                    next = head.size();
                std::string line = head.substr(pos, next - pos);
                size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string name = line.substr(0, colon);
                    std::transform(name.begin(), name.end(), name.begin(),
                                   [](unsigned char c) { return (char)std::tolower(c); });
                    size_t v = line.find_first_not_of(' ', colon + 1);
                    request.headers[name] = v == std::string::npos ? "" : line.substr(v);
                }
                pos = next + 2;
            }
            size_t bodyLength = (size_t)atoll(request.Header("content-length").c_str());
            while (pending.size() < bodyLength) {
                int n = ReceiveUnlessStopping(s, chunk, sizeof(chunk), mStopping);
                if (n <= 0)
                    goto done;
                pending.append(chunk, (size_t)n);
            }
            pending.erase(0, bodyLength);
        }
        {
            std::lock_guard<std::mutex> guard(mLock);
            mRequests.push_back(request);
        }
        HttpResponse response = mHandler ? mHandler(request) : HttpResponse{404, "", {}};
        if (response.stallBeforeMs > 0 && !Stall(response.stallBeforeMs))
            goto done;
        if (mStopping)
            goto done;

        int status = response.status;
        std::string ownBody = response.sharedBody != nullptr ? std::string() : std::move(response.body);
        const std::string& whole = response.sharedBody != nullptr ? *response.sharedBody : ownBody;
        const char* bodyData = whole.data();
        size_t bodySize = whole.size();
        std::string extra;
        std::string range = request.Header("range");
        size_t first = 0, last = 0;
        if (status == 200 && response.honourRange && !range.empty() &&
            !ParseRange(range, whole.size(), first, last)) {
            extra = "Content-Range: bytes */" + std::to_string(whole.size()) + "\r\n";
            bodySize = 0;
            status = 416;
        } else if (status == 200 && response.honourRange && !range.empty()) {
            extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                    "/" + std::to_string(whole.size()) + "\r\n";
            bodyData = whole.data() + first;
            bodySize = last - first + 1;
            status = 206;
        }
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) + "\r\n";
        long long length = response.announcedLength >= 0 ? response.announcedLength : (long long)bodySize;
        if (response.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (!response.noLength && (!response.endless || response.announcedLength >= 0))
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        head += extra;
        bool hasType = false;
        for (auto& h : response.headers) {
            head += h.first + ": " + h.second + "\r\n";
            std::string lower = h.first;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return (char)std::tolower(c); });
            hasType = hasType || lower == "content-type";
        }
        if (!hasType)
            head += "Content-Type: application/octet-stream\r\n";
        if (response.close || response.noLength || response.endless)
            head += "Connection: close\r\n";
        head += "\r\n";
        if (!SendAll(s, head.data(), head.size()))
            goto done;
        if (request.method == "HEAD")
            continue;
        size_t sendCount = std::min(response.cutAfter, bodySize);
        if (!SendBody(sockValue, bodyData, sendCount, response))
            goto done;
        if (sendCount < bodySize) {
            if (response.stallMidMs > 0)
                Stall(response.stallMidMs);
            if (response.reset) {
                // An abortive close: the client sees a reset, not an end.
                LINGER linger = {1, 0};
                setsockopt(s, SOL_SOCKET, SO_LINGER, (const char*)&linger, sizeof(linger));
                closesocket(s);
                std::lock_guard<std::mutex> guard(mLock);
                mOpenSockets.erase(std::remove(mOpenSockets.begin(), mOpenSockets.end(), sockValue),
                                   mOpenSockets.end());
                return;
            }
            goto done; // cut short: the client sees the connection end early
        }
        if (response.endless) {
            // Filler until the client leaves or the server stops, bounded so
            // that a test that forgets its client still ends.
            std::string filler(64 * 1024, 'x');
            for (int round = 0; round < 16384 && !mStopping; ++round)
                if (!SendBody(sockValue, filler.data(), filler.size(), response))
                    break;
            goto done;
        }
        if (response.chunked && !SendAll(s, "0\r\n\r\n", 5))
            goto done;
        if (mSent)
            mSent(request);
        if (response.close || response.noLength)
            goto done;
    }
done:
    shutdown(s, SD_BOTH);
    closesocket(s);
    std::lock_guard<std::mutex> guard(mLock);
    mOpenSockets.erase(std::remove(mOpenSockets.begin(), mOpenSockets.end(), sockValue),
                       mOpenSockets.end());
}

} // namespace TavroTest
