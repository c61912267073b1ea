// TavroBrowserStartProbe: the second program the start-up benchmark
// (scripts/bench-startup) measures the launcher against: a window that only
// hosts the web-browser control, through the launcher's own browser host,
// and navigates it to the address on its command line. It ends when the
// page is complete or its navigation failed (after 30 seconds at most).
#include <windows.h>
#include <ole2.h>

#include "Launcher/Browser/BrowserHost.h"

namespace
{

const UINT_PTR _GIVE_UP_TIMER = 1;
const UINT     _GIVE_UP_MS    = 30000;

LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case Tavro::_WM_BROWSER_DOCUMENT_COMPLETE:
    case Tavro::_WM_BROWSER_NAVIGATE_ERROR:
    case WM_TIMER:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int)
{
    if (FAILED(OleInitialize(nullptr)))
        return 1;
    WNDCLASSW windowClass     = {};
    windowClass.lpfnWndProc   = ProbeProc;
    windowClass.hInstance     = instance;
    windowClass.lpszClassName = L"Tavro Browser Start Probe";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600,
                                  nullptr, nullptr, instance, nullptr);
    int result = 1;
    Tavro::WebBrowserSite* site = window != nullptr ? Tavro::EmbedBrowser(window) : nullptr;
    if (site != nullptr)
    {
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        SetTimer(window, _GIVE_UP_TIMER, _GIVE_UP_MS, nullptr);
        if (Tavro::NavigateBrowser(site, commandLine) == Tavro::_NAVIGATE_OK)
        {
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0)
            {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            result = 0;
        }
        Tavro::FreeBrowserSite(site);
    }
    if (window != nullptr)
        DestroyWindow(window);
    OleUninitialize();
    return result;
}
