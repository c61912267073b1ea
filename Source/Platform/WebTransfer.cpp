// WebTransfer: HTTP downloads over libcurl.
#include <curl/curl.h>

#include "Platform/WebTransfer.h"
#include "Platform/WebRangeView.h"

#include <windows.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "Common/DoublingPause.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Common/WebAddress.h"
#include "Platform/RedirectCache.h"
#include "Platform/WebHostSuccess.h"
#include "Platform/WebRetryAfter.h"
#include "Platform/WebTransferLoop.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

namespace
{

// Cut sizes of texts handed to libcurl, the terminator included.
const _dword _URL_BYTES = 4096;
const _dword _HEADER_BYTES = 1024;

// The first block of an attempt's bytes: the announced length up to this
// (a server cannot make us take more memory up front), else 64 KB.
const _qword _PRESIZE_LIMIT = 256ull * 1024 * 1024;
const _dword _FIRST_BLOCK = 64 * 1024;

// A presized block holds this share more than the announced length: a
// sixteenth.
const _dword _ROOM_SHARE = 16;

// The limits after start-up: below 1 KB a second for 20 s, a minute plus
// 16 KB a second for a sized attempt, 512 MB in memory, pauses from 1 s to
// 5 minutes.
const WebTransferLimits _DEFAULT_LIMITS = {1024, 20, 60, 16 * 1024, 512u * 1024 * 1024, 1000, 300000};
WebTransferLimits sLimits = _DEFAULT_LIMITS;

// What a range's view slot holds once its worker began it without a view.
char sRangeBegun;

// What the current attempt does with the bytes it receives.
enum AttemptState
{
    _ATTEMPT_UNKNOWN = 0, // no byte yet: the answer is looked at first
    _ATTEMPT_DELIVER,     // a 2xx answer: bytes go to the target
    _ATTEMPT_DROP,        // any other answer: bytes are not the resource's
    _ATTEMPT_TOO_LARGE,   // the body does not fit 32-bit counts: aborted
    _ATTEMPT_WRONG_RANGE, // a partial answer for another range: aborted
    _ATTEMPT_TOO_SLOW,    // past the attempt's deadline: aborted
    _ATTEMPT_WHOLE,       // the range is in before the answer ended: ended here, a success
};

const _qword _UNLIMITED = ~(_qword) 0;

// The record in a handle's private-data slot.
struct HandleData
{
    RedirectCache       mRedirects;
    curl_slist*         mHeaders = _null;
    _byte               mHeadersApplied = 0;
    WorkerThread*       mOwner = _null;
    CURLM*              mMulti = _null;
    WebTransferLoop*    mLoop = _null;      // runs the synchronous transfers
    WebTransferRequest* mPending = _null;
    _byte               mPendingDone = 0;   // the multi handle reported the pending transfer done
    CURLcode            mPendingResult = CURLE_OK;
    Array<CURL*>        mDetached;          // SendGet transfers still on the multi handle
    WebTransferOutcome* mOutcome = _null;
    _dword              mAttemptLimit = 0;
};

BOOL CALLBACK InitializeCurl(PINIT_ONCE, PVOID, PVOID*)
{
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        LogFailure(L"[WS] libcurl could not be initialised");
    return TRUE;
}

void EnsureCurl()
{
    static INIT_ONCE sOnce = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce(&sOnce, &InitializeCurl, _null, _null);
}

HandleData* DataOf(CURL* curl)
{
    char* data = _null;
    if (curl == _null || curl_easy_getinfo(curl, CURLINFO_PRIVATE, &data) != CURLE_OK)
        return _null;
    return reinterpret_cast<HandleData*>(data);
}

// The text as UTF-8 in buffer (cut to its size).
const char* ToUtf8(char* buffer, _dword size, StringPtr text)
{
    StringEncoding::WideToUtf8(buffer, size, text.Get());
    return buffer;
}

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
    bool read = curl_url_set(parsed, CURLUPART_URL, ToUtf8(text, _URL_BYTES, url),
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

String FromUtf8(const char* text, _dword maxChars)
{
    if (text == _null)
        return String();
    wchar_t buffer[_URL_BYTES];
    _dword capacity = maxChars + 1 < _URL_BYTES ? maxChars + 1 : _URL_BYTES;
    StringEncoding::Utf8ToWide(buffer, capacity, text);
    return String(buffer);
}

void StoreProgress(float* progress, float value)
{
    if (progress == _null)
        return;
    LONG bits;
    std::memcpy(&bits, &value, sizeof(bits));
    InterlockedExchange(reinterpret_cast<volatile LONG*>(progress), bits);
}

long ResponseCode(CURL* curl)
{
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

bool IsSuccessCode(long code)
{
    return code >= 200 && code <= 299;
}

bool IsRedirectCode(long code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

String Endpoint(CURL* curl, CURLINFO addressInfo, CURLINFO portInfo)
{
    if (curl == _null)
        return String();
    char* address = _null;
    long port = 0;
    curl_easy_getinfo(curl, addressInfo, &address);
    curl_easy_getinfo(curl, portInfo, &port);
    String wide = FromUtf8(address, 63);
    return StringFormatter::Format(L"%ls:%d", wide.Get(), (int) port);
}

// Reads the digits at text into value; false when there are none or they
// do not fit 64 bits. text moves past them.
bool ReadNumber(const char*& text, _qword& value)
{
    const char* start = text;
    value = 0;
    for (; *text >= '0' && *text <= '9'; text++)
    {
        if (value > (~(_qword) 0 - 9) / 10)
            return _false;
        value = value * 10 + (_qword) (*text - '0');
    }
    return text != start;
}

// True when the Content-Range of a partial answer ("bytes first-last/total"
// or ".../*") starts at the byte the attempt asked for and, when an earlier
// answer gave the resource's total, names the same total. The total learnt
// is kept for later attempts, the span named in mAttemptSpan.
bool IsAskedRange(WebTransferRequest* request, CURL* curl)
{
    curl_header* header = _null;
    if (curl_easy_header(curl, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || header == _null ||
        header->value == _null)
        return _false;
    const char* text = header->value;
    while (*text == ' ')
        text++;
    if (_strnicmp(text, "bytes", 5) != 0)
        return _false;
    text += 5;
    while (*text == ' ')
        text++;
    _qword first = 0, last = 0, total = _UNLIMITED;
    if (!ReadNumber(text, first) || *text++ != '-' || !ReadNumber(text, last) || *text++ != '/')
        return _false;
    if (*text == '*')
        text++;
    else if (!ReadNumber(text, total) || total <= last)
        return _false;
    if (*text != 0 || first != request->mAttemptStart || last < first)
        return _false;
    if (total != _UNLIMITED)
    {
        if (request->mResourceTotal != _UNLIMITED && total != request->mResourceTotal)
            return _false;
        request->mResourceTotal = total;
    }
    request->mAttemptSpan = last - first + 1;
    return _true;
}

// Refuses a partial answer whose body is not the span its Content-Range
// names (a server that sends the whole resource under the range's header):
// which of its bytes are the range's cannot be told.
void RefuseOtherRange(WebTransferRequest* request)
{
    LogFailure(L"[WS] Web download answered another range : %ls (bytes %u-)",
               WebAddress::ForLog(StringPtr(request->mUrl)).Get(), request->mAttemptStart);
    request->mAttemptState = _ATTEMPT_WRONG_RANGE;
}

// Looks at the answer before its first byte is taken: only a 2xx body is
// the resource's. A 200 to a request with a range holds the whole resource,
// so the requested part is cut out of it; a 206 must hold the range asked.
void ClassifyAnswer(WebTransferRequest* request, CURL* curl)
{
    long code = ResponseCode(curl);
    if (!IsSuccessCode(code))
    {
        request->mAttemptState = _ATTEMPT_DROP;
        return;
    }
    if (code == 206 && !IsAskedRange(request, curl))
    {
        RefuseOtherRange(request);
        return;
    }
    _qword length = request->mAttemptLimit;
    request->mAttemptSkip = (code == 200 && request->mAttemptRanged) ? request->mAttemptStart : 0;
    request->mAttemptState = _ATTEMPT_DELIVER;

    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced < 0)
        return;
    request->mAttemptAnnounced = (_qword) announced;
    if (code == 206 && (_qword) announced != request->mAttemptSpan)
    {
        RefuseOtherRange(request);
        return;
    }
    if (code == 200)
        request->mResourceTotal = (_qword) announced;
    _qword expected = (_qword) announced > request->mAttemptSkip ? (_qword) announced - request->mAttemptSkip : 0;
    if (expected > length)
        expected = length;
    request->mAttemptExpected = expected;
    if (request->mTarget != _null && (_qword) request->mReceivedBefore + expected > sLimits.mLargestBody)
    {
        LogFailure(L"[WS] Web download too large : %ls (%lld bytes, %u allowed)",
                   WebAddress::ForLog(StringPtr(request->mUrl)).Get(),
                   (long long) announced, sLimits.mLargestBody);
        request->mAttemptState = _ATTEMPT_TOO_LARGE;
        return;
    }
    if ((_qword) request->mReceivedBefore + expected > 0xFFFFFFFFull)
    {
        LogFailure(L"[WS] Web download too large : %ls (%lld bytes)",
                   WebAddress::ForLog(StringPtr(request->mUrl)).Get(), (long long) announced);
        request->mAttemptState = _ATTEMPT_TOO_LARGE;
    }
}

// Appends bytes to the attempt's block. Its first block holds the announced
// length (and a sixteenth more); a longer body grows it by doubling. The room
// beyond the length is never written unless needed: it lets the block serve
// a later range of about the same size (ReuseTargetBlock). False when no
// memory is left.
bool Keep(WebTransferRequest* request, const char* data, _dword count)
{
    MemBuffer& attempt = request->mAttemptBytes;
    if (attempt.GetRoom() == 0)
    {
        _qword room = request->mAttemptExpected < _PRESIZE_LIMIT ? request->mAttemptExpected : _PRESIZE_LIMIT;
        room += room / _ROOM_SHARE;
        if (room < _FIRST_BLOCK)
            room = _FIRST_BLOCK;
        if (!attempt.Reserve((_dword) room))
            return _false;
    }
    return attempt.Append(data, count);
}

// Hands bytes of the resource to the target; false to abort the transfer.
bool Deliver(WebTransferRequest* request, const char* data, _dword count)
{
    if (request->mView != _null)
    {
        // More than the range asked for is not taken.
        if (!request->mView->Write(request->mReceivedBefore + request->mReceivedThisAttempt, data, count))
        {
            request->mAttemptState = _ATTEMPT_TOO_LARGE;
            return _false;
        }
    }
    else if (request->mTarget != _null)
    {
        if (!Keep(request, data, count))
            return _false;
    }
    else if (request->mCallback != _null)
    {
        request->mCallback(data, count, request->mReceivedThisAttempt, request->mUserA, request->mUserB);
    }
    request->mReceivedThisAttempt += count;
    return _true;
}

// True when the attempt has every byte it asked for (its closed range, or
// the resource's end when an answer gave its total) from a whole body that
// has not said that it ends there: its length is unknown or larger. A
// partial answer is not ended early: which of its bytes are the range is
// known only once it ends with its span.
bool IsWholeBeforeTheEnd(const WebTransferRequest* request)
{
    if (request->mAttemptSpan != _UNLIMITED)
        return _false;
    bool whole = request->mAttemptLimit == 0 ||
                 (request->mResourceTotal != _UNLIMITED &&
                  (_qword) request->mAttemptStart + request->mReceivedThisAttempt >= request->mResourceTotal &&
                  request->mAttemptSkip == 0);
    return whole && (request->mAttemptAnnounced == _UNLIMITED || request->mAttemptSeen < request->mAttemptAnnounced);
}

// Of a whole body, no byte past the resource's end as an answer gave it is
// taken (a body that goes on after it is not the resource's).
_qword WithinResource(const WebTransferRequest* request, _qword take)
{
    if (request->mAttemptSpan != _UNLIMITED || request->mResourceTotal == _UNLIMITED)
        return take;
    _qword position = (_qword) request->mAttemptStart + request->mReceivedThisAttempt;
    _qword left = request->mResourceTotal > position ? request->mResourceTotal - position : 0;
    return take < left ? take : left;
}

size_t WriteCallback(char* data, size_t size, size_t count, void* user)
{
    WebTransferRequest* request = static_cast<WebTransferRequest*>(user);
    size_t total = size * count;
    // Whatever the answer's framing, its bytes tell that it came (the count
    // stops growing at a gigabyte).
    HandleData* handle = DataOf(static_cast<CURL*>(request->mHandle));
    if (handle != _null && handle->mOutcome != _null && handle->mOutcome->mReceived < 0x40000000)
        InterlockedExchangeAdd(&handle->mOutcome->mReceived, (long) (total < 0x10000000 ? total : 0x10000000));
    if (request->mAttemptState == _ATTEMPT_UNKNOWN)
        ClassifyAnswer(request, static_cast<CURL*>(request->mHandle));
    if (request->mAttemptState == _ATTEMPT_DROP)
        return total;
    if (request->mAttemptState == _ATTEMPT_TOO_LARGE || request->mAttemptState == _ATTEMPT_WRONG_RANGE ||
        request->mAttemptState == _ATTEMPT_TOO_SLOW || request->mAttemptState == _ATTEMPT_WHOLE)
        return 0;
    request->mAttemptSeen += total;
    if (request->mAttemptSeen > request->mAttemptSpan)
    {
        // A body of unannounced length ran past its span: what this answer
        // gave is not the range, and none of it stays.
        RefuseOtherRange(request);
        if (request->mView != _null && request->mReceivedThisAttempt != 0)
        {
            request->mView->Restart();
            request->mReceivedBefore = 0;
        }
        request->DiscardAttempt();
        return 0;
    }

    size_t skip = request->mAttemptSkip < total ? (size_t) request->mAttemptSkip : total;
    request->mAttemptSkip -= skip;
    _qword take = total - skip;
    if (take > request->mAttemptLimit)
        take = request->mAttemptLimit;
    take = WithinResource(request, take);
    if (take != 0)
    {
        _qword largest = request->mTarget != _null ? sLimits.mLargestBody : 0xFFFFFFFFull;
        if ((_qword) request->mReceivedBefore + request->mReceivedThisAttempt + take > largest)
        {
            LogFailure(L"[WS] Web download too large : %ls", WebAddress::ForLog(StringPtr(request->mUrl)).Get());
            request->mAttemptState = _ATTEMPT_TOO_LARGE;
            return 0;
        }
        if (request->mAttemptLimit != _UNLIMITED)
            request->mAttemptLimit -= take;
        if (!Deliver(request, data + skip, (_dword) take))
            return 0;
    }
    if (!IsWholeBeforeTheEnd(request))
        return total;
    // The rest of the answer is not waited for (a body that does not end,
    // or the whole resource sent for a range).
    request->mAttemptState = _ATTEMPT_WHOLE;
    return 0;
}

// True when the attempt has run longer than its size allows (a minute plus
// its size at the deadline speed); attempts of unknown size have no deadline.
bool IsPastDeadline(const WebTransferRequest* request)
{
    _qword size = request->mAttemptExpected;
    if (size == 0)
        return _false;
    _qword speed = sLimits.mDeadlineBytesPerSecond != 0 ? sLimits.mDeadlineBytesPerSecond : 1;
    _qword allowed = (_qword) sLimits.mDeadlineSeconds * 1000 + size * 1000 / speed;
    return (_qword) (GetTickCount() - request->mAttemptTick) > allowed;
}

// True while the attempt runs above the low-speed floor: its bytes since
// the older of two marks that lie a low-speed window apart (since its start
// during its first window) came at least at the floor's speed.
bool IsAboveFloor(WebTransferRequest* request, _qword received)
{
    _dword now = GetTickCount();
    if (now - request->mSpeedMarkTick >= sLimits.mLowSpeedSeconds * 1000)
    {
        request->mSpeedPastTick = request->mSpeedMarkTick;
        request->mSpeedPastBytes = request->mSpeedMarkBytes;
        request->mSpeedMarkTick = now;
        request->mSpeedMarkBytes = received;
    }
    _qword elapsed = now - request->mSpeedPastTick;
    _qword bytes = received > request->mSpeedPastBytes ? received - request->mSpeedPastBytes : 0;
    return elapsed == 0 || bytes * 1000 >= (_qword) sLimits.mLowSpeedBytes * elapsed;
}

int ProgressCallback(void* user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t)
{
    WebTransferRequest* request = static_cast<WebTransferRequest*>(user);
    if (request->mAttemptState == _ATTEMPT_TOO_SLOW)
        return 42;
    // Past its deadline an attempt is cut only once it no longer keeps
    // above the floor: a slow link that is still bringing the body may take
    // its time.
    bool aboveFloor = IsAboveFloor(request, received > 0 ? (_qword) received : 0);
    if (!aboveFloor && IsPastDeadline(request))
    {
        LogFailure(L"[WS] Web download too slow : %ls (%llu bytes in %u ms)",
                   WebAddress::ForLog(StringPtr(request->mUrl)).Get(),
                   (unsigned long long) ((_qword) request->mReceivedBefore + request->mReceivedThisAttempt),
                   (unsigned) (GetTickCount() - request->mAttemptTick));
        request->mAttemptState = _ATTEMPT_TOO_SLOW;
        return 42;
    }
    // Only the answer that carries the resource counts.
    if (expected != 0 && request->mAttemptState == _ATTEMPT_DELIVER)
    {
        double fraction = ((double) received + request->mReceivedBefore) /
                          ((double) expected + request->mReceivedBefore);
        float value = fraction < 0.9999 ? (float) fraction : 0.9999f;
        StoreProgress(request->mProgress, value);
    }
    if (request->mOwner != _null && request->mOwner->IsStopped())
    {
        LogTrace(L"[WS] Web download aborted at thread 0x%p",
                 (void*) (uintptr_t) request->mOwner->GetThreadId());
        return 42;
    }
    return 0;
}

enum Preparation
{
    _PREPARED,      // the handle is set for the attempt
    _RANGE_DONE,    // earlier attempts delivered the whole range
    _UNREACHABLE,   // the range cannot be expressed in 32-bit offsets
};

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
    curl_easy_setopt(curl, CURLOPT_URL, ToUtf8(text, _URL_BYTES, url));
    // The cookies were read for the request's own site: a redirect to
    // another origin goes without them.
    bool cookie = !request->mCookie.IsEmpty() &&
                  (url.Get() == request->mUrl.Get() || IsSameSite(url, StringPtr(request->mUrl)));
    curl_easy_setopt(curl, CURLOPT_COOKIE, cookie ? ToUtf8(text, _URL_BYTES, request->mCookie) : _null);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, request);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteCallback);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, (long) sLimits.mLowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (long) sLimits.mLowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    // Reports are always on: they also keep the attempt's deadline.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);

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
    return request->mAttemptState == _ATTEMPT_DELIVER && request->mAttemptSkip == 0;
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
    return WebTransfer::ReadRetryAfter(header->value, time(_null), sLimits.mLongestRetryPause);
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
    if (data == _null || data->mOutcome == _null)
        return;
    WebTransferOutcome* outcome = data->mOutcome;
    InterlockedExchange(&outcome->mCode, code);
    InterlockedExchange(&outcome->mError, (long) request->mError);
    InterlockedExchange(&outcome->mRetryAfter, (long) request->mRetryAfter);
    InterlockedIncrement(&outcome->mAttempts);
}

// After a failed attempt: a redirect remembered for the request's URL led
// somewhere wrong, so it is forgotten with whatever came from there.
void ForgetFailedRedirect(HandleData* data, WebTransferRequest* request)
{
    if (data == _null || !data->mRedirects.Forget(request->mUrl))
        return;
    LogTrace(L"[WS] Web redirect forgotten : %ls", WebAddress::ForLog(StringPtr(request->mUrl)).Get());
    if (request->mTarget != _null)
        request->mTarget->Clear();
    if (request->mView != _null)
        request->mView->Restart();
    request->mReceivedBefore = 0;
    request->mResourceTotal = _UNLIMITED;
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
    if (request->mTarget != _null)
        request->mTarget->Clear();
    if (request->mView != _null)
        request->mView->Restart();
    request->mReceivedBefore = 0;
    request->mResourceTotal = _UNLIMITED;
    request->mHandle = curl;
    return _true;
}

// Ends a request queued on a multi handle: its target receives what came,
// its progress the outcome; then it is destroyed.
void FinishPending(HandleData* data, bool succeeded)
{
    WebTransferRequest* request = data->mPending;
    data->mPending = _null;
    data->mPendingDone = 0;
    CompleteTarget(request);
    StoreProgress(request->mProgress, succeeded ? 1.0f : 0.0f);
    delete request;
}

// Makes the request the handle's pending one (a different one still pending
// ends as failed) and, when asked, starts its transfer on the multi handle.
void QueueOnMulti(WebTransferRequest* request, CURL* curl, HandleData* data, bool start)
{
    if (data->mPending != _null && data->mPending != request)
        FinishPending(data, _false);
    curl_multi_remove_handle(data->mMulti, curl);
    if (start)
        curl_multi_add_handle(data->mMulti, curl);
    data->mPending = request;
    data->mPendingDone = 0;
    data->mPendingResult = CURLE_OK;
}

// Reads the completion messages: the handle's own transfer is noted, the
// fire-and-forget transfers are cleaned up.
void CollectFinished(CURL* curl, HandleData* data)
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(data->mMulti, &left))
    {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* finished = message->easy_handle;
        if (finished == curl)
        {
            data->mPendingDone = 1;
            data->mPendingResult = message->data.result;
            continue;
        }
        curl_multi_remove_handle(data->mMulti, finished);
        curl_easy_cleanup(finished);
        data->mDetached.Remove(finished);
    }
}

