/*
** Regular-expression matcher over the C++ library's ECMAScript grammar,
** which has the Perl-style constructs the system's patterns use (\w, \d,
** escaped brackets, + and its lazy form, the dot). Nothing here throws:
** every exception of the library ends in "no expression" or "no match".
*/
#include "Common/RegexMatcher.h"

#include <new>
#include <regex>

#include "Common/Log.h"

namespace Tavro {

namespace {

std::wregex* AsExpression(void* p) { return static_cast<std::wregex*>(p); }

} // namespace

RegexMatcher::RegexMatcher() : mExpression(nullptr) {}

RegexMatcher::~RegexMatcher()
{
    Release();
}

void RegexMatcher::Compile(StringPtr pattern)
{
    Release();
    try {
        mExpression = new std::wregex(pattern.Get(), std::regex_constants::ECMAScript);
    } catch (const std::exception&) {
        mExpression = nullptr;
        LogTrace(L"[KL] Bad pattern : %ls", pattern.Get());
    }
}

int RegexMatcher::FindMatches(StringPtr text, int* begins, int* ends, int maxCount, bool all) const
{
    if (mExpression == nullptr || maxCount <= 0 || begins == nullptr || ends == nullptr)
        return 0;
    const wchar_t* first = text.Get();
    const wchar_t* last = first + text.Length();
    int count = 0;
    try {
        std::wcregex_iterator it(first, last, *AsExpression(mExpression)), end;
        for (; it != end && count < maxCount; ++it) {
            begins[count] = (int)it->position(0);
            ends[count] = (int)(it->position(0) + it->length(0));
            ++count;
            if (!all)
                break;
        }
    } catch (const std::exception&) {
        // A search the library gives up on (too complex) counts as no more matches.
    }
    return count;
}

void RegexMatcher::Release()
{
    delete AsExpression(mExpression);
    mExpression = nullptr;
}

String RegexMatcher::EscapeLiteral(StringPtr text)
{
    static const wchar_t kSpecial[] = L"\\^$.|?*+()[]{}/-";
    String out;
    for (const wchar_t* p = text.Get(); *p != 0; ++p) {
        if (wcschr(kSpecial, *p) != nullptr)
            out.InsertChar(out.Length(), L'\\');
        out.InsertChar(out.Length(), *p);
    }
    return out;
}

} // namespace Tavro
