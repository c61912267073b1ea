// Script methods for start-up, installation, downloads and the environment,
// and the application record's prompt for cache cleaning.
#include "Launcher/LauncherFixture.h"

#include <vector>

#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Net/NetworkJobs.h"
#include "Platform/Shell.h"
#include "Platform/SystemInfo.h"
#include "Support/LogCapture.h"
#include "Support/SlowMacAddress.h"
#include "Support/Waiting.h"

using namespace Tavro;

namespace
{

// Ask counts its calls in sAsked and returns sAnswer; SetUp resets both and installs Ask as the
// question hook, so a test sets sAnswer before a call and reads sAsked after it.
int sAsked = 0;
int sAnswer = IDNO;

int WINAPI Ask(HWND, LPCWSTR, LPCWSTR, UINT)
{
    sAsked++;
    return sAnswer;
}

// Gives the process's current folder, which SetUp saves before moving into the temporary folder
// and TearDown restores.
std::wstring CurrentFolder()
{
    wchar_t path[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, path);
    return path;
}

// Cuts the module path at its last backslash, so a program at C:\a\t.exe gives C:\a; with no
// backslash find_last_of gives npos and the whole path is kept.
std::wstring ModuleFolder()
{
    std::wstring path = GetModulePath().Get();
    return path.substr(0, path.find_last_of(L'\\'));
}

// True for a folder as well as a file, since only the failure value of the attributes call is
// tested.
bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Copies the wide characters' bytes as they lie in memory, two per character in little-endian
// order on Windows, with no byte order mark; the ini test prepends FF FE itself.
std::string Utf16Bytes(const std::wstring& text)
{
    return std::string((const char*) text.data(), text.size() * sizeof(wchar_t));
}

} // namespace

// Runs each test inside a fresh temporary folder made the current directory; with mUseCurrentPath
// set, the launcher's file methods in these tests write and read there.
class LauncherSetup : public LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        mSavedFolder = CurrentFolder();
        mFolder = new TempFolder(L"tavro-launcher-setup");
        SetCurrentDirectoryW(mFolder->mPath.c_str());
        sAsked = 0;
        sAnswer = IDNO;
        sLauncherCalls.mAsk = &Ask;
    }
    void TearDown() override
    {
        sLauncherCalls.mAsk = nullptr;
        // The current directory is moved back before the temporary folder is deleted, since
        // Windows will not remove a folder that is a process's current directory.
        SetCurrentDirectoryW(mSavedFolder.c_str());
        delete mFolder;
        LauncherTest::TearDown();
    }

    std::wstring mSavedFolder;
    TempFolder* mFolder = nullptr;
};

TEST_F(LauncherSetup, LoaderFilesAreWrittenAsThePlainLibrary)
{
    const std::string plain = ReadBytesOfResource(L"PLAIN.LOD");
    // A resource of this size keeps the byte comparison from passing on a short or empty read.
    ASSERT_GT(plain.size(), 100u);
    mClient->mInstallSettings.mUseCurrentPath = 1;
    const std::wstring target = mFolder->File(L"data\\TAVRO3D.LOD");
    struct Case
    {
        const wchar_t* script;
        const char* before;         // file content before; null: no file
        const std::string* after;   // expected content; null: the old one
        bool pathSet;               // the loader path names the target
    } cases[] = {
        {L"_launcher:setLoader('TAVRO3D.LOD', false)", nullptr, &plain, false},
        {L"_launcher:setLoader('tavro3d.lod', false)", "old", nullptr, false},
        {L"_launcher:setLoader('TAVRO3D.LOD', true)", "old", &plain, true},
        {L"_launcher:setLoader('MISSING.LOD', true)", "old", nullptr, false},
        {L"_launcher:setLoader('', true)", "old", nullptr, false},
    };
    for (const Case& c : cases)
    {
        // Each row starts with no loader path and no target file, then writes the old content if
        // the row gives one.
        mClient->mLoaderPath = String();
        DeleteFileW(target.c_str());
        if (c.before != nullptr)
        {
            ASSERT_TRUE(WriteBytes(target, c.before));
        }
        ASSERT_TRUE(Run(c.script)) << LastError();
        std::string bytes = ReadBytes(target);
        // Rows with no expected content compare against the text written before.
        EXPECT_EQ(c.after != nullptr ? *c.after : std::string(c.before ? c.before : "<missing>"), bytes)
            << c.script;
        EXPECT_EQ(c.pathSet ? target : L"", Str(mClient->mLoaderPath)) << c.script;
    }
}

