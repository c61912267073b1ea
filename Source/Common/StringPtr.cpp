// StringPtr, the name hashes and the operations on plain C strings.
#include "Common/String.h"

namespace Tavro
{

// A single NUL that null texts and LowerCaseText(null) resolve to.
static wchar_t sEmptyText[1] = {0};

wchar_t* GetEmptyText()
{
    return sEmptyText;
}

static bool SameChar(wchar_t a, wchar_t b, bool caseSensitive)
{
    return caseSensitive ? a == b : LowerAsciiChar(a) == LowerAsciiChar(b);
}

// Maps a-z to A-Z for the name hashes.
static _dword UpperAsciiCode(wchar_t character)
{
    return (character >= L'a' && character <= L'z') ? _dword(character - (L'a' - L'A'))
                                                     : _dword(character);
}

// Null becomes the shared empty text, so the other members read mText without null checks.
StringPtr::StringPtr(const wchar_t* text) : mText(text != _null ? text : sEmptyText)
{
}

StringPtr::StringPtr(const String& text) : mText(text.Get())
{
}

_dword StringPtr::Length() const
{
    return WideTextLength(mText);
}

// Walks both texts until the units differ or both reach the NUL, so a prefix sorts first: "ab" is
// less than "abc", because 0 is less than 'c'.
int StringPtr::Compare(StringPtr other, bool caseSensitive) const
{
    const wchar_t* a = mText;
    const wchar_t* b = other.mText;
    for (;; a++, b++)
    {
        wchar_t ca = caseSensitive ? *a : LowerAsciiChar(*a);
        wchar_t cb = caseSensitive ? *b : LowerAsciiChar(*b);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

bool StringPtr::Equals(StringPtr other) const
{
    return Compare(other, _true) == 0;
}

bool StringPtr::NotEquals(StringPtr other) const
{
    return !Equals(other);
}

bool StringPtr::EqualsText(const wchar_t* text) const
{
    return Equals(StringPtr(text));
}

bool StringPtr::NotEqualsText(const wchar_t* text) const
{
    return !Equals(StringPtr(text));
}

bool StringPtr::EqualsNoCase(StringPtr other) const
{
    return Compare(other, _false) == 0;
}

_dword StringPtr::Find(wchar_t character, bool caseSensitive) const
{
    // A NUL never matches, because it would otherwise find the terminator.
    if (character == 0)
        return String::_ALL;
    for (_dword i = 0; mText[i] != 0; i++)
    {
        if (SameChar(mText[i], character, caseSensitive))
            return i;
    }
    return String::_ALL;
}

// Scans the whole text and keeps the index of the last match.
_dword StringPtr::FindLast(wchar_t character, bool caseSensitive) const
{
    _dword found = String::_ALL;
    for (_dword i = 0; mText[i] != 0; i++)
    {
        if (SameChar(mText[i], character, caseSensitive))
            found = i;
    }
    return found;
}

// True when text begins with prefix (a non-empty prefix).
static bool HasPrefix(const wchar_t* text, const wchar_t* prefix, bool caseSensitive)
{
    // An empty prefix gives true here, so the callers reject it first.
    for (; *prefix != 0; text++, prefix++)
    {
        if (*text == 0 || !SameChar(*text, *prefix, caseSensitive))
            return _false;
    }
    return _true;
}

_dword StringPtr::FindText(StringPtr text, bool caseSensitive) const
{
    // An empty search text gives _ALL, not 0.
    if (text.mText[0] == 0)
        return String::_ALL;
    for (_dword i = 0; mText[i] != 0; i++)
    {
        if (HasPrefix(mText + i, text.mText, caseSensitive))
            return i;
    }
    return String::_ALL;
}

bool StringPtr::StartsWithChar(wchar_t character, bool caseSensitive) const
{
    // A NUL never counts as a first character, so the empty text starts with nothing.
    return character != 0 && SameChar(mText[0], character, caseSensitive);
}

bool StringPtr::StartsWith(StringPtr prefix, bool caseSensitive) const
{
    return prefix.mText[0] != 0 && HasPrefix(mText, prefix.mText, caseSensitive);
}

_dword StringPtr::HashSeeded() const
{
    // Characters are folded to upper case first, so names that differ only in ASCII case get the
    // same hash. Every step wraps in _dword.
    _dword seed1 = 0x7FED7FED;
    _dword seed2 = 0xEEEEEEEE;
    for (const wchar_t* p = mText; *p != 0; p++)
    {
        _dword c = UpperAsciiCode(*p);
        seed1    = (seed1 + seed2) ^ c;
        seed2    = c + seed1 + seed2 + (seed2 << 5) + 3;
    }
    return seed1;
}

_dword StringPtr::Hash31() const
{
    // For example, "ab" gives 65 * 31 + 66 = 2081.
    _dword hash = 0;
    for (const wchar_t* p = mText; *p != 0; p++)
        hash = hash * 31 + UpperAsciiCode(*p);
    return hash;
}

_dword StringPtr::HashLanes() const
{
    // Adds the low byte of each upper-cased character into one of four lanes, chosen by position
    // modulo 4, then puts each lane into one byte. "AB" gives 65 | 66 << 8 = 0x4241, and lanes
    // above 255 overlap the next byte through the OR.
    _dword sums[4] = {0, 0, 0, 0};
    _dword i       = 0;
    for (const wchar_t* p = mText; *p != 0; p++, i++)
        sums[i % 4] += UpperAsciiCode(*p) & 0xFF;
    return sums[0] | (sums[1] << 8) | (sums[2] << 16) | (sums[3] << 24);
}

// Shared by the wide and 8-bit lengths: characters before the NUL, 0 for null.
template <typename Char>
static _dword TextLength(const Char* text)
{
    // Null counts as length 0.
    if (text == _null)
        return 0;
    _dword length = 0;
    while (text[length] != 0)
        length++;
    return length;
}

_dword WideTextLength(const wchar_t* text)
{
    return TextLength(text);
}

_dword AnsiTextLength(const char* text)
{
    return TextLength(text);
}

// Shared by the wide and 8-bit copies.
template <typename Char>
static void CopyText(Char* destination, const Char* source, _dword count)
{
    // A null source writes an empty text, so the destination needs room for one unit.
    if (source == _null)
    {
        destination[0] = 0;
        return;
    }
    // _ALL copies up to and including the NUL. Otherwise exactly count units are copied, even past
    // a NUL in the source, and then a NUL is added, so the destination needs count + 1 units.
    if (count == String::_ALL)
    {
        while ((*destination++ = *source++) != 0)
            ;
        return;
    }
    for (_dword i = 0; i < count; i++)
        destination[i] = source[i];
    destination[count] = 0;
}

void CopyWideText(wchar_t* destination, const wchar_t* source, _dword count)
{
    CopyText(destination, source, count);
}

void CopyAnsiText(char* destination, const char* source, _dword count)
{
    CopyText(destination, source, count);
}

void AppendWideText(wchar_t* destination, const wchar_t* source, _dword count)
{
    // Copies to the destination's current NUL; a count of _ALL means the whole source.
    wchar_t* end = destination + WideTextLength(destination);
    if (count == String::_ALL)
        count = WideTextLength(source);
    CopyText(end, source, count);
}

wchar_t* LowerCaseText(wchar_t* text)
{
    // Null gets the shared empty text back and nothing is written.
    if (text == _null)
        return sEmptyText;
    for (wchar_t* p = text; *p != 0; p++)
        *p = LowerAsciiChar(*p);
    return text;
}

int CompareAnsiText(const char* a, const char* b, bool caseSensitive)
{
    // Null compares as empty. Bytes compare as unsigned, and only A-Z are folded when case is
    // ignored.
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(a != _null ? a : "");
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(b != _null ? b : "");
    for (;; pa++, pb++)
    {
        unsigned ca = *pa;
        unsigned cb = *pb;
        if (!caseSensitive)
        {
            ca = (ca >= 'A' && ca <= 'Z') ? ca + ('a' - 'A') : ca;
            cb = (cb >= 'A' && cb <= 'Z') ? cb + ('a' - 'A') : cb;
        }
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

} // namespace Tavro
