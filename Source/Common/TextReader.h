// TextReader: reads tokens, lines or the rest of a text out of a MemBuffer in
// whatever encoding it has: UTF-16LE (with or without byte-order mark), UTF-8
// with byte-order mark, or the system code page.
//
// In the system code page and in UTF-8 the reader looks at single bytes (a
// byte reads as the code unit of its signed value, so bytes of 0x80 and above
// never equal an ASCII separator); a double-byte character of the system code
// page is stepped over whole, so its second byte never reads as a separator.
// In UTF-16 it looks at whole 16-bit units: an odd last byte is not half a
// character and is never read. Line ends are CR and LF.
//
// Every reading operation starts the same way: with no data it does nothing
// (reads give false, IsAtEnd gives true); the encoding is detected when still
// unknown; a cursor inside the byte-order mark moves past it. The reader never
// reads outside [data, data + size).
#pragma once

#include "Common/MemBuffer.h"
#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class TextReader : public MemBuffer
{
public:
    // Encoding codes, shared with TextWriter.
    static const int _ENCODING_UNKNOWN = -1;
    static const int _ENCODING_ANSI    = 0;
    static const int _ENCODING_UTF16   = 1;
    static const int _ENCODING_UTF8    = 2;

    TextReader( );
    ~TextReader( );

    // Replaces the characters that separate tokens (",;|\t " by default).
    void SetSeparators( StringPtr separators );

    // Sets the encoding and the byte-order-mark length from the first bytes;
    // a cursor at the very start moves past the mark.
    void DetectEncoding( );

    int GetEncoding( ) const { return mEncoding; }
    _dword GetBomLength( ) const { return mBomLength; }

    // True when there is no data or only separators, CR and LF remain.
    bool IsAtEnd( );

    // Moves the cursor over separators (stops at CR, LF or anything else) /
    // over separators, CR and LF.
    void SkipSeparators( );
    void SkipSeparatorsAndNewlines( );

    // Decodes count bytes at the cursor into text and moves the cursor past
    // them (at most the bytes that remain). False for a count of 0 or an
    // unknown encoding, text then untouched.
    bool DecodeBytes( String& text, _dword count );

    // The reads below give true with at least one character read; at the end
    // of the data text becomes empty and the result is false.

    // Skips separators, then reads up to the next separator, CR, LF or the
    // end. At CR or LF it reads nothing: false, text untouched.
    bool ReadTokenInLine( String& text );

    // Skips separators and line ends, then reads as ReadTokenInLine.
    bool ReadToken( String& text );

    // Skips separators and line ends, then reads up to the next CR, LF or the
    // end; separators inside the line stay.
    bool ReadLine( String& text );

    // Decodes everything from the cursor to the end.
    bool ReadRest( String& text );

protected:
    int    mEncoding;      // _ENCODING_...
    _dword mBomLength;     // bytes of byte-order mark: 0, 2 or 3
    String mSeparators;

private:
    // Common start of the reading operations; false when there is no data.
    bool Prepare( );

    _dword CursorOffset( ) const { return (_dword) ( mCursor - mData ); }

    // Bytes of the character at offset (0 at the end) and its code unit.
    _dword CharAt( _dword offset, wchar_t& unit ) const;

    bool IsSeparator( wchar_t unit ) const;

    // Moves the cursor over separators (and line ends when asked).
    void Skip( bool newlines );

    // Offset of the first line end (or separator, when asked) from the cursor.
    _dword FindStop( bool atSeparators ) const;

    // Decodes from the cursor up to offset end, or gives false with an empty
    // text when the cursor is at the end of the data.
    bool ReadUpTo( String& text, _dword end );
};

} // namespace Tavro
