// A companion library of the engine stand-in ("tavrocompanion.dll"): its
// entry routine records "companion<TAB>attach" with its own path in the file
// named by TAVRO_ENGINE_RECORD, so a test sees whether it ever ran.
#include <windows.h>

#include <string>

namespace
{

void Record(const std::wstring& line)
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

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        wchar_t path[1024] = {};
        GetModuleFileNameW(instance, path, 1024);
        Record(std::wstring(L"companion\tattach\t") + path);
    }
    return TRUE;
}

extern "C" __declspec(dllexport) int CompanionValue()
{
    return 7;
}
