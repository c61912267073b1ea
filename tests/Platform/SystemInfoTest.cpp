// System information.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <string>

#include "Platform/SystemInfo.h"

using namespace Tavro;

// OsVersionCodeFrom turns a major and minor version into a small code. Pairs 5.0 to 5.2 give 1 to
// 3, 6.0 to 6.3 give 4 to 7, and major 10 gives 8 for both minors shown. Every other pair gives 0,
// including 5.3, 6.4 and majors 4, 11 and 0.
TEST(SystemInfo, OsVersionCodeMapping)
{
    struct Case
    {
        _dword major, minor;
        int    code;
    };
    const Case cases[] = {
        {5, 0, 1}, {5, 1, 2}, {5, 2, 3}, {5, 3, 0},  {6, 0, 4},  {6, 1, 5}, {6, 2, 6},
        {6, 3, 7}, {6, 4, 0}, {10, 0, 8}, {10, 7, 8}, {4, 0, 0},  {11, 0, 0}, {0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OsVersionCodeFrom(c.major, c.minor), c.code) << c.major << "." << c.minor;
}

TEST(SystemInfo, OsVersionIsTheRunningSystems)
{
    _dword major = 0, minor = 0;
    ASSERT_TRUE(GetOsVersion(major, minor));
    // The kernel's own record of the version, which no compatibility shim
    // rewrites.
    const volatile ULONG* shared = reinterpret_cast<const volatile ULONG*>(0x7FFE0000);
    EXPECT_EQ(major, shared[0x26C / 4]);
    EXPECT_EQ(minor, shared[0x270 / 4]);
    EXPECT_EQ(GetOsVersionCode(), OsVersionCodeFrom(major, minor));
    // A nonzero code shows that the running system is one of the versions OsVersionCodeFrom knows.
    EXPECT_NE(GetOsVersionCode(), 0);
}

TEST(SystemInfo, UiLanguageCodeMapping)
{
    struct Case
    {
        _word id;
        int   code;
    };
    // Codes 1, 3, 7 and 12 each come from more than one id. 0x0407, 0x0410 and 0 all give 0, so an
    // id outside the mapping gives 0.
    const Case cases[] = {
        {0x0409, 1},  {0x0809, 1}, {0x0804, 2}, {0x0404, 3}, {0x0C04, 3},  {0x1004, 3},
        {0x7C04, 3},  {0x0004, 3}, {0x0411, 4}, {0x0412, 5}, {0x043E, 6},  {0x0416, 7},
        {0x0816, 7},  {0x041E, 8}, {0x041F, 9}, {0x042A, 10}, {0x0419, 11}, {0x040C, 12},
        {0x0C0C, 12}, {0x0407, 0}, {0x0000, 0}, {0x0410, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UiLanguageCodeFrom(c.id), c.code) << std::hex << c.id;
}

namespace
{

// An adapter record with its first address text and hardware address.
IP_ADAPTER_INFO MakeAdapter(const char* address, const BYTE (&hardware)[6])
{
    IP_ADAPTER_INFO adapter;
    // Zeroed first, so the adapter's Next, its address list's Next and every unset field are null
    // or empty.
    memset(&adapter, 0, sizeof(adapter));
    // Only the first address of the list is set; the test links any further addresses and adapters
    // itself.
    strcpy(adapter.IpAddressList.IpAddress.String, address);
    memcpy(adapter.Address, hardware, 6);
    adapter.AddressLength = 6;
    return adapter;
}

} // namespace

TEST(SystemInfo, AdapterMatchingTakesTheFirstAdapterWithTheHostAddress)
{
    const BYTE macA[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
    const BYTE macB[6] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    const BYTE macC[6] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54};
    IP_ADAPTER_INFO a = MakeAdapter("10.0.0.5", macA);
    IP_ADAPTER_INFO b = MakeAdapter("192.168.1.7", macB);
    IP_ADAPTER_INFO c = MakeAdapter("192.168.1.7", macC);
    // A second address of an adapter does not count.
    IP_ADDR_STRING second;
    memset(&second, 0, sizeof(second));
    strcpy(second.IpAddress.String, "172.16.0.1");
    a.IpAddressList.Next = &second;
    // The chain is a, then b, then c. b and c share one host address, so the first of them must
    // win.
    a.Next = &b;
    b.Next = &c;

    struct Case
    {
        const char*    host;
        const wchar_t* mac;
    };
    const Case cases[] = {
        {"10.0.0.5", L"00:11:22:AA:BB:CC"},
        {"192.168.1.7", L"0A:0B:0C:0D:0E:0F"},
        {"172.16.0.1", L""},
        {"8.8.8.8", L""},
    };
    for (const Case& k : cases)
        EXPECT_STREQ(FindAdapterMacAddress(&a, inet_addr(k.host)).Get(), k.mac) << k.host;
    // A null adapter list gives an empty string rather than failing.
    EXPECT_STREQ(FindAdapterMacAddress(nullptr, inet_addr("10.0.0.5")).Get(), L"");
}

TEST(SystemInfo, MacAddressIsEmptyOrSixHexPairs)
{
    String mac = GetMacAddress();
    if (mac.IsEmpty())
        return; // this machine's host name may have no adapter of its own
    // 17 characters: six two-digit upper-case hex pairs and five colons. A colon sits wherever i %
    // 3 == 2, that is at 2, 5, 8, 11 and 14.
    ASSERT_EQ(mac.Length(), 17u) << mac.Get();
    for (_dword i = 0; i < mac.Length(); i++)
    {
        wchar_t c = mac.GetCharAt(i);
        if (i % 3 == 2)
            EXPECT_EQ(c, L':') << mac.Get();
        else
            EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')) << mac.Get();
    }
}

TEST(SystemInfo, ModulePathIsThisProgram)
{
    String path = GetModulePath();
    // More than two characters with a drive colon at index 1: an absolute path such as C:\...
    ASSERT_GT(path.Length(), 2u);
    EXPECT_EQ(path.GetCharAt(1), L':');
    std::wstring text(path.Get());
    std::wstring name = L"\\platform_systeminfotest.exe";
    // Lower-cased so the program name matches whatever case the path is reported in.
    for (wchar_t& c : text)
        c = towlower(c);
    EXPECT_EQ(text.substr(text.size() - name.size()), name) << path.Get();
}

TEST(SystemInfo, CounterRunsForwardAndConvertsToMilliseconds)
{
    _qword first = GetPerformanceCounter();
    _qword second = GetPerformanceCounter();
    EXPECT_NE(first, 0u);
    EXPECT_GE(second, first);

    LARGE_INTEGER frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    _qword second1 = _qword(frequency.QuadPart);
    // One frequency's worth of ticks is one second, or 1000 ms. Reversed order gives a negative
    // span, a quarter of it gives 250, and equal counts give 0.
    EXPECT_FLOAT_EQ(CounterToMilliseconds(first, first + second1), 1000.0f);
    EXPECT_FLOAT_EQ(CounterToMilliseconds(first + second1, first), -1000.0f);
    EXPECT_FLOAT_EQ(CounterToMilliseconds(0, second1 / 4), 250.0f);
    EXPECT_FLOAT_EQ(CounterToMilliseconds(7, 7), 0.0f);
}

namespace
{

// The environment variable's value, or "<unset>".
std::wstring ReadVariable(const wchar_t* name)
{
    wchar_t value[64];
    DWORD length = GetEnvironmentVariableW(name, value, 64);
    // A zero length with ERROR_ENVVAR_NOT_FOUND is the unset case; any other result is taken as a
    // value of that length.
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return L"<unset>";
    return std::wstring(value, length);
}

} // namespace

TEST(SystemInfo, EnvironmentNumbersAreEightHexDigits)
{
    const wchar_t* name = L"[TAVRO-TEST-NUMBER]";
    struct Case
    {
        _dword         value;
        const wchar_t* text;
    };
    // Numbers are written as eight lower-case hexadecimal digits with leading zeros, for example
    // 16 as 00000010, and read back to the same value.
    const Case cases[] = {{1, L"00000001"}, {0, L"00000000"}, {0xABCDEF12, L"abcdef12"}, {16, L"00000010"}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(SetEnvironmentNumber(name, c.value));
        EXPECT_EQ(ReadVariable(name), c.text);
        _dword read = 0;
        EXPECT_TRUE(GetEnvironmentNumber(name, read));
        EXPECT_EQ(read, c.value);
    }
    // Passing null removes the variable, so later tests see it unset.
    SetEnvironmentVariableW(name, nullptr);
}

TEST(SystemInfo, EnvironmentReadsLeaveTheValueWhenNothingIsRead)
{
    const wchar_t* name = L"[TAVRO-TEST-TEXT]";
    // 1024 characters is the longest text that is still read; with 1025 the read fails.
    std::wstring longest(1024, L'7');
    std::wstring tooLong(1025, L'7');

    struct Case
    {
        const wchar_t* value;   // null: unset
        bool           read;
    };
    const Case cases[] = {
        {nullptr, false}, {L"", false}, {L"x y", true}, {longest.c_str(), true}, {tooLong.c_str(), false},
    };
    for (const Case& c : cases)
    {
        SetEnvironmentVariableW(name, c.value);
        String text(L"before");
        EXPECT_EQ(GetEnvironmentText(name, text), c.read) << (c.value ? c.value : L"<unset>");
        EXPECT_STREQ(text.Get(), c.read ? c.value : L"before");
        _dword number = 99;
        EXPECT_EQ(GetEnvironmentNumber(name, number), c.read);
        if (!c.read)
        {
            EXPECT_EQ(number, 99u);
        }
    }
    // The text is read as hexadecimal: 00000010 gives 16.
    SetEnvironmentVariableW(name, L"00000010");
    _dword number = 0;
    EXPECT_TRUE(GetEnvironmentNumber(name, number));
    EXPECT_EQ(number, 16u);
    SetEnvironmentVariableW(name, nullptr);
}

TEST(SystemInfo, FoldersAreAbsoluteExistingFolders)
{
    const String folders[] = {GetDesktopFolder(),   GetUserProfileFolder(), GetAppDataFolder(),
                              GetLocalAppDataFolder(), GetStartMenuFolder(), GetTempFolder()};
    for (const String& folder : folders)
    {
        // Each folder is absolute: longer than a bare drive root, with a drive colon at index 1,
        // and without a trailing backslash.
        ASSERT_GT(folder.Length(), 3u) << folder.Get();
        EXPECT_EQ(folder.GetCharAt(1), L':') << folder.Get();
        EXPECT_NE(folder.GetCharAt(folder.Length() - 1), L'\\') << folder.Get();
    }
    // The temporary folder exists; the roaming data lies in the profile.
    DWORD attributes = GetFileAttributesW(GetTempFolder().Get());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // A find result of 0 means the profile path is a prefix of the roaming data folder.
    EXPECT_EQ(std::wstring(GetAppDataFolder().Get()).find(GetUserProfileFolder().Get()), 0u);
    // The local data is the profile's too, and not the roaming folder.
    EXPECT_EQ(std::wstring(GetLocalAppDataFolder().Get()).find(GetUserProfileFolder().Get()), 0u);
    EXPECT_FALSE(StringPtr(GetLocalAppDataFolder()).Equals(StringPtr(GetAppDataFolder())));
}

TEST(SystemInfo, TempFolderLosesEveryTrailingBackslash)
{
    wchar_t saved[MAX_PATH + 1];
    DWORD length = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
    ASSERT_GT(length, 0u);
    // Two extra backslashes are appended to TMP, which the system's temporary-path lookup reads.
    // All of them must be stripped, so the result equals the saved folder.
    std::wstring folder = std::wstring(saved, length) + L"\\\\";
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    String temp = GetTempFolder();
    // TMP is restored at once, before the check, so the rest of the run sees the real folder.
    SetEnvironmentVariableW(L"TMP", saved);
    EXPECT_STREQ(temp.Get(), std::wstring(saved, length).c_str());
}
