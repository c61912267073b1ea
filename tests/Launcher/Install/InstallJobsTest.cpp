// Installation, uninstallation and the command-line file jobs, in the test
// prefix's own registry and user folders.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/StringFormatter.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Install/InstallJobs.h"
#include "Launcher/Install/DataFolder.h"
#include "Launcher/Install/InstallSettings.h"
#include "Platform/FileSystem.h"
#include "Platform/ScratchFolder.h"
#include "Platform/SystemInfo.h"
#include "Support/LogCapture.h"
#include "Support/OwnName.h"
#include "Support/WideText.h"
#include "Launcher/FrameSlots.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// The start-up timeline's steps that a job marks.
std::vector<std::wstring> sSteps;

// The step callback handed to InstallOrUninstall; each test clears sSteps before it runs a job.
void RecordStep(const wchar_t* step)
{
    sSteps.push_back(step);
}

// Opened for reading only to learn that the key exists, then closed at once.
bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::wstring ReadDefault(HKEY root, const std::wstring& path, const wchar_t* name = nullptr)
{
    wchar_t value[1024] = {0};
    DWORD size = sizeof(value);
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return L"<none>";
    return value;
}

// The base of every name this test makes; OwnName builds on it for each run and the sweeps match
// on it.
const wchar_t* const kTagBase = L"TavroInstallTest";

// Removes the keys under HKEY_CURRENT_USER\<path> named by this test's own
// names that were last written longer ago than any run lasts.
void SweepLeftoverKeys(const std::wstring& path)
{
    // No parent key means nothing to sweep.
    HKEY parent = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &parent) != ERROR_SUCCESS)
        return;
    std::vector<std::wstring> old;
    // Registry key names have at most 255 characters, so 256 holds any name with its terminator.
    wchar_t name[256];
    for (DWORD index = 0;; index++)
    {
        // Reset on every pass, since RegEnumKeyExW writes the name's length into it.
        DWORD length = 256;
        FILETIME written = {};
        // Ends at the last key or at any other error.
        if (RegEnumKeyExW(parent, index, name, &length, nullptr, nullptr, nullptr, &written) != ERROR_SUCCESS)
            break;
        if (IsOwnNameOf(name, kTagBase) && IsLeftover(written))
            old.push_back(name);
    }
    RegCloseKey(parent);
    // Deleted only after the enumeration ends, since deleting keys while enumerating by index
    // would shift the indexes and skip keys.
    for (const std::wstring& key : old)
        RegDeleteTreeW(HKEY_CURRENT_USER, (path + L"\\" + key).c_str());
}

// Install settings with their own names, data folder and clean-up.
struct InstallFixture : ::testing::Test
{
    // Filled in SetUp with this test's own names.
    InstallSettings mSettings;
    std::wstring mTag;
    // The current folder at SetUp, restored in TearDown because DataFolder::Enter changes it.
    std::wstring mPrevious;

    void SetUp() override
    {
        wchar_t current[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, current);
        mPrevious = current;
        // A name of its own: a run that failed leaves its folder, keys and
        // links behind, and Wine gives the first process of each start the
        // same id; what such runs left is swept once it is old.
        SweepLeftovers(Text(GetUserProfileFolder()) + L"\\tavro", kTagBase);
        // The two parents under which keys named by the tag are made: URL protocol classes and
        // uninstall entries.
        SweepLeftoverKeys(L"SOFTWARE\\Classes");
        SweepLeftoverKeys(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
        // Title, app name and later the protocol all take this tag, so every folder, key and link
        // a test makes carries it.
        mTag = OwnName(kTagBase);
        mSettings.mTitle = String(mTag.c_str());
        mSettings.mAppName = String(mTag.c_str());
        // Gives the program "tavrogame.exe" in the data folder.
        mSettings.mFileName = String(L"tavrogame");
        mSettings.mResName = String(L"res");
    }

    // Removes everything any test might have made, whether or not this test made it.
    void TearDown() override
    {
        // The current folder comes back first, since the profile folder removed next can be the
        // current one after DataFolder::Enter.
        SetCurrentDirectoryW(mPrevious.c_str());
        RemoveTree(ProfileFolder());
        // The class key has subkeys such as shell\open\command, so it needs a tree delete;
        // RegDeleteKeyW cannot remove a key that has subkeys.
        RegDeleteTreeW(HKEY_CURRENT_USER, (L"SOFTWARE\\Classes\\" + mTag).c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER,
                      (L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + mTag).c_str());
        // The autostart value, named by the tag, under Run; RegDeleteValueW needs the key opened
        // with write access.
        HKEY run = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                          KEY_ALL_ACCESS, &run) == ERROR_SUCCESS)
        {
            RegDeleteValueW(run, mTag.c_str());
            RegCloseKey(run);
        }
        DeleteFileW(StartMenuLink().c_str());
        DeleteFileW(DesktopLink().c_str());
    }

    // The paths an install is expected to touch, all built from the tag.
    std::wstring ProfileFolder() const { return Text(GetUserProfileFolder()) + L"\\tavro\\" + mTag; }
    std::wstring StartMenuLink() const { return Text(GetStartMenuFolder()) + L"\\" + mTag + L".lnk"; }
    std::wstring DesktopLink() const { return Text(GetDesktopFolder()) + L"\\" + mTag + L".lnk"; }
    std::wstring UninstallKey() const
    {
        return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + mTag;
    }
};

} // namespace

