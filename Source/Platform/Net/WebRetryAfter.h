// WebTransfer: the pause that a server asks for with Retry-After (on 503 and
// 429 answers), as a number of seconds or an HTTP date.
#pragma once

#include <ctime>

#include "Common/Types.h"

namespace Tavro
{

namespace WebTransfer
{

// The pause in ms that the header's value asks for at the time now: its
// seconds, or the time until its date; never more than longest. 0 when the
// value reads as neither, or its date has passed.
_dword ReadRetryAfter(const char* value, time_t now, _dword longest);

} // namespace WebTransfer

} // namespace Tavro
