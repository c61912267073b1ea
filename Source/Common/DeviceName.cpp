// Device names.
#include "Common/DeviceName.h"

#include <windows.h>

namespace Tavro
{

namespace
{

// Lower-case entries are enough because the comparison below folds case; the longest, "conout$",
// has seven characters, which is the limit the stem check relies on.
const wchar_t* const _DEVICE_NAMES[] = {
    L"con",  L"prn",  L"aux",  L"nul",  L"conin$", L"conout$", L"clock$",
    L"com0", L"com1", L"com2", L"com3", L"com4", L"com5", L"com6", L"com7", L"com8", L"com9",
    L"com\u00B9", L"com\u00B2", L"com\u00B3",
    L"lpt0", L"lpt1", L"lpt2", L"lpt3", L"lpt4", L"lpt5", L"lpt6", L"lpt7", L"lpt8", L"lpt9",
    L"lpt\u00B9", L"lpt\u00B2", L"lpt\u00B3",
};

} // namespace

bool DeviceName::IsDevice( const wchar_t* name, _dword length )
{
    if ( name == _null )
        return false;
    _dword stem = 0;
    // The stem ends at the first ".", at a NUL or at length, whichever comes first: for "nul
    // .tar.gz" that is 4.
    while ( stem < length && name[ stem ] != 0 && name[ stem ] != L'.' )
        stem ++;
    // Trailing blanks are then dropped, so "nul " shrinks to stem 3.
    while ( stem > 0 && name[ stem - 1 ] == L' ' )
        stem --;
    // An empty stem, as in ".txt", or one longer than seven cannot match any entry.
    if ( stem == 0 || stem > 7 )
        return false;
    for ( const wchar_t* device : _DEVICE_NAMES )
    {
        // The entry's -1 length runs it to its NUL, and only a match of the whole stem counts, so
        // "co" is not "con".
        if ( CompareStringOrdinal( name, (int) stem, device, -1, TRUE ) == CSTR_EQUAL )
            return true;
    }
    return false;
}

bool DeviceName::IsDevice( StringPtr name )
{
    return IsDevice( name.Get( ), name.Length( ) );
}

} // namespace Tavro
