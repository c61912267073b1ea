// Test support: a line of text drawn as the stand-ins draw theirs (TextOutW
// into a 32-bit bitmap, transparent background), to compare with the same
// region of a window read back (ScreenTest::ReadPixels).
#pragma once

#include <windows.h>

#include <string>

#include "LoadingScreen/ScreenPixels.h"
#include "Support/TopDownBitmap.h"

namespace ScreenTest
{

struct TextLook
{
    const wchar_t* mFace;
    int mHeight;          // character height in pixels
    int mWeight;          // FW_NORMAL, FW_BOLD
    COLORREF mColour;
};

// width x height pixels of the background with the text at (x, y); lineHeight
// receives the font's line height.
inline Pixels RenderText(int width, int height, COLORREF background, const TextLook& look, int x, int y,
                         const std::wstring& text, int* lineHeight = nullptr)
{
    Pixels pixels;
    pixels.mWidth = width;
    pixels.mHeight = height;
    pixels.mData.resize((size_t) width * height);
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = TavroTest::CreateTopDownBitmap(screen, width, height, &bits);
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    RECT all = {0, 0, width, height};
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(memory, &all, brush);
    DeleteObject(brush);
    HFONT font = CreateFontW(-look.mHeight, 0, 0, 0, look.mWeight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, look.mFace);
    HGDIOBJ oldFont = SelectObject(memory, font);
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, look.mColour);
    TextOutW(memory, x, y, text.c_str(), (int) text.size());
    TEXTMETRICW metrics = {};
    GetTextMetricsW(memory, &metrics);
    if (lineHeight != nullptr)
        *lineHeight = metrics.tmHeight + metrics.tmExternalLeading;
    GdiFlush();
    memcpy(pixels.mData.data(), bits, pixels.mData.size() * sizeof(DWORD));
    SelectObject(memory, oldFont);
    DeleteObject(font);
    SelectObject(memory, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// Pixels inside the band of rows [top, bottom) that differ between a and b
// (both of the same size).
inline int DifferingInRows(const Pixels& a, const Pixels& b, int top, int bottom)
{
    int count = 0;
    for (int y = top < 0 ? 0 : top; y < bottom && y < a.mHeight && y < b.mHeight; y++)
        for (int x = 0; x < a.mWidth && x < b.mWidth; x++)
            count += a.At(x, y) != b.At(x, y) ? 1 : 0;
    return count;
}

// 0x00RRGGBB of a COLORREF, as Pixels::At gives colours.
inline DWORD AsPixel(COLORREF colour)
{
    return ((DWORD) GetRValue(colour) << 16) | ((DWORD) GetGValue(colour) << 8) | GetBValue(colour);
}

} // namespace ScreenTest
