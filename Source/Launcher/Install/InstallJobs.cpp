// Installation and uninstallation, and the file jobs that retry while
// another process still holds a file.
#include <windows.h>
#include <mmsystem.h>

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Path.h"
#include "Common/StringFormatter.h"
#include "Launcher/Install/InstallJobs.h"
#include "Launcher/Install/DataFolder.h"
#include "Launcher/Install/InstallSettings.h"
#include "Platform/FileSystem.h"
#include "Platform/OwnedFolder.h"
#include "Platform/Registry.h"
#include "Platform/Shell.h"
#include "Platform/SystemInfo.h"

namespace Tavro
{

// Both publisher constants go into the uninstall entry, as its publisher, contact, about and help
// values.
const wchar_t* const _PUBLISHER_NAME = L"Tavro3D";
const wchar_t* const _PUBLISHER_ADDRESS = L"http://www.tavro3d.com/";

namespace
{

// The parent is opened first and the entry made beneath it as "Uninstall\<title>"; Uninstall later
// opens the full key and deletes the same subkey by title.
const wchar_t* const _UNINSTALL_PARENT = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const wchar_t* const _UNINSTALL_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The full form of a path for comparisons; the path itself when it has none.
String FullPath(StringPtr path)
{
    // Blanks and quotes are stripped first, so a quoted path from a command line compares equal to
    // the bare path.
    String plain(path);
    plain.Trim(StringPtr(L" \t"));
    plain.TrimQuotes();
    wchar_t full[MAX_PATH * 2];
    DWORD length = GetFullPathNameW(plain.Get(), MAX_PATH * 2, full, _null);
    // GetFullPathNameW returns 0 on failure and, when the buffer is too small, the size it would
    // need, so any length from the buffer size up means no full form fit; the trimmed text is used
    // then.
    if (length == 0 || length >= MAX_PATH * 2)
        return plain;
    return String(full);
}

bool SamePath(StringPtr a, StringPtr b)
{
    // Both sides go through FullPath and are compared ignoring case, so relative forms or quotes
    // do not make one file look like two.
    return StringPtr(FullPath(a)).EqualsNoCase(StringPtr(FullPath(b)));
}

// Dispatches one waiting message, so that a retry loop keeps the window alive.
void DispatchOneMessage()
{
    MSG message;
    if (PeekMessageW(&message, _null, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    else
    {
        // With no message waiting the retry loop pauses 10 ms instead of spinning on a held file.
        Sleep(10);
    }
}

bool SetText(const RegistryKey& key, const wchar_t* name, StringPtr text)
{
    // The size is in bytes and counts the terminating null, e.g. "open" takes (4 + 1) * 2 = 10
    // bytes.
    return key.SetValue(StringPtr(name), REG_SZ, text.Get(), (text.Length() + 1) * sizeof(wchar_t));
}

void WriteUninstallEntry(const InstallSettings& settings, StringPtr program)
{
    RegistryKey key = {HKEY_CURRENT_USER, KEY_READ | KEY_WRITE};
    if (!key.Open(StringPtr(_UNINSTALL_PARENT)))
        return;
    // The key object is reused: Create replaces mKey with the new subkey, so the parent handle is
    // kept here and closed at the end.
    HKEY parent = key.mKey;
    if (key.Create(StringPtr(StringFormatter::Format(L"Uninstall\\%ls", settings.mTitle.Get()))))
    {
        String quoted = StringFormatter::Format(L"\"%ls\"", program.Get());
        // This is the command the system runs to uninstall: the installed program started with
        // /uninstall.
        String uninstall = StringFormatter::Format(L"\"%ls\" /uninstall", program.Get());
        String folder = Path::GetDirectory(program, _true);
        SetText(key, L"DisplayName", StringPtr(settings.mTitle));
        SetText(key, L"UninstallString", StringPtr(uninstall));
        SetText(key, L"Publisher", StringPtr(_PUBLISHER_NAME));
        SetText(key, L"Contact", StringPtr(_PUBLISHER_NAME));
        SetText(key, L"URLInfoAbout", StringPtr(_PUBLISHER_ADDRESS));
        SetText(key, L"HelpLink", StringPtr(_PUBLISHER_ADDRESS));
        SetText(key, L"DisplayVersion", StringPtr(L"1.0"));
        SetText(key, L"InstallLocation", StringPtr(folder));
        SetText(key, L"DisplayIcon", StringPtr(quoted));
        _dword one = 1;
        key.SetValue(StringPtr(L"NoModify"), REG_DWORD, &one, sizeof(one));
        key.SetValue(StringPtr(L"NoRepair"), REG_DWORD, &one, sizeof(one));
        CloseRegistryKey(key.mKey);
    }
    CloseRegistryKey(parent);
}

// The URL protocol key; one that exists already is left as it is. The
// address a page hands over is one quoted argument.
void WriteUrlProtocol(const InstallSettings& settings, StringPtr program)
{
    RegistryKey key = {HKEY_CURRENT_USER, KEY_READ | KEY_WRITE};
    // Created when missing (a fresh profile may not have it yet).
    if (!key.Create(StringPtr(L"SOFTWARE\\Classes")))
        return;
    // As with classes, protocol and shell keep handles that each following Create replaces in
    // key.mKey; they are closed innermost first.
    HKEY classes = key.mKey;
    if (!key.Exists(StringPtr(settings.mUrlProtocol)) && key.Create(StringPtr(settings.mUrlProtocol)))
    {
        HKEY protocol = key.mKey;
        key.SetValue(StringPtr(L"URL Protocol"), REG_SZ, L"", sizeof(wchar_t));
        if (key.Create(StringPtr(L"shell")))
        {
            HKEY shell = key.mKey;
            SetText(key, L"", StringPtr(L"open"));
            if (key.Create(StringPtr(L"open\\command")))
            {
                // %% yields a literal percent sign, so the command reads "<program>" "%1" and the
                // shell puts the opened address in place of %1.
                SetText(key, L"", StringPtr(StringFormatter::Format(L"\"%ls\" \"%%1\"", program.Get())));
                CloseRegistryKey(key.mKey);
            }
            CloseRegistryKey(shell);
        }
        CloseRegistryKey(protocol);
    }
    CloseRegistryKey(classes);
}

String StartMenuLink(const InstallSettings& settings)
{
    return StringFormatter::Format(L"%ls\\%ls.lnk", GetStartMenuFolder().Get(), settings.mTitle.Get());
}

String DesktopLink(const InstallSettings& settings)
{
    return StringFormatter::Format(L"%ls\\%ls.lnk", GetDesktopFolder().Get(), settings.mTitle.Get());
}

void InstallActions(const InstallSettings& settings, StringPtr program)
{
    // Each action depends on its own setting; only the desktop shortcut is always handed to
    // DataFolder.
    if (settings.mAppAutoStart)
        SetAutoStart(program, StringPtr(settings.mTitle), StringPtr());
    if (settings.mInstallApp)
    {
        WriteUninstallEntry(settings, program);
        String folder = Path::GetDirectory(program, _true);
        CreateShortcut(program, StringPtr(folder), StringPtr(StartMenuLink(settings)), StringPtr(), StringPtr(),
                       program);
    }
    if (!settings.mUrlProtocol.IsEmpty())
        WriteUrlProtocol(settings, program);
    DataFolder::CreateDesktopShortcut(settings, StringPtr());
}

void Uninstall(const InstallSettings& settings)
{
    // The folder goes first; it is the current folder, which DeleteFolderWithMessages leaves
    // before removing it.
    DeleteFolderWithMessages(settings);
    RegistryKey key = {HKEY_CURRENT_USER, KEY_ALL_ACCESS};
    if (key.Open(StringPtr(_UNINSTALL_KEY)))
    {
        key.DeleteSubkey(StringPtr(settings.mTitle));
        CloseRegistryKey(key.mKey);
    }
    // Both links are deleted whether or not they were made; their names come from the title, so it
    // must match the one used when installing.
    DeleteFileForced(StringPtr(StartMenuLink(settings)));
    DeleteFileForced(StringPtr(DesktopLink(settings)));
}

// Installed location: the uninstall goes on in a temporary copy, which can
// remove the installed file. True once the copy was started.
bool HandOverUninstall(StringPtr own)
{
    // The copy lives in the temp folder under a "tavro-" name, outside the installed folder the
    // uninstall removes.
    String copy = GetTempFilePath(StringPtr(GetTempFolder()), StringPtr(L"tavro-"));
    if (copy.IsEmpty() || !CopyFileTo(own, StringPtr(copy)))
        return _false;
    String command = StringFormatter::Format(L"\"%ls\" /uninstall", copy.Get());
    LogTrace(L"[MC] Start process: %ls", command.Get());
    RunProcess(StringPtr(command), StringPtr());
    return _true;
}

} // namespace

String InstalledProgramPath(const InstallSettings& settings)
{
    return StringFormatter::Format(L"%ls\\%ls.exe", GetCurrentFolder().Get(), settings.mFileName.Get());
}

String SelfUpdatePath(const InstallSettings& settings, StringPtr md5)
{
    // Example: appName "Game", fileName "play" and digest D give
    // "<profile>\tavro\Game\play[D].exe"; an empty digest ends it in "play[].exe", the form
    // IsAcceptedDeleteTarget measures against.
    return StringFormatter::Format(L"%ls\\tavro\\%ls\\%ls[%ls].exe", GetUserProfileFolder().Get(),
                                   settings.mAppName.Get(), settings.mFileName.Get(), md5.Get());
}

bool IsMd5Text(StringPtr text)
{
    if (text.Length() != 32)
        return _false;
    for (_dword i = 0; i < 32; i++)
    {
        wchar_t c = text.Get()[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F')))
            return _false;
    }
    return _true;
}

bool IsAcceptedCopyTarget(const InstallSettings& settings, StringPtr path)
{
    if (settings.mFileName.IsEmpty())
        return _false;
    // The copy target must be the program file in the folder DataFolder::Find names, which need
    // not be InstalledProgramPath.
    String installed = StringFormatter::Format(L"%ls\\%ls.exe", DataFolder::Find(settings).Get(),
                                               settings.mFileName.Get());
    return SamePath(path, StringPtr(installed));
}

bool IsAcceptedDeleteTarget(const InstallSettings& settings, StringPtr path)
{
    if (settings.mFileName.IsEmpty())
        return _false;
    String full = FullPath(path);
    String prefix = FullPath(StringPtr(SelfUpdatePath(settings, StringPtr())));
    // prefix ends in "[].exe": the digest goes between the brackets.
    _dword stem = prefix.Length() - 5;
    if (full.Length() != prefix.Length() + 32 ||
        !StringPtr(full).StartsWith(StringPtr(prefix.SubString(0, stem)), _false) ||
        !StringPtr(full.PointerAt(stem + 32)).EqualsNoCase(StringPtr(L"].exe")))
        return _false;
    return IsMd5Text(StringPtr(full.SubString(stem, 32)));
}

// Writes the launcher's bytes over the installed program file unless it holds
// them already; false, logged, when they cannot be read or written.
static bool InstallProgramFile(StringPtr own, StringPtr program)
{
    // Identical files need no write, so a held but current program file is no failure.
    if (FilesAreEqual(own, program))
        return _true;
    MemBuffer bytes;
    if (!LoadFile(own, bytes) || !SaveMemBuffer(program, bytes))
    {
        LogFailure(L"[MC] Could not install %ls as %ls", own.Get(), program.Get());
        return _false;
    }
    return _true;
}

bool InstallOrUninstall(const InstallSettings& settings, StartStepMark markStep)
{
    String own = GetModulePath();
    String program = InstalledProgramPath(settings);
    // Run from elsewhere: uninstall here, or put the program file in place before the actions. Run
    // from the installed path: uninstalling goes to a temporary copy, otherwise only the actions
    // are redone.
    if (!SamePath(StringPtr(own), StringPtr(program)))
    {
        if (settings.mUninstallApp)
        {
            Uninstall(settings);
            // True although no process takes over: the uninstall is done and the run ends.
            return _true;
        }
        // Without a file name there is no program file to install: it would
        // be a file named ".exe".
        if (settings.mFileName.IsEmpty())
        {
            LogTrace(L"[MC] No program file name, nothing installed");
            return _false;
        }
        // Without the program file in place the install actions would name
        // a program that is missing or out of date: they wait for a start
        // that installs it.
        if (!InstallProgramFile(StringPtr(own), StringPtr(program)))
            return _false;
        if (markStep != _null)
            markStep(L"installed copy checked");
    }
    else if (settings.mUninstallApp)
        return HandOverUninstall(StringPtr(own));
    // Reached after a successful install, or from the installed path without uninstalling; the
    // actions always name the installed path. False: this run goes on.
    InstallActions(settings, StringPtr(program));
    return _false;
}

bool CopyAndRestart(const InstallSettings& settings, StringPtr target)
{
    // Only the installed program file may be overwritten, whatever the command line names.
    if (!IsAcceptedCopyTarget(settings, target))
    {
        LogFailure(L"[MC] Refused to copy over %ls", target.Get());
        return _false;
    }
    String own = GetModulePath();
    // The restarted target gets the passed-on arguments and "/delete <this module>", which
    // DeleteFileWithMessages accepts only for a self-update download path.
    String command = StringFormatter::Format(L"\"%ls\" %ls /delete %ls", target.Get(), settings.mPassArgs.Get(),
                                             own.Get());
    if (FilesAreEqual(StringPtr(own), target))
    {
        RunProcess(StringPtr(command), StringPtr());
        return _true;
    }
    MemBuffer bytes;
    if (!LoadFile(StringPtr(own), bytes))
        return _false;
    _dword start = timeGetTime();
    // The older launcher may still hold the target while it exits, so the write is retried for up
    // to _FILE_RETRY_LIMIT ms with messages flowing; unsigned subtraction keeps the elapsed time
    // right across a timeGetTime wrap.
    while (timeGetTime() - start < _FILE_RETRY_LIMIT)
    {
        if (SaveMemBuffer(target, bytes))
        {
            RunProcess(StringPtr(command), StringPtr());
            return _true;
        }
        DispatchOneMessage();
    }
    LogFailure(L"[MC] Could not copy over %ls", target.Get());
    return _false;
}

void DeleteFileWithMessages(const InstallSettings& settings, StringPtr path)
{
    if (path.Length() == 0)
        return;
    if (!IsAcceptedDeleteTarget(settings, path))
    {
        LogFailure(L"[MC] Refused to delete %ls", path.Get());
        return;
    }
    LogTrace(L"[MC] Deleting file: %ls", path.Get());
    _dword start = timeGetTime();
    // After _FILE_RETRY_LIMIT ms the loop gives up without a log, and the file may remain.
    while (timeGetTime() - start < _FILE_RETRY_LIMIT)
    {
        DeleteFileForced(path);
        if (!FileExists(path))
            return;
        DispatchOneMessage();
    }
}

void DeleteFolderWithMessages(const InstallSettings& settings)
{
    String folder = GetCurrentFolder();
    String temp = GetTempFolder();
    CreateDirectoryPath(StringPtr(temp));
    // Leaving the folder first: Windows cannot remove a directory that is a process's current
    // directory.
    SetCurrentDirectoryW(temp.Get());
    LogTrace(L"[MC] Deleting folder: %ls", folder.Get());
    if (!IsOwnedFolder(StringPtr(folder)))
    {
        // Not made by the launcher (install.inf or a "data" folder may point
        // anywhere): only what the launcher wrote goes.
        DataFolder::DeleteOwnFiles(StringPtr(folder), settings);
        return;
    }
    _dword start = timeGetTime();
    // Files inside may still be held, so the removal is retried for up to _FOLDER_RETRY_LIMIT ms;
    // after that the folder is left as it is.
    while (timeGetTime() - start < _FOLDER_RETRY_LIMIT)
    {
        RemoveDirectoryTree(StringPtr(folder));
        if (!DirectoryExists(StringPtr(folder)))
            return;
        DispatchOneMessage();
    }
}

} // namespace Tavro
