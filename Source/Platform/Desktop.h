// A window's place on the desktop: the notification-area (tray) icon, the
// global hot key, the window's big icon, its minimised and maximised states,
// and the end of the calling thread's message loop.
//
// The icons are icon resource 101 of the program's module; a window has at
// most one tray icon (id 0) and one hot key (id 0).
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

struct HWND__;
typedef struct HWND__* HWND;

namespace Tavro
{

// The message that the tray icon sends to its window (WM_USER + 66).
const _dword _TRAY_CALLBACK_MESSAGE = 0x442;

// The program's icon resource used for the tray and the window.
const _word _PROGRAM_ICON_ID = 101;

// Adds the window's tray icon with the tip (cut to 127 characters). True when
// the shell took it.
bool AddTrayIcon(HWND window, StringPtr tip);

// Removes the window's tray icon.
void RemoveTrayIcon(HWND window);

// Unregisters the window's hot key, then registers the key of a hot-key
// control code (low byte: virtual key; high byte: HOTKEYF_ flags). A code of 0
// only unregisters and gives false; otherwise true when the key was registered.
bool SetHotKey(HWND window, _word code);

// The RegisterHotKey modifiers of a hot-key control code's high byte:
// HOTKEYF_ALT -> MOD_ALT, HOTKEYF_CONTROL -> MOD_CONTROL, HOTKEYF_SHIFT ->
// MOD_SHIFT; HOTKEYF_EXT is dropped.
_dword HotKeyModifiersFrom(_word code);

// Gives the window the program's icon as its big icon.
void SetWindowBigIcon(HWND window);

// Posts WM_QUIT to the calling thread: its innermost message loop ends.
void PostQuitToThread();

// The window's placement shows it minimised / maximised.
bool IsWindowMinimized(HWND window);
bool IsWindowMaximized(HWND window);

} // namespace Tavro
