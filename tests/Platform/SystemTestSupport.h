// Helpers of the system tests: the test program's folder and the output of
// the helper program SystemHelper.exe.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "Support/ProgramFolder.h"

namespace SystemTest
{

// The folder of the running test program (the helper programs, libraries and
// signed files are built beside it).
using TavroTest::ProgramFolder;

// The lines that SystemHelper.exe wrote to path (its current directory, then
// its words), waiting up to about 30 s for the file; empty when it never came.
inline std::vector<std::wstring> ReadHelperOutput(const std::wstring& path)
{
    for (int attempt = 0; attempt < 300 && !TavroTest::PathExists(path); attempt++)
        Sleep(100);
    std::string bytes = TavroTest::ReadBytes(path);
    if (bytes == "<missing>")
        return {};
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

} // namespace SystemTest
