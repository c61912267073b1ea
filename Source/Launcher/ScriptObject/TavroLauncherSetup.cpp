// TavroLauncher: start-up, installation, downloads and the environment.
#include <windows.h>

#include "Common/Compression.h"
#include "Common/IniReader.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/OwnFiles.h"
#include "Common/Path.h"
#include "Common/StringFormatter.h"
#include "Launcher/Install/BareName.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/App/LauncherMessages.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/Net/NetworkJobs.h"
#include "Launcher/Install/PreloadPack.h"
#include "Launcher/ScriptObject/TavroLauncher.h"
#include "Platform/FileSystem.h"
#include "Platform/MacAddressLookup.h"
#include "Platform/Registry.h"
#include "Platform/SystemInfo.h"

namespace Tavro
{


namespace
{

// Reads the launcher's resource and writes it to target as the plain
// library: a compressed block is decompressed, plain bytes pass unchanged.
// The loading step takes local files as they are, so a compressed library
// would never load.
bool WriteLoaderFile(StringPtr name, StringPtr target)
{
    // The steps run in order and stop at the first failure, so nothing is saved when the resource
    // is missing or cannot be decompressed. All three failures produce the same log line.
    MemBuffer library;
    if (!LoadResourceFile(name, library) || !Compression::DecompressBuffer(library) ||
        !SaveMemBuffer(target, library))
    {
        LogError(L"[MC] Failed to create loader file %ls", target.Get());
        return _false;
    }
    return _true;
}

// Leaves field as it was unless IsSetText accepts value. This is a stricter test than the length
// check in AssignIfNotEmpty.
void AssignIfSet(String& field, StringPtr value)
{
    if (TavroLauncher::IsSetText(value))
        field.Assign(value);
}

void AssignIfNotEmpty(String& field, StringPtr value)
{
    if (value.Length() != 0)
        field.Assign(value);
}

// Capacity in characters of every stack path buffer below, both source and target.
const _dword _PRELOAD_PATH_CHARS = 2048;

// The file of that name in the preload folder (source) and in the data
// folder (target), each _PRELOAD_PATH_CHARS long; false when either would
// lead out of its folder.
bool PreloadPaths(StringPtr preload, StringPtr data, StringPtr name, wchar_t* source, wchar_t* target)
{
    // The source path is built first; when it fails, the && skips building the target.
    return Path::CombinePathConfined(source, _PRELOAD_PATH_CHARS, preload, name) != _null &&
           Path::CombinePathConfined(target, _PRELOAD_PATH_CHARS, data, name) != _null;
}

// Copies a preloaded file into the data folder; false, logged, when the
// copy fails.
bool CopyPreloadTo(StringPtr source, StringPtr target)
{
    if (CopyFileTo(source, target))
        return _true;
    LogFailure(L"[MC] Could not copy preloaded %ls to %ls", source.Get(), target.Get());
    return _false;
}

// Copies the file of that name from the preload folder into the data
// folder when it is there; false when it is there and cannot be copied.
bool CopyPreloadFile(StringPtr preload, StringPtr data, StringPtr name)
{
    wchar_t source[_PRELOAD_PATH_CHARS];
    wchar_t target[_PRELOAD_PATH_CHARS];
    // A path that would leave its folder, or a source that is not there, counts as success, since
    // there is nothing to copy.
    if (!PreloadPaths(preload, data, name, source, target) || !FileExists(StringPtr(source)))
        return _true;
    return CopyPreloadTo(StringPtr(source), StringPtr(target));
}

// Path without leading and trailing blanks.
String TrimBlanks(StringPtr path)
{
    String trimmed(path);
    trimmed.Trim(StringPtr(L" "));
    return trimmed;
}

} // namespace

// Builds the data folder, a backslash, then the file-name part of name. Unlike SetLoader, it never
// adds a data subfolder for mUseCurrentPath.
String TavroLauncher::LoaderTarget(MicroClient* client, StringPtr name)
{
    String target = client->GetDataFolder();
    target.AppendText(L"\\");
    target.AppendString(Path::GetFileName(name, _true, _false));
    return target;
}

// ---- start-up and run mode ----

void TavroLauncher::Abort()
{
    // Only raises the flag; whatever reads mAbort does the stopping.
    MicroClient* client = Client();
    if (client != _null)
        client->mAbort = 1;
}

void TavroLauncher::SetLoader(StringPtr name, bool overwrite)
{
    MicroClient* client = Client();
    if (client == _null || name.Length() == 0)
        return;
    String target = client->GetDataFolder();
    target.AppendText(L"\\");
    if (client->mInstallSettings.mUseCurrentPath)
    {
        // The folder checked and created is the relative path data, resolved against the current
        // directory.
        if (!DirectoryExists(StringPtr(L"data")))
            CreateDirectoryPath(StringPtr(L"data"));
        target.AppendText(L"data\\");
    }
    target.AppendString(Path::GetFileName(name, _true, _false));
    // An existing loader file is kept unless overwrite is set.
    if (FileExists(StringPtr(target)) && !overwrite)
        return;
    // The resource is loaded here only to see that it exists. WriteLoaderFile loads it again.
    MemBuffer probe;
    if (!LoadResourceFile(name, probe))
        return;
    // mLoaderPath changes only when overwrite is set; a fresh file written without overwrite
    // leaves the old path.
    if (WriteLoaderFile(name, StringPtr(target)) && overwrite)
        client->mLoaderPath = target;
}

void TavroLauncher::StartLoader(StringPtr name, StringPtr a1, StringPtr a2, StringPtr a3, StringPtr a4,
                                StringPtr a5, StringPtr a6, StringPtr a7, StringPtr a8, StringPtr a9)
{
    MicroClient* client = Client();
    if (client == _null || name.Length() == 0)
        return;
    // Selects the local stage before the library is written.
    client->mStage = MicroClient::_STAGE_LOCAL;
    String target = LoaderTarget(client, name);
    WriteLoaderFile(name, StringPtr(target));
    // Set whatever WriteLoaderFile returned.
    client->mLoaderPath = target;
    // Empty arguments are skipped and the rest keep their order: a1 "x", a2 "", a3 "y" adds x then
    // y. mLoaderArgs is appended to and not cleared here, so repeated calls add up.
    StringPtr arguments[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
    for (StringPtr argument : arguments)
        if (argument.Length() != 0)
            client->mLoaderArgs.Add(String(argument));
}

void TavroLauncher::CopyTo(StringPtr path)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    // CopyTo and DeleteOldFile share mRunMode and mRunModePath, so the later call replaces the
    // earlier one.
    client->mRunMode = MicroClient::_RUN_COPY;
    client->mRunModePath = TrimBlanks(path);
}

void TavroLauncher::DeleteOldFile(StringPtr path)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    client->mRunMode = MicroClient::_RUN_DELETE;
    client->mRunModePath = TrimBlanks(path);
}

