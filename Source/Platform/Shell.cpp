// Shell links, processes and the autostart entry.
#include "Platform/Shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wchar.h>

#include "Common/Array.h"
#include "Common/StringFormatter.h"
#include "Platform/SystemInfo.h"

namespace Tavro
{

// ---- Shell links ----

// Fills the link and saves it; true when it was saved.
static bool SaveShortcut(IShellLinkW* link, StringPtr target, StringPtr workingFolder,
                         StringPtr linkPath, StringPtr description, StringPtr arguments,
                         StringPtr iconPath)
{
    IPersistFile* file = _null;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))))
        return _false;
    link->SetPath(target.Get());
    link->SetArguments(arguments.Get());
    link->SetDescription(description.Get());
    link->SetWorkingDirectory(workingFolder.Get());
    if (iconPath.Length() != 0)
        link->SetIconLocation(iconPath.Get(), 0);
    bool saved = SUCCEEDED(file->Save(linkPath.Get(), TRUE));
    file->Release();
    return saved;
}

// The longest text of a link field read back for comparison.
const int _LINK_FIELD_CHARS = 2 * MAX_PATH;

// True when one field read back, cut off or not, is exactly the text.
static bool FieldIs(const wchar_t* read, StringPtr text)
{
    const wchar_t* wanted = text.Get() != _null ? text.Get() : L"";
    return wcsncmp(read, wanted, _LINK_FIELD_CHARS) == 0 && wcslen(wanted) < (size_t) _LINK_FIELD_CHARS;
}

// True when the link loaded into the object says what would be written:
// the same target, arguments, description, working folder and icon.
static bool LinkSays(IShellLinkW* link, StringPtr target, StringPtr workingFolder, StringPtr description,
                     StringPtr arguments, StringPtr iconPath)
{
    wchar_t text[_LINK_FIELD_CHARS];
    text[0] = 0;
    if (FAILED(link->GetPath(text, _LINK_FIELD_CHARS, _null, SLGP_RAWPATH)) || !FieldIs(text, target))
        return _false;
    text[0] = 0;
    if (FAILED(link->GetArguments(text, _LINK_FIELD_CHARS)) || !FieldIs(text, arguments))
        return _false;
    text[0] = 0;
    if (FAILED(link->GetDescription(text, _LINK_FIELD_CHARS)) || !FieldIs(text, description))
        return _false;
    text[0] = 0;
    if (FAILED(link->GetWorkingDirectory(text, _LINK_FIELD_CHARS)) || !FieldIs(text, workingFolder))
        return _false;
    text[0] = 0;
    int index = 0;
    if (FAILED(link->GetIconLocation(text, _LINK_FIELD_CHARS, &index)) || !FieldIs(text, iconPath))
        return _false;
    return iconPath.Length() == 0 || index == 0;
}

// True when a link file already at linkPath says what would be written.
static bool ShortcutIsCurrent(StringPtr target, StringPtr workingFolder, StringPtr linkPath,
                              StringPtr description, StringPtr arguments, StringPtr iconPath)
{
    if (GetFileAttributesW(linkPath.Get()) == INVALID_FILE_ATTRIBUTES)
        return _false;
    IShellLinkW* link = _null;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, _null, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return _false;
    bool current = _false;
    IPersistFile* file = _null;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))))
    {
        current = SUCCEEDED(file->Load(linkPath.Get(), STGM_READ)) &&
                  LinkSays(link, target, workingFolder, description, arguments, iconPath);
        file->Release();
    }
    link->Release();
    return current;
}

