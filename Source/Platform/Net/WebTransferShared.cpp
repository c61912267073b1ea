// WebTransfer: the handle's record, texts for libcurl and the progress store.
#include "Platform/Net/WebTransferShared.h"

#include <windows.h>

#include <cstring>

#include "Common/StringEncoding.h"

namespace Tavro
{

namespace WebTransfer
{

// Reads the pointer stored in the handle's CURLINFO_PRIVATE slot; null for a null handle or a
// failed query, and otherwise whatever was stored there.
HandleData* DataOf(CURL* curl)
{
    char* data = _null;
    if (curl == _null || curl_easy_getinfo(curl, CURLINFO_PRIVATE, &data) != CURLE_OK)
        return _null;
    return reinterpret_cast<HandleData*>(data);
}


String FromUtf8(const char* text, _dword maxChars)
{
    if (text == _null)
        return String();
    wchar_t buffer[_URL_BYTES];
    // One more than maxChars leaves room for the terminator, capped at the buffer: maxChars 100
    // gives 101, maxChars 5000 gives 4096.
    _dword capacity = maxChars + 1 < _URL_BYTES ? maxChars + 1 : _URL_BYTES;
    StringEncoding::Utf8ToWide(buffer, capacity, text);
    return String(buffer);
}

void StoreProgress(float* progress, float value)
{
    if (progress == _null)
        return;
    LONG bits;
    // The float's four bytes are copied into a LONG so that one InterlockedExchange writes them
    // together, and a reader on another thread sees either the old value or the new one whole.
    std::memcpy(&bits, &value, sizeof(bits));
    InterlockedExchange(reinterpret_cast<volatile LONG*>(progress), bits);
}

long ResponseCode(CURL* curl)
{
    long code = 0;
    // The code stays 0 when the query fails or no answer came.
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
} // namespace WebTransfer

} // namespace Tavro
