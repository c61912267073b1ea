// GDI+'s start and end, and pictures decoded from memory.
#include "Platform/GdiplusPictures.h"

#include <gdiplus.h>

#include "Common/Memory.h"

namespace Tavro
{
namespace GdiplusPictures
{

bool Start(ULONG_PTR& token)
{
    // Default startup input, with no output structure requested.
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&token, &input, _null) == Gdiplus::Ok)
        return true;
    token = 0;
    return false;
}

void Stop(ULONG_PTR& token)
{
    // 0 is never kept as a started token, so a Stop after a failed Start, or a second Stop, does
    // nothing.
    if (token != 0)
        Gdiplus::GdiplusShutdown(token);
    token = 0;
}

IStream* CopyToStream(const void* data, _dword size, bool* noMemory)
{
    if (noMemory != _null)
        *noMemory = false;
    // GMEM_MOVEABLE memory gives an address only once locked, and CreateStreamOnHGlobal takes the
    // handle.
    HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE, size);
    void* bytes    = global != _null ? GlobalLock(global) : _null;
    if (bytes == _null)
    {
        if (global != _null)
            GlobalFree(global);
        if (noMemory != _null)
            *noMemory = true;
        return _null;
    }
    Memory::Copy(bytes, data, size);
    GlobalUnlock(global);
    IStream* stream = _null;
    // TRUE hands the memory to the stream, which frees it on its final release; when creation
    // fails the memory is still owned here and freed.
    if (CreateStreamOnHGlobal(global, TRUE, &stream) != S_OK)
    {
        GlobalFree(global);
        return _null;
    }
    return stream;
}

Gdiplus::Image* DecodeStream(IStream* stream)
{
    Gdiplus::Image* image = Gdiplus::Image::FromStream(stream);
    // FromStream can return an object whose decoding failed; that object is deleted so the caller
    // sees null.
    if (image != _null && image->GetLastStatus() != Gdiplus::Ok)
    {
        delete image;
        image = _null;
    }
    return image;
}

} // namespace GdiplusPictures
} // namespace Tavro
