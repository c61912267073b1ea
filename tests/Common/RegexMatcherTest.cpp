// Regular-expression matcher: ranges, counts, case, lifetime and bad input.
#include <gtest/gtest.h>

#include "Common/RegexMatcher.h"

#include <chrono>
#include <regex>
#include <string>
#include <vector>

using namespace Tavro;

// Each case asks for at most one match with the all flag set, so only slot 0 may be written. For
// "w=\\w+" on the URL, 'w' sits at index 14 and "w=1024" is six characters, so the range is 14 to
// 20, end exclusive; "h=768" starts at 21 and ends at 26.
TEST(RegexMatcher, RangesOfFirstMatch)
{
    const wchar_t* url = L"http://h/game?w=1024&h=768&x=1";
    // count is the expected return value; begin and end are the expected first range, or -1 when
    // nothing may match and the slots must stay as they were set.
    struct Case { const wchar_t* pattern; const wchar_t* text; int count, begin, end; } cases[] = {
        {L"w=\\w+", url, 1, 14, 20},
        {L"h=\\w+", url, 1, 21, 26},
        {L"w=\\w+", L"http://h/game?h=768", 0, -1, -1},
        {L"w=\\w+", L"http://h/?W=1024", 0, -1, -1},      // case-sensitive
        {L"\\[\\d+\\]", L"list[12][3]", 1, 4, 8},
        {L"a.+?c", L"abcabc", 1, 0, 3},                    // lazy
        {L"sid=\\w+", L"uid=1; sid=ab_9; x", 1, 7, 15},
    };
    for (const Case& c : cases) {
        RegexMatcher m;
        m.Compile(c.pattern);
        // Four slots preset to -1: a miss must leave slot 0 alone, and slot 1 shows any write
        // beyond the maximum of one.
        int begins[4] = {-1, -1, -1, -1}, ends[4] = {-1, -1, -1, -1};
        // The arguments are the text, the begin and end arrays, the maximum number of ranges, and
        // the all flag; the return value is how many ranges were written.
        EXPECT_EQ(m.FindMatches(c.text, begins, ends, 1, true), c.count) << c.pattern;
        EXPECT_EQ(begins[0], c.begin) << c.pattern;
        EXPECT_EQ(ends[0], c.end) << c.pattern;
        EXPECT_EQ(begins[1], -1) << "wrote past the maximum";
    }
}

TEST(RegexMatcher, MaximumCountAndAllFlag)
{
    RegexMatcher m;
    m.Compile(L"\\d+");
    // The digit runs lie at 1 to 2, 4 to 6, 8 to 11 and 13 to 17, end exclusive; these are the
    // expected ranges below.
    const wchar_t* text = L"a1 b22 c333 d4444";
    // The maximum caps the count: a maximum of 10 finds only the 4 runs there are. With the all
    // flag off, only the first match is reported even under a maximum of 3. A maximum of 0 gives 0
    // and writes nothing.
    struct Case { int maxCount; bool all; int count; } cases[] = {
        {1, true, 1}, {3, true, 3}, {10, true, 4}, {3, false, 1}, {0, true, 0},
    };
    for (const Case& c : cases) {
        // Slots preset to -7, so the slot just after the reported count shows whether the matcher
        // wrote more than it returned.
        int begins[10], ends[10];
        for (int i = 0; i < 10; ++i)
            begins[i] = ends[i] = -7;
        EXPECT_EQ(m.FindMatches(text, begins, ends, c.maxCount, c.all), c.count);
        int expected[][2] = {{1, 2}, {4, 6}, {8, 11}, {13, 17}};
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(begins[i], expected[i][0]);
            EXPECT_EQ(ends[i], expected[i][1]);
        }
        // With 4 matches under a maximum of 10, begins[4] must still hold -7.
        EXPECT_EQ(begins[c.count], -7) << "range written beyond the count";
    }
}

// Nothing matches in three cases: a matcher never compiled, one released after compiling, and one
// whose pattern did not compile because of an unbalanced parenthesis.
TEST(RegexMatcher, NoExpressionFindsNothing)
{
    int b = -1, e = -1;
    RegexMatcher never;
    EXPECT_EQ(never.FindMatches(L"abc", &b, &e, 1, true), 0);
    RegexMatcher released;
    released.Compile(L"b");
    // The match before Release shows the compile worked, so the later 0 comes from Release alone.
    EXPECT_EQ(released.FindMatches(L"abc", &b, &e, 1, true), 1);
    released.Release();
    EXPECT_EQ(released.FindMatches(L"abc", &b, &e, 1, true), 0);
    RegexMatcher invalid;
    invalid.Compile(L"a(b");
    EXPECT_EQ(invalid.FindMatches(L"a(b", &b, &e, 1, true), 0);
}

