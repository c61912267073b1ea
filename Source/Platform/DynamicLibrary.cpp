// Dynamic libraries.
#include "Platform/DynamicLibrary.h"

#include <windows.h>

#include "Platform/LibraryLoading.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace Tavro
{

bool DynamicLibrary::Load(StringPtr path)
{
    Unload();
    mModule = LoadLibraryFile(path);
    return mModule != _null;
}

bool DynamicLibrary::LoadHeld(const HeldFile& held, StringPtr path)
{
    Unload();
    mModule = LoadHeldLibrary(held, path);
    return mModule != _null;
}

void DynamicLibrary::Unload()
{
    FreeModuleReference(mModule);
    mModule = _null;
}

bool RestrictLibrarySearch()
{
    // Windows 8 and later, Windows 7 with its loader update, and Wine have
    // the default directories; without them only the current directory goes.
    typedef BOOL(WINAPI * SetDefaultDirectoriesFunction)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    SetDefaultDirectoriesFunction setDefault =
        kernel != _null ? reinterpret_cast<SetDefaultDirectoriesFunction>(
                              reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
                        : _null;
    // The program's own folder stays out as well: the system libraries loaded
    // later import others (version.dll among them) by name, which a file
    // planted beside the program would otherwise answer.
    bool restricted = setDefault != _null && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
    SetDllDirectoryW(L"");
    return restricted;
}

void* DynamicLibrary::GetSymbol(const char* name) const
{
    return GetModuleSymbol(mModule, name);
}

} // namespace Tavro
