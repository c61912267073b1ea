// The head of the launcher's window records, the game window and the idle
// hook of the launcher's message loop (Launcher/Browser/MessageLoop.h).
//
// Every top-level window of the launcher is described by a static record that
// starts with a WindowRecord: its window and three hooks that the start-up
// code installs. The game window (class "Tavro Main Window") is the child
// window into which the loading-screen library and the engine draw; its
// messages go to the message hook of the record that Kernel::mMainWindow
// points at (the launcher window's record while that window exists).
#pragma once

#include <windows.h>

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

// What a message hook receives: the message and its parameters (pointer-sized,
// for they may carry pointers). The window is known from the record.
struct WindowMessage
{
    UINT   mMessage;
    WPARAM mWParam;
    LPARAM mLParam;
};

// Called once the window exists and is placed; false makes its creation fail.
typedef bool (*WindowCreateHook)();
// Called with the window just before it is destroyed.
typedef void (*WindowDestroyHook)(HWND window);
// Sees a window's messages; true means handled.
typedef bool (*WindowMessageHook)(const WindowMessage& message);
// Called by RunMessageLoop when no message waits, with the milliseconds since
// the last call (or since the loop started); false ends the loop.
typedef bool (*IdleHook)(_dword elapsed);

struct WindowRecord
{
    HWND              mWindow;      // null while no window exists
    WindowCreateHook  mOnCreate;
    WindowDestroyHook mOnDestroy;
    WindowMessageHook mOnMessage;
};

// Registers a window class of the launcher (its procedure is
// WindowHandler::Procedure for every class whose windows have records):
// CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, the system icon IDI_WINLOGO, the
// arrow cursor, no background brush, the program's module. A class that
// exists already stays as it is. The calling thread's posted messages are
// watched from then on, so that the class's procedure can drop a posted
// pointer-carrying message (WindowHandler::Procedure asks
// SentMessage::IsPostedPointerMessage first).
void RegisterLauncherWindowClass(const wchar_t* className, WNDPROC procedure);

class MainWindow
{
public:
    static const wchar_t* const _CLASS_NAME;

    // The game window's record, zero at load. The start-up code installs the
    // loader host's create and destroy hooks; the message hook stays empty.
    static WindowRecord sRecord;

    // Records the calling thread as the main thread, creates the game window
    // (WS_CHILD | WS_VISIBLE) in parent at the position with the size and
    // runs the create hook. A game window without parent makes its own record
    // the kernel's main window. False when the window cannot be created (a
    // child window needs a parent) or the create hook fails; the window stays
    // in the latter case.
    static bool Create(HWND parent, StringPtr title, int x, int y, int width, int height);

    // Calls the destroy hook with the window, clears the record's window and
    // destroys it; nothing without a window.
    static void Destroy();

    // At process exit: clears the kernel's main window and destroys a window
    // that is left (as Destroy).
    static void Release();
};

} // namespace Tavro
