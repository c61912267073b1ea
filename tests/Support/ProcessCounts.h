// Test helper: another process's private bytes, kernel handles, GDI and USER
// objects and threads, read from outside, and a sampler that takes them every
// 250 ms while the process runs.
//
//   ProcessCountsSampler sampler(process.hProcess, process.dwProcessId);
//   ... the run ...
//   ProcessCounts least = ProcessCountsSampler::Least(sampler.Between(from, end));
//
// Where the system does not answer (Wine answers 0 for PrivateUsage,
// GetProcessHandleCount and GetGuiResources) the counts come another way:
// the private bytes as the page-file usage, the kernel handles from the
// system's handle list, the GDI objects from the process's GDI handle table
// (which its PEB names), the USER objects as the process's windows.
#pragma once

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

struct ProcessCounts
{
    DWORD  mTime         = 0;  // GetTickCount when taken
    size_t mPrivateBytes = 0;
    int    mHandles      = 0;
    int    mGdi          = 0;
    int    mUser         = 0;
    int    mThreads      = 0;

    static ProcessCounts Take(HANDLE process, DWORD id)
    {
        ProcessCounts counts;
        counts.mTime = GetTickCount();
        PROCESS_MEMORY_COUNTERS_EX memory = {};
        memory.cb = sizeof(memory);
        // PagefileUsage is the same commit charge; Wine leaves PrivateUsage 0.
        if (GetProcessMemoryInfo(process, (PROCESS_MEMORY_COUNTERS*) &memory, sizeof(memory)))
            counts.mPrivateBytes = memory.PrivateUsage != 0 ? memory.PrivateUsage : memory.PagefileUsage;
        DWORD handles = 0;
        counts.mHandles = GetProcessHandleCount(process, &handles) && handles > 0 ? (int) handles : ListedHandles(id);
        counts.mGdi = (int) GetGuiResources(process, GR_GDIOBJECTS);
        if (counts.mGdi == 0)
            counts.mGdi = TableGdiObjects(process);
        counts.mUser = (int) GetGuiResources(process, GR_USEROBJECTS);
        if (counts.mUser == 0)
            counts.mUser = Windows(id);
        counts.mThreads = Threads(id);
        return counts;
    }

    // The process's entries in the system's handle list (-1: no list).
    static int ListedHandles(DWORD id)
    {
        struct Entry
        {
            PVOID     mObject;
            ULONG_PTR mProcess;
            ULONG_PTR mHandle;
            ULONG     mAccess;
            USHORT    mBackTrace;
            USHORT    mType;
            ULONG     mAttributes;
            ULONG     mReserved;
        };
        struct List
        {
            ULONG_PTR mCount;
            ULONG_PTR mReserved;
            Entry     mEntries[1];
        };
        typedef LONG(WINAPI * Query)(ULONG, PVOID, ULONG, PULONG);
        static const Query query =
            (Query) (void*) GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
        const ULONG _EXTENDED_HANDLE_INFORMATION = 64;
        const LONG _LENGTH_MISMATCH = (LONG) 0xC0000004;
        if (query == nullptr)
            return -1;
        std::vector<char> buffer(1 << 20);
        LONG status = 0;
        while ((status = query(_EXTENDED_HANDLE_INFORMATION, buffer.data(), (ULONG) buffer.size(), nullptr)) ==
                   _LENGTH_MISMATCH &&
               buffer.size() < (256u << 20))
            buffer.resize(buffer.size() * 2);
        if (status < 0)
            return -1;
        const List* list = (const List*) buffer.data();
        size_t room = (buffer.size() - offsetof(List, mEntries)) / sizeof(Entry);
        int count = 0;
        for (size_t i = 0; i < list->mCount && i < room; i++)
            count += list->mEntries[i].mProcess == id ? 1 : 0;
        return count;
    }

    // The taken entries of the GDI handle table that the process's PEB
    // names (-1: none to read).
    static int TableGdiObjects(HANDLE process)
    {
        struct BasicInformation
        {
            LONG_PTR  mExitStatus;
            PVOID     mPeb;
            ULONG_PTR mAffinity;
            LONG_PTR  mPriority;
            ULONG_PTR mProcess;
            ULONG_PTR mParent;
        };
        struct Entry
        {
            UINT64 mObject;
            ULONG  mOwner;
            USHORT mUnique;
            UCHAR  mType;
            UCHAR  mFlags;
            UINT64 mUserPointer;
        };
        typedef LONG(WINAPI * Query)(HANDLE, ULONG, PVOID, ULONG, PULONG);
        static const Query query =
            (Query) (void*) GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess");
        // Where the 64-bit PEB keeps the table's address.
        const size_t _PEB_GDI_TABLE = 0xF8;
        const size_t _TABLE_ENTRIES = 0x10000;
        BasicInformation basic = {};
        if (query == nullptr || query(process, 0, &basic, sizeof(basic), nullptr) < 0 || basic.mPeb == nullptr)
            return -1;
        PVOID table = nullptr;
        if (!ReadProcessMemory(process, (const char*) basic.mPeb + _PEB_GDI_TABLE, &table, sizeof(table), nullptr) ||
            table == nullptr)
            return -1;
        // The table is taken from its start and ends where a whole stretch
        // of entries has never been used; reading it a stretch at a time
        // keeps the read small.
        const size_t _STRETCH = 4096;
        std::vector<Entry> entries(_STRETCH);
        int count = 0;
        for (size_t at = 0; at < _TABLE_ENTRIES; at += _STRETCH)
        {
            SIZE_T read = 0;
            if (!ReadProcessMemory(process, (const Entry*) table + at, entries.data(), _STRETCH * sizeof(Entry), &read))
                return at == 0 ? -1 : count;
            bool used = false;
            for (size_t i = 0; i < read / sizeof(Entry); i++)
            {
                count += entries[i].mType != 0 ? 1 : 0;
                used = used || entries[i].mObject != 0 || entries[i].mType != 0;
            }
            if (!used)
                break;
        }
        return count;
    }

