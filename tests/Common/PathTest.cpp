// Path functions: canonical forms, joining and splitting of paths.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "Common/Path.h"
#include "Support/WideText.h"

using namespace Tavro;
using TavroTest::Text;

// ---------------------------------------------------------------- canonical

TEST( Path, CanonicalizePathResolvesSegments )
{
    // CanonicalizePath works in place, so each input is copied into a writable buffer first. Each
    // ".." removes the segment before it: "a\\b\\c\\..\\..\\d" drops c and then b, giving "a\\d".
    // A ".." with nothing left to remove, as in "x\\..\\..\\y", is dropped along with its
    // separator.
    struct Case { const wchar_t* in; const wchar_t* out; } cases[] = {
        { L"http://site/a:b\\c", L"site#a#b#c" },
        { L"a\\b\\..\\c", L"a\\c" },
        { L"a\\b\\c\\..\\..\\d", L"a\\d" },
        { L"a/./b", L"a\\b" },
        { L"a.\\b", L"ab" },                    // "." and "\" both go
        { L".\\a\\..\\b", L".\\a\\..\\b" },     // leading "." : slashes only
        { L"./a/../b", L".\\a\\..\\b" },
        { L"x\\..\\..\\y", L"y" },
        { L"a\\\\b", L"a\\\\b" },               // runs are not collapsed
        { L"A\\B", L"A\\B" },                   // no case folding here
        { L"q?\\x\\..\\y", L"q\\y" },           // "?" is the removal mark
        { L"q?\\x", L"q?\\x" },                 // ...dropped only when something resolved
        { L"HTTP://x/y", L"HTTP:\\\\x\\y" },    // the web prefix is case-sensitive
        { L"", L"" },
        // A ".." never climbs above a drive or share root.
        { L"c:\\d\\..\\..\\x", L"c:\\x" },
        { L"c:\\..\\x", L"c:\\x" },
        { L"c:/d/../x", L"c:\\x" },
        { L"\\\\srv\\share\\..\\x", L"\\\\srv\\share\\x" },
        { L"\\\\srv\\share\\a\\..\\..\\x", L"\\\\srv\\share\\x" },
        { L"\\a\\..\\..\\b", L"\\b" },
    };
    for ( const Case& c : cases )
    {
        wchar_t buffer[64];
        // Every input in the table is far shorter than the 64-character buffer, so wcscpy cannot
        // overrun it.
        std::wcscpy( buffer, c.in );
        // Streaming c.in after the check puts the failing input into the gtest message, which
        // matters in a table-driven loop.
        EXPECT_EQ( Text( Path::CanonicalizePath( buffer ) ), c.out ) << c.in;
    }
    // A null argument yields null.
    EXPECT_EQ( Path::CanonicalizePath( nullptr ), nullptr );
}

TEST( Path, CombinePathJoinsLowerCasesAndResolves )
{
    // Folder and name are joined with a backslash, lower-cased and resolved. A name that starts at
    // a drive or with a double backslash replaces the folder completely, and a folder of "." or ""
    // adds no prefix.
    struct Case { const wchar_t* folder; const wchar_t* name; const wchar_t* out; } cases[] = {
        { L".", L"A\\B.png", L"a\\b.png" },
        { L"", L"X", L"x" },
        { L"Data", L"ui/a.png", L"data\\ui\\a.png" },
        { L"dir", L"C:\\X", L"c:\\x" },
        { L"dir", L"\\\\srv\\x", L"\\\\srv\\x" },
        { L"data\\sub", L"..\\x", L"data\\x" },     // trusted names may leave the folder
        { L"c:\\d", L"..\\..\\x", L"c:\\x" },       // ...but never the drive
        { L"Http://Site", L"a/b", L"site#a#b" },
    };
    for ( const Case& c : cases )
    {
        wchar_t buffer[64];
        EXPECT_EQ( Text( Path::CombinePath( buffer, 64, c.folder, c.name ) ), c.out )
            << c.folder << L" + " << c.name;
    }

    wchar_t small[8];
    // With room for eight characters the join is cut to seven plus the terminator ("folder\\")
    // instead of failing. The confined variant below returns null in the same situation.
    EXPECT_EQ( Text( Path::CombinePath( small, 8, L"folder", L"name" ) ), L"folder\\" );
}