// True when the failed attempt still moved the download on: it brought bytes
// and was not stopped for being too slow.
bool AttemptProgressed(const WebTransferRequest* request, _dword keptBefore)
{
    return request->mReceivedBefore > keptBefore && request->mAttemptState != _ATTEMPT_TOO_SLOW;
}

// Slices of a pause between which a worker looks whether its host served
// another request meanwhile.
const _dword _PAUSE_SLICE = 250;

// Waits out the pause after a failed attempt; a success of another request
// of the same host ends it early (the host serves again; a server's own
// Retry-After is kept, though). True when the worker was stopped.
bool WaitOutPause(WorkerThread* worker, const WebTransferRequest* request, _dword wait)
{
    _dword successes = WebTransfer::GetHostSuccesses(request->mUrl);
    _dword start = GetTickCount();
    for (;;)
    {
        _dword waited = GetTickCount() - start;
        if (waited >= wait)
            return _false;
        _dword slice = wait - waited < _PAUSE_SLICE ? wait - waited : _PAUSE_SLICE;
        if (worker->WaitForStop(slice))
            return _true;
        if (waited + slice >= request->mRetryAfter && WebTransfer::GetHostSuccesses(request->mUrl) != successes)
            return _false;
    }
}

// The attempts of a worker-form download, with their pauses, until it is in,
// gives up or the worker stops; true when it is in. Every failed attempt
// counts and waits its pause, except that the first one that brought bytes
// (and was not too slow) resumes at once.
bool RunAttempts(WorkerThread* worker, WebTransferRequest* request)
{
    request->mOwner = worker;
    DoublingPause pause(sLimits.mFirstRetryPause, sLimits.mLongestRetryPause);
    _dword failures = 0;
    bool resumed = _false;
    while (!worker->IsStopped())
    {
        _dword kept = request->mReceivedBefore;
        if (WebTransfer::Perform(request))
            return _true;
        HandleData* data = DataOf(static_cast<CURL*>(request->mHandle));
        if (!resumed && request->mRetryAfter == 0 && AttemptProgressed(request, kept))
        {
            resumed = _true;
            continue;
        }
        failures++;
        if (data != _null && data->mAttemptLimit != 0 && failures >= data->mAttemptLimit)
        {
            if (data->mOutcome != _null)
                InterlockedExchange(&data->mOutcome->mGaveUp, 1);
            return _false;
        }
        // A server that asks for a longer pause gets it.
        _dword wait = pause.Take();
        if (request->mRetryAfter > wait)
            wait = request->mRetryAfter;
        if (WaitOutPause(worker, request, wait))
            return _false;
    }
    return _false;
}

