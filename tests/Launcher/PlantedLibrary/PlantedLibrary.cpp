// A library that someone plants beside the launcher under the name of a
// system library. It exports nothing the launcher calls; when the system
// loads it, it appends its own file's path and a line end to the file that
// TAVRO_PLANTED_JOURNAL names.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t journal[MAX_PATH] = {0};
    wchar_t path[MAX_PATH] = {0};
    if (GetEnvironmentVariableW(L"TAVRO_PLANTED_JOURNAL", journal, MAX_PATH) == 0)
        return TRUE;
    DWORD length = GetModuleFileNameW(instance, path, MAX_PATH - 2);
    path[length] = L'\n';
    HANDLE file = CreateFileW(journal, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
    {
        DWORD written = 0;
        WriteFile(file, path, (length + 1) * sizeof(wchar_t), &written, nullptr);
        CloseHandle(file);
    }
    return TRUE;
}