void TavroLauncher::CheckMC(StringPtr launcherURL, StringPtr md5URL)
{
    MicroClient* client = Client();
    // Both URLs must pass IsSetText, otherwise neither is stored.
    if (client == _null || !IsSetText(launcherURL) || !IsSetText(md5URL))
        return;
    client->mInstallSettings.mMcURL.Assign(launcherURL);
    client->mInstallSettings.mMcMd5URL.Assign(md5URL);
}

// ---- installation ----

void TavroLauncher::InstallApp()
{
    MicroClient* client = Client();
    if (client != _null)
        client->mInstallSettings.mInstallApp = 1;
}

void TavroLauncher::UninstallApp()
{
    MicroClient* client = Client();
    if (client != _null)
        client->mInstallSettings.mUninstallApp = 1;
}

void TavroLauncher::CreateShortcut(StringPtr, _dword flags)
{
    MicroClient* client = Client();
    // A zero flags value becomes 1, so every call requests some shortcut. The first parameter is
    // not used.
    if (client != _null)
        client->mInstallSettings.mShortcutFlags = flags != 0 ? flags : 1;
}

void TavroLauncher::SetupPlugin(StringPtr url)
{
    MicroClient* client = Client();
    if (client != _null)
        AssignIfSet(client->mPluginURL, url);
}

