// A library loaded by the system loader.
#pragma once

#include "Common/String.h"

struct HINSTANCE__;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

namespace Tavro
{

class HeldFile;

struct DynamicLibrary
{
    HMODULE mModule;   // null while nothing is loaded

    DynamicLibrary() : mModule(_null) {}

    // Unloads what is loaded, then loads the library file at path by its
    // full path (relative paths are taken from the current directory); the
    // libraries it needs come from its own folder, then the system folder
    // (LoadLibraryFile). True when it loaded.
    bool Load(StringPtr path);

    // Load of a file held since its check: refused (nothing loaded) unless
    // the loaded module is the held file (LoadHeldLibrary).
    bool LoadHeld(const HeldFile& held, StringPtr path);

    // Frees the library when one is loaded.
    void Unload();

    // The address of an exported name; null when nothing is loaded or the
    // name is not exported.
    void* GetSymbol(const char* name) const;
};

// Narrows where the system looks for libraries named without a folder: the
// current directory is taken out of the search, and where the system offers
// default directories, only the system folder remains (libraries loaded by
// their path still take what they import from their own folder, see
// LoadLibraryFile). Meant for the start of a program; true when the default
// directories were set.
bool RestrictLibrarySearch();

} // namespace Tavro
