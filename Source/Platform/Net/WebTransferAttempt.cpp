// WebTransfer: setting up, judging and completing one attempt.
#include "Platform/Net/WebTransferAttempt.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/StringEncoding.h"
#include "Common/WebAddress.h"
#include "Platform/Net/WebRangeView.h"
#include "Platform/Net/WebRetryAfter.h"
#include "Platform/Net/WebTransferCallbacks.h"

namespace Tavro
{

namespace WebTransfer
{

namespace
{

// "scheme://host:port" of the address as libcurl reads it, which is where it
// connects (a browser may read another host: "http://a\@b/" is b to
// libcurl); false when libcurl reads no host.
bool CurlOrigin(StringPtr url, char* origin, size_t size)
{
    CURLU* parsed = curl_url();
    if (parsed == _null)
        return _false;
    char text[_URL_BYTES];
    char* scheme = _null;
    char* host = _null;
    char* port = _null;
    bool read = curl_url_set(parsed, CURLUPART_URL, StringEncoding::ToUtf8(text, _URL_BYTES, url),
                             CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
                curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (read)
    {
        int length = snprintf(origin, size, "%s://%s:%s", scheme, host, port);
        read = length > 0 && (size_t) length < size;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parsed);
    return read;
}

// Both addresses of one origin, as a browser reads them and as libcurl does.
bool IsSameSite(StringPtr a, StringPtr b)
{
    char first[512];
    char second[512];
    return WebAddress::IsSameOrigin(a, b) && CurlOrigin(a, first, sizeof(first)) &&
           CurlOrigin(b, second, sizeof(second)) && _stricmp(first, second) == 0;
}

// Why an attempt that did not succeed failed.
WebTransferError ErrorOf(const WebTransferRequest* request, long code, CURLcode result)
{
    if (request->mAttemptState == _ATTEMPT_TOO_LARGE)
        return _WEB_TOO_LARGE;
    if (code != 0 && !IsSuccessCode(code))
        return _WEB_STATUS;
    if (code == 0)
        return _WEB_NO_ANSWER;
    if (request->mAttemptState == _ATTEMPT_TOO_SLOW || result == CURLE_OPERATION_TIMEDOUT)
        return _WEB_TOO_SLOW;
    if (request->mAttemptState == _ATTEMPT_WRONG_RANGE)
        return _WEB_WRONG_RANGE;
    // An answer that ended early (a whole body sent for a range and ending
    // before it), or whose connection closed or broke while it came.
    if (result == CURLE_OK || result == CURLE_PARTIAL_FILE || result == CURLE_RECV_ERROR ||
        result == CURLE_GOT_NOTHING)
        return _WEB_CUT_SHORT;
    return _WEB_BROKEN;
}

// The pause that a 503 or 429 answer asks for with Retry-After, in ms,
// within the longest pause; 0 for other answers or none asked.
_dword RetryAfterOf(CURL* curl, long code)
{
    if (code != 503 && code != 429)
        return 0;
    curl_header* header = _null;
    if (curl_easy_header(curl, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == _null)
        return 0;
    return WebTransfer::ReadRetryAfter(header->value, time(_null), GetLimits().mLongestRetryPause);
}

// A partial answer that ended is whole when it brought the span its
// Content-Range named, or every byte asked for; one whose length said less
// than that ended short of it.
bool HasItsSpan(const WebTransferRequest* request)
{
    return request->mAttemptSpan == _UNLIMITED || request->mAttemptSeen >= request->mAttemptSpan ||
           request->mAttemptLimit == 0;
}

// Drops all that came from the place the request went to before: the
// target's bytes, the view's position and what is known of the resource.
void ForgetReceived(WebTransferRequest* request)
{
    if (request->mTarget != _null)
        request->mTarget->Clear();
    if (request->mView != _null)
        request->mView->Restart();
    request->mReceivedBefore = 0;
    request->mResourceTotal = _UNLIMITED;
}

} // namespace

// Sets everything an attempt needs on the handle: every per-request setting
// is set or cleared, so nothing of an earlier request on a kept handle
// carries over.
Preparation PrepareAttempt(WebTransferRequest* request, CURL* curl, HandleData* data)
{
    if (data != _null && data->mHeaders != _null && !data->mHeadersApplied)
    {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, data->mHeaders);
        data->mHeadersApplied = 1;
    }
    StringPtr url = data != _null ? data->mRedirects.Lookup(request->mUrl) : StringPtr(request->mUrl);
    if (request->mOwner == _null && data != _null)
        request->mOwner = data->mOwner;

    char text[_URL_BYTES];
    curl_easy_setopt(curl, CURLOPT_URL, StringEncoding::ToUtf8(text, _URL_BYTES, url));
    // The cookies were read for the request's own site: a redirect to
    // another origin goes without them.
    bool cookie = !request->mCookie.IsEmpty() &&
                  (url.Get() == request->mUrl.Get() || IsSameSite(url, StringPtr(request->mUrl)));
    curl_easy_setopt(curl, CURLOPT_COOKIE, cookie ? StringEncoding::ToUtf8(text, _URL_BYTES, request->mCookie) : _null);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, request);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteCallback);
    // libcurl's own low-speed check waits for the first byte; once the
    // answer began, the progress callback holds the floor over the usual
    // window (see IsPastWindowSinceAnswer).
    _dword window = GetLimits().mLowSpeedSeconds * 1000;
    _dword firstByte = data != _null && data->mFirstByteWait > window ? data->mFirstByteWait : 0;
    request->mFirstByteWait = firstByte;
    request->mAnswerTick = 0;
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, (long) GetLimits().mLowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (long) ((firstByte != 0 ? firstByte + 999 : window) / 1000));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    // Reports are always on: they also keep the attempt's deadline.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, request);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &AskingCallback);

