// The loading screens' files: the library's own embedded resources, with
// files in the current directory in their place when a resource is missing.
#pragma once

#include "Common/String.h"

namespace Tavro
{
class MemBuffer;
}

// The library's resource of that name (type "TAVRORES"), else the file of
// that name in the current directory; a compressed block is decompressed.
// True when data was found.
bool LoadResourceOrFile(Tavro::MemBuffer& buffer, Tavro::StringPtr name);
