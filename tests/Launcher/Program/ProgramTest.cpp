// The launcher program as a whole: Tavro3DLauncherBare.exe (the launcher
// without an embedded launch script, so that it reads launcher.lua from its
// current directory) runs under Wine with the web-browser stand-in
// registered for the process in the prefix, against pages of the loopback
// test server. What it does is read from its log files (turned on through
// "mc.cfg") and from its windows; it is ended with the exit notice that a
// program taking over from it sends.
#include <cstdlib>

#include "Launcher/GameRoad.h"

using namespace ProgramRun;

namespace
{

// The loader host's pauses between failed tries double from this many ms
// instead of from a second in every run of this program (the launcher reads
// it at its start; see BareLauncher/WinMain.cpp).
const DWORD _FIRST_PAUSE = 300;

class QuickRetries : public testing::Environment
{
public:
    void SetUp() override
    {
        SetEnvironmentVariableW(L"TAVRO_TEST_RETRY_PAUSE", std::to_wstring(_FIRST_PAUSE).c_str());
    }
    void TearDown() override { SetEnvironmentVariableW(L"TAVRO_TEST_RETRY_PAUSE", nullptr); }
};
testing::Environment* const sQuickRetries = testing::AddGlobalTestEnvironment(new QuickRetries);

// The further parameter of the game pages that name a library no server
// serves.
std::string ServerParam(const std::string&)
{
    return "<param name=param value=server=7>";
}

// A portal of frame pages whose game page names a library no server serves:
// "/frame/start" leads to the page given; the game lobby "/frame/game-lobby"
// (a quiet page under the frame address) leads after a second to the game
// page "/play/game", as "/portal" leads to "/game".
void StartFramePortal(GamePortal& portal, const std::string& frameStart = "/frame/game-lobby",
                      const GamePortal::Params& params = ServerParam)
{
    portal.mLibraryAddress = _UNSERVED_LIBRARY;
    portal.mHandler = [&portal, frameStart](const std::string& path, TavroTest::HttpResponse& response) {
        if (path == "/frame/start")
            response.body = Refresh(frameStart);
        else if (path == "/frame/game-lobby")
            response.body = "<param name=server value=1>" + Refresh("/play/game?w=900&amp;h=600", 1);
        else if (path == "/play/game")
            response.body = portal.GamePage();
        else
            return false;
        return true;
    };
    ASSERT_NO_FATAL_FAILURE(portal.Start(params, {}));
}

} // namespace

TEST_F(ProgramTest, WithoutLaunchScriptStartsTheWebStageOnAnEmptyAddress)
{
    McConfigFile config("mclog,noautoupgrade\r\n");
    LauncherRun run;
    ASSERT_TRUE(run.Start("bare", ""));
    ASSERT_TRUE(run.WaitForLine(L"[MC] Show page at: "));
    EXPECT_EQ(1, run.Count(L"[KL] Lua ScriptManager Created"));
    EXPECT_EQ(1, run.Count(L"[MC] Show web window"));
    HWND launcher = run.WaitForTopWindow(_LAUNCHER_CLASS);
    ASSERT_NE(nullptr, launcher);
    RECT client = {};
    GetClientRect(launcher, &client);
    EXPECT_EQ(1200, client.right);      // the default size
    EXPECT_EQ(900, client.bottom);
    EXPECT_TRUE(run.Exit());
    EXPECT_EQ(1, run.Count(L"[MC] Notified to exit"));
}

// The web stage's first page is asked for before the launcher window shows
// or is even activated (the window's first paint waits for the loop's first
// idle pass); the window then shows with the page over its whole client area
// and the focus in the page.
TEST_F(ProgramTest, WebStageAsksForItsFirstPageBeforeTheLauncherWindowShows)
{
    McConfigFile config("mclog");
    std::atomic<DWORD> process(0);
    std::atomic<int> requests(0);
    std::atomic<int> visibleAtFirst(-1);     // -1: no request yet, 2: the program was not known yet
    std::atomic<int> activeAtFirst(-1);      // the launcher window was active (1) or not (0)
    GamePortal portal;
    portal.mHandler = [&](const std::string&, TavroTest::HttpResponse& response) {
        if (requests++ == 0)
        {
            WindowSearch search = {process.load(), _LAUNCHER_CLASS, nullptr};
            EnumWindows(&MatchWindow, (LPARAM) &search);
            bool visible = search.mFound != nullptr && IsWindowVisible(search.mFound);
            visibleAtFirst = search.mProcess == 0 ? 2 : visible ? 1 : 0;
            // Focusing the page would have activated the hidden window, and
            // painted its whole frame, before the request.
            GUITHREADINFO info = {};
            info.cbSize = sizeof(info);
            if (search.mFound != nullptr &&
                GetGUIThreadInfo(GetWindowThreadProcessId(search.mFound, nullptr), &info))
                activeAtFirst = info.hwndActive == search.mFound ? 1 : 0;
        }
        response.body = "<title>first</title>";
        return true;
    };
    ASSERT_NO_FATAL_FAILURE(portal.Start(nullptr, {}));
    std::string script = "_launcher.width = 640 _launcher.height = 480\n"
                         "_launcher:startGame('" + portal.Url("/first") + "')\n";
    LauncherRun run;
    ASSERT_TRUE(run.Start("web-first", script));
    process = run.mProcess.dwProcessId;
    HWND launcher = run.WaitForTopWindow(_LAUNCHER_CLASS);
    ASSERT_NE(nullptr, launcher);
    EXPECT_GE(requests.load(), 1);
    EXPECT_EQ(0, visibleAtFirst.load());
    EXPECT_EQ(0, activeAtFirst.load());
    HWND page = run.WaitForChildWindow(launcher, _PAGE_CLASS);
    ASSERT_NE(nullptr, page);
    // Once shown, the focus is in the page's innermost window all the same.
    HWND document = page;
    for (HWND child = GetWindow(document, GW_CHILD); child != nullptr; child = GetWindow(document, GW_CHILD))
        document = child;
    EXPECT_NE(page, document);
    HWND focus = nullptr;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 5000 && focus != document; Sleep(50))
    {
        GUITHREADINFO info = {};
        info.cbSize = sizeof(info);
        if (GetGUIThreadInfo(GetWindowThreadProcessId(launcher, nullptr), &info))
            focus = info.hwndFocus;
    }
    EXPECT_EQ(document, focus);
    RECT client = {};
    RECT pageRect = {};
    GetClientRect(launcher, &client);
    GetClientRect(page, &pageRect);
    EXPECT_EQ(640, client.right);
    EXPECT_EQ(480, client.bottom);
    EXPECT_EQ(client.right, pageRect.right);
    EXPECT_EQ(client.bottom, pageRect.bottom);
    EXPECT_TRUE(run.Exit());
}

