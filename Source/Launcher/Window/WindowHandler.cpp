// WindowHandler: the record stored in GWLP_USERDATA and the procedure that
// forwards to it.
#include "Launcher/Window/WindowHandler.h"

#include "Common/Types.h"
#include "Launcher/Window/SentMessage.h"

namespace Tavro
{

namespace
{

// The record whose window CreateFor is creating on this thread, until the
// window's first message takes it.
thread_local WindowHandler* tCreating = _null;

void Store(HWND window, WindowHandler* record)
{
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
}

} // namespace

WindowHandler* WindowHandler::Of(HWND window)
{
    return reinterpret_cast<WindowHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

HWND WindowHandler::CreateFor(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, int x,
                              int y, int width, int height, HWND parent, HMENU menu)
{
    WindowHandler* outer = tCreating;
    tCreating = this;
    HWND window = CreateWindowExW(exStyle, className, title, style, x, y, width, height, parent, menu,
                                  GetModuleHandleW(_null), this);
    // Taken by the window's first message; a creation that failed before
    // any message leaves nothing behind either.
    tCreating = outer;
    return window;
}

void WindowHandler::Detach(HWND window)
{
    if (window != _null && Of(window) == this)
        Store(window, _null);
}

LRESULT CALLBACK WindowHandler::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (SentMessage::IsPostedPointerMessage(window, message, wParam, lParam))
        return 0;
    WindowHandler* record = Of(window);
    if (record == _null && tCreating != _null)
    {
        record    = tCreating;
        tCreating = _null;
        Store(window, record);
    }
    else if (record == _null && message == WM_NCCREATE)
    {
        record = static_cast<WindowHandler*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        Store(window, record);
    }
    if (record == _null)
        return DefWindowProcW(window, message, wParam, lParam);
    LRESULT result = record->OnWindowMessage(window, message, wParam, lParam);
    if (message == WM_NCDESTROY)
        Store(window, _null);
    return result;
}

} // namespace Tavro
