// WebTransfer: the status of a handle's last answer.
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

} // namespace WebTransfer

} // namespace Tavro