TEST_F(ProgramTest, OnlyMcLogOnTheFirstLineOfMcCfgOpensTheLogFiles)
{
    struct Case
    {
        const char* mName;
        const char* mText;      // null: no file
        bool        mLog;
    };
    const Case cases[] = {
        {"cfg-first", "noautoupgrade, mclog\n", true},
        {"cfg-second", "noautoupgrade\r\nmclog\r\n", false},
        {"cfg-missing", nullptr, false},
    };
    for (const Case& item : cases)
    {
        McConfigFile config(item.mText);
        LauncherRun run;
        ASSERT_TRUE(run.Start(item.mName, "_launcher.width = 400 _launcher.height = 300"));
        ASSERT_NE(nullptr, run.WaitForTopWindow(_LAUNCHER_CLASS)) << item.mName;
        EXPECT_EQ(item.mLog, run.HasLog()) << item.mName;
        EXPECT_TRUE(run.Exit()) << item.mName;
    }
}

TEST_F(ProgramTest, WebStageFindsTheGamePageOnceAndHostsTheGameInItsDocumentWindow)
{
    McConfigFile config("mclog");
    GamePortal portal;
    ASSERT_NO_FATAL_FAILURE(StartFramePortal(portal));
    std::string script = "_launcher.appName = 'tavrotest'\n"
                         "_launcher.width = 700 _launcher.height = 500\n"
                         "_launcher:setQuietURLs('game', '', '', '')\n"
                         "_launcher:startGame('" + portal.Url("/portal") + "')\n"
                         "print('script ran', 5, 'b%s')\n";
    LauncherRun run;
    ASSERT_TRUE(run.Start("web", script));
    ASSERT_TRUE(run.WaitForLine(L"[MC] Show game window, game stage 2, mc type 0"));
    std::wstring game = Wide(portal.Url("/game?w=*&h=*"));
    EXPECT_EQ(1, run.Count(L"script ran, , b%s"));
    EXPECT_EQ(1, run.Count(L"[MC] Found game url, " + game));
    EXPECT_EQ(1, run.Count(L"[MC] Use remote loader: http://127.0.0.1:1/tavro3d.lod, "
                           L"0123456789abcdef0123456789abcdef"));

    HWND launcher = run.FindTopWindow(_LAUNCHER_CLASS);
    ASSERT_NE(nullptr, launcher);
    // The window was made before the page named its size: it keeps the
    // script's size.
    RECT client = {};
    GetClientRect(launcher, &client);
    EXPECT_EQ(700, client.right);
    EXPECT_EQ(500, client.bottom);
    HWND gameWindow = run.WaitForChildWindow(launcher, _GAME_CLASS);
    ASSERT_NE(nullptr, gameWindow);
    EXPECT_EQ(std::wstring(_DOCUMENT_CLASS), ClassOf(GetParent(gameWindow)));
    EXPECT_EQ(launcher, GetAncestor(gameWindow, GA_ROOT));

    EXPECT_TRUE(run.Exit());
}

TEST_F(ProgramTest, FrameStageKeepsQuietFramePagesAndEndsAtTheGamePage)
{
    McConfigFile config("mclog");
    GamePortal portal;
    ASSERT_NO_FATAL_FAILURE(StartFramePortal(portal));
    std::string frameURL = portal.Url("/frame");
    std::string script = "_launcher.appName = 'tavrotest'\n"
                         "_launcher:setFrameURLs('" + frameURL + "', '', '', '')\n"
                         "_launcher:setQuietURLs('game', '', '', '')\n"
                         "_launcher:addWebWindow(20, 40, 400, 300, '" + portal.Url("/frame/start") +
                         "', 2, true, 0)\n";
    LauncherRun run;
    ASSERT_TRUE(run.Start("frame", script));
    ASSERT_TRUE(run.WaitForLine(L"[MC] Show game window, game stage 2, mc type 1"));

    // The quiet page under a frame address is a game URL, but the frame
    // stage goes on until the page leaves the frame addresses.
    std::wstring lobby = Wide(portal.Url("/frame/game-lobby"));
    std::wstring game = Wide(portal.Url("/play/game?w=*&h=*"));
    std::vector<std::wstring> lines = run.Lines();
    int lobbyFound = -1, gameFound = -1, frameShown = -1, noGameWindow = -1;
    for (int i = 0; i < (int) lines.size(); i++)
    {
        if (lines[i] == L"[MC] Found game url, " + lobby)
            lobbyFound = i;
        if (lines[i] == L"[MC] Found game url, " + game)
            gameFound = i;
        if (lines[i] == L"[MC] Show frame window, 0, 0" && frameShown < 0)
            frameShown = i;
        if (lines[i] == L"[MC] No game window, continue loop main window.")
            noGameWindow = i;
    }
    EXPECT_LT(frameShown, lobbyFound);
    EXPECT_LT(lobbyFound, gameFound);
    EXPECT_LT(gameFound, noGameWindow);
    EXPECT_EQ(1, run.Count(L"[MC] Found game url, " + game));

    // The launcher window takes the page's loading size and cannot be
    // closed while it loads.
    HWND launcher = run.WaitForTopWindow(_LAUNCHER_CLASS);
    ASSERT_NE(nullptr, launcher);
    RECT client = {};
    GetClientRect(launcher, &client);
    EXPECT_EQ(900, client.right);
    EXPECT_EQ(600, client.bottom);
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(launcher, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer);
    EXPECT_TRUE(IsWindow(launcher));
    EXPECT_TRUE(IsWindowVisible(launcher));

    HWND gameWindow = run.WaitForChildWindow(launcher, _GAME_CLASS);
    ASSERT_NE(nullptr, gameWindow);
    EXPECT_EQ(std::wstring(_DOCUMENT_CLASS), ClassOf(GetParent(gameWindow)));

    EXPECT_TRUE(run.Exit());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(run.mProcess.hProcess, 0));
}

