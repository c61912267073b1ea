// The engine stand-in's picture, composed in a bitmap and copied to the
// window at once.
#include "EngineStandInPicture.h"

#include "../../Support/TopDownBitmap.h"

#include "EngineStandIn.h"

namespace EngineStandIn
{

namespace
{

// A negative height asks GDI for a character height of that many pixels; a new font is made for
// each line and is deselected before it is deleted.
void Write(HDC dc, int top, int height, int weight, const std::wstring& text)
{
    HFONT font = CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, ENGINE_STANDIN_FACE);
    HGDIOBJ old = SelectObject(dc, font);
    TextOutW(dc, ENGINE_STANDIN_MARGIN, top, text.c_str(), (int) text.size());
    SelectObject(dc, old);
    DeleteObject(font);
}

void Compose(HDC dc, const RECT& area, const std::wstring& name, const std::wstring& host, unsigned frame)
{
    HBRUSH background = CreateSolidBrush(ENGINE_STANDIN_BACKGROUND);
    FillRect(dc, &area, background);
    DeleteObject(background);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0xFF, 0xFF, 0xFF));
    Write(dc, ENGINE_STANDIN_NAME_TOP, ENGINE_STANDIN_NAME_HEIGHT, FW_BOLD, name);
    Write(dc, ENGINE_STANDIN_HOST_TOP, ENGINE_STANDIN_LINE_HEIGHT, FW_NORMAL, L"Host: " + host);
    Write(dc, ENGINE_STANDIN_FRAME_TOP, ENGINE_STANDIN_LINE_HEIGHT, FW_NORMAL, L"Frame " + std::to_wstring(frame));

    // The square's left edge runs over the width less both margins and the square; at a width of
    // 480 the track is 480-48-48=384, so frame 1 puts it at 24+6=30 and frame 64 wraps it back to
    // 24.
    int track = area.right - 2 * ENGINE_STANDIN_MARGIN - ENGINE_STANDIN_SQUARE;
    // When the area is too narrow for a positive track, the square stays at the margin.
    int left = ENGINE_STANDIN_MARGIN + (track > 0 ? (int) ((frame * ENGINE_STANDIN_STEP) % (unsigned) track) : 0);
    // The square sits two line heights below the frame line (100+40=140); with room to spare it is
    // centred between there and the bottom, so a height of 320 gives (320+140-48)/2=206.
    int top = ENGINE_STANDIN_FRAME_TOP + 2 * ENGINE_STANDIN_LINE_HEIGHT;
    if (area.bottom - ENGINE_STANDIN_SQUARE - ENGINE_STANDIN_MARGIN > top)
        top = (area.bottom + top - ENGINE_STANDIN_SQUARE) / 2;
    RECT square = {left, top, left + ENGINE_STANDIN_SQUARE, top + ENGINE_STANDIN_SQUARE};
    HBRUSH brush = CreateSolidBrush(ENGINE_STANDIN_SQUARE_COLOUR);
    FillRect(dc, &square, brush);
    DeleteObject(brush);
}

} // namespace

void DrawFrame(HWND window, const std::wstring& name, const std::wstring& host, unsigned frame)
{
    RECT area;
    // An empty client area, such as a minimised window's, is not drawn.
    if (!GetClientRect(window, &area) || area.right <= 0 || area.bottom <= 0)
        return;
    HDC dc = GetDC(window);
    if (dc == nullptr)
        return;
    void* bits = nullptr;
    HDC memory = CreateCompatibleDC(dc);
    // The whole picture is composed off screen and copied with a single BitBlt, so the window
    // never shows a half-drawn frame.
    HBITMAP bitmap = TavroTest::CreateTopDownBitmap(dc, area.right, area.bottom, &bits);
    if (memory != nullptr && bitmap != nullptr)
    {
        HGDIOBJ old = SelectObject(memory, bitmap);
        Compose(memory, area, name, host, frame);
        BitBlt(dc, 0, 0, area.right, area.bottom, memory, 0, 0, SRCCOPY);
        // The memory DC's original bitmap is put back before the bitmap is deleted.
        SelectObject(memory, old);
    }
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    if (memory != nullptr)
        DeleteDC(memory);
    ReleaseDC(window, dc);
}

} // namespace EngineStandIn
