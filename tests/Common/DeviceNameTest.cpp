// Device names: the names that stand for a device whatever their extension.
#include <gtest/gtest.h>

#include <string>

#include "Common/DeviceName.h"

using namespace Tavro;

TEST( DeviceName, TheStemBeforeTheFirstDotNamesTheDevice )
{
    struct Case { const wchar_t* name; bool device; } cases[] = {
        { L"con", true }, { L"CON", true }, { L"Prn.txt", true }, { L"aux", true }, { L"nul .tod", true },
        { L"NUL   .a.b", true }, { L"conin$", true }, { L"CONOUT$.log", true }, { L"clock$", true },
        { L"Clock$.dat", true }, { L"com0", true }, { L"COM9.tar.gz", true }, { L"lpt0.x", true },
        { L"LPT5", true }, { L"com\x00b9", true }, { L"lpt\x00b2.bin", true }, { L"LPT\x00b3", true },
        // Names that only look like them.
        { L"", false }, { L"console", false }, { L"com10", false }, { L"com", false }, { L"lpt", false },
        { L"conout", false }, { L"clock", false }, { L"null", false }, { L"anul", false }, { L".nul", false },
        { L"nul1", false }, { L"comx", false }, { L"com\x2074", false }, { L"con_x.txt", false },
        { L"a.con", false }, { L"conout$$", false },
    };
    // Each whole name goes through IsDevice. The stem before the first dot is compared
    // case-insensitively, and blanks between the stem and the dot are allowed, as "nul .tod"
    // shows. com and lpt need exactly one more character from the accepted set: com10, comx and
    // bare com are rejected.
    for ( const Case& c : cases )
        EXPECT_EQ( DeviceName::IsDevice( StringPtr( c.name ) ), c.device ) << c.name;
    // An empty StringPtr is not a device.
    EXPECT_FALSE( DeviceName::IsDevice( StringPtr( ) ) );
}

TEST( DeviceName, APartOfATextIsReadOnlyUpToItsLength )
{
    struct Case { const wchar_t* text; _dword length; bool device; } cases[] = {
        { L"con\\x", 3, true },       // a path segment
        { L"nul/aux", 3, true },
        { L"aux.txt\\b", 7, true },
        { L"nulx", 3, true },         // the rest is not read
        { L"com1", 3, false },        // "com" alone
        { L"x\\con", 1, false },
        { L"con", 0, false },
        { L"com1.txt", 8, true },
    };
    // The counted form reads only the first length characters, so a path segment can be tested in
    // place: "nulx" with length 3 is nul, while "com1" with length 3 is just com.
    for ( const Case& c : cases )
        EXPECT_EQ( DeviceName::IsDevice( c.text, c.length ), c.device ) << c.text << L" " << c.length;
    // A null text is rejected whatever the length.
    EXPECT_FALSE( DeviceName::IsDevice( nullptr, 3 ) );
}
