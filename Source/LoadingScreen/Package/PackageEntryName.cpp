// The names of engine-package entries.
#include "LoadingScreen/Package/PackageEntryName.h"

#include "Common/FileName.h"
#include "Common/OwnFiles.h"

namespace Tavro
{

namespace
{

// Files that Windows reads beside a program or in a folder by their name.
const wchar_t* const _WINDOWS_NAMES[] = {
    L"desktop.ini",
    L"autorun.inf",
};

// Extensions that Windows acts on whatever the bytes: redirections and
// settings of the program beside them ("x.exe.local", "x.exe.manifest",
// "x.exe.config"), the types that the shell runs or opens as programs, and
// the documents it opens with script in them (help files, web archives).
const wchar_t* const _ACTED_ON_EXTENSIONS[] = {
    L"local", L"manifest", L"config",
    L"lnk",   L"url",      L"pif",    L"scr",  L"cpl",  L"com",  L"bat", L"cmd", L"vbs", L"vbe", L"jse",
    L"wsf",   L"wsh",      L"wsc",    L"sct",  L"hta",  L"ps1",  L"psm1", L"msi", L"msp", L"msc", L"reg",
    L"scf",   L"settingcontent-ms",   L"library-ms",    L"searchconnector-ms",   L"appref-ms",
    L"application",        L"jar",    L"chm",  L"mht",  L"mhtml",
};

template <size_t Count>
bool InList(const wchar_t* const (&list)[Count], StringPtr text)
{
    for (const wchar_t* entry : list)
    {
        if (FileName::IsSame(text, entry))
            return true;
    }
    return false;
}

// True when name is one of the "|"-separated names.
bool InNameList(StringPtr name, StringPtr names)
{
    const wchar_t* text = names.Get();
    while (*text != 0)
    {
        const wchar_t* end = text;
        while (*end != 0 && *end != L'|')
            end++;
        String one;
        one.Assign(text, (_dword) (end - text));
        if (end != text && FileName::IsSame(name, one))
            return true;
        text = *end != 0 ? end + 1 : end;
    }
    return false;
}

} // namespace

bool IsAcceptedEntryName(StringPtr name, StringPtr programNames)
{
    if (!FileName::IsBare(name) || name.Find(0x7F) != String::_ALL)
        return false;
    if (OwnFile::IsOwnName(name) || InNameList(name, programNames) || InList(_WINDOWS_NAMES, name))
        return false;
    _dword dot = name.FindLast(L'.');
    return dot == String::_ALL || !InList(_ACTED_ON_EXTENSIONS, name.Offset(dot + 1));
}

bool IsAcceptedModuleName(StringPtr name, StringPtr programNames)
{
    return FileName::IsSame(name, OwnFile::Name(OwnFile::_LOCAL_ENGINE)) || IsAcceptedEntryName(name, programNames);
}

} // namespace Tavro