TEST( Path, CombinePathConfinedKeepsNamesInsideTheFolder )
{
    // Accepted names are joined and lower-cased like CombinePath. A name that is absolute, rooted,
    // carries a colon, is empty, or resolves above or onto the folder gives null.
    struct Case { const wchar_t* folder; const wchar_t* name; const wchar_t* out; } cases[] = {
        { L"Data", L"UI\\a.png", L"data\\ui\\a.png" },
        { L"data", L"ui/./a.png", L"data\\ui\\a.png" },
        { L"data\\", L"a", L"data\\\\a" },
        { L"c:\\game", L"a\\b", L"c:\\game\\a\\b" },
        { L"", L"a\\b", L"a\\b" },
        { L".", L"A", L"a" },
        { L"c:\\game", L"sub\\x..\\b", nullptr },         // the system reads "x.." as "x"
        // Refused: absolute, rooted, drive or stream, upward, empty.
        { L"data", L"..\\x", nullptr },
        { L"data", L"ui\\..\\a.png", nullptr },
        { L"data", L"ui/../../x", nullptr },
        { L"data", L"..", nullptr },
        { L"data", L"...\\x", nullptr },
        { L"data", L".. \\x", nullptr },
        { L"data", L"a..\\x", nullptr },            // resolves to the folder's parent
        { L"c:\\game", L"c:\\windows\\x", nullptr },
        { L"data", L"\\x", nullptr },
        { L"data", L"/x", nullptr },
        { L"data", L"\\\\srv\\x", nullptr },
        { L"data", L"a:b", nullptr },
        { L"data", L"c:x", nullptr },
        { L"data", L"", nullptr },
        { L"", L"..\\x", nullptr },
    };
    for ( const Case& c : cases )
    {
        wchar_t buffer[64];
        wchar_t* result = Path::CombinePathConfined( buffer, 64, c.folder, c.name );
        EXPECT_EQ( Text( result ), Text( c.out ) ) << c.folder << L" + " << c.name;
        // When a call is refused, the buffer must also hold an empty string, so a caller that
        // ignores the null return never reads a half-built path.
        if ( result == nullptr )
        {
            EXPECT_EQ( buffer[0], 0 );
        }
    }

    // A name cut by the buffer would name another file.
    wchar_t small[10];
    // "data\\abcdefgh" needs 13 characters plus the terminator, more than 10, so it is refused.
    // "data\\abcd" is 9 characters and fits exactly with its terminator.
    EXPECT_EQ( Path::CombinePathConfined( small, 10, L"data", L"abcdefgh" ), nullptr );
    EXPECT_EQ( Text( Path::CombinePathConfined( small, 10, L"data", L"abcd" ) ), L"data\\abcd" );
}

// Where the system would open a path: "." dropped, ".." climbs (never above
// the root), trailing dots and blanks of a segment dropped. Empty when a
// segment holds a character that no file name may hold.
std::vector< std::wstring > ResolvedSegments( const std::wstring& path )
{
    // This is a model separate from Path, so confinement is judged by logic the code under test
    // does not share.
    std::vector< std::wstring > segments;
    std::wstring segment;
    // Running one position past the end and treating it as a separator flushes the last segment
    // through the same code as the others.
    for ( size_t i = 0; i <= path.size( ); i ++ )
    {
        wchar_t c = i < path.size( ) ? path[i] : L'\\';
        if ( c != L'\\' && c != L'/' )
        {
            // A colon is allowed only as the second character of the first segment, as in the
            // drive "c:". Anywhere else, as in "a.txt:s", it empties the result.
            bool drive = c == L':' && segments.empty( ) && segment.size( ) == 1;
            // An empty list can never be longer than the folder's list, so a path with a forbidden
            // character never counts as inside.
            if ( c < 0x20 || ( ! drive && std::wcschr( L"?*<>|\":", c ) != nullptr ) )
                return std::vector< std::wstring >( );
            segment += c;
            continue;
        }
        if ( segment == L".." )
        {
            // ".." never removes the first segment. For "c:\\data" that is the drive "c:", and for
            // a relative folder such as "data\\sub" it is "data".
            if ( segments.size( ) > 1 )
                segments.pop_back( );
        }
        else if ( segment != L"." )
        {
            // Trailing dots and blanks are trimmed, so "a." becomes "a". A segment made only of
            // dots or blanks, such as "...", vanishes.
            while ( ! segment.empty( ) && ( segment.back( ) == L'.' || segment.back( ) == L' ' ) )
                segment.pop_back( );
            if ( ! segment.empty( ) )
                segments.push_back( segment );
        }
        segment.clear( );
    }
    return segments;
}

