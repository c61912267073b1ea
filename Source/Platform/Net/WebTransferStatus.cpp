// WebTransfer: the status of a handle's last answer and its download speed.
#include <curl/curl.h>

#include "Platform/Net/WebTransferStatus.h"

namespace Tavro
{

namespace WebTransfer
{

long GetResponseCode(WebTransferHandle handle)
{
    CURL* curl = static_cast<CURL*>(handle);
    long code = 0;
    if (curl == _null || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        return 0;
    return code;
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

} // namespace Tavro