bool DownloadTask(WorkerThread* worker, uintptr_t a, uintptr_t)
{
    WebTransferRequest* request = reinterpret_cast<WebTransferRequest*>(a);
    RunAttempts(worker, request);
    delete request;
    return _false;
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
}

WorkerThread* StartDownload(WebTransferRequest* request, _dword timeout)
{
    if (request->mTarget != _null)
        request->mTarget->Clear();
    HandleData* data = DataOf(static_cast<CURL*>(request->mHandle));
    ResetOutcome(data);
    if (timeout != 0)
    {
        WebTransfer::Perform(request);
        delete request;
        return _null;
    }
    if (data != _null && data->mMulti != _null)
    {
        WebTransfer::Perform(request);
        return _null;
    }
    WorkerThread* worker = WorkerThread::RunTaskOnNewThread(&DownloadTask, reinterpret_cast<uintptr_t>(request));
    if (worker == _null)
    {
        LogFailure(L"[WS] Web download could not start a worker : %ls",
                   WebAddress::ForLog(StringPtr(request->mUrl)).Get());
        delete request;
    }
    return worker;
}

WebTransferRequest* MakeRequest(StringPtr url, _dword timeout, _dword rangeBegin, _dword rangeEnd,
                                WebTransferHandle handle, StringPtr cookie, float* progress)
{
    StoreProgress(progress, 0.0f);
    WebTransferRequest* request = new (std::nothrow) WebTransferRequest();
    if (request == _null)
    {
        LogFailure(L"[KL] Out of memory");
        return _null;
    }
    request->mUrl.Assign(url);
    request->mCookie.Assign(cookie);
    request->mTimeout = timeout;
    request->mProgress = progress;
    request->mRangeBegin = rangeBegin;
    request->mRangeEnd = rangeEnd;
    request->mHandle = handle;
    return request;
}

