// String, StringPtr, StringPool, the C-string operations and the name hashes.
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "Common/String.h"
#include "Support/LogCapture.h"
#include "Support/WideText.h"

using namespace Tavro;
using TavroTest::Text;

namespace
{

// Tests for the string module. StringPtr is a read-only view that reads null as empty and offers
// comparison, search and three name hashes. String owns its text, keeps its block when a new text
// fits, frees the block when emptied, copies deeply and accepts its own text as an argument.
// StringPool hands out chunked storage only on the thread that made it active; AssignPooled draws
// from it and Rewind reuses it. _NONE is what the tests pass for "no count limit" and expect back
// for "not found". Pool tests set StringPool::sActive through ActivePool so that it is cleared
// again.
const _dword _NONE = 0xFFFFFFFF;

} // namespace

// ---- StringPtr ----

TEST(StringPtr, NullReadsAsEmpty)
{
    // A null StringPtr still gives a non-null pointer to an empty text, so callers can read
    // Get()[0] without a check.
    StringPtr p(nullptr);
    ASSERT_NE(p.Get(), nullptr);
    EXPECT_EQ(p.Get()[0], 0);
    EXPECT_EQ(p.Length(), 0u);
    EXPECT_TRUE(p.EqualsText(L""));
    EXPECT_TRUE(p.EqualsText(nullptr));
    EXPECT_EQ(StringPtr(L"abc").Offset(1).Get()[0], L'b');
}

TEST(StringPtr, Compare)
{
    struct Case
    {
        const wchar_t* mA;
        const wchar_t* mB;
        bool           mCaseSensitive;
        int            mSign;
    };
    // mSign is the expected sign of Compare, and a prefix sorts before a longer text. Case folding
    // covers A-Z only, so 0xC9 and 0xE9 still compare by code unit, with 0xC9 first.
    const Case cases[] = {
        {L"abc", L"abc", true, 0},      {L"abc", L"abd", true, -1},
        {L"abd", L"abc", true, 1},      {L"ab", L"abc", true, -1},
        {L"abc", L"ab", true, 1},       {L"", L"", true, 0},
        {L"ABC", L"abc", true, -1},     {L"ABC", L"abc", false, 0},
        {L"aBc", L"AbD", false, -1},    {L"\x00C9", L"\x00E9", false, -1}, // E acute: not folded
        {L"_", L"A", false, -1},        // A-Z fold onto a-z, after '_'
        {L"\xFFFF", L"a", true, 1},     // code units compare unsigned
    };
    for (const Case& c : cases)
    {
        int result = StringPtr(c.mA).Compare(StringPtr(c.mB), c.mCaseSensitive);
        // (result > 0) - (result < 0) reduces any magnitude to -1, 0 or 1, so only the sign is
        // checked.
        EXPECT_EQ((result > 0) - (result < 0), c.mSign) << c.mA << L" " << c.mB;
    }
    EXPECT_TRUE(StringPtr(L"Hello").EqualsNoCase(StringPtr(L"hELLO")));
    EXPECT_FALSE(StringPtr(L"Hello").Equals(StringPtr(L"hello")));
    EXPECT_TRUE(StringPtr(L"Hello").NotEquals(StringPtr(L"hello")));
    EXPECT_TRUE(StringPtr(L"x").NotEqualsText(nullptr));
    EXPECT_FALSE(StringPtr(L"\x00C9").EqualsNoCase(StringPtr(L"\x00E9")));
}

TEST(StringPtr, FindCharacters)
{
    // The positions are a=0, /=1, b=2, \=3, C=4, /=5 and c=6.
    StringPtr text(L"a/b\\C/c");
    EXPECT_EQ(text.Find(L'/'), 1u);
    EXPECT_EQ(text.FindLast(L'/'), 5u);
    EXPECT_EQ(text.Find(L'c'), 6u);
    // Without case, the 'C' at 4 matches before the 'c' at 6.
    EXPECT_EQ(text.Find(L'c', false), 4u);
    EXPECT_EQ(text.FindLast(L'C', false), 6u);
    EXPECT_EQ(text.Find(L'z'), _NONE);
    EXPECT_EQ(text.FindLast(L'z'), _NONE);
    // Searching for NUL gives _NONE, not the terminator's index.
    EXPECT_EQ(text.Find(0), _NONE);
}

