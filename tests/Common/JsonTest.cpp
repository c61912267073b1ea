// JSON reader: parse results, tree shape, lookups and text conversions.
#include <gtest/gtest.h>

#include <string>

#include "Common/Json.h"

using namespace Tavro;

namespace {

// Frees the root when the test ends, also when a failed ASSERT returns early. FreeTree takes the
// pointer's address because it nulls the caller's pointer.
struct TreeHolder {
    JsonNode* mRoot = nullptr;
    ~TreeHolder() { Json::FreeTree(&mRoot); }
};

// The value node of a label of an object, or null.
JsonNode* ValueOf(JsonNode* object, const char* label)
{
    // FindFirstLabel returns the label node, whose value hangs below it as mChild. A missing label
    // and a label without a child both give null.
    JsonNode* l = Json::FindFirstLabel(object, label);
    return l ? l->mChild : nullptr;
}

} // namespace

TEST(Json, ParseResults)
{
    // Results seen in these rows: 1 for a parsed document; 2 when the text ends early, empty text
    // included; 4 for structure errors such as a top-level array, text after the object or a
    // missing ':' or ','; 7 for bad tokens such as leading zeros, bad literals, bad escapes and
    // incomplete numbers.
    struct Case { const char* text; int result; } cases[] = {
        {"{\"a\":1}", 1},
        {"  {}  \r\n", 1},
        {"{\"a\":{\"b\":1},\"c\":2}", 1},
        {"{\"a\":[{\"a\":1},2,[3,[4]],{}],\"b\":null}", 1},
        {"{\"a\":[]}", 1},
        {"{\"a\":-0.5e+10,\"b\":true,\"c\":false}", 1},
        {"[1,2]", 4},
        {"{\"a\":1", 2},
        {"{\"a\":\"abc", 2},
        {"{\"a\":tr", 2},
        {"{\"a\":-", 2},
        {"{\"a\":\"x\\u00", 2},
        {"", 2},
        {"{\"a\":01}", 7},
        {"{\"a\":\"x\ty\"}", 7},
        {"{\"x\ty\":1}", 4},
        {"{\"a\":1,\"x\ty\":1}", 7},
        {"{\"a\":1}x", 4},
        {"{\"a\":1}{}", 4},
        {"{\"a\" 1}", 4},
        {"{\"a\":1,}", 4},
        {"{\"a\":[1 2]}", 4},
        {"{\"a\":nul}", 7},
        {"{\"a\":\"\\x\"}", 7},
        {"{\"a\":\"\\u12g4\"}", 7},
        {"{\"a\":1.}", 7},
        {"{\"a\":1e}", 7},
        {"{\"a\":+1}", 7},
        {"{1:2}", 4},
    };
    for (const Case& c : cases) {
        // An arbitrary non-null marker that is never dereferenced. It reveals whether
        // ParseDocument writes root when parsing fails.
        JsonNode* sentinel = reinterpret_cast<JsonNode*>(0x1234);
        JsonNode* root = sentinel;
        int result = Json::ParseDocument(&root, c.text);
        EXPECT_EQ(result, c.result) << c.text;
        // Only a result of 1 hands out a tree that must be freed. Every other result must leave
        // root holding the marker.
        if (result == 1)
            Json::FreeTree(&root);
        else
            EXPECT_EQ(root, sentinel) << "root changed on failure: " << c.text;
    }
}

