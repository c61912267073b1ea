// The main (UI) thread: recorded when the launcher window or the game window
// is created, asked by code that may only run there (the resource manager's
// string pools).
#pragma once

#include "Common/Types.h"

namespace Tavro
{

// True when the calling thread is the recorded main thread; false while no
// thread is recorded.
bool IsMainThread();

// Records the calling thread as the main thread.
void RecordMainThread();

// Sets the recorded main thread id directly (0 = none); for tests.
void SetMainThreadId(_dword threadId);

// The recorded main thread id, 0 while none is recorded.
_dword GetMainThreadId();

} // namespace Tavro