// A block that the target owns becomes the attempt's block when it holds the
// whole range, so that the bytes go into pages in use rather than fresh ones;
// a smaller one is freed (growing it would copy it into fresh pages when the
// range is nearly in). Its room may exceed the bytes it holds (see Keep).
// The target is emptied.
void ReuseTargetBlock(WebTransferRequest* request, MemBuffer* target)
{
    if (target->mOwned && target->GetData() != _null)
    {
        _dword begin = request->mRangeBegin == WebTransfer::_OPEN ? 0 : request->mRangeBegin;
        bool closed = request->mRangeEnd != WebTransfer::_OPEN && request->mRangeEnd > begin;
        _qword length = closed ? (_qword) request->mRangeEnd - begin : 0;
        if (target->GetRoom() >= length)
        {
            request->mAttemptBytes.MoveFrom(*target);
            request->mAttemptBytes.Truncate(0);
        }
    }
    target->Clear();
}

// Runs once a pass: fetches every released range in turn; stays queued
// (the worker sleeps until Release wakes it) while ranges are left.
bool RangesTask(WorkerThread* worker, uintptr_t a, uintptr_t)
{
    WebRangeList* list = reinterpret_cast<WebRangeList*>(a);
    WebTransferHandle handle = list->mHandle;
    while (!worker->IsStopped() && list->mNext < list->mRanges.GetLength() &&
           list->mNext < (_dword) InterlockedCompareExchange(&list->mReleased, 0, 0))
    {
        const WebRange& range = list->mRanges[list->mNext];
        WebTransferRequest* request = MakeRequest(list->mUrl, 0, range.mBegin, range.mEnd, handle,
                                                  list->mCookie, range.mProgress);
        if (request == _null)
            return _true;
        // The range is taken as it stands: a view comes no later.
        void* view = InterlockedCompareExchangePointer(const_cast<void**>(&range.mView), &sRangeBegun, _null);
        request->mView = view != _null ? static_cast<WebRangeView*>(view) : _null;
        request->mTarget = request->mView == _null ? range.mTarget : _null;
        if (range.mKept != 0 && (request->mView != _null || (request->mTarget != _null &&
                                                              request->mTarget->GetSize() == range.mKept)))
        {
            // The attempts resume after the bytes an earlier try brought.
            request->mReceivedBefore = range.mKept;
            if (request->mTarget != _null)
                request->mTarget->Seek((int) range.mKept);
        }
        else if (request->mTarget != _null)
        {
            ReuseTargetBlock(request, request->mTarget);
        }
        bool fetched = RunAttempts(worker, request);
        delete request;
        if (view != _null)
            static_cast<WebRangeView*>(view)->End(fetched);
        if (!fetched)
            return _false;
        list->mNext++;
    }
    return !worker->IsStopped() && list->mNext < list->mRanges.GetLength();
}

