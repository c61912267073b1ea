// The game window: creation, the routing of its messages to the kernel's main
// window record, and its destroy hook whichever way the window goes.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "Common/Kernel.h"
#include "Launcher/Window/MainWindow.h"
#include "Launcher/Browser/MessageLoop.h"
#include "Support/LogCapture.h"
#include "Platform/MainThread.h"

using namespace Tavro;

namespace
{

int                        sCreateCalls;
bool                       sCreateAnswer;
std::vector<HWND>          sDestroyed;
std::vector<WindowMessage> sHooked;
bool                       sHookAnswer;

bool CreateHook()
{
    sCreateCalls++;
    return sCreateAnswer;
}

void DestroyHook(HWND window)
{
    sDestroyed.push_back(window);
}

bool MessageHook(const WindowMessage& message)
{
    sHooked.push_back(message);
    return sHookAnswer;
}

// The hooked messages with this number.
int HookedCount(UINT message)
{
    int count = 0;
    for (const WindowMessage& hooked : sHooked)
        count += hooked.mMessage == message ? 1 : 0;
    return count;
}

bool TakeQuit()
{
    MSG message;
    return PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

const UINT _POINTER_MESSAGES[] = {WM_USER + 62, WM_USER + 201, WM_USER + 202, WM_USER + 257};
const UINT _WM_ORDINARY        = WM_USER + 1;
const wchar_t* const _BOX_CAPTION = L"MainWindowTest box";

// A window of another class on the thread, as the engine's: the pointer
// numbers are its own messages.
std::vector<UINT> sEngineMessages;

LRESULT CALLBACK EngineProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    for (UINT pointer : _POINTER_MESSAGES)
        if (message == pointer)
        {
            sEngineMessages.push_back(message);
            return 0;
        }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The loops that take the thread's messages from the queue: the launcher's
// own, a retry loop's (peek and dispatch) and a message box's.
void RunLauncherLoop()
{
    RunMessageLoop(nullptr, [](_dword) { return false; }, true);
}

void RunRetryLoop()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// A timer message comes only once the queue holds nothing else: the box's
// loop has dispatched every posted message by then.
void CALLBACK CloseBox(HWND, UINT, UINT_PTR, DWORD)
{
    HWND box = FindWindowW(L"#32770", _BOX_CAPTION);
    if (box != nullptr)
        PostMessageW(box, WM_COMMAND, IDOK, 0);
}

void RunMessageBox()
{
    UINT_PTR timer = SetTimer(nullptr, 0, 50, CloseBox);
    MessageBoxW(nullptr, L"posted messages", _BOX_CAPTION, MB_OK);
    KillTimer(nullptr, timer);
}

class MainWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        sCreateCalls  = 0;
        sCreateAnswer = true;
        sDestroyed.clear();
        sHooked.clear();
        sHookAnswer = true;
        MainWindow::sRecord                = {nullptr, CreateHook, DestroyHook, nullptr};
        Kernel::GetInstance()->mMainWindow = nullptr;
        CreateParent();
    }

    void CreateParent()
    {
        WNDCLASSW windowClass     = {};
        windowClass.lpfnWndProc   = DefWindowProcW;
        windowClass.hInstance     = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"MainWindowTest Parent";
        RegisterClassW(&windowClass);
        // Not shown: under Xvfb a shown top-level window takes seconds to go.
        mParent = CreateWindowExW(0, windowClass.lpszClassName, L"parent", WS_POPUP, 0, 0,
                                  640, 480, nullptr, nullptr, windowClass.hInstance, nullptr);
        ASSERT_NE(nullptr, mParent);
        mLauncher = {mParent, nullptr, nullptr, MessageHook};
    }

    void TearDown() override
    {
        MainWindow::Destroy();
        DestroyWindow(mParent);
        Kernel::GetInstance()->mMainWindow = nullptr;
        MainWindow::sRecord = {};
        while (TakeQuit())
        {
        }
    }

    HWND CreateGameWindow()
    {
        EXPECT_TRUE(MainWindow::Create(mParent, L"game", 10, 20, 300, 200));
        return MainWindow::sRecord.mWindow;
    }

    HWND         mParent = nullptr;
    WindowRecord mLauncher;    // stands for the launcher window's record
};

