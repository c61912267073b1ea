// Helper program of the shell and process tests, started by them:
//   SystemHelper.exe <output file> [words...]
// writes, as UTF-16 lines, its current directory and then every further word
// of its command line to the output file. The file appears whole (written
// under another name, then renamed), so a test may wait for it to exist.
#include <windows.h>
#include <shellapi.h>

#include <string>

int main()
{
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr || count < 2)
        return 1;

    wchar_t folder[MAX_PATH * 4];
    DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, folder);
    std::wstring text(folder, length);
    for (int i = 2; i < count; i++)
        text += L"\n" + std::wstring(words[i]);

    std::wstring output = words[1];
    std::wstring partial = output + L".part";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    WriteFile(file, text.data(), DWORD(text.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(partial.c_str(), output.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
