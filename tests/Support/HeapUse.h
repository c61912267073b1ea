// Test helper: the busy blocks and bytes of every heap of the process, where
// Memory and String (the process heap) and the C library's malloc (a heap of
// its own) allocate.
//
//   HeapUse before = HeapUse::Measure();
//   ... 1000 runs ...
//   EXPECT_LT(HeapUse::Measure().mBlocks, before.mBlocks + 20);
#pragma once

#include <windows.h>

#include <vector>

struct HeapUse
{
    size_t mBlocks = 0;
    size_t mBytes  = 0;

    static HeapUse Measure()
    {
        HeapUse use;
        std::vector<HANDLE> heaps(64);
        DWORD count = GetProcessHeaps((DWORD) heaps.size(), heaps.data());
        if (count > heaps.size())
        {
            heaps.resize(count + 16);
            count = GetProcessHeaps((DWORD) heaps.size(), heaps.data());
        }
        for (DWORD i = 0; i < count && i < heaps.size(); i++)
        {
            PROCESS_HEAP_ENTRY entry = {};
            if (!HeapLock(heaps[i]))
                continue;
            while (HeapWalk(heaps[i], &entry))
            {
                if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                {
                    use.mBlocks++;
                    use.mBytes += entry.cbData;
                }
            }
            HeapUnlock(heaps[i]);
        }
        return use;
    }
};
