// WebTransfer: the worker form: a download's attempts with the pauses
// between them, run as a task of a WorkerThread, and the worker that fetches
// the ranges of a WebRangeList one after another.
#pragma once

#include <cstdint>

#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/Net/WebTransfer.h"

namespace Tavro
{

namespace WebTransfer
{

// A new request for the range of url on the handle (null: one per attempt);
// its progress is set to 0.0 first. Null, with a logged line, when there is
// no memory.
WebTransferRequest* MakeRequest(StringPtr url, _dword timeout, _dword rangeBegin, _dword rangeEnd,
                                WebTransferHandle handle, StringPtr cookie, float* progress);

// WorkerThread task of a worker-form download: a = the request, which it
// runs to its end and then destroys. Runs once.
bool DownloadTask(WorkerThread* worker, uintptr_t a, uintptr_t);

// WorkerThread task of StartRanges: a = the WebRangeList. Fetches every
// released range in turn; stays queued while ranges are left.
bool RangesTask(WorkerThread* worker, uintptr_t a, uintptr_t);

} // namespace WebTransfer

} // namespace Tavro