TEST(StringPtr, FindText)
{
    struct Case
    {
        const wchar_t* mText;
        const wchar_t* mFind;
        bool           mCaseSensitive;
        _dword         mIndex;
    };
    // An empty find text gives _NONE. "aab" is found in "aaab" at 1, so a search that fails
    // partway at 0 resumes from the next position.
    const Case cases[] = {
        {L"hello world", L"world", true, 6}, {L"hello world", L"WORLD", true, _NONE},
        {L"hello world", L"WORLD", false, 6}, {L"hello", L"", true, _NONE},
        {L"", L"a", true, _NONE},             {L"aaab", L"aab", true, 1},
        {L"abc", L"abcd", true, _NONE},       {L"abc", L"abc", true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringPtr(c.mText).FindText(StringPtr(c.mFind), c.mCaseSensitive), c.mIndex)
            << c.mText << L" / " << c.mFind;
}

TEST(StringPtr, StartsWith)
{
    struct Case
    {
        const wchar_t* mText;
        const wchar_t* mPrefix;
        bool           mCaseSensitive;
        bool           mResult;
    };
    // An empty prefix never matches, even on an empty text.
    const Case cases[] = {
        {L"http://a", L"http://", true, true}, {L"HTTP://a", L"http://", true, false},
        {L"HTTP://a", L"http://", false, true}, {L"abc", L"", true, false},
        {L"abc", L"abcd", true, false},         {L"abc", L"abc", true, true},
        {L"", L"", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringPtr(c.mText).StartsWith(StringPtr(c.mPrefix), c.mCaseSensitive), c.mResult)
            << c.mText << L" / " << c.mPrefix;

    EXPECT_TRUE(StringPtr(L"Abc").StartsWithChar(L'A'));
    EXPECT_FALSE(StringPtr(L"Abc").StartsWithChar(L'a'));
    EXPECT_TRUE(StringPtr(L"Abc").StartsWithChar(L'a', false));
    // The terminator does not count as a first character.
    EXPECT_FALSE(StringPtr(L"").StartsWithChar(0));
}

TEST(StringPtr, NameHashes)
{
    struct Case
    {
        const wchar_t* mText;
        _dword         mSeeded;
        _dword         mHash31;
        _dword         mLanes;
    };
    // The first three rows show that A-Z case does not change any of the three hashes. The empty
    // text gives a nonzero seeded hash but zero for the other two.
    const Case cases[] = {
        {L"abc", 0x05DC025A, 0xFC42, 0x434241},
        {L"ABC", 0x05DC025A, 0xFC42, 0x434241},
        {L"aBc", 0x05DC025A, 0xFC42, 0x434241},
        {L"", 0x7FED7FED, 0, 0},
    };
    for (const Case& c : cases)
    {
        StringPtr p(c.mText);
        EXPECT_EQ(p.HashSeeded(), c.mSeeded) << c.mText;
        EXPECT_EQ(p.Hash31(), c.mHash31) << c.mText;
        EXPECT_EQ(p.HashLanes(), c.mLanes) << c.mText;
    }
    // Lane sums are not masked: five 0xFF in lane 0 overflow into lane 1.
    EXPECT_EQ(StringPtr(L"\xFF\x01\x01\x01\xFF\x01\x01\x01").HashLanes(), 0x020202FEu + 0x100u);
    // Only the low 8 bits of a character count in a lane.
    EXPECT_EQ(StringPtr(L"\x0141").HashLanes(), 0x41u);
}

// ---- String ----

TEST(String, DefaultIsSharedEmpty)
{
    // Default Strings share one empty text with capacity 0, so constructing one allocates nothing.
    String a, b;
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a.Length(), 0u);
    EXPECT_EQ(a.Capacity(), 0u);
    EXPECT_EQ(a.Get()[0], 0);
}

TEST(String, ConstructAndAssign)
{
    EXPECT_EQ(Text(String(L"hello")), L"hello");
    EXPECT_EQ(Text(String(L"hello", 3)), L"hel");
    EXPECT_EQ(Text(String(StringPtr(L"hello"), 4)), L"hell");
    // The cast picks the C-text constructor, and null gives an empty String.
    EXPECT_EQ(Text(String(static_cast<const wchar_t*>(nullptr))), L"");

    // A count that spans a NUL stops there.
    const wchar_t buffer[8] = {L'a', L'b', 0, L'c', L'd', 0, 0, 0};
    // The count of 5 runs past the NUL at index 2, so the copy stops there with a length of 2.
    String s(buffer, 5);
    EXPECT_EQ(s.Length(), 2u);
    EXPECT_EQ(Text(s), L"ab");
}

TEST(String, AssignReusesLargeEnoughBlock)
{
    String s(L"a long enough text");
    const wchar_t* block = s.Get();
    _dword capacity      = s.Capacity();
    // "short" fits the existing block, so the pointer and capacity stay the same.
    s.AssignText(L"short");
    EXPECT_EQ(s.Get(), block);
    EXPECT_EQ(s.Capacity(), capacity);
    EXPECT_EQ(Text(s), L"short");

    s.AssignText(L"a text that is longer than the block was");
    EXPECT_EQ(Text(s), L"a text that is longer than the block was");
    // Only room for the text plus its NUL is checked after growth, not an exact size.
    EXPECT_GE(s.Capacity(), s.Length() + 1);
}

TEST(String, AssignEmptyFreesTheBlock)
{
    String s(L"text");
    // A count of 0 frees the block and returns to the shared empty text.
    s.Assign(StringPtr(L"abc"), 0);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.Get(), String().Get());

    s.AssignText(L"text");
    s.AssignText(L"");
    EXPECT_EQ(s.Capacity(), 0u);
    s.AssignText(L"text");
    s.AssignText(nullptr);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.Length(), 0u);
}

