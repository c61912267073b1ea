// Bare names of files and folders that launch scripts give.
#include "Launcher/BareName.h"

#include <wchar.h>

#include "Common/Log.h"

namespace Tavro
{

namespace
{

const wchar_t* const _DEVICES[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};

bool IsForbiddenChar(wchar_t c)
{
    return c < 0x20 || wcschr(L"\\/:?*<>|\"", c) != _null;
}

// "COM1" to "COM9" and "LPT1" to "LPT9".
bool IsNumberedDevice(const wchar_t* stem, _dword length)
{
    if (length != 4 || stem[3] < L'1' || stem[3] > L'9')
        return false;
    return _wcsnicmp(stem, L"COM", 3) == 0 || _wcsnicmp(stem, L"LPT", 3) == 0;
}

// The part before the first ".", without trailing blanks, is a device name.
bool IsDeviceName(const wchar_t* name)
{
    _dword length = 0;
    while (name[length] != 0 && name[length] != L'.')
        length++;
    while (length > 0 && name[length - 1] == L' ')
        length--;
    if (IsNumberedDevice(name, length))
        return true;
    for (const wchar_t* device : _DEVICES)
        if (wcslen(device) == length && _wcsnicmp(name, device, length) == 0)
            return true;
    return false;
}

} // namespace

bool BareName::IsBare(StringPtr name)
{
    _dword length = name.Length();
    if (length == 0 || length > _NAME_CHARS_MAX)
        return false;
    const wchar_t* text = name.Get();
    for (_dword i = 0; i < length; i++)
        if (IsForbiddenChar(text[i]))
            return false;
    if (text[length - 1] == L'.' || text[length - 1] == L' ')
        return false;
    return !IsDeviceName(text);
}

bool BareName::Accept(const wchar_t* what, StringPtr name)
{
    if (IsBare(name))
        return true;
    LogFailure(L"[MC] Refused %ls: not a bare name: %.64ls", what, name.Get() != _null ? name.Get() : L"");
    return false;
}

} // namespace Tavro