TEST_F(ProgramTest, LocalStageHostsTheGameWindowInTheLauncherWindowAtItsMargins)
{
    McConfigFile config("mclog");
    std::string script = "_launcher.appName = 'tavrotest'\n"
                         "_launcher.width = 640 _launcher.height = 480\n"
                         "_launcher:setGameMargins(10, 20, 30, 40)\n"
                         "_launcher:startLoader('local.lod', 'key=value', '', 'second')\n";
    LauncherRun run;
    ASSERT_TRUE(run.Start("local", script));
    ASSERT_TRUE(run.WaitForLine(L"[MC] Show game window, game stage 0, mc type 2"));
    EXPECT_EQ(0, run.Count(L"[MC] Show web window"));
    HWND launcher = run.WaitForTopWindow(_LAUNCHER_CLASS);
    ASSERT_NE(nullptr, launcher);
    HWND game = run.WaitForChildWindow(launcher, _GAME_CLASS);
    ASSERT_NE(nullptr, game);
    EXPECT_EQ(launcher, GetParent(game));
    RECT area = {};
    GetWindowRect(game, &area);
    MapWindowPoints(nullptr, launcher, (POINT*) &area, 2);
    RECT client = {};
    GetClientRect(launcher, &client);
    EXPECT_EQ(10, area.left);
    EXPECT_EQ(20, area.top);
    EXPECT_EQ(client.right - 30, area.right);
    EXPECT_EQ(client.bottom - 40, area.bottom);
    EXPECT_TRUE(run.Exit());
}

TEST_F(ProgramTest, AbortEndsAfterTheDataFolderWithoutAnyStage)
{
    McConfigFile config("mclog");
    LauncherRun run;
    ASSERT_TRUE(run.Start("abort", "_launcher.appName = 'tavrotest'\n_launcher:abort()\n"));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(run.mProcess.hProcess, _WAIT_MS));
    DWORD code = 1;
    GetExitCodeProcess(run.mProcess.hProcess, &code);
    EXPECT_EQ(0u, code);
    std::vector<std::wstring> lines = run.Lines();
    bool enteredFolder = false;
    for (const std::wstring& line : lines)
    {
        enteredFolder = enteredFolder || line.find(L"[MC] Current working folder: ") == 0;
        EXPECT_EQ(std::wstring::npos, line.find(L"[MC] Show")) << std::string(line.begin(), line.end());
    }
    EXPECT_TRUE(enteredFolder);
}

TEST_F(ProgramTest, ReportAtStartAndPluginDownloadInTheGameStage)
{
    McConfigFile config("mclog,noautoupgrade");
    GamePortal portal;
    ASSERT_NO_FATAL_FAILURE(StartFramePortal(portal));
    std::string report = portal.Url("/report?ch=test");
    std::string plugin = portal.Url("/files/tavrosetup.exe");
    std::string script = "_launcher.appName = 'tavrotest'\n"
                         "_launcher.width = 700 _launcher.height = 500\n"
                         "_launcher:setQuietURLs('game', '', '', '')\n"
                         "_launcher:reportChannel('" + report + "')\n"
                         "_launcher:setupPlugin('" + plugin + "')\n"
                         "_launcher:startGame('" + portal.Url("/portal") + "')\n";
    LauncherRun run;
    ASSERT_TRUE(run.Start("jobs", script));
    ASSERT_TRUE(run.WaitForLine(L"[MC] Start download plugin from " + Wide(plugin)));
    std::vector<std::wstring> lines = run.Lines();
    int reported = -1, webStage = -1, gameStage = -1, download = -1;
    for (int i = 0; i < (int) lines.size(); i++)
    {
        if (lines[i] == L"[MC] Report to url " + Wide(portal.Url("/report?ch=*")))
            reported = i;
        if (lines[i] == L"[MC] Show web window" && webStage < 0)
            webStage = i;
        if (lines[i] == L"[MC] Show game window, game stage 2, mc type 0")
            gameStage = i;
        if (lines[i] == L"[MC] Start download plugin from " + Wide(plugin))
            download = i;
    }
    EXPECT_LE(0, reported);
    EXPECT_LT(reported, webStage);
    EXPECT_LT(gameStage, download);
    // The answer of 404 neither blocks the launcher nor keeps it from ending.
    EXPECT_TRUE(run.Exit());
}

TEST_F(ProgramTest, SelfUpdateCheckFollowsNoAutoUpgradeOfMcCfg)
{
    struct Case
    {
        const char*  mName;
        const char*  mConfig;
        const wchar_t* mLine;       // logged by the check
        bool         mAsked;        // the digest text was requested
    };
    const Case cases[] = {
        {"update-off", "mclog,noautoupgrade", L"[MC] Upgrade disabled by local config", false},
        {"update-on", "mclog", L"[MC] Get mc md5 fail ", true},
    };
    for (const Case& item : cases)
    {
        McConfigFile config(item.mConfig);
        GamePortal portal;
        ASSERT_NO_FATAL_FAILURE(StartFramePortal(portal)) << item.mName;
        std::string md5 = portal.Url("/files/newest.md5");
        // Frame window 6, the progress dialog, is what the check shows its
        // progress in.
        std::string script = "_launcher.appName = 'tavrotest'\n"
                             "_launcher.width = 400 _launcher.height = 300\n"
                             "_launcher:newFrameWin(6, 'copy', 0, 0, 325, 149, 1)\n"
                             "_launcher:checkMC('" + portal.Url("/files/newest.exe") + "', '" + md5 + "')\n";
        LauncherRun run;
        ASSERT_TRUE(run.Start(item.mName, script));
        ASSERT_NE(nullptr, run.WaitForTopWindow(_LAUNCHER_CLASS)) << item.mName;
        EXPECT_EQ(1, run.Count(item.mLine)) << item.mName;
        EXPECT_EQ(item.mAsked ? 1 : 0, run.Count(L"[MC] Start download mc md5 from " + Wide(md5))) << item.mName;
        EXPECT_TRUE(run.Exit()) << item.mName;
    }
}

