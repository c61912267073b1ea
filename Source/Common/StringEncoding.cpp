// UTF-8 codec (Basic Multilingual Plane, one 16-bit unit at a time) and the
// system code-page conversions.
#include "Common/StringEncoding.h"
#include "Common/Memory.h"
#include "Common/Log.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

namespace Tavro
{

namespace
{

const wchar_t _SOURCE_PATH[] = L"Source\\Common\\StringEncoding";

void ReportOutOfMemory()
{
    LogFailure( L"[KL] Out of memory" );
}

// Bytes of the UTF-8 character that a byte starts: 1, 2 or 3, or 0 for a
// continuation byte or a lead byte of a 4-byte (or longer) form.
_dword Utf8CharLength( _byte lead )
{
    if ( lead < 0x80 )
        return 1;
    if ( ( lead & 0xE0 ) == 0xC0 )
        return 2;
    if ( ( lead & 0xF0 ) == 0xE0 )
        return 3;
    return 0;
}

// Bytes that one UTF-16 unit takes in UTF-8.
_dword Utf8UnitLength( _word unit )
{
    return unit < 0x80 ? 1 : ( unit < 0x800 ? 2 : 3 );
}

_byte* EncodeUnit( _byte* out, _word unit )
{
    switch ( Utf8UnitLength( unit ) )
    {
    case 1:
        *out++ = (_byte) ( unit & 0x7F );
        break;
    case 2:
        *out++ = (_byte) ( 0xC0 | ( unit >> 6 & 0x1F ) );
        *out++ = (_byte) ( 0x80 | ( unit & 0x3F ) );
        break;
    default:
        *out++ = (_byte) ( 0xE0 | ( unit >> 12 & 0x0F ) );
        *out++ = (_byte) ( 0x80 | ( unit >> 6 & 0x3F ) );
        *out++ = (_byte) ( 0x80 | ( unit & 0x3F ) );
        break;
    }
    return out;
}

// Walks size bytes of UTF-8 and gives the number of units they decode to,
// at most max; writes them to out when out is not null. A character whose
// bytes run past size is not taken.
_dword DecodeUtf8( const _byte* str, _dword size, wchar_t* out, _dword max )
{
    _dword units = 0;
    for ( _dword i = 0; i < size && units < max; )
    {
        _dword bytes = Utf8CharLength( str[i] );
        if ( bytes == 0 )
        {
            i++;
            continue;
        }
        if ( bytes > size - i )
            break;

        if ( out != _null )
        {
            const _byte* c = str + i;
            if ( bytes == 1 )
                out[units] = c[0];
            else if ( bytes == 2 )
                out[units] = (wchar_t) ( ( ( c[0] & 0x1F ) << 6 ) | ( c[1] & 0x3F ) );
            else
                out[units] = (wchar_t) ( ( ( c[0] & 0x0F ) << 12 ) | ( ( c[1] & 0x3F ) << 6 ) | ( c[2] & 0x3F ) );
        }
        units++;
        i += bytes;
    }
    return units;
}

int SystemToAnsi( const wchar_t* str, int count, char* dest, int capacity )
{
    return ::WideCharToMultiByte( CP_ACP, 0, str, count, dest, capacity, _null, _null );
}

int SystemToWide( const char* str, int count, wchar_t* dest, int capacity )
{
    return ::MultiByteToWideChar( CP_ACP, 0, str, count, dest, capacity );
}

// Longest head of whole characters of a code-page text that has at most
// limit bytes: a lead byte and its trail byte stay together.
_dword AnsiCharBoundary( const char* text, _dword size, _dword limit )
{
    _dword taken = 0;
    while ( taken < size )
    {
        _dword bytes = ( taken + 1 < size && ::IsDBCSLeadByte( (_byte) text[taken] ) ) ? 2 : 1;
        if ( taken + bytes > limit )
            break;
        taken += bytes;
    }
    return taken;
}

_dword WideUnitBoundary( const wchar_t*, _dword size, _dword limit )
{
    return size < limit ? size : limit;
}

// The shared frame of the two code-page conversions: ask for the length,
// convert, and when a caller's array is too small, convert into a temporary
// block (the system refuses a short buffer outright) and keep the head of
// whole characters that fits.
template <typename To, typename From>
To* ConvertSystem( To* dest, _dword capacity, const From* str, int count, _dword* length,
                   int ( *convert )( const From*, int, To*, int ),
                   _dword ( *boundary )( const To*, _dword, _dword ) )
{
    if ( length != _null )
        *length = 0;
    if ( dest != _null && capacity == 0 )
        return dest;

    int needed = count == 0 ? 0 : convert( str, count, _null, 0 );
    _dword size = needed > 0 ? (_dword) needed : 0;
    _dword written = 0;

    if ( dest == _null )
    {
        dest = (To*) Memory::AllocateRuntime( ( (size_t) size + 1 ) * sizeof( To ) );
        if ( dest == _null )
        {
            ReportOutOfMemory();
            return _null;
        }
        if ( size > 0 )
            written = (_dword) convert( str, count, dest, needed );
    }
    else if ( size <= capacity - 1 )
    {
        if ( size > 0 )
            written = (_dword) convert( str, count, dest, needed );
    }
    else
    {
        To* whole = (To*) malloc( (size_t) size * sizeof( To ) );
        if ( whole == _null )
            ReportOutOfMemory();
        else
        {
            _dword converted = (_dword) convert( str, count, whole, needed );
            written = boundary( whole, converted, capacity - 1 );
            memcpy( dest, whole, written * sizeof( To ) );
            free( whole );
        }
    }

    dest[written] = 0;
    if ( written > 0 && dest[written - 1] == 0 )
        written--;
    if ( length != _null )
        *length = written;
    return dest;
}

} // namespace

char* StringEncoding::WideToUtf8( char* dest, _dword capacity, const wchar_t* str, _dword count,
                                  _dword* length, bool* truncated )
{
    if ( str == _null )
    {
        ReportAssertion( L"str != _null", _SOURCE_PATH, 179 );
        str = L"";
    }
    if ( dest == _null )
        capacity = 0xFFFFFFFF;
    if ( truncated != _null )
        *truncated = false;

    // Counting pass: take whole units while they leave room for the NUL.
    _qword taken = 0;
    _dword units = 0;
    for ( ; units < count && str[units] != 0; units++ )
    {
        _dword bytes = Utf8UnitLength( str[units] );
        if ( taken + bytes >= capacity )
        {
            if ( truncated != _null )
                *truncated = true;
            break;
        }
        taken += bytes;
    }

    if ( dest == _null )
    {
        dest = (char*) Memory::AllocateRuntime( (size_t) taken + 1 );
        if ( dest == _null )
        {
            ReportOutOfMemory();
            if ( length != _null )
                *length = 0;
            return _null;
        }
    }

    _byte* out = (_byte*) dest;
    for ( _dword i = 0; i < units; i++ )
        out = EncodeUnit( out, str[i] );

    if ( capacity > 0 )
        *out = 0;
    if ( length != _null )
        *length = (_dword) taken;
    return dest;
}

wchar_t* StringEncoding::Utf8ToWide( wchar_t* dest, _dword capacity, const char* str, _dword count,
                                     _dword* length, bool* truncated )
{
    if ( str == _null )
    {
        ReportAssertion( L"str != _null", _SOURCE_PATH, 100 );
        str = "";
    }
    if ( dest == _null )
        capacity = 0xFFFFFFFF;
    if ( truncated != _null )
        *truncated = false;

    // The source ends at its first NUL, never past the count.
    _dword size = 0;
    while ( size < count && str[size] != 0 )
        size++;

    const _byte* bytes = (const _byte*) str;
    _dword units = DecodeUtf8( bytes, size, _null, 0xFFFFFFFF );
    _dword limit = capacity > 0 ? capacity - 1 : 0;
    if ( units > limit )
    {
        units = limit;
        if ( truncated != _null )
            *truncated = true;
    }

    if ( dest == _null )
    {
        dest = (wchar_t*) Memory::AllocateRuntime( ( (size_t) units + 1 ) * sizeof( wchar_t ) );
        if ( dest == _null )
        {
            ReportOutOfMemory();
            if ( length != _null )
                *length = 0;
            return _null;
        }
    }
    if ( length != _null )
        *length = units;

    DecodeUtf8( bytes, size, dest, units );
    if ( capacity > 0 )
        dest[units] = 0;
    return dest;
}

char* StringEncoding::WideToAnsi( char* dest, _dword capacity, const wchar_t* str, int count, _dword* length )
{
    if ( str == _null )
    {
        ReportAssertion( L"str != _null", _SOURCE_PATH, 60 );
        str = L"";
        count = -1;
    }
    return ConvertSystem<char, wchar_t>( dest, capacity, str, count, length, SystemToAnsi, AnsiCharBoundary );
}

wchar_t* StringEncoding::AnsiToWide( wchar_t* dest, _dword capacity, const char* str, int count, _dword* length )
{
    if ( str == _null )
    {
        ReportAssertion( L"str != _null", _SOURCE_PATH, 15 );
        str = "";
        count = -1;
    }
    return ConvertSystem<wchar_t, char>( dest, capacity, str, count, length, SystemToWide, WideUnitBoundary );
}

char* StringEncoding::ToUtf8( char* buffer, _dword capacity, StringPtr text, _dword* length )
{
    _dword written = 0;
    WideToUtf8( buffer, capacity, text.Get(), _TO_NUL, &written );
    if ( length != _null )
        *length = written;
    return buffer;
}

} // namespace Tavro
