// Regular-expression matcher: ranges, counts, case, lifetime and bad input.
#include <gtest/gtest.h>

#include "Common/RegexMatcher.h"

#include <string>

using namespace Tavro;

TEST(RegexMatcher, RangesOfFirstMatch)
{
    const wchar_t* url = L"http://h/game?w=1024&h=768&x=1";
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
        int begins[4] = {-1, -1, -1, -1}, ends[4] = {-1, -1, -1, -1};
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
    const wchar_t* text = L"a1 b22 c333 d4444";
    struct Case { int maxCount; bool all; int count; } cases[] = {
        {1, true, 1}, {3, true, 3}, {10, true, 4}, {3, false, 1}, {0, true, 0},
    };
    for (const Case& c : cases) {
        int begins[10], ends[10];
        for (int i = 0; i < 10; ++i)
            begins[i] = ends[i] = -7;
        EXPECT_EQ(m.FindMatches(text, begins, ends, c.maxCount, c.all), c.count);
        int expected[][2] = {{1, 2}, {4, 6}, {8, 11}, {13, 17}};
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(begins[i], expected[i][0]);
            EXPECT_EQ(ends[i], expected[i][1]);
        }
        EXPECT_EQ(begins[c.count], -7) << "range written beyond the count";
    }
}

TEST(RegexMatcher, NoExpressionFindsNothing)
{
    int b = -1, e = -1;
    RegexMatcher never;
    EXPECT_EQ(never.FindMatches(L"abc", &b, &e, 1, true), 0);
    RegexMatcher released;
    released.Compile(L"b");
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
    EXPECT_EQ(m.FindMatches(L"xxy", &b, &e, 1, true), 1);
    EXPECT_EQ(b, 2);
}

TEST(RegexMatcher, EscapedNameMatchesOnlyItself)
{
    // A cookie name carrying pattern characters must match literally.
    String pattern = RegexMatcher::EscapeLiteral(L"a.b(c");
    pattern.AppendText(L"=\\w+");
    RegexMatcher m;
    m.Compile(pattern.PointerAt(0));
    int b = -1, e = -1;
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
        std::wstring built = std::wstring(c.head) + std::wstring(200000, c.fill) + c.tail;
        String text(built.c_str());
        RegexMatcher m;
        m.Compile(c.pattern);
        int b = -1, e = -1;
        ASSERT_EQ(m.FindMatches(text, &b, &e, 1, true), 1) << c.pattern;
        EXPECT_EQ(b, c.begin) << c.pattern;
        EXPECT_EQ(e, (int) text.Length() - 1) << c.pattern;
    }
}

TEST(RegexMatcher, ConstructsOutsideTheSupportedSetDoNotCompile)
{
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
