// WebTransfer: what the transfer's files share: the record a handle keeps,
// the states of an attempt, the texts handed to libcurl and the progress
// value's store.
#pragma once

#include <curl/curl.h>

#include "Common/Array.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/Net/RedirectCache.h"
#include "Platform/Net/WebTransfer.h"

namespace Tavro
{

class WebTransferLoop;

namespace WebTransfer
{

// Cut sizes of texts handed to libcurl, the terminator included.
const _dword _URL_BYTES = 4096;
const _dword _HEADER_BYTES = 1024;

const _qword _UNLIMITED = ~(_qword) 0;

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
    _dword              mFirstByteWait = 0;   // see SetFirstByteWait
    _byte               mOneAtATime = 0;      // its server refused a second range in flight
    _byte               mTwoAtATime = 0;      // its server refused a third
                                              // (WebRangeLanes): range lists go one at a time
    WebEndNotice        mEndNotice = _null;   // see SetEndNotice
    void*               mEndUser = _null;
    WorkerThread*       mSpare = _null;       // see KeepSpareWorker
};

// The record of a handle; null for null or a handle without one.
HandleData* DataOf(CURL* curl);

// A new handle without a multi handle that sends what the given one sends
// (its header lines) and reports to the same outcome record with the same
// attempt limit and first-byte wait; its redirects and connection are its
// own. Null, with a logged line, when none can be made.
WebTransferHandle CreateHandleLike(WebTransferHandle handle);

// UTF-8 text as a String of at most maxChars characters; empty for null.
String FromUtf8(const char* text, _dword maxChars);

// Writes the value to the progress float (null: nothing) by atomic exchange.
void StoreProgress(float* progress, float value);

// The HTTP status of the handle's last answer; 0 when none came.
long ResponseCode(CURL* curl);

// 2xx, and the redirect statuses that are followed (301, 302, 303, 307, 308).
bool IsSuccessCode(long code);
bool IsRedirectCode(long code);

} // namespace WebTransfer

} // namespace Tavro