size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// Runs the prepared attempt in this thread: on the handle's own multi handle,
// made at its first transfer and kept with the connection, or as libcurl's
// easy transfer when the handle has no record or no multi handle can be made.
CURLcode RunNow(CURL* curl, HandleData* data)
{
    if (data != _null && data->mLoop == _null)
        data->mLoop = WebTransferLoop::Create();
    if (data == _null || data->mLoop == _null)
        return curl_easy_perform(curl);
    return data->mLoop->Run(curl);
}

} // namespace

WebTransferRequest::WebTransferRequest()
    : mTarget(_null), mView(_null), mCallback(_null), mUserA(0), mUserB(0), mOwner(_null), mTimeout(0),
      mProgress(_null), mReceivedBefore(0), mReceivedThisAttempt(0), mRangeBegin(0),
      mRangeEnd(WebTransfer::_OPEN), mHandle(_null),
      mAttemptTick(0), mAttemptStart(0), mAttemptRanged(0), mAttemptState(_ATTEMPT_UNKNOWN), mAttemptSkip(0),
      mAttemptLimit(_UNLIMITED), mAttemptExpected(0), mAttemptSpan(_UNLIMITED), mAttemptSeen(0),
      mResourceTotal(_UNLIMITED), mAttemptAnnounced(_UNLIMITED), mSpeedMarkTick(0), mSpeedMarkBytes(0),
      mSpeedPastTick(0), mSpeedPastBytes(0), mError(_WEB_FINE), mRetryAfter(0)
{
}

