// The pause before the launcher's next attempt at something that failed (a
// game page that did not load, the loading-screen library's download): the
// launcher's figures in RetryPauses, doubling with each failure in a row.
#pragma once

#include "Common/DoublingPause.h"
#include "Common/RetryPauses.h"
#include "Common/Types.h"

namespace Tavro
{

// failures: the failed attempts in a row so far (0 reads as 1).
inline _dword RetryPause(_dword failures)
{
    return DoublingPause::After(_LAUNCHER_PAUSES, failures);
}

} // namespace Tavro