    // The process's top-level and message-only windows with all their
    // descendants.
    static int Windows(DWORD id)
    {
        WindowCount count = {id, 0};
        EnumWindows(&CountTree, (LPARAM) &count);
        HWND child = nullptr;
        while ((child = FindWindowExW(HWND_MESSAGE, child, nullptr, nullptr)) != nullptr)
            CountTree(child, (LPARAM) &count);
        return count.mCount;
    }

    static int Threads(DWORD id)
    {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            return -1;
        THREADENTRY32 entry = {};
        entry.dwSize = sizeof(entry);
        int count = 0;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
            count += entry.th32OwnerProcessID == id ? 1 : 0;
        CloseHandle(snapshot);
        return count;
    }

private:
    struct WindowCount
    {
        DWORD mProcess;
        int   mCount;
    };

    static BOOL CALLBACK CountOne(HWND, LPARAM context)
    {
        reinterpret_cast<WindowCount*>(context)->mCount++;
        return TRUE;
    }

    static BOOL CALLBACK CountTree(HWND window, LPARAM context)
    {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != reinterpret_cast<WindowCount*>(context)->mProcess)
            return TRUE;
        reinterpret_cast<WindowCount*>(context)->mCount++;
        EnumChildWindows(window, &CountOne, context);
        return TRUE;
    }
};

// Takes a process's counts every 250 ms from its start until it ends or the
// sampler stops.
class ProcessCountsSampler
{
public:
    ProcessCountsSampler(HANDLE process, DWORD id) : mProcess(process), mId(id)
    {
        mThread = std::thread([this] {
            do
            {
                ProcessCounts counts = ProcessCounts::Take(mProcess, mId);
                // Counts taken while the process ended are not its own.
                if (WaitForSingleObject(mProcess, 0) != WAIT_TIMEOUT)
                    break;
                std::lock_guard<std::mutex> hold(mLock);
                mSamples.push_back(counts);
            } while (!mStop && WaitForSingleObject(mProcess, 250) == WAIT_TIMEOUT);
        });
    }
    ~ProcessCountsSampler() { Stop(); }
    void Stop()
    {
        mStop = true;
        if (mThread.joinable())
            mThread.join();
    }

    std::vector<ProcessCounts> Samples()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mSamples;
    }
    // The samples taken from the moment until before the end.
    std::vector<ProcessCounts> Between(DWORD from, DWORD end)
    {
        std::vector<ProcessCounts> between;
        for (const ProcessCounts& counts : Samples())
            if ((int) (counts.mTime - from) >= 0 && (int) (counts.mTime - end) < 0)
                between.push_back(counts);
        return between;
    }

    // Each count's least and greatest over samples (zeros when there are
    // none).
    static ProcessCounts Least(const std::vector<ProcessCounts>& samples) { return Fold(samples, false); }
    static ProcessCounts Most(const std::vector<ProcessCounts>& samples) { return Fold(samples, true); }

private:
    static ProcessCounts Fold(const std::vector<ProcessCounts>& samples, bool most)
    {
        if (samples.empty())
            return ProcessCounts();
        ProcessCounts folded = samples[0];
        for (const ProcessCounts& counts : samples)
        {
            folded.mPrivateBytes = most ? std::max(folded.mPrivateBytes, counts.mPrivateBytes)
                                        : std::min(folded.mPrivateBytes, counts.mPrivateBytes);
            folded.mHandles = most ? std::max(folded.mHandles, counts.mHandles) : std::min(folded.mHandles, counts.mHandles);
            folded.mGdi = most ? std::max(folded.mGdi, counts.mGdi) : std::min(folded.mGdi, counts.mGdi);
            folded.mUser = most ? std::max(folded.mUser, counts.mUser) : std::min(folded.mUser, counts.mUser);
            folded.mThreads = most ? std::max(folded.mThreads, counts.mThreads) : std::min(folded.mThreads, counts.mThreads);
        }
        return folded;
    }

    HANDLE mProcess;
    DWORD mId;
    std::atomic<bool> mStop{false};
    std::mutex mLock;
    std::vector<ProcessCounts> mSamples;
    std::thread mThread;
};
