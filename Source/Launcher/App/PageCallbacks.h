// The launcher's page handlers, which the stages store into a WebWindow's
// callback slots, and the wait for the game page's parameters, which ends the
// page stages.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class WebWindow;

namespace WebWindowCallbacks
{

// A page started a new navigation: it is hidden until that completes (not
// the game page).
void OnLoad(WebWindow* page);
// A page completed a navigation: shown, and recognised as the game page when
// its URL is one of the launch script's quiet URLs.
void OnNavigateComplete(WebWindow* page);
// The default or game page is ready: the launcher window's logo goes.
void OnDocumentReady(WebWindow* page);
// The loading size from the URL's "w" and "h" parameters (both non-zero), when
// it fits the work area of the launcher's monitor (Launcher/Browser/PageSize.h).
void ReadPageSize(StringPtr url);

} // namespace WebWindowCallbacks

// Idle hook of the page stages: while a page has shown a game URL, reads the
// game page's parameters and hands the library's source, the data folder and
// the game parameters to the loader host; then the page becomes the game page
// and the stage's loop ends. A page whose address is no longer a game address
// of the publisher's sites is not read: its role as the game page ends.
// Always true.
bool ChooseLoader(_dword elapsed);

} // namespace Tavro
