// Test helper: the threads of this process, as the system lists them.
//
//   int before = ThreadsOfProcess();
//   ... many runs ...
//   EXPECT_TRUE(WaitUntil([&] { return ThreadsOfProcess() <= before; }, 5000));
#pragma once

#include <windows.h>

#include <tlhelp32.h>

inline int ThreadsOfProcess()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    CloseHandle(snapshot);
    return count;
}
