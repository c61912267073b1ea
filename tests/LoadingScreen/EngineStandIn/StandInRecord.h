// The call record of the engine-module stand-ins: each line is appended, as
// UTF-8, to the file that TAVRO_ENGINE_RECORD names; without it nothing is
// recorded.
#pragma once

#include <windows.h>

#include <string>

inline void RecordStandInLine(const std::wstring& line)
{
    wchar_t path[1024] = {};
    if (GetEnvironmentVariableW(L"TAVRO_ENGINE_RECORD", path, 1024) == 0)
        return;
    std::wstring text = line + L"\n";
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int) text.size(), nullptr, 0, nullptr, nullptr);
    std::string bytes((size_t) size, 0);
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int) text.size(), &bytes[0], size, nullptr, nullptr);
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), (DWORD) bytes.size(), &written, nullptr);
    CloseHandle(file);
}
