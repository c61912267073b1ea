// Test support for the loading screens: a visible host window, its pixels
// read back, and small image files made in the test (a solid BMP, an
// animated GIF).
#pragma once

#include <windows.h>

#include <string>
#include <vector>


#include "Support/TopDownBitmap.h"

namespace ScreenTest
{

// A visible pop-up window of the given client size as the game window.
inline HWND MakeVisibleHost(int width, int height)
{
    static bool sRegistered = false;
    if (!sRegistered)
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"TavroScreenTestHost";
        RegisterClassW(&windowClass);
        sRegistered = true;
    }
    HWND window = CreateWindowExW(0, L"TavroScreenTestHost", L"game", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    return window;
}

// One visible host window of that size for the whole test program: under a
// display without a window manager, destroying a visible window waits about
// two seconds, so the window stays until the program ends.
inline HWND SharedHost(int width, int height)
{
    static HWND sWindow = nullptr;
    if (sWindow == nullptr)
        sWindow = MakeVisibleHost(width, height);
    return sWindow;
}

// The window's client pixels as 0x00RRGGBB, row by row.
struct Pixels
{
    int mWidth = 0;
    int mHeight = 0;
    std::vector<DWORD> mData;

    DWORD At(int x, int y) const { return mData[(size_t) y * mWidth + x] & 0xFFFFFF; }

    // The box of the pixels that differ from the background; false when none.
    bool Box(DWORD background, RECT& box) const
    {
        box = {mWidth, mHeight, -1, -1};
        for (int y = 0; y < mHeight; y++)
            for (int x = 0; x < mWidth; x++)
                if (At(x, y) != background)
                {
                    box.left = x < box.left ? x : box.left;
                    box.top = y < box.top ? y : box.top;
                    box.right = x > box.right ? x : box.right;
                    box.bottom = y > box.bottom ? y : box.bottom;
                }
        return box.right >= 0;
    }

    int Count(DWORD color) const
    {
        int count = 0;
        for (DWORD value : mData)
            count += (value & 0xFFFFFF) == color ? 1 : 0;
        return count;
    }
};

inline Pixels ReadPixels(HWND window)
{
    Pixels pixels;
    RECT client;
    GetClientRect(window, &client);
    pixels.mWidth = client.right;
    pixels.mHeight = client.bottom;
    pixels.mData.resize((size_t) pixels.mWidth * pixels.mHeight);
    HDC windowDC = GetDC(window);
    HDC memoryDC = CreateCompatibleDC(windowDC);
    void* bits = nullptr;
    HBITMAP bitmap = TavroTest::CreateTopDownBitmap(windowDC, pixels.mWidth, pixels.mHeight, &bits);
    HGDIOBJ previous = SelectObject(memoryDC, bitmap);
    BitBlt(memoryDC, 0, 0, pixels.mWidth, pixels.mHeight, windowDC, 0, 0, SRCCOPY);
    GdiFlush();
    memcpy(pixels.mData.data(), bits, pixels.mData.size() * sizeof(DWORD));
    SelectObject(memoryDC, previous);
    DeleteObject(bitmap);
    DeleteDC(memoryDC);
    ReleaseDC(window, windowDC);
    return pixels;
}

// Writes the pixels as a 32-bit BMP file (to look at a screen by eye).
inline void SaveBmp(const Pixels& pixels, const char* path)
{
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = pixels.mWidth;
    info.biHeight = -pixels.mHeight;
    info.biPlanes = 1;
    info.biBitCount = 32;
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + (DWORD) (pixels.mData.size() * 4);
    HANDLE out = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(out, &file, sizeof(file), &written, nullptr);
    WriteFile(out, &info, sizeof(info), &written, nullptr);
    WriteFile(out, pixels.mData.data(), (DWORD) (pixels.mData.size() * 4), &written, nullptr);
    CloseHandle(out);
}

// A 24-bit BMP of one colour (0xRRGGBB).
inline std::string SolidBmp(int width, int height, DWORD color)
{
    int stride = (width * 3 + 3) & ~3;
    std::string bytes(54 + (size_t) stride * height, '\0');
    auto put32 = [&](size_t at, DWORD value) { memcpy(&bytes[at], &value, 4); };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, (DWORD) bytes.size());
    put32(10, 54);
    put32(14, 40);
    put32(18, (DWORD) width);
    put32(22, (DWORD) height);
    bytes[26] = 1;
    bytes[28] = 24;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            size_t at = 54 + (size_t) y * stride + (size_t) x * 3;
            bytes[at] = (char) (color & 0xFF);
            bytes[at + 1] = (char) ((color >> 8) & 0xFF);
            bytes[at + 2] = (char) ((color >> 16) & 0xFF);
        }
    return bytes;
}

// An animated GIF of size x size pixels, one solid colour a frame, each frame
// with its delay in hundredths of a second. The pixel codes are written
// without compression (a clear code before every two pixels keeps the code
// width at 3 bits).
inline std::string AnimatedGif(int size, const std::vector<DWORD>& colors, const std::vector<int>& delays)
{
    std::string gif = "GIF89a";
    auto put16 = [&](int value) {
        gif += (char) (value & 0xFF);
        gif += (char) ((value >> 8) & 0xFF);
    };
    put16(size);
    put16(size);
    gif += (char) 0xF1;  // global colour table of 4 entries
    gif += '\0';
    gif += '\0';
    for (int i = 0; i < 4; i++)
    {
        DWORD color = i < (int) colors.size() ? colors[i] : 0;
        gif += (char) ((color >> 16) & 0xFF);
        gif += (char) ((color >> 8) & 0xFF);
        gif += (char) (color & 0xFF);
    }
    // Loop for ever.
    gif += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (size_t frame = 0; frame < colors.size(); frame++)
    {
        gif += std::string("\x21\xF9\x04\x00", 4);
        put16(delays[frame]);
        gif += std::string("\x00\x00", 2);
        gif += ',';
        put16(0);
        put16(0);
        put16(size);
        put16(size);
        gif += '\0';
        gif += (char) 2;  // minimum code size
        std::string codes;
        unsigned long long bits = 0;
        int count = 0;
        auto emit = [&](int code) {
            bits |= (unsigned long long) code << count;
            count += 3;
            while (count >= 8)
            {
                codes += (char) (bits & 0xFF);
                bits >>= 8;
                count -= 8;
            }
        };
        for (int pixel = 0; pixel < size * size; pixel++)
        {
            if (pixel % 2 == 0)
                emit(4);
            emit((int) frame);
        }
        emit(5);
        if (count > 0)
            codes += (char) (bits & 0xFF);
        for (size_t at = 0; at < codes.size(); at += 255)
        {
            std::string block = codes.substr(at, 255);
            gif += (char) block.size();
            gif += block;
        }
        gif += '\0';
    }
    gif += ';';
    return gif;
}

} // namespace ScreenTest