TEST(String, AssignFromItsOwnText)
{
    String s(L"abcdef");
    // The source lies inside s's own block, so the assignment must read it before overwriting or
    // freeing that block.
    s.AssignPtr(StringPtr(s).Offset(2));
    EXPECT_EQ(Text(s), L"cdef");
    s.AssignString(s);
    EXPECT_EQ(Text(s), L"cdef");
}

TEST(String, CopiesAreDeep)
{
    String a(L"original");
    String b(a);
    // The copy has its own block, so appending to b leaves a untouched.
    EXPECT_NE(a.Get(), b.Get());
    b.AppendText(L"!");
    EXPECT_EQ(Text(a), L"original");
    EXPECT_EQ(Text(b), L"original!");

    String c;
    c = a;
    EXPECT_NE(c.Get(), a.Get());
    EXPECT_EQ(Text(c), L"original");
    c = c;
    EXPECT_EQ(Text(c), L"original");

    String moved(std::move(c));
    EXPECT_EQ(Text(moved), L"original");
    // A moved-from String is left empty with capacity 0.
    EXPECT_EQ(c.Length(), 0u);
    EXPECT_EQ(c.Capacity(), 0u);
    a = std::move(moved);
    EXPECT_EQ(Text(a), L"original");
}

TEST(String, Insert)
{
    struct Case
    {
        const wchar_t* mText;
        _dword         mIndex;
        const wchar_t* mInsert;
        _dword         mCount;
        const wchar_t* mResult;
    };
    // An index past the length (4 on "abc") changes nothing, while an index equal to the length
    // appends. mCount limits how many characters are inserted, and an empty or null insert does
    // nothing.
    const Case cases[] = {
        {L"abef", 2, L"cd", _NONE, L"abcdef"}, {L"abc", 0, L"xy", _NONE, L"xyabc"},
        {L"abc", 3, L"xy", _NONE, L"abcxy"},   {L"abc", 4, L"xy", _NONE, L"abc"},
        {L"abc", 1, L"xyz", 2, L"axybc"},      {L"", 0, L"new", _NONE, L"new"},
        {L"abc", 1, L"", _NONE, L"abc"},       {L"abc", 1, nullptr, _NONE, L"abc"},
        {L"abc", 1, L"x", 5, L"axbc"},  // a count beyond the text stops at its NUL
    };
    for (const Case& c : cases)
    {
        String s(c.mText);
        s.Insert(c.mIndex, StringPtr(c.mInsert), c.mCount);
        EXPECT_EQ(Text(s), c.mResult) << c.mText << L" + " << (c.mInsert ? c.mInsert : L"null");
        // The terminator must sit at Length after every insert.
        EXPECT_EQ(s.Get()[s.Length()], 0);
    }
}

