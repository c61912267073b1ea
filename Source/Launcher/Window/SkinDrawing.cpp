// SkinDrawing: GDI and GDI+ helpers of the skinned windows.
#include "Launcher/Window/SkinDrawing.h"

#include <objidl.h>
#include <gdiplus.h>
#include <wincodec.h>

#include "Common/Array.h"
#include "Common/Log.h"
#include "Common/Memory.h"
#include "Platform/GdiplusPictures.h"

namespace Tavro
{
namespace SkinDrawing
{

COLORREF ToColorRef(_dword colour)
{
    return RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
}

namespace
{

// A picture decoded while reuse is on, and the bytes it came from.
struct DecodedImage
{
    MemBuffer*      mBytes;
    Gdiplus::Image* mImage;
};

bool                sReuseOn = _false;
ULONG_PTR           sReuseToken = 0;    // keeps GDI+ up for the pictures kept
bool                sReuseCom = _false; // COM was started for the reuse (the PNG decoder needs it)
IClassFactory*      sPngDecoders = _null;   // makes PNG decoders while reuse is on
Array<DecodedImage> sDecoded;

Gdiplus::Image* FindDecoded(const MemBuffer& block)
{
    for (_dword i = 0; i < sDecoded.GetLength(); i++)
    {
        const MemBuffer* bytes = sDecoded[i].mBytes;
        if (bytes->GetSize() == block.GetSize() &&
            Memory::Equal(bytes->GetData(), block.GetData(), block.GetSize()))
            return sDecoded[i].mImage;
    }
    return _null;
}

void KeepDecoded(const MemBuffer& block, Gdiplus::Image* image)
{
    Gdiplus::Image* kept = image->Clone();
    if (kept == _null)
        return;
    if (kept->GetLastStatus() != Gdiplus::Ok)
    {
        delete kept;
        return;
    }
    DecodedImage decoded = {new MemBuffer(), kept};
    decoded.mBytes->Attach(block.GetData(), block.GetSize(), _true);
    sDecoded.Add(decoded);
}

// The system's PNG decoder, and the pixel layout of GDI+'s 32-bit ARGB.
const CLSID _PNG_DECODER = {0x389ea17b, 0x5078, 0x4cde, {0xb6, 0xef, 0x25, 0xc1, 0x51, 0x75, 0xc7, 0x51}};
const GUID  _BGRA_PIXELS = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0f}};
const _byte _PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The pixels of the decoder's first frame in a new 32-bit ARGB bitmap of the
// frame's size and resolution; null when they cannot be had.
Gdiplus::Image* CopyFrame(IWICBitmapDecoder* decoder)
{
    IWICBitmapFrameDecode* frame = _null;
    if (decoder->GetFrame(0, &frame) != S_OK)
        return _null;
    UINT width = 0, height = 0;
    WICPixelFormatGUID format;
    double dpiX = 0, dpiY = 0;
    Gdiplus::Bitmap* bitmap = _null;
    if (frame->GetSize(&width, &height) == S_OK && frame->GetPixelFormat(&format) == S_OK &&
        format == _BGRA_PIXELS && width > 0 && height > 0 && width <= 0x4000 && height <= 0x4000)
        bitmap = new Gdiplus::Bitmap((INT) width, (INT) height, PixelFormat32bppARGB);
    bool copied = _false;
    Gdiplus::BitmapData data;
    Gdiplus::Rect whole(0, 0, (INT) width, (INT) height);
    if (bitmap != _null && bitmap->GetLastStatus() == Gdiplus::Ok &&
        bitmap->LockBits(&whole, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &data) == Gdiplus::Ok)
    {
        UINT stride = (UINT) (data.Stride > 0 ? data.Stride : -data.Stride);
        copied = data.Stride > 0 &&
                 frame->CopyPixels(_null, stride, stride * height, static_cast<BYTE*>(data.Scan0)) == S_OK;
        bitmap->UnlockBits(&data);
    }
    if (copied && frame->GetResolution(&dpiX, &dpiY) == S_OK && dpiX > 0 && dpiY > 0)
        bitmap->SetResolution((Gdiplus::REAL) dpiX, (Gdiplus::REAL) dpiY);
    frame->Release();
    if (!copied)
    {
        delete bitmap;
        return _null;
    }
    return bitmap;
}

// A PNG of 8-bit RGBA pixels (what skins are made of) decoded by the
// system's PNG decoder directly: GDI+ would first look the decoder up among
// all the system's codecs and read every chunk's metadata, many times the
// cost for small images. Needs COM on the thread. Null for anything else,
// or when it fails (GDI+ then decodes it).
Gdiplus::Image* DecodePng(IStream* stream, const MemBuffer& block)
{
    if (block.GetSize() < sizeof(_PNG_SIGNATURE) ||
        !Memory::Equal(block.GetData(), _PNG_SIGNATURE, sizeof(_PNG_SIGNATURE)))
        return _null;
    IWICBitmapDecoder* decoder = _null;
    HRESULT made = sPngDecoders != _null
        ? sPngDecoders->CreateInstance(_null, __uuidof(IWICBitmapDecoder), reinterpret_cast<void**>(&decoder))
        : CoCreateInstance(_PNG_DECODER, _null, CLSCTX_INPROC_SERVER, __uuidof(IWICBitmapDecoder),
                         reinterpret_cast<void**>(&decoder));
    if (made != S_OK)
        return _null;
    Gdiplus::Image* image = _null;
    if (decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand) == S_OK)
        image = CopyFrame(decoder);
    decoder->Release();
    LARGE_INTEGER start = {};
    stream->Seek(start, STREAM_SEEK_SET, _null);
    return image;
}

