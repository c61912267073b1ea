// Questions about the machine and the process: system version and interface
// language as small codes, the network adapter's hardware address, the
// program's own path, the high-resolution clock, environment variables that
// carry numbers, and the user's special folders.
//
// Failures give an empty text, 0 or false. The main-thread record is in
// Platform/MainThread.h.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"
#include "Platform/MainThread.h"

struct _IP_ADAPTER_INFO;

namespace Tavro
{

// The system version as a code: 5.0 -> 1, 5.1 -> 2, 5.2 -> 3, 6.0 -> 4,
// 6.1 -> 5, 6.2 -> 6, 6.3 -> 7, 10.x -> 8; 0 for any other version or when
// the version cannot be read. The version is the one the system really runs,
// whatever compatibility version it would report to this program.
int GetOsVersionCode();
int OsVersionCodeFrom(_dword major, _dword minor);

// The major and minor version numbers of the running system; false when
// they cannot be read.
bool GetOsVersion(_dword& major, _dword& minor);

// The user-interface language as a code, by primary language: English 1,
// Chinese 2 for Chinese (PRC) 0x0804 and 3 for every other Chinese, Japanese
// 4, Korean 5, Malay 6, Portuguese 7, Thai 8, Turkish 9, Vietnamese 10,
// Russian 11, French 12, any other 0.
int GetUiLanguageCode();
int UiLanguageCodeFrom(_word languageId);

// The hardware address of the adapter whose first address is the first
// address of this host's name, as "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X"; "" when
// anything fails or no adapter matches.
String GetMacAddress();

// The matching step of GetMacAddress: the first adapter of the list whose
// first address text (as inet_addr reads it) equals hostAddress (in network
// byte order) gives its hardware address; "" when none does.
String FindAdapterMacAddress(const _IP_ADAPTER_INFO* adapters, _dword hostAddress);

// The full path of the program's file; "" on failure.
String GetModulePath();

// The high-resolution counter, 0 when unavailable.
_qword GetPerformanceCounter();

// Milliseconds from start to end of the counter; negative when end is before
// start, 0.0 when the counter has no frequency.
float CounterToMilliseconds(_qword start, _qword end);

// Sets the variable to the value as eight lower-case hex digits ("%.8x").
bool SetEnvironmentNumber(StringPtr name, _dword value);

// Reads the variable (up to 1024 characters); false, and the out value
// unchanged, when it is unset, empty or longer.
bool GetEnvironmentText(StringPtr name, String& value);

// Reads the variable as a hexadecimal number; false, and the out value
// unchanged, when it is unset, empty or longer than 1024 characters.
bool GetEnvironmentNumber(StringPtr name, _dword& value);

// The user's special folders (not created when missing); "" on failure.
String GetDesktopFolder();
String GetUserProfileFolder();
String GetAppDataFolder();
String GetLocalAppDataFolder();
String GetStartMenuFolder();

// The temporary folder without trailing backslashes; "" on failure.
String GetTempFolder();

} // namespace Tavro
