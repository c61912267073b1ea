// A stand-in for a game's engine module: it records every call and its
// arguments as a line of the file named by TAVRO_ENGINE_RECORD (UTF-8, fields
// separated by tabs), and behaves as the environment asks:
//   TAVRO_ENGINE_FAIL_CREATE=1   _TobCreate answers 0
//   TAVRO_ENGINE_READY_AFTER=N   _TobUpdate reports ready from its N-th call (default 3)
// _TobProgress ramps from 0 to 1 over those calls; _TobRender draws a frame of
// the picture described in EngineStandIn.h: the game's name and host from the
// configuration (a "|"-separated list of keys and values), a frame counter and
// a moving square. Once the first frame is drawn it asks the window's owner to
// leave its loading size ("_WM_INVOKE" with "maxwin"), as a game does; a window
// that knows no such message ignores it. Built with TAVRO_ENGINE_COMPANION it imports CompanionValue
// from "tavrocompanion.dll" and records "companion<TAB>7" on create.
#include <windows.h>

#include <stdio.h>

#include <string>

#include "StandInRecord.h"

#include "EngineStandInPicture.h"

#ifdef TAVRO_ENGINE_COMPANION
extern "C" __declspec(dllimport) int CompanionValue();
#endif

namespace
{

// The launcher's message for commands of the game side: wParam names one.
const UINT _WM_INVOKE = WM_USER + 62;

int sUpdates = 0;
unsigned sFrames = 0;
std::wstring sGameName;
std::wstring sHost;

// The value of key in the "|"-separated configuration; empty when absent.
std::wstring ConfigValue(const wchar_t* configuration, const std::wstring& key)
{
    std::wstring text = configuration != nullptr ? configuration : L"";
    size_t start = 0;
    bool isKey = true;
    bool found = false;
    for (;;)
    {
        size_t bar = text.find(L'|', start);
        std::wstring field = text.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start);
        if (found)
            return field;
        found = isKey && field == key;
        if (bar == std::wstring::npos)
            return std::wstring();
        isKey = !isKey;
        start = bar + 1;
    }
}

// The package header's data name: 32 UTF-16 characters at offset 72.
std::wstring DataName(const void* header)
{
    if (header == nullptr)
        return std::wstring();
    wchar_t name[33] = {};
    memcpy(name, static_cast<const unsigned char*>(header) + 72, 32 * sizeof(wchar_t));
    return name;
}

int EnvironmentNumber(const wchar_t* name, int fallback)
{
    wchar_t value[32] = {};
    if (GetEnvironmentVariableW(name, value, 32) == 0)
        return fallback;
    return _wtoi(value);
}

void Record(const std::wstring& line)
{
    RecordStandInLine(line);
}

std::wstring Text(const wchar_t* text)
{
    return text != nullptr ? text : L"<null>";
}

std::wstring Hex(const void* data, size_t size)
{
    static const wchar_t* const sDigits = L"0123456789abcdef";
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::wstring text;
    for (size_t i = 0; i < size; i++)
    {
        text += sDigits[bytes[i] >> 4];
        text += sDigits[bytes[i] & 15];
    }
    return text;
}

int ReadyAfter()
{
    int calls = EnvironmentNumber(L"TAVRO_ENGINE_READY_AFTER", 3);
    return calls > 0 ? calls : 1;
}

} // namespace

// Like a real engine's, the C++ runtime's block for exceptions goes with the
// library when it is freed, so that loaders counting the heap over many
// engines see only their own blocks.
namespace __gnu_cxx
{
void __freeres() noexcept;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        __gnu_cxx::__freeres();
    return TRUE;
}

extern "C"
{

int TobVersion()
{
    Record(L"version");
    return 1;
}

int TobCreate(HWND window, const void* header, const wchar_t* packageUrl, const wchar_t* configuration, int reserved)
{
    sUpdates = 0;
    sFrames = 0;
    sGameName = ConfigValue(configuration, L"game");
    if (sGameName.empty())
        sGameName = DataName(header);
    sHost = ConfigValue(configuration, L"host");
    if (sHost.empty())
        sHost = ConfigValue(configuration, L"cdnhost");
    if (sHost.empty())
        sHost = L"none";
    Record(L"create\t" + std::to_wstring(window != nullptr) + L"\t" + Hex(header, 1132) + L"\t" + Text(packageUrl) +
           L"\t" + Text(configuration) + L"\t" + std::to_wstring(reserved));
#ifdef TAVRO_ENGINE_COMPANION
    Record(L"companion\t" + std::to_wstring(CompanionValue()));
#endif
    return EnvironmentNumber(L"TAVRO_ENGINE_FAIL_CREATE", 0) != 0 ? 0 : 1;
}

void TobDelete(HWND)
{
    Record(L"delete");
}

int TobUpdate(HWND, unsigned int elapsed)
{
    sUpdates++;
    Record(L"update\t" + std::to_wstring(elapsed));
    return sUpdates >= ReadyAfter() ? 1 : 0;
}

void TobRender(HWND window)
{
    Record(L"render");
    EngineStandIn::DrawFrame(window, sGameName, sHost, ++sFrames);
    if (sFrames == 1 && window != nullptr)
        SendMessageW(window, _WM_INVOKE, (WPARAM) L"maxwin", 0);
}

void TobConfig(const wchar_t* key, const wchar_t* value)
{
    Record(L"config\t" + Text(key) + L"\t" + Text(value));
}

int TobMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    Record(L"message\t" + std::to_wstring(message) + L"\t" + std::to_wstring((unsigned long long) wParam) + L"\t" +
           std::to_wstring((long long) lParam));
    return message == WM_USER + 7 ? 1 : 0;
}

void TobProgress(float* fraction, int* resourceCount, int* finishedCount, int* totalSize, int* finishedSize)
{
    int ready = ReadyAfter();
    *fraction = sUpdates >= ready ? 1.0f : (float) sUpdates / (float) ready;
    *resourceCount = 10;
    *finishedCount = sUpdates < 10 ? sUpdates : 10;
    *totalSize = 1000;
    *finishedSize = (int) (*fraction * 1000.0f);
    Record(L"progress");
}

void TobSpeed(float* speed)
{
    *speed = 12.5f;
}

int TobExternalValue(const wchar_t*, wchar_t*, int)
{
    Record(L"external");
    return 0;
}

} // extern "C"
