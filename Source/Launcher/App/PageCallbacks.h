// The wait for the game page's parameters, which ends the page stages (the
// page handlers themselves are WebWindow's: Launcher/WebWindow.h).
#pragma once

#include "Common/Types.h"

namespace Tavro
{

// Idle hook of the page stages: while a page has shown a game URL, reads the
// game page's parameters and hands the library's source, the data folder and
// the game parameters to the loader host; then the page becomes the game page
// and the stage's loop ends. A page whose address is no longer a game address
// of the publisher's sites is not read: its role as the game page ends.
// Always true.
bool ChooseLoader(_dword elapsed);

} // namespace Tavro