TEST_F(ProgramTest, LauncherWindowAnswersTheLaunchersOwnMessages)
{
    McConfigFile config("mclog,noautoupgrade");
    LauncherRun run;
    ASSERT_TRUE(run.Start("messages", "_launcher.width = 400 _launcher.height = 300"));
    HWND launcher = run.WaitForTopWindow(_LAUNCHER_CLASS);
    ASSERT_NE(nullptr, launcher);
    // A page's "new message" makes the IM item blink.
    ASSERT_TRUE(PostMessageW(launcher, WM_USER + 200, 0, 0));
    EXPECT_TRUE(run.WaitForLine(L"[MC] Got new message"));
    EXPECT_TRUE(run.Exit());
}

// The road into the game: the portal leads to the game page, whose
// parameters name the library; the launcher fetches it (the first address
// stalls, so the next one serves it), checks its digest, loads it and hands
// it the page's parameters; the library fetches the engine package made by
// the packer and starts the signed engine stand-in, which paints the game
// window in its colour.
TEST_F(ProgramTest, TheRoadRunsFromThePortalToTheEngine)
{
    // The engine package, made by the packer from the signed stand-in.
    SourcesFolder sources(L"tavro-road-sources");
    ASSERT_TRUE(WriteUtf8(sources.File(L"data.bin"), std::string(5000, 'd')));
    std::string packageBytes = sources.PackEngine(L"@extra \"" + sources.File(L"data.bin") + L"\"");
    ASSERT_GT(packageBytes.size(), 1132u);

    TavroTest::TestHttpServer cdn;
    GameRoad road("road", "tavroroad");
    GamePortal& portal = road.mPortal;
    // The library's first address stalls.
    portal.mLibraryAnswer = [](TavroTest::HttpResponse& response) { response.stallBeforeMs = 30000; };
    ASSERT_NO_FATAL_FAILURE(portal.Start(
        [](const std::string& base) {
            return "<param name=size value=10>"
                   "<param name=param value=cdnip=127.0.0.2>"
                   "<param name=param value=tickurl=" + base + "/tick?g=road>"
                   "<param name=param value=toaurl=" + base + "/game.toa>";
        },
        {{"/game.toa", packageBytes}}));
    const std::string& base = portal.mBase;
    ASSERT_TRUE(cdn.StartOn("127.0.0.2", portal.mServer.Port(), [&](const TavroTest::HttpRequest& request) {
        TavroTest::HttpResponse response;
        if (request.path.rfind("/lib/tavro3d.lod", 0) == 0)
            response.body = portal.mLibrary;
        else
            response.status = 404;
        response.close = true;
        return response;
    }));

    ASSERT_TRUE(road.Start());
    LauncherRun& run = road.mRun;
    ASSERT_TRUE(run.WaitForLine(L"[MC] Use remote loader: " + Wide(base) + L"/lib/tavro3d.lod, " +
                                Wide(portal.mDigest)));
    ASSERT_NO_FATAL_FAILURE(road.ExpectEngine());

    // The first address stalled; the CDN address served the library.
    EXPECT_EQ(1, run.Count(L"[MC] Download loader: " + Wide(base) + L"/lib/tavro3d.lod?pv=*"));
    EXPECT_EQ(1, run.Count(L"[MC] Download loader: http://127.0.0.2:" + std::to_wstring(portal.mServer.Port()) +
                           L"/lib/tavro3d.lod?pv=*"));
    bool ticked = false;
    bool packageAsked = false;
    for (const TavroTest::HttpRequest& request : portal.mServer.Requests())
    {
        ticked = ticked || request.path == "/tick?g=road&pf=1";
        packageAsked = packageAsked || request.path.rfind("/game.toa", 0) == 0;
    }
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(packageAsked);
    // No request went where no server is (the build names no blacklist or
    // statistics server).
    EXPECT_EQ(0, run.CountStarting(L"[WS] Web download finish"));
    EXPECT_TRUE(run.Exit());
}

// The game hall's library, planted by anyone who can write to the folder the
// launcher starts in (a shortcut start's current folder is the data folder):
// the launcher loads it only from its own folder, and only when its signer is
// accepted. The stand-in journals every call it gets.
TEST_F(ProgramTest, OnlyATrustedHallLibraryBesideTheLauncherIsLoaded)
{
    McConfigFile config("mclog,noautoupgrade");
    std::wstring signing = ProgramFolder() + L"\\hall-signing\\";
    wchar_t temp[MAX_PATH] = {0};
    GetTempPathW(MAX_PATH, temp);
    std::wstring journal = std::wstring(temp) + L"tavro-program-hall-journal.txt";
    SetEnvironmentVariableW(L"TAVRO_HALL_JOURNAL", journal.c_str());
    const std::string script = "_launcher.appName = 'tavrohall'\n"
                               "_launcher.width = 400 _launcher.height = 300\n"
                               "_launcher:createTencentClient('room')\n";
    struct Case
    {
        const char*    mName;
        const wchar_t* mBeside;     // the library beside the program (none: the build's folder, which has none)
        const wchar_t* mLine;
        const char*    mJournal;
    };
    const Case cases[] = {
        {"hall-planted", nullptr, L"[MC] Load QQGameProcMsgHelper library failed!", ""},
        {"hall-otherkey", L"otherkey.exe", L"[MC] Load QQGameProcMsgHelper library failed!", ""},
        {"hall-signed", L"signed.exe", L"[MC] Create tencent client object Success!",
         "create\ninit\nhandler\nconnect room\nrelease\n"},
    };
    for (const Case& item : cases)
    {
        DeleteFileW(journal.c_str());
        // The program in a folder of its own when a library lies beside it.
        std::wstring programFolder;
        if (item.mBeside != nullptr)
        {
            programFolder = std::wstring(temp) + L"tavro-program-" + Wide(item.mName) + L"-bin";
            CreateDirectoryW(programFolder.c_str(), nullptr);
            ASSERT_TRUE(CopyFileW((ProgramFolder() + L"\\Tavro3DLauncherBare.exe").c_str(),
                                  (programFolder + L"\\Tavro3DLauncherBare.exe").c_str(), FALSE));
            ASSERT_TRUE(CopyFileW((signing + item.mBeside).c_str(),
                                  (programFolder + L"\\QQGameProcMsgHelper.dll").c_str(), FALSE));
        }
        std::wstring planted;
        {
            LauncherRun run;
            // The unsigned stand-in in the folder the launcher starts in.
            std::wstring folder = std::wstring(temp) + L"tavro-program-" + Wide(item.mName);
            CreateDirectoryW(folder.c_str(), nullptr);
            planted = folder + L"\\QQGameProcMsgHelper.dll";
            ASSERT_TRUE(CopyFileW((signing + L"unsigned.exe").c_str(), planted.c_str(), FALSE));
            ASSERT_TRUE(run.Start(item.mName, script, L"", programFolder)) << item.mName;
            ASSERT_TRUE(run.WaitForLine(item.mLine)) << item.mName;
            EXPECT_NE(nullptr, run.WaitForTopWindow(_LAUNCHER_CLASS)) << item.mName;
            EXPECT_TRUE(run.Exit()) << item.mName;
            EXPECT_TRUE(DeleteFileW(planted.c_str())) << item.mName;
        }
        EXPECT_EQ(item.mJournal, ReadBytes(journal, "")) << item.mName;
        if (!programFolder.empty())
        {
            DeleteFileW((programFolder + L"\\QQGameProcMsgHelper.dll").c_str());
            DeleteFileW((programFolder + L"\\Tavro3DLauncherBare.exe").c_str());
            RemoveDirectoryW(programFolder.c_str());
        }
    }
    DeleteFileW(journal.c_str());
    SetEnvironmentVariableW(L"TAVRO_HALL_JOURNAL", nullptr);
}