bool CreateShortcut(StringPtr target, StringPtr workingFolder, StringPtr linkPath,
                    StringPtr description, StringPtr arguments, StringPtr iconPath)
{
    // A thread already in the multi-threaded apartment refuses this call but
    // can still create the object; only a successful call is balanced.
    bool initialized = SUCCEEDED(CoInitialize(_null));

    // Saving a link costs far more than reading one (the shell is told of
    // the new file): a link that already says the same is kept as it is.
    bool saved = ShortcutIsCurrent(target, workingFolder, linkPath, description, arguments, iconPath);
    IShellLinkW* link = _null;
    if (!saved && SUCCEEDED(CoCreateInstance(CLSID_ShellLink, _null, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                             reinterpret_cast<void**>(&link))))
    {
        saved = SaveShortcut(link, target, workingFolder, linkPath, description, arguments, iconPath);
        link->Release();
    }

    if (initialized)
        CoUninitialize();
    return saved;
}

// ---- Processes ----

bool RunProcess(StringPtr commandLine, StringPtr workingFolder)
{
    if (commandLine.Length() == 0)
        return _false;
    // The system may write into the command line, so it gets a copy of its own.
    String line(commandLine);
    if (line.Capacity() == 0)
        return _false;

    STARTUPINFOW startup = {};
    startup.cb      = sizeof(startup);
    startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
    PROCESS_INFORMATION process = {};
    const wchar_t* folder = workingFolder.Length() != 0 ? workingFolder.Get() : _null;
    if (!CreateProcessW(_null, line.PointerAt(0), _null, _null, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        _null, folder, &startup, &process))
        return _false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return _true;
}

// ---- Shell execution ----

// ShellExecuteExW; the process handle that the flags may bring is closed.
static bool Execute(const wchar_t* verb, StringPtr file, StringPtr parameters, ULONG flags, int show)
{
    SHELLEXECUTEINFOW info = {};
    info.cbSize       = sizeof(info);
    info.fMask        = flags;
    info.lpVerb       = verb;
    info.lpFile       = file.Get();
    info.lpParameters = parameters.Get();
    info.nShow        = show;
    if (!ShellExecuteExW(&info))
        return _false;
    if (info.hProcess != _null)
        CloseHandle(info.hProcess);
    return _true;
}

bool ShellExecuteElevated(StringPtr file, StringPtr parameters)
{
    _dword major = 0, minor = 0;
    if (!GetOsVersion(major, minor))
        return _false;
    return Execute(major >= 6 ? L"runas" : L"open", file, parameters, 0, SW_HIDE);
}

// The word in double quotation marks, appended to text.
static void AppendQuoted(String& text, StringPtr word)
{
    text.AppendText(L"\"");
    text.AppendPtr(word);
    text.AppendText(L"\"");
}

bool ShellOpenCommandLine(StringPtr commandLine)
{
    Array<String> words;
    StringFormatter::SplitWords(commandLine, words);
    if (words.GetLength() == 0)
        return _false;

    String file;
    AppendQuoted(file, words[0]);
    String parameters;
    for (_dword i = 1; i < words.GetLength(); i++)
    {
        parameters.AppendText(L" ");
        AppendQuoted(parameters, words[i]);
    }
    return Execute(L"open", file, parameters, SEE_MASK_NOCLOSEPROCESS, SW_SHOWNORMAL);
}

bool ShellOpen(StringPtr file, StringPtr parameters)
{
    return Execute(_null, file, parameters, SEE_MASK_NOCLOSEPROCESS, SW_SHOWNORMAL);
}

bool ShellApplyVerb(StringPtr verb, StringPtr file)
{
    return Execute(verb.Get(), file, StringPtr(), SEE_MASK_FLAG_NO_UI, SW_HIDE);
}

// ---- Autostart ----

bool SetAutoStart(StringPtr program, StringPtr valueName, StringPtr arguments)
{
    HKEY key = _null;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                      KEY_WRITE, &key) != ERROR_SUCCESS)
        return _false;

    String data;
    AppendQuoted(data, program);
    data.AppendText(L" ");
    data.AppendPtr(arguments);
    // The size is in bytes and counts the terminator.
    DWORD size = (data.Length() + 1) * sizeof(wchar_t);
    bool written = RegSetValueExW(key, valueName.Get(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(data.Get()), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

} // namespace Tavro