// Exactly 32 hex digits of either case: 33 or 31 digits, a 'g', or a path fail.
TEST(InstallPaths, Md5TextIsExactlyThirtyTwoHexDigits)
{
    EXPECT_TRUE(IsMd5Text(StringPtr(L"0123456789abcdefABCDEF0123456789")));
    EXPECT_FALSE(IsMd5Text(StringPtr(L"0123456789abcdef0123456789abcdef0")));
    EXPECT_FALSE(IsMd5Text(StringPtr(L"0123456789abcdef0123456789abcde")));
    EXPECT_FALSE(IsMd5Text(StringPtr(L"..\\..\\..\\windows\\system32\\a.exe")));
    EXPECT_FALSE(IsMd5Text(StringPtr(L"0123456789abcdef0123456789abcdeg")));
}

// Copy targets are only the installed program, also as a quoted command-line argument with a
// trailing space; delete targets are only update files named with 32 hex digits in brackets.
TEST_F(InstallFixture, CommandLineTargetsAreOnlyTheLaunchersOwnFiles)
{
    String data = DataFolder::Enter(mSettings);
    std::wstring installed = Text(data) + L"\\tavrogame.exe";
    // An update file: the file name, 32 hex digits in brackets and ".exe", in the profile folder.
    std::wstring update = ProfileFolder() + L"\\tavrogame[0123456789abcdef0123456789abcdef].exe";
    struct Case { std::wstring path; bool copy; bool remove; };
    const Case cases[] = {
        {installed, true, false},
        {L"\"" + installed + L"\" ", true, false},
        {update, false, true},
        {ProfileFolder() + L"\\tavrogame[0123456789abcdef0123456789abcdef0].exe", false, false},
        {ProfileFolder() + L"\\tavrogame[..\\..\\..\\..\\windows\\x].exe", false, false},
        {ProfileFolder() + L"\\..\\" + mTag + L"\\tavrogame.exe", true, false},
        {L"C:\\windows\\system32\\kernel32.dll", false, false},
        {Text(data) + L"\\other.exe", false, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(IsAcceptedCopyTarget(mSettings, StringPtr(c.path.c_str())), c.copy) << c.path;
        EXPECT_EQ(IsAcceptedDeleteTarget(mSettings, StringPtr(c.path.c_str())), c.remove) << c.path;
    }
}

// Refused targets keep their contents and are logged as traces, while an accepted update file is
// really deleted.
TEST_F(InstallFixture, RefusedTargetsAreNeitherWrittenNorDeleted)
{
    String data = DataFolder::Enter(mSettings);
    std::wstring victim = Text(data) + L"\\victim.txt";
    WriteBytes(victim, "keep me");
    LogCapture log(LogCapture::_SHARED);
    // False when the copy is refused.
    EXPECT_FALSE(CopyAndRestart(mSettings, StringPtr(victim.c_str())));
    DeleteFileWithMessages(mSettings, StringPtr(victim.c_str()));
    EXPECT_EQ(ReadBytes(victim), "keep me");
    EXPECT_TRUE(log.TraceContains(L"[MC] Refused to copy over"));
    EXPECT_TRUE(log.TraceContains(L"[MC] Refused to delete"));

    std::wstring update = ProfileFolder() + L"\\tavrogame[0123456789abcdef0123456789abcdef].exe";
    WriteBytes(update, "old");
    DeleteFileWithMessages(mSettings, StringPtr(update.c_str()));
    EXPECT_FALSE(PathExists(update));
}

// Installing returns false and marks one step; uninstalling returns true and removes the data
// folder, the uninstall entry and both links.
TEST_F(InstallFixture, InstallThenUninstallRemovesExactlyWhatItMade)
{
    String data = DataFolder::Enter(mSettings);
    mSettings.mInstallApp = 1;
    mSettings.mAppAutoStart = 1;
    mSettings.mShortcutFlags = 1;
    mSettings.mUrlProtocol = String(mTag.c_str());
    sSteps.clear();
    EXPECT_FALSE(InstallOrUninstall(mSettings, &RecordStep));
    EXPECT_EQ(sSteps, std::vector<std::wstring>{L"installed copy checked"});

    std::wstring program = Text(data) + L"\\tavrogame.exe";
    EXPECT_TRUE(PathExists(program));
    EXPECT_TRUE(PathExists(StartMenuLink()));
    EXPECT_TRUE(PathExists(DesktopLink()));
    // The program path is quoted, so a path with spaces stays one argument before "/uninstall".
    EXPECT_EQ(ReadDefault(HKEY_CURRENT_USER, UninstallKey(), L"UninstallString"),
              L"\"" + program + L"\" /uninstall");
    EXPECT_EQ(ReadDefault(HKEY_CURRENT_USER, UninstallKey(), L"DisplayName"), mTag);
    // The address a page hands over through the protocol is one argument.
    EXPECT_EQ(ReadDefault(HKEY_CURRENT_USER, L"SOFTWARE\\Classes\\" + mTag + L"\\shell\\open\\command"),
              L"\"" + program + L"\" \"%1\"");
    // The default of the shell key names "open" as the verb that runs.
    EXPECT_EQ(ReadDefault(HKEY_CURRENT_USER, L"SOFTWARE\\Classes\\" + mTag + L"\\shell"), L"open");

    mSettings.mUninstallApp = 1;
    EXPECT_TRUE(InstallOrUninstall(mSettings, nullptr));
    EXPECT_FALSE(PathExists(Text(data)));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, UninstallKey()));
    EXPECT_FALSE(PathExists(StartMenuLink()));
    EXPECT_FALSE(PathExists(DesktopLink()));
    // The protocol key and the autostart value stay.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Classes\\" + mTag));
    EXPECT_NE(ReadDefault(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", mTag.c_str()),
              L"<none>");
}