// A page names its library as a local file: the launcher loads only what the
// launch script names locally, so the file (the build's own library, signed
// as the publisher, which the trust check would pass) is not loaded.
TEST_F(ProgramTest, APagesLocalLibraryAddressIsNotLoaded)
{
    McConfigFile config("mclog,noautoupgrade");
    wchar_t temp[MAX_PATH] = {0};
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + L"tavro-program-planted";
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring planted = folder + L"\\planted.dll";
    ASSERT_TRUE(CopyFileW((ProgramFolder() + L"\\loaderhost\\engine-signed.tob").c_str(), planted.c_str(), FALSE));
    std::string path(planted.begin(), planted.end());
    Tavro::RemoveDirectoryTree(Tavro::StringPtr((TavroFolder() + L"\\tavroplanted").c_str()));

    for (const std::string& prefix : {std::string("local:\\"), std::string("LoCaL://")})
    {
        SCOPED_TRACE(prefix);
        GamePortal portal;
        portal.mLibraryAddress = "'" + prefix + path + "'";
        ASSERT_NO_FATAL_FAILURE(portal.Start(ServerParam, {}));
        std::string script = "_launcher.appName = 'tavroplanted'\n"
                             "_launcher.width = 700 _launcher.height = 500\n"
                             "_launcher:setQuietURLs('game', '', '', '')\n"
                             "_launcher:startGame('" + portal.Url("/game") + "')\n";
        LauncherRun run;
        ASSERT_TRUE(run.Start("planted", script));
        ASSERT_TRUE(run.WaitForLine(L"[MC] Show game window, game stage 2, mc type 0"));
        HWND launcher = run.WaitForTopWindow(_LAUNCHER_CLASS);
        ASSERT_NE(nullptr, launcher);
        // The library is checked and loaded when the game window is made;
        // the host says that it has no address to fetch once it has passed
        // the local file by.
        ASSERT_NE(nullptr, run.WaitForChildWindow(launcher, _GAME_CLASS));
        ASSERT_TRUE(run.WaitForLine(L"[MC] No loader address, nothing to download"));
        EXPECT_EQ(1, run.Count(L"[MC] Loader address refused, not a web address: " + Wide(prefix + path)));
        // Nothing but the refusal names the file: it was not checked, loaded
        // or bound.
        for (const std::wstring& line : run.Lines())
        {
            bool refusal = line.find(L"[MC] Loader address refused") == 0;
            EXPECT_TRUE(refusal || line.find(L"planted.dll") == std::wstring::npos) << Narrow(line);
            EXPECT_NE(0u, line.find(L"[MC] Loader loaded: ")) << Narrow(line);
        }
        EXPECT_TRUE(run.Exit());
    }
    DeleteFileW(planted.c_str());
    RemoveDirectoryW(folder.c_str());
}

// The demo edition's launch script opens an address from the command line
// (the URL protocol's quoted "%1") only on its own host, at any port.
TEST_F(ProgramTest, DemoScriptOpensOnlyItsOwnHostFromTheCommandLine)
{
    McConfigFile config("mclog,noautoupgrade");
    std::string script = ReadBytes(ProgramFolder() + L"\\demo-launcher.lua");
    if (script.compare(0, 3, "\xEF\xBB\xBF") == 0)
        script.erase(0, 3);
    ASSERT_FALSE(script.empty());
    struct Case
    {
        const wchar_t* mArguments;
        const wchar_t* mLine;     // the line that shows where it started
    };
    const Case cases[] = {
        {L"\"http://127.0.0.1:1/play/other.html?ticket=1\"",
         L"[MC] Show page at: http://127.0.0.1:1/play/other.html?ticket=*"},
        {L"http://127.0.0.1:2/next.html trailing words", L"[MC] Show page at: http://127.0.0.1:2/next.html"},
        {L"\"http://attacker.example/portal/login.html\"",
         L"[MC] Command-line address ignored (not a host of this edition), starting at the entry page"},
        {L"\"http://127.0.0.1@attacker.example/\"",
         L"[MC] Command-line address ignored (not a host of this edition), starting at the entry page"},
        {L"\"tavrodemo://127.0.0.1/x\"",
         L"[MC] Command-line address ignored (not http or https), starting at the entry page"},
        {L"\"file:///C:/windows/win.ini\"",
         L"[MC] Command-line address ignored (not http or https), starting at the entry page"},
    };
    for (const Case& item : cases)
    {
        LauncherRun run;
        ASSERT_TRUE(run.Start("demo-cmd", script, item.mArguments));
        EXPECT_TRUE(run.WaitForLine(item.mLine)) << Narrow(item.mLine);
        if (wcsstr(item.mLine, L"ignored") != nullptr)
        {
            EXPECT_TRUE(run.WaitForLine(L"[MC] Add page at: http://127.0.0.1:18731/portal/login.html"));
        }
        else
        {
            EXPECT_EQ(0, run.Count(L"[MC] Add page at: http://127.0.0.1:18731/portal/login.html"));
        }
    }
}

