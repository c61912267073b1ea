// The download speed and the file-size helper.
#include "LoadingScreen/LoaderTransfer.h"

#include <curl/curl.h>

#include "Platform/File.h"

namespace Tavro
{

namespace WebTransfer
{

// The speed curl reports is in bytes per second, so scaling by 0.001 gives kilobytes of 1000
// bytes: 250000 B/s becomes 250.0. When the query fails, speed keeps its 0.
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

// A file that is missing or cannot be opened and an empty file both give 0.
_qword SizeOfPath(StringPtr path)
{
    File file;
    if (!file.OpenRead(path))
        return 0;
    return file.GetSize();
}

} // namespace Tavro
