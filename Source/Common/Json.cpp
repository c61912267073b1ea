/*
** JSON reader: lexer, parser state machine, lookups and text conversions.
*/
#include "Common/Json.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Tavro {
namespace Json {

namespace {

// Only _TOKEN_STRING and _TOKEN_NUMBER leave text in the parser's token buffer; the other tokens
// are told apart by kind alone.
enum Token {
    _TOKEN_BEGIN_OBJECT,
    _TOKEN_END_OBJECT,
    _TOKEN_BEGIN_ARRAY,
    _TOKEN_END_ARRAY,
    _TOKEN_NAME_SEPARATOR,
    _TOKEN_VALUE_SEPARATOR,
    _TOKEN_STRING,
    _TOKEN_NUMBER,
    _TOKEN_TRUE,
    _TOKEN_FALSE,
    _TOKEN_NULL,
    _TOKEN_END,        // the NUL at the end of the text
    _TOKEN_CUT,        // a token cut off by the end of the text
    _TOKEN_ILLEGAL,
    _TOKEN_NO_MEMORY,
};

// Growable text of the token being read. Grows by doubling.
struct CharBuffer {
    // The text always ends in a NUL at mLength, and mCapacity counts that NUL's byte too.
    char* mText;
    size_t mLength;
    size_t mCapacity;
};

bool BufferInit(CharBuffer& b)
{
    // Eight bytes to start. The fields are set even when malloc fails, and ParseDocument then
    // gives up with _RESULT_OUT_OF_MEMORY.
    b.mText = (char*)malloc(8);
    b.mLength = 0;
    b.mCapacity = 8;
    if (b.mText == nullptr)
        return false;
    b.mText[0] = 0;
    return true;
}

bool BufferAppend(CharBuffer& b, const char* data, size_t count)
{
    // Room is needed for the new bytes and the terminating NUL: with length 7, count 5 and
    // capacity 8, the capacity doubles to 16 (13 needed).
    if (b.mLength + count + 1 > b.mCapacity) {
        size_t capacity = b.mCapacity;
        while (b.mLength + count + 1 > capacity)
            capacity *= 2;
        char* text = (char*)realloc(b.mText, capacity);
        // When realloc fails, the old block stays with the buffer, so ParseDocument still frees
        // it.
        if (text == nullptr)
            return false;
        b.mText = text;
        b.mCapacity = capacity;
    }
    memcpy(b.mText + b.mLength, data, count);
    b.mLength += count;
    b.mText[b.mLength] = 0;
    return true;
}

struct Parser {
    // mPos is the next unread byte of the text.
    const char* mPos;
    // Counts the newlines passed, only for Defaulted's message.
    ptrdiff_t mLine;
    CharBuffer mToken;
    // The states of Step: 0 before the root, 2 just after "{", 3 after a member's value, 4 after a
    // "," in an object, 5 after a label, 6 after its ":", 8 where an array element or "]" may
    // come, 9 after an element, 99 after the root closed.
    int mState;
    JsonNode* mRoot;
    // The node that new nodes are linked under: an object, an array, or a label waiting for its
    // value; null before the root opens and after it closes.
    JsonNode* mCursor;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHex(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Token LexString(Parser& p)
{
    // The token keeps the raw text between the quotes with escapes undecoded; Unescape and
    // ToWideString decode it later.
    const char* start = ++p.mPos; // past the opening quote
    const char* s = start;
    for (;;) {
        unsigned char c = (unsigned char)*s;
        // A NUL inside the string means the text ended first, so the token is incomplete rather
        // than illegal.
        if (c == 0)
            return _TOKEN_CUT;
        if (c == '"')
            break;
        // Control characters below 0x20 must be escaped in a JSON string.
        if (c < 0x20)
            return _TOKEN_ILLEGAL;
        if (c == '\\') {
            char e = s[1];
            if (e == 0)
                return _TOKEN_CUT;
            if (e == 'u') {
                for (int i = 2; i < 6; ++i) {
                    if (s[i] == 0)
                        return _TOKEN_CUT;
                    if (!IsHex(s[i]))
                        return _TOKEN_ILLEGAL;
                }
                s += 6;
                continue;
            }
            // Only JSON's other escapes are allowed; "\x" is illegal.
            if (strchr("\"\\/bfnrt", e) == nullptr)
                return _TOKEN_ILLEGAL;
            s += 2;
            continue;
        }
        ++s;
    }
    if (!BufferAppend(p.mToken, start, (size_t)(s - start)))
        return _TOKEN_NO_MEMORY;
    // Reading resumes after the closing quote.
    p.mPos = s + 1;
    return _TOKEN_STRING;
}

// Reads one or more digits at s; returns the position after them, or null
// when there is none (*cut tells whether the text ended there).
const char* SkipDigits(const char* s, bool* cut)
{
    if (!IsDigit(*s)) {
        *cut = *s == 0;
        return nullptr;
    }
    while (IsDigit(*s))
        ++s;
    return s;
}

Token LexNumber(Parser& p)
{
    const char* s = p.mPos;
    bool cut = false;
    if (*s == '-')
        ++s;
    // A leading 0 stands alone: in "012" the 1 fails the delimiter test below, so the token is
    // illegal.
    if (*s == '0') {
        ++s;
    } else if ((s = SkipDigits(s, &cut)) == nullptr) {
        return cut ? _TOKEN_CUT : _TOKEN_ILLEGAL;
    }
    // A "." needs digits after it: "1." at the end is cut, and "1.e5" is illegal.
    if (*s == '.' && (s = SkipDigits(s + 1, &cut)) == nullptr)
        return cut ? _TOKEN_CUT : _TOKEN_ILLEGAL;
    if (*s == 'e' || *s == 'E') {
        ++s;
        if (*s == '+' || *s == '-')
            ++s;
        if ((s = SkipDigits(s, &cut)) == nullptr)
            return cut ? _TOKEN_CUT : _TOKEN_ILLEGAL;
    }
    // A number must be followed by a blank, ",", "]", "}" or the end, so "12abc" is illegal rather
    // than read as a number followed by a literal.
    if (*s != 0 && strchr(" \t\r\n,]}", *s) == nullptr)
        return _TOKEN_ILLEGAL;
    // The token holds the number's text as written; nothing converts it here.
    if (!BufferAppend(p.mToken, p.mPos, (size_t)(s - p.mPos)))
        return _TOKEN_NO_MEMORY;
    p.mPos = s;
    return _TOKEN_NUMBER;
}

Token LexLiteral(Parser& p)
{
    static const struct { const char* mWord; Token mToken; } literals[] = {
        {"true", _TOKEN_TRUE}, {"false", _TOKEN_FALSE}, {"null", _TOKEN_NULL}};
    const char* s = p.mPos;
    // The whole run of letters is taken, so "trueX" is not read as "true" followed by "X".
    while (IsLetter(*s))
        ++s;
    size_t length = (size_t)(s - p.mPos);
    for (const auto& l : literals) {
        if (length == strlen(l.mWord) && strncmp(p.mPos, l.mWord, length) == 0) {
            p.mPos = s;
            return l.mToken;
        }
        // A literal's prefix cut off by the end of the text ("tr" at the end) is incomplete, but
        // "tx" is illegal.
        if (*s == 0 && length < strlen(l.mWord) && strncmp(p.mPos, l.mWord, length) == 0)
            return _TOKEN_CUT;
    }
    return _TOKEN_ILLEGAL;
}

Token NextToken(Parser& p)
{
    // Each token starts from an empty buffer, so one string's or number's text never carries into
    // the next.
    p.mToken.mLength = 0;
    p.mToken.mText[0] = 0;
    for (;;) {
        char c = *p.mPos;
        // Newlines are counted as they are skipped.
        if (c == '\n')
            ++p.mLine;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            break;
        ++p.mPos;
    }
    char c = *p.mPos;
    switch (c) {
    // The NUL that ends the text gives _TOKEN_END, which ParseDocument turns into its final
    // result.
    case 0: return _TOKEN_END;
    case '{': ++p.mPos; return _TOKEN_BEGIN_OBJECT;
    case '}': ++p.mPos; return _TOKEN_END_OBJECT;
    case '[': ++p.mPos; return _TOKEN_BEGIN_ARRAY;
    case ']': ++p.mPos; return _TOKEN_END_ARRAY;
    case ':': ++p.mPos; return _TOKEN_NAME_SEPARATOR;
    case ',': ++p.mPos; return _TOKEN_VALUE_SEPARATOR;
    case '"': return LexString(p);
    default: break;
    }
    // Anything else that starts with "-" or a digit is a number, and letters start a literal.
    if (c == '-' || IsDigit(c))
        return LexNumber(p);
    if (IsLetter(c))
        return LexLiteral(p);
    return _TOKEN_ILLEGAL;
}

bool IsLabel(const JsonNode* n)
{
    // A label is a string whose parent is an object; once its value is read, that value is its
    // only child.
    return n->mType == _TYPE_STRING && n->mParent != nullptr && n->mParent->mType == _TYPE_OBJECT;
}

// Whether the tree rules allow node type `type` under `parent`.
bool MayHoldChild(const JsonNode* parent, int type)
{
    // The tree rules: an object holds only labels, an array holds anything, and a label holds
    // exactly one value; no other node holds children.
    if (parent->mType == _TYPE_OBJECT)
        return type == _TYPE_STRING;
    if (parent->mType == _TYPE_ARRAY)
        return true;
    return IsLabel(parent) && parent->mChild == nullptr;
}

// Makes a node of the given type (texts take the current token) and links
// it under the cursor; returns a result code, 0 on success.
int AddNode(Parser& p, int type, JsonNode** made)
{
    // A child that the cursor may not hold means the state machine and the tree disagree.
    if (p.mCursor != nullptr && !MayHoldChild(p.mCursor, type))
        return _RESULT_UNKNOWN_STATE;
    // Without a cursor only the root may be made, and it must be an object.
    if (p.mCursor == nullptr && (p.mRoot != nullptr || type != _TYPE_OBJECT))
        return _RESULT_TREE_RULE;
    // A node and its text are one block: the text follows the node.
    bool hasText = type == _TYPE_STRING || type == _TYPE_NUMBER;
    // Strings and numbers copy the token and its NUL into the same block, right after the node, so
    // one free releases both.
    size_t textSize = hasText ? p.mToken.mLength + 1 : 0;
    JsonNode* n = (JsonNode*)malloc(sizeof(JsonNode) + textSize);
    if (n == nullptr)
        return _RESULT_OUT_OF_MEMORY;
    // Only the node part is zeroed, so links, children and mText start null.
    memset(n, 0, sizeof(JsonNode));
    n->mType = type;
    if (hasText) {
        n->mText = (char*)(n + 1);
        memcpy(n->mText, p.mToken.mText, textSize);
    }
    if (p.mCursor == nullptr) {
        p.mRoot = n;
    } else {
        n->mParent = p.mCursor;
        // The new node becomes its parent's last child, which keeps the order of the text.
        n->mPrevious = p.mCursor->mLastChild;
        if (p.mCursor->mLastChild != nullptr)
            p.mCursor->mLastChild->mNext = n;
        else
            p.mCursor->mChild = n;
        p.mCursor->mLastChild = n;
    }
    *made = n;
    return 0;
}

// Opens an object or array under the cursor and makes it the cursor.
int OpenContainer(Parser& p, int type)
{
    JsonNode* n = nullptr;
    int result = AddNode(p, type, &n);
    if (result != 0)
        return result;
    p.mCursor = n;
    // An object next expects a label or "}" (state 2), and an array expects an element or "]"
    // (state 8).
    p.mState = type == _TYPE_OBJECT ? 2 : 8;
    return 0;
}

// Closes the container at the cursor: back to what holds it.
int CloseContainer(Parser& p)
{
    JsonNode* parent = p.mCursor->mParent;
    // Closing the root ends the document; state 99 accepts no further token.
    if (parent == nullptr) {
        p.mCursor = nullptr;
        p.mState = 99;
        return 0;
    }
    // Back in an array, a "," or "]" may follow (state 9).
    if (parent->mType == _TYPE_ARRAY) {
        p.mCursor = parent;
        p.mState = 9;
        return 0;
    }
    // A container that was a label's value completes that member: the cursor goes back to the
    // object, which then expects "," or "}" (state 3).
    if (IsLabel(parent)) {
        p.mCursor = parent->mParent;
        p.mState = 3;
        return 0;
    }
    // Any other kind of parent breaks the tree rules.
    return parent->mParent == nullptr ? _RESULT_TREE_RULE : _RESULT_UNKNOWN_STATE;
}

// Maps value tokens to node types, and gives -1 for tokens that are not values.
int ScalarType(Token t)
{
    switch (t) {
    case _TOKEN_STRING: return _TYPE_STRING;
    case _TOKEN_NUMBER: return _TYPE_NUMBER;
    case _TOKEN_TRUE: return _TYPE_TRUE;
    case _TOKEN_FALSE: return _TYPE_FALSE;
    case _TOKEN_NULL: return _TYPE_NULL;
    default: return -1;
    }
}

int Defaulted(const Parser& p)
{
    // Reached only for tokens the current state has no rule for; the message names the state and
    // the line.
    fprintf(stderr, "JSON: state %d: defaulted at line %zd\n", p.mState, (ptrdiff_t)p.mLine);
    return _RESULT_MALFORMED;
}

// One step of the state machine for token t; 0 to go on, else a result.
int Step(Parser& p, Token t)
{
    int scalar = ScalarType(t);
    JsonNode* made = nullptr;
    int result;
    switch (p.mState) {
    case 0:
        // The root must be an object, so "[1]" fails here.
        if (t == _TOKEN_BEGIN_OBJECT)
            return OpenContainer(p, _TYPE_OBJECT);
        return t == _TOKEN_ILLEGAL ? _RESULT_MALFORMED : Defaulted(p);
    case 2:
    case 3:
    case 4:
        // In the three object states, "}" closes unless a "," was just read, "," only follows a
        // member, and a label may come first or after a ",".
        if (t == _TOKEN_END_OBJECT && p.mState != 4)
            return CloseContainer(p);
        if (t == _TOKEN_VALUE_SEPARATOR && p.mState == 3) {
            p.mState = 4;
            return 0;
        }
        if (t == _TOKEN_STRING && p.mState != 3) {
            if ((result = AddNode(p, _TYPE_STRING, &made)) != 0)
                return result;
            // The label becomes the cursor so that its value is linked under it.
            p.mCursor = made;
            p.mState = 5;
            return 0;
        }
        return t == _TOKEN_ILLEGAL && p.mState == 4 ? _RESULT_ILLEGAL_CHARACTER : Defaulted(p);
    case 5:
        if (t == _TOKEN_NAME_SEPARATOR) {
            p.mState = 6;
            return 0;
        }
        return Defaulted(p);
    case 6:
        // A scalar value completes the member at once, and the cursor goes from the label back to
        // its object.
        if (scalar >= 0) {
            if ((result = AddNode(p, scalar, &made)) != 0)
                return result;
            p.mCursor = p.mCursor->mParent;
            p.mState = 3;
            return 0;
        }
        // A container value stays under the label until CloseContainer returns to the object.
        if (t == _TOKEN_BEGIN_OBJECT)
            return OpenContainer(p, _TYPE_OBJECT);
        if (t == _TOKEN_BEGIN_ARRAY)
            return OpenContainer(p, _TYPE_ARRAY);
        return t == _TOKEN_ILLEGAL ? _RESULT_ILLEGAL_CHARACTER : Defaulted(p);
    case 8:
        // Array elements are linked under the array, which stays the cursor.
        if (scalar >= 0) {
            if ((result = AddNode(p, scalar, &made)) != 0)
                return result;
            p.mState = 9;
            return 0;
        }
        if (t == _TOKEN_END_ARRAY)
            return CloseContainer(p);
        if (t == _TOKEN_BEGIN_OBJECT)
            return OpenContainer(p, _TYPE_OBJECT);
        if (t == _TOKEN_BEGIN_ARRAY)
            return OpenContainer(p, _TYPE_ARRAY);
        return t == _TOKEN_ILLEGAL ? _RESULT_ILLEGAL_CHARACTER : Defaulted(p);
    case 9:
        // After an element, only "," or "]" may come.
        if (t == _TOKEN_END_ARRAY)
            return CloseContainer(p);
        if (t == _TOKEN_VALUE_SEPARATOR) {
            p.mState = 8;
            return 0;
        }
        return Defaulted(p);
    case 99:
        // Any token after the root has closed, as in "{} {}", is malformed.
        return _RESULT_MALFORMED;
    default:
        return _RESULT_UNKNOWN_STATE;
    }
}

} // namespace

int ParseDocument(JsonNode** root, const char* text)
{
    // Null text reads as an empty document, which is incomplete.
    if (text == nullptr)
        return _RESULT_INCOMPLETE;
    Parser p = {};
    p.mPos = text;
    p.mLine = 1;
    if (!BufferInit(p.mToken))
        return _RESULT_OUT_OF_MEMORY;
    int result = 0;
    // Each token goes through Step until some result is nonzero; the end of the text, a cut token
    // and lack of memory each give a result of their own.
    while (result == 0) {
        Token t = NextToken(p);
        // Reaching the end with the root closed is the only way to _RESULT_COMPLETE; "{"a":1"
        // gives incomplete.
        if (t == _TOKEN_END)
            result = p.mState == 99 ? _RESULT_COMPLETE : _RESULT_INCOMPLETE;
        else if (t == _TOKEN_CUT)
            result = _RESULT_INCOMPLETE;
        else if (t == _TOKEN_NO_MEMORY)
            result = _RESULT_OUT_OF_MEMORY;
        else
            result = Step(p, t);
    }
    free(p.mToken.mText);
    if (result != _RESULT_COMPLETE) {
        // On any failure the part already built is freed, so the caller never gets a partial tree.
        FreeTree(&p.mRoot);
        return result;
    }
    // With a null root pointer the text is only checked, and the tree is freed.
    if (root != nullptr)
        *root = p.mRoot;
    else
        FreeTree(&p.mRoot);
    return result;
}

JsonNode* FindFirstLabel(const JsonNode* object, const char* label)
{
    if (object == nullptr || label == nullptr)
        return nullptr;
    // Only direct children are searched, in text order. The raw label text is compared, so a label
    // written with escapes matches only its escaped form. The value is the returned label's child.
    for (JsonNode* n = object->mChild; n != nullptr; n = n->mNext) {
        if (n->mText != nullptr && strcmp(n->mText, label) == 0)
            return n;
    }
    return nullptr;
}

namespace {

unsigned ReadHex4(const char* s)
{
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        char c = s[i];
        // The digits were checked already; c | 0x20 lower-cases a letter, so "A" and "a" both give
        // 10, and "00e9" gives 0xE9.
        v = v * 16 + (unsigned)(IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

// Whether s starts a complete \uXXXX escape.
bool IsUnicodeEscape(const char* s)
{
    if (s[0] != '\\' || s[1] != 'u')
        return false;
    for (int i = 2; i < 6; ++i) {
        if (!IsHex(s[i]))
            return false;
    }
    return true;
}

char SimpleEscape(char e)
{
    switch (e) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    // A quote, backslash or slash stands for itself.
    default: return e; // quote, backslash, slash
    }
}

size_t PutUtf8(char* out, unsigned cp)
{
    // For example, 0xE9 needs 8 bits, so it takes two bytes: 0xC3 0xA9.
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// Decodes one UTF-8 sequence at s; returns the code point and sets *length,
// or returns 0xFFFD with *length 1 for a malformed or cut sequence.
unsigned DecodeUtf8(const unsigned char* s, size_t* length)
{
    unsigned c = s[0];
    size_t need;
    unsigned cp, least;
    if (c < 0x80) {
        *length = 1;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        need = 1, cp = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        need = 2, cp = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        need = 3, cp = c & 0x07, least = 0x10000;
    } else {
        *length = 1;
        return 0xFFFD;
    }
    for (size_t i = 1; i <= need; ++i) {
        // A NUL fails this test, so a sequence cut off by the text's end is never read past it.
        if ((s[i] & 0xC0) != 0x80) {
            *length = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // The least value rejects overlong forms (C0 80 gives 0, which is below 0x80); surrogates and
    // values above 0x10FFFF are refused too.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        *length = 1;
        return 0xFFFD;
    }
    *length = need + 1;
    return cp;
}

} // namespace

char* Unescape(const char* text)
{
    if (text == nullptr)
        return nullptr;
    // No escape grows: \uXXXX (6 bytes) gives at most 3, a pair (12) gives 4.
    char* out = (char*)malloc(strlen(text) + 1);
    if (out == nullptr)
        return nullptr;
    size_t n = 0;
    const char* s = text;
    while (*s != 0) {
        // A backslash at the very end is copied as it stands.
        if (s[0] != '\\' || s[1] == 0) {
            out[n++] = *s++;
            continue;
        }
        // Any other escape becomes its character, one byte in place of two.
        if (!IsUnicodeEscape(s)) {
            out[n++] = SimpleEscape(s[1]);
            s += 2;
            continue;
        }
        unsigned cp = ReadHex4(s + 2);
        s += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF && IsUnicodeEscape(s)) {
            unsigned low = ReadHex4(s + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                s += 6;
                n += PutUtf8(out + n, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
            fprintf(stderr, "JSON: unsupported unicode value: 0x%lX\n", (unsigned long)cp);
            continue;
        }
        n += PutUtf8(out + n, cp);
    }
    out[n] = 0;
    return out;
}

// Mode 1 only counts UTF-16 units and leaves target alone, so it may be null; mode 2 also writes
// them. Both modes take the same path, so the count from the first fits the second.
size_t DecodeEscapesToWide(wchar_t* target, const char* text, int mode)
{
    if (text == nullptr)
        return 0;
    size_t count = 0;
    auto put = [&](unsigned unit) {
        if (mode == 2)
            target[count] = (wchar_t)unit;
        ++count;
    };
    const unsigned char* s = (const unsigned char*)text;
    while (*s != 0) {
        if (s[0] == '\\' && s[1] != 0) {
            if (IsUnicodeEscape((const char*)s)) {
                put(ReadHex4((const char*)s + 2));
                s += 6;
            } else {
                put((unsigned char)SimpleEscape((char)s[1]));
                s += 2;
            }
            continue;
        }
        size_t length = 1;
        unsigned cp = DecodeUtf8(s, &length);
        s += length;
        // Code points beyond 16 bits become a surrogate pair: 0x1F600 gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return count;
}

wchar_t* ToWideString(const char* text)
{
    if (text == nullptr)
        return nullptr;
    // The first pass counts the units, the block gets one more for the terminating 0, and the
    // second pass fills it.
    size_t count = DecodeEscapesToWide(nullptr, text, 1);
    wchar_t* out = (wchar_t*)malloc((count + 1) * sizeof(wchar_t));
    if (out == nullptr)
        return nullptr;
    DecodeEscapesToWide(out, text, 2);
    out[count] = 0;
    return out;
}

void FreeTree(JsonNode** node)
{
    if (node == nullptr || *node == nullptr)
        return;
    // The caller's pointer is cleared first, so it is not left pointing at freed memory.
    JsonNode* n = *node;
    *node = nullptr;
    // Unlink from parent and siblings.
    if (n->mParent != nullptr) {
        if (n->mParent->mChild == n)
            n->mParent->mChild = n->mNext;
        if (n->mParent->mLastChild == n)
            n->mParent->mLastChild = n->mPrevious;
    }
    if (n->mPrevious != nullptr)
        n->mPrevious->mNext = n->mNext;
    if (n->mNext != nullptr)
        n->mNext->mPrevious = n->mPrevious;
    // Cutting the top node's next link keeps the walk inside this subtree and leaves its siblings
    // alone.
    n->mNext = nullptr;
    // Free without recursion: each node's children are spliced into the
    // chain right after it, so the walk visits the whole subtree once.
    while (n != nullptr) {
        // For a node with children c1 and c2, c2 takes over the node's next, the node's next
        // becomes c1, and the node is freed before c1 is visited.
        if (n->mChild != nullptr) {
            n->mLastChild->mNext = n->mNext;
            n->mNext = n->mChild;
        }
        JsonNode* next = n->mNext;
        free(n); // the text lives in the node's block
        n = next;
    }
}

void FreeText(void* text)
{
    // The strings from Unescape and ToWideString come from malloc, which this free matches.
    free(text);
}

} // namespace Json
} // namespace Tavro
