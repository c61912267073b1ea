// The main thread record.
#include "Platform/MainThread.h"

#include <atomic>
#include <windows.h>

namespace Tavro
{

// Written on the UI thread when a top-level window is created, read from any
// thread.
static std::atomic<_dword> sMainThreadId(0);

bool IsMainThread()
{
    _dword id = sMainThreadId.load(std::memory_order_relaxed);
    return id != 0 && id == GetCurrentThreadId();
}

void RecordMainThread()
{
    sMainThreadId.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

void SetMainThreadId(_dword threadId)
{
    sMainThreadId.store(threadId, std::memory_order_relaxed);
}

_dword GetMainThreadId()
{
    return sMainThreadId.load(std::memory_order_relaxed);
}

} // namespace Tavro