TEST_F(MainWindowTest, CreatePlacesAVisibleChildAndRunsTheCreateHook)
{
    SetMainThreadId(0);
    HWND game = CreateGameWindow();
    ASSERT_NE(nullptr, game);

    wchar_t className[64] = {};
    GetClassNameW(game, className, 64);
    EXPECT_STREQ(L"Tavro Main Window", className);
    EXPECT_EQ((DWORD) (WS_CHILD | WS_VISIBLE), GetWindowLongW(game, GWL_STYLE) & (WS_CHILD | WS_VISIBLE | WS_POPUP));
    EXPECT_EQ(mParent, GetParent(game));
    RECT rect;
    GetWindowRect(game, &rect);
    MapWindowPoints(nullptr, mParent, reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(10, rect.left);
    EXPECT_EQ(20, rect.top);
    EXPECT_EQ(300, rect.right - rect.left);
    EXPECT_EQ(200, rect.bottom - rect.top);
    EXPECT_EQ(1, sCreateCalls);
    EXPECT_EQ(GetCurrentThreadId(), GetMainThreadId());
    EXPECT_EQ(nullptr, Kernel::GetInstance()->mMainWindow);    // a parent was given
}

TEST_F(MainWindowTest, TheClassCarriesTheSystemIconInBothSizesAndTheArrow)
{
    ASSERT_NE(nullptr, CreateGameWindow());
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"Tavro Main Window", &windowClass));
    EXPECT_EQ(LoadIconW(nullptr, IDI_WINLOGO), windowClass.hIcon);
    EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), windowClass.hCursor);
    ASSERT_NE(nullptr, windowClass.hIconSm);
    ICONINFO info = {};
    ASSERT_TRUE(GetIconInfo(windowClass.hIconSm, &info));
    BITMAP mask = {};
    GetObjectW(info.hbmMask, sizeof(mask), &mask);
    EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), mask.bmWidth);
    if (info.hbmColor != nullptr)
        DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
}

TEST_F(MainWindowTest, AFailingCreateHookFailsTheCreationButKeepsTheWindow)
{
    sCreateAnswer = false;
    EXPECT_FALSE(MainWindow::Create(mParent, L"", 0, 0, 100, 100));
    EXPECT_EQ(1, sCreateCalls);
    EXPECT_TRUE(IsWindow(MainWindow::sRecord.mWindow));
}

TEST_F(MainWindowTest, WithoutParentTheChildWindowCannotBeCreated)
{
    LogCapture log;
    EXPECT_FALSE(MainWindow::Create(nullptr, L"", 0, 0, 100, 100));
    EXPECT_EQ(nullptr, MainWindow::sRecord.mWindow);
    EXPECT_EQ(0, sCreateCalls);
    EXPECT_EQ(nullptr, Kernel::GetInstance()->mMainWindow);
    EXPECT_TRUE(log.ErrorContains(L"[MC] Cannot create the game window"));
}

// How the game window answers a message, by the record it reports to.
struct RoutingCase
{
    const char* mName;
    UINT        mMessage;
    LPARAM      mLParam;        // for WM_SETCURSOR: the hit-test code in the low word
    bool        mOwnRecord;     // the kernel's record is the game window's own
    bool        mHookAnswer;
    bool        mHookCalled;
    LRESULT     mResult;
};

const RoutingCase _ROUTING[] = {
    // WM_SETCURSOR over the record's own window reaches the hook only over the client area.
    {"cursor over client, own record", WM_SETCURSOR, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), true, true, true, 0},
    {"cursor over caption, own record", WM_SETCURSOR, MAKELPARAM(HTCAPTION, WM_MOUSEMOVE), true, true, false, FALSE},
    {"cursor over border, own record", WM_SETCURSOR, MAKELPARAM(HTLEFT, WM_MOUSEMOVE), true, true, false, FALSE},
    // For the launcher's record the game window is another window: every code reaches the hook.
    {"cursor over caption, launcher record", WM_SETCURSOR, MAKELPARAM(HTCAPTION, WM_MOUSEMOVE), false, true, true, 0},
    {"IME request handled", WM_IME_REQUEST, 0, false, true, true, 1},
    {"hit test handled", WM_NCHITTEST, MAKELPARAM(20, 30), false, true, true, 0},
    {"hit test unhandled", WM_NCHITTEST, MAKELPARAM(20, 30), false, false, true, HTCLIENT},
    {"mouse activation", WM_MOUSEACTIVATE, 0, false, true, false, 0},
};

