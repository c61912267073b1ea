// Test helper: small PNG images encoded in memory with GDI+, and a 32-bit
// off-screen surface to paint into and read pixels back from.
//
//   TestGdiplus gdiplus;                               // GDI+ for the helper's lifetime
//   Tavro::MemBuffer png;
//   MakePng(png, 20, 10, {{0, 0xFFFF0000}, {10, 0xFF0000FF}});  // red from x 0, blue from x 10
//   TestSurface surface(100, 50);
//   frame.Paint(surface.mDc);
//   EXPECT_EQ(0xFF0000u, surface.Rgb(5, 5));
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <vector>

#include "Common/MemBuffer.h"
#include "Support/TopDownBitmap.h"

class TestGdiplus
{
public:
    TestGdiplus()
    {
        Gdiplus::GdiplusStartupInput input;
        mOk = Gdiplus::GdiplusStartup(&mToken, &input, nullptr) == Gdiplus::Ok;
    }
    ~TestGdiplus()
    {
        if (mOk)
            Gdiplus::GdiplusShutdown(mToken);
    }

    bool mOk;

private:
    ULONG_PTR mToken = 0;
};

// A band of colour from column mLeft to the next band (or the right edge).
struct TestBand
{
    int      mLeft;
    Gdiplus::ARGB mColour;
};

// Encodes a width x height image of vertical colour bands as PNG into png.
// False when GDI+ cannot encode it.
inline bool MakePng(Tavro::MemBuffer& png, int width, int height, const std::vector<TestBand>& bands)
{
    Gdiplus::Bitmap bitmap(width, height, PixelFormat32bppARGB);
    for (int x = 0; x < width; x++)
    {
        Gdiplus::ARGB colour = 0;
        for (const TestBand& band : bands)
            if (x >= band.mLeft)
                colour = band.mColour;
        for (int y = 0; y < height; y++)
            bitmap.SetPixel(x, y, Gdiplus::Color(colour));
    }

    UINT count = 0, size = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0)
        return false;
    std::vector<BYTE> block(size);
    Gdiplus::ImageCodecInfo* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(block.data());
    Gdiplus::GetImageEncoders(count, size, codecs);
    const CLSID* pngEncoder = nullptr;
    for (UINT i = 0; i < count; i++)
        if (lstrcmpW(codecs[i].MimeType, L"image/png") == 0)
            pngEncoder = &codecs[i].Clsid;
    if (pngEncoder == nullptr)
        return false;

    IStream* stream = nullptr;
    if (CreateStreamOnHGlobal(nullptr, TRUE, &stream) != S_OK)
        return false;
    bool saved = bitmap.Save(stream, pngEncoder, nullptr) == Gdiplus::Ok;
    HGLOBAL global = nullptr;
    if (saved && GetHGlobalFromStream(stream, &global) == S_OK)
    {
        STATSTG stat = {};
        stream->Stat(&stat, STATFLAG_NONAME);
        void* bytes = GlobalLock(global);
        png.Attach(bytes, (Tavro::_dword) stat.cbSize.QuadPart, true);
        GlobalUnlock(global);
    }
    stream->Release();
    return saved && png.GetSize() > 0;
}

// A single-colour PNG.
inline bool MakePng(Tavro::MemBuffer& png, int width, int height, Gdiplus::ARGB colour)
{
    return MakePng(png, width, height, std::vector<TestBand>{{0, colour}});
}

// A top-down 32-bit DIB selected into a memory DC, cleared to 0.
class TestSurface
{
public:
    TestSurface(int width, int height) : mWidth(width), mHeight(height)
    {
        mDc     = CreateCompatibleDC(nullptr);
        mBitmap = TavroTest::CreateTopDownBitmap(mDc, width, height, reinterpret_cast<void**>(&mBits));
        mOld    = SelectObject(mDc, mBitmap);
        Clear();
    }
    ~TestSurface()
    {
        SelectObject(mDc, mOld);
        DeleteObject(mBitmap);
        DeleteDC(mDc);
    }

    void Clear()
    {
        GdiFlush();
        for (int i = 0; i < mWidth * mHeight; i++)
            mBits[i] = 0;
    }

    // 0xRRGGBB of the pixel (alpha dropped).
    DWORD Rgb(int x, int y) const
    {
        GdiFlush();
        return mBits[y * mWidth + x] & 0xFFFFFF;
    }

    // The pixel's alpha byte.
    int Alpha(int x, int y) const
    {
        GdiFlush();
        return (int) (mBits[y * mWidth + x] >> 24);
    }

    // True when both surfaces hold the same colours in the rectangle.
    bool SameAs(const TestSurface& other, const RECT& area) const
    {
        for (int y = area.top; y < area.bottom; y++)
            for (int x = area.left; x < area.right; x++)
                if (Rgb(x, y) != other.Rgb(x, y))
                    return false;
        return true;
    }

    int     mWidth;
    int     mHeight;
    HDC     mDc;
    HBITMAP mBitmap;
    DWORD*  mBits = nullptr;

private:
    HGDIOBJ mOld;
};
