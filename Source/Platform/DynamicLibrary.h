// A library loaded by the system loader.
#pragma once

#include "Common/String.h"

struct HINSTANCE__;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

namespace Tavro
{

struct DynamicLibrary
{
    HMODULE mModule;   // null while nothing is loaded

    DynamicLibrary() : mModule(_null) {}

    // Unloads what is loaded, then loads the library file at path (relative
    // paths are taken from the current directory). Its folder, when the path
    // names one, must exist. The library is loaded by its full path with the
    // altered search order, which finds the libraries it needs beside it (the
    // current directory takes no part in the search, see
    // RestrictLibrarySearch). The folder is still made current while the
    // library loads, for code that runs at load and opens files by relative
    // name, and the previous current directory is restored afterwards. True
    // when it loaded.
    bool Load(StringPtr path);

    // Frees the library when one is loaded.
    void Unload();

    // The address of an exported name; null when nothing is loaded or the
    // name is not exported.
    void* GetSymbol(const char* name) const;
};

// Narrows where the system looks for libraries named without a folder: the
// current directory is taken out of the search, and where the system offers
// default directories, only the system folder and the program's own folder
// remain. Meant for the start of a program; true when the default
// directories were set.
bool RestrictLibrarySearch();

} // namespace Tavro