// Unlike setLoader with false, startLoader replaces the existing file, sets the local stage and
// the loader path, and keeps only the non-empty arguments: from '', 'a', '', 'b' it stores two, a
// and b.
TEST_F(LauncherSetup, StartLoaderWritesEveryTimeAndKeepsTheArguments)
{
    const std::string plain = ReadBytesOfResource(L"PLAIN.LOD");
    mClient->mInstallSettings.mUseCurrentPath = 1;
    const std::wstring target = mFolder->File(L"TAVRO3D.LOD");
    ASSERT_TRUE(WriteBytes(target, "old"));
    ASSERT_TRUE(Run(L"_launcher:startLoader('TAVRO3D.LOD', '', 'a', '', 'b')")) << LastError();
    EXPECT_EQ(plain, ReadBytes(target));
    EXPECT_EQ(MicroClient::_STAGE_LOCAL, mClient->mStage);
    EXPECT_EQ(target, Str(mClient->mLoaderPath));
    ASSERT_EQ(2u, mClient->mLoaderArgs.GetLength());
    EXPECT_EQ(L"a", Str(mClient->mLoaderArgs[0]));
    EXPECT_EQ(L"b", Str(mClient->mLoaderArgs[1]));

    // A missing resource is logged; the path is kept all the same.
    LogCapture log;
    // With no such resource the call still succeeds, logs the failure, records the path and
    // creates no file.
    ASSERT_TRUE(Run(L"_launcher:startLoader('MISSING.LOD')"));
    EXPECT_TRUE(log.ErrorContains(L"[MC] Failed to create loader file " + mFolder->File(L"MISSING.LOD")));
    EXPECT_EQ(mFolder->File(L"MISSING.LOD"), Str(mClient->mLoaderPath));
    EXPECT_FALSE(Exists(mFolder->File(L"MISSING.LOD")));
}

