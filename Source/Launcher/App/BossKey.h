// The boss key and the tray icon: the stored boss-key record "mcconfig.ini"
// and the one operation that hides or shows all of the launcher's windows.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

// The record's file name; it lives in the data folder.
extern const wchar_t* const _BOSS_KEY_FILE;

// Reads the record into MicroClient at start-up (the data folder is then the
// current directory and is remembered for later writes). A missing or short
// record changes nothing.
void ReadBossKeyConfig();
// Writes the record of MicroClient's code and flag into the remembered data
// folder (the current directory changes during the game stage). The new
// record replaces the old one whole; false, logged, when it cannot be saved,
// and the old record stays as it was.
bool WriteBossKeyConfig();
// The folder the record is read from and written to.
String BossKeyFolder();

// Hides every window of the launcher, or shows them again. From the hot key
// the tray icon goes and comes back too. Nothing while frame 0 is visible.
void ShowOrHideWindows(bool fromHotKey);

} // namespace Tavro
