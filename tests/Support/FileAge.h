// Ages a file for tests of what is swept or kept by its age.
#pragma once

#include <windows.h>

#include <string>

namespace TavroTest {

// Sets a file's last write time the given seconds back; false when the
// file cannot be opened or its time set.
inline bool AgeFile(const std::wstring& path, unsigned seconds)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER then = {{now.dwLowDateTime, now.dwHighDateTime}};
    then.QuadPart -= seconds * 10000000ull;
    FILETIME old = {then.LowPart, then.HighPart};
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    bool set = file != INVALID_HANDLE_VALUE && SetFileTime(file, nullptr, nullptr, &old);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return set;
}

} // namespace TavroTest