TEST_F(LauncherSetup, StoredSettings)
{
    // Backslashes pass both C++ and Lua escaping, so four in the source become one in the stored
    // path; copyTo and deleteFile trim the outer spaces but keep the space inside the path.
    ASSERT_TRUE(Run(L"_launcher:copyTo('  C:\\\\new place\\\\game.exe  ')"));
    EXPECT_EQ(MicroClient::_RUN_COPY, mClient->mRunMode);
    EXPECT_EQ(L"C:\\new place\\game.exe", Str(mClient->mRunModePath));
    ASSERT_TRUE(Run(L"_launcher:deleteFile(' C:\\\\old.exe ')"));
    EXPECT_EQ(MicroClient::_RUN_DELETE, mClient->mRunMode);
    EXPECT_EQ(L"C:\\old.exe", Str(mClient->mRunModePath));

    // A flag of 0 is stored as 1 while 3 is stored as given; abort, installApp and uninstallApp
    // each set their record to 1 and return the object for chaining.
    ASSERT_TRUE(Run(L"_launcher:createShortcut('x', 0)"));
    EXPECT_EQ(1u, mClient->mInstallSettings.mShortcutFlags);
    ASSERT_TRUE(Run(L"_launcher:createShortcut('x', 3):abort():installApp():uninstallApp()"));
    EXPECT_EQ(3u, mClient->mInstallSettings.mShortcutFlags);
    EXPECT_EQ(1, mClient->mAbort);
    EXPECT_EQ(1, mClient->mInstallSettings.mInstallApp);
    EXPECT_EQ(1, mClient->mInstallSettings.mUninstallApp);

    // Empty prompts keep their defaults, so only the second text, 'VIP', replaces one; the cache
    // prompt's caption reads empty after two empty texts.
    ASSERT_TRUE(Run(L"_launcher:setPrompts('', 'VIP', '', '')"));
    EXPECT_EQ(L"VIP", Str(mClient->mVipLineText));
    EXPECT_EQ(L"是否确定退出微端？", Str(mClient->mExitPrompt));
    EXPECT_EQ(L"设置的老板键太简单，请至少使用Ctrl，Alt或Shift中的一个键", Str(mClient->mBossKeyPrompt));
    ASSERT_TRUE(Run(L"_launcher:setCleanCachePrompt('', '')"));
    EXPECT_EQ(L"", Str(mClient->mPromptCaption));

    // 'nil' and '' leave each URL empty; checkMC stores neither URL when either is missing, and
    // setInfoServer with an empty template leaves the labels unset.
    ASSERT_TRUE(Run(L"_launcher:checkMC('http://mc', ''):checkMC('nil', 'http://md5')"
                    L"_launcher:setupPlugin('nil'):reportChannel('')"
                    L"_launcher:setInfoServer('', 'a', 'b', 'c', 'd', 'e')"));
    EXPECT_TRUE(mClient->mInstallSettings.mMcURL.IsEmpty());
    EXPECT_TRUE(mClient->mInstallSettings.mMcMd5URL.IsEmpty());
    EXPECT_TRUE(mClient->mPluginURL.IsEmpty());
    EXPECT_TRUE(mClient->mReportURL.IsEmpty());
    EXPECT_TRUE(mClient->mServerDataLabels.mName1.IsEmpty());
    // The info server labels are taken in order as the first name, second name, status label,
    // expected status and sign text.
    ASSERT_TRUE(Run(L"_launcher:checkMC('http://mc', 'http://md5'):setupPlugin('http://p'):reportChannel('http://r')"
                    L"_launcher:setInfoServer('http://i/{%ls}', 'sid', 'server', 'status', 'ok', 'key')"));
    EXPECT_EQ(L"http://md5", Str(mClient->mInstallSettings.mMcMd5URL));
    EXPECT_EQ(L"http://p", Str(mClient->mPluginURL));
    EXPECT_EQ(L"http://r", Str(mClient->mReportURL));
    EXPECT_EQ(L"http://i/{%ls}", Str(mClient->mInfoServerTemplate));
    EXPECT_EQ(L"key", Str(mClient->mInfoServerSignText));
    const ServerDataLabels& labels = mClient->mServerDataLabels;
    EXPECT_EQ(L"sid", Str(labels.mName1));
    EXPECT_EQ(L"server", Str(labels.mName2));
    EXPECT_EQ(L"status", Str(labels.mStatusLabel));
    EXPECT_EQ(L"ok", Str(labels.mExpectedStatus));

    // The hall download is kept only while its registry key is missing.
    ASSERT_TRUE(Run(L"_launcher:download('http://hall', 'hall.exe', 'Software')"
                    L"_launcher:download('', 'hall.exe', 'Software\\\\TavroNoSuchKey')"));
    EXPECT_TRUE(mClient->mHallURL.IsEmpty());
    ASSERT_TRUE(Run(L"_launcher:download('http://hall', 'hall.exe', 'Software\\\\TavroNoSuchKey')"));
    EXPECT_EQ(L"http://hall", Str(mClient->mHallURL));
    EXPECT_EQ(L"hall.exe", Str(mClient->mHallName));

    // The value is set in this process's environment, which GetEnvironmentVariableW reads back
    // into a 16-character buffer.
    ASSERT_TRUE(Run(L"_launcher:setEnvironment('TAVRO_TEST_VALUE', 'abc')"));
    wchar_t value[16] = {};
    GetEnvironmentVariableW(L"TAVRO_TEST_VALUE", value, 16);
    EXPECT_STREQ(L"abc", value);
    // Under Wine the address may be unknown: then it is empty.
    std::wstring mac = Text(L"_launcher:getMACAddress()");
    // Seventeen characters are six two-digit groups with five separators.
    EXPECT_TRUE(mac.empty() || mac.size() == 17) << mac;
}

