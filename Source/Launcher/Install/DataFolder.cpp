// DataFolder: finding and entering the data folder, the shortcuts, cache
// cleaning and the removal of the launcher's own files.
#include <windows.h>

#include "Common/Log.h"
#include "Common/OwnFiles.h"
#include "Common/Path.h"
#include "Common/StringFormatter.h"
#include "Common/TextReader.h"
#include "Launcher/Install/DataFolder.h"
#include "Launcher/Install/InstallSettings.h"
#include "Platform/FileSystem.h"
#include "Platform/OwnedFolder.h"
#include "Platform/Shell.h"
#include "Platform/SystemInfo.h"

namespace Tavro
{

namespace
{

// Capacity, in characters, of the path buffer that DeleteCacheFile gives
// Path::CombinePathConfined.
const _dword _CACHE_PATH_CHARS = 2048;

// The files the launcher itself writes into its data folder: all that an
// uninstall removes from a folder the launcher did not make.
const wchar_t* const _OWN_FILES[] = {
    OwnFile::Name(OwnFile::_INSTALL_INF),   OwnFile::Name(OwnFile::_LOADER_LIBRARY),
    OwnFile::Name(OwnFile::_LOCAL_ENGINE),  L"@tavro3d.tob",
    OwnFile::Name(OwnFile::_COPY_FILE),     OwnFile::Name(OwnFile::_NOTIFIER),
    OwnFile::Name(OwnFile::_PLUGIN_SETUP),  OwnFile::Name(OwnFile::_LOADING_MOVIE),
    OwnFile::Name(OwnFile::_BOSS_KEY_RECORD), OwnFile::Name(OwnFile::_HALL_PROGRAM),
};
// DeleteOwnFiles fills the first format with mFileName and the rest with mResName; with mResName
// "game" they give "game.tob", "@game.tob", "game.toc", "game.tod" and "game.shr".
const wchar_t* const _OWN_FILE_FORMATS[] = {
    L"%ls.exe", L"%ls.tob", L"@%ls.tob", L"%ls.toc", L"%ls.tod", L"%ls.shr",
};

// The folder of the launcher's own file.
String GetModuleFolder()
{
    return Path::GetDirectory(GetModulePath(), _true);
}

// The profile's data folder of the application, "<profile>\tavro\<appName>".
String GetProfileDataFolder(StringPtr appName)
{
    return StringFormatter::Format(L"%ls\\tavro\\%ls", GetUserProfileFolder().Get(), appName.Get());
}

// Deletes the file of that name in the folder; a name that would lead out
// of the folder deletes nothing.
bool DeleteCacheFile(StringPtr folder, StringPtr name)
{
    wchar_t path[_CACHE_PATH_CHARS];
    // A null result is the refusal: the name would have led outside the folder, so nothing is
    // deleted.
    if (Path::CombinePathConfined(path, _CACHE_PATH_CHARS, folder, name) == _null)
    {
        LogFailure(L"[MC] Cache file refused, not inside the data folder: %.64ls", name.Get());
        return _false;
    }
    return DeleteFileForced(StringPtr(path));
}

// Carried through EnumerateFiles as the callback's context: the folder to delete in and the prefix
// names must start with.
struct CacheWalk
{
    String mFolder;
    String mResName;
};

bool DeleteMatchingCacheFile(StringPtr relativePath, StringPtr, void* context)
{
    CacheWalk* walk = static_cast<CacheWalk*>(context);
    String name(relativePath);
    // Trailing separators are trimmed so that prefix and extension tests see the bare name.
    name.TrimRightSet(StringPtr(L"\\/"));
    // An empty resource name is a prefix of every name.
    if (!walk->mResName.IsEmpty() && !StringPtr(name).StartsWith(StringPtr(walk->mResName), _false))
        return _true;
    String extension = Path::GetExtension(StringPtr(name));
    extension.ToLowerAscii();
    // The extension is lowercased first, so "LOD" matches. It must equal "lod" exactly, while
    // "tod" may appear anywhere in it, so "tod" and "tod2" both qualify. Deleting goes through
    // DeleteCacheFile, so a name outside the folder is refused.
    if (StringPtr(extension).EqualsText(L"lod") || wcsstr(extension.Get(), L"tod") != _null)
        DeleteCacheFile(StringPtr(walk->mFolder), StringPtr(name));
    // Returns _true on every path, skipped names included.
    return _true;
}

String ShortcutName(const InstallSettings& settings, StringPtr name)
{
    return name.Length() == 0 ? settings.mTitle : String(name);
}

// Target, working folder and icon of a launcher shortcut.
bool MakeShortcut(const InstallSettings& settings, StringPtr linkPath)
{
    // The target is built from the current folder rather than the module folder, and the same path
    // also serves as the shortcut's icon.
    String target = StringFormatter::Format(L"%ls\\%ls.exe", GetCurrentFolder().Get(), settings.mFileName.Get());
    String folder = DataFolder::Find(settings);
    return CreateShortcut(StringPtr(target), StringPtr(folder), linkPath, StringPtr(), StringPtr(),
                          StringPtr(target));
}

} // namespace

String DataFolder::Find(const InstallSettings& settings)
{
    // With mUseCurrentPath, install.inf is never read.
    if (settings.mUseCurrentPath)
        return GetCurrentFolder();
    String folder = GetProfileDataFolder(StringPtr(settings.mAppName));
    String infPath = StringFormatter::Format(L"%ls\\%ls", folder.Get(), OwnFile::Name(OwnFile::_INSTALL_INF));
    TextReader reader;
    if (LoadFile(StringPtr(infPath), reader))
    {
        // Enter writes the redirect as raw wide characters with no terminator, so the encoding is
        // detected before the text is read.
        reader.DetectEncoding();
        String redirect;
        // A redirect to a folder that no longer exists is ignored, and the profile folder is used.
        if (reader.ReadRest(redirect) && DirectoryExists(StringPtr(redirect)))
            return redirect;
    }
    return folder;
}

String DataFolder::Enter(const InstallSettings& settings)
{
    String moduleData = StringFormatter::Format(L"%ls\\data", GetModuleFolder().Get());
    if (settings.mUseCurrentPath)
    {
        EnsureOwnedFolder(StringPtr(moduleData));
        AddFileAttributes(StringPtr(moduleData), FILE_ATTRIBUTE_HIDDEN);
        SetCurrentDirectoryW(moduleData.Get());
        return moduleData;
    }

    String folder = Find(settings);
    String profileFolder = GetProfileDataFolder(StringPtr(settings.mAppName));
    String infPath = StringFormatter::Format(L"%ls\\%ls", profileFolder.Get(), OwnFile::Name(OwnFile::_INSTALL_INF));
    // install.inf is written only when it is missing and a "data" folder sits beside the program,
    // so an existing redirect is never replaced.
    if (!FileExists(StringPtr(infPath)) && DirectoryExists(StringPtr(moduleData)))
    {
        // Existence is checked before the write so that only a folder present after it but not
        // before is marked as the launcher's own.
        bool existed = DirectoryExists(StringPtr(profileFolder));
        SaveFile(StringPtr(infPath), moduleData.Get(), moduleData.Length() * sizeof(wchar_t));
        if (!existed && DirectoryExists(StringPtr(profileFolder)))
            MarkOwnedFolder(StringPtr(profileFolder));
    }
    EnsureOwnedFolder(StringPtr(folder));
    SetCurrentDirectoryW(folder.Get());
    return folder;
}

void DataFolder::CreateDesktopShortcut(const InstallSettings& settings, StringPtr name)
{
    // Bit 0 of mShortcutFlags governs the desktop shortcut; bit 1 governs Quick Launch.
    if ((settings.mShortcutFlags & 1) == 0)
        return;
    String link = StringFormatter::Format(L"%ls\\%ls.lnk", GetDesktopFolder().Get(),
                                          ShortcutName(settings, name).Get());
    MakeShortcut(settings, StringPtr(link));
}

void DataFolder::CreateQuickLaunchShortcut(const InstallSettings& settings, StringPtr name)
{
    if ((settings.mShortcutFlags & 2) == 0)
        return;
    String appData = GetAppDataFolder();
    String title = ShortcutName(settings, name);
    String link = StringFormatter::Format(L"%ls\\Microsoft\\Internet Explorer\\Quick Launch\\%ls.lnk",
                                          appData.Get(), title.Get());
    MakeShortcut(settings, StringPtr(link));
    int os = GetOsVersionCode();
    // Outside version codes 5 to 7, only the Quick Launch link is made.
    if (os < 5 || os > 7)
        return;
    String pinned = StringFormatter::Format(
        L"%ls\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\%ls.lnk", appData.Get(),
        title.Get());
    // The pinned link's file is the test for an existing pin, so a second call does not pin again.
    if (!FileExists(StringPtr(pinned)))
        ShellApplyVerb(StringPtr(L"taskbarpin"), StringPtr(link));
}

void DataFolder::CleanCache(const InstallSettings& settings, bool keepLoaderLibrary)
{
    String folder = Find(settings);
    // Compared with _OWN_FILES, this list leaves out install.inf, so a redirect survives cleaning,
    // along with the boss key record and the hall program. The loader library is handled
    // separately just above.
    static const wchar_t* const fixed[] = {OwnFile::Name(OwnFile::_LOCAL_ENGINE), L"@tavro3d.tob",
                                           OwnFile::Name(OwnFile::_COPY_FILE), OwnFile::Name(OwnFile::_NOTIFIER),
                                           OwnFile::Name(OwnFile::_PLUGIN_SETUP),
                                           OwnFile::Name(OwnFile::_LOADING_MOVIE)};
    if (!keepLoaderLibrary)
        DeleteCacheFile(StringPtr(folder), StringPtr(OwnFile::Name(OwnFile::_LOADER_LIBRARY)));
    for (const wchar_t* name : fixed)
        DeleteCacheFile(StringPtr(folder), StringPtr(name));
    // No "%ls.exe" here: the program itself is never removed as cache.
    static const wchar_t* const formats[] = {L"%ls.tob", L"@%ls.tob", L"%ls.toc", L"%ls.tod", L"%ls.shr"};
    for (const wchar_t* format : formats)
        DeleteCacheFile(StringPtr(folder), StringPtr(StringFormatter::Format(format, settings.mResName.Get())));

    CacheWalk walk;
    walk.mFolder = folder;
    walk.mResName = settings.mResName;
    EnumerateFiles(StringPtr(folder), _false, &DeleteMatchingCacheFile, &walk);
}

void DataFolder::DeleteOwnFiles(StringPtr folder, const InstallSettings& settings)
{
    // These fixed names are joined without confinement; folder is whatever the caller passes.
    for (const wchar_t* name : _OWN_FILES)
        DeleteFileForced(StringPtr(StringFormatter::Format(L"%ls\\%ls", folder.Get(), name)));
    for (const wchar_t* format : _OWN_FILE_FORMATS)
    {
        // The pointer comparison picks mFileName for the "%ls.exe" format only.
        const String& stem = format == _OWN_FILE_FORMATS[0] ? settings.mFileName : settings.mResName;
        // An empty stem is skipped, so bare names like ".exe" or ".tob" are never deleted.
        if (stem.IsEmpty())
            continue;
        String name = StringFormatter::Format(format, stem.Get());
        DeleteFileForced(StringPtr(StringFormatter::Format(L"%ls\\%ls", folder.Get(), name.Get())));
    }
    // Runs after every deletion, so the folder goes only when nothing else remains in it.
    RemoveEmptyDirectory(folder);
}

} // namespace Tavro
