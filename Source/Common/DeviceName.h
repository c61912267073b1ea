// Device names: the names that the system reads as one of its devices in
// every folder, whatever extension follows ("con", "COM1.txt", "nul .tar.gz").
// A file of such a name can be neither made nor opened: the device is.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

namespace DeviceName
{

// True when the name of length characters (it need not end there) names a
// device: the part before its first "." with trailing blanks removed is
// "con", "prn", "aux", "nul", "conin$", "conout$", "clock$", or "com" or
// "lpt" followed by one digit 0-9 or a superscript 1, 2 or 3. Compared as
// the file system compares names (case folded by the system's upper-case
// table).
bool IsDevice( const wchar_t* name, _dword length );

// The same for the whole text.
bool IsDevice( StringPtr name );

} // namespace DeviceName

} // namespace Tavro