TEST(RegexMatcher, SecondCompileReplacesFirst)
{
    RegexMatcher m;
    m.Compile(L"x");
    m.Compile(L"y");
    int b = -1, e = -1;
    // Only "y" is in force, so both x characters are passed over and the single match starts at 2.
    EXPECT_EQ(m.FindMatches(L"xxy", &b, &e, 1, true), 1);
    EXPECT_EQ(b, 2);
}

TEST(RegexMatcher, EscapedNameMatchesOnlyItself)
{
    // A cookie name carrying pattern characters must match literally.
    String pattern = RegexMatcher::EscapeLiteral(L"a.b(c");
    // The escaped name is followed by a value part that stays a real pattern.
    pattern.AppendText(L"=\\w+");
    RegexMatcher m;
    m.Compile(pattern.PointerAt(0));
    int b = -1, e = -1;
    // If '.' stayed a wildcard, "aXb(c=1" would match first at 0. Escaped, only "a.b(c=22"
    // matches: it starts at 9 and its 8 characters end at 17.
    EXPECT_EQ(m.FindMatches(L"aXb(c=1; a.b(c=22", &b, &e, 1, true), 1);
    EXPECT_EQ(b, 9);
    EXPECT_EQ(e, 17);
}

TEST(RegexMatcher, LongMatchInOutsideTextDoesNotExhaustTheStack)
{
    // Server data and cookies come from outside: a match that runs over a
    // long stretch of text must not take stack in proportion to it.
    struct Case { const wchar_t* pattern; const wchar_t* head; wchar_t fill; const wchar_t* tail; int begin; } cases[] = {
        {L"\"7\":\\[.+?\\]", L"{\"default\":7,\"7\":[", L'x', L"]}", 13},
        {L"sid=\\w+", L"sid=", L'a', L";", 0},
        {L"sid=\\w+?;", L"sid=", L'b', L";x", 0},
    };
    for (const Case& c : cases) {
        // The head, 200000 fill characters and the tail. Only the last tail character lies outside
        // each match.
        std::wstring built = std::wstring(c.head) + std::wstring(200000, c.fill) + c.tail;
        String text(built.c_str());
        RegexMatcher m;
        m.Compile(c.pattern);
        int b = -1, e = -1;
        // ASSERT ends the test on a miss, before the range is read.
        ASSERT_EQ(m.FindMatches(text, &b, &e, 1, true), 1) << c.pattern;
        EXPECT_EQ(b, c.begin) << c.pattern;
        // The end is one short of the text length: '}' lies past the ']', '\\w' stops before ';',
        // and the lazy "\\w+?;" takes the ';' but not the final 'x'.
        EXPECT_EQ(e, (int) text.Length() - 1) << c.pattern;
    }
}

TEST(RegexMatcher, ConstructsOutsideTheSupportedSetDoNotCompile)
{
    // Grouping, alternation, bracket classes, counted repeats, anchors, a leading quantifier,
    // stacked quantifiers, a word boundary and a backreference all fail to compile. Each then
    // finds nothing, even in a text a full engine would match.
    const wchar_t* patterns[] = {L"a(b", L"a|b", L"[ab]", L"a{2}", L"^a", L"a$", L"+a", L"a+*", L"\\b", L"\\1"};
    for (const wchar_t* pattern : patterns) {
        RegexMatcher m;
        m.Compile(pattern);
        int b = -1, e = -1;
        EXPECT_EQ(m.FindMatches(L"aab ab a+ b", &b, &e, 1, true), 0) << pattern;
    }
}