TEST(String, InsertInPlaceWhenTheBlockIsLargeEnough)
{
    String s(L"0123456789");
    // "ad" keeps the 11-slot block of the longer text, so the later insert fits without
    // reallocating.
    s.AssignText(L"ad");
    const wchar_t* block = s.Get();
    s.Insert(1, StringPtr(L"bc"));
    EXPECT_EQ(s.Get(), block);
    EXPECT_EQ(Text(s), L"abcd");
    s.InsertChar(0, L'>');
    s.InsertChar(5, L'<');
    // Index 9 is past the length of 6, so this insert is ignored.
    s.InsertChar(9, L'?');
    EXPECT_EQ(Text(s), L">abcd<");
}

// Inserting or appending a String's own text, both when the block must grow
// and when it is large enough.
TEST(String, InsertItsOwnText)
{
    String grow(L"abc");
    // The block must grow here while its own text is the source.
    grow.AppendString(grow);
    EXPECT_EQ(Text(grow), L"abcabc");

    String grow2(L"abc");
    grow2.Insert(1, StringPtr(grow2));
    EXPECT_EQ(Text(grow2), L"aabcbc");

    String inPlace(L"0123456789abcdef");
    inPlace.AssignText(L"abc");
    const wchar_t* block = inPlace.Get();
    // The block is large enough here, so the text shifts in place while it is also the source
    // being read.
    inPlace.Insert(1, StringPtr(inPlace));
    EXPECT_EQ(inPlace.Get(), block);
    EXPECT_EQ(Text(inPlace), L"aabcbc");

    String tail(L"0123456789abcdef");
    tail.AssignText(L"abcd");
    // The source "cd" moves right when inserting at 0. The result "cdabcd" shows the source is
    // read as it was before the shift.
    tail.Insert(0, StringPtr(tail).Offset(2));
    EXPECT_EQ(Text(tail), L"cdabcd");

    String appendPtr(L"xy");
    appendPtr.AppendPtr(StringPtr(appendPtr));
    EXPECT_EQ(Text(appendPtr), L"xyxy");
}

TEST(String, Remove)
{
    struct Case
    {
        _dword         mIndex;
        _dword         mCount;
        const wchar_t* mResult;
    };
    // Each row removes from "abcdef". An index at or past the length does nothing, a count past
    // the end stops at the end, and _NONE removes the rest.
    const Case cases[] = {
        {2, _NONE, L"ab"}, {6, 1, L"abcdef"}, {0, 0, L"abcdef"}, {1, 2, L"adef"},
        {4, 10, L"abcd"}, {0, 6, L""},        {7, 1, L"abcdef"}, {5, 1, L"abcde"},
    };
    for (const Case& c : cases)
    {
        String s(L"abcdef");
        _dword capacity = s.Capacity();
        s.Remove(c.mIndex, c.mCount);
        EXPECT_EQ(Text(s), c.mResult) << c.mIndex << L"," << c.mCount;
        EXPECT_EQ(s.Get()[s.Length()], 0);
        // Remove never shrinks the block.
        EXPECT_EQ(s.Capacity(), capacity);
    }
}

