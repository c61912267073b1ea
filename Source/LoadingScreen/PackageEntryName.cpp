// The names of engine-package entries.
#include "LoadingScreen/PackageEntryName.h"

#include <windows.h>

#include "LoadingScreen/ToaHeader.h"

namespace Tavro
{

namespace
{

// Files that the launcher, the library or the system read, run or load from
// the data folder by themselves.
const wchar_t* const _RESERVED_NAMES[] = {
    L"install.inf",  L"mc.cfg",       L"mcconfig.ini",   L"tavro3d.owner",     L"config.lua",
    L"launcher.lua", L"tavro3d.lod",  L"hall.exe",       L"tavrosetup.exe",    L"tavronotifier.exe",
    L"tavromclient.tmp", L"QQGameProcMsgHelper.dll", L"Tavro3DLauncher.exe",
};

// Extensions that the system runs or opens by itself (".exe" and libraries
// pass only with the publisher's signature, which the loader checks on the
// file's bytes).
const wchar_t* const _RUNNING_EXTENSIONS[] = {
    L"bat", L"cmd", L"com", L"scr", L"pif", L"lnk", L"url", L"vbs", L"vbe", L"js",  L"jse",
    L"wsf", L"wsh", L"ps1", L"psm1", L"msi", L"msp", L"reg", L"inf", L"ini", L"hta", L"cpl",
    L"msc", L"scf",
};

// The file system's comparison of names: ordinal, case folded by the
// system's upper-case table.
bool SameName(const wchar_t* a, int aLength, const wchar_t* b)
{
    return CompareStringOrdinal(a, aLength, b, -1, TRUE) == CSTR_EQUAL;
}

template <size_t Count>
bool InList(const wchar_t* const (&list)[Count], const wchar_t* text, int length)
{
    for (const wchar_t* entry : list)
    {
        if (SameName(text, length, entry))
            return _true;
    }
    return _false;
}

// Control and wildcard characters, and "~": a short name such as
// "QQGAME~1.DLL" may stand for a reserved long one.
bool HasForbiddenCharacter(StringPtr name)
{
    for (const wchar_t* p = name.Get(); *p != 0; p++)
    {
        if (*p < 0x20 || *p == 0x7F || *p == L'<' || *p == L'>' || *p == L'"' || *p == L'|' || *p == L'?' ||
            *p == L'*' || *p == L'~')
            return _true;
    }
    return _false;
}

} // namespace

bool IsAcceptedEntryName(StringPtr name, StringPtr programName)
{
    if (!IsBareFileName(name) || HasForbiddenCharacter(name))
        return _false;
    _dword length = name.Length();
    wchar_t last = name.Get()[length - 1];
    if (last == L'.' || last == L' ' || DeviceName::IsDevice(name))
        return _false;
    if (InList(_RESERVED_NAMES, name.Get(), -1) ||
        (programName.Length() != 0 && SameName(name.Get(), -1, programName.Get())))
        return _false;
    _dword dot = name.FindLast(L'.');
    return dot == String::_ALL || !InList(_RUNNING_EXTENSIONS, name.Get() + dot + 1, -1);
}

} // namespace Tavro
