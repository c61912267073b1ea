// The data folder: which folder it is and entering it, the desktop shortcut,
// and cache cleaning that stays inside it.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Launcher/Install/DataFolder.h"
#include "Launcher/Install/InstallSettings.h"
#include "Platform/FileSystem.h"
#include "Platform/OwnedFolder.h"
#include "Platform/ScratchFolder.h"
#include "Platform/SystemInfo.h"
#include "Support/OwnName.h"
#include "Support/TempFolder.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// The wide text of a String, for comparison with std::wstring.
std::wstring Str(const String& text)
{
    return text.Get();
}

std::wstring CurrentFolder()
{
    wchar_t path[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, path);
    return path;
}

std::wstring SpecialFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    // The buffer starts zeroed, so a call that writes nothing gives an empty path.
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

std::wstring ModuleFolder()
{
    std::wstring path = GetModulePath().Get();
    // Cuts at the last backslash: "C:\build\tests.exe" gives "C:\build".
    return path.substr(0, path.find_last_of(L'\\'));
}

std::string Utf16Bytes(const std::wstring& text)
{
    // The raw bytes of wide text, two per character on Windows, with no terminator: L"C:" gives
    // the four bytes 'C', 0, ':', 0. Install.inf is written and compared in this form.
    return std::string((const char*) text.data(), text.size() * sizeof(wchar_t));
}

// Install settings and a current folder of the test's own.
class DataFolderTest : public ::testing::Test
{
protected:
    // The current folder is saved before the test moves into a fresh temporary one, since the data
    // folder code changes the current folder.
    void SetUp() override
    {
        mSavedFolder = CurrentFolder();
        mFolder = new TempFolder(L"tavro-data-folder-test");
        SetCurrentDirectoryW(mFolder->mPath.c_str());
    }
    void TearDown() override
    {
        // The saved folder is made current before the temporary folder is deleted, so that folder
        // is no longer current when it goes.
        SetCurrentDirectoryW(mSavedFolder.c_str());
        delete mFolder;
    }

    InstallSettings mSettings;
    std::wstring mSavedFolder;
    // Made in SetUp and deleted in TearDown.
    TempFolder* mFolder = nullptr;
};

} // namespace

