// Transfer helpers of the loading-screen library beside WebTransfer: the
// length probe of a resource and the speed of a running download.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/Net/WebTransfer.h"

namespace Tavro
{

namespace WebTransfer
{

// A blocking GET on the handle that drops the body and ends as soon as the
// answer's head is in, or after 3 seconds without it. For a 2xx answer: true,
// its content type and its content length (0 when the server gives none).
bool Probe(WebTransferHandle handle, StringPtr url, String& contentType, _qword& length);

// Probe on a fresh handle.
bool ProbeUrl(StringPtr url, String& contentType, _qword& length);

// The handle's current download speed in kilobytes per second; 0 without a
// handle.
float GetSpeedKB(WebTransferHandle handle);

} // namespace WebTransfer

// The size of the file at path; 0 when it cannot be opened.
_qword SizeOfPath(StringPtr path);

} // namespace Tavro
