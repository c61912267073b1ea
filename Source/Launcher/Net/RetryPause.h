// The pause before another attempt at something that failed (a download, a
// page that did not load): 1 s after the first failure, doubling with each
// failure in a row, at most 5 minutes.
#pragma once

#include "Common/DoublingPause.h"
#include "Common/Types.h"

namespace Tavro
{

const _dword _RETRY_PAUSE_FIRST = 1000;
const _dword _RETRY_PAUSE_LIMIT = 300000;

// failures: the failed attempts in a row so far (0 reads as 1).
inline _dword RetryPause(_dword failures)
{
    return DoublingPause::After(_RETRY_PAUSE_FIRST, _RETRY_PAUSE_LIMIT, failures);
}

} // namespace Tavro
