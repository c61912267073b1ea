// The game window: a plain child window whose messages go to the message
// hook of the kernel's main window record.
#include "Launcher/Window/MainWindow.h"

#include "Common/Kernel.h"
#include "Launcher/Window/SentMessage.h"
#include "Launcher/Window/WindowHandler.h"
#include "Platform/MainThread.h"

namespace Tavro
{

const wchar_t* const MainWindow::_CLASS_NAME = L"Tavro Main Window";

WindowRecord MainWindow::sRecord;

namespace
{

// What serves the game window's messages: its own record's destroy hook at
// WM_NCDESTROY, then the message hook of the kernel's main window record.
class GameWindowHandler : public WindowHandler
{
public:
    HWND Create(HWND parent, StringPtr title, int x, int y, int width, int height)
    {
        return CreateFor(0, MainWindow::_CLASS_NAME, title.Get(), WS_CHILD | WS_VISIBLE, x, y, width, height,
                         parent, _null);
    }

protected:
    LRESULT OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
};

// Defined before the release below, so that it outlives the window.
GameWindowHandler sGameWindowHandler;

// The game window's record is released when the program's static objects
// are destroyed.
struct MainWindowRelease
{
    ~MainWindowRelease() { MainWindow::Release(); }
} sMainWindowRelease;

} // namespace

void RegisterLauncherWindowClass(const wchar_t* className, WNDPROC procedure)
{
    WNDCLASSEXW windowClass   = {};
    windowClass.cbSize        = sizeof(windowClass);
    windowClass.style         = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    windowClass.lpfnWndProc   = procedure;
    windowClass.hInstance     = GetModuleHandleW(_null);
    windowClass.hIcon         = LoadIconW(_null, IDI_WINLOGO);
    // The small one of the same icon, shared: left out, the system makes it
    // anew from the icon's resource at every registration (about 3 ms each).
    windowClass.hIconSm       = static_cast<HICON>(LoadImageW(_null, IDI_WINLOGO, IMAGE_ICON,
                                                              GetSystemMetrics(SM_CXSMICON),
                                                              GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    windowClass.hCursor       = LoadCursorW(_null, IDC_ARROW);
    windowClass.lpszClassName = className;
    RegisterClassExW(&windowClass);     // a second registration fails harmlessly
    SentMessage::WatchPostedMessages();
}

bool MainWindow::Create(HWND parent, StringPtr title, int x, int y, int width, int height)
{
    RecordMainThread();
    RegisterLauncherWindowClass(_CLASS_NAME, &WindowHandler::Procedure);
    sRecord.mWindow = sGameWindowHandler.Create(parent, title, x, y, width, height);
    if (sRecord.mWindow == _null)
    {
        LogFailure(L"[MC] Cannot create the game window (error %u)", (unsigned) GetLastError());
        return false;
    }
    if (parent == _null)
        Kernel::GetInstance()->mMainWindow = &sRecord;

    MoveWindow(sRecord.mWindow, x, y, width, height, TRUE);
    if (sRecord.mOnCreate != _null && !sRecord.mOnCreate())
        return false;
    return true;
}

void MainWindow::Destroy()
{
    HWND window = sRecord.mWindow;
    if (window == _null)
        return;
    if (sRecord.mOnDestroy != _null)
        sRecord.mOnDestroy(window);
    // Cleared first, so that the window's last message does not run the
    // destroy hook a second time.
    sRecord.mWindow = _null;
    DestroyWindow(window);
}

void MainWindow::Release()
{
    Kernel::GetInstance()->mMainWindow = _null;
    Destroy();
}

LRESULT GameWindowHandler::OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord& own = MainWindow::sRecord;
    // A game window that goes without MainWindow::Destroy (closed by default
    // handling, or destroyed with its parent) still runs the destroy hook, so
    // that nobody keeps its handle.
    if (message == WM_NCDESTROY && window == own.mWindow)
    {
        own.mWindow = _null;
        if (own.mOnDestroy != _null)
            own.mOnDestroy(window);
    }

    WindowRecord* record = Kernel::GetInstance()->mMainWindow;
    if (record == _null)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_MOUSEACTIVATE)
    {
        SetFocus(window);
        return 0;
    }
    if (record->mOnMessage == _null)
        return DefWindowProcW(window, message, wParam, lParam);

    if (message == WM_SETCURSOR && window == record->mWindow && LOWORD(lParam) != HTCLIENT)
        return DefWindowProcW(window, message, wParam, lParam);

    WindowMessage hooked = {message, wParam, lParam};
    if (record->mOnMessage(hooked))
        return message == WM_IME_REQUEST ? 1 : 0;
    if (message == WM_CLOSE)
        PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace Tavro
