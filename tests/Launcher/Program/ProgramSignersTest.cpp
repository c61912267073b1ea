// The launcher program as a whole, on what it loads and whose signatures it
// accepts: libraries planted beside a copy of it under the names of system
// libraries are never loaded; the hall library of the hall's maker loads
// from the folder the launcher was started in, the same library signed by
// the publisher (not listed for the hall) does not; an engine package's
// companion library signed by an engine vendor listed for companions comes
// with its engine. Runs as ProgramTest does (see LauncherRun.h).
#include "Launcher/GameRoad.h"

#include "Platform/FileSystem.h"

using namespace ProgramRun;

namespace
{

std::wstring TempFolder(const std::wstring& name)
{
    wchar_t temp[MAX_PATH] = {0};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + name;
}

// The folder LauncherRun::Start makes for a run of that name.
std::wstring RunFolder(const char* name)
{
    return TempFolder(L"tavro-program-" + Wide(name));
}

// The planted stand-in's journal: one line per load, its own path.
std::wstring PlantedJournal(const std::wstring& path)
{
    std::string bytes = ReadBytes(path, "");
    return std::wstring((const wchar_t*) bytes.data(), bytes.size() / sizeof(wchar_t));
}

// Wine's per-program setting, while it lives, that the program loads the
// named libraries from its own folder before Wine's own, as Windows does.
class NativeFirst
{
public:
    template <size_t Count>
    NativeFirst(const std::wstring& program, const wchar_t* const (&names)[Count])
        : mKey(L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides")
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, mKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        const wchar_t order[] = L"native,builtin";
        for (const wchar_t* name : names)
            RegSetValueExW(key, std::wstring(name).substr(0, wcslen(name) - 4).c_str(), 0, REG_SZ,
                           (const BYTE*) order, sizeof(order));
        RegCloseKey(key);
    }
    ~NativeFirst() { RegDeleteKeyW(HKEY_CURRENT_USER, mKey.c_str()); }

private:
    std::wstring mKey;
};

} // namespace

