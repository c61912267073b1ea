// Start-up pieces of the launcher program: the script log functions, the
// leftover sweep of the data folder, the command line, "mc.cfg", the loading
// size read from a page's URL and the loader host's reset.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "FileAge.h"
#include "HeapUse.h"
#include "Launcher/LauncherFixture.h"
#include "LogCapture.h"
#include "Launcher/Loader/LoaderHost.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/App/PageCallbacks.h"
#include "Launcher/Program/StartUp.h"
#include "Launcher/Browser/WebWindow.h"
#include "Platform/FileSystem.h"
#include "Platform/OwnedFolder.h"
#include "Script/LuaScriptManager.h"
#include "Support/Utf8Text.h"

using namespace Tavro;
using TavroTest::Narrow;

// Both script names are bound to ScriptLog, and each case must give exactly one captured line.
// String arguments are joined with ", ". Other values (the number 5, nil, true, a table) leave an
// empty slot between the separators, so 'a', 5, 'b%s' gives "a, , b%s". Sequences such as %s, %d
// and %n come through as literal text.
TEST(ScriptLogTest, JoinsStringsAndLeavesOtherValuesEmptyAsLiteralText)
{
    LuaScriptManager manager;
    manager.AddMethod("print", nullptr, &ScriptLog, false);
    manager.AddMethod("_info", nullptr, &ScriptLog, false);
    manager.Start();
    struct Case
    {
        const wchar_t* mScript;
        const wchar_t* mLine;
    };
    // A call with no arguments still logs one line, the empty one. The Chinese case checks that
    // wide text survives the join unchanged.
    const Case cases[] = {
        {L"print('a', 5, 'b%s')", L"a, , b%s"},
        {L"_info('%d%n%ls', nil, true, {})", L"%d%n%ls, , , "},
        {L"print()", L""},
        {L"print('中文', 'x')", L"中文, x"},
    };
    for (const Case& item : cases)
    {
        // A fresh capture for each case, so the one-line check counts only the lines of that
        // case's run.
        LogCapture log;
        manager.RunText(StringPtr(item.mScript), StringPtr(L"log.lua"), _RESULT_DISCARD);
        std::vector<std::wstring> lines = log.Texts(false);
        ASSERT_EQ(1u, lines.size()) << item.mScript;
        EXPECT_EQ(std::wstring(item.mLine), lines[0]) << item.mScript;
    }
}

