// Command ids of the launcher window: those of its caption items and menu
// entries, as the command hook receives them; and the visibility the
// launcher gives an item it shows or hides whatever the window's state.
#pragma once

#include "Common/Types.h"

namespace Tavro
{

enum LauncherCommand
{
    _CMD_RUN = 0, _CMD_GAME = 1000, _CMD_REFRESH = 1001, _CMD_CLOSE = 1005, _CMD_MAXIMISE = 1006,
    _CMD_RESTORE = 1007, _CMD_MINIMISE = 1008, _CMD_TRAY = 1009, _CMD_IM = 1010, _CMD_SERVER = 1011,
    _CMD_DROP_DOWN = 1012, _CMD_USER = 1013, _CMD_BOSS_KEY = 1015,
};

// Values of a caption item's visibility (TitleItem::mVisibility).
const _byte _ITEM_SHOWN  = 0xFF;
const _byte _ITEM_HIDDEN = 0;

} // namespace Tavro
