// The game page's list values ("toaurl", "cdnip", "loadervar") as the
// launcher and the loader read them.
#include <gtest/gtest.h>

#include <string>

#include "Common/GameParams.h"
#include "Support/WideText.h"

using namespace Tavro;
using TavroTest::Text;

TEST(GameParams, ListValuesSplitAtBarsWithBlanksAndTabsTrimmed)
{
    struct Case
    {
        const wchar_t* value;
        const wchar_t* parts;
    };
    const Case cases[] = {
        {L"127.0.0.2", L"[127.0.0.2]"},
        {L" 127.0.0.2 || 127.0.0.3", L"[127.0.0.2][][127.0.0.3]"}, // the empty address keeps its turn
        {L"\t10.0.0.1\t|  10.0.0.2 \t", L"[10.0.0.1][10.0.0.2]"},
        {L"", L"[]"},
        {L"a|", L"[a][]"},
        {L"a| \t", L"[a]"},
        {L"|a", L"[][a]"},
        {L"a,b;c d", L"[a,b;c d]"}, // only "|" divides, and blanks inside stay
        {L"http://h/a.toa|http://h/b.toa", L"[http://h/a.toa][http://h/b.toa]"},
    };
    for (const Case& c : cases)
    {
        Array<String> parts;
        parts.Add(String(L"kept"));
        GameParam::SplitList(c.value, parts);
        std::wstring joined;
        for (_dword i = 0; i < parts.GetLength(); i++)
            joined += L"[" + Text(parts[i]) + L"]";
        // Appended to what the list held.
        EXPECT_EQ(joined, std::wstring(L"[kept]") + c.parts) << Text(c.value);
    }
}