TEST(String, Trim)
{
    struct Case
    {
        const wchar_t* mText;
        int            mOperation;  // 0 left set, 1 right set, 2 both, 3 left char, 4 right char
        const wchar_t* mSet;
        bool           mCaseSensitive;
        const wchar_t* mResult;
    };
    // Case-insensitive trimming folds only ASCII letters, so the trailing 0xE9 is not removed by
    // the set holding 0xC9. An empty set trims nothing.
    const Case cases[] = {
        {L"  \tab c \t \t", 1, L" \t", true, L"  \tab c"},
        {L"  \tab c \t \t", 0, L" \t", true, L"ab c \t \t"},
        {L"  \tab c \t \t", 2, L" \t", true, L"ab c"},
        {L"abc", 1, L"C", false, L"ab"},
        {L"abc", 1, L"C", true, L"abc"},
        {L"xxaxx", 3, L"x", true, L"axx"},
        {L"xxaxx", 4, L"X", false, L"xxa"},
        {L"    ", 2, L" ", true, L""},
        {L"abc", 2, L"", true, L"abc"},
        {L"\x00C9" L"a\x00E9", 1, L"\x00C9", false, L"\x00C9" L"a\x00E9"},
    };
    for (const Case& c : cases)
    {
        String s(c.mText);
        switch (c.mOperation)
        {
        case 0: s.TrimLeftSet(StringPtr(c.mSet), c.mCaseSensitive); break;
        case 1: s.TrimRightSet(StringPtr(c.mSet), c.mCaseSensitive); break;
        // Trim takes no case flag and trims both ends.
        case 2: s.Trim(StringPtr(c.mSet)); break;
        case 3: s.TrimLeftChar(c.mSet[0], c.mCaseSensitive); break;
        case 4: s.TrimRightChar(c.mSet[0], c.mCaseSensitive); break;
        }
        EXPECT_EQ(Text(s), c.mResult) << c.mText << L" op " << c.mOperation;
    }

    String quoted(L"\"\"value\"");
    // Every leading and trailing quote goes: two at the front and one at the back.
    quoted.TrimQuotes();
    EXPECT_EQ(Text(quoted), L"value");
}

TEST(String, ReplaceAll)
{
    struct Case
    {
        const wchar_t* mText;
        const wchar_t* mFind;
        const wchar_t* mReplacement;
        bool           mCaseSensitive;
        const wchar_t* mResult;
    };
    // Matches are replaced left to right without rescanning the inserted text, so "a" becoming
    // "aa" does not repeat. "aaaa" with "aa" has two non-overlapping matches, giving "aa", and an
    // empty find changes nothing.
    const Case cases[] = {
        {L"ba", L"a", L"aa", true, L"baa"},
        {L"banana", L"a", L"", true, L"bnn"},
        {L"banana", L"", L"x", true, L"banana"},
        {L"a/b/c", L"/", L"\\", true, L"a\\b\\c"},
        {L"Hello HELLO", L"hello", L"bye", false, L"bye bye"},
        {L"Hello HELLO", L"hello", L"bye", true, L"Hello HELLO"},
        {L"aaaa", L"aa", L"a", true, L"aa"},
        {L"{0}{0}", L"{0}", L"value", true, L"valuevalue"},
    };
    for (const Case& c : cases)
    {
        String s(c.mText);
        s.ReplaceAll(StringPtr(c.mFind), StringPtr(c.mReplacement), c.mCaseSensitive);
        EXPECT_EQ(Text(s), c.mResult) << c.mText;
    }

    // Find and replacement texts may be the String's own.
    String self(L"abc");
    // The find text is "bc" and the replacement is "abc", both read from s itself: "a" + "abc"
    // gives "aabc".
    self.ReplaceAll(StringPtr(self).Offset(1), StringPtr(self));
    EXPECT_EQ(Text(self), L"aabc");
}

