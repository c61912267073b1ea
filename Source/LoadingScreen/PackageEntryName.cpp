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

// Device names, matched on the part before the first "." with trailing
// blanks removed.
const wchar_t* const _DEVICE_NAMES[] = {
    L"con",  L"prn",  L"aux",  L"nul",  L"conin$", L"conout$", L"clock$",
    L"com0", L"com1", L"com2", L"com3", L"com4", L"com5", L"com6", L"com7", L"com8", L"com9",
    L"com\u00B9", L"com\u00B2", L"com\u00B3",
    L"lpt0", L"lpt1", L"lpt2", L"lpt3", L"lpt4", L"lpt5", L"lpt6", L"lpt7", L"lpt8", L"lpt9",
    L"lpt\u00B9", L"lpt\u00B2", L"lpt\u00B3",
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

bool IsDeviceName(StringPtr name)
{
    int stem = 0;
    while (name.Get()[stem] != 0 && name.Get()[stem] != L'.')
        stem++;
    while (stem > 0 && name.Get()[stem - 1] == L' ')
        stem--;
    return InList(_DEVICE_NAMES, name.Get(), stem);
}

bool IsAcceptedEntryName(StringPtr name, StringPtr programName)
{
    if (!IsBareFileName(name) || HasForbiddenCharacter(name))
        return _false;
    _dword length = name.Length();
    wchar_t last = name.Get()[length - 1];
    if (last == L'.' || last == L' ' || IsDeviceName(name))
        return _false;
    if (InList(_RESERVED_NAMES, name.Get(), -1) ||
        (programName.Length() != 0 && SameName(name.Get(), -1, programName.Get())))
        return _false;
    _dword dot = name.FindLast(L'.');
    return dot == String::_ALL || !InList(_RUNNING_EXTENSIONS, name.Get() + dot + 1, -1);
}

} // namespace Tavro
