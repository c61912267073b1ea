// String: an owned, growable wide text.
#include "Common/String.h"
#include "Common/Memory.h"

#include <string.h>

namespace Tavro
{

// Characters of text before its NUL, but at most count.
static _dword BoundedLength(const wchar_t* text, _dword count)
{
    // Stops at whichever comes first, so a count of -1 (_ALL) reads up to the NUL and a count
    // larger than the text never reads past it; for L"abc" a count of 2 gives 2 and a count of 5
    // gives 3.
    _dword length = 0;
    while (length < count && text[length] != 0)
        length++;
    return length;
}

static void CopyChars(wchar_t* destination, const wchar_t* source, _dword count)
{
    // memmove rather than memcpy because the ranges may overlap: Remove shifts a tail down, Insert
    // shifts one up, and AssignFrom may copy from this String's own text.
    memmove(destination, source, size_t(count) * sizeof(wchar_t));
}

// Starts on the shared empty text with capacity 0, so ReleaseStorage never frees it.
String::String() : mText(GetEmptyText()), mLength(0), mCapacity(0)
{
}

String::String(const wchar_t* text, _dword count) : String()
{
    AssignFrom(StringPtr(text), count, _false);
}

String::String(StringPtr text, _dword count) : String()
{
    AssignFrom(text, count, _false);
}

String::String(const String& other) : String()
{
    AssignFrom(StringPtr(other), other.mLength, _false);
}

// Takes over the other's block, pool slice or not, and leaves the other on the empty text so that
// its destructor frees nothing.
String::String(String&& other) noexcept
    : mText(other.mText), mLength(other.mLength), mCapacity(other.mCapacity)
{
    other.mText     = GetEmptyText();
    other.mLength   = 0;
    other.mCapacity = 0;
}

String::~String()
{
    ReleaseStorage();
}

String& String::operator=(const String& other)
{
    if (this != &other)
        AssignFrom(StringPtr(other), other.mLength, _false);
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other)
    {
        // The old block goes first; the other is then reset so the taken block has a single owner
        // and is freed once.
        ReleaseStorage();
        mText           = other.mText;
        mLength         = other.mLength;
        mCapacity       = other.mCapacity;
        other.mText     = GetEmptyText();
        other.mLength   = 0;
        other.mCapacity = 0;
    }
    return *this;
}

void String::ReleaseStorage()
{
    // Capacity 0 marks storage this String does not own (the empty text or a pool slice), so only
    // heap blocks are freed.
    if (mCapacity != 0)
        Memory::Free(mText);
    mText     = GetEmptyText();
    mLength   = 0;
    mCapacity = 0;
}

wchar_t* String::Allocate(_dword length, bool fromPool, _dword* capacity)
{
    // A slice is asked for only when length plus the NUL fits one chunk: length 1023 takes 1024
    // characters, length 1024 goes to the heap.
    if (fromPool && StringPool::sActive != _null && length < StringPool::_CHUNK_CHARS)
    {
        wchar_t* slice = StringPool::sActive->Take(length + 1);
        if (slice != _null)
        {
            *capacity = 0;
            return slice;
        }
    }

    // Sizes are computed wide so that a huge length is refused, not wrapped.
    wchar_t* block =
        static_cast<wchar_t*>(Memory::Allocate((size_t(length) + 1) * sizeof(wchar_t)));
    if (block == _null)
        return _null;
    *capacity = length + 1;
    return block;
}

void String::AssignFrom(StringPtr text, _dword count, bool fromPool)
{
    const wchar_t* source = text.Get();
    _dword length         = BoundedLength(source, count);
    // An empty result drops the storage and returns to the shared empty text.
    if (length == 0)
    {
        ReleaseStorage();
        return;
    }

    // Reuse needs room for the NUL as well: a capacity of 10 holds at most 9 characters.
    if (mCapacity >= length + 1)
    {
        // The source may lie inside this String's own text.
        CopyChars(mText, source, length);
    }
    else
    {
        _dword capacity = 0;
        wchar_t* block  = Allocate(length, fromPool, &capacity);
        if (block == _null)
            return; // keeps the old text
        // The copy into the new block comes before ReleaseStorage because the source may lie in
        // the old block.
        CopyChars(block, source, length);
        ReleaseStorage();
        mText     = block;
        mCapacity = capacity;
    }
    mText[length] = 0;
    mLength       = length;
}

void String::Assign(StringPtr text, _dword count)
{
    AssignFrom(text, count, _false);
}

void String::AssignPooled(StringPtr text, _dword count)
{
    AssignFrom(text, count, _true);
}

void String::Insert(_dword index, StringPtr text, _dword count)
{
    // An index equal to the length appends.
    if (index > mLength)
        return;

    const wchar_t* source = text.Get();
    _dword inserted       = BoundedLength(source, count);
    if (inserted == 0)
        return;

    // The sum is taken in 64 bits so that it cannot wrap past 32 bits; a result too large for
    // Memory's size limit inserts nothing.
    _qword newLength = _qword(mLength) + inserted;
    if (newLength >= _qword(Memory::_SIZE_LIMIT / sizeof(wchar_t)))
        return;

    if (_qword(mCapacity) >= newLength + 1)
    {
        // Moving the tail up would shift a source that lies inside this text:
        // insert from a copy instead.
        if (source >= mText && source < mText + mCapacity)
        {
            // The copy has its own block, so the recursive call takes the path below. A copy that
            // could not allocate is shorter than inserted, and then nothing is inserted.
            String copy(source, inserted);
            if (copy.mLength == inserted)
                Insert(index, StringPtr(copy), inserted);
            return;
        }
        // The tail moves up without its NUL; the NUL is written again after the new characters are
        // copied in.
        CopyChars(mText + index + inserted, mText + index, mLength - index);
    }
    else
    {
        _dword capacity = 0;
        wchar_t* block  = Allocate(_dword(newLength), _false, &capacity);
        if (block == _null)
            return; // keeps the old text
        // The source may be this String's own text: copy it before the old
        // storage goes.
        CopyChars(block, mText, index);
        CopyChars(block + index, source, inserted);
        CopyChars(block + index + inserted, mText + index, mLength - index);
        ReleaseStorage();
        mText     = block;
        mCapacity = capacity;
        mLength   = _dword(newLength);
        mText[mLength] = 0;
        return;
    }
    CopyChars(mText + index, source, inserted);
    mLength        = _dword(newLength);
    mText[mLength] = 0;
}

