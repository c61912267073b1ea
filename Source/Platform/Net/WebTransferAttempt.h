// WebTransfer: one attempt of a download: setting the handle up for it,
// judging how it ended and telling the request and the handle's outcome
// record, handing its bytes to the target, and following or forgetting
// redirects.
#pragma once

#include <curl/curl.h>

#include "Platform/Net/WebTransfer.h"
#include "Platform/Net/WebTransferShared.h"

namespace Tavro
{

namespace WebTransfer
{

enum Preparation
{
    _PREPARED,      // the handle is set for the attempt
    _RANGE_DONE,    // earlier attempts delivered the whole range
    _UNREACHABLE,   // the range cannot be expressed in 32-bit offsets
};

// Sets every per-request option of the handle for the request's next
// attempt (the URL a remembered redirect leads to, cookies only for the
// request's own site, the rest of the range, the limits and callbacks) and
// resets the attempt's state.
Preparation PrepareAttempt(WebTransferRequest* request, CURL* curl, HandleData* data);

// True when the attempt got the resource: a 2xx answer received whole, or
// the range in before the answer ended.
bool AttemptSucceeded(WebTransferRequest* request, CURL* curl, CURLcode result);

// Sets the request's mError, mRetryAfter and mCode and, unless the request
// holds its outcome, reports the attempt to the handle's outcome record
// (data may be null).
void RecordOutcome(HandleData* data, WebTransferRequest* request, CURL* curl, long code, CURLcode result,
                   bool succeeded);

// Reports the request's last attempt, as RecordOutcome judged it, to the
// handle's outcome record (data may be null).
void PublishOutcome(HandleData* data, const WebTransferRequest* request);

// Clears the handle's outcome record (data may be null).
void ResetOutcome(HandleData* data);

// After a failed attempt, forgets a redirect remembered for the request's
// URL together with everything that came from there.
void ForgetFailedRedirect(HandleData* data, WebTransferRequest* request);

// Moves the attempt's bytes to the end of the target (a view holds them in
// place already); later attempts resume after them.
void CompleteTarget(WebTransferRequest* request);

// Remembers the answer's redirect for the request's URL and drops what
// earlier attempts brought; false when there is none or it may not be
// followed (a loop, or too many).
bool FollowRedirect(WebTransferRequest* request, CURL* curl);

} // namespace WebTransfer

} // namespace Tavro