// A program file that cannot be written (a folder holds its name) is
// reported, and nothing is registered that would name it.
TEST_F(InstallFixture, AProgramFileThatCannotBeWrittenIsReportedAndNothingNamesIt)
{
    String data = DataFolder::Enter(mSettings);
    std::wstring program = Text(data) + L"\\tavrogame.exe";
    // A folder at the program's path makes writing the program fail.
    ASSERT_TRUE(CreateDirectoryW(program.c_str(), nullptr));
    mSettings.mInstallApp = 1;
    mSettings.mShortcutFlags = 1;
    mSettings.mUrlProtocol = String(mTag.c_str());
    LogCapture log;
    sSteps.clear();
    EXPECT_FALSE(InstallOrUninstall(mSettings, &RecordStep));
    // The check step is not marked when the copy could not be written.
    EXPECT_TRUE(sSteps.empty());
    EXPECT_TRUE(log.ErrorContains(L"[MC] Could not install "));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, UninstallKey()));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Classes\\" + mTag));
    EXPECT_FALSE(PathExists(StartMenuLink()));
    EXPECT_FALSE(PathExists(DesktopLink()));
    RemoveDirectoryW(program.c_str());
}

TEST_F(InstallFixture, WithoutAFileNameNothingIsInstalled)
{
    String data = DataFolder::Enter(mSettings);
    // An empty file name; ".exe" in the data folder is the name it would have produced.
    mSettings.mFileName = String();
    mSettings.mInstallApp = 1;
    mSettings.mUrlProtocol = String(mTag.c_str());
    EXPECT_FALSE(InstallOrUninstall(mSettings, nullptr));
    EXPECT_FALSE(PathExists(Text(data) + L"\\.exe"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, UninstallKey()));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Classes\\" + mTag));
}

