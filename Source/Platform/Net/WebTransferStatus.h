// WebTransfer: the HTTP status of a kept handle's last answer, for callers
// that run their own attempts and must say why one failed.
#pragma once

#include "Platform/Net/WebTransfer.h"

namespace Tavro
{

namespace WebTransfer
{

// The status of the last answer received on the handle (after redirects,
// the last one's); 0 when no answer came (no connection, a time-out, an
// abort) or for a null handle.
long GetResponseCode(WebTransferHandle handle);

} // namespace WebTransfer

} // namespace Tavro
