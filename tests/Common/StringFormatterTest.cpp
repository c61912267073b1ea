// Format functions and the cutting of texts into words or fields.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>
#include "Common/StringFormatter.h"
#include "Support/LogCapture.h"
#include "Support/WideText.h"

using namespace Tavro;
using TavroTest::Text;

namespace
{

// Tests for StringFormatter. Split cuts a text at any character of a separator set, trims each
// field by a second set and appends the fields to the caller's array. SplitWords cuts at spaces
// and tabs but keeps quoted runs together. FormatInto, FormatArgs and Format write printf-style
// wide text. Fields joins the fields into one string with each field in brackets, so empty fields
// stay visible and one comparison checks both count and order. Tests that expect an assertion
// create a LogCapture before the call and read the error text from it.
std::wstring Fields( const Array< String >& fields )
{
    std::wstring joined;
    for ( _dword i = 0; i < fields.GetLength( ); i ++ )
        joined += L"[" + Text( fields[i] ) + L"]";
    return joined;
}

} // namespace

// ---------------------------------------------------------------- splitting

TEST( StringFormatter, Split )
{
    // The separators are ',' and ';' and the trim set is a space. An empty text gives one empty
    // field, and a trailing separator gives a trailing empty field. A trailing field that holds
    // only trim characters is dropped.
    struct Case { const wchar_t* text; const wchar_t* fields; } cases[] = {
        { L"a,,b", L"[a][][b]" },
        { L"a,", L"[a][]" },
        { L"a, ", L"[a]" },          // the last field trims to nothing
        { L"a,b ", L"[a][b]" },
        { L"", L"[]" },
        { L",a", L"[][a]" },
        { L" , a ;b", L"[][a][b]" },  // a middle field trimmed to nothing stays
    };
    for ( const Case& c : cases )
    {
        Array< String > fields;
        StringFormatter::Split( c.text, fields, L",;", L" " );
        // Streaming the input text into the failure message shows which table row failed.
        EXPECT_EQ( Fields( fields ), c.fields ) << c.text;
    }

    // Appends to what the array held; separators are case-sensitive.
    Array< String > fields;
    // The array is filled before the call so the test can show that Split appends rather than
    // clearing.
    fields.Add( String( L"old" ) );
    // With "x" as the only separator, the upper-case 'X' does not split, so "aXb" stays one field.
    StringFormatter::Split( L"aXbxc", fields, L"x", L"" );
    EXPECT_EQ( Fields( fields ), L"[old][aXb][c]" );
}

TEST( StringFormatter, SplitWithoutSeparatorsTakesTheWholeText )
{
    // The capture must exist before the call to record the assertion that the call logs.
    LogCapture log;
    Array< String > fields;
    // With an empty separator set the whole text becomes one field, yet it is still trimmed: " a,b
    // " gives "a,b".
    StringFormatter::Split( L" a,b ", fields, L"", L" " );
    EXPECT_EQ( Fields( fields ), L"[a,b]" );
    EXPECT_TRUE( log.ErrorContains( L"Assertion Failed : division != L\"\"\r\n" ) );
}

TEST( StringFormatter, SplitWords )
{
    // Quotes group words and are removed. A quoted run inside a word joins onto it, so x"y z"w
    // gives "xy zw". An empty pair of quotes adds no word, an unclosed quote runs to the end of
    // the text, and runs of spaces or tabs make no empty words.
    struct Case { const wchar_t* text; const wchar_t* words; } cases[] = {
        { L"one \"two three\"  four", L"[one][two three][four]" },
        { L"\"\"", L"" },
        { L"", L"" },
        { L"\ta\t\tb ", L"[a][b]" },
        { L"x\"y z\"w", L"[xy zw]" },
        { L"\"open ended", L"[open ended]" },
    };
    for ( const Case& c : cases )
    {
        Array< String > words;
        StringFormatter::SplitWords( c.text, words );
        EXPECT_EQ( Fields( words ), c.words ) << c.text;
    }
}

// ---------------------------------------------------------------- formatting

TEST( StringFormatter, FormatIntoFormatsWideAndNumbers )
{
    wchar_t buffer[64];
    // %.8x pads 255 to eight hex digits, giving "000000ff", and -42 after the '-' literal yields
    // the double dash.
    StringPtr result = StringFormatter::FormatInto( buffer, 64, L"%ls-%d-%.8x-%u", L"ab", -42, 255u, 7u );
    // The result points into the caller's buffer, not into a separate copy.
    EXPECT_EQ( result.Get( ), buffer );
    EXPECT_EQ( Text( result ), L"ab--42-000000ff-7" );
}