TEST(RegexMatcher, QuantifiersAndClasses)
{
    // Examples: "ab*c" matches "ac" at 1 to 3 with no 'b'. The lazy "ab*?b" takes no b's in the
    // star, then one b: 0 to 2. "a.c" fails at 0 because the dot refuses the newline, then matches
    // "abc" at 4. "\\d+\\s\\D" matches "12 y" at 2 to 6.
    struct Case { const wchar_t* pattern; const wchar_t* text; int begin, end; } cases[] = {
        {L"ab*c", L"xac", 1, 3},
        {L"ab*?b", L"abbb", 0, 2},
        {L"ab?c", L"abc ac", 0, 3},
        {L"a.c", L"a\nc abc", 4, 7},           // the dot stops at a line end
        {L"\\d+\\s\\D", L"x 12 y", 2, 6},
        {L"\\W+", L"ab-+cd", 2, 4},
        {L"\"7\":\\[.+\\]", L"\"7\":[1],[2]", 0, 11}, // greedy: the last ']'
        {L"x*", L"abc", 0, 0},                 // an empty match at the start
    };
    for (const Case& c : cases) {
        RegexMatcher m;
        m.Compile(c.pattern);
        int b = -1, e = -1;
        EXPECT_EQ(m.FindMatches(c.text, &b, &e, 1, true), 1) << c.pattern;
        EXPECT_EQ(b, c.begin) << c.pattern;
        EXPECT_EQ(e, c.end) << c.pattern;
    }
}

TEST(RegexMatcher, LeftmostGreedyAndLazyChoices)
{
    // The leftmost start wins; among matches there, greedy items take as
    // many characters as still lets the rest match, lazy ones as few.
    struct Case { const wchar_t* pattern; const wchar_t* text; int begin, end; } cases[] = {
        {L"a*", L"baaa", 0, 0},                 // an empty match at 0 beats a longer one later
        {L"b*", L"abbb", 0, 0},
        {L"a+", L"baaa", 1, 4},
        {L"a+?", L"baaa", 1, 2},
        {L"a*?", L"aaa", 0, 0},
        {L"a??b", L"ab", 0, 2},
        {L"a??a", L"aa", 0, 1},
        {L"a?a", L"aa", 0, 2},
        {L"a?b", L"xb", 1, 2},
        {L"a?b?c?d", L"xacd", 1, 4},
        {L".*x", L"axbxc", 0, 4},
        {L".*?x", L"axbxc", 0, 2},
        {L".+x", L"xx", 0, 2},
        {L".+?x", L"xxx", 0, 2},
        {L"a.*b.*?c", L"ab c bc c", 0, 7},
        {L"\\d+?\\d", L"12345", 0, 2},
        {L"\\d*\\d", L"12345", 0, 5},
        {L"\\d?\\d?\\d", L"9", 0, 1},
        {L"aa*?a", L"aaaa", 0, 2},
        {L"a+a+a+", L"aaaa", 0, 4},
        {L"a+?a+?a+?", L"aaaa", 0, 3},
        {L"a+?b+", L"aaabbbc", 0, 6},
        {L"a*?b", L"caaab", 1, 5},
        {L"x*y*z*", L"abc", 0, 0},
        {L"\\w+\\s*=", L"key  = v", 0, 6},
        {L"=\\w+", L"a=; b=2", 5, 7},
        {L"\\S+", L"  ab c", 2, 4},
        {L"\\s+", L"a\u00A0b", 1, 2},
        {L"\\w+", L"\u00E91", 1, 2},         // \w is ASCII only
        {L".+?", L"\nab", 1, 2},
        {L".", L"\r\n\u2028\u2029", -1, -1},
        {L"\\.\\*", L"a.*b", 1, 3},
        {L"", L"abc", 0, 0},
        {L"a", L"", -1, -1},
        {L"a*", L"", 0, 0},
        {L"\"17\":\\[.+?\\]", L"{\"17\":[1,\"a\"],\"18\":[2]}", 1, 13},
        {L"\"17\":\\[.+\\]", L"{\"17\":[1,\"a\"],\"18\":[2]}", 1, 22},
        {L"\"17\":\\[.+?\\]", L"\"17\":[]", -1, -1},    // .+? takes at least one character
        {L"\"17\":\\[.+?\\]", L"\"17\":[]]", 0, 8},
        {L"\"17\":\\[.+?\\]", L"\"17\":[1\n2]\"17\":[3]", 10, 18}, // the dot stops at a line end
        {L"\"default\":\\d+", L"{\"default\":17,\"17\":[]}", 1, 13},
    };
    // A begin below zero marks a case with no match, where the count is 0 and b and e keep their
    // preset -1.
    for (const Case& c : cases) {
        RegexMatcher m;
        m.Compile(c.pattern);
        int b = -1, e = -1;
        EXPECT_EQ(m.FindMatches(c.text, &b, &e, 1, true), c.begin < 0 ? 0 : 1) << c.pattern << " on " << c.text;
        EXPECT_EQ(b, c.begin) << c.pattern << " on " << c.text;
        EXPECT_EQ(e, c.end) << c.pattern << " on " << c.text;
    }
}