// ---- downloads and reports ----

void TavroLauncher::ReportChannel(StringPtr url)
{
    MicroClient* client = Client();
    if (client != _null)
        AssignIfSet(client->mReportURL, url);
}

void TavroLauncher::Download(StringPtr url, StringPtr name, StringPtr registryKey)
{
    MicroClient* client = Client();
    if (client == _null || !IsSetText(url))
        return;
    RegistryKey user = {HKEY_CURRENT_USER, KEY_READ};
    // When the key already exists under HKEY_CURRENT_USER, mHallURL and mHallName stay untouched.
    // A null key is passed as empty text.
    if (user.Exists(registryKey.Get() != _null ? registryKey : StringPtr(L"")))
        return;
    client->mHallURL.Assign(url);
    client->mHallName.Assign(name);
}

void TavroLauncher::SetInfoServer(StringPtr templateText, StringPtr name1, StringPtr name2, StringPtr statusLabel,
                                  StringPtr status, StringPtr signText)
{
    MicroClient* client = Client();
    // Only templateText is checked. The labels and sign text are assigned as given, so empty
    // values overwrite earlier ones.
    if (client == _null || !IsSetText(templateText))
        return;
    client->mInfoServerTemplate.Assign(templateText);
    client->mServerDataLabels.mName1.Assign(name1);
    client->mServerDataLabels.mName2.Assign(name2);
    client->mServerDataLabels.mStatusLabel.Assign(statusLabel);
    client->mServerDataLabels.mExpectedStatus.Assign(status);
    client->mInfoServerSignText.Assign(signText);
}

// ---- questions and cache ----

void TavroLauncher::SetCleanCachePrompt(StringPtr caption, StringPtr question)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    // Assigned even when empty, unlike SetPrompts, which keeps the previous text for an empty
    // argument.
    client->mPromptCaption.Assign(caption);
    client->mCleanCachePrompt.Assign(question);
}

void TavroLauncher::SetPrompts(StringPtr exit, StringPtr vipLine, StringPtr bossKey, StringPtr switchServer)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    AssignIfNotEmpty(client->mExitPrompt, exit);
    AssignIfNotEmpty(client->mVipLineText, vipLine);
    AssignIfNotEmpty(client->mBossKeyPrompt, bossKey);
    AssignIfNotEmpty(client->mSwitchServerPrompt, switchServer);
}

void TavroLauncher::CleanCache()
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    // With frame 3 present, the question goes to that frame and this call returns at once, without
    // waiting for the answer.
    if (client->mFrames[3] != _null)
    {
        // The answer arrives as MSG_CONFIRM.
        client->ShowFrame(3, 0, 0, _true, StringPtr(), StringPtr(client->mCleanCachePrompt),
                          MicroClient::_PROMPT_CLEAN_CACHE);
        return;
    }
    // Guards against re-entry: a second call while the modal question is open returns here.
    if (client->mPromptKind == MicroClient::_PROMPT_CLEAN_CACHE)
        return;
    client->mPromptKind = MicroClient::_PROMPT_CLEAN_CACHE;
    HWND owner = _null;
    FrameWindow* frame = client->mFrames[0];
    // The owner is the page window when there is one, else the frame window; it is null without
    // frame 0.
    if (frame != _null)
        owner = frame->mPage != _null ? frame->mPage : frame->mWindow;
    // Without an mAsk callback nothing is asked and the cache is not cleaned.
    if (sLauncherCalls.mAsk != _null &&
        sLauncherCalls.mAsk(owner, client->mCleanCachePrompt.Get(), client->mPromptCaption.Get(),
                            MB_YESNO | MB_ICONQUESTION) == IDYES)
        client->CleanCache();
    // Reset whatever the answer, so the next call can ask again.
    client->mPromptKind = MicroClient::_PROMPT_NONE;
}

// ---- direct services ----

