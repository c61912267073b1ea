// A small JSON reader: a whole document into a tree of nodes that keep the
// raw text of strings and numbers (escapes unresolved), the label lookup,
// and the escape-resolving conversions the server-data parsers need.
// Nodes and texts come from the C run time's heap; free trees with
// Json::FreeTree and texts with Json::FreeText.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tavro {

struct JsonNode {
    int32_t mType;          // one of Json::_TYPE_...
    char* mText;            // strings and numbers: raw text; else null
    JsonNode* mNext;
    JsonNode* mPrevious;
    JsonNode* mParent;
    JsonNode* mChild;
    JsonNode* mLastChild;
};

namespace Json {

enum {
    _TYPE_STRING = 0,
    _TYPE_NUMBER = 1,
    _TYPE_OBJECT = 2,
    _TYPE_ARRAY = 3,
    _TYPE_TRUE = 4,
    _TYPE_FALSE = 5,
    _TYPE_NULL = 6,
};

// Result codes of ParseDocument.
enum {
    _RESULT_COMPLETE = 1,
    _RESULT_INCOMPLETE = 2,
    _RESULT_MALFORMED = 4,
    _RESULT_OUT_OF_MEMORY = 6,
    _RESULT_ILLEGAL_CHARACTER = 7,
    _RESULT_TREE_RULE = 8,
    _RESULT_UNKNOWN_STATE = 10,
};

// Parses a NUL-terminated document. On success stores the root object in
// *root and returns 1; otherwise *root is left as it was and nothing leaks.
int ParseDocument(JsonNode** root, const char* text);

// The first child of the object whose text equals the label byte for byte.
JsonNode* FindFirstLabel(const JsonNode* object, const char* label);

// Escapes resolved, \u code points written as UTF-8. Null for null input or
// when memory runs out. Free with FreeText.
char* Unescape(const char* text);

// UTF-8 text with escapes resolved, as UTF-16. Null for null input or when
// memory runs out. Free with FreeText.
wchar_t* ToWideString(const char* text);

// mode 1: counts the UTF-16 units that ToWideString gives (target unused);
// mode 2: also writes them to target (no terminator). Returns the count.
size_t DecodeEscapesToWide(wchar_t* target, const char* text, int mode);

// Frees the node with all its descendants, unlinks it from its parent and
// siblings, and sets *node to null.
void FreeTree(JsonNode** node);

// Frees a text returned by Unescape or ToWideString.
void FreeText(void* text);

} // namespace Json
} // namespace Tavro
