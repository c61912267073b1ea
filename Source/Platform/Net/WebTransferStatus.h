// WebTransfer: what a kept handle tells of its transfers: the HTTP status of
// its last answer, for callers that run their own attempts and must say why
// one failed, and the speed of its running download.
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

// The handle's current download speed in kilobytes per second; 0 without a
// handle.
float GetSpeedKB(WebTransferHandle handle);

} // namespace WebTransfer

} // namespace Tavro