TEST_F(DataFolderTest, Choice)
{
    // Clears what earlier runs of this test left under the profile's tavro folder before this run
    // picks its name.
    SweepLeftovers(SpecialFolder(CSIDL_PROFILE) + L"\\tavro", L"tavro-data-folder-test");
    // A name for this run only, so the profile data folder is not one another run uses.
    const std::wstring app = OwnName(L"tavro-data-folder-test");
    const std::wstring profileData = SpecialFolder(CSIDL_PROFILE) + L"\\tavro\\" + app;
    const std::wstring inf = profileData + L"\\install.inf";
    // The "data" folder beside the test program; the "current path" case expects this folder.
    const std::wstring beside = ModuleFolder() + L"\\data";
    // A folder that exists, for install.inf to name.
    TempFolder elsewhere(L"tavro-data-folder-elsewhere");
    mSettings.mAppName.AssignText(app.c_str());
    struct Case
    {
        const char* name;
        bool useCurrentPath;
        bool besideData;            // a "data" folder beside the program
        int inf;                    // 0 missing, 1 a folder, 2 names elsewhere, 3 names a missing folder
        std::wstring folder;        // the result and the current directory afterwards
        bool owned;                 // the launcher marked it as its own
        std::string infAfter;       // install.inf afterwards
    } cases[] = {
        {"current path", true, false, 0, beside, true, "<missing>"},
        {"profile", false, false, 0, profileData, true, "<missing>"},
        {"data beside", false, true, 0, profileData, true, Utf16Bytes(beside)},
        // Folders that were there before are not the launcher's own.
        {"inf is a folder", false, true, 1, profileData, false, "<missing>"},
        {"inf names a folder", false, false, 2, elsewhere.mPath, false, Utf16Bytes(elsewhere.mPath)},
        {"inf names a missing folder", false, false, 3, profileData, false,
         Utf16Bytes(elsewhere.mPath + L"\\gone")},
    };
    // Each case starts from the same state, back in the test's folder with neither the profile
    // folder nor the folder beside, and makes only its own files.
    for (const Case& c : cases)
    {
        SetCurrentDirectoryW(mFolder->mPath.c_str());
        RemoveDirectoryTree(StringPtr(profileData.c_str()));
        RemoveDirectoryTree(StringPtr(beside.c_str()));
        if (c.besideData)
            CreateDirectoryPath(StringPtr(beside.c_str()));
        // Kind 1 puts a directory where install.inf would be, so there are no bytes to read; kinds
        // 2 and 3 write a path as UTF-16 bytes into the profile folder.
        if (c.inf == 1)
            CreateDirectoryPath(StringPtr(inf.c_str()));
        else if (c.inf >= 2)
        {
            CreateDirectoryPath(StringPtr(profileData.c_str()));
            WriteBytes(inf, Utf16Bytes(c.inf == 2 ? elsewhere.mPath : elsewhere.mPath + L"\\gone"));
        }
        mSettings.mUseCurrentPath = c.useCurrentPath ? 1 : 0;

        // Enter both returns the chosen folder and makes it current, which the next check reads
        // back.
        String folder = DataFolder::Enter(mSettings);
        EXPECT_EQ(c.folder, Str(folder)) << c.name;
        EXPECT_EQ(c.folder, CurrentFolder()) << c.name;
        EXPECT_EQ(c.owned, IsOwnedFolder(StringPtr(folder))) << c.name;
        // A directory in install.inf's place has no bytes to compare.
        if (c.inf != 1)
        {
            EXPECT_EQ(c.infAfter, ReadBytes(inf)) << c.name;
        }
        // With the current path chosen, the folder beside must also be hidden.
        if (c.useCurrentPath)
        {
            EXPECT_NE(0u, GetFileAttributesW(beside.c_str()) & FILE_ATTRIBUTE_HIDDEN);
        }
    }
    // Once written, install.inf sends the next start to the folder beside.
    SetCurrentDirectoryW(mFolder->mPath.c_str());
    RemoveDirectoryTree(StringPtr(profileData.c_str()));
    CreateDirectoryPath(StringPtr(beside.c_str()));
    mSettings.mUseCurrentPath = 0;
    // The first Enter, with the folder beside present and no install.inf, uses the profile folder
    // and writes install.inf naming the folder beside, as in "data beside"; the second follows
    // install.inf there, and a folder the launcher did not make is not its own.
    DataFolder::Enter(mSettings);
    EXPECT_EQ(beside, Str(DataFolder::Enter(mSettings)));
    EXPECT_FALSE(IsOwnedFolder(StringPtr(beside.c_str())));

    // Leaves neither folder behind for the next test or run.
    SetCurrentDirectoryW(mFolder->mPath.c_str());
    RemoveDirectoryTree(StringPtr(profileData.c_str()));
    RemoveDirectoryTree(StringPtr(beside.c_str()));
}

TEST_F(DataFolderTest, CleanCacheDeletesTheGamesCachedFiles)
{
    mSettings.mUseCurrentPath = 1;
    const std::vector<std::wstring> files = {
        L"tavro3d.lod", L"tavro3d.tob", L"@tavro3d.tob", L"tavromclient.tmp", L"tavronotifier.exe",
        L"tavrosetup.exe", L"loading.swf", L"game.tob", L"@game.tob", L"game.toc", L"game.tod", L"game.shr",
        L"game01.tod", L"GAME2.LOD", L"game.xtodx", L"other.tod", L"game.txt", L"keep.lod", L"gamefile"};
    struct Case
    {
        const wchar_t* resName;
        bool keepLoaderLibrary;
        std::vector<std::wstring> kept;
    } cases[] = {
        {L"game", false, {L"other.tod", L"game.txt", L"keep.lod", L"gamefile"}},
        {L"game", true, {L"tavro3d.lod", L"other.tod", L"game.txt", L"keep.lod", L"gamefile"}},
        // An empty resource name matches every file: every "lod" and "tod" file goes.
        {L"", true, {L"game.txt", L"gamefile", L"game.tob", L"@game.tob", L"game.toc", L"game.shr"}},
    };
    for (const Case& c : cases)
    {
        // Every file is written afresh for each case, since the previous case deleted some.
        for (const std::wstring& name : files)
            WriteBytes(mFolder->File(name), "x");
        // Read-only, yet expected gone with "game": cleaning removes read-only files too.
        SetFileAttributesW(mFolder->File(L"game.tod").c_str(), FILE_ATTRIBUTE_READONLY);
        mSettings.mResName.AssignText(c.resName);
        DataFolder::CleanCache(mSettings, c.keepLoaderLibrary);
        for (const std::wstring& name : files)
        {
            // True when the case lists the name among the files that stay.
            bool kept = std::find(c.kept.begin(), c.kept.end(), name) != c.kept.end();
            EXPECT_EQ(kept, PathExists(mFolder->File(name))) << c.resName << L": " << name;
        }
    }
}

