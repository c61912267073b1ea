// Pattern matcher: first-match searches over texts that defeat backtracking
// (server data without its closing bracket, long runs with no match) and a
// pattern made of an 18,000-character cookie name.
#include <benchmark/benchmark.h>

#include <string>

#include "Common/RegexMatcher.h"

using namespace Tavro;

namespace
{

// Concatenates piece times copies; zero or fewer times gives an empty string.
std::wstring Repeat(const wchar_t* piece, int times)
{
    std::wstring out;
    for (int i = 0; i < times; i++)
        out += piece;
    return out;
}

struct Case
{
    const char* mName;
    std::wstring mPattern;
    std::wstring mText;
};

const Case* Cases(int& count)
{
    // 3000 copies of a six-character piece give 18,000 characters, including '.', '-' and '(', so
    // the pattern escapes it first.
    static std::wstring cookieName = Repeat(L"a.b-c(", 3000);
    static Case cases[] = {
        {"server data, 600 KB without ]", L"\"17\":\\[.+?\\]", Repeat(L"\"17\":[", 100000)},
        {".*x on 100,000 a", L".*x", std::wstring(100000, L'a')},
        {"a* x12 then b on 30 a", Repeat(L"a*", 12) + L"b", std::wstring(30, L'a')},
        {"a* x12 then b on 100,000 a", Repeat(L"a*", 12) + L"b", std::wstring(100000, L'a')},
        {".+ x7 . \\x02 on 89 characters", L".+.+.+.+.+.+.+.\x02", std::wstring(89, L'a')},
        {"18,000-character cookie name", std::wstring(RegexMatcher::EscapeLiteral(cookieName.c_str()).PointerAt(0)) +
                                             L"=\\w+",
         L"x=1; " + cookieName + L"=ab_9; y=2"},
    };
    // Six entries, matching DenseRange(0, 5) below, which picks each case by index.
    count = (int)(sizeof(cases) / sizeof(cases[0]));
    return cases;
}

void BM_RegexFirstMatch(benchmark::State& state)
{
    int count;
    const Case& c = Cases(count)[state.range(0)];
    String text(c.mText.c_str());
    for (auto _ : state)
    {
        // Built and compiled inside the loop, so each iteration's time includes compiling the
        // pattern.
        RegexMatcher matcher;
        matcher.Compile(c.mPattern.c_str());
        int begin = -1, end = -1;
        benchmark::DoNotOptimize(matcher.FindMatches(text, &begin, &end, 1, true));
        benchmark::DoNotOptimize(end);
    }
    state.SetLabel(c.mName);
    // Counts two bytes per character of the text.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)c.mText.size() * 2);
}
BENCHMARK(BM_RegexFirstMatch)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

} // namespace
