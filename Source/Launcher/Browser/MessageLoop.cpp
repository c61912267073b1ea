// RunMessageLoop: the launcher's one message loop. It never blocks on
// GetMessage: it drains the queue, gives the idle hook its turn and sleeps
// briefly (alertably, so that queued procedure calls run), longer while the
// window is minimised or in the background.
#include <windows.h>
#include <mmsystem.h>

#include "Launcher/Browser/MessageLoop.h"
#include "Launcher/Browser/WebWindow.h"

namespace Tavro
{

namespace
{

const DWORD _SLEEP_MINIMISED  = 200;
const DWORD _SLEEP_BACKGROUND = 20;
const DWORD _SLEEP_ACTIVE     = 10;

DWORD IdleSleep(HWND window, bool sleepWhenActive)
{
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof(placement);
    if (window != _null && GetWindowPlacement(window, &placement) &&
        placement.showCmd == SW_SHOWMINIMIZED)
        return _SLEEP_MINIMISED;
    if (GetForegroundWindow() != window)
        return _SLEEP_BACKGROUND;
    return sleepWhenActive ? _SLEEP_ACTIVE : 0;
}

} // namespace

void RunMessageLoop(HWND window, IdleHook idle, bool sleepWhenActive)
{
    DWORD lastIdle = timeGetTime();
    MSG message    = {};
    for (;;)
    {
        if (PeekMessageW(&message, _null, 0, 0, PM_REMOVE))
        {
            if (message.message == WM_QUIT)
                return;
            if (message.message == WM_KEYDOWN)
                WebWindow::TranslateAccelerator(message);
            TranslateMessage(&message);
            DispatchMessageW(&message);
            continue;
        }

        DWORD now = timeGetTime();
        if (idle != _null && !idle(now - lastIdle))
            return;
        lastIdle = now;
        SleepEx(IdleSleep(window, sleepWhenActive), TRUE);
    }
}

} // namespace Tavro