TEST( StringFormatter, FormatIntoCutsAndTerminatesWithinTheBuffer )
{
    // The length counts the terminating NUL. For example, a length of 5 holds at most 4
    // characters, so "abcdefgh" and "abcde" both come out as "abcd", and a length of 1 leaves room
    // for the NUL only.
    struct Case { _dword length; const wchar_t* text; const wchar_t* out; } cases[] = {
        { 5, L"abcdefgh", L"abcd" },
        { 5, L"abcde", L"abcd" },
        { 5, L"abcd", L"abcd" },
        { 1, L"abc", L"" },
    };
    for ( const Case& c : cases )
    {
        wchar_t buffer[16];
        // Filling the buffer with 'Z' makes any write at or past buffer[length] visible.
        std::wmemset( buffer, L'Z', 16 );
        EXPECT_EQ( Text( StringFormatter::FormatInto( buffer, c.length, L"%ls", c.text ) ), c.out ) << c.text;
        // buffer[length] is the first slot outside the allowed area, so it must still hold 'Z'.
        EXPECT_EQ( buffer[ c.length ], L'Z' ) << "wrote past the buffer for " << c.text;
    }
}

TEST( StringFormatter, FormatArgsPassesTheArgumentList )
{
    struct Local
    {
        // FormatArgs takes a va_list, and only a variadic function can build one, hence this
        // helper.
        static StringPtr Call( wchar_t* buffer, _dword length, const wchar_t* format, ... )
        {
            va_list arguments;
            va_start( arguments, format );
            StringPtr result = StringFormatter::FormatArgs( buffer, length, format, arguments );
            va_end( arguments );
            return result;
        }
    };
    wchar_t buffer[8];
    // The buffer of 8 holds 7 characters, so "key=12345" is cut to "key=123".
    EXPECT_EQ( Text( Local::Call( buffer, 8, L"%ls=%d", L"key", 12345 ) ), L"key=123" );
}

TEST( StringFormatter, FormatIntoWithoutBufferOrFormatWritesNothing )
{
    LogCapture log;
    wchar_t buffer[4] = { L'Z', L'Z', L'Z', L'Z' };
    // Each rejected call returns empty text instead of writing.
    EXPECT_EQ( Text( StringFormatter::FormatInto( nullptr, 4, L"x" ) ), L"" );
    EXPECT_EQ( Text( StringFormatter::FormatInto( buffer, 0, L"x" ) ), L"" );
    EXPECT_EQ( Text( StringFormatter::FormatInto( buffer, 4, nullptr ) ), L"" );
    // buffer[0] keeps its 'Z' even for the zero-length call, so nothing was written to the buffer.
    EXPECT_EQ( buffer[0], L'Z' );
    // Three entries are expected, one for each rejected call.
    EXPECT_EQ( log.Texts( true ).size( ), 3u );
    EXPECT_TRUE( log.ErrorContains( L"Assertion Failed : buffer != _null && length != 0 && format != _null\r\n" ) );
    EXPECT_TRUE( log.Texts( false ).empty( ) );
}

TEST( StringFormatter, FormatCutsAt8191Characters )
{
    // The 10000-character text is longer than the limit, so Format keeps only the first 8191
    // characters.
    std::wstring longText( 10000, L'x' );
    String cut = StringFormatter::Format( L"%ls", longText.c_str( ) );
    EXPECT_EQ( Text( cut ), longText.substr( 0, 8191 ) );

    std::wstring fits( 8191, L'y' );
    // Exactly 8191 characters come through unchanged, so the limit itself fits.
    EXPECT_EQ( Text( StringFormatter::Format( L"%ls", fits.c_str( ) ) ), fits );

    EXPECT_EQ( Text( StringFormatter::Format( L"%ls:%d", L"line", 3 ) ), L"line:3" );

    LogCapture log;
    // A null format returns an empty String and logs the assertion.
    EXPECT_EQ( Text( StringFormatter::Format( nullptr ) ), L"" );
    EXPECT_TRUE( log.ErrorContains( L"Assertion Failed : format != _null\r\n" ) );
}
