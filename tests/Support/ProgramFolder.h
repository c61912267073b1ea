// The folder of the running test or benchmark program: the libraries, helper
// programs and fixtures it uses are built beside it.
#pragma once

#include <windows.h>

#include <string>

namespace TavroTest
{

inline std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L'\\'));
}

} // namespace TavroTest