// True when the path names a place below the folder.
bool IsInside( const std::wstring& path, const std::wstring& folder )
{
    // Both paths go through the same model, so a folder and a result built from it compare segment
    // by segment.
    std::vector< std::wstring > inner = ResolvedSegments( path ), outer = ResolvedSegments( folder );
    // Equal length means the path names the folder itself, which counts as outside. With the
    // folder "c:\\data" (two segments), "c:\\data\\x" (three) passes and "c:\\data" fails.
    if ( inner.size( ) <= outer.size( ) )
        return false;
    for ( size_t i = 0; i < outer.size( ); i ++ )
    {
        if ( inner[i] != outer[i] )
            return false;
    }
    return true;
}

TEST( Path, CombinePathConfinedRefusesInvalidCharactersAndWaysOut )
{
    // The names combine the "?" removal mark, climbs past the root, rooted and drive forms, a
    // stream colon, forbidden characters and control characters. Each must give "<null>" and leave
    // the buffer empty.
    struct Case { const wchar_t* folder; const wchar_t* name; } refused[] = {
        { L"c:\\data", L"..?\\x\\.\\y" },
        { L"c:\\data", L"..?\\a.\\b" },
        { L"c:\\data\\sub", L"..?\\..?\\.\\evil.txt" },
        { L"c:\\data", L"..\\..\\x" },
        { L"c:\\data", L"c:\\x" },
        { L"c:\\data", L"\\x" },
        { L"c:\\data", L"\\\\srv\\x" },
        { L"c:\\data", L"a.txt:s" },
        { L"c:\\data", L"a?b" },
        { L"c:\\data", L"a*" },
        { L"c:\\data", L"<a>" },
        { L"c:\\data", L"a|b" },
        { L"c:\\data", L"\"a\"" },
        { L"c:\\data", L"a\tb" },
        { L"c:\\data", L"a\x1f" },
        { L"c:\\data", L"sub\\x..\\" },          // the folder itself
        { L"c:\\data", L"sub\\x..\\." },
    };
    for ( const Case& c : refused )
    {
        wchar_t buffer[64];
        EXPECT_EQ( Text( Path::CombinePathConfined( buffer, 64, c.folder, c.name ) ), L"<null>" )
            << c.folder << L" + " << c.name;
        EXPECT_EQ( buffer[0], 0 );
    }
}

TEST( Path, DeviceNamesAndStrippedEndingsAreReservedInEverySegment )
{
    // Any segment counts, not only the last. A device name is reserved with or without an
    // extension, and so is a segment ending in a dot or blank. Names with extra letters or a
    // two-digit number are not reserved.
    struct Case { const wchar_t* name; bool reserved; } cases[] = {
        { L"con", true }, { L"nul", true }, { L"aux.txt", true }, { L"prn", true },
        { L"sub\\com1.bin", true }, { L"lpt1", true }, { L"conout$", true }, { L"CONIN$", true },
        { L"Com9", true }, { L"lpt5.tar.gz", true }, { L"con .txt", true }, { L"NUL\\a.txt", true },
        { L"a/aux/b", true }, { L"com\x00b9", true }, { L"lpt\x00b3.x", true },
        { L"a.txt.", true }, { L"a.txt ", true }, { L"dir.\\x", true }, { L"dir \\x", true },
        { L"a/b./c", true }, { L"...", true }, { L"com0", true }, { L"sub\\Clock$.dat", true },
        // Names that only look like them.
        { L"console", false }, { L"com10", false }, { L"clock", false }, { L"lpt", false },
        { L"acon", false }, { L"con_x.txt", false }, { L"conx.txt", false }, { L"nul1", false },
        { L".hidden", false }, { L" lead", false }, { L"a..b", false }, { L".\\a", false },
        { L"..\\a", false }, { L"a\\", false }, { L"", false }, { L"c:\\data\\x.png", false },
    };
    for ( const Case& c : cases )
    {
        EXPECT_EQ( Path::HasReservedSegment( c.name ), c.reserved ) << c.name;
        wchar_t buffer[64];
        wchar_t* result = Path::CombinePathConfined( buffer, 64, L"c:\\data", c.name );
        // Only the reserved direction is asserted for CombinePathConfined, since unreserved names
        // like "..\\a" may still be refused for other reasons.
        if ( c.reserved )
        {
            EXPECT_EQ( result, nullptr ) << c.name;
        }
    }
    wchar_t buffer[64];
    // Look-alike segments pass and are lower-cased like any other name.
    EXPECT_EQ( Text( Path::CombinePathConfined( buffer, 64, L"c:\\data", L"Console\\Com10.txt" ) ),
               L"c:\\data\\console\\com10.txt" );
}