// The script's getMACAddress takes the address that the start-up's look-up
// found; a look-up still under way is waited for no longer than a short
// request may take, and gives the empty text past that.
TEST_F(LauncherSetup, TheMacAddressIsTheLookUpsAndItsWaitIsBounded)
{
    // atLeastMs and belowMs bound how long the getMACAddress call itself blocks, timed with
    // GetTickCount from just before the call.
    struct Case
    {
        const char*    what;
        DWORD          lookUpMs;
        DWORD          sinceStartMs;   // before the script asks
        const wchar_t* address;
        DWORD          atLeastMs;      // the call's own time
        DWORD          belowMs;
    };
    // Row one: a look-up with no delay has 200 ms to finish, so the call takes under 1000 ms. Row
    // two: a 1500 ms look-up asked about at once makes the call wait at least 1000 ms for it. Row
    // three: a 6000 ms look-up outlasts the request timeout, so the call gives up within 100 ms
    // below and 1500 ms above that timeout and returns empty.
    const Case cases[] = {
        {"a look-up that is in", 0, 200, SlowMacAddress::_ADDRESS, 0, 1000},
        {"a look-up still under way", 1500, 0, SlowMacAddress::_ADDRESS, 1000, 2500},
        {"a look-up that takes longer than a request", 6000, 0, L"", NetworkJobs::_REQUEST_TIMEOUT - 100,
         NetworkJobs::_REQUEST_TIMEOUT + 1500},
    };
    // The look-up belongs to the shared NetworkJobs instance, so it outlives this test and is
    // restarted for each row.
    MacAddressLookup& lookup = NetworkJobs::sInstance.mMacLookup;
    {
        // The SlowMacAddress lives only in this block; the Start after the block runs without it.
        SlowMacAddress slow(0);
        for (const Case& c : cases)
        {
            slow.SetDelay(c.lookUpMs);
            lookup.Start();
            Sleep(c.sinceStartMs);
            DWORD start = GetTickCount();
            EXPECT_EQ(Text(L"_launcher:getMACAddress()"), c.address) << c.what;
            DWORD took = GetTickCount() - start;
            EXPECT_GE(took, c.atLeastMs) << c.what;
            EXPECT_LT(took, c.belowMs) << c.what;
        }
        // The slow look-up is taken once it is in.
        EXPECT_TRUE(WaitUntil([&] { return lookup.IsDone(); }, 20000));
        EXPECT_EQ(Text(L"_launcher:getMACAddress()"), SlowMacAddress::_ADDRESS);
    }
    // The next look-up asks the system again.
    lookup.Start();
}

