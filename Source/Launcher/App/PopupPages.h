// The launcher window's two popup pages (the video or payment popup and the
// instant-message popup) and the game stage's server-data step, which fills
// the title-bar items and the server drop-down.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

// True for an address the popups may open: "http://" or "https://".
bool IsWebAddress(StringPtr url);

// Opens the video popup (kind 4, inside the launcher window, at x, y from its
// top-left corner), or brings back the one that exists. False for an address
// that is not http or https.
bool OpenPopupPage(int x, int y, int width, int height, StringPtr title, StringPtr url, bool scroll);

// Toggles the IM popup: a visible one is hidden, a hidden one comes back at
// the configured place without reloading; with none (or recreate) a new one
// opens at url.
void OpenIMWindow(StringPtr url, StringPtr title, bool recreate);

// Frees both popups (the end of a game stage).
void DestroyPopups();

// Called on every idle pass of the game stage: parses a finished
// server-information answer once and starts the plug-in download.
void PollServerInfoJob();
void UpdateServerMenus();

} // namespace Tavro