// The image decoded from a copy of the bytes (the image keeps the copy).
Gdiplus::Image* DecodeImage(const MemBuffer& block)
{
    bool noMemory   = false;
    IStream* stream = GdiplusPictures::CopyToStream(block.GetData(), block.GetSize(), &noMemory);
    if (stream == _null)
    {
        if (noMemory)
            LogFailure(L"[MC] No memory for an image of %u bytes", block.GetSize());
        return _null;
    }
    Gdiplus::Image* image = DecodePng(stream, block);
    if (image == _null)
        image = GdiplusPictures::DecodeStream(stream);
    else if (image->GetLastStatus() != Gdiplus::Ok)
    {
        delete image;
        image = _null;
    }
    stream->Release();
    return image;
}

} // namespace

void BeginImageReuse()
{
    if (sReuseOn)
        return;
    if (!GdiplusPictures::Start(sReuseToken))
        return;
    sReuseOn = _true;
    // S_FALSE too: this thread had COM already, and the count goes up.
    sReuseCom = SUCCEEDED(CoInitializeEx(_null, COINIT_APARTMENTTHREADED));
    // Looking the decoder up once, not for every image.
    if (CoGetClassObject(_PNG_DECODER, CLSCTX_INPROC_SERVER, _null, IID_IClassFactory,
                         reinterpret_cast<void**>(&sPngDecoders)) != S_OK)
        sPngDecoders = _null;
}

void EndImageReuse()
{
    if (!sReuseOn)
        return;
    for (_dword i = 0; i < sDecoded.GetLength(); i++)
    {
        delete sDecoded[i].mImage;
        delete sDecoded[i].mBytes;
    }
    sDecoded.FreeData();
    GdiplusPictures::Stop(sReuseToken);
    sReuseOn = _false;
    if (sPngDecoders != _null)
        sPngDecoders->Release();
    sPngDecoders = _null;
    if (sReuseCom)
        CoUninitialize();
    sReuseCom = _false;
}

Gdiplus::Image* LoadImageFromMemory(const MemBuffer& block)
{
    if (block.GetData() == _null || block.GetSize() == 0)
        return _null;
    if (!sReuseOn)
        return DecodeImage(block);
    Gdiplus::Image* decoded = FindDecoded(block);
    if (decoded != _null)
    {
        Gdiplus::Image* copy = decoded->Clone();
        if (copy != _null && copy->GetLastStatus() == Gdiplus::Ok)
            return copy;
        delete copy;
    }
    Gdiplus::Image* image = DecodeImage(block);
    if (image != _null && decoded == _null)
        KeepDecoded(block, image);
    return image;
}