void String::InsertChar(_dword index, wchar_t character)
{
    wchar_t text[2] = {character, 0};
    Insert(index, StringPtr(text), 1);
}

void String::Remove(_dword index, _dword count)
{
    if (index >= mLength || count == 0)
        return;
    // The count is clamped to what remains: length 5, index 3, count -1 gives count 2, and the
    // copy moves only the NUL down to index 3.
    _dword remaining = mLength - index;
    if (count > remaining)
        count = remaining;
    // The tail moves down with its NUL.
    CopyChars(mText + index, mText + index + count, remaining - count + 1);
    mLength -= count;
}

void String::TrimLeftSet(StringPtr set, bool caseSensitive)
{
    _dword count = 0;
    // Find returns _ALL for a character absent from the set, which ends the count.
    while (count < mLength && set.Find(mText[count], caseSensitive) != _ALL)
        count++;
    Remove(0, count);
}

void String::TrimRightSet(StringPtr set, bool caseSensitive)
{
    _dword count = 0;
    while (count < mLength && set.Find(mText[mLength - 1 - count], caseSensitive) != _ALL)
        count++;
    // With nothing to trim, the index equals the length and Remove returns at once; with
    // everything to trim, it is 0.
    Remove(mLength - count, count);
}

void String::TrimLeftChar(wchar_t character, bool caseSensitive)
{
    wchar_t set[2] = {character, 0};
    TrimLeftSet(StringPtr(set), caseSensitive);
}

void String::TrimRightChar(wchar_t character, bool caseSensitive)
{
    wchar_t set[2] = {character, 0};
    TrimRightSet(StringPtr(set), caseSensitive);
}

void String::Trim(StringPtr set)
{
    TrimLeftSet(set, _true);
    TrimRightSet(set, _true);
}

void String::TrimQuotes()
{
    TrimLeftChar(L'"', _true);
    TrimRightChar(L'"', _true);
}

void String::ReplaceChar(wchar_t from, wchar_t to, bool caseSensitive)
{
    if (from == 0)
        return;
    // The key is folded once; each character is folded as it is compared.
    wchar_t key = caseSensitive ? from : LowerAsciiChar(from);
    for (wchar_t* p = mText; *p != 0; p++)
    {
        if ((caseSensitive ? *p : LowerAsciiChar(*p)) == key)
            *p = to;
    }
    // Replacing by NUL cuts the text there.
    if (to == 0)
        mLength = WideTextLength(mText);
}

void String::ToLowerAscii()
{
    for (_dword i = 0; i < mLength; i++)
        mText[i] = LowerAsciiChar(mText[i]);
}

void String::ReplaceAll(StringPtr find, StringPtr replacement, bool caseSensitive)
{
    // Texts that lie inside this String would change under the edits.
    String findCopy, replacementCopy;
    // The bound includes the NUL position, so a pointer to the end of this text is copied as well.
    // Remove and Insert shift or replace mText, which would change such a text.
    if (find.Get() >= mText && find.Get() <= mText + mLength)
    {
        findCopy = String(find.Get());
        find     = StringPtr(findCopy);
    }
    if (replacement.Get() >= mText && replacement.Get() <= mText + mLength)
    {
        replacementCopy = String(replacement.Get());
        replacement     = StringPtr(replacementCopy);
    }

    _dword findLength        = find.Length();
    _dword replacementLength = replacement.Length();
    // An empty find would match at every position and never advance.
    if (findLength == 0)
        return;

    _dword position = 0;
    while (position <= mLength)
    {
        _dword found = StringPtr(mText + position).FindText(find, caseSensitive);
        if (found == _ALL)
            break;
        _dword at = position + found;
        Remove(at, findLength);
        Insert(at, replacement, replacementLength);
        // The search resumes after the inserted text: replacing "a" with "aa" in "aa" finds 0,
        // then 2, and gives "aaaa".
        position = at + replacementLength;
    }
}

String String::SubString(_dword start, _dword count) const
{
    // A start at or past the length gives an empty String; otherwise the count is clamped, so
    // "hello" from 3 with -1 gives "lo".
    if (start >= mLength)
        return String();
    _dword remaining = mLength - start;
    return String(mText + start, count < remaining ? count : remaining);
}

String String::LeftOfColon() const
{
    _dword colon = StringPtr(*this).Find(L':');
    // With no colon the whole text is returned: "host:80" gives "host" and "host" gives "host".
    return String(mText, colon == _ALL ? mLength : colon);
}

String String::ConcatText(const wchar_t* text) const
{
    // Works on a copy, so this String stays unchanged.
    String result(*this);
    result.AppendText(text);
    return result;
}

String String::ConcatString(const String& other) const
{
    String result(*this);
    result.AppendString(other);
    return result;
}

String String::ConcatToText(const wchar_t* text, const String& other)
{
    String result(text);
    result.AppendString(other);
    return result;
}

} // namespace Tavro
