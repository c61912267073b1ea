// Loading libraries by their full path, with one search policy for the
// libraries they import: their own folder, then the system folder.
#pragma once

#include "Common/String.h"

struct HINSTANCE__;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

namespace Tavro
{

class HeldFile;

// Loads the library file at path (a relative path is taken against the
// current directory) by its full path. The libraries it imports are looked
// for in its own folder, then in the system folder, where the system offers
// that search (LOAD_LIBRARY_SEARCH_*, looked up at run time); elsewhere the
// full path's altered search applies. Nothing changes the process's search
// order or current directory. Null on failure; else loaded, when given,
// names the file the system loaded.
HMODULE LoadLibraryFile(StringPtr path, String* loaded = _null);

// LoadLibraryFile of a file held since its check: the module loaded must be
// the held file (the same volume and file index), else it is freed and null
// returned (logged).
HMODULE LoadHeldLibrary(const HeldFile& held, StringPtr path);

// The system folder's library of that file name, by its full path; null
// when it does not load.
HMODULE LoadSystemLibrary(StringPtr name);

// The file of a loaded module, in full; "" when it cannot be had.
String GetModuleFile(HMODULE module);

// The address of a name the module exports; null when it exports none.
void* GetModuleSymbol(HMODULE module, const char* name);

// Gives up one reference to the module; null does nothing.
void FreeModuleReference(HMODULE module);

} // namespace Tavro