TEST(Json, TreeShapeOfNestedDocument)
{
    TreeHolder t;
    ASSERT_EQ(Json::ParseDocument(&t.mRoot, "{\"a\":{\"b\":1},\"c\":[{\"d\":2},3],\"e\":\"x\"}"), 1);
    ASSERT_EQ(t.mRoot->mType, Json::_TYPE_OBJECT);
    JsonNode* a = ValueOf(t.mRoot, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mType, Json::_TYPE_OBJECT);
    JsonNode* b = ValueOf(a, "b");
    ASSERT_NE(b, nullptr);
    // Scalars keep their source text in mText, so the number 1 reads back as the string "1".
    EXPECT_STREQ(b->mText, "1");
    // "c" is a sibling of "a" at the top level, not inside "a".
    EXPECT_EQ(Json::FindFirstLabel(a, "c"), nullptr);
    JsonNode* c = ValueOf(t.mRoot, "c");
    ASSERT_NE(c, nullptr);
    // Array elements are children of the array node in source order: the object first, then the
    // number.
    ASSERT_EQ(c->mType, Json::_TYPE_ARRAY);
    ASSERT_NE(c->mChild, nullptr);
    EXPECT_EQ(c->mChild->mType, Json::_TYPE_OBJECT);
    EXPECT_STREQ(ValueOf(c->mChild, "d")->mText, "2");
    ASSERT_NE(c->mChild->mNext, nullptr);
    EXPECT_STREQ(c->mChild->mNext->mText, "3");
    // mLastChild points at the final element, and the elements are linked both ways through mNext
    // and mPrevious.
    EXPECT_EQ(c->mLastChild, c->mChild->mNext);
    EXPECT_EQ(c->mChild->mNext->mPrevious, c->mChild);
    EXPECT_STREQ(ValueOf(t.mRoot, "e")->mText, "x");
}

TEST(Json, LabelLookupIsExact)
{
    TreeHolder t;
    // The label "a" appears twice. The lookup returns the first one (value "1"), and a label must
    // match in full and in case, so "a" never matches "ab" or "A".
    ASSERT_EQ(Json::ParseDocument(&t.mRoot, "{\"a\":1,\"ab\":2,\"a\":3}"), 1);
    EXPECT_EQ(Json::FindFirstLabel(t.mRoot, "A"), nullptr);
    EXPECT_STREQ(ValueOf(t.mRoot, "a")->mText, "1");
    EXPECT_STREQ(ValueOf(t.mRoot, "ab")->mText, "2");
    // A null object yields null rather than failing.
    EXPECT_EQ(Json::FindFirstLabel(nullptr, "a"), nullptr);
}

TEST(Json, StringsKeepTheirEscapes)
{
    TreeHolder t;
    ASSERT_EQ(Json::ParseDocument(&t.mRoot, "{\"a\":\"x\\u0041\"}"), 1);
    JsonNode* v = ValueOf(t.mRoot, "a");
    // The parsed text keeps the escape as written. Conversion happens only in Unescape or
    // ToWideString, each of which returns a new buffer released with FreeText.
    EXPECT_STREQ(v->mText, "x\\u0041");
    char* plain = Json::Unescape(v->mText);
    EXPECT_STREQ(plain, "xA");
    Json::FreeText(plain);
    wchar_t* wide = Json::ToWideString(v->mText);
    EXPECT_STREQ(wide, L"xA");
    Json::FreeText(wide);
}

TEST(Json, Unescape)
{
    // A surrogate pair becomes one four-byte UTF-8 sequence. An unpaired high or low surrogate is
    // dropped, and the characters around it are kept.
    struct Case { const char* in; const char* out; } cases[] = {
        {"a\\\"b\\\\c\\/d", "a\"b\\c/d"},
        {"\\b\\f\\n\\r\\t", "\b\f\n\r\t"},
        {"\\u00e9", "\xC3\xA9"},
        {"\\u4e2d", "\xE4\xB8\xAD"},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"x\\udc00y", "xy"},          // a lone low surrogate is left out
        {"x\\ud83dy", "xy"},          // a high one without its pair too
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"}, // raw UTF-8 is copied
    };
    for (const Case& c : cases) {
        char* out = Json::Unescape(c.in);
        EXPECT_STREQ(out, c.out) << c.in;
        Json::FreeText(out);
    }
    // A null input gives a null result, not an empty string.
    EXPECT_EQ(Json::Unescape(nullptr), nullptr);
}