TEST_F(DataFolderTest, CleanCacheDeletesNothingOutsideTheDataFolder)
{
    // The data folder is made one level below outer, so "..\victim" from it names outer's files.
    TempFolder outer(L"tavro-clean-outer");
    std::wstring data = outer.File(L"data");
    CreateDirectoryW(data.c_str(), nullptr);
    SetCurrentDirectoryW(data.c_str());
    mSettings.mUseCurrentPath = 1;
    const wchar_t* victims[] = {L"victim.tob", L"@victim.tob", L"victim.toc", L"victim.tod", L"victim.shr"};
    for (const wchar_t* name : victims)
        WriteBytes(outer.File(name), "keep");
    // Set past the script's setter, as a name read from elsewhere would be.
    for (const wchar_t* resName : {L"..\\victim", L"..\\..\\tavro-clean-outer\\victim", L"C:\\victim"})
    {
        // Written straight into the settings; nothing after this may touch outer's files.
        mSettings.mResName.AssignText(resName);
        DataFolder::CleanCache(mSettings, false);
        for (const wchar_t* name : victims)
            EXPECT_EQ("keep", ReadBytes(outer.File(name))) << resName << L": " << name;
    }
    // Back in the fixture's folder before outer is deleted, so outer's "data" folder is no longer
    // current.
    SetCurrentDirectoryW(mFolder->mPath.c_str());
}

// Shortcut flags 2 make no desktop link and 1 make one, named after the title.
TEST_F(DataFolderTest, DesktopShortcutPointsAtTheLauncher)
{
    mSettings.mUseCurrentPath = 1;
    mSettings.mTitle.AssignText(L"Tavro Data Folder Test");
    mSettings.mFileName.AssignText(L"tavrogame");
    const std::wstring link = SpecialFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Tavro Data Folder Test.lnk";
    // Deleted first, so a link from an earlier run cannot pass the check.
    DeleteFileW(link.c_str());
    mSettings.mShortcutFlags = 2;
    DataFolder::CreateDesktopShortcut(mSettings, StringPtr());
    EXPECT_FALSE(PathExists(link));
    mSettings.mShortcutFlags = 1;
    DataFolder::CreateDesktopShortcut(mSettings, StringPtr());
    ASSERT_TRUE(PathExists(link));

    // COM must be started before the shell link object is made; IPersistFile loads the .lnk file
    // into it.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    IShellLinkW* shellLink = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           (void**) &shellLink)));
    IPersistFile* file = nullptr;
    ASSERT_TRUE(SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, (void**) &file)));
    ASSERT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
    wchar_t path[MAX_PATH] = {};
    shellLink->GetPath(path, MAX_PATH, nullptr, 0);
    // The link starts the file name with ".exe" in the current folder, the test's own here, and
    // works in that folder.
    EXPECT_EQ(mFolder->File(L"tavrogame.exe"), path);
    wchar_t folder[MAX_PATH] = {};
    shellLink->GetWorkingDirectory(folder, MAX_PATH);
    EXPECT_EQ(mFolder->mPath, folder);
    // Released before COM is shut down.
    file->Release();
    shellLink->Release();
    CoUninitialize();
    DeleteFileW(link.c_str());
}