TEST_F(MainWindowTest, MessagesReachTheHookOfTheKernelRecord)
{
    for (const RoutingCase& test : _ROUTING)
    {
        SCOPED_TRACE(test.mName);
        HWND game = MainWindow::sRecord.mWindow != nullptr ? MainWindow::sRecord.mWindow : CreateGameWindow();
        MainWindow::sRecord.mOnMessage     = test.mOwnRecord ? MessageHook : nullptr;
        Kernel::GetInstance()->mMainWindow = test.mOwnRecord ? &MainWindow::sRecord : &mLauncher;
        sHookAnswer = test.mHookAnswer;
        sHooked.clear();

        LRESULT result = SendMessageW(game, test.mMessage, (WPARAM) game, test.mLParam);
        EXPECT_EQ(test.mHookCalled ? 1 : 0, HookedCount(test.mMessage));
        EXPECT_EQ(test.mResult, result);
    }
}

TEST_F(MainWindowTest, HookParametersArePointerSized)
{
    HWND game = CreateGameWindow();
    Kernel::GetInstance()->mMainWindow = &mLauncher;
    const WPARAM wParam = (WPARAM) 0x123456789ABCull;
    const LPARAM lParam = (LPARAM) 0x0FEDCBA987654321ll;
    SendMessageW(game, WM_USER + 62, wParam, lParam);
    ASSERT_EQ(1, HookedCount(WM_USER + 62));
    EXPECT_EQ(wParam, sHooked.back().mWParam);
    EXPECT_EQ(lParam, sHooked.back().mLParam);
}

TEST_F(MainWindowTest, MouseActivationGivesTheGameWindowTheFocus)
{
    HWND game = CreateGameWindow();
    Kernel::GetInstance()->mMainWindow = &mLauncher;
    SetFocus(mParent);
    EXPECT_EQ(0, SendMessageW(game, WM_MOUSEACTIVATE, (WPARAM) mParent, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)));
    EXPECT_EQ(game, GetFocus());
}

TEST_F(MainWindowTest, WithoutRecordOrHookEveryMessageGetsDefaultHandling)
{
    HWND game = CreateGameWindow();
    WindowRecord hookless = {mParent, nullptr, nullptr, nullptr};
    WindowRecord* records[] = {nullptr, &hookless};
    for (WindowRecord* record : records)
    {
        Kernel::GetInstance()->mMainWindow = record;
        EXPECT_EQ(HTCLIENT, SendMessageW(game, WM_NCHITTEST, 0, MAKELPARAM(20, 30)));
        // Default handling of WM_CLOSE destroys the window and posts no quit.
        SendMessageW(game, WM_CLOSE, 0, 0);
        EXPECT_FALSE(TakeQuit());
        if (!IsWindow(game))
            game = CreateGameWindow();
    }
    EXPECT_TRUE(sHooked.empty());
}

TEST_F(MainWindowTest, AnUnhandledCloseQuitsTheLoopAndDestroysTheWindow)
{
    HWND game = CreateGameWindow();
    Kernel::GetInstance()->mMainWindow = &mLauncher;
    sHookAnswer = false;
    SendMessageW(game, WM_CLOSE, 0, 0);
    EXPECT_TRUE(TakeQuit());
    EXPECT_FALSE(IsWindow(game));
    EXPECT_EQ(std::vector<HWND>{game}, sDestroyed);
    EXPECT_EQ(nullptr, MainWindow::sRecord.mWindow);
}

TEST_F(MainWindowTest, AHandledCloseKeepsTheWindow)
{
    HWND game = CreateGameWindow();
    Kernel::GetInstance()->mMainWindow = &mLauncher;
    SendMessageW(game, WM_CLOSE, 0, 0);
    EXPECT_FALSE(TakeQuit());
    EXPECT_TRUE(IsWindow(game));
    EXPECT_TRUE(sDestroyed.empty());
}