// A library that cannot be had: each address is tried three times, the
// tries spaced by doubling pauses, then the launcher says why under its
// loading picture and goes on trying at the next pause.
TEST_F(ProgramTest, ALibraryThatCannotBeHadIsTriedThreeTimesThenRefusedUnderThePictureAndTriedOn)
{
    struct Case
    {
        const char*    mName;
        int            mStatus;
        const char*    mBody;
        const wchar_t* mReason;
        const wchar_t* mMessage;
    };
    const Case cases[] = {
        {"lib-404", 404, "", L" (HTTP 404)", L"[MC] Loader could not be fetched (HTTP 404), contact "},
        {"lib-digest", 200, "not the library", L" (digest mismatch)", L"[MC] Loader did not match its digest, contact "},
    };
    for (const Case& item : cases)
    {
        GameRoad road(item.mName, "tavrogiveup");
        GamePortal& portal = road.mPortal;
        portal.mGameQuery = "?k=1";
        portal.mLibraryAnswer = [&item](TavroTest::HttpResponse& response) {
            response.status = item.mStatus;
            response.body = item.mBody;
        };
        ASSERT_NO_FATAL_FAILURE(portal.Start(nullptr, {})) << item.mName;
        ASSERT_TRUE(road.Start()) << item.mName;
        LauncherRun& run = road.mRun;
        ASSERT_TRUE(run.WaitForContaining(item.mMessage)) << item.mName;
        std::vector<DWORD> times = portal.LibraryTimes();
        ASSERT_EQ(3u, times.size()) << item.mName;
        // Pauses of the first pause and twice that at least (a little less
        // for the clocks' granularity), however slow the machine.
        EXPECT_GE(times[1] - times[0], _FIRST_PAUSE - 20) << item.mName;
        EXPECT_GE(times[2] - times[1], 2 * _FIRST_PAUSE - 20) << item.mName;
        std::wstring failure = L"[MC] Loader download failed: " + Wide(portal.mBase) + L"/lib/tavro3d.lod?pv=*" + item.mReason;
        EXPECT_EQ(3, run.Count(failure)) << item.mName;

        HWND launcher = run.WaitForTopWindow(_LAUNCHER_CLASS);
        ASSERT_NE(nullptr, launcher) << item.mName;
        HWND game = run.WaitForChildWindow(launcher, _GAME_CLASS);
        ASSERT_NE(nullptr, game) << item.mName;
        EXPECT_GT(WaitForLitPixelsUnderCentre(game), 20) << item.mName;

        // The fourth try comes after its pause of four first pauses, and
        // each one after it (a slow machine may have seen one more by now)
        // after twice the pause before.
        for (DWORD start = GetTickCount(); GetTickCount() - start < _WAIT_MS && portal.LibraryTimes().size() < 4;)
            Sleep(100);
        times = portal.LibraryTimes();
        ASSERT_GE(times.size(), 4u) << item.mName;
        for (size_t k = 3; k < times.size(); k++)
            EXPECT_GE(times[k] - times[k - 1], (DWORD) (_FIRST_PAUSE << (k - 1)) - 20) << item.mName << " try " << k + 1;
        EXPECT_TRUE(run.Exit()) << item.mName;
    }
}

// The frame stage: a game page that asks for an impossible size keeps the
// script's size on screen; its library address has no server, which ends in
// the refusal after three tries.
TEST_F(ProgramTest, AHostileGamePageSizeKeepsTheScriptsSize)
{
    McConfigFile config("mclog");
    GamePortal portal;
    ASSERT_NO_FATAL_FAILURE(StartFramePortal(portal, "/play/game?show=3&amp;w=100000&amp;h=600", nullptr));
    std::string script = "_launcher.appName = 'tavrotest'\n"
                         "_launcher.width = 640 _launcher.height = 480\n"
                         "_launcher:setFrameURLs('" + portal.Url("/frame") + "', '', '', '')\n"
                         "_launcher:setQuietURLs('game', '', '', '')\n"
                         "_launcher:addWebWindow(20, 40, 400, 300, '" + portal.Url("/frame/start") + "', 2, true, 0)\n";
    LauncherRun run;
    ASSERT_TRUE(run.Start("hostile-size", script));
    ASSERT_TRUE(run.WaitForLine(L"[MC] Show game window, game stage 2, mc type 1"));
    EXPECT_EQ(1, run.CountStarting(L"[MC] Page size 100000 x 600 outside 320 x 240 to "));
    HWND launcher = run.WaitForTopWindow(_LAUNCHER_CLASS);
    ASSERT_NE(nullptr, launcher);
    RECT client = {};
    GetClientRect(launcher, &client);
    EXPECT_EQ(640, client.right);
    EXPECT_EQ(480, client.bottom);
    RECT area = {};
    GetWindowRect(launcher, &area);
    EXPECT_GE(area.left, 0);
    EXPECT_TRUE(run.WaitForContaining(L"[MC] Loader could not be fetched (no answer), contact "));
    EXPECT_EQ(3, run.CountStarting(L"[MC] Loader download failed: http://127.0.0.1:1/tavro3d.lod?pv=* ("));
    EXPECT_TRUE(run.Exit());
}