TEST(String, ReplaceCharAndLowerCase)
{
    String path(L"A/b/C/d");
    path.ReplaceChar(L'/', L'\\');
    EXPECT_EQ(Text(path), L"A\\b\\C\\d");
    // Without case, 'c' matches the upper-case 'C'.
    path.ReplaceChar(L'c', L'x', false);
    EXPECT_EQ(Text(path), L"A\\b\\x\\d");
    path.ToLowerAscii();
    EXPECT_EQ(Text(path), L"a\\b\\x\\d");

    String accents(L"\x00C9Z");
    accents.ToLowerAscii();
    // Only A-Z are lowered, so 0xC9 stays as it is.
    EXPECT_EQ(Text(accents), L"\x00C9z");

    // Replacing by NUL cuts the text.
    String cut(L"key=value");
    cut.ReplaceChar(L'=', 0);
    // Length is recounted up to the new NUL: "key" is 3.
    EXPECT_EQ(cut.Length(), 3u);
    EXPECT_EQ(Text(cut), L"key");
}

TEST(String, SubString)
{
    struct Case
    {
        _dword         mStart;
        _dword         mCount;
        const wchar_t* mResult;
    };
    // A start at or past the length gives empty text, and a count past the end is cut at the end.
    // 0xFFFFFFF0 + 0x20 would wrap in 32 bits, so the end test must not add start and count.
    const Case cases[] = {
        {0, 3, L"abc"},     {2, 2, L"cd"},        {4, 10, L"ef"}, {6, 1, L""},
        {10, 1, L""},       {1, _NONE, L"bcdef"}, {3, 0, L""},
        {0xFFFFFFF0, 0x20, L""}, {2, 0xFFFFFFFE, L"cdef"},  // no 32-bit overflow in the end test
    };
    String s(L"abcdef");
    for (const Case& c : cases)
        EXPECT_EQ(Text(s.SubString(c.mStart, c.mCount)), c.mResult) << c.mStart << L"," << c.mCount;
}

TEST(String, LeftOfColonAndConcatenation)
{
    // LeftOfColon gives the text before the colon, or the whole text when there is none.
    EXPECT_EQ(Text(String(L"host:80").LeftOfColon()), L"host");
    EXPECT_EQ(Text(String(L"host").LeftOfColon()), L"host");
    EXPECT_EQ(Text(String(L":80").LeftOfColon()), L"");

    String a(L"left");
    // ConcatText returns a new String, and a stays "left" afterwards.
    EXPECT_EQ(Text(a.ConcatText(L"-right")), L"left-right");
    EXPECT_EQ(Text(a.ConcatText(nullptr)), L"left");
    EXPECT_EQ(Text(a.ConcatString(String(L"+"))), L"left+");
    EXPECT_EQ(Text(String::ConcatToText(L"pre-", a)), L"pre-left");
    // A null prefix counts as empty.
    EXPECT_EQ(Text(String::ConcatToText(nullptr, a)), L"left");
    EXPECT_EQ(Text(a), L"left");
}

TEST(String, CharacterAccess)
{
    String s(L"abc");
    EXPECT_EQ(s.GetCharAt(1), L'b');
    *s.PointerAt(1) = L'B';
    EXPECT_EQ(Text(s), L"aBc");
    // PointerAt(Length) reaches the terminator.
    EXPECT_EQ(*s.PointerAt(3), 0);
}

// ---- StringPool ----

namespace
{

// Makes a pool active for the span of a test.
class ActivePool
{
public:
    // sActive is static. The destructor clears it so a later test never sees this test's pool.
    explicit ActivePool(StringPool& pool) { StringPool::sActive = &pool; }
    ~ActivePool() { StringPool::sActive = nullptr; }
};

} // namespace

TEST(StringPool, TakeLimits)
{
    StringPool pool;
    // Take gives null unless this pool is the active one.
    EXPECT_EQ(pool.Take(10), nullptr);  // not active
    ActivePool active(pool);
    // 1024 characters is the most a single Take may ask for.
    EXPECT_EQ(pool.Take(1025), nullptr);
    wchar_t* first = pool.Take(1024);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pool.GetCurrentChunk(), 0u);
    // GetUsed counts the characters taken from the current chunk.
    EXPECT_EQ(pool.GetUsed(), 1024u);
}

