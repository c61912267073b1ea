// Path functions: canonical forms, joining and splitting of paths.
#include "Common/Path.h"

#include "Common/DeviceName.h"
#include "Common/FileName.h"
#include "Common/Log.h"

namespace Tavro
{

namespace
{

// Once anything has been marked, the compaction pass drops every occurrence of this character,
// including one the text already held.
const wchar_t _MARK = L'?';            // marks characters that canonicalization drops
const wchar_t _WEB_PREFIX[] = L"http://";
// The length of _WEB_PREFIX, used by CanonicalizeWeb to step past it.
const _dword _WEB_PREFIX_LENGTH = 7;

inline bool IsSlash( wchar_t c )
{
    return c == L'\\' || c == L'/';
}

inline bool IsLetter( wchar_t c )
{
    return ( c >= L'A' && c <= L'Z' ) || ( c >= L'a' && c <= L'z' );
}

// Copies up to length - 1 characters of the source to position 'at' of the
// buffer and terminates; returns the new end (characters in the buffer).
// 'cut' is set when the source did not fit.
_dword CopyCut( wchar_t* buffer, _dword length, _dword at, const wchar_t* source, bool* cut = _null )
{
    // The loop stops one short of length so that buffer[at] always has room for the terminator; at
    // must be below length. Example: length 5, at 0, source "abcdef" copies "abcd", writes 0 at 4,
    // sets cut and returns 4, which a second call can take as its at.
    while ( *source != 0 && at + 1 < length )
        buffer[ at ++ ] = *source ++;
    buffer[ at ] = 0;
    if ( cut != _null && *source != 0 )
        *cut = true;
    return at;
}

// Characters of the root that a ".." must never remove: "c:" and its
// separator, "\\server\share" and its separator, or a leading separator.
_dword RootLength( const wchar_t* text )
{
    // Examples: "c:\x" gives 3 and "c:x" gives 2; "\\srv\share\a" gives 12, the index after the
    // slash that ends the share; "\\srv\share" with no such slash gives its whole length, 10.
    if ( IsLetter( text[0] ) && text[1] == L':' )
        return IsSlash( text[2] ) ? 3 : 2;
    if ( IsSlash( text[0] ) && IsSlash( text[1] ) )
    {
        _dword i = 2, parts = 0;
        for ( ; text[i] != 0; i ++ )
        {
            if ( IsSlash( text[i] ) && ++ parts == 2 )
                return i + 1;
        }
        return i;
    }
    return IsSlash( text[0] ) ? 1 : 0;
}

// Canonicalizes the text in place, never removing a character before
// 'floor'. Returns false when a "." or ".." asked to remove one (the text is
// then left half-marked; callers that care discard it).
bool Canonicalize( wchar_t* text, _dword floor )
{
    // A text that begins with "." only has its "/" turned into "\": nothing is resolved, so "..\a"
    // stays as it is and the result is true.
    if ( text[0] == L'.' )
    {
        for ( ; *text != 0; text ++ )
        {
            if ( *text == L'/' )
                *text = L'\\';
        }
        return true;
    }

    // marked tells whether the compaction pass must run; confined turns false as soon as a step
    // would reach below floor.
    bool marked = false, confined = true;
    for ( _dword i = 0; text[i] != 0; i ++ )
    {
        if ( text[i] == L'/' )
            text[i] = L'\\';
        if ( text[i] != L'\\' )
            continue;

        // Dots are checked only when a separator follows, so a "." or ".." at the very end of the
        // text is left in place. The two-dot test comes first, so a ".." is never read as a ".".
        if ( i >= 2 && text[ i - 1 ] == L'.' && text[ i - 2 ] == L'.' )
        {
            // The ".." removes itself and the segment before it, with that
            // segment's leading separator.
            if ( i - 2 < floor )
            {
                confined = false;
                continue;
            }
            text[ i - 2 ] = text[ i - 1 ] = text[i] = _MARK;
            _dword separators = 0;
            // Walks back from the character before the "..", marking it. The first separator met
            // is marked too; the second one stops the walk and is kept. Trace: "a\b\..\c" marks
            // "\b\..\" and becomes "a\c"; "b\..\c" runs off the start and becomes "c". For
            // "c:\..\x" with floor 3 the walk meets j = 2 below the floor and stops, so only the
            // ".." and its separator go and the result is "c:\x", with confined false.
            for ( _dword j = i - 2; j -- > 0; )
            {
                if ( text[j] == L'\\' && ++ separators == 2 )
                    break;
                if ( j < floor )
                {
                    confined = false;
                    break;
                }
                text[j] = _MARK;
            }
            marked = true;
        }
        else if ( i >= 1 && text[ i - 1 ] == L'.' )
        {
            if ( i - 1 < floor )
            {
                confined = false;
                continue;
            }
            text[ i - 1 ] = text[i] = _MARK;
            marked = true;
        }
    }

    // One pass packs the unmarked characters to the front, so the text can only shrink and the
    // in-place copy never overtakes its source.
    if ( marked )
    {
        wchar_t* out = text;
        for ( const wchar_t* in = text; *in != 0; in ++ )
        {
            if ( *in != _MARK )
                *out ++ = *in;
        }
        *out = 0;
    }
    return confined;
}

bool IsAbsoluteText( const wchar_t* text )
{
    // Two characters are needed. A path rooted by a single "\" does not count as absolute, so
    // CombinePath still puts the folder in front of it.
    if ( text[0] == 0 || text[1] == 0 )
        return false;
    if ( text[0] == L'\\' && text[1] == L'\\' )
        return true;
    return text[1] == L':' && IsLetter( text[0] );
}

bool StartsWithWebPrefix( const wchar_t* text )
{
    // CombinePath, CombinePathConfined and MakeCanonicalPath lower-case the text before this test.
    return StringPtr( text ).StartsWith( _WEB_PREFIX );
}

wchar_t* CanonicalizeWeb( wchar_t* text )
{
    wchar_t* rest = text + _WEB_PREFIX_LENGTH;
    for ( wchar_t* p = rest; *p != 0; p ++ )
    {
        if ( IsSlash( *p ) || *p == L':' )
            *p = L'#';
    }
    return rest;
}

bool IsCurrentFolder( StringPtr folder )
{
    // An empty folder or "." means that nothing is put in front of the name.
    return folder.Length( ) == 0 || folder.EqualsText( L"." );
}

// A name segment that the system would read as a way upwards: only dots and
// blanks, other than the single ".".
bool IsUpwardSegment( const wchar_t* begin, const wchar_t* end )
{
    // "..", "..." and ". ." count, and so does a lone " "; the empty segment and "." do not.
    if ( begin == end || ( end - begin == 1 && *begin == L'.' ) )
        return false;
    for ( ; begin < end; begin ++ )
    {
        if ( *begin != L'.' && *begin != L' ' )
            return false;
    }
    return true;
}

bool IsReservedSegment( const wchar_t* begin, const wchar_t* end )
{
    if ( begin == end )
        return false;
    _dword length = (_dword) ( end - begin );
    // "." and ".." end in a dot, so they must be let through before the stripped-ending test would
    // call them reserved.
    if ( ( length == 1 && begin[0] == L'.' ) || ( length == 2 && begin[0] == L'.' && begin[1] == L'.' ) )
        return false;
    if ( FileName::HasStrippedEnding( begin, length ) )
        return true;
    return DeviceName::IsDevice( begin, length );
}

bool IsConfinableName( StringPtr name )
{
    // The checks run in this order: reserved segments, characters no file name may hold, empty,
    // rooted or absolute text, and then segments that lead upwards. Any ".." segment refuses the
    // whole name, so "a\..\b" is refused even though it would stay inside the folder.
    if ( Path::HasReservedSegment( name ) )
        return false;
    const wchar_t* text = name.Get( );
    for ( const wchar_t* p = text; *p != 0; p ++ )
    {
        if ( FileName::IsInvalidCharacter( *p ) )
            return false;
    }
    if ( text[0] == 0 || IsSlash( text[0] ) || IsAbsoluteText( text ) )
        return false;
    const wchar_t* segment = text;
    // The last segment is checked when the loop reaches the terminator. Empty segments between
    // doubled separators pass.
    for ( const wchar_t* p = text; ; p ++ )
    {
        if ( *p == 0 || IsSlash( *p ) )
        {
            if ( IsUpwardSegment( segment, p ) )
                return false;
            if ( *p == 0 )
                return true;
            segment = p + 1;
        }
    }
}

// True when the combined path still begins with the folder and its
// separator (as copied, lower-cased, "/" read as "\"), and the rest names a
// place below it: no upward, rooted or invalid segment, and not only ".".
bool IsBelowFolder( const wchar_t* path, StringPtr folder, _dword floor )
{
    const wchar_t* prefix = folder.Get( );
    for ( _dword i = 0; i < floor; i ++ )
    {
        // floor counts the folder's characters plus the separator that was added, so the last
        // expected character is "\". A-Z is lowered to match the lower-cased buffer, and a "/" in
        // the folder matches the "\" that Canonicalize wrote.
        wchar_t expected = i + 1 < floor ? prefix[i] : L'\\';
        if ( expected >= L'A' && expected <= L'Z' )
            expected = (wchar_t) ( expected - L'A' + L'a' );
        if ( path[i] != expected && ! ( IsSlash( path[i] ) && IsSlash( expected ) ) )
            return false;
    }
    const wchar_t* rest = path + floor;
    // Example: the name ".\\b" under folder "d" becomes "d\.\\b" and then "d\\b", so the rest
    // begins with a separator and the name is refused.
    if ( IsSlash( rest[0] ) )
        return false;
    bool names = false;
    const wchar_t* segment = rest;
    for ( const wchar_t* p = rest; ; p ++ )
    {
        if ( *p != 0 && ! IsSlash( *p ) )
        {
            if ( FileName::IsInvalidCharacter( *p ) )
                return false;
            continue;
        }
        if ( IsUpwardSegment( segment, p ) )
            return false;
        // A name that is only "." gives "d\.", which Canonicalize leaves alone; since no segment
        // names anything, the result is false.
        if ( p > segment && ! ( p - segment == 1 && *segment == L'.' ) )
            names = true;
        if ( *p == 0 )
            return names;
        segment = p + 1;
    }
}

// Index of the last (fromEnd) or first separator: "\" or "/", or ":" when
// the text holds neither; -1 when there is none.
_dword FindSeparator( const wchar_t* text, bool fromEnd )
{
    // fromEnd keeps the last colon, otherwise the first one is kept, and a colon is used only when
    // no "\" or "/" exists at all. Examples: "a\b\c" gives 3 from the end and 1 from the start;
    // "c:a" gives 1.
    _dword found = (_dword) -1, colon = (_dword) -1;
    for ( _dword i = 0; text[i] != 0; i ++ )
    {
        if ( IsSlash( text[i] ) )
        {
            found = i;
            if ( ! fromEnd )
                return i;
        }
        else if ( text[i] == L':' && ( fromEnd || colon == (_dword) -1 ) )
        {
            colon = i;
        }
    }
    return found != (_dword) -1 ? found : colon;
}

// Index of the "." that starts the extension: the last "." after the last
// "\" or "/"; -1 when the name part has none.
_dword FindExtensionDot( const wchar_t* text )
{
    // A separator resets the dot but a colon does not. "x.tar.gz" gives 5, "a.b\c" gives -1 and
    // ".cfg" gives 0, so its whole name is the extension.
    _dword dot = (_dword) -1;
    for ( _dword i = 0; text[i] != 0; i ++ )
    {
        if ( text[i] == L'.' )
            dot = i;
        else if ( IsSlash( text[i] ) )
            dot = (_dword) -1;
    }
    return dot;
}

String MakeString( const wchar_t* text, _dword count )
{
    // RemoveExtension passes the -1 from FindExtensionDot when there is no dot, the same count
    // that GetExtension passes for a whole extension.
    return String( text, count );
}

// Copies count characters of the text (cut to the buffer) and terminates.
StringPtr CopyCountInto( wchar_t* buffer, _dword length, const wchar_t* text, _dword count )
{
    if ( buffer == _null || length == 0 )
        return StringPtr( _null );
    _dword i = 0;
    // The copy stops at count, at the terminator or one short of the buffer's end, whichever comes
    // first: count 5 into a length of 4 copies 3 characters.
    for ( ; i < count && text[i] != 0 && i + 1 < length; i ++ )
        buffer[i] = text[i];
    buffer[i] = 0;
    return StringPtr( buffer );
}

// The path copied (cut to the buffer) and lower-cased; null without a buffer.
wchar_t* CopyLowered( wchar_t* buffer, _dword length, StringPtr path )
{
    if ( buffer == _null || length == 0 )
        return _null;
    // A path too long for the buffer is cut without any sign.
    CopyCut( buffer, length, 0, path.Get( ) );
    LowerCaseText( buffer );
    return buffer;
}

} // namespace

wchar_t* Path::NormalizeSlashesInPlace( wchar_t* text )
{
    if ( text == _null )
        return _null;

    // runStart holds the first "\" of the current run of separators. At the end only a run that
    // reaches the end of the text is cut, so "a\\b//" becomes "a\\b", while inner doubled
    // separators stay and a lone "\" becomes empty.
    wchar_t* runStart = _null;
    for ( wchar_t* p = text; *p != 0; p ++ )
    {
        if ( *p == L'/' )
            *p = L'\\';
        if ( *p == L'\\' )
        {
            if ( runStart == _null )
                runStart = p;
        }
        else
        {
            runStart = _null;
        }
    }
    if ( runStart != _null )
        *runStart = 0;

    // This skip runs after the trailing cut, so ".\" has already become "." and is kept. Only one
    // ".\" is skipped: ".\\x" gives "\x".
    if ( text[0] == L'.' && text[1] == L'\\' )
        return text + 2;
    return text;
}

wchar_t* Path::NormalizePath( wchar_t* buffer, _dword length, StringPtr path )
{
    // With no buffer CopyLowered gives null, and NormalizeSlashesInPlace passes that null through.
    return NormalizeSlashesInPlace( CopyLowered( buffer, length, path ) );
}

bool Path::IsAbsolutePath( StringPtr path )
{
    return IsAbsoluteText( path.Get( ) );
}

wchar_t* Path::CanonicalizePath( wchar_t* text )
{
    if ( text == _null )
        return _null;
    if ( StartsWithWebPrefix( text ) )
        return CanonicalizeWeb( text );
    // The result of Canonicalize is dropped here: a ".." at the root just stays, as the rule on
    // the root requires.
    Canonicalize( text, RootLength( text ) );
    return text;
}

wchar_t* Path::CombinePath( wchar_t* buffer, _dword length, StringPtr folder, StringPtr name )
{
    if ( buffer == _null || length == 0 )
        return _null;
    _dword end = 0;
    // An absolute name replaces the folder outright.
    if ( ! IsAbsolutePath( name ) && ! IsCurrentFolder( folder ) )
    {
        end = CopyCut( buffer, length, 0, folder.Get( ) );
        end = CopyCut( buffer, length, end, L"\\" );
    }
    CopyCut( buffer, length, end, name.Get( ) );
    // The text is lowered before canonicalizing, so the web prefix test sees lower case. Example:
    // folder "Data" with name "..\X.txt" gives "x.txt", outside the folder.
    LowerCaseText( buffer );
    return CanonicalizePath( buffer );
}

// An empty path is one empty segment and gives false, and so does the empty segment after a
// trailing separator.
bool Path::HasReservedSegment( StringPtr path )
{
    const wchar_t* segment = path.Get( );
    for ( const wchar_t* p = segment; ; p ++ )
    {
        if ( *p != 0 && ! IsSlash( *p ) )
            continue;
        if ( IsReservedSegment( segment, p ) )
            return true;
        if ( *p == 0 )
            return false;
        segment = p + 1;
    }
}

wchar_t* Path::CombinePathConfined( wchar_t* buffer, _dword length, StringPtr folder, StringPtr name )
{
    if ( buffer == _null || length == 0 )
        return _null;
    // Clearing the buffer first makes every null return below leave the empty text.
    buffer[0] = 0;
    if ( ! IsConfinableName( name ) )
        return _null;

    bool cut = false;
    _dword floor = 0;
    if ( ! IsCurrentFolder( folder ) )
    {
        // floor ends up as the folder's length plus its separator. This is the first character
        // Canonicalize may remove and the length that IsBelowFolder compares. One cut flag is
        // shared by all three copies.
        floor = CopyCut( buffer, length, 0, folder.Get( ), &cut );
        floor = CopyCut( buffer, length, floor, L"\\", &cut );
    }
    CopyCut( buffer, length, floor, name.Get( ), &cut );
    if ( cut )
    {
        buffer[0] = 0;
        return _null;
    }

    LowerCaseText( buffer );
    // When the text begins with the web prefix, which can only come from the folder since a name
    // holding ":" was refused, the web form is returned without the check below the folder.
    if ( StartsWithWebPrefix( buffer ) )
        return CanonicalizeWeb( buffer );
    _dword root = RootLength( buffer );
    // The larger of floor and root protects the folder and the drive or share root. Canonicalize
    // returns false when a step would cross floor, and IsBelowFolder then checks what is left.
    if ( ! Canonicalize( buffer, floor > root ? floor : root ) || ! IsBelowFolder( buffer, folder, floor ) )
    {
        buffer[0] = 0;
        return _null;
    }
    return buffer;
}

wchar_t* Path::MakeCanonicalPath( wchar_t* buffer, _dword length, StringPtr path )
{
    // With no buffer the result is null.
    return CanonicalizePath( CopyLowered( buffer, length, path ) );
}

StringPtr Path::RemoveExtensionInto( wchar_t* buffer, _dword length, StringPtr path )
{
    // Example: "a\b.txt" gives "a\b"; with no dot the count is -1 and the whole path is copied.
    return CopyCountInto( buffer, length, path.Get( ), FindExtensionDot( path.Get( ) ) );
}

StringPtr Path::GetExtensionInto( wchar_t* buffer, _dword length, StringPtr path )
{
    _dword dot = FindExtensionDot( path.Get( ) );
    // With no dot the extension is the empty text, and the count -1 copies it all.
    const wchar_t* extension = dot == (_dword) -1 ? L"" : path.Get( ) + dot + 1;
    return CopyCountInto( buffer, length, extension, (_dword) -1 );
}

String Path::RemoveExtension( StringPtr path )
{
    return MakeString( path.Get( ), FindExtensionDot( path.Get( ) ) );
}

String Path::GetExtension( StringPtr path )
{
    _dword dot = FindExtensionDot( path.Get( ) );
    return MakeString( dot == (_dword) -1 ? L"" : path.Get( ) + dot + 1, (_dword) -1 );
}

StringPtr Path::GetDirectoryInto( wchar_t* buffer, _dword length, StringPtr path, bool fromEnd )
{
    _dword separator = FindSeparator( path.Get( ), fromEnd );
    // Examples: "a\b\c" gives "a\b" from the end and "a" from the start; "c:x" gives "c"; with no
    // separator the count is 0 and the text is empty.
    return CopyCountInto( buffer, length, path.Get( ), separator == (_dword) -1 ? 0 : separator );
}

String Path::GetDirectory( StringPtr path, bool fromEnd )
{
    _dword separator = FindSeparator( path.Get( ), fromEnd );
    return MakeString( path.Get( ), separator == (_dword) -1 ? 0 : separator );
}

StringPtr Path::GetNamePart( StringPtr path )
{
    // Only "\" and "/" count here, unlike GetDirectory, so "c:x" stays whole. The result points
    // into the path.
    const wchar_t* name = path.Get( );
    for ( const wchar_t* p = name; *p != 0; p ++ )
    {
        if ( IsSlash( *p ) )
            name = p + 1;
    }
    return StringPtr( name );
}

bool Path::HasDirectory( StringPtr path )
{
    for ( const wchar_t* p = path.Get( ); *p != 0; p ++ )
    {
        if ( IsSlash( *p ) )
            return true;
    }
    return false;
}

String Path::GetFileName( StringPtr path, bool keepExtension, bool keepDirectory )
{
    const wchar_t* text = path.Get( );
    // FindSeparator counts a colon, and FindExtensionDot does not reset at one. The dot >=
    // nameStart test therefore keeps "a.b:c" as "c" rather than cutting it at the dot before the
    // colon. With keepDirectory, "d\f.txt" gives "d\f".
    _dword separator = FindSeparator( text, true );
    _dword nameStart = separator == (_dword) -1 ? 0 : separator + 1;
    _dword begin = keepDirectory ? 0 : nameStart;
    _dword dot = keepExtension ? (_dword) -1 : FindExtensionDot( text );
    if ( dot != (_dword) -1 && dot >= nameStart )
        return MakeString( text + begin, dot - begin );
    return MakeString( text + begin, (_dword) -1 );
}

} // namespace Tavro
