// MicroClient: the plug-in checks, and the data folder, the shortcuts and
// cache cleaning through DataFolder.
#include <windows.h>

#include "Common/Compression.h"
#include "Common/MemBuffer.h"
#include "Common/OwnFiles.h"
#include "Common/StringFormatter.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/Install/DataFolder.h"
#include "Platform/FileSystem.h"
#include "Platform/Registry.h"
#include "Platform/SystemInfo.h"

namespace Tavro
{

// ---- data folder, shortcuts and cache ----

String MicroClient::GetDataFolder()
{
    // Delegates to DataFolder::Find with the install settings, so DataFolder decides how the
    // folder is found.
    return DataFolder::Find(mInstallSettings);
}

String MicroClient::EnterDataFolder()
{
    return DataFolder::Enter(mInstallSettings);
}

void MicroClient::CreateDesktopShortcut(StringPtr name)
{
    DataFolder::CreateDesktopShortcut(mInstallSettings, name);
}

void MicroClient::CreateQuickLaunchShortcut(StringPtr name)
{
    DataFolder::CreateQuickLaunchShortcut(mInstallSettings, name);
}

void MicroClient::CleanCache()
{
    // The second argument is true only when a local loader path was given to the client.
    DataFolder::CleanCache(mInstallSettings, !mLoaderPath.IsEmpty());
}

// ---- plug-in checks ----

bool MicroClient::IsPluginInstalled(const wchar_t* resource, const wchar_t* file, HKEY root,
                                    const wchar_t* const* keys, _dword keyCount)
{
    // The resource comes as a copy of its own, decompressed in place.
    MemBuffer embedded;
    // True only when the named resource both loads and decompresses; a resource that fails either
    // step counts as absent.
    bool haveResource = LoadResourceFile(StringPtr(resource), embedded) && Compression::DecompressBuffer(embedded);
    // With neither an embedded copy nor the plug-in setup file on disk, the check reports the
    // plug-in as installed without looking at files or keys.
    if (!haveResource && !FileExists(StringPtr(OwnFile::Name(OwnFile::_PLUGIN_SETUP))))
        return _true;

    // The file argument starts with a backslash, so the local application data folder and, for
    // example, "\Tavro\tavrogame.ocx" join into one path.
    String path = StringFormatter::Format(L"%ls%ls", GetLocalAppDataFolder().Get(), file);
    MemBuffer installed;
    if (!LoadFile(StringPtr(path), installed))
        return _false;
    // Compared only when an embedded copy exists: a size or byte difference means not installed.
    // Without the resource, any readable file passes this step.
    if (haveResource && (installed.GetSize() != embedded.GetSize() ||
                         memcmp(installed.GetData(), embedded.GetData(), embedded.GetSize()) != 0))
        return _false;

    // Every listed key must exist under root; keyCount must not exceed the length of keys, since
    // keys[i] is read unchecked.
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
    // The count 3 must match the three entries of keys, all looked up under HKEY_CLASSES_ROOT.
    return IsPluginInstalled(L"TAVROGAMEOCX", L"\\Tavro\\tavrogame.ocx", HKEY_CLASSES_ROOT, keys, 3);
}

bool MicroClient::IsBrowserPluginInstalled()
{
    static const wchar_t* const keys[] = {L"SOFTWARE\\MozillaPlugins\\@tavro3d.local/TavroGame,version=1.0.0.1"};
    // One key, looked up under HKEY_CURRENT_USER rather than HKEY_CLASSES_ROOT.
    return IsPluginInstalled(L"TAVROGAMENPR", L"\\Tavro\\nptavrogame.dll", HKEY_CURRENT_USER, keys, 1);
}

} // namespace Tavro