TEST( Path, CombinePathConfinedStaysInsideForEveryMixOfDotsAndSeparators )
{
    // The parts cover dots, the "?" removal mark, both separators, and segments ending in a dot or
    // blank, so their concatenations reach the awkward resolutions tested above.
    const wchar_t* parts[] = { L".", L"..", L"..?", L"?", L"\\", L"/", L"x", L".\\", L"a.", L" " };
    const size_t partCount = sizeof( parts ) / sizeof( parts[0] );
    const wchar_t* folders[] = { L"c:\\data", L"c:\\data\\sub", L"data\\sub" };
    size_t accepted = 0, total = 0;
    for ( const wchar_t* folder : folders )
    {
        // Every name of one to five parts.
        std::vector< size_t > digits;
        for ( size_t length = 1; length <= 5; length ++ )
        {
            digits.assign( length, 0 );
            for ( ;; )
            {
                std::wstring name;
                for ( size_t d : digits )
                    name += parts[d];
                // The longest five-part name is 15 characters ("..?" five times), so 128 leaves
                // ample room beside any of the folders.
                wchar_t buffer[128];
                wchar_t* result = Path::CombinePathConfined( buffer, 128, folder, name.c_str( ) );
                total ++;
                if ( result != nullptr )
                {
                    accepted ++;
                    // ASSERT stops at the first escaping name and prints the folder, the name and
                    // the result.
                    ASSERT_TRUE( IsInside( result, folder ) ) << folder << L" + " << name << L" -> " << result;
                }
                // Increment the lowest digit and carry while it wraps. When the carry runs past
                // the last digit, every combination of this length has been visited.
                size_t at = 0;
                while ( at < length && ++ digits[at] == partCount )
                    digits[ at ++ ] = 0;
                if ( at == length )
                    break;
            }
        }
    }
    // Names that stay inside are still accepted (about one in 45 here: every
    // segment ending in "." or " " is refused as well).
    EXPECT_GT( accepted, total / 100 );
}

TEST( Path, MakeCanonicalPathAndNormalizePath )
{
    wchar_t buffer[64];
    // MakeCanonicalPath lower-cases, turns slashes into backslashes and resolves "..":
    // "Data/UI/../A.PNG" becomes "data\\a.png".
    EXPECT_EQ( Text( Path::MakeCanonicalPath( buffer, 64, L"Data/UI/../A.PNG" ) ), L"data\\a.png" );

    // NormalizePath lower-cases and converts slashes, drops a leading ".\\" and trailing
    // separators, and keeps a lone ".". A bare "\\" becomes empty.
    struct Case { const wchar_t* in; const wchar_t* out; } cases[] = {
        { L"A/B//", L"a\\b" },
        { L".\\x/Y", L"x\\y" },
        { L"./", L"." },
        { L"\\", L"" },
        { L"a\\.\\b", L"a\\.\\b" },     // only the slashes, no resolving
    };
    for ( const Case& c : cases )
        EXPECT_EQ( Text( Path::NormalizePath( buffer, 64, c.in ) ), c.out ) << c.in;

    EXPECT_EQ( Path::NormalizeSlashesInPlace( nullptr ), nullptr );
    std::wcscpy( buffer, L".\\a" );
    // The result points two characters into the same buffer, just past the leading ".\\".
    EXPECT_EQ( Path::NormalizeSlashesInPlace( buffer ), buffer + 2 );
}

TEST( Path, IsAbsolutePath )
{
    // A drive letter followed by a colon counts as absolute even without a slash, and so does a
    // double-backslash start. A single leading slash or backslash does not, nor a digit before the
    // colon.
    struct Case { const wchar_t* path; bool absolute; } cases[] = {
        { L"c:\\x", true }, { L"Z:", true }, { L"\\\\srv", true }, { L"c:x", true },
        { L"\\x", false }, { L"x", false }, { L"", false }, { L"1:\\x", false }, { L"/x", false },
    };
    for ( const Case& c : cases )
        EXPECT_EQ( Path::IsAbsolutePath( c.path ), c.absolute ) << c.path;
}

// ---------------------------------------------------------------- splitting

