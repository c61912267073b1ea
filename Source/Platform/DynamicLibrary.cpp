// Dynamic libraries.
#include "Platform/DynamicLibrary.h"

#include <windows.h>

#include "Common/StringFormatter.h"
#include "Platform/FileSystem.h"

#ifndef LOAD_LIBRARY_SEARCH_APPLICATION_DIR
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace Tavro
{

// The absolute form of a path, taken against the current directory; "" on failure.
static String GetFullPath(StringPtr path)
{
    wchar_t full[MAX_PATH * 4];
    DWORD length = GetFullPathNameW(path.Get(), sizeof(full) / sizeof(full[0]), full, _null);
    if (length == 0 || length >= sizeof(full) / sizeof(full[0]))
        return String();
    return String(full, length);
}

bool DynamicLibrary::Load(StringPtr path)
{
    Unload();

    String folder = StringFormatter::GetDirectory(path, _true);
    if (!folder.IsEmpty() && !DirectoryExists(folder))
        return _false;

    // The library is loaded by its full path, so that the file at the path
    // is the one loaded and not a same-named library found first in the
    // program's or the system's folders; the altered search then finds the
    // libraries it needs in its own folder.
    String fullPath = GetFullPath(path);
    if (fullPath.IsEmpty())
        return _false;

    String saved;
    if (!folder.IsEmpty())
        saved = PushCurrentDirectory(folder);
    mModule = LoadLibraryExW(fullPath.Get(), _null, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!saved.IsEmpty())
        PushCurrentDirectory(saved);
    return mModule != _null;
}

void DynamicLibrary::Unload()
{
    if (mModule != _null)
        FreeLibrary(mModule);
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
    bool restricted =
        setDefault != _null && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR) != FALSE;
    SetDllDirectoryW(L"");
    return restricted;
}

void* DynamicLibrary::GetSymbol(const char* name) const
{
    if (mModule == _null)
        return _null;
    return reinterpret_cast<void*>(GetProcAddress(mModule, name));
}

} // namespace Tavro
