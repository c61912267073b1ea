// TavroStartProbe: the trivial GUI program that the start-up benchmark
// (scripts/bench-startup) measures the launcher against. It shows a window
// and then requests the address on its command line, as the launcher's first
// page does; then it ends.
#include <windows.h>
#include <wininet.h>

namespace
{

LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int)
{
    WNDCLASSW windowClass     = {};
    windowClass.lpfnWndProc   = ProbeProc;
    windowClass.hInstance     = instance;
    windowClass.lpszClassName = L"Tavro Start Probe";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                  nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return 1;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    int result = 1;
    HINTERNET session = InternetOpenW(L"probe", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET request = session != nullptr ? InternetOpenUrlW(session, commandLine, nullptr, 0,
                                                              INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
                                           : nullptr;
    if (request != nullptr)
    {
        char block[512];
        DWORD read = 0;
        while (InternetReadFile(request, block, sizeof(block), &read) && read > 0)
        {
        }
        InternetCloseHandle(request);
        result = 0;
    }
    if (session != nullptr)
        InternetCloseHandle(session);
    DestroyWindow(window);
    return result;
}