TEST(StringPool, FullChunkMovesToTheNext)
{
    StringPool pool;
    ActivePool active(pool);
    wchar_t* a = pool.Take(1000);
    ASSERT_NE(a, nullptr);
    wchar_t* b = pool.Take(20);
    // 1000 + 20 fits in 1024, so b directly follows a in the same chunk.
    EXPECT_EQ(b, a + 1000);
    // 1020 + 100 would exceed 1024, so this Take moves to chunk 1 and used becomes 100. The last 4
    // slots of chunk 0 go unused.
    wchar_t* c = pool.Take(100);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pool.GetCurrentChunk(), 1u);
    EXPECT_EQ(pool.GetUsed(), 100u);

    pool.Rewind();
    // Rewind returns to the first chunk, so the same storage is handed out again.
    EXPECT_EQ(pool.Take(4), a);  // chunks are handed out again
}

TEST(StringPool, AllChunksUsed)
{
    StringPool pool;
    ActivePool active(pool);
    // Each Take(1024) fills a whole chunk.
    for (_dword i = 0; i < StringPool::_CHUNKS; i++)
        ASSERT_NE(pool.Take(1024), nullptr) << i;
    EXPECT_EQ(pool.Take(1), nullptr);

    // Strings then fall back to the heap.
    String s;
    s.AssignPooled(StringPtr(L"heap"));
    EXPECT_EQ(Text(s), L"heap");
    // With no chunk free, the String owns heap storage: 4 characters plus the NUL give a capacity
    // of 5.
    EXPECT_EQ(s.Capacity(), 5u);
}

// A pool is active only on the thread that made it active: another thread
// neither takes from it nor disturbs it, and may make a pool of its own
// active meanwhile.
TEST(StringPool, EachThreadHasItsOwnActivePool)
{
    StringPool pool;
    ActivePool active(pool);
    // Starting from a non-null value proves that the worker actually stored null.
    wchar_t* fromWorker = reinterpret_cast<wchar_t*>(1);
    String worker;
    StringPool workerPool;
    wchar_t* fromOwnPool = nullptr;
    std::thread thread([&] {
        // A new thread starts with no active pool.
        EXPECT_EQ(StringPool::sActive, nullptr);
        fromWorker = pool.Take(8);
        worker.AssignPooled(StringPtr(L"worker"));
        StringPool::sActive = &workerPool;
        fromOwnPool = workerPool.Take(8);
        StringPool::sActive = nullptr;
    });
    thread.join();
    EXPECT_EQ(fromWorker, nullptr);
    // "worker" is 6 characters plus the NUL, on the heap because no pool was active on the worker
    // thread.
    EXPECT_EQ(worker.Capacity(), 7u);  // owned heap storage
    EXPECT_NE(fromOwnPool, nullptr);

    EXPECT_EQ(StringPool::sActive, &pool);
    // The worker's Take on pool left its usage at 0.
    EXPECT_EQ(pool.GetUsed(), 0u);
    EXPECT_EQ(workerPool.Take(8), nullptr);  // active on the worker only
    EXPECT_NE(pool.Take(8), nullptr);
}

