// GDI+ for the launcher and the loading-screen library: its start and end,
// and pictures decoded from bytes in memory.
#pragma once

#include <windows.h>
#include <objidl.h>

#include "Common/Types.h"

namespace Gdiplus
{
class Image;
}

namespace Tavro
{
namespace GdiplusPictures
{

// Starts GDI+ for one holder of token: true, with token set; false, with
// token 0, when GDI+ cannot start.
bool Start(ULONG_PTR& token);

// Ends the holder's GDI+ and clears token; nothing for a token of 0.
void Stop(ULONG_PTR& token);

// A stream over a copy of size bytes, which it frees with its last holder.
// Null when it cannot be made; *noMemory then tells whether the copy was
// what failed.
IStream* CopyToStream(const void* data, _dword size, bool* noMemory = _null);

// The picture GDI+ decodes from the stream (which the picture holds on to);
// null when it cannot.
Gdiplus::Image* DecodeStream(IStream* stream);

} // namespace GdiplusPictures
} // namespace Tavro
