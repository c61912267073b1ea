// Tray icon, hot key and window states.
#include "Platform/Desktop.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <cstddef>

namespace Tavro
{

// The record as far as dwInfoFlags: the size that every shell since version
// 5 accepts. It depends on the pointer size, so it comes from the header.
static_assert(NOTIFYICONDATAW_V2_SIZE ==
                  offsetof(NOTIFYICONDATAW, dwInfoFlags) + sizeof(NOTIFYICONDATAW::dwInfoFlags),
              "NOTIFYICONDATAW_V2_SIZE must end after dwInfoFlags");

static HICON LoadProgramIcon()
{
    return LoadIconW(GetModuleHandleW(_null), MAKEINTRESOURCEW(_PROGRAM_ICON_ID));
}

// The record that names the window's icon.
static NOTIFYICONDATAW MakeTrayRecord(HWND window)
{
    NOTIFYICONDATAW data = {};
    data.cbSize = NOTIFYICONDATAW_V2_SIZE;
    data.hWnd   = window;
    data.uID    = 0;
    return data;
}

bool AddTrayIcon(HWND window, StringPtr tip)
{
    NOTIFYICONDATAW data   = MakeTrayRecord(window);
    data.uFlags            = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage  = _TRAY_CALLBACK_MESSAGE;
    data.hIcon             = LoadProgramIcon();
    const _dword tipChars  = sizeof(data.szTip) / sizeof(data.szTip[0]) - 1;
    _dword length          = tip.Length() < tipChars ? tip.Length() : tipChars;
    for (_dword i = 0; i < length; i++)
        data.szTip[i] = tip.Get()[i];
    data.szTip[length] = 0;
    return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void RemoveTrayIcon(HWND window)
{
    NOTIFYICONDATAW data = MakeTrayRecord(window);
    Shell_NotifyIconW(NIM_DELETE, &data);
}

_dword HotKeyModifiersFrom(_word code)
{
    _byte flags = _byte(code >> 8);
    _dword modifiers = 0;
    if (flags & HOTKEYF_ALT)
        modifiers |= MOD_ALT;
    if (flags & HOTKEYF_CONTROL)
        modifiers |= MOD_CONTROL;
    if (flags & HOTKEYF_SHIFT)
        modifiers |= MOD_SHIFT;
    return modifiers;
}

bool SetHotKey(HWND window, _word code)
{
    UnregisterHotKey(window, 0);
    if (code == 0)
        return _false;
    return RegisterHotKey(window, 0, HotKeyModifiersFrom(code), code & 0xFF) != FALSE;
}

void SetWindowBigIcon(HWND window)
{
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(LoadProgramIcon()));
}

void PostQuitToThread()
{
    PostMessageW(_null, WM_QUIT, 0, 0);
}

// The show command of the window's placement; SW_HIDE when it cannot be read.
static UINT GetShowCommand(HWND window)
{
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof(placement);
    if (!GetWindowPlacement(window, &placement))
        return SW_HIDE;
    return placement.showCmd;
}

bool IsWindowMinimized(HWND window)
{
    return GetShowCommand(window) == SW_SHOWMINIMIZED;
}

bool IsWindowMaximized(HWND window)
{
    return GetShowCommand(window) == SW_SHOWMAXIMIZED;
}

} // namespace Tavro
