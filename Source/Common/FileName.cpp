// File names as the system takes them.
#include "Common/FileName.h"

#include <windows.h>
#include <wchar.h>

#include "Common/DeviceName.h"

namespace Tavro
{

bool FileName::IsInvalidCharacter( wchar_t c )
{
    // wcschr would find the set's own terminator for 0, hence the c != 0 test; 0 is still invalid
    // through c < 0x20.
    return c < 0x20 || ( c != 0 && wcschr( L":?*<>|\"", c ) != _null );
}

bool FileName::HasStrippedEnding( const wchar_t* segment, _dword length )
{
    // A zero length gives false without reading the segment.
    return length != 0 && ( segment[ length - 1 ] == L'.' || segment[ length - 1 ] == L' ' );
}

bool FileName::IsBare( StringPtr name )
{
    _dword length = name.Length( );
    // Empty and over-long names fail before any character is read.
    if ( length == 0 || length > _CHARS_MAX )
        return false;
    const wchar_t* text = name.Get( );
    for ( _dword i = 0; i < length; i ++ )
    {
        // Both separators are refused, so the name stays one segment.
        if ( text[i] == L'\\' || text[i] == L'/' || IsInvalidCharacter( text[i] ) )
            return false;
    }
    // The device test looks at the whole name, so "nul .txt" fails here although each of its
    // characters passed.
    return ! HasStrippedEnding( text, length ) && ! DeviceName::IsDevice( name );
}

bool FileName::IsSame( StringPtr a, StringPtr b )
{
    // The lengths are passed, so neither text needs a terminator; TRUE folds case.
    return CompareStringOrdinal( a.Get( ), (int) a.Length( ), b.Get( ), (int) b.Length( ), TRUE ) == CSTR_EQUAL;
}

bool FileName::EndsWith( StringPtr name, StringPtr ending )
{
    _dword length = name.Length( ), count = ending.Length( );
    // An ending longer than the name cannot match, and this check keeps the pointer below from
    // going before the name's start.
    if ( count > length )
        return false;
    // Only the name's last count characters are compared: "a.TXT" ends with ".txt".
    return CompareStringOrdinal( name.Get( ) + length - count, (int) count, ending.Get( ), (int) count, TRUE ) ==
           CSTR_EQUAL;
}

} // namespace Tavro
