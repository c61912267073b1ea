// Drawing the page in the document window: composed in a bitmap, then
// copied to the window at once.
#include "PageView.h"

#include "Support/TopDownBitmap.h"

#include <vector>

#include "WebBrowserStandIn.h"

namespace WebBrowserStandIn
{

namespace
{

const int _ADDRESS_HEIGHT = 13;
const int _PARAGRAPH_GAP = 4;
const COLORREF _ADDRESS_COLOUR = RGB(0x70, 0x70, 0x70);

// The look of each kind of paragraph: character height, weight, colour.
struct Look
{
    int height;
    int weight;
    COLORREF colour;
};
// Indexed by Paragraph::Kind, so the order must stay _TEXT, _HEADING, _ELEMENT.
const Look sLooks[] = {
    {16, FW_NORMAL, RGB(0x20, 0x20, 0x20)},    // _TEXT
    {19, FW_BOLD, RGB(0x10, 0x10, 0x10)},      // _HEADING
    {14, FW_NORMAL, RGB(0x2E, 0x6B, 0x30)},    // _ELEMENT
};

struct View
{
    PageText text;
    std::wstring address;
};

HFONT MakeFont(int height, int weight)
{
    // A negative height asks GDI for this character height in pixels instead of a cell height.
    return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, WEBBROWSER_STANDIN_FACE);
}

// The text cut into lines no wider than width: at the last blank that fits,
// else (a long word, or text without blanks) at the last character that fits.
std::vector<std::wstring> Wrap(HDC dc, const std::wstring& text, int width)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    while (start < text.size())
    {
        int remaining = (int) (text.size() - start);
        int fit = 0;
        SIZE size;
        // fit counts the characters that fit in width. If measuring fails, the rest of the text
        // becomes one line.
        if (!GetTextExtentExPointW(dc, text.c_str() + start, remaining, width, &fit, nullptr, &size))
            fit = remaining;
        if (fit >= remaining)
        {
            lines.push_back(text.substr(start));
            break;
        }
        // Each line gets at least one character, so the loop always advances. For "aa bb cc" with
        // 5 characters fitting, cut is 5 and rfind finds the blank at 5, giving "aa bb". With 4
        // fitting, the blank at 2 gives "aa".
        size_t cut = start + (fit > 0 ? fit : 1);
        size_t blank = text.rfind(L' ', cut);
        // Requiring blank > start keeps a line from being empty. A word wider than the line is
        // split where it stops fitting.
        if (blank != std::wstring::npos && blank > start)
            cut = blank;
        lines.push_back(text.substr(start, cut - start));
        start = cut;
        // The blanks at a break are dropped, so the next line does not start with one.
        while (start < text.size() && text[start] == L' ')
            start++;
    }
    return lines;
}

// Writes the text wrapped from (x, y); y moves below it.
void WriteWrapped(HDC dc, const std::wstring& text, int x, int& y, int width, HFONT font, COLORREF colour)
{
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, colour);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    for (const std::wstring& line : Wrap(dc, text, width))
    {
        TextOutW(dc, x, y, line.c_str(), (int) line.size());
        // The line step is the font's height plus its external leading.
        y += metrics.tmHeight + metrics.tmExternalLeading;
    }
    // Restoring the previous font leaves this one unselected, so Compose can delete it.
    SelectObject(dc, old);
}