HBITMAP CreateSurface(HDC dc, int width, int height, _dword** bits)
{
    BITMAPINFO info;
    Memory::Fill(&info, 0, sizeof(info));
    info.bmiHeader.biSize        = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth       = width;
    info.bmiHeader.biHeight      = -height;     // top-down
    info.bmiHeader.biPlanes      = 1;
    info.bmiHeader.biBitCount    = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(bits), _null, 0);
}

HFONT CreateFaceFont(const wchar_t* face, int height)
{
    LOGFONTW font;
    Memory::Fill(&font, 0, sizeof(font));
    font.lfHeight = height;
    lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
    return CreateFontIndirectW(&font);
}

Gdiplus::Font* CreateTextFont(const wchar_t* face, int size)
{
    Gdiplus::Font* font = new Gdiplus::Font(face, (Gdiplus::REAL) size, Gdiplus::FontStyleRegular,
                                            Gdiplus::UnitPixel);
    if (font != _null && font->IsAvailable())
        return font;
    delete font;
    // GDI+ alone would draw nothing in a missing face; GDI substitutes one.
    LOGFONTW mapped;
    Memory::Fill(&mapped, 0, sizeof(mapped));
    mapped.lfHeight = -size;
    lstrcpynW(mapped.lfFaceName, face, LF_FACESIZE);
    HDC dc = CreateCompatibleDC(_null);
    font   = new Gdiplus::Font(dc, &mapped);
    DeleteDC(dc);
    return font;
}

void DrawStretched(Gdiplus::Graphics& graphics, Gdiplus::Image* image, int left, int top,
                   int width, int height)
{
    if (image == _null || width <= 0 || height <= 0)
        return;
    // Stretching samples beyond the image's edges: mirror them there rather
    // than fade the edges into transparency.
    Gdiplus::ImageAttributes attributes;
    attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    graphics.DrawImage(image, Gdiplus::Rect(left, top, width, height), 0, 0,
                       (int) image->GetWidth(), (int) image->GetHeight(), Gdiplus::UnitPixel,
                       &attributes);
}

void DrawImageColumns(Gdiplus::Graphics& graphics, Gdiplus::Image* image, int left, int width,
                      int height)
{
    if (image == _null || width <= 0 || height <= 0)
        return;
    graphics.DrawImage(image, Gdiplus::Rect(left, 0, width, height), left, 0, width, height,
                       Gdiplus::UnitPixel);
}

namespace
{

// The image's pixels repeated across a new 32-bit ARGB bitmap of width by
// height; null when the image is no bitmap or the pixels cannot be had.
Gdiplus::Bitmap* MakeTiledStrip(Gdiplus::Image* image, int width, int height)
{
    if (image->GetType() != Gdiplus::ImageTypeBitmap)
        return _null;
    Gdiplus::Bitmap* source = static_cast<Gdiplus::Bitmap*>(image);
    int step = (int) image->GetWidth();
    Gdiplus::BitmapData from;
    Gdiplus::Rect whole(0, 0, step, height);
    if (source->LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &from) != Gdiplus::Ok)
        return _null;
    Gdiplus::Bitmap* strip = new Gdiplus::Bitmap(width, height, PixelFormat32bppARGB);
    Gdiplus::BitmapData to;
    Gdiplus::Rect all(0, 0, width, height);
    bool copied = _false;
    if (strip != _null && strip->GetLastStatus() == Gdiplus::Ok &&
        strip->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &to) == Gdiplus::Ok)
    {
        for (int y = 0; y < height; y++)
        {
            const _byte* row = static_cast<const _byte*>(from.Scan0) + (intptr_t) y * from.Stride;
            _byte* line = static_cast<_byte*>(to.Scan0) + (intptr_t) y * to.Stride;
            for (int x = 0; x < width; x += step)
            {
                int part = width - x < step ? width - x : step;
                Memory::Copy(line + (size_t) x * 4, row, (size_t) part * 4);
            }
        }
        strip->UnlockBits(&to);
        copied = _true;
    }
    source->UnlockBits(&from);
    if (!copied)
    {
        delete strip;
        return _null;
    }
    return strip;
}

