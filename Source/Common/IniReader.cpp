// IniReader: key lookup in an INI-style text.
#include "Common/IniReader.h"

namespace Tavro
{

namespace
{

const wchar_t _BLANKS[] = L" \t\r\n";

bool IsSectionHead( const String& line )
{
    _dword length = line.Length( );
    return length > 0 && line.GetCharAt( 0 ) == L'[' && line.GetCharAt( length - 1 ) == L']';
}

// Splits a key line into its key and the rest after the key, which begins
// with "=" (quoted key) or follows the first "=" (plain key). False when the
// line is not a key line.
bool SplitKeyLine( String& line, String& key )
{
    wchar_t quote = line.GetCharAt( 0 );
    if ( quote == L'"' || quote == L'\'' )
    {
        line.TrimLeftChar( quote );
        _dword close = StringPtr( line ).Find( quote );
        if ( close == String::_ALL )
            return false;
        key = line.SubString( 0, close );
        line.Remove( 0, close + 1 );
        line.TrimLeftSet( _BLANKS );
        return StringPtr( line ).StartsWithChar( L'=' );
    }

    _dword equals = StringPtr( line ).Find( L'=' );
    if ( equals == String::_ALL )
        return false;
    key = line.SubString( 0, equals );
    key.TrimRightSet( _BLANKS );
    line.Remove( 0, equals + 1 );
    return true;
}

} // namespace

IniReader::IniReader( )
{
    SetSeparators( StringPtr( ) );
}

bool IniReader::GetValue( StringPtr section, StringPtr key, String& value )
{
    mCursor = mData;

    bool inSection = false;
    String line, name;
    while ( ReadLine( line ) )
    {
        // Comments are recognised before trimming: an indented ";" is not one.
        if ( line.IsEmpty( ) || line.GetCharAt( 0 ) == L';' )
            continue;
        line.Trim( _BLANKS );

        if ( IsSectionHead( line ) )
        {
            if ( inSection )
                return false;
            line.TrimLeftChar( L'[' );
            line.TrimRightChar( L']' );
            inSection = StringPtr( line ).EqualsNoCase( section );
            continue;
        }
        if ( !inSection )
            continue;

        if ( !SplitKeyLine( line, name ) )
            return false;
        if ( !StringPtr( name ).EqualsNoCase( key ) )
            continue;

        line.TrimLeftChar( L'=' );
        line.Trim( _BLANKS );
        value = line;
        return true;
    }
    return false;
}

} // namespace Tavro
