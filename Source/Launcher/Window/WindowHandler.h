// WindowHandler: the record that serves one window's messages.
//
// Every launcher window class has WindowHandler::Procedure as its procedure.
// A record creates its window with CreateFor; the procedure stores the
// record in the window's GWLP_USERDATA at the window's first message (which
// may come before WM_NCCREATE, such as WM_GETMINMAXINFO), and from then on
// hands each message to the record's OnWindowMessage. A window created by
// other means with the record as its creation parameter gets it at
// WM_NCCREATE. Messages of a window without a record go to the default
// procedure. The record is taken out of the window after WM_NCDESTROY has
// been handled, or earlier with Detach (the window's last messages then go to
// the default procedure).
//
// The procedure drops a posted pointer-carrying message before anything else
// (Launcher/Window/SentMessage.h).
#pragma once

#include <windows.h>

namespace Tavro
{

class WindowHandler
{
public:
    WindowHandler(const WindowHandler&) = delete;
    WindowHandler& operator=(const WindowHandler&) = delete;

    // The record stored in the window, or null.
    static WindowHandler* Of(HWND window);

    // The procedure of every window class whose windows have records.
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    WindowHandler() = default;
    virtual ~WindowHandler() = default;

    // CreateWindowExW with this record as the window's from its first
    // message on and as the creation parameter; the window or null.
    HWND CreateFor(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, int x, int y,
                   int width, int height, HWND parent, HMENU menu);

    // Takes the record out of the window, when it is this record's.
    void Detach(HWND window);

    // One message of a window whose record this is.
    virtual LRESULT OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

} // namespace Tavro