void Compose(HDC dc, const RECT& area, const View& view)
{
    FillRect(dc, &area, (HBRUSH) GetStockObject(WHITE_BRUSH));
    SetBkMode(dc, TRANSPARENT);
    const int margin = WEBBROWSER_STANDIN_MARGIN;
    int width = area.right - 2 * margin;
    // A window narrower than both margins still wraps to a width of 1 rather than a negative one.
    if (width < 1)
        width = 1;
    HFONT title = MakeFont(WEBBROWSER_STANDIN_TITLE_HEIGHT, FW_BOLD);
    HFONT address = MakeFont(_ADDRESS_HEIGHT, FW_NORMAL);
    HFONT fonts[3];
    for (int kind = 0; kind < 3; kind++)
        fonts[kind] = MakeFont(sLooks[kind].height, sLooks[kind].weight);

    int y = margin;
    // A page without a title shows its address as the heading.
    const std::wstring& heading = view.text.title.empty() ? view.address : view.text.title;
    WriteWrapped(dc, heading, margin, y, width, title, WEBBROWSER_STANDIN_TITLE_COLOUR);
    y += 4;
    HBRUSH rule = CreateSolidBrush(WEBBROWSER_STANDIN_TITLE_COLOUR);
    RECT line = {margin, y, area.right - margin, y + 2};
    FillRect(dc, &line, rule);
    DeleteObject(rule);
    y += 8;
    WriteWrapped(dc, view.address, margin, y, width, address, _ADDRESS_COLOUR);
    y += 2 * _PARAGRAPH_GAP;
    for (const Paragraph& paragraph : view.text.paragraphs)
    {
        // Paragraphs that would start below the area are not drawn. One that starts inside may run
        // past the bottom and is cut off by the bitmap's edge.
        if (y >= area.bottom)
            break;
        // The paragraph's kind picks both its font and its colour.
        WriteWrapped(dc, paragraph.text, margin, y, width, fonts[paragraph.kind], sLooks[paragraph.kind].colour);
        y += _PARAGRAPH_GAP;
    }
    DeleteObject(title);
    DeleteObject(address);
    for (HFONT font : fonts)
        DeleteObject(font);
}

void Paint(HWND window, const View* view)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    // BeginPaint and EndPaint are paired on every path, so the update region is validated even
    // when nothing is drawn.
    if (dc == nullptr || area.right <= 0 || area.bottom <= 0)
    {
        EndPaint(window, &paint);
        return;
    }
    void* bits = nullptr;
    HDC memory = CreateCompatibleDC(dc);
    // The page is composed off-screen and reaches the window in one BitBlt, so a half-drawn page
    // is never seen.
    HBITMAP bitmap = TavroTest::CreateTopDownBitmap(dc, area.right, area.bottom, &bits);
    if (memory != nullptr && bitmap != nullptr)
    {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (view != nullptr)
            Compose(memory, area, *view);
        else
            FillRect(memory, &area, (HBRUSH) GetStockObject(WHITE_BRUSH));
        BitBlt(dc, 0, 0, area.right, area.bottom, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
    }
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    if (memory != nullptr)
        DeleteDC(memory);
    EndPaint(window, &paint);
}

void SetView(HWND document, View* view)
{
    // The window owns its View through GWLP_USERDATA. The one replaced here is deleted,
    // WM_NCDESTROY deletes the last, and UpdateWindow repaints at once.
    delete reinterpret_cast<View*>(SetWindowLongPtrW(document, GWLP_USERDATA, (LONG_PTR) view));
    InvalidateRect(document, nullptr, FALSE);
    UpdateWindow(document);
}

} // namespace

LRESULT CALLBACK DocumentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_ERASEBKGND:
        // Returning 1 reports the background as erased. Paint fills the whole client area itself,
        // so an erase would only flicker.
        return 1;
    case WM_PAINT:
        Paint(window, reinterpret_cast<const View*>(GetWindowLongPtrW(window, GWLP_USERDATA)));
        return 0;
    case WM_SIZE:
        // The text wraps to the new width, so the whole window is redrawn.
        InvalidateRect(window, nullptr, FALSE);
        break;
    case WM_NCDESTROY:
        delete reinterpret_cast<View*>(SetWindowLongPtrW(window, GWLP_USERDATA, 0));
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void ShowPageText(HWND document, const PageText& text, const std::wstring& address)
{
    // Without a document window, no View is made and nothing is shown.
    if (document != nullptr)
        SetView(document, new View{text, address});
}

void ShowPageError(HWND document, const std::wstring& address, DWORD status)
{
    PageText text;
    text.title = L"Cannot show this page";
    // Status 0 means Fetch got no answer; any other status is named in the message.
    text.paragraphs.push_back(Paragraph{Paragraph::_TEXT, status != 0 ? L"The server answered with HTTP status " +
                                                                            std::to_wstring(status) + L"."
                                                                      : std::wstring(L"The server did not answer.")});
    ShowPageText(document, text, address);
}

} // namespace WebBrowserStandIn
