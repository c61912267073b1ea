// Test helper: the process's GDI objects, kernel handles and windows, counted
// in ways that work under Wine (GetGuiResources and GetProcessHandleCount
// answer 0 there).
//
//   HandleCounts before = HandleCounts::Take();
//   ... 1000 runs ...
//   EXPECT_LE(HandleCounts::Take().mGdi, before.mGdi);   // growth, not equality
#pragma once

#include <windows.h>

#include "Support/ProcessCounts.h"

struct HandleCounts
{
    int mGdi     = 0;
    int mKernel  = 0;
    int mWindows = 0;

    static HandleCounts Take()
    {
        HandleCounts counts;
        counts.mGdi = CountGdiObjects();
        counts.mKernel = CountKernelHandles();
        counts.mWindows = ProcessCounts::Windows(GetCurrentProcessId());
        return counts;
    }

    // Wine's object handles keep their table index in the low 16 bits and
    // accept a handle without its upper word: each index is asked once.
    static int CountGdiObjects()
    {
        int count = 0;
        for (ULONG_PTR index = 1; index < 0x10000; index++)
            count += GetObjectType((HGDIOBJ) index) != 0 ? 1 : 0;
        return count;
    }

    // The process's kernel object handles, from the system's handle list (one
    // request); where the system gives no list, each handle value of the
    // table's range is asked once (a second and more under Wine).
    static int CountKernelHandles()
    {
        int listed = ProcessCounts::ListedHandles(GetCurrentProcessId());
        if (listed >= 0)
            return listed;
        int count = 0;
        for (ULONG_PTR value = 4; value < 0x10000; value += 4)
        {
            DWORD flags = 0;
            count += GetHandleInformation((HANDLE) value, &flags) ? 1 : 0;
        }
        return count;
    }
};
