// Test helper: the process's GDI objects, kernel handles and windows, counted
// in ways that work under Wine (GetGuiResources and GetProcessHandleCount
// answer 0 there).
//
//   HandleCounts before = HandleCounts::Take();
//   ... 1000 runs ...
//   EXPECT_EQ(HandleCounts::Take().mGdi, before.mGdi);
#pragma once

#include <windows.h>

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
        counts.mWindows = CountWindows();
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

    // The process's kernel object handles: each handle value of the table's
    // range is asked once.
    static int CountKernelHandles()
    {
        int count = 0;
        for (ULONG_PTR value = 4; value < 0x10000; value += 4)
        {
            DWORD flags = 0;
            count += GetHandleInformation((HANDLE) value, &flags) ? 1 : 0;
        }
        return count;
    }

    // The process's top-level and message-only windows with all their
    // descendants.
    static int CountWindows()
    {
        int count = 0;
        EnumWindows(&CountTree, (LPARAM) &count);
        HWND child = nullptr;
        while ((child = FindWindowExW(HWND_MESSAGE, child, nullptr, nullptr)) != nullptr)
            CountTree(child, (LPARAM) &count);
        return count;
    }

private:
    static BOOL CALLBACK CountOne(HWND, LPARAM context)
    {
        ++*reinterpret_cast<int*>(context);
        return TRUE;
    }

    static BOOL CALLBACK CountTree(HWND window, LPARAM context)
    {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != GetCurrentProcessId())
            return TRUE;
        ++*reinterpret_cast<int*>(context);
        EnumChildWindows(window, &CountOne, context);
        return TRUE;
    }
};