// Only texts assigned through AssignPooled come from the pool; a copy of a
// pooled String owns its text and survives a rewind.
TEST(StringPool, PooledStringsAreExplicit)
{
    StringPool pool;
    String pooled, ordinary, copy;
    {
        ActivePool active(pool);
        pooled.AssignPooled(StringPtr(L"pooled"));
        ordinary.AssignText(L"ordinary");
        // Concatenation allocates owned storage even while a pool is active.
        String concatenated = String(L"a").ConcatText(L"b");
        EXPECT_NE(concatenated.Capacity(), 0u);
        copy = pooled;
    }
    // A pooled String reports capacity 0 because it does not own its text.
    EXPECT_EQ(pooled.Capacity(), 0u);
    EXPECT_EQ(Text(pooled), L"pooled");
    EXPECT_NE(ordinary.Capacity(), 0u);
    EXPECT_NE(copy.Capacity(), 0u);

    // Growing a pooled String moves it to the heap.
    pooled.AppendText(L"+more");
    EXPECT_NE(pooled.Capacity(), 0u);
    EXPECT_EQ(Text(pooled), L"pooled+more");

    ActivePool active(pool);
    // After the rewind, the new pooled text reuses the storage that pooled once held. The copy and
    // the grown String own their text, so they keep it.
    pool.Rewind();
    String overwrite;
    overwrite.AssignPooled(StringPtr(L"XXXXXXXXXXXX"));
    EXPECT_EQ(Text(copy), L"pooled");
    EXPECT_EQ(Text(pooled), L"pooled+more");
}

TEST(StringPool, DestroyedPoolIsNoLongerActive)
{
    {
        StringPool pool;
        // This sets sActive directly, without ActivePool; the pool's destructor must clear it.
        StringPool::sActive = &pool;
    }
    EXPECT_EQ(StringPool::sActive, nullptr);
}

// ---- C strings ----

TEST(CText, LengthsAndCopies)
{
    EXPECT_EQ(WideTextLength(nullptr), 0u);
    EXPECT_EQ(WideTextLength(L"abc"), 3u);
    EXPECT_EQ(AnsiTextLength(nullptr), 0u);
    EXPECT_EQ(AnsiTextLength("abcd"), 4u);

    wchar_t wide[16];
    // _NONE as the count copies the whole text.
    CopyWideText(wide, L"hello", _NONE);
    EXPECT_STREQ(wide, L"hello");
    CopyWideText(wide, L"hello", 3);
    EXPECT_STREQ(wide, L"hel");
    // A null source writes an empty text.
    CopyWideText(wide, nullptr, _NONE);
    EXPECT_STREQ(wide, L"");
    AppendWideText(wide, L"ab", _NONE);
    // The count of 2 appends only "cd".
    AppendWideText(wide, L"cdef", 2);
    AppendWideText(wide, nullptr, _NONE);
    EXPECT_STREQ(wide, L"abcd");

    char ansi[16];
    CopyAnsiText(ansi, "world", _NONE);
    EXPECT_STREQ(ansi, "world");
    CopyAnsiText(ansi, "world", 2);
    EXPECT_STREQ(ansi, "wo");
}

TEST(CText, LowerCaseAndCompare)
{
    wchar_t text[] = L"MiXeD \x00C9";
    // The text is lowered in place and the same pointer is returned. Only A-Z change, so 0xC9
    // stays.
    EXPECT_EQ(LowerCaseText(text), text);
    EXPECT_STREQ(text, L"mixed \x00C9");
    // Null gives a non-null empty text rather than null.
    ASSERT_NE(LowerCaseText(nullptr), nullptr);
    EXPECT_EQ(LowerCaseText(nullptr)[0], 0);

    struct Case
    {
        const char* mA;
        const char* mB;
        bool        mCaseSensitive;
        int         mResult;
    };
    // Bytes compare as unsigned, so 0xE9 sorts after 'a'. Case folding covers ASCII only, so 0xC9
    // and 0xE9 differ. Null reads as empty: it equals "" and sorts before "a".
    const Case cases[] = {
        {"abc", "abc", true, 0},   {"abc", "abd", true, -1}, {"b", "a", true, 1},
        {"ABC", "abc", false, 0},  {"ABC", "abc", true, -1}, {"\xE9", "a", true, 1},
        {"\xC9", "\xE9", false, -1}, {nullptr, "", true, 0},  {"a", nullptr, true, 1},
    };
    for (const Case& c : cases)
    {
        int result = CompareAnsiText(c.mA, c.mB, c.mCaseSensitive);
        EXPECT_EQ((result > 0) - (result < 0), c.mResult);
    }
}