TEST(Json, ToWideStringResolvesEscapesAndUtf8)
{
    // Each byte that is not valid UTF-8 becomes U+FFFD. The overlong pair gives two of them and
    // the cut-short sequence gives two more. A code point above U+FFFF comes out as a surrogate
    // pair of two wchar_t.
    struct Case { const char* in; const wchar_t* out; } cases[] = {
        {"a\\nb", L"a\nb"},
        {"a\\\"b", L"a\"b"},
        {"a\\\\b\\/c\\td", L"a\\b/c\td"},
        {"\\u4e2d\\u6587", L"\x4e2d\x6587"},
        {"\xE4\xB8\xAD\xE6\x96\x87", L"\x4e2d\x6587"},
        {"caf\xC3\xA9", L"caf\xe9"},
        {"\xF0\x9F\x98\x80", L"\xd83d\xde00"},
        {"a\xFF" "b", L"a\xfffd" L"b"},       // not UTF-8
        {"a\xC0\xAF" "b", L"a\xfffd\xfffd" L"b"}, // overlong
        {"a\xE4\xB8", L"a\xfffd\xfffd"},     // cut short
        {"", L""},
    };
    for (const Case& c : cases) {
        wchar_t* out = Json::ToWideString(c.in);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::wstring(out), std::wstring(c.out)) << c.in;
        EXPECT_EQ(Json::DecodeEscapesToWide(nullptr, c.in, 1), wcslen(c.out)) << c.in;
        Json::FreeText(out);
    }
    EXPECT_EQ(Json::ToWideString(nullptr), nullptr);
}

TEST(Json, DeepNestingParsesAndFreesWithoutRecursion)
{
    // 200000 levels of nested arrays. The test name states that parsing and freeing this depth
    // must work without recursion.
    const int depth = 200000;
    std::string text = "{\"a\":";
    for (int i = 0; i < depth; ++i)
        text += '[';
    for (int i = 0; i < depth; ++i)
        text += ']';
    text += '}';
    TreeHolder t;
    ASSERT_EQ(Json::ParseDocument(&t.mRoot, text.c_str()), 1);
    // The same cut short: the partial tree is freed, not handed out.
    JsonNode* root = nullptr;
    // Dropping the last 10 characters leaves arrays unclosed, so the result is 2. Root stays null,
    // which shows the partial tree was freed inside the parser and not handed out.
    EXPECT_EQ(Json::ParseDocument(&root, text.substr(0, text.size() - 10).c_str()), 2);
    EXPECT_EQ(root, nullptr);
}

TEST(Json, FreeTreeUnlinksFromParent)
{
    TreeHolder t;
    ASSERT_EQ(Json::ParseDocument(&t.mRoot, "{\"a\":1,\"b\":[1,2],\"c\":3}"), 1);
    // The label node itself is freed, which removes "b" together with its array value.
    JsonNode* b = Json::FindFirstLabel(t.mRoot, "b");
    Json::FreeTree(&b);
    // FreeTree nulls the pointer it was given.
    EXPECT_EQ(b, nullptr);
    JsonNode* a = Json::FindFirstLabel(t.mRoot, "a");
    JsonNode* c = Json::FindFirstLabel(t.mRoot, "c");
    // The neighbours of the removed node are linked to each other.
    EXPECT_EQ(a->mNext, c);
    EXPECT_EQ(c->mPrevious, a);
    EXPECT_EQ(Json::FindFirstLabel(t.mRoot, "b"), nullptr);
    JsonNode* first = t.mRoot->mChild;
    // Freeing the first child moves the parent's mChild on to the next sibling.
    Json::FreeTree(&first);
    EXPECT_EQ(t.mRoot->mChild, c);
    JsonNode* last = c;
    // Freeing the only remaining child clears both mChild and mLastChild.
    Json::FreeTree(&last);
    EXPECT_EQ(t.mRoot->mChild, nullptr);
    EXPECT_EQ(t.mRoot->mLastChild, nullptr);
}
