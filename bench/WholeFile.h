// Whole files in and out, for the benchmarks and their server program.
#pragma once

#include <windows.h>

#include <string>

namespace TavroBench
{

inline bool WriteWhole(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    WriteFile(file, bytes.data(), (DWORD) bytes.size(), &written, nullptr);
    CloseHandle(file);
    return written == bytes.size();
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadWhole(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char block[65536];
    DWORD count = 0;
    while (ReadFile(file, block, sizeof(block), &count, nullptr) && count != 0)
        bytes.append(block, count);
    CloseHandle(file);
    return bytes;
}

} // namespace TavroBench
