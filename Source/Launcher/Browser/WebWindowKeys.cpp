// The message loop's keyboard filter: a key pressed in a page (in one of the
// browser's own windows) is offered to that page's browser first, so that its
// accelerators (Tab between fields, copy and paste) work.
#include <windows.h>
#include <ole2.h>

#include "Launcher/Browser/WebWindow.h"

namespace Tavro
{

namespace
{

// The nearest web window from window up the parent chain, or null.
HWND FindWebWindow(HWND window)
{
    wchar_t className[64];
    for (; window != _null; window = GetParent(window))
    {
        if (GetClassNameW(window, className, 64) > 0 &&
            StringPtr(className).EqualsText(WebWindow::_CLASS_NAME))
            return window;
    }
    return _null;
}

} // namespace

bool WebWindow::TranslateAccelerator(const MSG& message)
{
    if (message.message != WM_KEYDOWN)
        return false;
    HWND window = FindWebWindow(message.hwnd);
    if (window == _null)
        return false;
    WebWindow* page = static_cast<WebWindow*>(WindowHandler::Of(window));
    if (page == _null || page->mActiveObject == _null)
        return false;
    MSG copy = message;
    return page->mActiveObject->TranslateAccelerator(&copy) == S_OK;
}

} // namespace Tavro
