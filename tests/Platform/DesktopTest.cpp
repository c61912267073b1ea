// Tray icon, hot key and window states, on windows of this test (under an X
// display). The program carries icon resource 101 (DesktopTest.rc).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include "Platform/Desktop.h"

using namespace Tavro;

namespace
{

// A plain top-level window of the test, destroyed with the object.
class TestWindow
{
public:
    TestWindow()
    {
        static bool registered = false;
        if (!registered)
        {
            WNDCLASSW windowClass = {};
            windowClass.lpfnWndProc = DefWindowProcW;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = L"TavroDesktopTest";
            registered = RegisterClassW(&windowClass) != 0;
        }
        mWindow = CreateWindowExW(0, L"TavroDesktopTest", L"test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 150,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }

    ~TestWindow()
    {
        if (mWindow != nullptr)
            DestroyWindow(mWindow);
    }

    HWND Get() const { return mWindow; }

private:
    HWND mWindow;
};

// Whether another window can take the hot key now.
bool HotKeyIsFree(UINT modifiers, UINT key)
{
    TestWindow other;
    if (!RegisterHotKey(other.Get(), 0, modifiers, key))
        return false;
    UnregisterHotKey(other.Get(), 0);
    return true;
}

} // namespace

TEST(Desktop, HotKeyModifiersFromControlFlags)
{
    struct Case
    {
        _word  code;
        _dword modifiers;
    };
    const Case cases[] = {
        {0x0241, MOD_CONTROL},
        {0x0441, MOD_ALT},
        {0x0141, MOD_SHIFT},
        {0x0741, MOD_ALT | MOD_CONTROL | MOD_SHIFT},
        {0x0F41, MOD_ALT | MOD_CONTROL | MOD_SHIFT},
        {0x0841, 0},
        {0x0070, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HotKeyModifiersFrom(c.code), c.modifiers) << std::hex << c.code;
}

TEST(Desktop, HotKeyIsRegisteredAndReplaced)
{
    TestWindow window;
    ASSERT_NE(window.Get(), nullptr) << "no X display?";
    ASSERT_TRUE(HotKeyIsFree(MOD_CONTROL, 'A'));

    // Ctrl with key A.
    ASSERT_TRUE(SetHotKey(window.Get(), 0x0241));
    EXPECT_FALSE(HotKeyIsFree(MOD_CONTROL, 'A'));

    // A new code gives up the old key.
    ASSERT_TRUE(SetHotKey(window.Get(), 0x0642));
    EXPECT_TRUE(HotKeyIsFree(MOD_CONTROL, 'A'));
    EXPECT_FALSE(HotKeyIsFree(MOD_CONTROL | MOD_ALT, 'B'));

    // Code 0 only unregisters.
    EXPECT_FALSE(SetHotKey(window.Get(), 0));
    EXPECT_TRUE(HotKeyIsFree(MOD_CONTROL | MOD_ALT, 'B'));
}

TEST(Desktop, WindowGetsTheProgramsBigIcon)
{
    TestWindow window;
    ASSERT_NE(window.Get(), nullptr) << "no X display?";
    EXPECT_EQ(SendMessageW(window.Get(), WM_GETICON, ICON_BIG, 0), 0);
    SetWindowBigIcon(window.Get());
    HICON icon = reinterpret_cast<HICON>(SendMessageW(window.Get(), WM_GETICON, ICON_BIG, 0));
    EXPECT_EQ(icon, LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101)));
    EXPECT_NE(icon, nullptr);
}

TEST(Desktop, TrayIconIsAddedAndRemoved)
{
    TestWindow window;
    ASSERT_NE(window.Get(), nullptr) << "no X display?";
    std::wstring longTip(300, L't');
    ASSERT_TRUE(AddTrayIcon(window.Get(), longTip.c_str()));
    // The window has one icon: a second one with the same id is refused.
    EXPECT_FALSE(AddTrayIcon(window.Get(), L"again"));
    RemoveTrayIcon(window.Get());
    // Once removed, the same icon can be added again.
    ASSERT_TRUE(AddTrayIcon(window.Get(), L"Tavro"));
    RemoveTrayIcon(window.Get());
}

TEST(Desktop, QuitEndsTheThreadsMessageLoop)
{
    PostQuitToThread();
    MSG message;
    EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), 0);
    EXPECT_EQ(message.message, UINT(WM_QUIT));
    EXPECT_EQ(message.hwnd, nullptr);
}

TEST(Desktop, PlacementTellsMinimizedAndMaximized)
{
    TestWindow window;
    ASSERT_NE(window.Get(), nullptr) << "no X display?";
    struct Case
    {
        int  show;
        bool minimized, maximized;
    };
    const Case cases[] = {
        {SW_SHOWNORMAL, false, false},
        {SW_MINIMIZE, true, false},
        {SW_RESTORE, false, false},
        {SW_MAXIMIZE, false, true},
        {SW_SHOWMINIMIZED, true, false},
    };
    for (const Case& c : cases)
    {
        ShowWindow(window.Get(), c.show);
        EXPECT_EQ(IsWindowMinimized(window.Get()), c.minimized) << c.show;
        EXPECT_EQ(IsWindowMaximized(window.Get()), c.maximized) << c.show;
    }
    EXPECT_FALSE(IsWindowMinimized(nullptr));
    EXPECT_FALSE(IsWindowMaximized(nullptr));
}