TEST(RegexMatcher, SuccessiveMatchesResumeAtTheEndOfTheLast)
{
    // After a match the search resumes at its end. An empty match also moves the next start on by
    // one. So "a*" on "baab" gives empty at 0, "aa" at 1 to 3, empty at 3, and empty at the text
    // end 4, four in all.
    struct Case { const wchar_t* pattern; const wchar_t* text; int count; int ranges[5][2]; } cases[] = {
        {L"x*", L"abc", 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {L"a*", L"baab", 4, {{0, 0}, {1, 3}, {3, 3}, {4, 4}}},
        {L"a+?", L"aaa", 3, {{0, 1}, {1, 2}, {2, 3}}},
        {L"\\[.+?\\]", L"[a][b]]", 2, {{0, 3}, {3, 6}}},
        {L"\\w+", L"ab cd", 2, {{0, 2}, {3, 5}}},
        {L"a.*?a", L"aaaaa", 2, {{0, 2}, {2, 4}}},
    };
    for (const Case& c : cases) {
        RegexMatcher m;
        m.Compile(c.pattern);
        // Six slots under a maximum of 6, so no case reaches the cap before running out of text.
        int begins[6], ends[6];
        for (int i = 0; i < 6; ++i)
            begins[i] = ends[i] = -7;
        ASSERT_EQ(m.FindMatches(c.text, begins, ends, 6, true), c.count) << c.pattern << " on " << c.text;
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(begins[i], c.ranges[i][0]) << c.pattern << " match " << i;
            EXPECT_EQ(ends[i], c.ranges[i][1]) << c.pattern << " match " << i;
        }
    }
}

TEST(RegexMatcher, FirstMatchAgreesWithABacktrackingEngine)
{
    // Every pattern of up to two items over a few atoms and quantifiers (and
    // of three over literals), on small texts, against the standard
    // library's backtracking engine, which has the same leftmost-first rule.
    const wchar_t* atoms[] = {L"a", L"b", L".", L"\\w", L"\\s"};
    // Seven quantifiers over five atoms make 35 items. The patterns are each item alone and every
    // ordered pair, 35 plus 35 times 35.
    const wchar_t* quantifiers[] = {L"", L"*", L"+", L"?", L"*?", L"+?", L"??"};
    std::vector<std::wstring> items, patterns;
    for (const wchar_t* atom : atoms)
        for (const wchar_t* quantifier : quantifiers)
            items.push_back(std::wstring(atom) + quantifier);
    for (const std::wstring& x : items) {
        patterns.push_back(x);
        for (const std::wstring& y : items)
            patterns.push_back(x + y);
    }
    // The first 14 items are "a" and "b" under every quantifier, so the three-item patterns use
    // literals only: 14 cubed, or 2744, patterns.
    for (size_t x = 0; x < 14; ++x)
        for (size_t y = 0; y < 14; ++y)
            for (size_t z = 0; z < 14; ++z)
                patterns.push_back(items[x] + items[y] + items[z]);
    const wchar_t* texts[] = {L"", L"a", L"b", L"ab", L"ba", L"aab", L"abba", L"a\nb", L"bb ab a", L"-a-"};
    for (const std::wstring& pattern : patterns) {
        RegexMatcher m;
        m.Compile(pattern.c_str());
        // std::wregex uses ECMAScript syntax by default, which reads every generated pattern the
        // same way the matcher should.
        std::wregex reference(pattern);
        for (const wchar_t* text : texts) {
            std::wcmatch found;
            int b = -1, e = -1;
            int count = m.FindMatches(text, &b, &e, 1, true);
            // When the reference engine finds nothing, the matcher must return 0 as well.
            if (!std::regex_search(text, found, reference)) {
                EXPECT_EQ(count, 0) << pattern << " on " << text;
                continue;
            }
            // ASSERT stops the test at the first disagreement on whether a match exists, before
            // any range is compared.
            ASSERT_EQ(count, 1) << pattern << " on " << text;
            EXPECT_EQ(b, (int) found.position(0)) << pattern << " on " << text;
            EXPECT_EQ(e, (int) (found.position(0) + found.length(0))) << pattern << " on " << text;
        }
    }
}

