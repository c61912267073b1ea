// Helpers of the system tests: the test program's folder, a scratch folder,
// and the output of the helper program SystemHelper.exe.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace SystemTest
{

// The folder of the running test program (the helper programs, libraries and
// signed files are built beside it).
inline std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L'\\'));
}

// A new empty folder under the temporary folder, removed with its files
// (one level of them) when the object dies.
class ScratchFolder
{
public:
    explicit ScratchFolder(const wchar_t* name)
    {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        mPath = std::wstring(temp) + name + L"-" + std::to_wstring(GetCurrentProcessId());
        Clear();
        CreateDirectoryW(mPath.c_str(), nullptr);
    }

    ~ScratchFolder() { Clear(); }

    const std::wstring& Path() const { return mPath; }
    std::wstring File(const wchar_t* name) const { return mPath + L"\\" + name; }

private:
    void Clear()
    {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((mPath + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE)
        {
            do
            {
                std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..")
                    DeleteFileW((mPath + L"\\" + name).c_str());
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        RemoveDirectoryW(mPath.c_str());
    }

    std::wstring mPath;
};

// The lines that SystemHelper.exe wrote to path (its current directory, then
// its words), waiting up to about 30 s for the file; empty when it never came.
inline std::vector<std::wstring> ReadHelperOutput(const std::wstring& path)
{
    for (int attempt = 0; attempt < 300; attempt++)
    {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
        {
            DWORD size = GetFileSize(file, nullptr);
            std::wstring text(size / sizeof(wchar_t), L'\0');
            DWORD read = 0;
            ReadFile(file, &text[0], size, &read, nullptr);
            CloseHandle(file);
            std::vector<std::wstring> lines;
            size_t start = 0;
            for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
                lines.push_back(text.substr(start, end - start));
            lines.push_back(text.substr(start));
            return lines;
        }
        Sleep(100);
    }
    return {};
}

} // namespace SystemTest
