// The launcher window's loading mode, whole: with a loading size the launcher
// window opens at that size with its border only, and keeps it, deaf to
// WM_CLOSE, until the game asks for the whole window ("maxwin"); the engine
// stand-in asks once it has drawn.
#include "Launcher/GameRoad.h"

#include <algorithm>

using namespace ProgramRun;

namespace
{

// How far the client area starts below its left inset: the height of the
// skinned caption (0 while the window shows its border only).
int CaptionHeight(HWND window)
{
    RECT area = {};
    GetWindowRect(window, &area);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    return (origin.y - area.top) - (origin.x - area.left);
}

// Distinct colours in a row of the caption band, read from the screen.
int CaptionColours(HWND window, int height)
{
    RECT area = {};
    GetWindowRect(window, &area);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    HDC screen = GetDC(nullptr);
    std::vector<COLORREF> seen;
    for (int x = origin.x; x < origin.x + 400; x += 2)
    {
        COLORREF colour = GetPixel(screen, x, origin.y - height / 2);
        if (std::find(seen.begin(), seen.end(), colour) == seen.end())
            seen.push_back(colour);
    }
    ReleaseDC(nullptr, screen);
    return (int) seen.size();
}

// Sets an event when it goes, so that no server thread waits on it after
// the test.
struct Gate
{
    Gate() : mEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Gate()
    {
        SetEvent(mEvent);
        CloseHandle(mEvent);
    }
    HANDLE mEvent;
};

} // namespace

class ProgramLoadingModeTest : public ProgramTest
{
};

// The engine package is held back until the test has looked at the window
// in loading mode; then the engine draws, sends "maxwin", and the window is
// maximised with its caption and menus.
TEST_F(ProgramLoadingModeTest, TheWindowKeepsItsBorderOnlyAndIgnoresCloseUntilTheGameAsksForItAll)
{
    SourcesFolder sources(L"tavro-loadingmode-sources");
    std::string packageBytes = sources.PackEngine();
    ASSERT_GT(packageBytes.size(), 1132u);

    std::atomic<bool> packageAsked(false);
    GameRoad road("loadingmode", "tavroloading", "mclog,noautoupgrade");
    Gate gate;
    road.mPortal.mHandler = [&](const std::string& path, TavroTest::HttpResponse&) {
        if (path == "/game.toa")
        {
            packageAsked = true;
            WaitForSingleObject(gate.mEvent, 2 * _WAIT_MS);
        }
        return false;
    };
    ASSERT_NO_FATAL_FAILURE(road.mPortal.Start(
        [](const std::string& base) {
            return "<param name=size value=10><param name=param value=toaurl=" + base + "/game.toa>";
        },
        {{"/game.toa", packageBytes}}));

    std::string script = "_launcher.appName = 'tavroloading'\n"
                         "_launcher.width = 700 _launcher.height = 500\n"
                         "_launcher.borderWidth = 2 _launcher.resizable = true\n"
                         "_launcher:setLoadingSize(900, 600)\n"
                         "_launcher:setCustomTitleBarBackground('title_left.png', 'title_middle.png', "
                         "'title_right.png')\n"
                         "_launcher:addCustomRefreshMenu(true, 6, 'menu_n.png', 'menu_h.png', 'menu_p.png', "
                         "'R', 2, 'blur.png')\n"
                         "_launcher:setQuietURLs('game', '', '', '')\n"
                         "_launcher:startGame('" + road.mPortal.Url("/portal") + "')\n";
    ASSERT_TRUE(road.Start(script));
    LauncherRun& run = road.mRun;
    HWND launcher = run.WaitForTopWindow(_LAUNCHER_CLASS);
    ASSERT_NE(nullptr, launcher);
    for (DWORD start = GetTickCount(); !packageAsked && GetTickCount() - start < 2 * _WAIT_MS; Sleep(100))
        ;
    ASSERT_TRUE(packageAsked);

    // Loading mode: the loading size, the border only, and WM_CLOSE ignored.
    RECT client = {};
    GetClientRect(launcher, &client);
    EXPECT_EQ(900, client.right);
    EXPECT_EQ(600, client.bottom);
    EXPECT_EQ(0, CaptionHeight(launcher));
    EXPECT_FALSE(IsZoomed(launcher));
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(launcher, WM_CLOSE, 0, 0, SMTO_NORMAL, _WAIT_MS, &answer));
    EXPECT_TRUE(IsWindow(launcher));
    EXPECT_EQ((DWORD) WAIT_TIMEOUT, WaitForSingleObject(run.mProcess.hProcess, 0));

    // The engine draws and asks for the whole window.
    SetEvent(gate.mEvent);
    ASSERT_TRUE(run.WaitForLine(L"[MC] _WM_INVOKE called, maxwin"));
    // Maximised: the window moves to the screen's corner, its frame beyond
    // the work area. (Under Wine without a window manager the maximised state
    // itself does not always last, so it is checked in process, in the
    // messages test.)
    RECT area = {};
    for (DWORD start = GetTickCount(); GetTickCount() - start < _WAIT_MS; Sleep(100))
    {
        GetWindowRect(launcher, &area);
        if (area.left <= 0 && area.top <= 0)
            break;
    }
    EXPECT_LE(area.left, 0);
    EXPECT_LE(area.top, 0);
    int caption = CaptionHeight(launcher);
    EXPECT_GT(caption, 0);
    // The caption band holds the skin's pictures and the menu, not one plain colour.
    int colours = 0;
    for (DWORD start = GetTickCount(); colours < 2 && GetTickCount() - start < _WAIT_MS; Sleep(100))
        colours = CaptionColours(launcher, caption);
    EXPECT_GT(colours, 1);

    EXPECT_TRUE(run.Exit());
}
