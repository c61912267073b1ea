// System information.
#include "Platform/SystemInfo.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <shlobj.h>
#include <cwchar>

#include "Common/Hash128.h"

namespace Tavro
{

// Room for the texts read from the system, in characters.
static const _dword _TEXT_CHARS = 1024;

// ---- Version and language ----

int OsVersionCodeFrom(_dword major, _dword minor)
{
    // Every 10.x maps to 8. The 5.x and 6.x ranges are offset so that the codes run on without
    // gaps: 5.1 gives 1 + 1 = 2, 6.1 gives 1 + 4 = 5, and 6.4 or 5.3 fall through to 0.
    if (major == 10)
        return 8;
    if (major == 5 && minor <= 2)
        return int(minor) + 1;
    if (major == 6 && minor <= 3)
        return int(minor) + 4;
    return 0;
}

bool GetOsVersion(_dword& major, _dword& minor)
{
    // GetVersionExW answers 6.2 on later systems to a program without a
    // compatibility manifest; the run-time library's own call does not.
    typedef LONG(WINAPI * RtlGetVersionFunction)(OSVERSIONINFOW*);
    // ntdll is loaded in every process, so it is looked up rather than loaded, and nothing is
    // released.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == _null)
        return _false;
    RtlGetVersionFunction rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (rtlGetVersion == _null)
        return _false;

    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    // The call returns an NTSTATUS; anything but 0 leaves major and minor untouched.
    if (rtlGetVersion(reinterpret_cast<OSVERSIONINFOW*>(&info)) != 0)
        return _false;
    major = info.dwMajorVersion;
    minor = info.dwMinorVersion;
    return _true;
}

int GetOsVersionCode()
{
    _dword major = 0, minor = 0;
    if (!GetOsVersion(major, minor))
        return 0;
    return OsVersionCodeFrom(major, minor);
}

int UiLanguageCodeFrom(_word languageId)
{
    switch (PRIMARYLANGID(languageId))
    {
    case LANG_ENGLISH:    return 1;
    // The whole id is compared, not just the primary language, so only 0x0804 gives 2; Chinese
    // (Taiwan), 0x0404, gives 3.
    case LANG_CHINESE:    return languageId == MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED) ? 2 : 3;
    case LANG_JAPANESE:   return 4;
    case LANG_KOREAN:     return 5;
    case LANG_MALAY:      return 6;
    case LANG_PORTUGUESE: return 7;
    case LANG_THAI:       return 8;
    case LANG_TURKISH:    return 9;
    case LANG_VIETNAMESE: return 10;
    case LANG_RUSSIAN:    return 11;
    case LANG_FRENCH:     return 12;
    default:              return 0;
    }
}

int GetUiLanguageCode()
{
    return UiLanguageCodeFrom(GetUserDefaultUILanguage());
}

// ---- Hardware address ----

String FindAdapterMacAddress(const _IP_ADAPTER_INFO* adapters, _dword hostAddress)
{
    for (const IP_ADAPTER_INFO* adapter = adapters; adapter != _null; adapter = adapter->Next)
    {
        // Only the first address of each adapter is compared; inet_addr gives the same network
        // byte order as the host address, so the values compare directly.
        if (inet_addr(adapter->IpAddressList.IpAddress.String) != hostAddress)
            continue;
        const BYTE* bytes = adapter->Address;
        // Six bytes as two hex digits each, with five colons, take 17 characters, plus the
        // terminator.
        wchar_t text[18];
        swprintf(text, 18, L"%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", bytes[0], bytes[1], bytes[2], bytes[3],
                 bytes[4], bytes[5]);
        return String(text);
    }
    return String();
}

// The first address of this host's name, in network byte order.
static bool GetHostAddress(_dword& address)
{
    // Winsock stays started for the rest of the process.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return _false;

    char name[_TEXT_CHARS];
    // The host name is narrow text, so the buffer is sized in bytes with sizeof.
    if (gethostname(name, sizeof(name)) != 0)
        return _false;
    hostent* host = gethostbyname(name);
    // Only an IPv4 entry is accepted, so the first address holds the four bytes that are read as
    // in_addr.
    if (host == _null || host->h_addrtype != AF_INET || host->h_addr_list[0] == _null)
        return _false;
    address = reinterpret_cast<const in_addr*>(host->h_addr_list[0])->s_addr;
    return _true;
}

