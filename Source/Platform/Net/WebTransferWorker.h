// WebTransfer: the worker form: a download's attempts with the pauses
// between them, run as a task of a WorkerThread, and the worker that fetches
// the ranges of a WebRangeList.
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

// Runs the attempts of a download, with their pauses, until it is in, gives
// up (the handle's attempt limit; the outcome record is told) or the worker
// stops; true when it is in. Every failed attempt counts and waits its
// pause, except that the first one that brought bytes (and was not too
// slow) resumes at once. With madeKept other than _NONE_MADE the first
// attempt was made already (and failed), having begun with madeKept bytes
// kept: it counts as the first.
const _dword _NONE_MADE = 0xFFFFFFFF;
bool RunAttempts(WorkerThread* worker, WebTransferRequest* request, _dword madeKept = _NONE_MADE);

// WorkerThread task of a worker-form download: a = the request, which it
// runs to its end and then destroys. Runs once.
bool DownloadTask(WorkerThread* worker, uintptr_t a, uintptr_t);

// A new request for the list's range at index, on the list's handle: into
// the range's view when it has one (no view is taken after this), else into
// its target (a block the target owns serves when it holds the range); a
// range with kept bytes asks only for the rest. Null when there is no
// memory.
WebTransferRequest* BeginRange(WebRangeList* list, _dword index);

// WorkerThread task of StartRanges: a = the WebRangeList. Fetches the
// released ranges (WebRangeLanes) until every one is in, one gives up or the
// worker stops. Runs once.
bool RangesTask(WorkerThread* worker, uintptr_t a, uintptr_t);

} // namespace WebTransfer

} // namespace Tavro
