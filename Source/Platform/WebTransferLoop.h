// WebTransferLoop: runs one transfer of a libcurl easy handle to its end on a
// multi handle kept for it, waiting on the transfer's own sockets.
//
// curl_easy_perform waits through Winsock events: before every wait it
// selects the events of each socket, polls them once, then waits, enumerates
// and clears the events again, and it watches libcurl's wake-up socket
// besides. One select on the transfer's sockets waits for the same thing in
// a single call, which counts for downloads made of many short requests (each
// 64 KB range is mostly the round trip of its answer). The transfer itself,
// its options, time-outs, speed limits and callbacks, stays libcurl's; the
// kept multi handle keeps the connection for the next transfer, as the one
// that curl_easy_perform keeps inside the easy handle does.
#pragma once

#include <curl/curl.h>

namespace Tavro
{

namespace WebTransferLoop
{

// The longest wait between two steps, ms: as in curl_easy_perform, the
// progress callback (which watches the owner's stop mark) runs at least this
// often while nothing arrives.
const long _LONGEST_WAIT = 1000;

// Adds curl (in no multi handle) to multi, runs the transfer to its end and
// takes curl out again; the result is the transfer's, as curl_easy_perform
// reports it.
CURLcode Run(CURLM* multi, CURL* curl);

} // namespace WebTransferLoop

} // namespace Tavro