// Each case writes a read-only file, sweeps with the case's stem and checks whether the file is
// gone, so every file marked true is removed despite its read-only flag.
TEST(LeftoverSweepTest, DeletesOnlyTemporaryPacksOfTheStem)
{
    TempFolder folder(L"tavro-leftover");
    struct Case
    {
        const wchar_t* mStem;
        const wchar_t* mFile;
        bool           mDeleted;
    };
    // With stem "game" the match ignores case. "game-<anything>.tod" and "game.todtmp" go, while
    // the exact main pack "game.tod" stays. A different stem, extension or shorter prefix keeps
    // the file, as does an empty stem.
    const Case cases[] = {
        {L"", L"game.tod", false},          // no stem: nothing is a leftover, not even the main pack
        {L"", L"game-1234.tod", false},
        {L"", L"x.todtmp", false},
        {L"game", L"game.tod", false},      // the main pack stays
        {L"game", L"GAME.TOD", false},
        {L"game", L"game-1234.tod", true},
        {L"game", L"game.todtmp", true},
        {L"game", L"Game-1.Tod", true},
        {L"game", L"other-1.tod", false},
        {L"game", L"game-1.txt", false},
        {L"game", L"game.tob", false},
        {L"game", L"gam.tod", false},
    };
    for (const Case& item : cases)
    {
        std::wstring path = folder.File(item.mFile);
        ASSERT_TRUE(WriteBytes(path, "pack"));
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
        DeleteLeftoverDataFiles(StringPtr(folder.mPath.c_str()), StringPtr(item.mStem));
        bool gone = GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
        EXPECT_EQ(item.mDeleted, gone) << "stem '" << Narrow(item.mStem) << "' file " << Narrow(item.mFile);
        // Clearing the read-only flag lets DeleteFileW remove a file the sweep kept, so each case
        // starts with an empty folder.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
}

// A run killed mid-save leaves its temporary file beside the file it saved:
// the installed copy in the data folder, or the program's own file that a
// copy job replaced. The next start sweeps both folders, with the library's
// name rule and age, and leaves young saves and other files alone.
TEST(LeftoverSweepTest, StaleTemporariesGoFromTheDataFolderAndBesideTheProgram)
{
    TempFolder data(L"tavro-stale-data");
    TempFolder program(L"tavro-stale-program");
    struct Case
    {
        const TempFolder* mFolder;
        const wchar_t*    mName;
        unsigned          mAge;        // seconds
        bool              mDeleted;
    };
    // Exactly three cases are marked deleted, which is the count the sweep must return. The two
    // files aged 60 seconds stay because they are young. tav12345.tmp is old yet kept, so its name
    // alone excludes it.
    const Case cases[] = {
        {&data, L"tav1A2B.tmp", 3600, true},       // the installed copy's, from a killed copy job
        {&data, L"tav3.tmp", _STALE_TEMPORARY_AGE + 5, true},
        {&program, L"TAVF.TMP", 3600, true},
        {&data, L"tav4.tmp", 60, false},           // a save that may still run
        {&program, L"tav5.tmp", 60, false},
        {&data, L"tavro3d.lod", 3600, false},
        {&program, L"tav12345.tmp", 3600, false},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(WriteBytes(c.mFolder->File(c.mName), "partial save"));
        // Each file is made to look mAge seconds old before the sweep runs.
        ASSERT_TRUE(TavroTest::AgeFile(c.mFolder->File(c.mName), c.mAge));
    }
    LogCapture log;
    // The program folder is passed with a trailing backslash and the data folder without one. The
    // return value is the number of files deleted across both folders.
    EXPECT_EQ(3u, SweepStaleTemporaries(StringPtr(data.mPath.c_str()), StringPtr((program.mPath + L"\\").c_str())));
    for (const Case& c : cases)
        EXPECT_EQ(!c.mDeleted, GetFileAttributesW(c.mFolder->File(c.mName).c_str()) != INVALID_FILE_ATTRIBUTES)
            << Narrow(c.mName);
    // The same count is also written to the trace.
    EXPECT_TRUE(log.TraceContains(L"[MC] Stale temporary files deleted : 3"));
}

// The program name is dropped whether or not it is quoted, together with the blanks after it. The
// rest is kept verbatim, including inner spaces, backslashes and non-ASCII characters. A name
// alone or an empty line gives an empty string.
TEST(CommandLineTest, DropsTheProgramNameAndKeepsEveryCharacter)
{
    struct Case
    {
        const wchar_t* mFull;
        const wchar_t* mRest;
    };
    const Case cases[] = {
        {L"\"C:\\Program Files\\Tavro3D.exe\" http://127.0.0.1/a b", L"http://127.0.0.1/a b"},
        {L"Tavro3D.exe   /copy C:\\x y\\z.exe", L"/copy C:\\x y\\z.exe"},
        {L"Tavro3D.exe", L""},
        {L"\"Tavro3D.exe\"", L""},
        {L"Tavro3D.exe 黑体 ÿ €", L"黑体 ÿ €"},
        {L"", L""},
    };
    for (const Case& item : cases)
        EXPECT_EQ(std::wstring(item.mRest), ReadCommandLine(item.mFull).Get()) << Narrow(item.mFull);

    // 3006 characters in; what is kept is cut to _COMMAND_LINE_CHARS. A null line gives an empty
    // result.
    std::wstring longLine = L"x.exe " + std::wstring(3000, L'a');
    String kept = ReadCommandLine(longLine.c_str());
    EXPECT_EQ(_COMMAND_LINE_CHARS, kept.Length());
    EXPECT_TRUE(ReadCommandLine(nullptr).IsEmpty());
}

// The URL protocol hands the address over as one quoted argument.
TEST(CommandLineTest, TheFirstArgumentIsReadUnquoted)
{
    // A quoted argument is read whole, spaces included, while an unquoted one stops at the first
    // blank. Leading tabs and spaces are skipped, and \" inside quotes becomes a plain quote. A
    // missing closing quote takes the rest of the line, and "" gives an empty argument.
    struct Case
    {
        const wchar_t* mLine;
        const wchar_t* mFirst;
    };
    const Case cases[] = {
        {L"\"tavrodemo://play?s=1 x\"", L"tavrodemo://play?s=1 x"},
        {L"\"http://127.0.0.1:18731/portal/login.html\"", L"http://127.0.0.1:18731/portal/login.html"},
        {L"http://127.0.0.1/a b", L"http://127.0.0.1/a"},
        {L"\t \"a \\\"quoted\\\" word\" rest", L"a \"quoted\" word"},
        {L"\"unterminated http://h/", L"unterminated http://h/"},
        {L"\"\" second", L""},
        {L"", L""},
        {L"   ", L""},
    };
    for (const Case& item : cases)
        EXPECT_EQ(std::wstring(item.mFirst), ReadFirstArgument(StringPtr(item.mLine)).Get()) << Narrow(item.mLine);
}

// Only the first line that holds text is read; leading line ends and blanks are skipped. "mclog"
// and "noautoupgrade" may share that line, and matching is by exact case, so "MCLOG NoAutoUpgrade"
// sets nothing. An empty or missing file gives both flags false.
TEST(McConfigTest, OnlyTheFirstLineCountsAndWordsAreCaseSensitive)
{
    TempFolder folder(L"tavro-mccfg");
    std::wstring path = folder.File(L"mc.cfg");
    struct Case
    {
        const char* mText;      // null: no file
        bool        mLog;
        bool        mNoUpgrade;
    };
    const Case cases[] = {
        {"mclog,noautoupgrade\r\n", true, true},
        {"\r\n\r\n  mclog", true, false},           // line ends before the first line are skipped
        {"noautoupgrade\nmclog\n", false, true},
        {"x\nmclog,noautoupgrade\n", false, false},
        {"MCLOG NoAutoUpgrade", false, false},
        {"", false, false},
        {nullptr, false, false},
    };
    for (const Case& item : cases)
    {
        // The file is deleted first, so the null case really finds no file rather than the
        // previous case's text.
        DeleteFileW(path.c_str());
        if (item.mText != nullptr)
        {
            ASSERT_TRUE(WriteBytes(path, item.mText));
        }
        McConfig config = ReadMcConfig(StringPtr(path.c_str()));
        EXPECT_EQ(item.mLog, config.mLog) << (item.mText ? item.mText : "<missing>");
        EXPECT_EQ(item.mNoUpgrade, config.mNoAutoUpgrade) << (item.mText ? item.mText : "<missing>");
    }
}

// Each case resets the size to 1 x 1, so an expected 1, 1 shows the URL left the size untouched.
// Only the leading digits of a value count ("w=1024x" gives 1024), and the parameter order does
// not matter. "show=3" does not supply w, and 100000, 1 and -900 are all refused.
TEST(PageSizeTest, BothValuesMustBeNonZero)
{
    MicroClient client;
    struct Case
    {
        const wchar_t* mUrl;
        int            mWidth;
        int            mHeight;
    };
    const Case cases[] = {
        {L"http://h/game?w=900&h=600", 900, 600},
        {L"http://h/game?w=0&h=600", 1, 1},         // a zero width leaves the size as it was
        {L"http://h/game?w=900", 1, 1},
        {L"http://h/game?h=600&w=800", 800, 600},
        {L"http://h/game?w=abc&h=600", 1, 1},
        {L"http://h/game?w=1024x&h=768", 1024, 768},
        {L"http://h/game", 1, 1},
        // Only whole names; sizes outside 320 x 240 to the work area leave
        // the size as it was.
        {L"http://h/game?show=3&w=900&h=600", 900, 600},
        {L"http://h/game?show=3&h=600", 1, 1},
        {L"http://h/game?w=100000&h=600", 1, 1},
        {L"http://h/game?w=1&h=1", 1, 1},
        {L"http://h/game?w=-900&h=600", 1, 1},
    };
    for (const Case& item : cases)
    {
        client.mLoadingWidth = 1;
        client.mLoadingHeight = 1;
        WebWindowCallbacks::ReadPageSize(StringPtr(item.mUrl));
        EXPECT_EQ(item.mWidth, client.mLoadingWidth) << Narrow(item.mUrl);
        EXPECT_EQ(item.mHeight, client.mLoadingHeight) << Narrow(item.mUrl);
    }
}

TEST(LoaderHostTest, UnloadTwiceIsHarmlessAndForgetsTheGame)
{
    LoaderHost& host = LoaderHost::sInstance;
    host.SetSource(StringPtr(L"\thttp://127.0.0.1/x.lod\t"), StringPtr(L"abc"));
    host.AddGameParam(StringPtr(L"param"), StringPtr(L"tickurl=http://127.0.0.1/t?a=b"));
    host.AddGameParam(StringPtr(L"paramGame"), StringPtr(L"abc"));
    host.AddGameParam(StringPtr(L"param"), StringPtr(L"cdnip= 10.0.0.1 | 10.0.0.2 "));
    EXPECT_EQ(std::wstring(L"http://127.0.0.1/x.lod"), host.mSourceURL.Get());
    ASSERT_EQ(3u, host.mParamKeys.GetLength());
    EXPECT_EQ(std::wstring(L"tickurl"), host.mParamKeys[0].Get());
    EXPECT_EQ(std::wstring(L"http://127.0.0.1/t?a=b"), host.mTickURL.Get());
    EXPECT_EQ(std::wstring(L"paramGame"), host.mParamKeys[1].Get());
    EXPECT_EQ(std::wstring(L"abc"), host.mParamValues[1].Get());
    ASSERT_EQ(2u, host.mCdnAddresses.GetLength());
    EXPECT_EQ(std::wstring(L"10.0.0.2"), host.mCdnAddresses[1].Get());

    // Unloading a second time must not fail, and afterwards the keys, source and tick URL are
    // empty.
    host.Unload();
    host.Unload();
    EXPECT_EQ(0u, host.mParamKeys.GetLength());
    EXPECT_TRUE(host.mSourceURL.IsEmpty());
    EXPECT_TRUE(host.mTickURL.IsEmpty());
}

TEST(LoaderHostTest, DataFolderOfTheGameIsRecordedAndMarkedAsTheLaunchersOwn)
{
    // The working directory is saved because LocateLoaderFile changes it. It is restored before
    // any check, so a failure cannot leave the process inside the test folder.
    wchar_t previous[MAX_PATH] = {0};
    GetCurrentDirectoryW(MAX_PATH, previous);
    wchar_t profile[MAX_PATH] = {0};
    SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile);
    std::wstring folder = std::wstring(profile) + L"\\tavro\\tavro-locate-test";
    // The folder is removed first, so no install.inf from an earlier run can supply the answer.
    RemoveDirectoryTree(StringPtr(folder.c_str()));

    LoaderHost& host = LoaderHost::sInstance;
    host.LocateLoaderFile(StringPtr(L"tavro-locate-test"), 1, false);
    wchar_t current[MAX_PATH] = {0};
    GetCurrentDirectoryW(MAX_PATH, current);
    SetCurrentDirectoryW(previous);

    // The profile's drive has room for 1 MB: the folder is the profile's.
    EXPECT_EQ(folder, std::wstring(current));
    EXPECT_EQ(folder + L"\\tavro3d.lod", std::wstring(host.mLocalPath.Get()));
    EXPECT_TRUE(IsOwnedFolder(StringPtr(folder.c_str())));
    std::string recorded = ReadBytes(folder + L"\\install.inf");
    // install.inf holds the folder path as raw wide characters with nothing after it, so the whole
    // file, halved into wchar_t units, must equal the path.
    EXPECT_EQ(folder, std::wstring((const wchar_t*) recorded.data(), recorded.size() / sizeof(wchar_t)));
    // Asked again, the recorded folder is the answer.
    EXPECT_EQ(folder, std::wstring(LoaderHost::PrepareDataFolder(StringPtr(L"tavro-locate-test"), 1).Get()));

    host.Unload();
    RemoveDirectoryTree(StringPtr(folder.c_str()));
}

