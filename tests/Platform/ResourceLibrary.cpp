// A library built as the loading-screen library is: its LoadResourceFile must
// read the library's own resources, not the program's.
#include <cstring>

#include "Common/MemBuffer.h"
#include "Platform/FileSystem.h"

// Copies the library's resource into out; its size, or -1 when missing.
extern "C" __declspec(dllexport) int LoadLibraryResource(const wchar_t* name, char* out, int capacity)
{
    Tavro::MemBuffer buffer;
    if (!Tavro::LoadResourceFile(name, buffer) || (int) buffer.GetSize() > capacity)
        return -1;
    memcpy(out, buffer.GetData(), buffer.GetSize());
    return (int) buffer.GetSize();
}
