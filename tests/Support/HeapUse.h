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
            use.Add(heaps[i]);
        return use;
    }

    // The busy blocks of the process heap alone, where Memory and String
    // allocate.
    static size_t ProcessHeapBlocks()
    {
        HeapUse use;
        use.Add(GetProcessHeap());
        return use.mBlocks;
    }

private:
    void Add(HANDLE heap)
    {
        PROCESS_HEAP_ENTRY entry = {};
        if (!HeapLock(heap))
            return;
        while (HeapWalk(heap, &entry))
        {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            {
                mBlocks++;
                mBytes += entry.cbData;
            }
        }
        HeapUnlock(heap);
    }
};
