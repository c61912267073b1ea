// WebTransfer: successful downloads per host in this process, so that a
// request waiting out its pause after failures sees at once that its host
// serves again (the host was mended while it waited).
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

namespace WebTransfer
{

// Successful downloads so far from the host (and port) of url; a waiting
// request keeps the count of its failure and compares. 0 for an address
// without host.
_dword GetHostSuccesses(StringPtr url);

// Counts a successful download from the host of url.
void NoteHostSuccess(StringPtr url);

} // namespace WebTransfer

} // namespace Tavro