namespace {

// Concatenates piece the given number of times; zero or fewer gives the empty string.
std::wstring Repeat(const wchar_t* piece, int times)
{
    std::wstring out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

TEST(RegexMatcher, HostileTextsTakeTimeInProportionToTheirLength)
{
    // Texts on which trying every way to match from every start would take
    // minutes or longer. Each finishes in far less than the bound, which
    // only catches a return to work growing with the square of the text.
    std::wstring opens = Repeat(L"\"17\":[", 100000);
    std::wstring as = std::wstring(100000, L'a');
    // Twelve "a*" items then 'b': without a 'b' in the text, trying every split of the a's among
    // the stars grows exponentially.
    std::wstring stars = Repeat(L"a*", 12) + L"b";
    // Seven ".+" items and a final character that no line text here contains.
    const wchar_t* dots = L".+.+.+.+.+.+.+.\x02";
    // 89 characters, so with the final character appended the match runs from 0 to 90.
    std::wstring line = std::wstring(89, L'a');
    // The third case has only one ']', so even the greedy ".+" must stop there, at opens.size()
    // plus 1.
    struct Case { std::wstring pattern, text; int begin, end; } cases[] = {
        {L"\"17\":\\[.+?\\]", opens, -1, -1},
        {L"\"17\":\\[.+?\\]", opens + L"]", 0, (int) opens.size() + 1},
        {L"\"17\":\\[.+\\]", opens + L"]" + opens, 0, (int) opens.size() + 1},
        {L".*x", as, -1, -1},
        {L".*x", as + L"x", 0, (int) as.size() + 1},
        {L".*?x", as + L"x" + as + L"x", 0, (int) as.size() + 1},
        {stars, std::wstring(30, L'a'), -1, -1},
        {stars, as, -1, -1},
        {stars, as + L"b", 0, (int) as.size() + 1},
        {dots, line, -1, -1},
        {dots, line + L"\x02", 0, 90},
        {dots, as, -1, -1},
        {L"\\w+\\s", as, -1, -1},
    };
    for (const Case& c : cases) {
        RegexMatcher m;
        m.Compile(c.pattern.c_str());
        String text(c.text.c_str());
        int b = -1, e = -1;
        // The clock covers FindMatches alone; compiling is not timed.
        auto started = std::chrono::steady_clock::now();
        int count = m.FindMatches(text, &b, &e, 1, true);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(count, c.begin < 0 ? 0 : 1) << c.pattern.substr(0, 40);
        EXPECT_EQ(b, c.begin) << c.pattern.substr(0, 40);
        EXPECT_EQ(e, c.end) << c.pattern.substr(0, 40);
        // A 5-second bound, far above a linear run; only quadratic or worse growth would exceed
        // it.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 5000) << c.pattern.substr(0, 40);
    }
}

TEST(RegexMatcher, PatternOfAnEighteenThousandCharacterCookieName)
{
    // An outside cookie name, escaped, gives a pattern of one item per
    // character: neither compiling nor matching may take stack per item.
    std::wstring name = Repeat(L"a.b-c(", 3000);
    String pattern = RegexMatcher::EscapeLiteral(name.c_str());
    pattern.AppendText(L"=\\w+");
    // Differs from the name only in its last character, so matching runs through nearly the whole
    // pattern before failing.
    std::wstring nearMiss = name.substr(0, name.size() - 1) + L"x=bad";
    std::wstring cookies = L"x=1; " + nearMiss + L"; " + name + L"=ab_9; y=2";
    // 5 characters of "x=1; ", the near miss, then the 2 characters of "; " come before the real
    // name.
    int begin = (int) (5 + nearMiss.size() + 2);
    RegexMatcher m;
    m.Compile(pattern.PointerAt(0));
    String text(cookies.c_str());
    int b = -1, e = -1;
    ASSERT_EQ(m.FindMatches(text, &b, &e, 1, true), 1);
    EXPECT_EQ(b, begin);
    // "=ab_9" adds 5 characters: '\\w' takes the underscore and stops at ';'.
    EXPECT_EQ(e, begin + (int) name.size() + 5);
    String missing(nearMiss.c_str());
    // The near miss alone never reaches the real name, so nothing matches.
    EXPECT_EQ(m.FindMatches(missing, &b, &e, 1, true), 0);
}
