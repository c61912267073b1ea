// Delayed imports from the system folder.
#include "Platform/DelayedImports.h"

#include <windows.h>
#include <delayimp.h>

#include "Platform/LibraryLoading.h"

namespace Tavro
{

namespace
{

const DWORD _LONGEST_PATH = MAX_PATH * 4;

// The system folder's path of the library, for the helper's own load by name
// when the hook's load failed: then it too asks the system folder alone.
char sSystemPath[_LONGEST_PATH];

FARPROC WINAPI LoadFromSystemFolder(unsigned notice, PDelayLoadInfo info)
{
    if (notice != dliNotePreLoadLibrary || info == _null || info->szDll == _null)
        return _null;
    wchar_t name[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, info->szDll, -1, name, MAX_PATH) == 0)
        return _null;
    HMODULE module = LoadSystemLibrary(StringPtr(name));
    if (module != _null)
        return reinterpret_cast<FARPROC>(module);
    UINT length = GetSystemDirectoryA(sSystemPath, _LONGEST_PATH);
    if (length != 0 && length + 2 + lstrlenA(info->szDll) < _LONGEST_PATH)
    {
        lstrcatA(sSystemPath, "\\");
        lstrcatA(sSystemPath, info->szDll);
        info->szDll = sSystemPath;
    }
    return _null;
}

} // namespace

void LoadDelayedImportsFromSystemFolder()
{
    __pfnDliNotifyHook2 = &LoadFromSystemFolder;
}

} // namespace Tavro
