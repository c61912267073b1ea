// The loading screens' files.
#include "LoadingScreen/Screens/ScreenResources.h"

#include "Common/Compression.h"
#include "Common/MemBuffer.h"
#include "Platform/FileSystem.h"

using namespace Tavro;

// A resource of the name comes before a file of that name. Either way the bytes are checked for
// compression and decompressed in the same buffer.
bool LoadResourceOrFile(MemBuffer& buffer, StringPtr name)
{
    if (!LoadResourceFile(name, buffer) && !LoadFile(name, buffer))
        return false;
    if (Compression::IsCompressed(buffer.GetData(), buffer.GetSize()))
        Compression::DecompressBuffer(buffer);
    return true;
}
