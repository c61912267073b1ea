// The game page's parameters: every key that the launcher or the
// loading-screen library reads, once, with its meaning, and the reading of
// a "|"-separated list value. The page gives them as parameter elements
// (_ELEMENT); the launcher reads the library's own three (_LIBMD5, _LIBURL,
// _SIZE) by element name and hands every parameter to the library's Setup,
// which compares keys without case. README "The game page's parameters" has
// the table.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"

namespace Tavro
{

namespace GameParam
{

// The name of the page's parameter elements. An element whose name starts
// with it gives a game parameter: "key=value" in its value, or its own name
// as the key when the value has no "=".
const wchar_t* const _ELEMENT = L"param";

// Read by the launcher, by element name, exactly.
const wchar_t* const _LIBMD5 = L"libmd5";                 // MD5 text the loading-screen library must have
const wchar_t* const _LIBURL = L"liburl";                 // where the loading-screen library is downloaded from
const wchar_t* const _SIZE = L"size";                     // the game's data size in MB, for the data folder's drive

// Game parameters that the launcher reads as well (exactly) before it
// hands them to the library.
const wchar_t* const _TICKURL = L"tickurl";               // address of the progress ticks (launcher and library)
const wchar_t* const _CDNIP = L"cdnip";                   // CDN addresses in place of a download's host (a list)

// Game parameters of the library's Setup.
const wchar_t* const _TOAURL = L"toaurl";                 // engine-package addresses (a list); starts the package
const wchar_t* const _TOAPARAM = L"toaparam";             // engine parameters, joined with "|"
const wchar_t* const _COMMONTOAPARAM = L"commontoaparam"; // engine parameters, as "toaparam"
const wchar_t* const _SERVERDATAURL = L"serverdataurl";   // server data to download
const wchar_t* const _SERVERDATA = L"serverdata";         // server-data text, naming the package and its host
const wchar_t* const _SELECTEDSERVER = L"selectedserver"; // server chosen, reported to the report address
const wchar_t* const _REPORTURL = L"reporturl";           // address that the chosen server is reported to
const wchar_t* const _APPVERSION = L"appversion";         // application version, carried by the ticks
const wchar_t* const _FLASHVERSION = L"flashversion";     // Flash player version, carried by the ticks
const wchar_t* const _DELAY = L"delay";                   // ms the loading screen stays at least; -1 holds it
const wchar_t* const _ERRURL = L"errurl";                 // error address handed to the engine
const wchar_t* const _TICKINTERVAL = L"tickinterval";     // ms between progress ticks
const wchar_t* const _TOATIMEOUT = L"toatimeout";         // ms the package header may take
const wchar_t* const _LOADERVAR = L"loadervar";           // Flash movie variables: name|value|name|value...

// Appends to parts the parts of a list value (_TOAURL, _CDNIP, _LOADERVAR):
// split at "|", each trimmed of blanks and tabs. Empty parts stay (an empty
// CDN address leaves the address as it is), except a last part of blanks
// and tabs only.
void SplitList(StringPtr value, Array<String>& parts);

} // namespace GameParam

} // namespace Tavro
