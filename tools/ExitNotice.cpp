// TavroExitNotice: tells a running launcher to exit, as a program that takes
// over from it does: posts the exit notice (WM_USER + 68) to the launcher
// window, or, while the launcher shows only its frame windows (before it
// made its launcher window), to a frame window. Exit code 0 when a window
// was found, 1 when none was.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    HWND window = FindWindowW(L"Tavro3D Main Window", nullptr);
    if (window == nullptr)
        window = FindWindowW(L"Tavro Frame Window", nullptr);
    if (window == nullptr)
        return 1;
    return PostMessageW(window, WM_USER + 68, 0, 0) ? 0 : 1;
}
