// MicroClient: the data folder, the plug-in checks, the shortcuts and cache
// cleaning.
#include <windows.h>

#include "Common/Compression.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/OwnFiles.h"
#include "Common/Path.h"
#include "Common/StringFormatter.h"
#include "Common/TextReader.h"
#include "Launcher/App/MicroClient.h"
#include "Platform/FileSystem.h"
#include "Platform/OwnedFolder.h"
#include "Platform/Registry.h"
#include "Platform/Shell.h"
#include "Platform/SystemInfo.h"

namespace Tavro
{

namespace
{

// The folder of the launcher's own file.
String GetModuleFolder()
{
    return Path::GetDirectory(GetModulePath(), _true);
}

const _dword _CACHE_PATH_CHARS = 2048;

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
    if (Path::CombinePathConfined(path, _CACHE_PATH_CHARS, folder, name) == _null)
    {
        LogFailure(L"[MC] Cache file refused, not inside the data folder: %.64ls", name.Get());
        return _false;
    }
    return DeleteFileForced(StringPtr(path));
}

struct CacheWalk
{
    String mFolder;
    String mResName;
};

bool DeleteMatchingCacheFile(StringPtr relativePath, StringPtr, void* context)
{
    CacheWalk* walk = static_cast<CacheWalk*>(context);
    String name(relativePath);
    name.TrimRightSet(StringPtr(L"\\/"));
    // An empty resource name is a prefix of every name.
    if (!walk->mResName.IsEmpty() && !StringPtr(name).StartsWith(StringPtr(walk->mResName), _false))
        return _true;
    String extension = Path::GetExtension(StringPtr(name));
    extension.ToLowerAscii();
    if (StringPtr(extension).EqualsText(L"lod") || wcsstr(extension.Get(), L"tod") != _null)
        DeleteCacheFile(StringPtr(walk->mFolder), StringPtr(name));
    return _true;
}

} // namespace

String MicroClient::GetDataFolder()
{
    if (mUseCurrentPath)
        return GetCurrentFolder();
    String folder = GetProfileDataFolder(StringPtr(mAppName));
    String infPath = StringFormatter::Format(L"%ls\\%ls", folder.Get(), OwnFile::Name(OwnFile::_INSTALL_INF));
    TextReader reader;
    if (LoadFile(StringPtr(infPath), reader))
    {
        reader.DetectEncoding();
        String redirect;
        if (reader.ReadRest(redirect) && DirectoryExists(StringPtr(redirect)))
            return redirect;
    }
    return folder;
}

String MicroClient::EnterDataFolder()
{
    String moduleData = StringFormatter::Format(L"%ls\\data", GetModuleFolder().Get());
    if (mUseCurrentPath)
    {
        EnsureOwnedFolder(StringPtr(moduleData));
        AddFileAttributes(StringPtr(moduleData), FILE_ATTRIBUTE_HIDDEN);
        SetCurrentDirectoryW(moduleData.Get());
        return moduleData;
    }

    String folder = GetDataFolder();
    String profileFolder = GetProfileDataFolder(StringPtr(mAppName));
    String infPath = StringFormatter::Format(L"%ls\\%ls", profileFolder.Get(), OwnFile::Name(OwnFile::_INSTALL_INF));
    if (!FileExists(StringPtr(infPath)) && DirectoryExists(StringPtr(moduleData)))
    {
        bool existed = DirectoryExists(StringPtr(profileFolder));
        SaveFile(StringPtr(infPath), moduleData.Get(), moduleData.Length() * sizeof(wchar_t));
        if (!existed && DirectoryExists(StringPtr(profileFolder)))
            MarkOwnedFolder(StringPtr(profileFolder));
    }
    EnsureOwnedFolder(StringPtr(folder));
    SetCurrentDirectoryW(folder.Get());
    return folder;
}

// ---- plug-in checks ----

bool MicroClient::IsPluginInstalled(const wchar_t* resource, const wchar_t* file, HKEY root,
                                    const wchar_t* const* keys, _dword keyCount)
{
    // The resource comes as a copy of its own, decompressed in place.
    MemBuffer embedded;
    bool haveResource = LoadResourceFile(StringPtr(resource), embedded) && Compression::DecompressBuffer(embedded);
    if (!haveResource && !FileExists(StringPtr(OwnFile::Name(OwnFile::_PLUGIN_SETUP))))
        return _true;

    String path = StringFormatter::Format(L"%ls%ls", GetLocalAppDataFolder().Get(), file);
    MemBuffer installed;
    if (!LoadFile(StringPtr(path), installed))
        return _false;
    if (haveResource && (installed.GetSize() != embedded.GetSize() ||
                         memcmp(installed.GetData(), embedded.GetData(), embedded.GetSize()) != 0))
        return _false;

    for (_dword i = 0; i < keyCount; i++)
    {
        if (!RegistryKey{root, KEY_READ}.Exists(StringPtr(keys[i])))
            return _false;
    }
    return _true;
}

