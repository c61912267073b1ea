// RunMessageLoop: the launcher's one message loop, which every stage, dialog
// and job runs (Launcher/Browser/MessageLoop.cpp).
#pragma once

#include <windows.h>

#include "Launcher/Window/MainWindow.h"

namespace Tavro
{

// Runs the thread's messages until WM_QUIT arrives or the idle hook (may be
// null) returns false. Every waiting message is dispatched (a WM_KEYDOWN is
// first offered to the web windows' keyboard filter) before each idle call;
// then the loop sleeps, alertably: 200 ms while window is minimised, 20 ms
// while it is not the foreground window, else 10 ms when sleepWhenActive is
// set and 0 ms when it is not. The WM_QUIT that ends a loop is consumed: it
// ends this loop only.
void RunMessageLoop(HWND window, IdleHook idle, bool sleepWhenActive);

} // namespace Tavro