TEST_F(InstallFixture, UninstallLeavesAForeignFolderNamedByInstallInf)
{
    // install.inf sends the data folder to a folder the launcher did not make.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // A temporary folder of this run's own, removed first in case an earlier run left one.
    std::wstring foreign = std::wstring(temp) + OwnName(L"tavro-foreign");
    RemoveTree(foreign);
    ASSERT_TRUE(CreateDirectoryW(foreign.c_str(), nullptr));
    WriteBytes(foreign + L"\\precious.doc", "user data");
    WriteBytes(foreign + L"\\tavro3d.lod", "ours");
    CreateDirectoryW(ProfileFolder().c_str(), nullptr);
    std::wstring inf = ProfileFolder() + L"\\install.inf";
    // Install.inf holds the path as UTF-16 bytes with no terminator, the form DataFolderTest
    // checks.
    HANDLE file = CreateFileW(inf.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, foreign.c_str(), (DWORD) (foreign.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);

    String data = DataFolder::Enter(mSettings);
    // Enter follows install.inf to the foreign folder.
    ASSERT_EQ(Text(data), foreign);
    mSettings.mInstallApp = 1;
    InstallOrUninstall(mSettings, nullptr);
    EXPECT_TRUE(PathExists(foreign + L"\\tavrogame.exe"));

    mSettings.mUninstallApp = 1;
    // Uninstall removes the launcher's files there but keeps the user's file.
    InstallOrUninstall(mSettings, nullptr);
    EXPECT_TRUE(PathExists(foreign + L"\\precious.doc"));
    EXPECT_FALSE(PathExists(foreign + L"\\tavro3d.lod"));
    EXPECT_FALSE(PathExists(foreign + L"\\tavrogame.exe"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, UninstallKey()));
    // The test removes the foreign folder itself.
    RemoveTree(foreign);
}

TEST_F(InstallFixture, ExistingProtocolKeyIsNotRewritten)
{
    String data = DataFolder::Enter(mSettings);
    std::wstring command = L"SOFTWARE\\Classes\\" + mTag + L"\\shell\\open\\command";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, command.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // 28 bytes: the 13 characters of "elsewhere.exe" and its terminator, two bytes each.
    RegSetValueExW(key, nullptr, 0, REG_SZ, (const BYTE*) L"elsewhere.exe", 28);
    RegCloseKey(key);
    mSettings.mUrlProtocol = String(mTag.c_str());
    // Only the protocol is set, and the key that is already there is left as it was.
    InstallOrUninstall(mSettings, nullptr);
    EXPECT_EQ(ReadDefault(HKEY_CURRENT_USER, command), L"elsewhere.exe");
}

TEST_F(InstallFixture, CopyJobOutsideTheProtectedStoreCopiesNothing)
{
    String data = DataFolder::Enter(mSettings);
    // Reset, so that the job's setting it to 1 is seen.
    sCopyDone = 0;
    CopyThreadProc(mSettings);
    EXPECT_EQ(sCopyDone, 1);
    EXPECT_FALSE(PathExists(Text(data) + L"\\tavrogame.exe"));
}

TEST_F(InstallFixture, CopyJobEndsItsDialogLoop)
{
    DataFolder::Enter(mSettings);
    // The dialog needs a frames' table; slots is declared before the dialog so the dialog is
    // destroyed while the table is still set.
    FrameSlots slots;
    std::unique_ptr<FrameWindow> dialog(new FrameWindow(6));
    ASSERT_TRUE(dialog->Create(StringPtr(L"copying"), 0, 0, FrameWindow::_KIND_POPUP, 325, 149));
    sCopyDone = 0;
    // GetTickCount differences stay right across the counter's wrap, as DWORD subtraction is
    // modular.
    DWORD start = GetTickCount();
    RunCopyJob(mSettings, dialog.get());
    EXPECT_EQ(sCopyDone, 1);
    // A loop that missed the end would wait for ever; a busy machine takes
    // seconds.
    EXPECT_LT(GetTickCount() - start, 60000u);
}
