/*
** Regular-expression matcher for the Perl-style constructs the system's
** patterns use: literal characters, escaped characters (\[, \], \", ...),
** the classes \w, \d and \s (and \W, \D, \S), the dot, and the quantifiers
** *, + and ? with their lazy forms. Anything else (groups, alternatives,
** bracket classes, anchors, counted repeats) does not compile.
**
** The texts searched come from servers and pages and may be long, and a
** pattern may hold a long outside name. A pattern compiles into a small
** program of atom, split, jump and match instructions; a search runs every
** live program position in step over the text, one character at a time,
** holding the positions in the order a backtracker would try them. So it
** finds the same match as a backtracker (the leftmost start, then greedy
** and lazy items as they prefer) in time proportional to the text's length
** times the program's, and it never recurses.
*/
#include "Common/RegexMatcher.h"

#include <new>
#include <wchar.h>

#include "Common/Array.h"
#include "Common/Log.h"

namespace Tavro {

namespace {

enum AtomKind { _ATOM_CHAR, _ATOM_ANY, _ATOM_WORD, _ATOM_DIGIT, _ATOM_SPACE };

// One character test.
struct Atom {
    int mKind;        // AtomKind
    wchar_t mChar;    // _ATOM_CHAR: the character
    bool mNegated;    // \W, \D, \S
};

// One atom of the pattern with its repeat range and mode.
struct Item {
    Atom mAtom;
    int mMin;         // fewest repeats (0 or 1)
    bool mUnbounded;  // no upper limit (else at most 1)
    bool mLazy;       // fewest repeats first
};

enum OpKind { _OP_ATOM, _OP_SPLIT, _OP_JUMP, _OP_MATCH };

// One program instruction. An atom consumes one matching character and goes
// on to the next instruction; a split goes on at mFirst and, should that
// fail, at mSecond; a jump goes on at mFirst; match ends a match.
struct Instruction {
    int mOp;          // OpKind
    Atom mAtom;       // _OP_ATOM
    int mFirst;
    int mSecond;
};

struct Expression {
    Array<Instruction> mProgram;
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

bool AtomMatches(const Atom& atom, wchar_t c)
{
    bool hit;
    switch (atom.mKind) {
    case _ATOM_CHAR: return c == atom.mChar;
    case _ATOM_ANY: return !IsLineEnd(c);
    case _ATOM_WORD: hit = IsWordChar(c); break;
    case _ATOM_DIGIT: hit = c >= L'0' && c <= L'9'; break;
    default: hit = IsSpaceChar(c); break;
    }
    return hit != atom.mNegated;
}

// The atom of an escape "\c"; false for an escape that is not supported.
bool ParseEscape(wchar_t c, Atom& atom)
{
    switch (c) {
    case L'w': case L'W': atom.mKind = _ATOM_WORD; atom.mNegated = c == L'W'; return true;
    case L'd': case L'D': atom.mKind = _ATOM_DIGIT; atom.mNegated = c == L'D'; return true;
    case L's': case L'S': atom.mKind = _ATOM_SPACE; atom.mNegated = c == L'S'; return true;
    case L'n': atom.mChar = L'\n'; return true;
    case L'r': atom.mChar = L'\r'; return true;
    case L't': atom.mChar = L'\t'; return true;
    default: break;
    }
    // Letters and digits name classes, anchors or references that are not
    // supported; every other character stands for itself.
    if (IsWordChar(c) || c == 0)
        return false;
    atom.mChar = c;
    return true;
}

// Reads the item at p and moves p past it; false when it does not compile.
bool ParseItem(const wchar_t*& p, Item& item)
{
    item = {{_ATOM_CHAR, 0, false}, 1, false, false};
    wchar_t c = *p++;
    if (c == L'\\') {
        if (!ParseEscape(*p, item.mAtom))
            return false;
        ++p;
    } else if (c == L'.') {
        item.mAtom.mKind = _ATOM_ANY;
    } else if (wcschr(L"()[{|^$*+?", c) != nullptr) {
        return false;
    } else {
        item.mAtom.mChar = c;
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
    return true;
}

bool Emit(Array<Instruction>& program, int op, const Atom& atom, int first, int second)
{
    Instruction instruction = {op, atom, first, second};
    return program.Add(instruction) != (_dword) -1;
}

// Appends the instructions of one item. A split lists the branch the item
// prefers first: more repeats when greedy, fewer when lazy.
bool EmitItem(Array<Instruction>& program, const Item& item)
{
    int at = (int) program.GetLength();
    const Atom& atom = item.mAtom;
    if (item.mMin == 1 && !item.mUnbounded)
        return Emit(program, _OP_ATOM, atom, 0, 0);
    if (item.mMin == 1) {
        // at: atom; at + 1: split back to the atom or on past the item.
        return Emit(program, _OP_ATOM, atom, 0, 0) &&
               Emit(program, _OP_SPLIT, atom, item.mLazy ? at + 2 : at, item.mLazy ? at : at + 2);
    }
    if (!item.mUnbounded) {
        // at: split to the atom or past it; at + 1: atom.
        return Emit(program, _OP_SPLIT, atom, item.mLazy ? at + 2 : at + 1, item.mLazy ? at + 1 : at + 2) &&
               Emit(program, _OP_ATOM, atom, 0, 0);
    }
    // at: split to the atom or past the item; at + 1: atom; at + 2: jump back.
    return Emit(program, _OP_SPLIT, atom, item.mLazy ? at + 3 : at + 1, item.mLazy ? at + 1 : at + 3) &&
           Emit(program, _OP_ATOM, atom, 0, 0) && Emit(program, _OP_JUMP, atom, at, 0);
}

// Compiles the pattern into the program; false when it does not compile or
// memory runs out.
bool CompileProgram(const wchar_t* p, Array<Instruction>& program)
{
    Item item;
    while (*p != 0) {
        if (!ParseItem(p, item) || !EmitItem(program, item))
            return false;
    }
    Atom none = {_ATOM_CHAR, 0, false};
    return Emit(program, _OP_MATCH, none, 0, 0);
}

// A search in progress: a program position and where its match began.
struct Thread {
    int mPc;
    int mBegin;
};

// The working memory of one search, sized by the program: two thread lists
// (the current position's and the next one's), a mark per instruction
// telling which list already holds it, and the stack of instructions still
// to follow when adding a thread.
class Searcher {
public:
    Searcher(const Array<Instruction>& program, const wchar_t* text, int length)
        : mProgram(program.GetData()), mSize((int) program.GetLength()), mText(text), mLength(length),
          mThreads(nullptr), mMarks(nullptr), mStack(nullptr), mCurrent(nullptr), mNext(nullptr),
          mCurrentCount(0), mNextCount(0)
    {
    }

    ~Searcher()
    {
        delete[] mThreads;
        delete[] mMarks;
        delete[] mStack;
    }

    Searcher(const Searcher&) = delete;
    Searcher& operator=(const Searcher&) = delete;

    bool Allocate()
    {
        mThreads = new (std::nothrow) Thread[2 * (size_t) mSize];
        mMarks = new (std::nothrow) _dword[mSize];
        mStack = new (std::nothrow) int[2 * (size_t) mSize + 1];
        return mThreads != nullptr && mMarks != nullptr && mStack != nullptr;
    }

    bool Find(int from, int& begin, int& end);

private:
    void Add(Thread* list, int& count, int pc, int matchBegin, _dword mark);
    int SkipToFirstChar(int at) const;

    const Instruction* mProgram;
    int mSize;
    const wchar_t* mText;
    int mLength;
    Thread* mThreads;
    _dword* mMarks;
    int* mStack;
    Thread* mCurrent;
    Thread* mNext;
    int mCurrentCount;
    int mNextCount;
};

// Adds to the list the threads that pc leads to without reading a
// character, in the order a backtracker would try them. An instruction the
// list already holds (marked) is skipped: the thread holding it came first,
// so it is preferred, and the same instruction has the same future.
void Searcher::Add(Thread* list, int& count, int pc, int matchBegin, _dword mark)
{
    int top = 0;
    mStack[top++] = pc;
    while (top > 0) {
        pc = mStack[--top];
        if (mMarks[pc] == mark)
            continue;
        mMarks[pc] = mark;
        const Instruction& instruction = mProgram[pc];
        if (instruction.mOp == _OP_JUMP) {
            mStack[top++] = instruction.mFirst;
        } else if (instruction.mOp == _OP_SPLIT) {
            mStack[top++] = instruction.mSecond;
            mStack[top++] = instruction.mFirst;
        } else {
            list[count].mPc = pc;
            list[count].mBegin = matchBegin;
            ++count;
        }
    }
}

// Where the next match can start at the earliest, from at on: when the
// program begins with a literal character, its next occurrence (the length
// when there is none); else at.
int Searcher::SkipToFirstChar(int at) const
{
    const Instruction& first = mProgram[0];
    if (first.mOp != _OP_ATOM || first.mAtom.mKind != _ATOM_CHAR || at >= mLength)
        return at;
    const wchar_t* found = wmemchr(mText + at, first.mAtom.mChar, (size_t) (mLength - at));
    return found != nullptr ? (int) (found - mText) : mLength;
}

// Finds the first match that starts at from or later. Threads are started at
// each position, after the ones still running (which began earlier, so they
// are preferred); once a thread matches, the threads after it are dropped and
// no new ones start, and the ones before it may still find a preferred match.
bool Searcher::Find(int from, int& begin, int& end)
{
    for (int i = 0; i < mSize; ++i)
        mMarks[i] = 0;
    mCurrent = mThreads;
    mNext = mThreads + mSize;
    mCurrentCount = 0;
    bool matched = false;
    for (int at = from; ; ++at) {
        if (!matched) {
            if (mCurrentCount == 0)
                at = SkipToFirstChar(at);
            Add(mCurrent, mCurrentCount, 0, at, (_dword) (at - from) + 1);
        }
        if (mCurrentCount == 0)
            break;
        mNextCount = 0;
        _dword nextMark = (_dword) (at - from) + 2;
        for (int i = 0; i < mCurrentCount; ++i) {
            const Thread& thread = mCurrent[i];
            const Instruction& instruction = mProgram[thread.mPc];
            if (instruction.mOp == _OP_MATCH) {
                matched = true;
                begin = thread.mBegin;
                end = at;
                break;
            }
            if (at < mLength && AtomMatches(instruction.mAtom, mText[at]))
                Add(mNext, mNextCount, thread.mPc + 1, thread.mBegin, nextMark);
        }
        Thread* swap = mCurrent;
        mCurrent = mNext;
        mNext = swap;
        mCurrentCount = mNextCount;
        if (at >= mLength)
            break;
    }
    return matched;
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
    if (!CompileProgram(pattern.Get(), expression->mProgram)) {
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
    _dword fullLength = text.Length();
    int length = fullLength > 0x7FFFFFFF ? 0x7FFFFFFF : (int) fullLength;
    Searcher searcher(AsExpression(mExpression)->mProgram, text.Get(), length);
    if (!searcher.Allocate()) {
        LogTrace(L"[KL] No memory to match a pattern of %u instructions", AsExpression(mExpression)->mProgram.GetLength());
        return 0;
    }
    int count = 0;
    for (int start = 0; start <= length && count < maxCount; ) {
        int begin, end;
        if (!searcher.Find(start, begin, end))
            break;
        begins[count] = begin;
        ends[count] = end;
        ++count;
        if (!all)
            break;
        // The next search starts where this match ended; past an empty one.
        start = end > begin ? end : end + 1;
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