WebTransferRequest::~WebTransferRequest()
{
    DiscardAttempt();
}

void WebTransferRequest::DiscardAttempt()
{
    mAttemptBytes.Clear();
    mReceivedThisAttempt = 0;
}

namespace WebTransfer
{

WebTransferHandle CreateHandle(bool withMulti)
{
    EnsureCurl();
    CURL* curl = curl_easy_init();
    if (curl == _null)
    {
        LogFailure(L"[WS] libcurl gave no handle");
        return _null;
    }
    HandleData* data = new (std::nothrow) HandleData();
    if (data == _null)
    {
        curl_easy_cleanup(curl);
        LogFailure(L"[KL] Out of memory");
        return _null;
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    // Each receive takes up to this much of what has arrived; with libcurl's
    // 16 KB default a 64 KB range costs four rounds of socket calls.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    data->mHeaders = curl_slist_append(_null, "Accept: */*");
    if (data->mHeaders != _null)
    {
        curl_slist* list = curl_slist_append(data->mHeaders, "Connection: Keep-Alive");
        if (list != _null)
            data->mHeaders = list;
    }
    curl_easy_setopt(curl, CURLOPT_PRIVATE, data);
    if (withMulti)
    {
        data->mMulti = curl_multi_init();
        if (data->mMulti == _null)
        {
            DestroyHandle(curl);
            LogFailure(L"[WS] libcurl gave no multi handle");
            return _null;
        }
    }
    return curl;
}

void DestroyHandle(WebTransferHandle handle)
{
    CURL* curl = static_cast<CURL*>(handle);
    if (curl == _null)
        return;
    HandleData* data = DataOf(curl);
    if (data != _null)
    {
        if (data->mMulti != _null)
        {
            curl_multi_remove_handle(data->mMulti, curl);
            for (_dword i = 0; i < data->mDetached.GetLength(); i++)
            {
                curl_multi_remove_handle(data->mMulti, data->mDetached[i]);
                curl_easy_cleanup(data->mDetached[i]);
            }
            curl_multi_cleanup(data->mMulti);
        }
        // Closes the connection kept for the next synchronous transfer.
        delete data->mLoop;
        // The owner of a queued request may have let its target go already.
        delete data->mPending;
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, _null);
        curl_slist_free_all(data->mHeaders);
        delete data;
    }
    curl_easy_cleanup(curl);
}

void AddHeader(WebTransferHandle handle, StringPtr line)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data == _null || line.Length() == 0)
        return;
    char text[_HEADER_BYTES];
    curl_slist* list = curl_slist_append(data->mHeaders, ToUtf8(text, _HEADER_BYTES, line));
    if (list == _null)
    {
        LogFailure(L"[KL] Out of memory");
        return;
    }
    // A list that got a new head must be handed over again.
    if (list != data->mHeaders)
        data->mHeadersApplied = 0;
    data->mHeaders = list;
}

