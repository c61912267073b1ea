// WebTransfer: successes per host.
#include "Platform/Net/WebHostSuccess.h"

#include <windows.h>

#include <curl/curl.h>

#include <cstdio>
#include <cstring>

#include "Common/StringEncoding.h"

namespace Tavro
{

namespace
{

// Hosts remembered; past these the oldest entry gives way.
const _dword _HOSTS = 32;
// This size includes the terminator; HostOf fails for any text that does not fit, so the strcpy in
// NoteHostSuccess always fits.
const _dword _HOST_BYTES = 288;

struct HostEntry
{
    // Find also compares unused entries, but HostOf never yields empty text: the format always
    // contains at least ":".
    char   mHost[_HOST_BYTES]; // "host:port" as libcurl reads it; empty: unused
    _dword mSuccesses;
};

HostEntry sHosts[_HOSTS];
// The slot a new host takes next; it wraps at _HOSTS, so the 33rd new host overwrites the first
// slot and its count.
_dword sNextEntry;
// Readers of counts take the lock shared; NoteHostSuccess takes it exclusive, because it may claim
// a slot.
SRWLOCK sHostLock = SRWLOCK_INIT;

// "host:port" of the address as libcurl reads it; false when it has none.
bool HostOf(StringPtr url, char* host, size_t size)
{
    CURLU* parsed = curl_url();
    if (parsed == _null)
        return _false;
    char text[4096];
    StringEncoding::WideToUtf8(text, sizeof(text), url.Get());
    char* name = _null;
    char* port = _null;
    bool read = curl_url_set(parsed, CURLUPART_URL, text, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) ==
                    CURLUE_OK &&
                curl_url_get(parsed, CURLUPART_HOST, &name, 0) == CURLUE_OK &&
                curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (read)
    {
        int length = snprintf(host, size, "%s:%s", name, port);
        read = length > 0 && (size_t) length < size;
    }
    // curl_free ignores null, so these frees are right even when a get failed before setting its
    // pointer.
    curl_free(name);
    curl_free(port);
    curl_url_cleanup(parsed);
    return read;
}

HostEntry* Find(const char* host)
{
    for (HostEntry& entry : sHosts)
    {
        // The match ignores case, so host names that differ only in letter case share one count.
        if (_stricmp(entry.mHost, host) == 0)
            return &entry;
    }
    return _null;
}

} // namespace

namespace WebTransfer
{

_dword GetHostSuccesses(StringPtr url)
{
    char host[_HOST_BYTES];
    if (!HostOf(url, host, sizeof(host)))
        return 0;
    AcquireSRWLockShared(&sHostLock);
    HostEntry* entry = Find(host);
    _dword successes = entry != _null ? entry->mSuccesses : 0;
    ReleaseSRWLockShared(&sHostLock);
    return successes;
}

void NoteHostSuccess(StringPtr url)
{
    char host[_HOST_BYTES];
    if (!HostOf(url, host, sizeof(host)))
        return;
    AcquireSRWLockExclusive(&sHostLock);
    HostEntry* entry = Find(host);
    if (entry == _null)
    {
        // The slot is taken in ring order whatever its count, and its earlier host's successes are
        // lost.
        entry = &sHosts[sNextEntry];
        sNextEntry = (sNextEntry + 1) % _HOSTS;
        std::strcpy(entry->mHost, host);
        entry->mSuccesses = 0;
    }
    entry->mSuccesses++;
    ReleaseSRWLockExclusive(&sHostLock);
}

} // namespace WebTransfer

} // namespace Tavro