// However the game window goes, its destroy hook runs once, with its handle,
// and the record forgets it.
TEST_F(MainWindowTest, TheDestroyHookRunsOnceWhicheverWayTheWindowGoes)
{
    struct Way
    {
        const char* mName;
        void (*mEnd)(HWND parent, HWND game);
    };
    const Way ways[] = {
        {"MainWindow::Destroy", [](HWND, HWND) { MainWindow::Destroy(); }},
        {"MainWindow::Release", [](HWND, HWND) { MainWindow::Release(); }},
        {"parent destroyed", [](HWND parent, HWND) { DestroyWindow(parent); }},
        {"destroyed directly", [](HWND, HWND game) { DestroyWindow(game); }},
    };
    for (const Way& way : ways)
    {
        SCOPED_TRACE(way.mName);
        if (!IsWindow(mParent))
            CreateParent();
        sDestroyed.clear();
        HWND game = CreateGameWindow();
        way.mEnd(mParent, game);
        EXPECT_EQ(std::vector<HWND>{game}, sDestroyed);
        EXPECT_FALSE(IsWindow(game));
        EXPECT_EQ(nullptr, MainWindow::sRecord.mWindow);
    }
}

TEST_F(MainWindowTest, ReleaseClearsTheKernelRecord)
{
    Kernel::GetInstance()->mMainWindow = &mLauncher;
    MainWindow::Release();    // no window: nothing else to do
    EXPECT_EQ(nullptr, Kernel::GetInstance()->mMainWindow);
    EXPECT_TRUE(sDestroyed.empty());
}

} // namespace

// Pointer-carrying messages reach the launcher's windows only sent from this
// thread; posted ones (any program may post to a window) are dropped by the
// window's own procedure, whichever loop takes them from the queue, a
// message box's included. A window of another class on the thread (the
// engine's) gets its own posted messages of those numbers.
TEST_F(MainWindowTest, PostedPointerMessagesAreDroppedOnEveryLoopForTheLauncherWindowsOnly)
{
    HWND game = CreateGameWindow();
    ASSERT_NE(nullptr, game);
    Kernel::GetInstance()->mMainWindow = &mLauncher;
    WNDCLASSW windowClass     = {};
    windowClass.lpfnWndProc   = EngineProc;
    windowClass.hInstance     = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"MainWindowTest Engine";
    RegisterClassW(&windowClass);
    HWND engine = CreateWindowExW(0, windowClass.lpszClassName, L"engine", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100,
                                  mParent, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(nullptr, engine);
    const std::vector<UINT> all(std::begin(_POINTER_MESSAGES), std::end(_POINTER_MESSAGES));

    struct Loop
    {
        const char* mName;
        void (*mRun)();
    };
    const Loop loops[] = {{"launcher loop", RunLauncherLoop}, {"retry loop", RunRetryLoop},
                          {"message box", RunMessageBox}};
    for (const Loop& loop : loops)
    {
        sHooked.clear();
        sEngineMessages.clear();
        LogCapture log;
        for (UINT message : _POINTER_MESSAGES)
        {
            PostMessageW(game, message, 0x1000, 0x2000);
            PostMessageW(engine, message, 0x1000, 0x2000);
        }
        PostMessageW(game, _WM_ORDINARY, 0, 0);
        loop.mRun();
        for (UINT message : _POINTER_MESSAGES)
            EXPECT_EQ(0, HookedCount(message)) << loop.mName << ", message 0x" << std::hex << message;
        EXPECT_EQ(1, HookedCount(_WM_ORDINARY)) << loop.mName;
        EXPECT_EQ(all, sEngineMessages) << loop.mName;
        EXPECT_TRUE(log.TraceContains(L"[MC] Posted message 0x4c9 with pointers dropped")) << loop.mName;
    }

    // Sent from this thread, with the parameters of the dropped ones, they
    // arrive.
    sHooked.clear();
    for (UINT message : _POINTER_MESSAGES)
        SendMessageW(game, message, 0x1000, 0x2000);
    for (UINT message : _POINTER_MESSAGES)
        EXPECT_EQ(1, HookedCount(message)) << "sent message 0x" << std::hex << message;
    DestroyWindow(engine);
}