void SetUserData(WebTransferHandle handle, WorkerThread* owner)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data != _null)
        data->mOwner = owner;
}

void SetOutcome(WebTransferHandle handle, WebTransferOutcome* outcome)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data != _null)
        data->mOutcome = outcome;
}

WebTransferOutcome ReadOutcome(const WebTransferOutcome& outcome)
{
    WebTransferOutcome copy;
    volatile long* fields[] = {const_cast<volatile long*>(&outcome.mAttempts),
                               const_cast<volatile long*>(&outcome.mCode),
                               const_cast<volatile long*>(&outcome.mError),
                               const_cast<volatile long*>(&outcome.mGaveUp),
                               const_cast<volatile long*>(&outcome.mRetryAfter),
                               const_cast<volatile long*>(&outcome.mReceived)};
    volatile long* copies[] = {&copy.mAttempts, &copy.mCode,       &copy.mError,
                               &copy.mGaveUp,   &copy.mRetryAfter, &copy.mReceived};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); i++)
        *copies[i] = InterlockedCompareExchange(fields[i], 0, 0);
    return copy;
}

void SetAttemptLimit(WebTransferHandle handle, _dword limit)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data != _null)
        data->mAttemptLimit = limit;
}

void ForgetRedirect(WebTransferHandle handle, StringPtr url)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data != _null && data->mRedirects.Forget(url))
        LogTrace(L"[WS] Web redirect forgotten : %ls", WebAddress::ForLog(url).Get());
}

const WebTransferLimits& GetLimits()
{
    return sLimits;
}

void SetLimits(const WebTransferLimits& limits)
{
    sLimits = limits;
}

WebTransferLimits DefaultLimits()
{
    return _DEFAULT_LIMITS;
}

WorkerThread* StartDownloadToBuffer(StringPtr url, MemBuffer* target, _dword timeout, _dword rangeBegin,
                                    _dword rangeEnd, WebTransferHandle handle, StringPtr cookie,
                                    float* progress)
{
    WebTransferRequest* request = MakeRequest(url, timeout, rangeBegin, rangeEnd, handle, cookie, progress);
    if (request == _null)
        return _null;
    request->mTarget = target;
    return StartDownload(request, timeout);
}

WorkerThread* StartRanges(WebRangeList* list, WebTransferHandle handle)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data == _null || data->mMulti != _null)
        return _null;
    ResetOutcome(data);
    list->mHandle = handle;
    list->mNext = 0;
    for (_dword i = 0; i < list->mRanges.GetLength(); i++)
        StoreProgress(list->mRanges[i].mProgress, 0.0f);
    WorkerThread* worker = WorkerThread::RunTaskOnNewThread(&RangesTask, reinterpret_cast<uintptr_t>(list));
    if (worker == _null)
        LogFailure(L"[WS] Web download could not start a worker : %ls",
                   WebAddress::ForLog(StringPtr(list->mUrl)).Get());
    return worker;
}

bool AttachView(WebRange& range, WebRangeView* view)
{
    return InterlockedCompareExchangePointer(const_cast<void**>(&range.mView), view, _null) == _null;
}

void Release(WebRangeList* list, WorkerThread* worker, _dword count)
{
    InterlockedExchangeAdd(&list->mReleased, (LONG) count);
    if (worker != _null)
        worker->Wake();
}

WorkerThread* StartDownloadToCallback(StringPtr url, WebDataCallback callback, uintptr_t userA,
                                      uintptr_t userB, _dword timeout, _dword rangeBegin, _dword rangeEnd,
                                      WebTransferHandle handle, StringPtr cookie, float* progress)
{
    WebTransferRequest* request = MakeRequest(url, timeout, rangeBegin, rangeEnd, handle, cookie, progress);
    if (request == _null)
        return _null;
    request->mCallback = callback;
    request->mUserA = userA;
    request->mUserB = userB;
    return StartDownload(request, timeout);
}