// The system libraries that the launcher imports with delayed loading,
// planted beside a copy of the program (as anyone who can write to its
// folder could): the run loads its skin, checks a hall library's signature
// and connects to it, and never loads one of them.
TEST_F(ProgramTest, LibrariesPlantedBesideTheProgramUnderSystemNamesAreNeverLoaded)
{
    McConfigFile config("mclog,noautoupgrade");
    std::wstring programFolder = TempFolder(L"tavro-signers-planted-bin");
    Tavro::RemoveDirectoryTree(Tavro::StringPtr(programFolder.c_str()));
    ASSERT_TRUE(CreateDirectoryW(programFolder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((ProgramFolder() + L"\\Tavro3DLauncherBare.exe").c_str(),
                          (programFolder + L"\\Tavro3DLauncherBare.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((ProgramFolder() + L"\\hall-signing\\signed.exe").c_str(),
                          (programFolder + L"\\QQGameProcMsgHelper.dll").c_str(), FALSE));
    const wchar_t* const names[] = {L"winmm.dll", L"gdiplus.dll", L"comctl32.dll", L"crypt32.dll", L"wintrust.dll",
                                    L"bcrypt.dll", L"iphlpapi.dll", L"wininet.dll", L"ws2_32.dll"};
    for (const wchar_t* name : names)
        ASSERT_TRUE(CopyFileW((ProgramFolder() + L"\\planted\\planted.dll").c_str(),
                              (programFolder + L"\\" + name).c_str(), FALSE))
            << Narrow(name);

    // The stand-in tells when it is loaded (here under a name no library of
    // this process has).
    std::wstring journal = TempFolder(L"tavro-signers-planted-journal.txt");
    DeleteFileW(journal.c_str());
    SetEnvironmentVariableW(L"TAVRO_PLANTED_JOURNAL", journal.c_str());
    HMODULE control = LoadLibraryW((ProgramFolder() + L"\\planted\\planted.dll").c_str());
    ASSERT_NE(nullptr, control);
    FreeLibrary(control);
    EXPECT_EQ(ProgramFolder() + L"\\planted\\planted.dll\n", PlantedJournal(journal));
    DeleteFileW(journal.c_str());

    // Windows takes a library in the program's folder before the system's;
    // Wine prefers its own unless told otherwise, as here for the launcher.
    NativeFirst nativeFirst(L"Tavro3DLauncherBare.exe", names);

    SetEnvironmentVariableW(L"TAVRO_HALL_JOURNAL", nullptr);
    {
        LauncherRun run;
        ASSERT_TRUE(run.Start("signers-planted",
                              "_launcher.appName = 'tavroplanted'\n"
                              "_launcher.width = 400 _launcher.height = 300\n"
                              "_launcher:createTencentClient('room')\n",
                              L"", programFolder));
        ASSERT_TRUE(run.WaitForLine(L"[MC] Create tencent client object Success!"));
        EXPECT_NE(nullptr, run.WaitForTopWindow(_LAUNCHER_CLASS));
        EXPECT_TRUE(run.Exit());
    }
    EXPECT_EQ(L"", PlantedJournal(journal));
    SetEnvironmentVariableW(L"TAVRO_PLANTED_JOURNAL", nullptr);
    DeleteFileW(journal.c_str());
    Tavro::RemoveDirectoryTree(Tavro::StringPtr(programFolder.c_str()));
}

// The hall starts the launcher in its own folder, beside its library, which
// its maker signed: the launcher loads it from there by its full path. The
// same library signed as the publisher is refused: the publisher is not
// listed for the hall.
TEST_F(ProgramTest, TheHallLibraryOfItsMakerLoadsFromTheFolderTheLauncherStartedIn)
{
    McConfigFile config("mclog,noautoupgrade");
    std::wstring journal = TempFolder(L"tavro-signers-hall-journal.txt");
    SetEnvironmentVariableW(L"TAVRO_HALL_JOURNAL", journal.c_str());
    struct Case
    {
        const char*    mName;
        const wchar_t* mLibrary;   // in hall-signing
        const wchar_t* mLine;
        const char*    mJournal;
    };
    const Case cases[] = {
        {"signers-hall-maker", L"signed.exe", L"[MC] Create tencent client object Success!",
         "create\ninit\nhandler\nconnect room\nrelease\n"},
        {"signers-hall-publisher", L"publisher.dll", L"[MC] Load QQGameProcMsgHelper library failed!", ""},
        {"signers-hall-otherkey", L"otherkey.exe", L"[MC] Load QQGameProcMsgHelper library failed!", ""},
    };
    for (const Case& item : cases)
    {
        DeleteFileW(journal.c_str());
        std::wstring folder = RunFolder(item.mName);
        CreateDirectoryW(folder.c_str(), nullptr);
        std::wstring library = folder + L"\\QQGameProcMsgHelper.dll";
        ASSERT_TRUE(CopyFileW((ProgramFolder() + L"\\hall-signing\\" + item.mLibrary).c_str(), library.c_str(), FALSE))
            << item.mName;
        {
            LauncherRun run;
            ASSERT_TRUE(run.Start(item.mName,
                                  "_launcher.appName = 'tavrohallstart'\n"
                                  "_launcher.width = 400 _launcher.height = 300\n"
                                  "_launcher:createTencentClient('room')\n"))
                << item.mName;
            ASSERT_TRUE(run.WaitForLine(item.mLine)) << item.mName;
            EXPECT_NE(nullptr, run.WaitForTopWindow(_LAUNCHER_CLASS)) << item.mName;
            EXPECT_TRUE(run.Exit()) << item.mName;
            EXPECT_TRUE(DeleteFileW(library.c_str())) << item.mName;
        }
        EXPECT_EQ(item.mJournal, ReadBytes(journal, "")) << item.mName;
    }
    DeleteFileW(journal.c_str());
    SetEnvironmentVariableW(L"TAVRO_HALL_JOURNAL", nullptr);
}

// The road into the game with an engine that needs a companion library,
// which the engine's vendor signed (listed for companions only): the
// library fetches both, the companion passes the signature check and the
// engine paints the game window.
TEST_F(ProgramTest, AnEngineCompanionSignedByAListedVendorComesWithTheEngine)
{
    SourcesFolder sources(L"tavro-signers-companion-sources");
    std::wstring companion = EngineFile(L"tavrocompanion-vendor.dll");
    std::string packageBytes =
        sources.PackEngine(Entry(L"tavrocompanion.dll", companion), L"enginecompanion-signed.tob");
    ASSERT_GT(packageBytes.size(), 1132u);
    GameRoad road("signers-companion", "tavrocompanion", "mclog,noautoupgrade");
    ASSERT_NO_FATAL_FAILURE(road.mPortal.Start(
        [](const std::string& base) { return "<param name=param value=toaurl=" + base + "/game.toa>"; },
        {{"/game.toa", packageBytes}}));

    ASSERT_TRUE(road.Start());
    ASSERT_NO_FATAL_FAILURE(road.ExpectEngine());
    EXPECT_EQ(ReadBytes(companion), ReadBytes(road.DataFolder() + L"\\tavrocompanion.dll"));
    EXPECT_EQ(0, road.mRun.CountContaining(L"TOB file is an executable image without"));
    EXPECT_TRUE(road.mRun.Exit());
}