// Game pages that never give the library's parameters: refreshed a few
// times at most (a page whose parameters overflow the budget not at all),
// then refused under the loading picture.
TEST_F(ProgramTest, AGamePageWithoutLoaderParametersIsRefusedAfterAFewRefreshes)
{
    struct Case
    {
        const char* mName;
        std::string mBody;
        bool        mLibrary;    // the library's parameters follow the body
        int         mRequests;   // of the game page
        const wchar_t* mCutLine;
    };
    std::string flood;
    for (int i = 0; flood.size() < 20000; i++)
        flood += "<param name=filler" + std::to_string(i) + " value=" + std::string(40, 'x') + ">";
    const Case cases[] = {
        {"no-params", "<param name=other value=1>", false, 4, nullptr},
        {"flood", flood, true, 1, L"[MC] Game parameters beyond 8191 characters not read, "},
    };
    for (const Case& item : cases)
    {
        McConfigFile config("mclog");
        std::atomic<int> requests(0);
        GamePortal portal;
        portal.mGameQuery = "?k=secret";
        portal.mLibraryAddress = _UNSERVED_LIBRARY;
        portal.mHandler = [&](const std::string& path, TavroTest::HttpResponse& response) {
            if (path != "/game")
                return false;
            requests++;
            response.body = item.mBody + (item.mLibrary ? portal.GamePage() : std::string());
            return true;
        };
        ASSERT_NO_FATAL_FAILURE(portal.Start(nullptr, {})) << item.mName;
        std::string script = "_launcher.appName = 'tavrotest'\n"
                             "_launcher.width = 700 _launcher.height = 500\n"
                             "_launcher.appTimeout = 300\n"
                             "_launcher:setQuietURLs('game', '', '', '')\n"
                             "_launcher:startGame('" + portal.Url("/portal") + "')\n";
        LauncherRun run;
        ASSERT_TRUE(run.Start(item.mName, script)) << item.mName;
        ASSERT_TRUE(run.WaitForContaining(L"[MC] No loader parameters in the game page, contact ")) << item.mName;
        ASSERT_TRUE(run.WaitForLine(L"[MC] Show game window, game stage 2, mc type 0")) << item.mName;
        EXPECT_EQ(1, run.CountStarting(L"[MC] No loader parameters in the game page after " +
                                       std::to_wstring(item.mRequests - 1) + L" refreshes, " +
                                       Wide(portal.Url("/game")))) << item.mName;
        if (item.mCutLine != nullptr)
        {
            EXPECT_EQ(1, run.Count(item.mCutLine + Wide(portal.Url("/game")) + L"?k=*")) << item.mName;
        }
        HWND launcher = run.WaitForTopWindow(_LAUNCHER_CLASS);
        ASSERT_NE(nullptr, launcher) << item.mName;
        HWND game = run.WaitForChildWindow(launcher, _GAME_CLASS);
        ASSERT_NE(nullptr, game) << item.mName;
        EXPECT_GT(WaitForLitPixelsUnderCentre(game), 20) << item.mName;
        // The page is not asked for again. The exit notice is handled after
        // whatever the game stage queued before it (a page load fetches in
        // its turn on the same thread), so once the launcher has ended the
        // server has seen every request of the run.
        EXPECT_TRUE(run.Exit()) << item.mName;
        EXPECT_EQ(item.mRequests, requests.load()) << item.mName;
    }
}

// The exit notice ends the launcher while it waits for a page's parameters.
TEST_F(ProgramTest, TheExitNoticeEndsTheWaitForTheGameParameters)
{
    McConfigFile config("mclog");
    GamePortal portal;
    portal.mHandler = [](const std::string& path, TavroTest::HttpResponse& response) {
        if (path != "/game")
            return false;
        response.body = "<param name=other value=1>";
        return true;
    };
    ASSERT_NO_FATAL_FAILURE(portal.Start(nullptr, {}));
    std::string script = "_launcher.width = 700 _launcher.height = 500\n"
                         "_launcher.appTimeout = 300\n"
                         "_launcher:setQuietURLs('game', '', '', '')\n"
                         "_launcher:startGame('" + portal.Url("/game") + "')\n";
    LauncherRun run;
    ASSERT_TRUE(run.Start("exit-refresh", script));
    ASSERT_TRUE(run.WaitForLine(L"[MC] Timeout of getting game param, refresh " + Wide(portal.Url("/game"))));
    EXPECT_TRUE(run.Exit());
    EXPECT_EQ(1, run.Count(L"[MC] Notified to exit"));
}

// A portal that is down: logged with the address and status, a message in
// the page's place, tries again after doubling pauses; the exit notice ends
// the launcher in the web stage and, sent to a frame window, in the frame
// stage before the launcher window exists.
TEST_F(ProgramTest, APortalThatIsDownShowsAMessageIsTriedAgainAndTheExitNoticeStillEnds)
{
    struct Case
    {
        const char*    mName;
        bool           mFrameStage;
    };
    const Case cases[] = {{"down-web", false}, {"down-frame", true}};
    for (const Case& item : cases)
    {
        McConfigFile config("mclog");
        GamePortal portal;
        portal.mHandler = [](const std::string&, TavroTest::HttpResponse& response) {
            response.status = 503;
            return true;
        };
        ASSERT_NO_FATAL_FAILURE(portal.Start(nullptr, {})) << item.mName;
        std::string url = portal.Url("/portal/login?ticket=secret");
        std::string script = "_launcher.width = 700 _launcher.height = 500\n";
        script += item.mFrameStage ? "_launcher:addWebWindow(20, 40, 400, 300, '" + url + "', 2, true, 0)\n"
                                   : "_launcher:startGame('" + url + "')\n";
        LauncherRun run;
        ASSERT_TRUE(run.Start(item.mName, script)) << item.mName;
        std::wstring address = Wide(portal.Url("/portal/login")) + L"?ticket=*";
        ASSERT_TRUE(run.WaitForContaining(L" cannot open " + address + L" (status 503), try 1 again in 1000 ms"))
            << item.mName;
        ASSERT_TRUE(run.WaitForContaining(L" cannot open " + address + L" (status 503), try 2 again in 2000 ms"))
            << item.mName;
        for (const std::wstring& line : run.Lines())
        {
            if (line.find(L"cannot open") != std::wstring::npos)
            {
                EXPECT_EQ(std::wstring::npos, line.find(L"secret")) << item.mName;
            }
        }

        // The message on white in the page's place.
        HWND page = nullptr;
        if (item.mFrameStage)
            page = run.WaitForTopWindow(_PAGE_CLASS);
        else
        {
            HWND launcher = run.WaitForTopWindow(_LAUNCHER_CLASS);
            ASSERT_NE(nullptr, launcher) << item.mName;
            page = run.WaitForChildWindow(launcher, _PAGE_CLASS);
        }
        ASSERT_NE(nullptr, page) << item.mName;
        EXPECT_TRUE(IsWindowVisible(page)) << item.mName;
        RECT area = {};
        GetWindowRect(page, &area);
        HDC screen = GetDC(nullptr);
        COLORREF corner = GetPixel(screen, area.left + 3, area.top + 3);
        ReleaseDC(nullptr, screen);
        EXPECT_EQ(RGB(0xFF, 0xFF, 0xFF), corner) << item.mName;

        if (item.mFrameStage)
        {
            EXPECT_EQ(nullptr, run.FindTopWindow(_LAUNCHER_CLASS)) << item.mName;
            EXPECT_TRUE(run.Exit(_FRAME_CLASS)) << item.mName;
        }
        else
        {
            EXPECT_TRUE(run.Exit()) << item.mName;
        }
        EXPECT_EQ(1, run.Count(L"[MC] Notified to exit")) << item.mName;
    }
}

