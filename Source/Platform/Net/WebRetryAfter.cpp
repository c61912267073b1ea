// WebTransfer: reading Retry-After.
#include "Platform/Net/WebRetryAfter.h"

#include <curl/curl.h>

namespace Tavro
{

namespace WebTransfer
{

_dword ReadRetryAfter(const char* value, time_t now, _dword longest)
{
    if (value == _null)
        return 0;
    while (*value == ' ' || *value == '\t')
        value++;
    _qword seconds = 0;
    const char* digit = value;
    for (; *digit >= '0' && *digit <= '9'; digit++)
    {
        // Past the longest pause the count no longer matters.
        if (seconds <= longest)
            seconds = seconds * 10 + (_qword) (*digit - '0');
    }
    const char* rest = digit;
    while (*rest == ' ' || *rest == '\t')
        rest++;
    if (digit != value && *rest == 0)
        return seconds * 1000 < longest ? (_dword) (seconds * 1000) : longest;
    // A date ("Fri, 31 Dec 1999 23:59:59 GMT"); a bare number is not one.
    if (digit != value)
        return 0;
    time_t date = curl_getdate(value, _null);
    if (date == (time_t) -1 || date <= now)
        return 0;
    _qword wait = (_qword) (date - now);
    return wait * 1000 < longest ? (_dword) (wait * 1000) : longest;
}

} // namespace WebTransfer

} // namespace Tavro