bool MicroClient::IsActiveXPluginInstalled()
{
    static const wchar_t* const keys[] = {
        L"CLSID\\{B2E8D85E-C0C5-48DF-8DBC-1359B339AE32}\\InprocServer32",
        L"CLSID\\{7F2F0427-C756-4B4A-A14D-27C2CCEEF130}\\InprocServer32",
        L"TypeLib\\{32B34856-4FE5-44C6-888B-3C111AB18606}\\1.0",
    };
    return IsPluginInstalled(L"TAVROGAMEOCX", L"\\Tavro\\tavrogame.ocx", HKEY_CLASSES_ROOT, keys, 3);
}

bool MicroClient::IsBrowserPluginInstalled()
{
    static const wchar_t* const keys[] = {L"SOFTWARE\\MozillaPlugins\\@tavro3d.local/TavroGame,version=1.0.0.1"};
    return IsPluginInstalled(L"TAVROGAMENPR", L"\\Tavro\\nptavrogame.dll", HKEY_CURRENT_USER, keys, 1);
}

// ---- shortcuts ----

String MicroClient::ShortcutName(StringPtr name) const
{
    return name.Length() == 0 ? mTitle : String(name);
}

bool MicroClient::MakeShortcut(StringPtr linkPath)
{
    String target = StringFormatter::Format(L"%ls\\%ls.exe", GetCurrentFolder().Get(), mFileName.Get());
    String folder = GetDataFolder();
    return CreateShortcut(StringPtr(target), StringPtr(folder), linkPath, StringPtr(), StringPtr(),
                          StringPtr(target));
}

void MicroClient::CreateDesktopShortcut(StringPtr name)
{
    if ((mShortcutFlags & 1) == 0)
        return;
    String link = StringFormatter::Format(L"%ls\\%ls.lnk", GetDesktopFolder().Get(),
                                          ShortcutName(name).Get());
    MakeShortcut(StringPtr(link));
}

void MicroClient::CreateQuickLaunchShortcut(StringPtr name)
{
    if ((mShortcutFlags & 2) == 0)
        return;
    String appData = GetAppDataFolder();
    String title = ShortcutName(name);
    String link = StringFormatter::Format(L"%ls\\Microsoft\\Internet Explorer\\Quick Launch\\%ls.lnk",
                                          appData.Get(), title.Get());
    MakeShortcut(StringPtr(link));
    int os = GetOsVersionCode();
    if (os < 5 || os > 7)
        return;
    String pinned = StringFormatter::Format(
        L"%ls\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\%ls.lnk", appData.Get(),
        title.Get());
    if (!FileExists(StringPtr(pinned)))
        ShellApplyVerb(StringPtr(L"taskbarpin"), StringPtr(link));
}

// ---- cache ----

void MicroClient::CleanCache()
{
    String folder = GetDataFolder();
    static const wchar_t* const fixed[] = {OwnFile::Name(OwnFile::_LOCAL_ENGINE), L"@tavro3d.tob",
                                           OwnFile::Name(OwnFile::_COPY_FILE), OwnFile::Name(OwnFile::_NOTIFIER),
                                           OwnFile::Name(OwnFile::_PLUGIN_SETUP),
                                           OwnFile::Name(OwnFile::_LOADING_MOVIE)};
    if (mLoaderPath.IsEmpty())
        DeleteCacheFile(StringPtr(folder), StringPtr(OwnFile::Name(OwnFile::_LOADER_LIBRARY)));
    for (const wchar_t* name : fixed)
        DeleteCacheFile(StringPtr(folder), StringPtr(name));
    static const wchar_t* const formats[] = {L"%ls.tob", L"@%ls.tob", L"%ls.toc", L"%ls.tod", L"%ls.shr"};
    for (const wchar_t* format : formats)
        DeleteCacheFile(StringPtr(folder), StringPtr(StringFormatter::Format(format, mResName.Get())));

    CacheWalk walk;
    walk.mFolder = folder;
    walk.mResName = mResName;
    EnumerateFiles(StringPtr(folder), _false, &DeleteMatchingCacheFile, &walk);
}

} // namespace Tavro