bool Perform(WebTransferRequest* request)
{
    if (request == _null)
        return _true;
    bool madeHandle = request->mHandle == _null;
    if (madeHandle)
    {
        request->mHandle = CreateHandle(_false);
        if (request->mHandle == _null)
            return _false;
    }

    bool succeeded = _false;
    long code = 0;
    for (;;)
    {
        CURL* curl = static_cast<CURL*>(request->mHandle);
        HandleData* data = DataOf(curl);
        Preparation preparation = PrepareAttempt(request, curl, data);
        if (data != _null && data->mMulti != _null)
        {
            QueueOnMulti(request, curl, data, preparation == _PREPARED);
            if (preparation == _PREPARED)
                return _true;
            // Nothing to send: the request ends here.
            FinishPending(data, preparation == _RANGE_DONE);
            return preparation == _RANGE_DONE;
        }
        if (preparation == _UNREACHABLE)
            break;
        if (preparation == _RANGE_DONE)
        {
            StoreProgress(request->mProgress, 1.0f);
            succeeded = _true;
            break;
        }
        CURLcode result = RunNow(curl, data);
        code = ResponseCode(curl);
        if (result == CURLE_OK && IsRedirectCode(code) && FollowRedirect(request, curl))
            continue;
        CompleteTarget(request);
        succeeded = AttemptSucceeded(request, curl, result);
        RecordOutcome(data, request, curl, code, result, succeeded);
        if (succeeded)
            WebTransfer::NoteHostSuccess(request->mUrl);
        if (!succeeded)
            ForgetFailedRedirect(data, request);
        if (result == CURLE_OK || succeeded)
            StoreProgress(request->mProgress, succeeded ? 1.0f : 0.0f);
        break;
    }

    if (madeHandle)
    {
        // A redirect may have stored the handle in the request: it goes with
        // this attempt, the request must not keep it.
        String local = GetLocalEndpoint(request->mHandle);
        String remote = GetRemoteEndpoint(request->mHandle);
        LogTrace(L"[WS] Web download finish : %ls <-> %ls (%d)", local.Get(), remote.Get(), (int) code);
        DestroyHandle(request->mHandle);
        request->mHandle = _null;
    }
    return succeeded;
}

bool Pump(WebTransferHandle handle)
{
    CURL* curl = static_cast<CURL*>(handle);
    HandleData* data = DataOf(curl);
    if (data == _null || data->mMulti == _null)
        return _false;

    // curl_multi_wait, unlike select, copes with having no socket to wait on.
    curl_multi_wait(data->mMulti, _null, 0, 0, _null);
    int running = 0;
    curl_multi_perform(data->mMulti, &running);
    CollectFinished(curl, data);

    WebTransferRequest* request = data->mPending;
    if (request == _null)
        return running == 0;
    if (!data->mPendingDone)
        return _false;

    long code = ResponseCode(curl);
    if (data->mPendingResult == CURLE_OK && IsRedirectCode(code) && FollowRedirect(request, curl))
    {
        Perform(request);
        return data->mPending == _null;
    }
    bool succeeded = AttemptSucceeded(request, curl, data->mPendingResult);
    RecordOutcome(data, request, curl, code, data->mPendingResult, succeeded);
    if (succeeded)
        NoteHostSuccess(request->mUrl);
    if (!succeeded)
    {
        // The request's bytes come from the forgotten place: none stay.
        CompleteTarget(request);
        ForgetFailedRedirect(data, request);
    }
    FinishPending(data, succeeded);
    return _true;
}

void SendGet(WebTransferHandle handle, StringPtr url)
{
    HandleData* data = DataOf(static_cast<CURL*>(handle));
    if (data == _null || data->mMulti == _null)
        return;
    CURL* get = curl_easy_init();
    if (get == _null)
    {
        LogFailure(L"[WS] libcurl gave no handle");
        return;
    }
    char text[_URL_BYTES];
    curl_easy_setopt(get, CURLOPT_URL, ToUtf8(text, _URL_BYTES, url));
    // The answer is not looked at (libcurl would print it).
    curl_easy_setopt(get, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(get, CURLOPT_NOSIGNAL, 1L);
    // A server that stalls must not keep reports piling up on the multi
    // handle: the same low-speed limit as every other transfer.
    curl_easy_setopt(get, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(get, CURLOPT_LOW_SPEED_TIME, 10L);
    if (data->mDetached.Add(get) == (_dword) -1 || curl_multi_add_handle(data->mMulti, get) != CURLM_OK)
    {
        data->mDetached.Remove(get);
        curl_easy_cleanup(get);
        LogFailure(L"[WS] Web request could not be queued : %ls", WebAddress::ForLog(url).Get());
    }
}

String GetLocalEndpoint(WebTransferHandle handle)
{
    return Endpoint(static_cast<CURL*>(handle), CURLINFO_LOCAL_IP, CURLINFO_LOCAL_PORT);
}

String GetRemoteEndpoint(WebTransferHandle handle)
{
    return Endpoint(static_cast<CURL*>(handle), CURLINFO_PRIMARY_IP, CURLINFO_PRIMARY_PORT);
}

} // namespace WebTransfer

} // namespace Tavro
