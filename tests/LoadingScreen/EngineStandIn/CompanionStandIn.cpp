// A companion library of the engine stand-in ("tavrocompanion.dll"): its
// entry routine records "companion<TAB>attach" with its own path in the file
// named by TAVRO_ENGINE_RECORD, so a test sees whether it ever ran.
#include <windows.h>

#include <string>

#include "StandInRecord.h"

namespace
{

void Record(const std::wstring& line)
{
    RecordStandInLine(line);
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
