// Test helper: the process's GDI objects, kernel handles and windows, counted
// in ways that work under Wine (GetGuiResources and GetProcessHandleCount
// answer 0 there).
//
//   HandleCounts before = HandleCounts::Take();
//   ... 1000 runs ...
//   EXPECT_EQ(HandleCounts::Take().mGdi, before.mGdi);
#pragma once

#include <windows.h>

#include <vector>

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

    // The process's kernel object handles, from the system's handle list (one
    // request); where the system does not give the list, each handle value
    // of the table's range is asked once (a second and more under Wine).
    static int CountKernelHandles()
    {
        int listed = CountListedHandles();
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
    // One entry of the system's extended handle list.
    struct ListedHandle
    {
        PVOID     mObject;
        ULONG_PTR mProcess;
        ULONG_PTR mValue;
        ULONG     mAccess;
        USHORT    mBackTrace;
        USHORT    mType;
        ULONG     mAttributes;
        ULONG     mReserved;
    };
    struct HandleList
    {
        ULONG_PTR    mCount;
        ULONG_PTR    mReserved;
        ListedHandle mHandles[1];
    };
    typedef LONG(WINAPI* QuerySystem)(ULONG, PVOID, ULONG, PULONG);

    // The handles the system lists for this process; -1 when it lists none.
    static int CountListedHandles()
    {
        const ULONG extendedHandleList = 64;
        const LONG tooSmall = (LONG) 0xC0000004L;
        QuerySystem query = reinterpret_cast<QuerySystem>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
        if (query == nullptr)
            return -1;
        std::vector<unsigned char> buffer(1 << 16);
        LONG status;
        ULONG needed = 0;
        while ((status = query(extendedHandleList, buffer.data(), (ULONG) buffer.size(), &needed)) == tooSmall &&
               buffer.size() < (64u << 20))
            buffer.resize(buffer.size() * 2);
        if (status != 0)
            return -1;
        const HandleList* list = reinterpret_cast<const HandleList*>(buffer.data());
        int count = 0;
        for (ULONG_PTR i = 0; i < list->mCount; i++)
            count += list->mHandles[i].mProcess == GetCurrentProcessId() ? 1 : 0;
        return count;
    }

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
