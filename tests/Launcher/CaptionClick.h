// Test helper: a click on a caption item of the launcher window as the mouse
// gives it (WM_NCLBUTTONDOWN at the item's middle, in screen coordinates),
// after a paint of the caption has placed the items.
//
//   ASSERT_TRUE(ClickCaptionItem(*window, 1010));
#pragma once

#include <windows.h>

#include "Launcher/Window/LauncherWindow.h"

// False, and nothing sent, when the window has no such item or the item has
// no room on the caption (a click beside the items would start the system's
// drag of the window).
inline bool ClickCaptionItem(Tavro::LauncherWindow& launcher, int id)
{
    HWND window = launcher.mWindow;
    RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    const Tavro::TitleItem* item = launcher.FindItem(id);
    if (item == nullptr || item->mRect.right - item->mRect.left < 3 || item->mRect.bottom - item->mRect.top < 3)
        return false;
    RECT outer;
    GetWindowRect(window, &outer);
    int x = outer.left + (item->mRect.left + item->mRect.right) / 2;
    int y = outer.top + (item->mRect.top + item->mRect.bottom) / 2;
    SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(x, y));
    return true;
}
