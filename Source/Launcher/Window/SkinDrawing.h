// SkinDrawing: the GDI and GDI+ pieces that the launcher's skinned windows
// draw with: images decoded from memory, stretched and partial image draws,
// fonts by face, 32-bit surfaces with an alpha channel, and GDI text that
// keeps such a surface's alpha intact.
#pragma once

#include <windows.h>

#include "Common/MemBuffer.h"
#include "Common/Types.h"

namespace Gdiplus
{
class Font;
class Graphics;
class Image;
}

namespace Tavro
{
namespace SkinDrawing
{

// 0xRRGGBB as a GDI colour (red in the low byte).
COLORREF ToColorRef(_dword colour);

// A GDI+ image decoded from a copy of the bytes, kept alive by the image;
// null for an empty block, no memory, or bytes that are no image.
Gdiplus::Image* LoadImageFromMemory(const MemBuffer& block);

// Between these two calls (UI thread only) bytes met again are not decoded
// again: LoadImageFromMemory answers with a copy of the picture decoded the
// first time. The launch script loads the same buttons for many windows.
// The copies stay valid after EndImageReuse, which frees the first pictures.
// For that time the thread has COM (started when it had none), with which
// PNGs decode several times faster.
void BeginImageReuse();
void EndImageReuse();

// A top-down 32-bit bitmap (zero-filled) for dc, and its pixels; null on failure.
HBITMAP CreateSurface(HDC dc, int width, int height, _dword** bits);

// A GDI font with only the height (logical units) and the face set.
HFONT CreateFaceFont(const wchar_t* face, int height);

// A GDI+ font of the face, size in pixels; a face the system lacks is
// mapped the way GDI maps it. The caller deletes it; null without memory.
Gdiplus::Font* CreateTextFont(const wchar_t* face, int size);

// Draws the image stretched over the rectangle, edges not faded; a null
// image draws nothing.
void DrawStretched(Gdiplus::Graphics& graphics, Gdiplus::Image* image, int left, int top,
                   int width, int height);

// Draws the image's columns left .. left + width - 1 at the same place,
// unscaled, rows 0 .. height - 1; a null image draws nothing.
void DrawImageColumns(Gdiplus::Graphics& graphics, Gdiplus::Image* image, int left, int width,
                      int height);

// Draws the image side by side from left to left + width - 1, unscaled,
// rows 0 .. height - 1 of it at top; the last copy is cut at the right
// edge. One draw of the whole row: the copies are laid out in a strip first
// (drawing them one by one costs a draw per copy). A null image draws
// nothing.
void DrawImageTiled(Gdiplus::Graphics& graphics, Gdiplus::Image* image, int left, int top, int width,
                    int height);

// DrawTextW with the DC's font and text colour, transparent. On a 32-bit
// surface the pixels that the text wrote become opaque and the others keep
// their alpha (GDI alone writes text with alpha 0).
void DrawTextKeepingAlpha(HDC dc, const wchar_t* text, const RECT& rect, UINT format);

} // namespace SkinDrawing
} // namespace Tavro