String GetMacAddress()
{
    _dword hostAddress = 0;
    if (!GetHostAddress(hostAddress))
        return String();

    ULONG size = 0;
    // The first call, with no buffer, only reports the size needed; any answer but
    // ERROR_BUFFER_OVERFLOW means there is nothing to list.
    if (GetAdaptersInfo(_null, &size) != ERROR_BUFFER_OVERFLOW || size == 0)
        return String();
    // The list is made of IP_ADAPTER_INFO records: keep the block aligned for them.
    IP_ADAPTER_INFO* adapters = static_cast<IP_ADAPTER_INFO*>(HeapAlloc(GetProcessHeap(), 0, size));
    if (adapters == _null)
        return String();
    String result;
    // Once allocated, the block is freed on every path, whether or not the second call succeeds.
    if (GetAdaptersInfo(adapters, &size) == ERROR_SUCCESS)
        result = FindAdapterMacAddress(adapters, hostAddress);
    HeapFree(GetProcessHeap(), 0, adapters);
    return result;
}

// ---- Process ----

String GetModulePath()
{
    wchar_t path[_TEXT_CHARS];
    DWORD length = GetModuleFileNameW(_null, path, _TEXT_CHARS);
    // A path that filled the buffer was cut short.
    if (length == 0 || length >= _TEXT_CHARS)
        return String();
    return String(path, length);
}

_qword GetPerformanceCounter()
{
    LARGE_INTEGER counter;
    if (!QueryPerformanceCounter(&counter))
        return 0;
    return _qword(counter.QuadPart);
}

float CounterToMilliseconds(_qword start, _qword end)
{
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0)
        return 0.0f;
    // The difference is signed, so that an end before the start is negative.
    double ticks = double(int64_t(end - start));
    // Example: with a frequency of 10,000,000 and 25,000 ticks, 25,000 / 10,000,000 * 1000 gives
    // 2.5 ms.
    return float(ticks / double(frequency.QuadPart) * 1000.0);
}

// ---- Environment ----

bool SetEnvironmentNumber(StringPtr name, _dword value)
{
    return SetEnvironmentVariableW(name.Get(), FormatHex32(value).Get()) != FALSE;
}

bool GetEnvironmentText(StringPtr name, String& value)
{
    wchar_t text[_TEXT_CHARS + 1];
    // The room is one more than _TEXT_CHARS, so a value of exactly 1024 characters fits with its
    // terminator; on success the count excludes the terminator.
    DWORD length = GetEnvironmentVariableW(name.Get(), text, _TEXT_CHARS + 1);
    // 0: unset or empty; above the room: the size the value would need.
    if (length == 0 || length > _TEXT_CHARS)
        return _false;
    value.Assign(StringPtr(text), length);
    return _true;
}

bool GetEnvironmentNumber(StringPtr name, _dword& value)
{
    String text;
    if (!GetEnvironmentText(name, text))
        return _false;
    // True once the text was read; the number is whatever ParseHex32 makes of it.
    ParseHex32(text, value);
    return _true;
}

// ---- Folders ----

static String GetSpecialFolder(int folder)
{
    wchar_t path[MAX_PATH + 1] = {};
    if (!SHGetSpecialFolderPathW(_null, path, folder, FALSE))
        return String();
    return String(path);
}

String GetDesktopFolder()
{
    return GetSpecialFolder(CSIDL_DESKTOPDIRECTORY);
}

String GetUserProfileFolder()
{
    return GetSpecialFolder(CSIDL_PROFILE);
}

String GetAppDataFolder()
{
    return GetSpecialFolder(CSIDL_APPDATA);
}

String GetLocalAppDataFolder()
{
    return GetSpecialFolder(CSIDL_LOCAL_APPDATA);
}

String GetStartMenuFolder()
{
    return GetSpecialFolder(CSIDL_STARTMENU);
}

String GetTempFolder()
{
    wchar_t path[_TEXT_CHARS];
    // On success the count excludes the terminator; when the room is too small it is the size
    // needed, terminator included, so >= catches both a full buffer and an overflow.
    DWORD length = GetTempPathW(_TEXT_CHARS, path);
    if (length == 0 || length >= _TEXT_CHARS)
        return String();
    String result(path, length);
    result.TrimRightChar(L'\\');
    return result;
}

} // namespace Tavro