    // The range: what earlier attempts kept is not asked for again.
    _qword begin = request->mRangeBegin == WebTransfer::_OPEN ? 0 : request->mRangeBegin;
    _qword start = begin + request->mReceivedBefore;
    bool closed = request->mRangeEnd != WebTransfer::_OPEN;
    if (start >= WebTransfer::_OPEN)
    {
        LogFailure(L"[WS] Web download range out of bounds : %ls (%llu)",
                   WebAddress::ForLog(StringPtr(request->mUrl)).Get(), (unsigned long long) start);
        return _UNREACHABLE;
    }
    if (closed && request->mReceivedBefore != 0 && start >= request->mRangeEnd)
        return _RANGE_DONE;
    request->mAttemptStart = (_dword) start;
    request->mAttemptTick = GetTickCount();
    request->mSpeedMarkTick = request->mAttemptTick;
    request->mSpeedMarkBytes = 0;
    request->mSpeedPastTick = request->mAttemptTick;
    request->mSpeedPastBytes = 0;
    request->mReceivedThisAttempt = 0;
    request->mAttemptBytes.Truncate(0);
    request->mAttemptState = _ATTEMPT_UNKNOWN;
    request->mAttemptSkip = 0;
    request->mAttemptLimit = _UNLIMITED;
    request->mAttemptAsked = _UNLIMITED;
    request->mAttemptExpected = 0;
    request->mAttemptSpan = _UNLIMITED;
    request->mAttemptSeen = 0;
    request->mAttemptAnnounced = _UNLIMITED;
    request->mAttemptRanged = (_byte) (start != 0 || closed);
    // The range goes out as a Range header also when it resumes to the end:
    // libcurl's own resume would refuse an answer without 206 outright.
    char range[32];
    if (closed && request->mRangeEnd > start)
    {
        request->mAttemptLimit = request->mRangeEnd - start;
        request->mAttemptAsked = request->mAttemptLimit;
        request->mAttemptExpected = request->mAttemptLimit;
        wsprintfA(range, "%u-%u", (unsigned) start, (unsigned) (request->mRangeEnd - 1));
    }
    else if (!closed && start != 0)
    {
        wsprintfA(range, "%u-", (unsigned) start);
    }
    else
    {
        // Start 0 to the end, or an empty (or reversed) range: the whole
        // resource.
        range[0] = 0;
        request->mAttemptStart = 0;
        request->mAttemptRanged = 0;
    }
    curl_easy_setopt(curl, CURLOPT_RANGE, range[0] != 0 ? range : _null);
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, (curl_off_t) 0);

    _dword timeout = request->mTimeout;
    long seconds = (timeout == 0 || timeout == WebTransfer::_NO_TIMEOUT) ? 0 : (long) (timeout / 1000);
    if (seconds == 0 && timeout != 0 && timeout != WebTransfer::_NO_TIMEOUT)
        seconds = 1;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, seconds);
    return _PREPARED;
}

// True when the attempt got the resource: libcurl finished without error, the
// answer is 2xx and, when it was a whole body sent for a range, the body
// reached the range.
bool AttemptSucceeded(WebTransferRequest* request, CURL* curl, CURLcode result)
{
    if (request->mAttemptState == _ATTEMPT_WHOLE)
        return _true;
    if (result != CURLE_OK || !IsSuccessCode(ResponseCode(curl)))
        return _false;
    if (request->mAttemptState == _ATTEMPT_UNKNOWN)
        ClassifyAnswer(request, curl);
    return request->mAttemptState == _ATTEMPT_DELIVER && request->mAttemptSkip == 0 && HasItsSpan(request);
}

