// A whole file's bytes, read while other processes may still write, rename or
// delete it.
#pragma once

#include <windows.h>

#include <string>

namespace TavroTest {

// False when the file cannot be opened.
inline bool ReadShared(const std::wstring& path, std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bytes.clear();
    char block[4096];
    DWORD read = 0;
    while (ReadFile(file, block, sizeof(block), &read, nullptr) && read > 0)
        bytes.append(block, read);
    CloseHandle(file);
    return true;
}

// The whole file, or the missing text when it cannot be opened.
inline std::string ReadBytes(const std::wstring& path, const std::string& missing = "<missing>")
{
    std::string bytes;
    return ReadShared(path, bytes) ? bytes : missing;
}

} // namespace TavroTest
