// Test helper: the threads of this process, as the system lists them.
//
//   int before = ThreadsOfProcess();
//   ... many runs ...
//   EXPECT_TRUE(WaitUntil([&] { return ThreadsOfProcess() <= before; }));
#pragma once

#include <windows.h>

#include "Support/ProcessCounts.h"

inline int ThreadsOfProcess()
{
    return ProcessCounts::Threads(GetCurrentProcessId());
}
