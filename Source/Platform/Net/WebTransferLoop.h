// WebTransferLoop: runs transfers of libcurl easy handles, one at a time, to
// their end on a multi handle of its own, waiting on the transfer's sockets.
//
// curl_easy_perform waits through Winsock events: before every wait it
// selects the events of each socket, polls them once, then waits, enumerates
// and clears the events again, and it watches libcurl's wake-up socket
// besides; after the wait libcurl polls the socket once more to learn what
// it may do. Here one select waits on the sockets that libcurl names through
// its socket callback, and tells libcurl which of them are ready, which
// counts for downloads made of many short requests (each 64 KB range is
// mostly the round trip of its answer). The transfer itself, its options,
// time-outs, speed limits and callbacks, stays libcurl's. The multi handle
// keeps the connection for the next transfer, as the one that
// curl_easy_perform keeps inside the easy handle does.
#pragma once

#include <curl/curl.h>

#include "Common/Types.h"

namespace Tavro
{

class WebTransferLoop
{
public:
    // The longest wait between two steps, ms: the transfer (and with it the
    // progress callback, which watches the owner's stop mark) runs at least
    // this often while nothing arrives, so that the UI thread, which stops
    // downloads that wait on a silent server, waits no longer than this for
    // the stop to be seen.
    static const long _LONGEST_WAIT = 100;

    // A loop with a multi handle of its own; null when libcurl gives none.
    static WebTransferLoop* Create();
    // Closes the connection kept for the next transfer.
    ~WebTransferLoop();

    WebTransferLoop(const WebTransferLoop&) = delete;
    WebTransferLoop& operator=(const WebTransferLoop&) = delete;

    // Adds curl (in no multi handle) to the loop, runs its transfer to the
    // end and takes it out again; the result is the transfer's, as
    // curl_easy_perform reports it.
    CURLcode Run(CURL* curl);

private:
    // Sockets of one transfer that libcurl may name at a time (a connection,
    // and a second address tried beside it).
    static const int _SOCKETS = 8;

    explicit WebTransferLoop(CURLM* multi);
    static int OnSocket(CURL* curl, curl_socket_t socket, int what, void* loop, void* unused);
    static int OnTimer(CURLM* multi, long milliseconds, void* loop);
    bool IsDone(CURL* curl, CURLcode& result);
    long TimeToTimer() const;
    CURLMcode Step();
    CURLMcode Expire();
    CURLMcode Kick();
    CURLMcode Act(curl_socket_t socket, int events);

    CURLM*        mMulti;
    curl_socket_t mSockets[_SOCKETS];
    int           mWanted[_SOCKETS];  // CURL_POLL_IN, _OUT or _INOUT
    int           mSocketCount;
    bool          mOverflow;          // libcurl named more sockets than the table holds
    int           mRunning;           // transfers running after the last step
    bool          mTimerSet;
    long long     mTimerDue;          // performance-counter value
    long long     mFrequency;         // performance-counter ticks a second
};

} // namespace Tavro
