// Test support: names of folders, files and keys that no other test program
// takes, even one running beside this one or one of an earlier run. A
// process id alone is not enough: Wine gives the first process of every
// server session the same id, and each desktop's prefix counts on its own.
//
//   std::wstring folder = temp + OwnName(L"tavro-install");   // "tavro-install.20.8f3a91c2"
//   SweepLeftovers(temp, L"tavro-install");                    // what crashed runs left
#pragma once

#include <windows.h>

#include <string>

namespace TavroTest
{

// Removes the folder with everything in it (read-only files too); links
// inside it are removed, not followed. Plain system calls: no code under
// test.
inline void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring path = folder + L"\\" + name;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                RemoveDirectoryW(path.c_str()) || DeleteFileW(path.c_str());
            else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                RemoveTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

// The separator between a base name and its own part.
const wchar_t kOwnNameMark = L'.';

// A leftover is older than any test program may run (CTest ends every
// program by twenty minutes).
const ULONGLONG kLeftoverAge = 2ull * 60 * 60 * 1000;

// "<base>.<process id>.<8 random hex digits>"; each call its own.
inline std::wstring OwnName(const std::wstring& base)
{
    static LONG sCount = 0;
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    // The 10 MHz counter, the clock, the process id, a stack address (placed
    // at random) and the call's number, mixed (splitmix64): two processes of
    // the same id share a name only by a 1 in 4 billion chance.
    unsigned long long mix = (unsigned long long) counter.QuadPart ^ (GetTickCount64() << 20) ^
                             ((unsigned long long) GetCurrentProcessId() << 40) ^
                             ((unsigned long long) (ULONG_PTR) &counter << 7) ^
                             (unsigned long long) InterlockedIncrement(&sCount) * 0x9E3779B97F4A7C15ull;
    mix = (mix ^ (mix >> 30)) * 0xBF58476D1CE4E5B9ull;
    mix = (mix ^ (mix >> 27)) * 0x94D049BB133111EBull;
    mix ^= mix >> 31;
    wchar_t tail[40];
    swprintf(tail, 40, L"%c%lu%c%08x", kOwnNameMark, GetCurrentProcessId(), kOwnNameMark, (unsigned) mix);
    return base + tail;
}

// Whether the name is the base's with an own part.
inline bool IsOwnNameOf(const std::wstring& name, const std::wstring& base)
{
    return name.size() > base.size() + 1 && _wcsnicmp(name.c_str(), base.c_str(), base.size()) == 0 &&
           name[base.size()] == kOwnNameMark;
}

// Whether something last written then is older than any run: left by a run
// that ended without cleaning up.
inline bool IsLeftover(const FILETIME& writtenTime)
{
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    ULARGE_INTEGER now = {{nowTime.dwLowDateTime, nowTime.dwHighDateTime}};
    ULARGE_INTEGER written = {{writtenTime.dwLowDateTime, writtenTime.dwHighDateTime}};
    return now.QuadPart > written.QuadPart && (now.QuadPart - written.QuadPart) / 10000 > kLeftoverAge;
}

// Removes the entries of the folder (with or without its closing backslash)
// named "<base>.<own part>" that have not been written for longer than any
// run lasts: what crashed runs left.
inline void SweepLeftovers(std::wstring folder, const std::wstring& base)
{
    folder.resize(folder.find_last_not_of(L'\\') + 1);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\" + base + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do
    {
        if (!IsOwnNameOf(found.cFileName, base) || !IsLeftover(found.ftLastWriteTime))
            continue;
        std::wstring path = folder + L"\\" + found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            RemoveTree(path);
        else
            DeleteFileW(path.c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

} // namespace TavroTest