// A hostile game page: its first package names files that the launcher and
// the system act on by themselves (the header is refused), the next one
// carries the signed engine with an unsigned companion library beside it (the
// companion is deleted as soon as it is written). Nothing planted stays in
// the data folder and nothing of the packages runs.
TEST_F(ProgramTest, AHostilePackageOnTheGamePagePlantsNothing)
{
    SourcesFolder sources(L"tavro-hostile-sources");
    // "install.inf" would move the data folder at the next start.
    ASSERT_TRUE(WriteUtf8(sources.File(L"install.inf"), Narrow(sources.mPath)));
    ASSERT_TRUE(WriteUtf8(sources.File(L"start.bat"), "echo planted > planted.txt\r\n"));
    std::string plantedBytes =
        sources.Pack(L"planted.toa", L"--version 1" + Entry(L"game.tob", EngineFile(L"engine-signed.tob")) +
                                         Entry(L"install.inf", sources.File(L"install.inf")) +
                                         Entry(L"start.bat", sources.File(L"start.bat")) +
                                         Entry(L"QQGameProcMsgHelper.dll", EngineFile(L"tavrocompanion-unsigned.dll")));
    std::string companionBytes =
        sources.Pack(L"companion.toa", L"--version 1" + Entry(L"game.tob", EngineFile(L"enginecompanion-signed.tob")) +
                                           Entry(L"tavrocompanion.dll", EngineFile(L"tavrocompanion-unsigned.dll")));
    ASSERT_GT(plantedBytes.size(), 1116u);
    ASSERT_GT(companionBytes.size(), 1116u);

    GameRoad road("hostile", "tavrohostile");
    std::wstring dataFolder = road.DataFolder();
    // The engine stand-in and its companion record here whatever they run.
    std::wstring record = sources.File(L"engine-record.txt");
    SetEnvironmentVariableW(L"TAVRO_ENGINE_RECORD", record.c_str());

    GamePortal& portal = road.mPortal;
    ASSERT_NO_FATAL_FAILURE(portal.Start(
        [](const std::string& base) {
            return "<param name=size value=10>"
                   "<param name=param value=tickurl=" + base + "/tick>"
                   "<param name=param value=tickinterval=100>"
                   "<param name=param value=toaurl=" + base + "/planted.toa|" + base + "/companion.toa>";
        },
        {{"/planted.toa", plantedBytes}, {"/companion.toa", companionBytes}, {"/tick", ""}}));

    ASSERT_TRUE(road.Start());
    LauncherRun& run = road.mRun;
    // The library keeps its own log in the data folder.
    std::wstring loaderLog = dataFolder + L"\\Tavro3DLauncherBare-loader-[Trace].log";
    std::wstring deleted = L"[Loader] TOB file is an executable image without the publisher's signature, deleted: " +
                           dataFolder + L"\\tavrocompanion.dll";
    std::wstring trace;
    for (DWORD start = GetTickCount(); GetTickCount() - start < _WAIT_MS; Sleep(200))
    {
        std::string bytes;
        if (ReadShared(loaderLog, bytes))
            trace.assign((const wchar_t*) bytes.data(), bytes.size() / 2);
        if (trace.find(deleted) != std::wstring::npos)
            break;
    }
    EXPECT_NE(std::wstring::npos, trace.find(L"[Loader] The TOB entry in header is not accepted: install.inf"))
        << Narrow(trace);
    ASSERT_NE(std::wstring::npos, trace.find(deleted)) << Narrow(trace);
    // The library's periodic reports (one per 100 ms of its own clock, each
    // sent as it steps) go on after the refusal: five more of them, and the
    // steps that would have made an engine of the package are past. Each
    // names the stage, which never passes the files' (4); reports are sent
    // side by side, so one made before the files' stage may arrive late.
    auto periodicReports = [&portal] {
        std::vector<std::string> reports;
        for (const TavroTest::HttpRequest& request : portal.mServer.Requests())
            if (request.path.rfind("/tick", 0) == 0 && request.path.find("&pg=") != std::string::npos)
                reports.push_back(request.path);
        return reports;
    };
    const size_t before = periodicReports().size();
    for (DWORD start = GetTickCount(); GetTickCount() - start < _WAIT_MS && periodicReports().size() < before + 5;)
        Sleep(50);
    std::vector<std::string> reports = periodicReports();
    ASSERT_GE(reports.size(), before + 5);
    int atFiles = 0;
    for (size_t i = before; i < reports.size(); i++)
    {
        size_t stage = reports[i].find("&sg=");
        ASSERT_NE(std::string::npos, stage) << reports[i];
        EXPECT_LE(std::atoi(reports[i].c_str() + stage + 4), 4) << reports[i];
        atFiles += reports[i].find("&sg=4&") != std::string::npos ? 1 : 0;
    }
    EXPECT_GT(atFiles, 0);

    for (const wchar_t* name : {L"start.bat", L"QQGameProcMsgHelper.dll", L"tavrocompanion.dll"})
    {
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dataFolder + L"\\" + name).c_str()))
            << Narrow(name);
    }
    // The launcher writes its own "install.inf"; the package's never lands.
    EXPECT_NE(Narrow(sources.mPath), ReadBytes(dataFolder + L"\\install.inf"));
    // Neither the engine nor its companion ran.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(record.c_str()));
    EXPECT_EQ(std::wstring::npos, trace.find(L"[Loader] Download TOB(0) from url: " + Wide(portal.mBase) + L"/planted.toa"));
    EXPECT_TRUE(run.Exit());
    SetEnvironmentVariableW(L"TAVRO_ENGINE_RECORD", nullptr);
}
