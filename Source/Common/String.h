// Wide text: the owned String, the borrowed StringPtr, the StringPool arena,
// operations on plain C strings and the three name hashes.
//
// Counts and indexes are unsigned 32-bit; a count of -1 (all bits set) means
// "up to the terminating NUL", an index result of -1 means "not found". Where a
// case flag is false only A-Z and a-z are folded onto each other; every other
// code unit compares unchanged, whatever the C run-time's locale.
#pragma once

#include "Common/Types.h"

// windows.h may name these after the system's own functions.
#ifdef FindText
#undef FindText
#endif

namespace Tavro
{

class String;

// A borrowed read-only wide text, passed by value; never null (null reads as
// the shared empty text).
class StringPtr
{
public:
    StringPtr(const wchar_t* text = _null);
    StringPtr(const String& text);

    const wchar_t* Get() const { return mText; }

    // Handle to the character at index (no bounds check).
    StringPtr Offset(_dword index) const { return StringPtr(mText + index); }

    _dword Length() const;

    // Case-sensitive: -1, 0 or 1 by code-unit order; otherwise the same after
    // folding A-Z to a-z.
    int Compare(StringPtr other, bool caseSensitive = _true) const;

    bool Equals(StringPtr other) const;
    bool NotEquals(StringPtr other) const;
    bool EqualsText(const wchar_t* text) const;
    bool NotEqualsText(const wchar_t* text) const;
    bool EqualsNoCase(StringPtr other) const;

    // Index of the first / last occurrence, -1 when absent (Find: also for 0).
    _dword Find(wchar_t character, bool caseSensitive = _true) const;
    _dword FindLast(wchar_t character, bool caseSensitive = _true) const;

    // Index of the first occurrence of text; -1 when absent or text is empty.
    _dword FindText(StringPtr text, bool caseSensitive = _true) const;

    // False for the character 0 and for an empty prefix.
    bool StartsWithChar(wchar_t character, bool caseSensitive = _true) const;
    bool StartsWith(StringPtr prefix, bool caseSensitive = _true) const;

    // Name hashes over the text with a-z mapped to A-Z. A resource key is
    // {HashSeeded, Hash31, HashLanes, 0}: packs and manifests store them, so
    // they never change (tables bucket text by TextBucketHash, BucketKey.h).
    _dword HashSeeded() const;
    _dword Hash31() const;
    _dword HashLanes() const;

private:
    const wchar_t* mText;
};

// An owned, growable, NUL-terminated wide text. Capacity 0 means the text is
// not owned: the shared empty text or a slice of a StringPool. Copies are deep.
class String
{
public:
    static const _dword _ALL = 0xFFFFFFFF;

    String();
    String(const wchar_t* text, _dword count = _ALL);             // null = empty
    explicit String(StringPtr text, _dword count = _ALL);
    String(const String& other);
    String(String&& other) noexcept;
    ~String();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;

    const wchar_t* Get() const { return mText; }
    _dword Length() const { return mLength; }
    _dword Capacity() const { return mCapacity; }
    bool IsEmpty() const { return mLength == 0; }

    // Copies count characters (-1 = whole text); the length is that of the
    // result up to its first NUL. A block that is large enough is reused.
    void Assign(StringPtr text, _dword count = _ALL);
    void AssignText(const wchar_t* text) { Assign(StringPtr(text)); }
    void AssignPtr(StringPtr text) { Assign(text); }
    void AssignString(const String& other) { Assign(StringPtr(other), other.mLength); }

    // As Assign, but the storage is a slice of the active StringPool when it
    // can give one (see StringPool); else as Assign.
    void AssignPooled(StringPtr text, _dword count = _ALL);

    // Insert count characters (-1 = whole text) / one character at index;
    // nothing when index is beyond the length. The text may be this String's own.
    void Insert(_dword index, StringPtr text, _dword count = _ALL);
    void InsertChar(_dword index, wchar_t character);
    void AppendText(const wchar_t* text) { Insert(mLength, StringPtr(text)); }
    void AppendString(const String& other) { Insert(mLength, StringPtr(other), other.mLength); }
    void AppendPtr(StringPtr text) { Insert(mLength, text); }

