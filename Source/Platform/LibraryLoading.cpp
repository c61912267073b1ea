// Loading libraries by their full path.
#include "Platform/LibraryLoading.h"

#include <windows.h>

#include "Common/Log.h"
#include "Platform/HeldFile.h"

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
// Supplies the flag where the Windows headers in use lack it; it is passed to LoadLibraryExW only
// when HasSearchFlags finds that the system takes it.
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace Tavro
{

namespace
{

// Path buffer length in wide characters: MAX_PATH (260) times four, so 1040.
const DWORD _LONGEST_PATH = MAX_PATH * 4;

// Windows 8 and later, Windows 7 with its loader update, and Wine take the
// LOAD_LIBRARY_SEARCH_* flags; they came with SetDefaultDllDirectories,
// whose presence tells them.
bool HasSearchFlags()
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel != _null && GetProcAddress(kernel, "SetDefaultDllDirectories") != _null;
}

String GetFullPath(StringPtr path)
{
    wchar_t full[_LONGEST_PATH];
    DWORD length = GetFullPathNameW(path.Get(), _LONGEST_PATH, full, _null);
    // When the buffer is too small, GetFullPathNameW returns the size it needs, which is at least
    // the buffer length; that case and 0 both give an empty string, which LoadLibraryFile takes as
    // failure.
    if (length == 0 || length >= _LONGEST_PATH)
        return String();
    return String(full, length);
}

} // namespace

String GetModuleFile(HMODULE module)
{
    wchar_t path[_LONGEST_PATH];
    DWORD length = GetModuleFileNameW(module, path, _LONGEST_PATH);
    // GetModuleFileNameW cuts a name that does not fit and returns the full buffer length, so a
    // length equal to the buffer means a cut name and gives an empty string.
    if (length == 0 || length >= _LONGEST_PATH)
        return String();
    return String(path, length);
}

HMODULE LoadLibraryFile(StringPtr path, String* loaded)
{
    // Cleared first, so that every failed load leaves loaded empty.
    if (loaded != _null)
        *loaded = String();
    String full = GetFullPath(path);
    if (full.IsEmpty())
        return _null;
    // With the flags, imports are looked for in the library's own folder and then in the system
    // folder; without them, LOAD_WITH_ALTERED_SEARCH_PATH makes the folder of the full path take
    // the application folder's place in the usual search.
    DWORD flags = HasSearchFlags() ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                                   : LOAD_WITH_ALTERED_SEARCH_PATH;
    HMODULE module = LoadLibraryExW(full.Get(), _null, flags);
    if (module != _null && loaded != _null)
        *loaded = GetModuleFile(module);
    return module;
}

HMODULE LoadHeldLibrary(const HeldFile& held, StringPtr path)
{
    String loaded;
    HMODULE module = LoadLibraryFile(path, &loaded);
    if (module == _null)
        return _null;
    // The comparison goes by file identity, not by path text, so a file other than the held one
    // fails even when it was loaded under the same path; the module reference is dropped before
    // null is returned.
    if (!held.IsSameFile(StringPtr(loaded)))
    {
        LogFailure(L"[TG] Loaded %ls, not the checked file %ls", loaded.Get(), path.Get());
        FreeLibrary(module);
        return _null;
    }
    return module;
}

HMODULE LoadSystemLibrary(StringPtr name)
{
    wchar_t folder[_LONGEST_PATH];
    UINT length = GetSystemDirectoryW(folder, _LONGEST_PATH);
    // The same rule as the full-path buffers: a length of at least the buffer means the folder
    // name does not fit.
    if (length == 0 || length >= _LONGEST_PATH)
        return _null;
    String path(folder, length);
    path.AppendText(L"\\");
    path.AppendText(name.Get());
    // Given a full system-folder path, the load never depends on the current directory or on the
    // search order.
    return LoadLibraryFile(StringPtr(path));
}

void* GetModuleSymbol(HMODULE module, const char* name)
{
    if (module == _null)
        return _null;
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

void FreeModuleReference(HMODULE module)
{
    if (module != _null)
        FreeLibrary(module);
}

} // namespace Tavro
