// The Flash loading screen against the Flash control's stand-in: the screen
// choice, the movie's variables polled once per frame, its log and user
// data, the loader's overrides, right clicks and resizing.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "FlashStandIn.h"
#include "LoadingScreen/Screens/FlashMovieHost.h"
#include "LoadingScreen/Screens/StandInView.h"
#include "LoadingScreen/LoaderLibrary.h"
#include "LoadingScreen/LoadingScreenHost.h"
#include "Platform/ScratchFolder.h"
#include "Support/LogCapture.h"

using namespace Tavro;
using namespace ScreenTest;
using namespace TavroTest;

namespace
{

// The game address that the movies below set. Tests compare the loader's first URL against it, so
// it must match the movie text character for character.
const wchar_t* const _UNREACHABLE = L"http://127.0.0.1:1/game.toa";

// A hidden game window of the given client size.
HWND MakeHiddenHost(int width, int height)
{
    // The window class is registered once per process and reused by later calls. The flag is set
    // even if RegisterClassW fails.
    static bool sRegistered = false;
    if (!sRegistered)
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"TavroFlashTestHost";
        RegisterClassW(&windowClass);
        sRegistered = true;
    }
    // WS_POPUP has no border or caption, so the client area equals the requested size. Without
    // WS_VISIBLE the window stays hidden.
    return CreateWindowExW(0, L"TavroFlashTestHost", L"game", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// Counts log entries that contain the text, not occurrences. An entry holding it twice still
// counts once.
int CountLines(const LogCapture& log, const std::wstring& part)
{
    int count = 0;
    // Each text is checked with find, so the match may fall anywhere in the entry.
    for (const std::wstring& text : log.Texts(false))
        count += text.find(part) != std::wstring::npos ? 1 : 0;
    return count;
}

bool JournalHasPrefix(const std::wstring& prefix)
{
    // compare on a line shorter than the prefix compares only what exists, so it cannot match. An
    // empty prefix matches any line.
    for (const std::wstring& line : FlashStandIn::Journal())
        if (line.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

class FlashScreen : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        CoInitialize(nullptr);
        ASSERT_EQ(FlashStandIn_Register(), S_OK);
        FlashStandIn_ClearJournal();
        mWindow = MakeHiddenHost(300, 200);
    }

    void TearDown() override
    {
        // The loader goes first, so its Flash host is gone before the live-object count is
        // checked. delete on nullptr is harmless when a test never called Start.
        delete mLoader;
        EXPECT_EQ(FlashStandIn_LiveObjects(), 0);
        // The rest undoes SetUp in reverse order.
        FlashStandIn_Revoke();
        DestroyWindow(mWindow);
        CoUninitialize();
        ScratchTest::TearDown();
    }

    // The movie's assignments, one "<frame> <name> <value>" a line.
    void Start(const std::string& movie)
    {
        WriteBytes(L"loader.swf", movie);
        mLoader = new LoadingScreenHost(1, mWindow);
    }

    void Frames(int count)
    {
        // Each frame is one Update with the same argument, so frame counts in the movie text line
        // up with calls here.
        for (int i = 0; i < count; i++)
            mLoader->Update(16);
    }

    LogCapture mLog;
    HWND mWindow = nullptr;
    LoadingScreenHost* mLoader = nullptr;
};

TEST_F(FlashScreen, TheMovieIsLoadedPlayedAndItsVariablesAwaited)
{
    Start("");
    ASSERT_NE(mLoader->GetFlashHost(), nullptr);
    EXPECT_EQ(mLoader->GetRenderer(), nullptr);
    std::vector<std::wstring> journal = FlashStandIn::Journal();
    // Compared as a whole vector, so the order matters. The movie is loaded and played before it
    // is zoomed. The six awaited variables are then reset to "null".
    std::vector<std::wstring> expected = {L"created", L"window 300x200", L"BackgroundColor 0",
                                          L"LoadMovie 0 loader.swf", L"Play", L"SetZoomRect 0 0 300 200",
                                          L"Menu 0", L"SetVariable toaurl=null", L"SetVariable toaparam=null",
                                          L"SetVariable selectedserver=null", L"SetVariable appversion=null",
                                          L"SetVariable traceindex=null", L"SetVariable userdataindex=null"};
    EXPECT_EQ(journal, expected);
    // The player's version reaches the loader with "_" for blanks and commas.
    mLoader->Setup(L"tickurl", L"http://127.0.0.1:1/tick?x=1");
    // The tick URL gains an fv parameter carrying the player's version.
    EXPECT_NE(std::wstring(mLoader->GetTickUrl().Get()).find(L"&fv=WIN_32_0_0_1"), std::wstring::npos);
}

// The settings the movie host hands back, "<key>=<value>", oldest first.
std::vector<std::wstring> Taken(FlashMovieHost& host)
{
    std::vector<std::wstring> taken;
    Array<ScreenSetting> settings = host.TakeSettings();
    for (_dword i = 0; i < settings.GetLength(); i++)
        taken.push_back(std::wstring(settings[i].mKey.Get()) + L"=" + settings[i].mValue.Get());
    return taken;
}

TEST_F(FlashScreen, OverAViewAloneTheMovieReadsTheProgressAndHandsBackWhatItLearns)
{
    // Frame 1 assigns only "null". Frame 2 assigns the real address and a version.
    WriteBytes(L"loader.swf", "1 toaurl null\n2 toaurl http://127.0.0.1:1/game.toa\n2 appversion 7\n");
    StandInView view(mWindow);
    view.mProgress = 0.25f;
    view.mSpeed = 1.5f;
    view.mFailure.Assign(L"no route");
    FlashMovieHost host(&view);
    ASSERT_TRUE(host.IsControlCreated());
    ASSERT_TRUE(host.LoadMovie(L"loader.swf"));
    // Before any poll, only the player's version is waiting.
    EXPECT_EQ(Taken(host), std::vector<std::wstring>{L"flashversion=WIN_32_0_0_1"});
    EXPECT_TRUE(Taken(host).empty());

    // Frame 1: the view reaches the movie; "null" is not handed back.
    host.Poll();
    // Progress and speed reach the movie with three decimals: 0.25 gives "0.250" and 1.5 gives
    // "1.500".
    EXPECT_STREQ(host.GetVariable(L"TavroLoaderProgress").Get(), L"0.250");
    EXPECT_STREQ(host.GetVariable(L"TavroLoaderSpeed").Get(), L"1.500");
    EXPECT_TRUE(FlashStandIn::HasLine(L"SetVariable TavroLoaderFailure=no route"));
    EXPECT_TRUE(Taken(host).empty());

    // Frame 2: both variables, in the order they are awaited, each once.
    host.Poll();
    EXPECT_EQ(Taken(host), (std::vector<std::wstring>{L"toaurl=http://127.0.0.1:1/game.toa", L"appversion=7"}));
    host.Poll();
    EXPECT_TRUE(Taken(host).empty());
}

TEST_F(FlashScreen, AMovieThatSetsToaurlStartsTheHeaderDownloadButNullIsNotTaken)
{
    // Assignments land on frames 1, 3 and 5.
    Start(std::string("1 toaurl null\n3 toaurl http://127.0.0.1:1/game.toa\n5 toaurl http://127.0.0.1:1/other.toa\n"));
    // After two frames only the "null" of frame 1 has been seen, so nothing has started.
    Frames(2);
    EXPECT_EQ(mLoader->GetStage(), 0);
    Frames(1);
    EXPECT_EQ(mLoader->GetStage(), 3);
    ASSERT_EQ(mLoader->GetUrls().GetLength(), 1u);
    EXPECT_STREQ(mLoader->GetUrls()[0].Get(), _UNREACHABLE);
    // Taken once: the variable is no longer polled.
    Frames(4);
    ASSERT_EQ(mLoader->GetUrls().GetLength(), 1u);
    EXPECT_STREQ(mLoader->GetUrls()[0].Get(), _UNREACHABLE);
}

TEST_F(FlashScreen, ARepeatedTraceIndexIsLoggedOnce)
{
    // Index 1 appears on frames 1 and 2 with one message. Index 2 appears on frame 3. That makes
    // two distinct indices, so two log lines.
    Start("1 tracemsg1 first message\n1 traceindex 1\n2 traceindex 1\n3 tracemsg2 second\n3 traceindex 2\n");
    Frames(4);
    EXPECT_EQ(CountLines(mLog, L"[TG]"), 2);
    EXPECT_EQ(CountLines(mLog, L"[TG] Loader log 1 : first message"), 1);
    EXPECT_EQ(CountLines(mLog, L"[TG] Loader log 2 : second"), 1);
}

TEST_F(FlashScreen, LoaderVarSetsCompletePairsOnly)
{
    Start("");
    FlashStandIn_ClearJournal();
    // The text is split on "|" with spaces trimmed, giving a=1 and b=2. The trailing "c" has no
    // value and sets nothing.
    mLoader->Setup(L"loadervar", L" a | 1 |b|2|c");
    EXPECT_EQ(FlashStandIn::Journal(), (std::vector<std::wstring>{L"SetVariable a=1", L"SetVariable b=2"}));
}

TEST_F(FlashScreen, ServerDataGoesToTheMovieOnly)
{
    Start("");
    FlashStandIn_ClearJournal();
    std::wstring data = L"{\"default\":7,\"7\":[a,b,c,d,e,\"http://127.0.0.1:1/s.toa\",g,h]}";
    mLoader->Setup(L"serverdata", data.c_str());
    EXPECT_TRUE(FlashStandIn::HasLine(L"SetVariable ServerData=" + data));
    // The loader did not parse it itself.
    EXPECT_EQ(mLoader->GetStage(), 0);
    EXPECT_EQ(mLoader->GetUrls().GetLength(), 0u);
}

TEST_F(FlashScreen, ARightClickNeverReachesTheMovie)
{
    Start("");
    HWND movie = FlashStandIn_MovieWindow();
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(GetParent(movie), mLoader->GetFlashHost()->GetControlWindow());
    EXPECT_EQ(GetParent(mLoader->GetFlashHost()->GetControlWindow()), mWindow);
    // SendMessageW is synchronous, so the journal can be checked straight after.
    SendMessageW(movie, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
    SendMessageW(movie, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_FALSE(FlashStandIn::HasLine(L"rbuttondown"));
    EXPECT_TRUE(FlashStandIn::HasLine(L"lbuttondown"));
}

TEST_F(FlashScreen, AnEmptyHostWindowIsResizedAtTheFirstPoll)
{
    DestroyWindow(mWindow);
    mWindow = MakeHiddenHost(0, 0);
    Start("");
    EXPECT_TRUE(FlashStandIn::HasLine(L"window 1x1"));
    EXPECT_FALSE(JournalHasPrefix(L"SetZoomRect"));
    // The resize happens after creation, so only the first poll can see the new size.
    SetWindowPos(mWindow, nullptr, 0, 0, 320, 240, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    Frames(1);
    EXPECT_TRUE(FlashStandIn::HasLine(L"rects 320x240"));
    EXPECT_TRUE(FlashStandIn::HasLine(L"SetZoomRect 0 0 320 240"));
    RECT area;
    GetClientRect(mLoader->GetFlashHost()->GetControlWindow(), &area);
    EXPECT_EQ(area.right, 320);
    EXPECT_EQ(area.bottom, 240);
    // Once only.
    FlashStandIn_ClearJournal();
    Frames(1);
    EXPECT_FALSE(JournalHasPrefix(L"SetZoomRect"));
}

TEST_F(FlashScreen, SizeMessagesResizeTheControlButNotToZero)
{
    Start("");
    FlashStandIn_ClearJournal();
    // The fields are message, wParam and lParam. The lParam packs width 400 and height 300.
    LoaderMessageRecord size = {WM_SIZE, 0, MAKELPARAM(400, 300)};
    EXPECT_FALSE(mLoader->Message(size));
    // A height of zero must leave the journal unchanged.
    LoaderMessageRecord empty = {WM_SIZE, 0, MAKELPARAM(400, 0)};
    mLoader->Message(empty);
    EXPECT_EQ(FlashStandIn::Journal(), (std::vector<std::wstring>{L"rects 400x300", L"SetZoomRect 0 0 400 300"}));
}

TEST_F(FlashScreen, UserDataIsAppendedOncePerIndex)
{
    // "w\xC3\xB6rld" is UTF-8. The file receives the bytes as given, with no separator between
    // items.
    Start("1 userdata1 hello\n1 userdataindex 1\n2 userdataindex 1\n3 userdata2 w\xC3\xB6rld\n3 userdataindex 2\n");
    Frames(4);
    EXPECT_EQ(ReadBytes(mFolder + L"\\flashdata.user"), "hellow\xC3\xB6rld");
}

TEST_F(FlashScreen, TheUserDataFileKeepsTheNewestItemsWithinItsCap)
{
    Start("");
    FlashMovieHost* host = mLoader->GetFlashHost();
    // Each item is 1100 ASCII characters, cut to 1024 bytes. The first character is a digit that
    // marks the item.
    const int items = 70;
    for (int i = 0; i < items; i++)
    {
        // 1100 characters: cut to the item's 1024 bytes.
        std::wstring item(1100, (wchar_t) (L'A' + i % 26));
        item[0] = (wchar_t) (L'0' + i % 10);
        host->WriteUserData(item.c_str());
    }
    std::string file = ReadBytes(mFolder + L"\\flashdata.user");
    ASSERT_EQ(file.size(), (size_t) FlashMovieHost::_USER_DATA_CAP);
    // The 64 newest items, whole.
    int first = items - (int) (FlashMovieHost::_USER_DATA_CAP / 1024);
    EXPECT_EQ(file[0], (char) ('0' + first % 10));
    EXPECT_EQ(file[1], (char) ('A' + first % 26));
    EXPECT_EQ(file[file.size() - 1024], (char) ('0' + (items - 1) % 10));
    EXPECT_EQ(file.back(), (char) ('A' + (items - 1) % 26));
}

TEST_F(FlashScreen, ARefusedMovieFallsBackToTheSecondName)
{
    WriteBytes(L"loading.swf", "1 appversion 7.1\n");
    Start("refuse\n");
    EXPECT_TRUE(FlashStandIn::HasLine(L"LoadMovie 0 loader.swf"));
    EXPECT_TRUE(FlashStandIn::HasLine(L"LoadMovie 0 loading.swf"));
    // The awaited variables are still reset after the fallback load.
    EXPECT_TRUE(FlashStandIn::HasLine(L"SetVariable appversion=null"));
}

TEST_F(FlashScreen, WithoutAnyMovieTheControlStaysEmptyAndTheLoaderWorksOn)
{
    // No movie file is written, so nothing is loaded.
    mLoader = new LoadingScreenHost(1, mWindow);
    ASSERT_NE(mLoader->GetFlashHost(), nullptr);
    EXPECT_FALSE(JournalHasPrefix(L"LoadMovie"));
    // The address comes from Setup instead of the movie.
    mLoader->Setup(L"toaurl", _UNREACHABLE);
    Frames(2);
    EXPECT_EQ(mLoader->GetStage(), 3);
    // Rendering with an empty control must still return.
    mLoader->Render();
}

TEST_F(FlashScreen, TheFlashHostGoesWhenTheScreenIsReleased)
{
    Start("");
    EXPECT_EQ(FlashStandIn_LiveObjects(), 1);
    mLoader->ReleaseScreen();
    EXPECT_EQ(mLoader->GetFlashHost(), nullptr);
    EXPECT_EQ(FlashStandIn_LiveObjects(), 0);
    EXPECT_TRUE(FlashStandIn::HasLine(L"closed"));
}

TEST_F(FlashScreen, TheLibraryPlaysTheMovieThroughItsExports)
{
    WriteBytes(L"loader.swf", "2 toaurl http://127.0.0.1:1/game.toa\n");
    // The library logs to the console, not to files in the scratch folder.
    SetEnvironmentVariableW(L"[TAVRO-DEBUG]", L"YES");
    LoaderTest::LoaderLibrary library;
    ASSERT_TRUE(library.IsBound());
    ASSERT_EQ(library.mCreate(mWindow, L"", L"", L"", 1), 1);
    EXPECT_TRUE(FlashStandIn::HasLine(L"LoadMovie 0 loader.swf"));
    library.mSetup(L"loadervar", L"x|5");
    EXPECT_TRUE(FlashStandIn::HasLine(L"SetVariable x=5"));
    for (int i = 0; i < 3; i++)
        library.mUpdate(mWindow, 16);
    // Stage 3, first address, nothing received yet.
    EXPECT_FLOAT_EQ(library.mProgress(), 0.01f);
    // A WM_SIZE through the export returns 0 and still resizes the control.
    EXPECT_EQ(library.mMessage(mWindow, WM_SIZE, 0, MAKELPARAM(200, 100)), 0);
    EXPECT_TRUE(FlashStandIn::HasLine(L"SetZoomRect 0 0 200 100"));
    EXPECT_EQ(library.mDelete(mWindow), 1);
    EXPECT_EQ(FlashStandIn_LiveObjects(), 0);
    SetEnvironmentVariableW(L"[TAVRO-DEBUG]", nullptr);
}

// Without the control registered, the GDI screen takes over.
class NoFlash : public ScratchTest
{
protected:
    LogCapture mLog;
};

TEST_F(NoFlash, WithoutTheControlTheGdiScreenRuns)
{
    CoInitialize(nullptr);
    FlashStandIn_ClearJournal();
    // Stale user data is planted to show that making the host deletes it.
    WriteBytes(L"flashdata.user", "old");
    HWND window = MakeHiddenHost(300, 200);
    LoadingScreenHost* loader = new LoadingScreenHost(1, window);
    EXPECT_EQ(loader->GetFlashHost(), nullptr);
    EXPECT_NE(loader->GetRenderer(), nullptr);
    EXPECT_FALSE(FlashStandIn::HasLine(L"created"));
    // The host is made (and its user-data file deleted) before the choice.
    EXPECT_FALSE(PathExists(mFolder + L"\\flashdata.user"));
    // No Flash host: "loadervar" goes nowhere, "serverdata" to the loader.
    loader->Setup(L"loadervar", L"a|1");
    loader->Setup(L"serverdata", L"{\"default\":7,\"7\":[a,b,c,d,e,\"http://127.0.0.1:1/s.toa\",g,h]}");
    // Stage 3 comes only from the loader's own parse of the server data.
    EXPECT_EQ(loader->GetStage(), 3);
    delete loader;
    DestroyWindow(window);
    CoUninitialize();
}

} // namespace
