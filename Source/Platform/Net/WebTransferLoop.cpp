// WebTransferLoop: one transfer at a time, driven through libcurl's socket
// interface and waited for with select.
#include <winsock2.h>

#include "Platform/Net/WebTransferLoop.h"

#include <windows.h>

#include <new>

#include "Common/Log.h"

namespace Tavro
{

namespace
{

// The result of a multi handle's failure, as curl_easy_perform gives it.
CURLcode ResultOf(CURLMcode code)
{
    return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
}

long long Counter()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

} // namespace

WebTransferLoop* WebTransferLoop::Create()
{
    CURLM* multi = curl_multi_init();
    if (multi == _null)
        return _null;
    WebTransferLoop* loop = new (std::nothrow) WebTransferLoop(multi);
    if (loop == _null)
    {
        curl_multi_cleanup(multi);
        LogFailure(L"[KL] Out of memory");
        return _null;
    }
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &WebTransferLoop::OnSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, loop);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &WebTransferLoop::OnTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, loop);
    return loop;
}

WebTransferLoop::WebTransferLoop(CURLM* multi)
    : mMulti(multi), mSockets{}, mWanted{}, mSocketCount(0), mOverflow(_false), mRunning(0), mTimerSet(_false),
      mTimerDue(0), mFrequency(1)
{
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        mFrequency = frequency.QuadPart;
}

WebTransferLoop::~WebTransferLoop()
{
    curl_multi_cleanup(mMulti);
}

int WebTransferLoop::OnSocket(CURL*, curl_socket_t socket, int what, void* data, void*)
{
    WebTransferLoop* loop = static_cast<WebTransferLoop*>(data);
    int i = 0;
    while (i < loop->mSocketCount && loop->mSockets[i] != socket)
        i++;
    if (what == CURL_POLL_REMOVE)
    {
        if (i < loop->mSocketCount)
        {
            loop->mSocketCount--;
            loop->mSockets[i] = loop->mSockets[loop->mSocketCount];
            loop->mWanted[i] = loop->mWanted[loop->mSocketCount];
        }
        return 0;
    }
    if (i == loop->mSocketCount)
    {
        // A socket beyond the table is left to libcurl's own wait (failing
        // here would end the multi handle for good).
        if (loop->mSocketCount == _SOCKETS)
        {
            loop->mOverflow = _true;
            return 0;
        }
        loop->mSockets[loop->mSocketCount++] = socket;
    }
    loop->mWanted[i] = what;
    return 0;
}

int WebTransferLoop::OnTimer(CURLM*, long milliseconds, void* data)
{
    WebTransferLoop* loop = static_cast<WebTransferLoop*>(data);
    loop->mTimerSet = milliseconds >= 0;
    if (loop->mTimerSet)
        loop->mTimerDue = Counter() + milliseconds * loop->mFrequency / 1000;
    return 0;
}

bool WebTransferLoop::IsDone(CURL* curl, CURLcode& result)
{
    bool done = _false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(mMulti, &left))
    {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
        {
            result = message->data.result;
            done = _true;
        }
    }
    return done;
}

// Milliseconds until libcurl's timer is due (rounded up), at most
// _LONGEST_WAIT.
long WebTransferLoop::TimeToTimer() const
{
    if (!mTimerSet)
        return _LONGEST_WAIT;
    long long left = mTimerDue - Counter();
    if (left <= 0)
        return 0;
    long long milliseconds = (left * 1000 + mFrequency - 1) / mFrequency;
    return milliseconds < _LONGEST_WAIT ? (long) milliseconds : _LONGEST_WAIT;
}

CURLMcode WebTransferLoop::Act(curl_socket_t socket, int events)
{
    return curl_multi_socket_action(mMulti, socket, events, &mRunning);
}

// Runs what libcurl's timer was set for.
CURLMcode WebTransferLoop::Expire()
{
    mTimerSet = _false;
    return Act(CURL_SOCKET_TIMEOUT, 0);
}

// Lets the transfers of every socket look at their sockets themselves.
CURLMcode WebTransferLoop::Kick()
{
    curl_socket_t sockets[_SOCKETS];
    int count = mSocketCount;
    for (int i = 0; i < count; i++)
        sockets[i] = mSockets[i];
    CURLMcode code = CURLM_OK;
    for (int i = 0; i < count && code == CURLM_OK; i++)
        code = Act(sockets[i], 0);
    return code;
}

// Waits for a socket or the timer, then has libcurl do what became possible.
CURLMcode WebTransferLoop::Step()
{
    long wait = TimeToTimer();
    if (wait == 0)
        return Expire();
    if (mOverflow)
    {
        // libcurl's own wait knows every socket.
        CURLMcode code = curl_multi_wait(mMulti, _null, 0, (int) wait, _null);
        if (code != CURLM_OK)
            return code;
        return TimeToTimer() == 0 ? Expire() : Kick();
    }
    if (mSocketCount == 0)
    {
        // Nothing to wait on (a name being resolved by its thread).
        Sleep((DWORD) wait);
        return TimeToTimer() == 0 ? Expire() : CURLM_OK;
    }

    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    for (int i = 0; i < mSocketCount; i++)
    {
        if (mWanted[i] & CURL_POLL_IN)
            FD_SET(mSockets[i], &readable);
        if (mWanted[i] & CURL_POLL_OUT)
            FD_SET(mSockets[i], &writable);
    }
    timeval time = {wait / 1000, (wait % 1000) * 1000};
    int ready = select(0, readable.fd_count != 0 ? &readable : _null,
                       writable.fd_count != 0 ? &writable : _null, _null, &time);
    if (ready == SOCKET_ERROR)
    {
        // libcurl's own wait, then the transfers look for themselves.
        CURLMcode code = curl_multi_wait(mMulti, _null, 0, (int) wait, _null);
        return code != CURLM_OK ? code : Kick();
    }
    if (ready == 0)
        return TimeToTimer() == 0 ? Expire() : Kick();

    // The socket callback may change the table while libcurl acts.
    curl_socket_t sockets[_SOCKETS];
    int events[_SOCKETS];
    int count = 0;
    for (int i = 0; i < mSocketCount; i++)
    {
        int bits = (FD_ISSET(mSockets[i], &readable) ? CURL_CSELECT_IN : 0) |
                   (FD_ISSET(mSockets[i], &writable) ? CURL_CSELECT_OUT : 0);
        if (bits != 0)
        {
            sockets[count] = mSockets[i];
            events[count++] = bits;
        }
    }
    CURLMcode code = CURLM_OK;
    for (int i = 0; i < count && code == CURLM_OK; i++)
        code = Act(sockets[i], events[i]);
    return code;
}

CURLcode WebTransferLoop::Run(CURL* curl)
{
    // The sockets of an earlier transfer were all taken back at its end.
    mOverflow = _false;
    CURLMcode code = curl_multi_add_handle(mMulti, curl);
    if (code != CURLM_OK)
        return ResultOf(code);
    CURLcode result = CURLE_OK;
    // The new transfer is due at once: it connects or sends its request now.
    code = Expire();
    while (code == CURLM_OK && !IsDone(curl, result))
    {
        if (mRunning == 0 && !mTimerSet)
        {
            // Nothing runs and no end was reported: the transfer was lost.
            result = CURLE_FAILED_INIT;
            break;
        }
        code = Step();
    }
    if (code != CURLM_OK)
        result = ResultOf(code);
    curl_multi_remove_handle(mMulti, curl);
    return result;
}

} // namespace Tavro
