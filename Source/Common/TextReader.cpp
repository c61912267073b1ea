// TextReader: encoding detection and byte-level scanning of a MemBuffer.
#include "Common/TextReader.h"
#include "Common/Log.h"
#include "Common/StringEncoding.h"

#include <windows.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace Tavro
{

namespace
{

const wchar_t _DEFAULT_SEPARATORS[] = L",;|\t ";

bool IsLineEnd( wchar_t unit )
{
    return unit == 13 || unit == 10;
}

// Units of UTF-16LE bytes that may not be aligned for wchar_t.
bool AssignUtf16( String& text, const _byte* bytes, _dword units )
{
    // At an even address the bytes are read as wchar_t units in place. At an odd address they are
    // first copied into a malloc block, so Assign reads aligned units.
    if ( ( (uintptr_t) bytes & 1 ) == 0 )
    {
        text.Assign( StringPtr( (const wchar_t*) bytes ), units );
        return true;
    }
    wchar_t* block = (wchar_t*) malloc( (size_t) units * sizeof( wchar_t ) );
    if ( block == _null )
    {
        LogFailure( L"[KL] Out of memory" );
        return false;
    }
    memcpy( block, bytes, (size_t) units * sizeof( wchar_t ) );
    text.Assign( StringPtr( block ), units );
    free( block );
    return true;
}

} // namespace

TextReader::TextReader( )
    : mEncoding( _ENCODING_UNKNOWN ), mBomLength( 0 ), mSeparators( _DEFAULT_SEPARATORS )
{
}

TextReader::~TextReader( )
{
}

void TextReader::SetSeparators( StringPtr separators )
{
    mSeparators.Assign( separators );
}

void TextReader::DetectEncoding( )
{
    if ( mData == _null || mSize == 0 )
        return;

    const _byte* d = mData;
    mBomLength = 0;
    // The order of checks is the UTF-16 mark, then the UTF-8 mark, then a guess: a non-zero byte
    // followed by a zero (such as "A\0") reads as UTF-16 without a mark. Anything else, UTF-8
    // without a mark included, is taken as the system code page.
    if ( mSize >= 2 && d[0] == 0xFF && d[1] == 0xFE )
    {
        mEncoding  = _ENCODING_UTF16;
        mBomLength = 2;
    }
    else if ( mSize >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF )
    {
        mEncoding  = _ENCODING_UTF8;
        mBomLength = 3;
    }
    else if ( mSize >= 2 && d[0] != 0 && d[1] == 0 )
        mEncoding = _ENCODING_UTF16;
    else
        mEncoding = _ENCODING_ANSI;

    // Only a cursor still at the very start is moved here; Prepare moves any other cursor that is
    // inside the mark.
    if ( mBomLength > 0 && mCursor == mData )
        mCursor = mData + mBomLength;

    // An odd byte count is only logged; CharAt stops before the lone last byte.
    if ( mEncoding == _ENCODING_UTF16 && ( mSize - mBomLength ) % 2 != 0 )
        LogTrace( L"[KL] UTF-16 text \"%ls\" has an odd byte count, its last byte is ignored", mName.Get( ) );
}

bool TextReader::Prepare( )
{
    if ( mData == _null || mSize == 0 )
        return false;
    if ( mEncoding == _ENCODING_UNKNOWN )
        DetectEncoding( );
    // Keeps the cursor within [data + mark, data + size], so CursorOffset never exceeds mSize.
    if ( mCursor < mData + mBomLength )
        mCursor = mData + mBomLength;
    if ( mCursor > mData + mSize )
        mCursor = mData + mSize;
    return true;
}

_dword TextReader::CharAt( _dword offset, wchar_t& unit ) const
{
    // offset is at most mSize here, because every caller starts from the clamped cursor.
    _dword remaining = mSize - offset;
    const _byte* at  = mData + offset;
    if ( mEncoding == _ENCODING_UTF16 )
    {
        if ( remaining < 2 )
            return 0;
        // Builds the unit from little-endian bytes, which needs no alignment.
        unit = (wchar_t) ( at[0] | at[1] << 8 );
        return 2;
    }

    if ( remaining == 0 )
        return 0;
    // For example, byte 0xE9 reads as 0xFFE9, so it cannot equal a separator, CR or LF.
    unit = (wchar_t) (signed char) at[0];

    // A lead byte of the system code page and its trail byte (0x40 and above
    // in every double-byte code page, so never a line end or a blank) are one
    // character.
    if ( mEncoding == _ENCODING_ANSI && at[0] >= 0x80 && remaining >= 2 && at[1] >= 0x40 &&
         ::IsDBCSLeadByte( at[0] ) )
        return 2;
    return 1;
}

bool TextReader::IsSeparator( wchar_t unit ) const
{
    return StringPtr( mSeparators ).Find( unit ) != String::_ALL;
}

void TextReader::Skip( bool newlines )
{
    _dword offset = CursorOffset( );
    wchar_t unit  = 0;
    // Steps character by character, so the cursor always ends on a character boundary, at the
    // first character that is not skipped or at the end.
    for ( _dword bytes; ( bytes = CharAt( offset, unit ) ) != 0; offset += bytes )
    {
        if ( !IsSeparator( unit ) && !( newlines && IsLineEnd( unit ) ) )
            break;
    }
    mCursor = mData + offset;
}

_dword TextReader::FindStop( bool atSeparators ) const
{
    _dword offset = CursorOffset( );
    wchar_t unit  = 0;
    for ( _dword bytes; ( bytes = CharAt( offset, unit ) ) != 0; offset += bytes )
    {
        // Gives the offset of the stop, or the offset where CharAt found no whole character:
        // mSize, or mSize - 1 for odd-sized UTF-16.
        if ( IsLineEnd( unit ) || ( atSeparators && IsSeparator( unit ) ) )
            break;
    }
    return offset;
}

bool TextReader::ReadUpTo( String& text, _dword end )
{
    wchar_t unit = 0;
    // The cursor is at the end of the data, so there is nothing to read.
    if ( CharAt( CursorOffset( ), unit ) == 0 )
    {
        text.Assign( StringPtr( ) );
        return false;
    }
    return DecodeBytes( text, end - CursorOffset( ) );
}

bool TextReader::IsAtEnd( )
{
    if ( !Prepare( ) )
        return true;

    // Restores the cursor, so IsAtEnd looks ahead without moving it.
    _byte* cursor = mCursor;
    Skip( true );
    wchar_t unit = 0;
    bool atEnd   = CharAt( CursorOffset( ), unit ) == 0;
    mCursor      = cursor;
    return atEnd;
}

void TextReader::SkipSeparators( )
{
    if ( Prepare( ) )
        Skip( false );
}

void TextReader::SkipSeparatorsAndNewlines( )
{
    if ( Prepare( ) )
        Skip( true );
}

bool TextReader::DecodeBytes( String& text, _dword count )
{
    if ( !Prepare( ) || count == 0 )
        return false;
    if ( mEncoding != _ENCODING_ANSI && mEncoding != _ENCODING_UTF16 && mEncoding != _ENCODING_UTF8 )
        return false;

    _dword remaining = mSize - CursorOffset( );
    if ( count > remaining )
        count = remaining;
    if ( count == 0 )
        return false;

    const _byte* bytes = mCursor;
    // The cursor moves before decoding, so bytes whose decoding fails are still consumed.
    mCursor += count;

    if ( mEncoding == _ENCODING_UTF16 )
        return count / 2 > 0 && AssignUtf16( text, bytes, count / 2 );

    // AnsiToWide takes an int count.
    if ( mEncoding == _ENCODING_ANSI && count > INT_MAX )
    {
        LogFailure( L"[KL] Text of %u bytes is too long to convert", count );
        return false;
    }

    _dword length = 0;
    // A null destination makes the converter allocate a block of the exact length; it is released
    // once Assign has copied it.
    wchar_t* block = mEncoding == _ENCODING_UTF8
                         ? StringEncoding::Utf8ToWide( _null, 0, (const char*) bytes, count, &length )
                         : StringEncoding::AnsiToWide( _null, 0, (const char*) bytes, (int) count, &length );
    if ( block == _null )
        return false;
    text.Assign( StringPtr( block ), length );
    free( block );
    return true;
}

bool TextReader::ReadTokenInLine( String& text )
{
    if ( !Prepare( ) )
        return false;
    Skip( false );

    wchar_t unit = 0;
    // The cursor stays on the line end, so a caller must skip newlines, or use ReadToken, to get
    // past it.
    if ( CharAt( CursorOffset( ), unit ) != 0 && IsLineEnd( unit ) )
        return false;
    return ReadUpTo( text, FindStop( true ) );
}

bool TextReader::ReadToken( String& text )
{
    if ( !Prepare( ) )
        return false;
    Skip( true );
    return ReadUpTo( text, FindStop( true ) );
}

bool TextReader::ReadLine( String& text )
{
    if ( !Prepare( ) )
        return false;
    Skip( true );
    // Skipping line ends first means empty lines are passed over, never returned. The line end
    // after the text stays for the next read to skip.
    return ReadUpTo( text, FindStop( false ) );
}

bool TextReader::ReadRest( String& text )
{
    if ( !Prepare( ) )
        return false;
    // Reads up to mSize; in odd-sized UTF-16 the last byte is consumed and dropped by DecodeBytes.
    return ReadUpTo( text, mSize );
}

} // namespace Tavro
