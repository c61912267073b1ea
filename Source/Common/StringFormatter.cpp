// Format functions and the cutting of texts into words or fields.
#include "Common/StringFormatter.h"

#include <cstdio>

#include "Common/Log.h"

namespace Tavro
{

namespace
{

// Appends the characters from begin up to end to the word.
void AppendRun( String& word, const wchar_t* begin, const wchar_t* end )
{
    // Two delimiters in a row, or a quote right after a blank, leave an empty run, and an empty
    // run adds nothing to the word.
    if ( end > begin )
        word.Insert( word.Length( ), StringPtr( begin ), (_dword) ( end - begin ) );
}

// Copies the characters from begin up to end into a new String and strips the trim set from both
// ends. Split uses it for every field that has at least one character.
String TrimmedField( const wchar_t* begin, const wchar_t* end, StringPtr trim )
{
    String field( begin, (_dword) ( end - begin ) );
    field.Trim( trim );
    return field;
}

// Formats into a buffer that is known to be valid. The C library's counted
// print may leave the text unterminated (or report -1) when it does not fit.
void FormatCut( wchar_t* buffer, _dword length, const wchar_t* format, va_list arguments )
{
    // written is the length the whole text would need, or negative. In either case the last slot
    // gets a NUL, so at most length - 1 characters remain: a length of 4 with "hello" leaves
    // "hel".
    int written = vsnwprintf( buffer, length, format, arguments );
    if ( written < 0 || (_dword) written >= length )
        buffer[ length - 1 ] = 0;
}

} // namespace

StringPtr StringFormatter::FormatArgs( wchar_t* buffer, _dword length, const wchar_t* format, va_list arguments )
{
    // The assertion only reports. The check that follows keeps a null buffer from being written,
    // and the null StringPtr it returns reads as the empty text.
    TAVRO_ASSERT( buffer != _null && length != 0 && format != _null && arguments != _null );
    if ( buffer == _null || length == 0 || format == _null || arguments == _null )
        return StringPtr( _null );
    FormatCut( buffer, length, format, arguments );
    return StringPtr( buffer );
}

StringPtr StringFormatter::FormatInto( wchar_t* buffer, _dword length, const wchar_t* format, ... )
{
    TAVRO_ASSERT( buffer != _null && length != 0 && format != _null );
    if ( buffer == _null || length == 0 || format == _null )
        return StringPtr( _null );
    va_list arguments;
    va_start( arguments, format );
    FormatCut( buffer, length, format, arguments );
    va_end( arguments );
    return StringPtr( buffer );
}

String StringFormatter::Format( const wchar_t* format, ... )
{
    TAVRO_ASSERT( format != _null );
    String result;
    if ( format == _null )
        return result;
    // Formats on the stack, then copies into the result, so output longer than _FORMAT_MAX - 1
    // (8191) characters is cut.
    wchar_t buffer[ _FORMAT_MAX ];
    va_list arguments;
    va_start( arguments, format );
    FormatCut( buffer, _FORMAT_MAX, format, arguments );
    va_end( arguments );
    result.AssignText( buffer );
    return result;
}

void StringFormatter::SplitWords( StringPtr text, Array< String >& words )
{
    String word;
    bool quoted = false;
    // run marks the first character not yet copied into word; each delimiter copies run..p and
    // moves run past the delimiter.
    const wchar_t* run = text.Get( );
    for ( const wchar_t* p = run; ; p ++ )
    {
        // Inside quotes only a NUL or a quote ends a run, so blanks and tabs stay inside the word.
        bool ends = *p == 0 || *p == L'"' || ( ! quoted && ( *p == L' ' || *p == L'\t' ) );
        if ( ! ends )
            continue;
        AppendRun( word, run, p );
        run = p + 1;
        // A quote switches quoting but does not finish the word: a"b c"d gives the single word ab
        // cd.
        if ( *p == L'"' )
        {
            quoted = ! quoted;
            continue;
        }
        // Only non-empty words are added, so runs of blanks and a bare "" add nothing; word is
        // then cleared for the next one.
        if ( word.Length( ) != 0 )
        {
            words.Add( word );
            word.AssignText( _null );
        }
        // A quote left open simply runs to the end of the text.
        if ( *p == 0 )
            break;
    }
}

void StringFormatter::Split( StringPtr text, Array< String >& fields, StringPtr division, StringPtr trim )
{
    // An empty division only reports. The loop still runs, finds no separator and gives the whole
    // text as one trimmed field.
    if ( division.Length( ) == 0 )
        ReportAssertion( L"division != L\"\"", TAVRO_WIDE_TEXT( __FILE__ ), __LINE__ );
    // start is null until the current field has a character, then it points at the field's first
    // character.
    const wchar_t* start = _null;
    const wchar_t* p = text.Get( );
    for ( ; *p != 0; p ++ )
    {
        bool separates = division.Find( *p, true ) != (_dword) -1;
        if ( ! separates )
        {
            if ( start == _null )
                start = p;
            continue;
        }
        // A leading separator, or two in a row, gives an untrimmed empty field: "a,,b" with ","
        // gives "a", "" and "b". Fields inside the loop are added even when trimming empties them.
        if ( start == _null )
            fields.Add( String( ) );
        else
            fields.Add( TrimmedField( start, p, trim ) );
        start = _null;
    }

    // A trailing separator, or an empty text, ends the list with one empty field: "a," gives "a"
    // and "".
    if ( start == _null )
    {
        fields.Add( String( ) );
        return;
    }
    // Unlike the fields inside the loop, the last one is added only if it is non-empty after
    // trimming: "a, " with trim " " gives just "a".
    String last = TrimmedField( start, p, trim );
    if ( last.Length( ) != 0 )
        fields.Add( last );
}

} // namespace Tavro