String TavroLauncher::GetIniValue(StringPtr file, StringPtr section, StringPtr key)
{
    IniReader reader;
    String value;
    // A missing file, a missing key and a key with an empty value all give an empty string.
    if (!LoadFile(file, reader))
        return String();
    // Runs after loading and before any GetValue, so values are read in the detected encoding.
    reader.DetectEncoding();
    if (!reader.GetValue(section, key, value))
        return String();
    return value;
}

void TavroLauncher::SetEnvironment(StringPtr name, StringPtr value)
{
    // An empty name is ignored. A null value is passed as empty text, because
    // SetEnvironmentVariableW takes null as deleting the variable.
    if (name.Length() != 0)
        SetEnvironmentVariableW(name.Get(), value.Get() != _null ? value.Get() : L"");
}

String TavroLauncher::GetMACAddress()
{
    // The look-up runs on a worker, once for the run; the script's call
    // waits for it no longer than a short request may take.
    MacAddressLookup& lookup = NetworkJobs::sInstance.mMacLookup;
    // Later calls do not start the look-up again.
    lookup.StartOnce();
    if (!lookup.Wait(NetworkJobs::_REQUEST_TIMEOUT))
    {
        LogTrace(L"[MC] MAC address not known after %u ms", (unsigned) NetworkJobs::_REQUEST_TIMEOUT);
        // A timeout gives an empty string, the same as an address that could not be found.
        return String();
    }
    return lookup.Take();
}

// ---- the hall client and preloaded packs ----

bool TavroLauncher::CreateTencentClient(StringPtr argument)
{
    MicroClient* client = Client();
    // False when there is no client or CreateHallClient fails.
    return client != _null && client->CreateHallClient(argument);
}

bool TavroLauncher::InstallPreloadPack(StringPtr folder, StringPtr name)
{
    MicroClient* client = Client();
    // Both folder and name must pass BareName::Accept before any path is built.
    if (client == _null || !BareName::Accept(L"preload folder", folder) || !BareName::Accept(L"preload pack", name))
        return _false;
    String data = client->GetDataFolder();
    // The preload folder is resolved against the launcher module's own directory, not the data
    // folder.
    String base = Path::GetDirectory(StringPtr(GetModulePath()), _true);
    wchar_t preload[_PRELOAD_PATH_CHARS];
    if (Path::CombinePathConfined(preload, _PRELOAD_PATH_CHARS, StringPtr(base), folder) == _null)
        return _false;
    // A file that cannot be copied fails the call; the others are still copied.
    bool copied =
        CopyPreloadFile(StringPtr(preload), StringPtr(data), StringPtr(OwnFile::Name(OwnFile::_LOADER_LIBRARY)));
    // Name pack1 gives pack1.tob, pack1.toc and pack1.tod.
    String tob = StringFormatter::Format(L"%ls.tob", name.Get());
    String toc = StringFormatter::Format(L"%ls.toc", name.Get());
    // Each copy is called before && copied, so a failed earlier copy does not skip the later ones.
    copied = CopyPreloadFile(StringPtr(preload), StringPtr(data), StringPtr(tob)) && copied;
    copied = CopyPreloadFile(StringPtr(preload), StringPtr(data), StringPtr(toc)) && copied;

    String tod = StringFormatter::Format(L"%ls.tod", name.Get());
    wchar_t source[_PRELOAD_PATH_CHARS];
    wchar_t target[_PRELOAD_PATH_CHARS];
    // A .tod path that leaves its folder fails the whole call, even when the other copies
    // succeeded.
    if (!PreloadPaths(StringPtr(preload), StringPtr(data), StringPtr(tod), source, target))
        return _false;
    // Without a .tod in the preload folder, the result is that of the three copies.
    if (!FileExists(StringPtr(source)))
        return copied;
    if (!FileExists(StringPtr(target)))
        return CopyPreloadTo(StringPtr(source), StringPtr(target)) && copied;
    // An existing .tod in the data folder is merged with the preloaded one instead of being
    // replaced.
    return MergePreloadPack(StringPtr(source), StringPtr(target), StringPtr(data)) && copied;
}

} // namespace Tavro
