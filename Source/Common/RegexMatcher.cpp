/*
** Regular-expression matcher for the Perl-style constructs the system's
** patterns use: literal characters, escaped characters (\[, \], \", ...),
** the classes \w, \d and \s (and \W, \D, \S), the dot, and the quantifiers
** *, + and ? with their lazy forms. Anything else (groups, alternatives,
** bracket classes, anchors, counted repeats) does not compile.
**
** The texts searched come from servers and pages, so a match may run over a
** long stretch of them. The matcher backtracks over the pattern's items only:
** its stack depth is bounded by the pattern's length, never by the text's.
*/
#include "Common/RegexMatcher.h"

#include <new>
#include <wchar.h>

#include "Common/Array.h"
#include "Common/Log.h"

namespace Tavro {

namespace {

enum AtomKind { _ATOM_CHAR, _ATOM_ANY, _ATOM_WORD, _ATOM_DIGIT, _ATOM_SPACE };

// One atom with its repeat range and mode.
struct Item {
    int mKind;        // AtomKind
    wchar_t mChar;    // _ATOM_CHAR: the character
    bool mNegated;    // \W, \D, \S
    int mMin;         // fewest repeats
    bool mUnbounded;  // no upper limit (else at most 1)
    bool mLazy;       // fewest repeats first
};

struct Expression {
    Array<Item> mItems;
};

Expression* AsExpression(void* p) { return static_cast<Expression*>(p); }

bool IsWordChar(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
}

bool IsSpaceChar(wchar_t c)
{
    return c == L' ' || (c >= 9 && c <= 13) || c == 0xA0 || c == 0xFEFF || c == 0x2028 || c == 0x2029;
}

bool IsLineEnd(wchar_t c)
{
    return c == L'\n' || c == L'\r' || c == 0x2028 || c == 0x2029;
}

bool AtomMatches(const Item& item, wchar_t c)
{
    bool hit;
    switch (item.mKind) {
    case _ATOM_CHAR: return c == item.mChar;
    case _ATOM_ANY: return !IsLineEnd(c);
    case _ATOM_WORD: hit = IsWordChar(c); break;
    case _ATOM_DIGIT: hit = c >= L'0' && c <= L'9'; break;
    default: hit = IsSpaceChar(c); break;
    }
    return hit != item.mNegated;
}

// The atom of an escape "\c"; false for an escape that is not supported.
bool ParseEscape(wchar_t c, Item& item)
{
    switch (c) {
    case L'w': case L'W': item.mKind = _ATOM_WORD; item.mNegated = c == L'W'; return true;
    case L'd': case L'D': item.mKind = _ATOM_DIGIT; item.mNegated = c == L'D'; return true;
    case L's': case L'S': item.mKind = _ATOM_SPACE; item.mNegated = c == L'S'; return true;
    case L'n': item.mChar = L'\n'; return true;
    case L'r': item.mChar = L'\r'; return true;
    case L't': item.mChar = L'\t'; return true;
    default: break;
    }
    // Letters and digits name classes, anchors or references that are not
    // supported; every other character stands for itself.
    if (IsWordChar(c) || c == 0)
        return false;
    item.mChar = c;
    return true;
}

bool Parse(const wchar_t* p, Array<Item>& items)
{
    while (*p != 0) {
        Item item = {_ATOM_CHAR, 0, false, 1, false, false};
        wchar_t c = *p++;
        if (c == L'\\') {
            if (!ParseEscape(*p, item))
                return false;
            ++p;
        } else if (c == L'.') {
            item.mKind = _ATOM_ANY;
        } else if (wcschr(L"()[{|^$*+?", c) != nullptr) {
            return false;
        } else {
            item.mChar = c;
        }
        if (*p == L'*' || *p == L'+' || *p == L'?') {
            item.mMin = *p == L'+' ? 1 : 0;
            item.mUnbounded = *p != L'?';
            ++p;
            if (*p == L'?') {
                item.mLazy = true;
                ++p;
            }
        }
        if (items.Add(item) == (_dword) -1)
            return false;
    }
    return true;
}

// The end of a match of the items from index on at position at, or -1.
// Recurses once per item, whatever the text's length.
int MatchFrom(const Array<Item>& items, _dword index, const wchar_t* text, int length, int at)
{
    if (index == items.GetLength())
        return at;
    const Item& item = items[index];
    int most = at;
    int limit = item.mUnbounded ? length : (at + 1 < length ? at + 1 : length);
    if (item.mLazy) {
        for (int end = at; ; ++end) {
            if (end - at >= item.mMin) {
                int result = MatchFrom(items, index + 1, text, length, end);
                if (result >= 0)
                    return result;
            }
            if (end >= limit || !AtomMatches(item, text[end]))
                return -1;
        }
    }
    while (most < limit && AtomMatches(item, text[most]))
        ++most;
    for (int end = most; end - at >= item.mMin; --end) {
        int result = MatchFrom(items, index + 1, text, length, end);
        if (result >= 0)
            return result;
    }
    return -1;
}

} // namespace

RegexMatcher::RegexMatcher() : mExpression(nullptr) {}

RegexMatcher::~RegexMatcher()
{
    Release();
}

void RegexMatcher::Compile(StringPtr pattern)
{
    Release();
    Expression* expression = new (std::nothrow) Expression;
    if (expression == nullptr)
        return;
    if (!Parse(pattern.Get(), expression->mItems)) {
        delete expression;
        LogTrace(L"[KL] Bad pattern : %ls", pattern.Get());
        return;
    }
    mExpression = expression;
}

int RegexMatcher::FindMatches(StringPtr text, int* begins, int* ends, int maxCount, bool all) const
{
    if (mExpression == nullptr || maxCount <= 0 || begins == nullptr || ends == nullptr)
        return 0;
    const Array<Item>& items = AsExpression(mExpression)->mItems;
    const wchar_t* first = text.Get();
    _dword fullLength = text.Length();
    int length = fullLength > 0x7FFFFFFF ? 0x7FFFFFFF : (int) fullLength;
    int count = 0;
    for (int start = 0; start <= length && count < maxCount; ) {
        int end = MatchFrom(items, 0, first, length, start);
        if (end < 0) {
            ++start;
            continue;
        }
        begins[count] = start;
        ends[count] = end;
        ++count;
        if (!all)
            break;
        // The next search starts where this match ended; past an empty one.
        start = end > start ? end : start + 1;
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