    // Removes count characters at index (-1 or more than remain: to the end);
    // nothing when index is not below the length.
    void Remove(_dword index, _dword count);

    void TrimLeftSet(StringPtr set, bool caseSensitive = _true);
    void TrimRightSet(StringPtr set, bool caseSensitive = _true);
    void TrimLeftChar(wchar_t character, bool caseSensitive = _true);
    void TrimRightChar(wchar_t character, bool caseSensitive = _true);
    void Trim(StringPtr set);
    void TrimQuotes();

    void ReplaceChar(wchar_t from, wchar_t to, bool caseSensitive = _true);
    void ToLowerAscii();

    // Replaces every occurrence of find; inserted text is not searched again.
    void ReplaceAll(StringPtr find, StringPtr replacement, bool caseSensitive = _true);

    String SubString(_dword start, _dword count = _ALL) const;
    String LeftOfColon() const;
    String ConcatText(const wchar_t* text) const;
    String ConcatString(const String& other) const;
    static String ConcatToText(const wchar_t* text, const String& other);

    // No bounds check: the caller keeps index within 0..length.
    wchar_t* PointerAt(_dword index) { return mText + index; }
    const wchar_t* PointerAt(_dword index) const { return mText + index; }
    wchar_t GetCharAt(_dword index) const { return mText[index]; }

private:
    // New storage for length characters and the NUL: a pool slice when
    // fromPool and the active pool gives one, else a heap block. Null on failure.
    static wchar_t* Allocate(_dword length, bool fromPool, _dword* capacity);
    void AssignFrom(StringPtr text, _dword count, bool fromPool);
    void ReleaseStorage();

    wchar_t* mText;
    _dword   mLength;
    _dword   mCapacity;
};

// An arena of 64 chunks of 1024 characters. While its owner makes it the
// active pool of a thread (StringPool::sActive), String::AssignPooled on that
// thread takes its storage from it; those Strings must be dead (or
// reassigned) before the owner rewinds or destroys the pool. No other String
// uses the pool. Which threads may use a pool is the owner's choice.
class StringPool
{
public:
    static const _dword _CHUNKS      = 64;
    static const _dword _CHUNK_CHARS = 1024;

    // The calling thread's active pool: each thread has its own, so a pool
    // made active on one thread is never taken from on another.
    static thread_local StringPool* sActive;

    StringPool();
    ~StringPool();

    // Storage for chars characters, or null: when this pool is not the
    // calling thread's active one, chars is above 1024 or all chunks are
    // used.
    wchar_t* Take(_dword chars);

    // Hands the chunks out again from the start.
    void Rewind();

    _dword GetCurrentChunk() const { return mCurrent; }
    _dword GetUsed() const { return mUsed; }

private:
    StringPool(const StringPool&) = delete;
    StringPool& operator=(const StringPool&) = delete;

    wchar_t* mChunks[_CHUNKS];
    _dword   mCurrent;
    _dword   mUsed;
};

// Operations on plain C strings; null reads as the empty text where noted.
_dword WideTextLength(const wchar_t* text);                                 // null: 0
_dword AnsiTextLength(const char* text);                                    // null: 0
// Count -1 copies up to and with the NUL; otherwise exactly count units and a NUL.
void CopyWideText(wchar_t* destination, const wchar_t* source, _dword count);
void CopyAnsiText(char* destination, const char* source, _dword count);
// Appends count characters (-1 = whole source) and a NUL.
void AppendWideText(wchar_t* destination, const wchar_t* source, _dword count);
// Lower-cases A-Z in place; null gives the shared empty text.
wchar_t* LowerCaseText(wchar_t* text);
// Case-sensitive: -1, 0 or 1 by unsigned byte order; otherwise the same after
// folding A-Z to a-z.
int CompareAnsiText(const char* a, const char* b, bool caseSensitive);

// The shared, static empty wide text.
wchar_t* GetEmptyText();

// A-Z to a-z; every other code unit unchanged.
inline wchar_t LowerAsciiChar(wchar_t character)
{
    return (character >= L'A' && character <= L'Z') ? wchar_t(character + (L'a' - L'A')) : character;
}

} // namespace Tavro
