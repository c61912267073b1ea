// A 32-bit top-down DIB section, the surface the stand-ins draw into and the
// tests read windows back through.
#pragma once

#include <windows.h>

namespace TavroTest
{

// A width x height bitmap whose rows run top to bottom; its bits in *bits.
// Null when it cannot be made.
inline HBITMAP CreateTopDownBitmap(HDC dc, int width, int height, void** bits)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

} // namespace TavroTest
