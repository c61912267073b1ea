// WebTransfer: the body and progress callbacks of an attempt.
#include "Platform/Net/WebTransferCallbacks.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "Common/Log.h"
#include "Common/WebAddress.h"
#include "Platform/Net/WebRangeView.h"
#include "Platform/Net/WebTransferLimits.h"
#include "Platform/Net/WebTransferShared.h"
#include "Platform/WorkerThread.h"

namespace Tavro
{

namespace WebTransfer
{

namespace
{

// The first block of an attempt's bytes: the announced length up to this
// (a server cannot make us take more memory up front), else 64 KB.
const _qword _PRESIZE_LIMIT = 256ull * 1024 * 1024;
const _dword _FIRST_BLOCK = 64 * 1024;

// A presized block holds this share more than the announced length: a
// sixteenth.
const _dword _ROOM_SHARE = 16;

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
    if (request->mReceivedThisAttempt == 0 && request->mOnFirstBytes != _null)
        request->mOnFirstBytes(request->mHookUser);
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

// The bytes the attempt asks for: its closed range, or the rest of the
// resource when an answer gave its total; _UNLIMITED when unknown.
_qword AskedBytes(const WebTransferRequest* request)
{
    if (request->mAttemptAsked != _UNLIMITED)
        return request->mAttemptAsked;
    if (request->mResourceTotal == _UNLIMITED || request->mResourceTotal < request->mAttemptStart)
        return _UNLIMITED;
    return request->mResourceTotal - request->mAttemptStart;
}

// True when the attempt has every byte it asked for (its closed range, or
// the resource's end when an answer gave its total) from a body that has not
// said that it ends there: its length is unknown or larger. A partial answer
// whose Content-Range names more than was asked (a span that never ends, say)
// is ended here too: by its own range its first bytes are the ones asked for.
// One that names just those bytes ends by itself, or is refused once it runs
// past them (the whole resource under a range's header).
bool IsWholeBeforeTheEnd(const WebTransferRequest* request)
{
    bool whole = request->mAttemptLimit == 0 ||
                 (request->mResourceTotal != _UNLIMITED &&
                  (_qword) request->mAttemptStart + request->mReceivedThisAttempt >= request->mResourceTotal &&
                  request->mAttemptSkip == 0);
    if (!whole || (request->mAttemptSpan != _UNLIMITED && request->mAttemptSpan <= AskedBytes(request)))
        return _false;
    return request->mAttemptAnnounced == _UNLIMITED || request->mAttemptSeen < request->mAttemptAnnounced;
}

// No byte past the resource's end as an answer gave it is taken (a body
// that goes on after it is not the resource's).
_qword WithinResource(const WebTransferRequest* request, _qword take)
{
    if (request->mResourceTotal == _UNLIMITED)
        return take;
    _qword position = (_qword) request->mAttemptStart + request->mReceivedThisAttempt;
    _qword left = request->mResourceTotal > position ? request->mResourceTotal - position : 0;
    return take < left ? take : left;
}

// An attempt with a first-byte wait of its own notes when its answer began
// (its status line, or its first body byte): the floor's window starts
// there, not at the attempt's start.
void NoteAnswerStart(WebTransferRequest* request, _qword received)
{
    if (request->mFirstByteWait == 0 || request->mAnswerTick != 0)
        return;
    if (received == 0 && ResponseCode(static_cast<CURL*>(request->mHandle)) == 0)
        return;
    _dword now = GetTickCount();
    request->mAnswerTick = now != 0 ? now : 1;
    request->mSpeedMarkTick = now;
    request->mSpeedPastTick = now;
    request->mSpeedMarkBytes = received;
    request->mSpeedPastBytes = received;
}

} // namespace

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
    // A partial answer that says it sends less than its span is not the
    // range; one that says it sends more is taken up to its span (and
    // refused once it runs past it), one that ends before is cut short.
    request->mAttemptAnnounced = (_qword) announced;
    if (code == 206 && (_qword) announced < request->mAttemptSpan)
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
    if (request->mTarget != _null && (_qword) request->mReceivedBefore + expected > GetLimits().mLargestBody)
    {
        LogFailure(L"[WS] Web download too large : %ls (%lld bytes, %u allowed)",
                   WebAddress::ForLog(StringPtr(request->mUrl)).Get(),
                   (long long) announced, GetLimits().mLargestBody);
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
        _qword largest = request->mTarget != _null ? GetLimits().mLargestBody : 0xFFFFFFFFull;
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

int ProgressCallback(void* user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t)
{
    WebTransferRequest* request = static_cast<WebTransferRequest*>(user);
    if (request->mAttemptState == _ATTEMPT_TOO_SLOW)
        return 42;
    // Past its deadline an attempt is cut only once it no longer keeps
    // above the floor: a slow link that is still bringing the body may take
    // its time. An attempt that waited longer than the window for its
    // answer is held to the floor from the answer's start.
    _qword bytes = received > 0 ? (_qword) received : 0;
    NoteAnswerStart(request, bytes);
    bool aboveFloor = IsAboveFloor(request, bytes);
    if (!aboveFloor && (IsPastDeadline(request) || IsPastWindowSinceAnswer(request)))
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
    if (request->mCallOff != _null && InterlockedCompareExchange(request->mCallOff, 0, 0) != 0)
    {
        LogTrace(L"[WS] Web download called off : %ls", WebAddress::ForLog(StringPtr(request->mUrl)).Get());
        return 42;
    }
    if (request->mOwner != _null && request->mOwner->IsStopped())
    {
        LogTrace(L"[WS] Web download aborted at thread 0x%p",
                 (void*) (uintptr_t) request->mOwner->GetThreadId());
        return 42;
    }
    return 0;
}

int AskingCallback(void* user, char*, char*, int, int)
{
    WebTransferRequest* request = static_cast<WebTransferRequest*>(user);
    if (request->mOnAsked != _null)
        request->mOnAsked(request->mHookUser);
    return CURL_PREREQFUNC_OK;
}

size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}
} // namespace WebTransfer

} // namespace Tavro
