// Transfer helpers of the loading-screen library beside WebTransfer: the
// speed of a running download.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/Net/WebTransfer.h"

namespace Tavro
{

namespace WebTransfer
{

// The handle's current download speed in kilobytes per second; 0 without a
// handle.
float GetSpeedKB(WebTransferHandle handle);

} // namespace WebTransfer

// The size of the file at path; 0 when it cannot be opened.
_qword SizeOfPath(StringPtr path);

} // namespace Tavro