// Twenty warm-up rounds run first, so memory allocated once on first use is already in the
// baseline. The next 1000 rounds may then add fewer than 20 blocks and 64 KB in all, about 65
// bytes a round.
TEST(StartUpHeapTest, AThousandRunsOfTheStartUpPiecesLeaveNoHeapBehind)
{
    MicroClient client;
    LuaScriptManager manager;
    manager.AddMethod("print", nullptr, &ScriptLog, false);
    manager.Start();
    TempFolder folder(L"tavro-leftover-heap");
    LoaderHost& host = LoaderHost::sInstance;
    auto round = [&]() {
        LogCapture log;
        manager.RunText(StringPtr(L"print('a', 5, 'b%s', '中文')"), StringPtr(L"log.lua"), _RESULT_DISCARD);
        WriteBytes(folder.File(L"game-1.tod"), "pack");
        DeleteLeftoverDataFiles(StringPtr(folder.mPath.c_str()), StringPtr(L"game"));
        WebWindowCallbacks::ReadPageSize(StringPtr(L"http://h/game?w=900&h=600"));
        ReadCommandLine(L"\"x.exe\" http://127.0.0.1/a");
        host.SetSource(StringPtr(L"http://127.0.0.1/x.lod"), StringPtr(L"abc"));
        host.AddGameParam(StringPtr(L"param"), StringPtr(L"cdnip=1|2"));
        host.Unload();
    };
    for (int i = 0; i < 20; i++)
        round();
    HeapUse before = HeapUse::Measure();
    for (int i = 0; i < 1000; i++)
        round();
    HeapUse after = HeapUse::Measure();
    EXPECT_LT(after.mBlocks, before.mBlocks + 20);
    EXPECT_LT(after.mBytes, before.mBytes + 64 * 1024);
}
