// Benchmark helpers: the plain libcurl download our transfers are measured
// against, and the seconds between two performance-counter readings.
#pragma once

#include <windows.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace TavroBench
{

// WebTransfer's receive block: the fair reference asks for the same.
const long _RECEIVE_BLOCK = 256L * 1024;

// The usual plain download into memory: appended to a growing string.
inline size_t PlainWrite(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Sizes the body up front from the announced length, as WebTransfer sizes
// its block.
inline size_t PlainHeader(char* data, size_t size, size_t count, void* user)
{
    size_t length = size * count;
    static const char _FIELD[] = "content-length:";
    const size_t field = sizeof(_FIELD) - 1;
    if (length > field && _strnicmp(data, _FIELD, field) == 0)
    {
        std::string value(data + field, length - field);
        unsigned long long announced = std::strtoull(value.c_str(), nullptr, 10);
        if (announced != 0 && announced < 0x7FFFFFFFull)
            static_cast<std::string*>(user)->reserve((size_t) announced);
    }
    return length;
}

// One GET of the whole address with the settings WebTransfer uses: a 256 KB
// receive block and a body sized from the announced length. The fair
// reference of every download ratio.
inline CURLcode PlainGet(const std::string& url, std::string& body)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, _RECEIVE_BLOCK);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &PlainHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &body);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &PlainWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result;
}

// The same GET with libcurl's default settings (a 16 KB receive block, a
// string that doubles as it grows): shown beside the fair ratio, for
// information only.
inline CURLcode PlainGetDefault(const std::string& url, std::string& body)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &PlainWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result;
}

// A libcurl multi handle driven through its socket interface and waited for
// with one select on the sockets libcurl names, as WebTransfer waits (and as
// libcurl's own examples of that interface do). curl_easy_perform waits
// through a round of Winsock events and polls each socket once more after
// it, which under Wine costs some milliseconds a request: a reference of
// many short requests waits this way instead. The multi handle keeps the
// connection for the next transfer, as an easy handle does.
class PlainLoop
{
public:
    PlainLoop() : mMulti(curl_multi_init())
    {
        curl_multi_setopt(mMulti, CURLMOPT_SOCKETFUNCTION, &PlainLoop::OnSocket);
        curl_multi_setopt(mMulti, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(mMulti, CURLMOPT_TIMERFUNCTION, &PlainLoop::OnTimer);
        curl_multi_setopt(mMulti, CURLMOPT_TIMERDATA, this);
    }
    ~PlainLoop() { curl_multi_cleanup(mMulti); }
    PlainLoop(const PlainLoop&) = delete;
    PlainLoop& operator=(const PlainLoop&) = delete;

    // Runs the transfer of curl to its end.
    CURLcode Perform(CURL* curl)
    {
        if (curl_multi_add_handle(mMulti, curl) != CURLM_OK)
            return CURLE_FAILED_INIT;
        CURLcode result = CURLE_FAILED_INIT;
        bool done = false;
        CURLMcode code = Act(CURL_SOCKET_TIMEOUT, 0);
        while (code == CURLM_OK && !(done = IsDone(curl, result)))
            code = Step();
        curl_multi_remove_handle(mMulti, curl);
        return done ? result : CURLE_FAILED_INIT;
    }

private:
    static int OnSocket(CURL*, curl_socket_t socket, int what, void* data, void*)
    {
        std::vector<std::pair<curl_socket_t, int>>& sockets = static_cast<PlainLoop*>(data)->mSockets;
        auto found = std::find_if(sockets.begin(), sockets.end(),
                                  [socket](const std::pair<curl_socket_t, int>& s) { return s.first == socket; });
        if (what == CURL_POLL_REMOVE)
        {
            if (found != sockets.end())
                sockets.erase(found);
        }
        else if (found != sockets.end())
            found->second = what;
        else
            sockets.push_back({socket, what});
        return 0;
    }

    static int OnTimer(CURLM*, long milliseconds, void* data)
    {
        PlainLoop* loop = static_cast<PlainLoop*>(data);
        loop->mTimerSet = milliseconds >= 0;
        loop->mTimerDue = GetTickCount64() + (milliseconds >= 0 ? (ULONGLONG) milliseconds : 0);
        return 0;
    }

    CURLMcode Act(curl_socket_t socket, int events)
    {
        return curl_multi_socket_action(mMulti, socket, events, &mRunning);
    }

    bool IsDone(CURL* curl, CURLcode& result)
    {
        bool done = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(mMulti, &left))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
            {
                result = message->data.result;
                done = true;
            }
        }
        return done;
    }

    // Waits for a socket or libcurl's timer (a second at most), then tells
    // libcurl what became ready.
    CURLMcode Step()
    {
        ULONGLONG now = GetTickCount64();
        long wait = !mTimerSet ? 1000 : mTimerDue <= now ? 0 : (long) std::min<ULONGLONG>(mTimerDue - now, 1000);
        if (mTimerSet && wait == 0)
        {
            mTimerSet = false;
            return Act(CURL_SOCKET_TIMEOUT, 0);
        }
        if (mSockets.empty())
        {
            Sleep(1);
            return CURLM_OK;
        }
        fd_set readable, writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        for (const std::pair<curl_socket_t, int>& s : mSockets)
        {
            if (s.second & CURL_POLL_IN)
                FD_SET(s.first, &readable);
            if (s.second & CURL_POLL_OUT)
                FD_SET(s.first, &writable);
        }
        if (readable.fd_count == 0 && writable.fd_count == 0)
        {
            Sleep(1);
            return CURLM_OK;
        }
        timeval time = {wait / 1000, (wait % 1000) * 1000};
        if (select(0, readable.fd_count != 0 ? &readable : nullptr, writable.fd_count != 0 ? &writable : nullptr,
                   nullptr, &time) <= 0)
            return CURLM_OK;
        std::vector<std::pair<curl_socket_t, int>> ready;
        for (const std::pair<curl_socket_t, int>& s : mSockets)
        {
            int events = (FD_ISSET(s.first, &readable) ? CURL_CSELECT_IN : 0) |
                         (FD_ISSET(s.first, &writable) ? CURL_CSELECT_OUT : 0);
            if (events != 0)
                ready.push_back({s.first, events});
        }
        CURLMcode code = CURLM_OK;
        for (size_t i = 0; i < ready.size() && code == CURLM_OK; i++)
            code = Act(ready[i].first, ready[i].second);
        return code;
    }

    CURLM*                                     mMulti;
    std::vector<std::pair<curl_socket_t, int>> mSockets;
    int                                        mRunning = 0;
    bool                                       mTimerSet = false;
    ULONGLONG                                  mTimerDue = 0;
};

inline double Seconds(LARGE_INTEGER start, LARGE_INTEGER end)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

// Times one default-settings GET of the address, for the information figure
// beside a fair ratio; 0 when it failed.
inline double DefaultGetSeconds(const std::string& url, size_t expected)
{
    std::string body;
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    CURLcode result = PlainGetDefault(url, body);
    QueryPerformanceCounter(&t1);
    return result == CURLE_OK && body.size() == expected ? Seconds(t0, t1) : 0;
}

} // namespace TavroBench
