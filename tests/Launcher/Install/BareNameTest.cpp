// Bare names: the names of data files and folders that launch scripts give.
#include <gtest/gtest.h>

#include <string>

#include "Launcher/Install/BareName.h"

using namespace Tavro;

// A name is bare only as one plain segment that Windows keeps as written: these cases turn down
// separators, drive and stream colons, wildcard, quote and control characters, trailing dots or
// spaces, dot-only names, and reserved device names with or without an extension. Near misses such
// as "COM10", "nul1" and "console" stay bare, and 255 characters pass where 256 fail.
TEST(BareName, OnlyOnePlainSegmentIsBare)
{
    // One name and whether it must count as bare.
    struct Case
    {
        std::wstring name;
        bool bare;
    } cases[] = {
        {L"game", true},
        {L"my game 2", true},
        {L"\u6e38\u620f", true},
        {L".hidden", true},
        {L"game.v2", true},
        {L"console", true},
        {L"COM10", true},
        {L"nul1", true},
        {L"", false},
        {L"..", false},
        {L".", false},
        {L"...", false},
        {L"game.", false},
        {L"game ", false},
        {L"..\\victim", false},
        {L"a/b", false},
        {L"a\\b", false},
        {L"C:game", false},
        {L"C:\\x", false},
        {L"\\\\server\\share", false},
        {L"game:stream", false},
        {L"game::$DATA", false},
        {L"a?b", false},
        {L"a*", false},
        {L"a<b>", false},
        {L"a|b", false},
        {L"a\"b", false},
        {L"a\tb", false},
        {L"CON", false},
        {L"con", false},
        {L"NUL.txt", false},
        {L"nul .tod", false},
        {L"Aux", false},
        {L"PRN", false},
        {L"COM1", false},
        {L"lpt9.log", false},
        {L"CONIN$", false},
        {L"CONOUT$", false},
        {L"COM0", false},
        {L"clock$.txt", false},
        {std::wstring(255, L'a'), true},
        {std::wstring(256, L'a'), false},
    };
    // Each failure is followed by its name, so the report tells which case broke.
    for (const Case& c : cases)
        EXPECT_EQ(c.bare, BareName::IsBare(StringPtr(c.name.c_str()))) << c.name;
}
