// WebTransferLoop: one transfer driven step by step on a kept multi handle.
#include <winsock2.h>

#include "Platform/WebTransferLoop.h"

#include <windows.h>

namespace Tavro
{

namespace
{

// The result of a multi handle's failure, as curl_easy_perform gives it.
CURLcode ResultOf(CURLMcode code)
{
    return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
}

// True when curl's transfer has ended; result then holds its outcome.
bool IsDone(CURLM* multi, CURL* curl, CURLcode& result)
{
    bool done = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left))
    {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
        {
            result = message->data.result;
            done = true;
        }
    }
    return done;
}

// Waits until a socket of the transfer is ready or the multi handle's next
// time-out is due, at most _LONGEST_WAIT ms. A select that fails leaves the
// wait to libcurl's own; false when that fails too.
bool Wait(CURLM* multi, CURLMcode& failure)
{
    long timeout = -1;
    curl_multi_timeout(multi, &timeout);
    if (timeout < 0 || timeout > WebTransferLoop::_LONGEST_WAIT)
        timeout = WebTransferLoop::_LONGEST_WAIT;
    if (timeout == 0)
        return true;

    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    int highest = -1;
    failure = curl_multi_fdset(multi, &readable, &writable, &failed, &highest);
    if (failure != CURLM_OK)
        return false;
    if (highest < 0)
    {
        // No socket to wait on yet (a name being resolved by its thread).
        Sleep((DWORD) timeout);
        return true;
    }
    timeval wait = {timeout / 1000, (timeout % 1000) * 1000};
    if (select(0, readable.fd_count != 0 ? &readable : nullptr, writable.fd_count != 0 ? &writable : nullptr,
               failed.fd_count != 0 ? &failed : nullptr, &wait) != SOCKET_ERROR)
        return true;
    failure = curl_multi_wait(multi, nullptr, 0, (int) timeout, nullptr);
    return failure == CURLM_OK;
}

} // namespace

namespace WebTransferLoop
{

CURLcode Run(CURLM* multi, CURL* curl)
{
    CURLMcode code = curl_multi_add_handle(multi, curl);
    if (code != CURLM_OK)
        return ResultOf(code);
    CURLcode result = CURLE_OK;
    for (;;)
    {
        int running = 0;
        code = curl_multi_perform(multi, &running);
        if (code != CURLM_OK)
        {
            result = ResultOf(code);
            break;
        }
        if (IsDone(multi, curl, result))
            break;
        if (running == 0)
        {
            // Nothing runs and no end was reported: the handle was lost.
            result = CURLE_FAILED_INIT;
            break;
        }
        if (!Wait(multi, code))
        {
            result = ResultOf(code);
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    return result;
}

} // namespace WebTransferLoop

} // namespace Tavro
