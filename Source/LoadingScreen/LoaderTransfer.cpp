// The length probe, the download speed and the file-size helper.
#include "LoadingScreen/LoaderTransfer.h"

#include <curl/curl.h>

#include "Common/StringEncoding.h"
#include "Platform/File.h"

namespace Tavro
{

namespace
{

const _dword _URL_BYTES = 4096;

// The probe blocks the UI thread: a server that does not answer its head
// within this time is not waited for.
const long _PROBE_TIMEOUT_MS = 3000;

// The first byte of the body means the head is complete: the transfer stops.
size_t StopAtBody(char*, size_t, size_t, void*)
{
    return 0;
}

} // namespace

namespace WebTransfer
{

bool Probe(WebTransferHandle handle, StringPtr url, String& contentType, _qword& length)
{
    CURL* curl = static_cast<CURL*>(handle);
    if (curl == _null)
        return _false;
    char text[_URL_BYTES];
    StringEncoding::WideToUtf8(text, _URL_BYTES, url.Get());
    curl_easy_setopt(curl, CURLOPT_URL, text);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &StopAtBody);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, _PROBE_TIMEOUT_MS);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, _PROBE_TIMEOUT_MS);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK && result != CURLE_WRITE_ERROR)
        return _false;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299)
        return _false;
    char* type = _null;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    wchar_t wide[256];
    StringEncoding::Utf8ToWide(wide, 256, type != _null ? type : "");
    contentType.Assign(wide);
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    length = announced > 0 ? (_qword) announced : 0;
    return _true;
}

bool ProbeUrl(StringPtr url, String& contentType, _qword& length)
{
    WebTransferHandle handle = CreateHandle(_false);
    if (handle == _null)
        return _false;
    bool probed = Probe(handle, url, contentType, length);
    DestroyHandle(handle);
    return probed;
}

float GetSpeedKB(WebTransferHandle handle)
{
    CURL* curl = static_cast<CURL*>(handle);
    if (curl == _null)
        return 0.0f;
    curl_off_t speed = 0;
    curl_easy_getinfo(curl, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    return (float) speed * 0.001f;
}

} // namespace WebTransfer

_qword SizeOfPath(StringPtr path)
{
    File file;
    if (!file.OpenRead(path))
        return 0;
    return file.GetSize();
}

} // namespace Tavro