// Tells the request and the handle's outcome record how the attempt ended.
// An attempt that libcurl stopped for its low speed counts as too slow, like
// one past its deadline.
void RecordOutcome(HandleData* data, WebTransferRequest* request, CURL* curl, long code, CURLcode result,
                   bool succeeded)
{
    if (!succeeded && result == CURLE_OPERATION_TIMEDOUT)
        request->mAttemptState = _ATTEMPT_TOO_SLOW;
    request->mError = succeeded ? _WEB_FINE : ErrorOf(request, code, result);
    request->mRetryAfter = succeeded ? 0 : RetryAfterOf(curl, code);
    request->mCode = code;
    if (!request->mHoldOutcome)
        PublishOutcome(data, request);
}

void PublishOutcome(HandleData* data, const WebTransferRequest* request)
{
    if (data == _null || data->mOutcome == _null)
        return;
    WebTransferOutcome* outcome = data->mOutcome;
    InterlockedExchange(&outcome->mCode, request->mCode);
    InterlockedExchange(&outcome->mError, (long) request->mError);
    InterlockedExchange(&outcome->mRetryAfter, (long) request->mRetryAfter);
    LONG64 total = request->mResourceTotal == _UNLIMITED ? -1 : (LONG64) request->mResourceTotal;
    InterlockedExchange64(&outcome->mTotal, total);
    InterlockedIncrement(&outcome->mAttempts);
}

// After a failed attempt: a redirect remembered for the request's URL led
// somewhere wrong, so it is forgotten with whatever came from there.
void ForgetFailedRedirect(HandleData* data, WebTransferRequest* request)
{
    if (data == _null || !data->mRedirects.Forget(request->mUrl))
        return;
    LogTrace(L"[WS] Web redirect forgotten : %ls", WebAddress::ForLog(StringPtr(request->mUrl)).Get());
    ForgetReceived(request);
}

// Moves the attempt's bytes to the end of the target buffer (an empty target
// takes the block itself); the target's cursor ends after them and later
// attempts resume after them.
void CompleteTarget(WebTransferRequest* request)
{
    MemBuffer* target = request->mTarget;
    _dword count = request->mReceivedThisAttempt;
    // A view holds the attempt's bytes where they belong already.
    if (request->mView != _null)
        request->mReceivedBefore += count;
    if (target != _null && count != 0)
    {
        _dword before = target->GetSize();
        if (before == 0)
        {
            request->mAttemptBytes.Fit();
            target->MoveFrom(request->mAttemptBytes);
        }
        else
        {
            target->Append(request->mAttemptBytes.GetData(), count);
        }
        if (target->GetSize() == before + count)
        {
            target->Seek((int) target->GetSize());
            request->mReceivedBefore += count;
        }
    }
    request->DiscardAttempt();
}

// Notes the redirect target of the answer under the request's URL, so that
// the next attempt goes there; the request keeps the handle for it.
bool FollowRedirect(WebTransferRequest* request, CURL* curl)
{
    char* location = _null;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (location == _null || location[0] == 0)
        return _false;
    HandleData* data = DataOf(curl);
    if (data == _null)
    {
        data = new (std::nothrow) HandleData();
        if (data == _null)
            return _false;
        curl_easy_setopt(curl, CURLOPT_PRIVATE, data);
    }
    if (!data->mRedirects.Add(request->mUrl, FromUtf8(location, _URL_BYTES - 1)))
    {
        LogFailure(L"[WS] Web redirect not followed (a loop, or too many) : %ls",
                   WebAddress::ForLog(StringPtr(request->mUrl)).Get());
        return _false;
    }
    // Nothing of the earlier attempts belongs to the new place.
    request->DiscardAttempt();
    ForgetReceived(request);
    request->mHandle = curl;
    return _true;
}

// A new download starts with a clean outcome record on its handle.
void ResetOutcome(HandleData* data)
{
    if (data == _null || data->mOutcome == _null)
        return;
    InterlockedExchange(&data->mOutcome->mAttempts, 0);
    InterlockedExchange(&data->mOutcome->mCode, 0);
    InterlockedExchange(&data->mOutcome->mError, _WEB_FINE);
    InterlockedExchange(&data->mOutcome->mGaveUp, 0);
    InterlockedExchange(&data->mOutcome->mRetryAfter, 0);
    InterlockedExchange(&data->mOutcome->mReceived, 0);
    InterlockedExchange64(&data->mOutcome->mTotal, -1);
}
} // namespace WebTransfer

} // namespace Tavro
