// WebTransfer: the limits of every attempt, one set for the process
// (WebTransfer::GetLimits and SetLimits), and the speed and deadline rules
// that the progress callback applies with them.
#pragma once

#include "Common/Types.h"
#include "Platform/Net/WebTransfer.h"

namespace Tavro
{

namespace WebTransfer
{

// True when the attempt has run longer than its size allows (the deadline's
// seconds plus its size at the deadline speed); attempts of unknown size
// have no deadline.
bool IsPastDeadline(const WebTransferRequest* request);

// True while the attempt runs above the low-speed floor, measured over the
// low-speed window from the bytes received so far in the attempt; moves the
// attempt's speed marks on.
bool IsAboveFloor(WebTransferRequest* request, _qword received);

// True when an attempt that waits longer than the window for its first byte
// (WebTransfer::SetFirstByteWait) had its answer begin a window ago or more:
// from then on it keeps above the floor or is cut.
bool IsPastWindowSinceAnswer(const WebTransferRequest* request);

} // namespace WebTransfer

} // namespace Tavro
