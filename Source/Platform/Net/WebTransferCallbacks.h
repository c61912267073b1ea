// WebTransfer: what libcurl calls during an attempt: the body's bytes, which
// are looked at first (only a 2xx answer for the range asked is the
// resource's) and then handed to the target, the view or the callback; the
// progress reports, which keep the attempt's speed floor and deadline and
// its owner's stop mark; and a sink for answers nobody reads.
#pragma once

#include <curl/curl.h>

#include <cstddef>

#include "Platform/Net/WebTransfer.h"

namespace Tavro
{

namespace WebTransfer
{

// Decides from the answer's status and headers what the attempt does with
// its body (AttemptState): a 200 to a ranged request has the range cut out
// of it, a 206 must name the range asked, and a body held in memory may not
// exceed the largest body.
void ClassifyAnswer(WebTransferRequest* request, CURL* curl);

// CURLOPT_WRITEFUNCTION with the request as its data; a count other than
// size * count ends the attempt.
size_t WriteCallback(char* data, size_t size, size_t count, void* user);

// CURLOPT_XFERINFOFUNCTION with the request as its data; non-zero aborts.
int ProgressCallback(void* user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t);

// CURLOPT_PREREQFUNCTION with the request as its data: the connection is
// there and the request goes out once it returns.
int AskingCallback(void* user, char*, char*, int, int);

// CURLOPT_WRITEFUNCTION that takes and drops every byte.
size_t DiscardBody(char*, size_t size, size_t count, void*);

} // namespace WebTransfer

} // namespace Tavro