// True when the DC draws on a 32-bit bitmap.
bool HasAlphaChannel(HDC dc)
{
    BITMAP bitmap;
    HGDIOBJ selected = GetCurrentObject(dc, OBJ_BITMAP);
    return selected != _null && GetObjectW(selected, sizeof(bitmap), &bitmap) == sizeof(bitmap) &&
           bitmap.bmBitsPixel == 32;
}

// Draws the text on a copy of the rectangle (copy holds a top-down surface
// of its size, bits its pixels) and mends the copy's alpha before it goes
// back: the written pixels come back with alpha 0 and become opaque, the
// others get their own alpha again.
void DrawOnCopy(HDC dc, HDC copy, _dword* bits, _byte* saved, const wchar_t* text,
                const RECT& rect, UINT format)
{
    int width  = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    int count  = width * height;
    HGDIOBJ oldFont = SelectObject(copy, GetCurrentObject(dc, OBJ_FONT));
    SetBkMode(copy, TRANSPARENT);
    SetTextColor(copy, GetTextColor(dc));
    BitBlt(copy, 0, 0, width, height, dc, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    for (int i = 0; i < count; i++)
    {
        saved[i] = (_byte) (bits[i] >> 24);
        bits[i] |= 0xFF000000;
    }
    RECT local = {0, 0, width, height};
    DrawTextW(copy, text, -1, &local, format);
    GdiFlush();
    for (int i = 0; i < count; i++)
    {
        if ((bits[i] >> 24) == 0)
            bits[i] |= 0xFF000000;
        else
            bits[i] = (bits[i] & 0xFFFFFF) | ((_dword) saved[i] << 24);
    }
    BitBlt(dc, rect.left, rect.top, width, height, copy, 0, 0, SRCCOPY);
    SelectObject(copy, oldFont);
}

} // namespace

void DrawImageTiled(Gdiplus::Graphics& graphics, Gdiplus::Image* image, int left, int top, int width,
                    int height)
{
    if (image == _null || image->GetWidth() == 0 || width <= 0 || height <= 0)
        return;
    int step = (int) image->GetWidth();
    if (height > (int) image->GetHeight())
        height = (int) image->GetHeight();
    Gdiplus::Bitmap* strip = width > step ? MakeTiledStrip(image, width, height) : _null;
    if (strip != _null)
    {
        graphics.DrawImage(strip, Gdiplus::Rect(left, top, width, height), 0, 0, width, height, Gdiplus::UnitPixel);
        delete strip;
        return;
    }
    // One copy, or no strip to be had: copy by copy.
    for (int x = 0; x < width; x += step)
    {
        int part = width - x < step ? width - x : step;
        graphics.DrawImage(image, Gdiplus::Rect(left + x, top, part, height), 0, 0, part, height,
                           Gdiplus::UnitPixel);
    }
}

void DrawTextKeepingAlpha(HDC dc, const wchar_t* text, const RECT& rect, UINT format)
{
    int width  = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    HDC copy       = _null;
    HBITMAP bitmap = _null;
    _dword* bits   = _null;
    _byte* saved   = _null;
    if (HasAlphaChannel(dc) && width > 0 && height > 0)
    {
        copy   = CreateCompatibleDC(dc);
        bitmap = copy != _null ? CreateSurface(copy, width, height, &bits) : _null;
        saved  = bitmap != _null ? static_cast<_byte*>(Memory::Allocate((size_t) width * height)) : _null;
    }
    if (saved != _null)
    {
        HGDIOBJ old = SelectObject(copy, bitmap);
        DrawOnCopy(dc, copy, bits, saved, text, rect, format);
        SelectObject(copy, old);
    }
    else
    {
        SetBkMode(dc, TRANSPARENT);
        RECT place = rect;
        DrawTextW(dc, text, -1, &place, format);
    }
    Memory::Free(saved);
    if (bitmap != _null)
        DeleteObject(bitmap);
    if (copy != _null)
        DeleteDC(copy);
}

} // namespace SkinDrawing
} // namespace Tavro