TEST( Path, GetDirectoryTreatsBothSeparators )
{
    // fromEnd chooses the last separator instead of the first, and both slash kinds count. A colon
    // splits only when no slash is present, and the colon is dropped: "c:file" gives "c".
    struct Case { const wchar_t* path; bool fromEnd; const wchar_t* out; } cases[] = {
        { L"a/b\\c", true, L"a/b" },
        { L"a/b/c", false, L"a" },
        { L"abc", true, L"" },
        { L"f\\ui/a.png", true, L"f\\ui" },
        { L"f/ui\\a.png", true, L"f/ui" },
        { L"f\\ui/a.png", false, L"f" },
        { L"c:file", true, L"c" },          // ":" only when no slash is present
        { L"c:\\x\\y", false, L"c:" },
        { L"\\x", true, L"" },
    };
    for ( const Case& c : cases )
    {
        EXPECT_EQ( Text( Path::GetDirectory( c.path, c.fromEnd ) ), c.out ) << c.path;
        wchar_t buffer[64];
        EXPECT_EQ( Text( Path::GetDirectoryInto( buffer, 64, c.path, c.fromEnd ) ), c.out ) << c.path;
    }

    wchar_t small[3];
    // The Into variant truncates to size minus one characters: "abcd" into 3 gives "ab".
    EXPECT_EQ( Text( Path::GetDirectoryInto( small, 3, L"abcd\\e", true ) ), L"ab" );
}

TEST( Path, GetFileName )
{
    // The extension is cut at the last dot of the name part, so "dir.x" in the folder is never
    // touched. keepDirectory keeps everything before the name.
    struct Case { const wchar_t* path; bool keepExtension, keepDirectory; const wchar_t* out; } cases[] = {
        { L"c:\\dir\\file.tar.gz", false, false, L"file.tar" },
        { L"c:\\dir\\file.tar.gz", true, false, L"file.tar.gz" },
        { L"c:\\dir\\file.tar.gz", false, true, L"c:\\dir\\file.tar" },
        { L"c:\\dir.x\\file", false, false, L"file" },
        { L"c:\\dir.x\\file", false, true, L"c:\\dir.x\\file" },
        { L"f\\ui/a.png", false, false, L"a" },
        { L"c:file.txt", false, false, L"file" },
        { L"name", false, false, L"name" },
        { L"dir\\", false, false, L"" },
    };
    for ( const Case& c : cases )
        EXPECT_EQ( Text( Path::GetFileName( c.path, c.keepExtension, c.keepDirectory ) ), c.out )
            << c.path << L" " << c.keepExtension << c.keepDirectory;
}

TEST( Path, ExtensionBelongsToTheNamePart )
{
    // The extension excludes the dot and keeps its case. A trailing dot gives an empty extension,
    // and the dot is removed from the stem.
    struct Case { const wchar_t* path; const wchar_t* withoutExtension; const wchar_t* extension; } cases[] = {
        { L"x.tar.gz", L"x.tar", L"gz" },
        { L"dir\\a.png", L"dir\\a", L"png" },
        { L"noext", L"noext", L"" },
        { L"a.", L"a", L"" },
        { L"c:\\dir.x\\file", L"c:\\dir.x\\file", L"" },
        { L"dir.x/file.Png", L"dir.x/file", L"Png" },
    };
    for ( const Case& c : cases )
    {
        EXPECT_EQ( Text( Path::RemoveExtension( c.path ) ), c.withoutExtension ) << c.path;
        EXPECT_EQ( Text( Path::GetExtension( c.path ) ), c.extension ) << c.path;
        wchar_t buffer[64];
        EXPECT_EQ( Text( Path::RemoveExtensionInto( buffer, 64, c.path ) ), c.withoutExtension ) << c.path;
        EXPECT_EQ( Text( Path::GetExtensionInto( buffer, 64, c.path ) ), c.extension ) << c.path;
    }

    wchar_t small[3];
    // Both Into variants cut to two characters plus the terminator: "abcd" becomes "ab" and "bcd"
    // becomes "bc".
    EXPECT_EQ( Text( Path::RemoveExtensionInto( small, 3, L"abcd.e" ) ), L"ab" );
    EXPECT_EQ( Text( Path::GetExtensionInto( small, 3, L"a.bcd" ) ), L"bc" );
}

TEST( Path, GetNamePartAndHasDirectory )
{
    const wchar_t* path = L"a\\b/c.png";
    // GetNamePart points into the original string just after the last separator. Index 4 of
    // "a\\b/c.png" is 'c'.
    EXPECT_EQ( Path::GetNamePart( path ).Get( ), path + 4 );
    EXPECT_EQ( Text( Path::GetNamePart( L"abc" ) ), L"abc" );
    EXPECT_EQ( Text( Path::GetNamePart( L"abc\\" ) ), L"" );

    EXPECT_TRUE( Path::HasDirectory( L"a\\b" ) );
    EXPECT_TRUE( Path::HasDirectory( L"a/b" ) );
    // Unlike GetDirectory, a colon does not count as a directory here.
    EXPECT_FALSE( Path::HasDirectory( L"c:ab" ) );
}