// The UTF-16 file carries an FF FE byte order mark and a non-ASCII value, spaces around '=' are
// dropped, 'MAIN' finds [main] so sections match without regard to case, a key in another section
// is not found, and a missing file, section or key gives the empty text.
TEST_F(LauncherSetup, IniValues)
{
    ASSERT_TRUE(WriteBytes(mFolder->File(L"utf16.ini"),
                           "\xFF\xFE" + Utf16Bytes(L"[main]\r\nname = 游戏\r\nport=80\r\n[other]\r\nx=1\r\n")));
    ASSERT_TRUE(WriteBytes(mFolder->File(L"plain.ini"), "[Main]\nName=plain\n"));
    struct Case
    {
        const wchar_t* expression;
        const wchar_t* value;
    } cases[] = {
        {L"_launcher:getIniValue('missing.ini', 'main', 'name')", L""},
        {L"_launcher:getIniValue('utf16.ini', 'main', 'name')", L"游戏"},
        {L"_launcher:getIniValue('utf16.ini', 'MAIN', 'port')", L"80"},
        {L"_launcher:getIniValue('utf16.ini', 'main', 'x')", L""},
        {L"_launcher:getIniValue('utf16.ini', 'nosection', 'name')", L""},
        {L"_launcher:getIniValue('plain.ini', 'main', 'name')", L"plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, Text(c.expression)) << c.expression;
}

// cleanCache asks before deleting the game.tod cache named by resName in the current folder: no
// question while a clean-cache prompt is already open, a No keeps the file, and a Yes deletes it
// and leaves no prompt open.
TEST_F(LauncherSetup, CleanCacheAsksOnceAtATime)
{
    mClient->mInstallSettings.mUseCurrentPath = 1;
    ASSERT_TRUE(WriteBytes(mFolder->File(L"game.tod"), "x"));
    mClient->mInstallSettings.mResName.AssignText(L"game");

    // A question already open: nothing.
    mClient->mPromptKind = MicroClient::_PROMPT_CLEAN_CACHE;
    ASSERT_TRUE(Run(L"_launcher:cleanCache()"));
    EXPECT_EQ(0, sAsked);
    // Cleared again so the following calls are not taken for a second question.
    mClient->mPromptKind = 0;

    sAnswer = IDNO;
    ASSERT_TRUE(Run(L"_launcher:cleanCache()"));
    EXPECT_EQ(1, sAsked);
    EXPECT_TRUE(Exists(mFolder->File(L"game.tod")));
    sAnswer = IDYES;
    ASSERT_TRUE(Run(L"_launcher:cleanCache()"));
    EXPECT_EQ(2, sAsked);
    EXPECT_FALSE(Exists(mFolder->File(L"game.tod")));
    EXPECT_EQ(0, mClient->mPromptKind);

    // With the prompt frame the question is the frame's.
    ASSERT_TRUE(Run(L"_launcher:newFrameWin(3, 'prompt', 0, 0, 300, 150, 1)"
                    L"_launcher:addLabel(0, 0, 0, 100, 20, '', '', 0, 12, 0, 3)"
                    L"_launcher:addLabel(1, 0, 20, 100, 20, '', '', 0, 12, 0, 3)"
                    L"_launcher:setCleanCachePrompt('caption', 'clean?'):cleanCache()"));
    // Once frame 3 exists with two labels, the question shows in that frame and not through the
    // hook, so sAsked stays 2 and the prompt stays open; label 1 gets the text while label 0 stays
    // empty though a caption was given.
    EXPECT_EQ(2, sAsked);
    FrameWindow* prompt = mClient->mFrames[3];
    EXPECT_TRUE(IsWindowVisible(prompt->mWindow));
    EXPECT_EQ(MicroClient::_PROMPT_CLEAN_CACHE, mClient->mPromptKind);
    EXPECT_EQ(L"", Str(prompt->mLabels[0].mText));
    EXPECT_EQ(L"clean?", Str(prompt->mLabels[1].mText));
    // Shown again without force it toggles.
    mClient->ShowFrame(3, 0, 0, false, StringPtr(), StringPtr(), 2);
    EXPECT_FALSE(IsWindowVisible(prompt->mWindow));
}

// With the library missing, the client-creating call returns false and logs the failed load, while
// a missing preload folder returns true.
TEST_F(LauncherSetup, MissingHallLibraryAndPlugInsAndPreloadFolder)
{
    LogCapture log;
    EXPECT_EQ(L"false", Text(L"_launcher:createTencentClient('arg')"));
    EXPECT_TRUE(log.ErrorContains(L"[MC] Load QQGameProcMsgHelper library failed!"));
    EXPECT_EQ(L"true", Text(L"_launcher:installPreloadPack('no-such-preload', 'game')"));
    // Neither embedded plug-ins nor a setup program: both count as installed.
    EXPECT_TRUE(mClient->IsActiveXPluginInstalled());
    EXPECT_TRUE(mClient->IsBrowserPluginInstalled());
}

// Each refused value, tried on all three names, leaves them as set: parent steps, forward and back
// slashes, a drive, a UNC share, device names with or without an extension, a colon stream, '..'
// and a trailing dot. The quadrupled backslashes pass two rounds of escaping, so the log shows
// ..\victim.
TEST_F(LauncherSetup, DataFileNamesThatAreNotBareAreRefusedAndLogged)
{
    LogCapture log;
    ASSERT_TRUE(Run(L"_launcher.appName = 'game' _launcher.fileName = 'file' _launcher.resName = 'res'"));
    const wchar_t* refused[] = {L"..\\\\victim", L"a/b", L"C:\\\\x", L"\\\\\\\\server\\\\share", L"CON", L"nul.tod",
                                L"game:stream", L"..", L"x."};
    for (const wchar_t* value : refused)
    {
        for (const wchar_t* name : {L"appName", L"fileName", L"resName"})
        {
            std::wstring script = std::wstring(L"_launcher.") + name + L" = '" + value + L"'";
            ASSERT_TRUE(Run(script)) << LastError();
        }
        EXPECT_EQ(L"game", Str(mClient->mInstallSettings.mAppName)) << value;
        EXPECT_EQ(L"file", Str(mClient->mInstallSettings.mFileName)) << value;
        EXPECT_EQ(L"res", Str(mClient->mInstallSettings.mResName)) << value;
    }
    EXPECT_TRUE(log.ErrorContains(L"[MC] Refused resName: not a bare name: ..\\victim"));
    // A refused appName fills no empty name either.
    mClient->mInstallSettings.mAppName = String();
    mClient->mInstallSettings.mFileName = String();
    mClient->mInstallSettings.mResName = String();
    ASSERT_TRUE(Run(L"_launcher.appName = '..\\\\victim'"));
    EXPECT_EQ(L"", Str(mClient->mInstallSettings.mFileName));
    EXPECT_EQ(L"", Str(mClient->mInstallSettings.mResName));
}

// The pack folder and extra .tob files are made beside the test program, and every row must return
// false and copy nothing: a name or folder stepping up with '..', an absolute folder, a device
// name, or an empty folder or name. These files are removed by hand at the end since they sit
// outside the temporary folder.
TEST_F(LauncherSetup, PreloadPacksStayBetweenThePreloadAndTheDataFolders)
{
    LogCapture log;
    mClient->mInstallSettings.mUseCurrentPath = 1;
    std::wstring module = ModuleFolder();
    // A preload folder beside the program, and files that ways out would reach.
    CreateDirectoryW((module + L"\\hostile-pack").c_str(), nullptr);
    ASSERT_TRUE(WriteBytes(module + L"\\hostile-pack\\game.tob", "tob"));
    ASSERT_TRUE(WriteBytes(module + L"\\secret.tob", "secret"));
    ASSERT_TRUE(WriteBytes(module + L"\\escaped.tob", "escaped"));
    struct Case
    {
        const wchar_t* folder;
        const wchar_t* name;
    } cases[] = {
        {L"hostile-pack", L"..\\\\escaped"}, {L"..", L"secret"}, {L"..\\\\..\\\\..\\\\x\\\\secret", L"game"},
        {L"C:\\\\", L"secret"}, {L"hostile-pack", L"CON"}, {L"hostile-pack", L""}, {L"", L"secret"},
    };
    for (const Case& c : cases)
    {
        std::wstring call = std::wstring(L"_launcher:installPreloadPack('") + c.folder + L"', '" + c.name + L"')";
        EXPECT_EQ(L"false", Text(call)) << c.folder << L" " << c.name;
    }
    // The parent of the current folder is checked too, since '..\escaped' would land there.
    EXPECT_FALSE(Exists(mFolder->File(L"escaped.tob")));
    EXPECT_FALSE(Exists(mFolder->File(L"secret.tob")));
    EXPECT_FALSE(Exists(CurrentFolder() + L"\\..\\escaped.tob"));
    EXPECT_TRUE(log.ErrorContains(L"[MC] Refused preload pack: not a bare name: ..\\escaped"));
    // The bare names copy as before.
    EXPECT_EQ(L"true", Text(L"_launcher:installPreloadPack('hostile-pack', 'game')"));
    // A bare folder and name copy game.tob from the pack into the current folder.
    EXPECT_EQ("tob", ReadBytes(mFolder->File(L"game.tob")));
    DeleteFileW((module + L"\\hostile-pack\\game.tob").c_str());
    RemoveDirectoryW((module + L"\\hostile-pack").c_str());
    DeleteFileW((module + L"\\secret.tob").c_str());
    DeleteFileW((module + L"\\escaped.tob").c_str());
}

namespace
{

// Collects every command line handed to the opener so each row can check what, if anything, was
// opened.
std::vector<std::wstring> sOpened;

// Takes the place of the shell opener: it records the command line and reports success without
// opening anything.
bool RecordOpen(StringPtr commandLine)
{
    sOpened.push_back(commandLine.Get());
    return true;
}

} // namespace

// browse hands the script's own texts to the shell, whatever they name;
// non-texts would reach it as their text forms, and a text taken from the
// command line (which the URL protocol fills with any page's address) opens
// only as a web address.
TEST_F(LauncherSetup, BrowseOpensTheScriptsTextsButNotNonTextsNorCommandLineTextsThatAreNotWebAddresses)
{
    LogCapture log;
    TavroLauncher::sOpenCommandLine = &RecordOpen;
    // cmd holds a quoted protocol text followed by a web address, and cmdArg holds the protocol
    // text alone.
    mClient->mCmd.Assign(StringPtr(L"\"tavrodemo:\\\\tavro-nohost\\share\\run.exe\" http://127.0.0.1:9/page"));
    mClient->mCmdArg.Assign(StringPtr(L"tavrodemo:\\\\tavro-nohost\\share\\run.exe"));
    struct Case
    {
        const wchar_t* mArgument;    // script text
        const wchar_t* mOpened;      // null: refused
    };
    const Case cases[] = {
        // Publisher setups: the script's own texts.
        {L"'mailto:player@example.com?subject=help'", L"mailto:player@example.com?subject=help"},
        {L"'http://127.0.0.1:9/a b'", L"http://127.0.0.1:9/a b"},
        {L"'HTTPS://127.0.0.1:9/'", L"HTTPS://127.0.0.1:9/"},
        {L"'help.chm'", L"help.chm"},
        {L"'file:///C:/windows/win.ini'", L"file:///C:/windows/win.ini"},
        {L"'C:\\\\x.exe http://a/'", L"C:\\x.exe http://a/"},
        // A web address on the command line opens.
        {L"string.match(_launcher.cmd, 'http://%S+')", L"http://127.0.0.1:9/page"},
        // Attacks: non-texts and the command line's other texts.
        {L"nil", nullptr}, {L"true", nullptr}, {L"5", nullptr}, {L"{}", nullptr}, {L"print", nullptr},
        {L"setmetatable({}, {__tostring = function() return 'http://a/' end})", nullptr},
        {L"coroutine.create(print)", nullptr},
        {L"_launcher.cmdArg", nullptr},
        {L"_launcher.cmd", nullptr},
        {L"string.sub(_launcher.cmdArg, 11)", nullptr},
        {L"string.upper(string.sub(_launcher.cmdArg, 11))", nullptr},
    };
    // Non-texts are refused even when __tostring gives a web address, and parts of cmdArg cut with
    // string.sub or changed with string.upper are still refused, while a web address matched out
    // of cmd opens.
    for (const Case& c : cases)
    {
        sOpened.clear();
        ASSERT_TRUE(Run(std::wstring(L"_launcher:browse(") + c.mArgument + L")")) << LastError();
        // The failure message reads sOpened.front() only when the expectation fails, that is, when
        // sOpened is not empty.
        if (c.mOpened == nullptr)
            EXPECT_TRUE(sOpened.empty()) << c.mArgument << L" opened " << sOpened.front();
        else
            EXPECT_EQ(std::vector<std::wstring>{c.mOpened}, sOpened) << c.mArgument;
    }
    EXPECT_TRUE(log.ErrorContains(L"[MC] browse refused, not a text: true"));
    EXPECT_TRUE(log.ErrorContains(
        L"[MC] browse refused, a text of the command line that is not a web address: tavrodemo:"));
    // The shell opener is put back so later tests get the real one.
    TavroLauncher::sOpenCommandLine = &ShellOpenCommandLine;
}
