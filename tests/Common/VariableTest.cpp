// Variable: value trees, paths, copies and the shared empty node.
#include <gtest/gtest.h>

#include "Common/Memory.h"
#include "Common/Variable.h"
#include "Support/FailingAllocations.h"
#include "Support/HeapUse.h"
#include "Support/LogCapture.h"
#include "Support/WideText.h"

#include <windows.h>

#include <math.h>
#include <string.h>
#include <string>
#include <vector>

using namespace Tavro;
using TavroTest::Text;

namespace
{

// Tests for Variable, a node with a type, a value union, a name and a list of children, reached by
// dotted paths with [n] element indexes and a # count member. TreeFixture builds a small tree,
// partly through AddString, which appends directly to get duplicate names. The tests check path
// lookup and splitting, creation of missing tables, the template that keeps array elements alike,
// deep Assign versus shallow CopyValue, callbacks on copy, clear and delete, value getters, and
// behaviour under injected allocation failures. Misses return the shared Variable::sNull node, so
// tests check with NullIsPristine that no operation left anything in it.
std::wstring NameOf(const Variable& node)
{
    return std::wstring(node.mName.Get());
}

bool IsNull(const Variable& node)
{
    // A miss is recognised by identity with the shared sNull node, not by its contents.
    return &node == &Variable::sNull;
}

bool NullIsPristine()
{
    const Variable& null = Variable::sNull;
    // True only when each listed field of sNull is at its empty value. Tests call it after
    // operations that returned or wrote to sNull.
    return null.mType == _TYPE_NONE && null.mValue.mRaw == 0 && null.mBufferSize == 0 &&
           !null.mHasNumberKey && null.mNumberKey == 0.0 && null.mTemplate == _null &&
           null.mCount == _null && null.mChildren.GetLength() == 0 &&
           null.mCallback == _null && null.mName.Length() == 0;
}

// Calls of the test callback, in order.
struct CallbackCall
{
    const Variable* node;
    _dword reason;
};
// Shared by every test. Tests that install RecordCallback clear it first, and detach the callback
// before finishing so later tests start with no recorded calls.
std::vector<CallbackCall> sCalls;

// Installed as a node's mCallback. The reasons seen in these tests are 0 on the source of a copy
// and 1 when a node is cleared, overwritten or deleted.
void RecordCallback(Variable* node, _dword reason)
{
    sCalls.push_back({ node, reason });
}

// root (table)
//   a (table)          b (int32 7)
//     .b (string "dot")
//     b (string "first") b (string "second")
//   list (array of tables, elements [0] [1] [2], template member x)
//   ints (array of int32, elements [0] [1])
struct TreeFixture : testing::Test
{
    // A fresh tree for each test; SetUp fills it.
    Variable root{ StringPtr(L"root"), _TYPE_TABLE };

    void SetUp() override
    {
        sCalls.clear();
        Variable& a = root.CreateSubVariable(StringPtr(L"a"), _TYPE_TABLE);
        AddString(a, L".b", L"dot");
        AddString(a, L"b", L"first");
        AddString(a, L"b", L"second");
        Variable& b = root.CreateSubVariable(StringPtr(L"b"), _TYPE_INT32);
        b.mValue.mInt32 = 7;
        // list gets member x before AddElements(3), so each element starts from a template holding
        // x. ints has no template and gets plain int32 elements.
        Variable& list = root.CreateSubVariable(StringPtr(L"list"), _TYPE_ARRAY | _TYPE_TABLE);
        list.CreateSubVariable(StringPtr(L"x"), _TYPE_INT32);
        list.AddElements(3);
        Variable& ints = root.CreateSubVariable(StringPtr(L"ints"), _TYPE_ARRAY | _TYPE_INT32);
        ints.AddElements(2);
    }

    // Appends a string child even when one of that name exists already.
    static void AddString(Variable& parent, const wchar_t* name, const wchar_t* text)
    {
        // Going straight to mChildren skips CreateSubVariable, which would return the existing b
        // rather than add a second. This gives a its two b members and the member literally named
        // .b.
        Variable* child = new Variable(StringPtr(name), _TYPE_STRING);
        child->SetStringFromPointer(text);
        parent.mChildren.Add(child);
    }
};

} // namespace

TEST(VariableConstruct, ArrayTypesGetCountNodeAndTemplate)
{
    // Only array types get a count node, named # and of type uint32 starting at 0. Only an array
    // of tables also gets an unnamed table template.
    struct Case
    {
        _dword type;
        bool count;
        bool templ;
    } cases[] = {
        { _TYPE_INT32, false, false },
        { _TYPE_TABLE, false, false },
        { _TYPE_ARRAY | _TYPE_INT32, true, false },
        { _TYPE_ARRAY, true, false },
        { _TYPE_ARRAY | _TYPE_TABLE, true, true },
    };
    for (const Case& c : cases)
    {
        Variable node(StringPtr(L"n"), c.type);
        SCOPED_TRACE(c.type);
        EXPECT_EQ(NameOf(node), L"n");
        EXPECT_EQ(node.mType, c.type);
        EXPECT_EQ(node.mValue.mRaw, 0u);
        ASSERT_EQ(node.mCount != _null, c.count);
        if (c.count)
        {
            EXPECT_EQ(NameOf(*node.mCount), L"#");
            EXPECT_EQ(node.mCount->mType, (_dword) _TYPE_UINT32);
            EXPECT_EQ(node.mCount->GetInt(), 0);
        }
        ASSERT_EQ(node.mTemplate != _null, c.templ);
        if (c.templ)
        {
            EXPECT_EQ(node.mTemplate->mType, (_dword) _TYPE_TABLE);
            EXPECT_EQ(node.mTemplate->mName.Length(), 0u);
        }
    }
    EXPECT_EQ(Variable::sNull.mType, (_dword) _TYPE_NONE);
    EXPECT_EQ(Variable::sInvalid.mType, (_dword) _TYPE_INVALID);

    // The bool constructor makes an unnamed bool node whose GetInt reads 1.
    Variable flag(true);
    EXPECT_EQ(flag.mType, (_dword) _TYPE_BOOL);
    EXPECT_EQ(flag.GetInt(), 1);
    EXPECT_EQ(flag.mName.Length(), 0u);
}

TEST_F(TreeFixture, FindSubVariableResolvesPaths)
{
    Variable& a = root.GetChild(0);
    Variable& list = root.FindSubVariable(StringPtr(L"list"));
    // The cases show the path rules. An empty path is the node itself, and a name takes the first
    // match. A doubled dot reaches a member whose name starts with a dot, and [n] picks an
    // element. A name on an array reaches its template, and # reaches the count. Negative,
    // out-of-range, non-numeric, empty or overlong indexes miss, as do text after ], # on a
    // non-array, and members of scalars.
    struct Case
    {
        const wchar_t* path;
        const Variable* expected;   // null: sNull
    } cases[] = {
        { L"", &root },
        { L"a", &a },
        { L"a.b", &a.GetChild(1) },            // the first of two named b
        { L"a..b", &a.GetChild(0) },           // the member named ".b"
        { L"b", &root.GetChild(1) },
        { L"list", &list },
        { L"list[0]", &list.GetChild(0) },
        { L"list[2]", &list.GetChild(2) },
        { L"list[2].x", &list.GetChild(2).GetChild(0) },
        { L"list.x", &list.mTemplate->GetChild(0) },   // member of the template
        { L"list#", list.mCount },
        { L"list[3]", _null },
        { L"list[-1]", _null },
        { L"list[x]", _null },
        { L"list[]", _null },
        { L"list[1]z", _null },
        { L"list[99999999999]", _null },
        { L"list[0].y", _null },
        { L"a#", _null },
        { L"missing", _null },
        { L"a.missing", _null },
        { L"b.c", _null },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "path " << std::string(c.path, c.path + wcslen(c.path)));
        Variable& found = root.FindSubVariable(StringPtr(c.path));
        if (c.expected == _null)
            EXPECT_TRUE(IsNull(found));
        else
            EXPECT_EQ(&found, c.expected);
    }

    Variable& count = root.FindSubVariable(StringPtr(L"list#"));
    EXPECT_EQ(count.mType, (_dword) _TYPE_UINT32);
    // The count node reports the three elements that SetUp created.
    EXPECT_EQ(count.GetInt(), 3);
    // Of the two members named b, lookup returns the first, "first", not "second".
    EXPECT_EQ(Text(root.FindSubVariable(StringPtr(L"a.b")).GetString()), L"first");
}

TEST_F(TreeFixture, GetChildChecksTheIndex)
{
    EXPECT_EQ(NameOf(root.GetChild(0)), L"a");
    EXPECT_EQ(NameOf(root.GetChildConst(3)), L"ints");
    // root has four children, so -1 and 4 miss for both the mutable and the const accessor.
    EXPECT_TRUE(IsNull(root.GetChild(-1)));
    EXPECT_TRUE(IsNull(root.GetChild(4)));
    EXPECT_TRUE(IsNull(root.GetChildConst(4)));
}

TEST_F(TreeFixture, SplittersCutAsDescribed)
{
    // SplitFirstComponent copies the leading piece into the buffer and points rest past it,
    // dropping one dot. A leading [n] is its own piece, and # starts the rest. SplitLastComponent
    // copies the parent path and points at the leaf. A trailing # stays part of the leaf, so
    // "list#" has an empty parent. A dot at the very start belongs to the name.
    struct Case
    {
        const wchar_t* path;
        const wchar_t* first;
        const wchar_t* rest;
        const wchar_t* parent;
        const wchar_t* leaf;
    } cases[] = {
        { L"a.b.c", L"a", L"b.c", L"a.b", L"c" },
        { L"list[3].x", L"list", L"[3].x", L"list[3]", L"x" },
        { L"[3].x", L"[3]", L"x", L"[3]", L"x" },
        { L"list#", L"list", L"#", L"", L"list#" },
        { L"#", L"#", L"", L"", L"#" },
        { L".b", L".b", L"", L"", L".b" },
        { L"a..b", L"a", L".b", L"a.", L"b" },
        { L"", L"", L"", L"", L"" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "path " << std::string(c.path, c.path + wcslen(c.path)));
        wchar_t buffer[32];
        StringPtr rest;
        ASSERT_TRUE(Variable::SplitFirstComponent(StringPtr(c.path), buffer, 32, rest));
        EXPECT_EQ(std::wstring(buffer), c.first);
        EXPECT_EQ(Text(rest), c.rest);
        StringPtr leaf;
        ASSERT_TRUE(Variable::SplitLastComponent(StringPtr(c.path), buffer, 32, leaf));
        EXPECT_EQ(std::wstring(buffer), c.parent);
        EXPECT_EQ(Text(leaf), c.leaf);
    }

    // A piece that does not fit the buffer is refused, and nothing is written
    // past it.
    wchar_t small[5] = { L'~', L'~', L'~', L'~', L'!' };
    StringPtr rest;
    // Size 4 holds three characters plus the terminator, so "abcd" is refused while "abc" fits.
    // The sentinel in small[4] checks that nothing was written past the given size.
    EXPECT_FALSE(Variable::SplitFirstComponent(StringPtr(L"abcd.e"), small, 4, rest));
    EXPECT_EQ(small[4], L'!');
    EXPECT_FALSE(Variable::SplitLastComponent(StringPtr(L"abcd.e"), small, 4, rest));
    EXPECT_EQ(small[4], L'!');
    EXPECT_TRUE(Variable::SplitFirstComponent(StringPtr(L"abc.e"), small, 4, rest));
    EXPECT_EQ(std::wstring(small), L"abc");
}

TEST(VariableCreate, CreatesMissingTablesOnTheWay)
{
    Variable root(StringPtr(L"root"), _TYPE_TABLE);
    // Neither a nor a.b exists, so both are made as tables before c is made with the requested
    // type.
    Variable& c = root.CreateSubVariable(StringPtr(L"a.b.c"), _TYPE_INT32);
    EXPECT_EQ(NameOf(c), L"c");
    EXPECT_EQ(c.mType, (_dword) _TYPE_INT32);
    Variable& a = root.FindSubVariable(StringPtr(L"a"));
    Variable& b = root.FindSubVariable(StringPtr(L"a.b"));
    EXPECT_EQ(a.mType, (_dword) _TYPE_TABLE);
    EXPECT_EQ(b.mType, (_dword) _TYPE_TABLE);
    EXPECT_EQ(&root.FindSubVariable(StringPtr(L"a.b.c")), &c);

    // Again: the same node, its type left alone, nothing added.
    EXPECT_EQ(&root.CreateSubVariable(StringPtr(L"a.b.c"), _TYPE_STRING), &c);
    EXPECT_EQ(c.mType, (_dword) _TYPE_INT32);
    // The repeated call added nothing: root still has only a, and b has only c.
    EXPECT_EQ(root.mChildren.GetLength(), 1u);
    EXPECT_EQ(b.mChildren.GetLength(), 1u);

    // A sibling below an existing table reuses it.
    Variable& d = root.CreateSubVariable(StringPtr(L"a.b.d"), _TYPE_BOOL);
    EXPECT_EQ(b.mChildren.GetLength(), 2u);
    EXPECT_EQ(&b.GetChild(1), &d);
}

TEST_F(TreeFixture, CreateOnArraysKeepsElementsAlike)
{
    Variable& list = root.FindSubVariable(StringPtr(L"list"));
    // A member created on an array of tables goes into the template and into every existing
    // element with the given type. The returned node is the template's member.
    Variable& y = list.CreateSubVariable(StringPtr(L"y"), _TYPE_STRING);
    EXPECT_EQ(&y, &list.mTemplate->GetChild(1));
    for (int i = 0; i < 3; i++)
    {
        Variable& element = list.GetChild(i);
        ASSERT_EQ(element.mChildren.GetLength(), 2u);
        EXPECT_EQ(NameOf(element.GetChild(1)), L"y");
        EXPECT_EQ(element.GetChild(1).mType, (_dword) _TYPE_STRING);
    }

    // Through the parent's path as well: the array is the node appended to.
    Variable& z = root.CreateSubVariable(StringPtr(L"list.z"), _TYPE_DOUBLE);
    EXPECT_EQ(&z, &list.mTemplate->GetChild(2));
    EXPECT_EQ(list.GetChild(2).mChildren.GetLength(), 3u);
    EXPECT_EQ(list.mChildren.GetLength(), 3u);   // no stray member on the array

    // One element alone.
    Variable& w = root.CreateSubVariable(StringPtr(L"list[1].w"), _TYPE_INT8);
    EXPECT_EQ(&w, &list.GetChild(1).GetChild(3));
    EXPECT_EQ(list.GetChild(0).mChildren.GetLength(), 3u);

    // Arrays of other kinds and scalars hold no members.
    Variable& ints = root.FindSubVariable(StringPtr(L"ints"));
    LogCapture log;
    // LogCapture catches the assertion text naming the missing template, since ints is an array
    // without one.
    EXPECT_TRUE(IsNull(ints.CreateSubVariable(StringPtr(L"x"), _TYPE_INT32)));
    EXPECT_TRUE(log.ErrorContains(L"Assertion Failed : subvar.mTemplate != _null"));
    EXPECT_TRUE(IsNull(root.CreateSubVariable(StringPtr(L"ints.x"), _TYPE_INT32)));
    EXPECT_EQ(ints.mChildren.GetLength(), 2u);
    // b is an int32 and a.b resolves to the first string b, so members below either are refused
    // and nothing is added.
    EXPECT_TRUE(IsNull(root.CreateSubVariable(StringPtr(L"b.c"), _TYPE_INT32)));
    EXPECT_EQ(root.FindSubVariable(StringPtr(L"b")).mChildren.GetLength(), 0u);
    EXPECT_TRUE(IsNull(root.CreateSubVariable(StringPtr(L"a.b.c"), _TYPE_INT32)));
    EXPECT_EQ(root.GetChild(0).GetChild(1).mChildren.GetLength(), 0u);
    EXPECT_TRUE(NullIsPristine());
}

TEST_F(TreeFixture, NoMemberIsCreatedBelowATemplateMember)
{
    Variable& list = root.FindSubVariable(StringPtr(L"list"));
    // A table member t added through the array lands in the template and in each element.
    Variable& x = list.CreateSubVariable(StringPtr(L"t"), _TYPE_TABLE);   // a table in the template
    ASSERT_EQ(&x, &list.mTemplate->GetChild(1));
    struct Case
    {
        Variable* on;
        const wchar_t* path;
    } cases[] = {
        { &list, L"t.y" },          // the template's member exists
        { &root, L"list.t.y" },
        { &root, L"list.t.y.z" },
        { &list, L"u.y" },          // it would be made in the template first
        { &root, L"list.u.y" },
    };
    // Each path would place a member below a template member, either directly or after first
    // making u in the template. Every attempt returns sNull and logs the template assertion.
    for (const Case& c : cases)
    {
        LogCapture log;
        EXPECT_TRUE(IsNull(c.on->CreateSubVariable(StringPtr(c.path), _TYPE_INT32))) << Text(StringPtr(c.path));
        EXPECT_TRUE(log.ErrorContains(L"Assertion Failed : subvar.mTemplate != _null")) << Text(StringPtr(c.path));
    }
    // Template and elements are still alike.
    EXPECT_EQ(x.mChildren.GetLength(), 0u);
    EXPECT_EQ(list.mTemplate->mChildren.GetLength(), 2u);
    for (int i = 0; i < 3; i++)
    {
        ASSERT_EQ(list.GetChild(i).mChildren.GetLength(), 2u);
        EXPECT_EQ(list.GetChild(i).GetChild(1).mChildren.GetLength(), 0u);
    }
    EXPECT_TRUE(NullIsPristine());
}

namespace
{


// A table with 16 members (its list full) and an array of two tables whose
// template and elements have 16 members each.
void FillFull(Variable& table, Variable& list)
{
    for (int i = 0; i < 16; i++)
    {
        std::wstring name = L"m" + std::to_wstring(i);
        table.CreateSubVariable(StringPtr(name.c_str()), _TYPE_INT32);
        // The list's members go through its template, so the two elements added afterwards start
        // with all 16.
        list.CreateSubVariable(StringPtr(name.c_str()), _TYPE_INT32);
    }
    list.AddElements(2);
}

} // namespace

TEST(VariableMemory, OutOfMemoryLeavesTheTreeAsItWasAndLeaksNothing)
{
    LogCapture log;
    // Heap blocks are counted before 400 passes (50 rounds by 8 skip values). A leak of even one
    // block per pass would far exceed the slack allowed at the end.
    size_t before = HeapUse::ProcessHeapBlocks();
    for (int round = 0; round < 50; round++)
    {
        for (_dword skip = 0; skip < 8; skip++)
        {
            SCOPED_TRACE(skip);
            Variable table(StringPtr(L"table"), _TYPE_TABLE);
            Variable list(StringPtr(L"list"), _TYPE_ARRAY | _TYPE_TABLE);
            FillFull(table, list);
            Variable* made[2];
            {
                // The inner block limits the injected allocation failures to the two creations.
                // Each skip value makes them fail at a different point.
                FailingAllocations failing(skip, 1);
                made[0] = &table.CreateSubVariable(StringPtr(L"new member"), _TYPE_INT32);
                made[1] = &list.CreateSubVariable(StringPtr(L"new member"), _TYPE_INT32);
            }
            // Either nothing changed, or the member is in the tree.
            if (IsNull(*made[0]))
            {
                EXPECT_EQ(table.mChildren.GetLength(), 16u);
            }
            else
            {
                EXPECT_EQ(made[0], &table.GetChild(16));
            }
            // For the array, either the template and both elements got the seventeenth member or
            // none did; a mismatch would show a partial change.
            _dword members = IsNull(*made[1]) ? 16 : 17;
            if (!IsNull(*made[1]))
            {
                EXPECT_EQ(made[1], &list.mTemplate->GetChild(16));
            }
            EXPECT_EQ(list.mTemplate->mChildren.GetLength(), members);
            for (int i = 0; i < 2; i++)
                EXPECT_EQ(list.GetChild(i).mChildren.GetLength(), members);

            // Copies and new elements: whatever fits, nothing lost on the way.
            Variable copy;
            {
                FailingAllocations failing(skip * 7, 1);
                copy.Assign(table);
                list.AddElements(15);
            }
            // Under failure, a copy may hold fewer members than the table but never more. The
            // count node must still equal the real number of elements, whatever AddElements
            // managed.
            EXPECT_LE(copy.mChildren.GetLength(), table.mChildren.GetLength());
            EXPECT_EQ(list.mCount->mValue.mUint32, list.mChildren.GetLength());
        }
    }
    EXPECT_TRUE(NullIsPristine());
    EXPECT_LT(HeapUse::ProcessHeapBlocks(), before + 50);
}

TEST(VariableElements, AddElementsNamesAndCounts)
{
    Variable list(StringPtr(L"list"), _TYPE_ARRAY | _TYPE_TABLE);
    // x is given its value before any element exists, so every element copies the template's
    // value.
    Variable& x = list.CreateSubVariable(StringPtr(L"x"), _TYPE_STRING);
    x.SetString(StringPtr(L"shape"));
    list.AddElements(1);
    list.AddElements(2);
    ASSERT_EQ(list.mChildren.GetLength(), 3u);
    const wchar_t* names[] = { L"[0]", L"[1]", L"[2]" };
    for (int i = 0; i < 3; i++)
    {
        Variable& element = list.GetChild(i);
        EXPECT_EQ(NameOf(element), names[i]);
        EXPECT_EQ(element.mType, (_dword) _TYPE_TABLE);
        ASSERT_EQ(element.mChildren.GetLength(), 1u);
        EXPECT_EQ(Text(element.GetChild(0).GetString()), L"shape");
        // Each element holds its own string storage, not the template's pointer.
        EXPECT_NE(element.GetChild(0).mValue.mString, x.mValue.mString);
    }
    EXPECT_EQ(list.mCount->GetInt(), 3);

    // Arrays without a template get nodes of their base type.
    Variable ints(StringPtr(L"ints"), _TYPE_ARRAY | _TYPE_INT16);
    ints.AddElements(12);
    ASSERT_EQ(ints.mChildren.GetLength(), 12u);
    EXPECT_EQ(ints.GetChild(11).mType, (_dword) _TYPE_INT16);
    EXPECT_EQ(NameOf(ints.GetChild(11)), L"[11]");
    EXPECT_EQ(ints.mCount->GetInt(), 12);

    // 0, -1 and non-arrays change nothing.
    ints.AddElements(0);
    // Cast to _dword, -1 is the largest count, and like zero it leaves the array unchanged.
    ints.AddElements((_dword) -1);
    EXPECT_EQ(ints.mChildren.GetLength(), 12u);
    Variable table(StringPtr(L"t"), _TYPE_TABLE);
    table.AddElements(2);
    EXPECT_EQ(table.mChildren.GetLength(), 0u);
}

TEST(VariableCopy, AssignIsDeep)
{
    sCalls.clear();
    Variable* source = new Variable(StringPtr(L"src"), _TYPE_TABLE);
    // The number key is set by hand so the copy can be checked to carry it.
    source->mHasNumberKey = true;
    source->mNumberKey = 4.0;
    source->CreateSubVariable(StringPtr(L"s"), _TYPE_STRING).SetString(StringPtr(L"text"));
    // The bytes include zeros, so the copy must go by mBufferSize rather than stop at a zero.
    _byte bytes[] = { 1, 0, 2, 0, 3 };
    source->CreateSubVariable(StringPtr(L"buf"), _TYPE_BUFFER).SetBuffer(bytes, sizeof(bytes));
    Variable& list = source->CreateSubVariable(StringPtr(L"list"), _TYPE_ARRAY | _TYPE_TABLE);
    list.CreateSubVariable(StringPtr(L"x"), _TYPE_INT32);
    list.AddElements(2);
    source->mCallback = RecordCallback;

    // copy starts as a different int32 node with its own callback, to show what Assign does to an
    // existing node.
    Variable copy(StringPtr(L"old"), _TYPE_INT32);
    copy.mCallback = RecordCallback;
    copy.Assign(*source);

    // The source was told before the copy, the overwritten node was cleared.
    ASSERT_EQ(sCalls.size(), 2u);
    EXPECT_EQ(sCalls[0].node, source);
    EXPECT_EQ(sCalls[0].reason, 0u);
    EXPECT_EQ(sCalls[1].node, &copy);
    EXPECT_EQ(sCalls[1].reason, 1u);
    // The destination keeps its own callback after taking the source's contents.
    EXPECT_EQ(copy.mCallback, (VariableCallback) RecordCallback);

    // The callback is removed so deleting the source records no call. The checks below then run on
    // copy alone, with its source gone.
    source->mCallback = _null;
    delete source;

    EXPECT_EQ(NameOf(copy), L"src");
    EXPECT_TRUE(copy.mHasNumberKey);
    EXPECT_EQ(copy.mNumberKey, 4.0);
    EXPECT_EQ(Text(copy.FindSubVariable(StringPtr(L"s")).GetString()), L"text");
    Variable& buf = copy.FindSubVariable(StringPtr(L"buf"));
    ASSERT_EQ(buf.mBufferSize, sizeof(bytes));
    EXPECT_EQ(memcmp(buf.mValue.mBuffer, bytes, sizeof(bytes)), 0);
    EXPECT_EQ(copy.FindSubVariable(StringPtr(L"list#")).GetInt(), 2);
    EXPECT_EQ(copy.FindSubVariable(StringPtr(L"list[1].x")).mType, (_dword) _TYPE_INT32);
    EXPECT_EQ(copy.FindSubVariable(StringPtr(L"list")).mTemplate->mChildren.GetLength(), 1u);

    // Reset the shared state so later tests see no calls.
    sCalls.clear();
    copy.mCallback = _null;
}

TEST(VariableCopy, CopiesServeArraysOfValues)
{
    Array<Variable> values;
    Variable text(StringPtr(L"t"), _TYPE_STRING);
    text.SetString(StringPtr(L"hello"));
    for (int i = 0; i < 20; i++)   // past one growth of the block
        values.Add(text);
    EXPECT_EQ(Text(values[19].GetString()), L"hello");
    // Each element added to the Array holds its own string, so adding a Variable copies its text.
    EXPECT_NE(values[19].mValue.mString, text.mValue.mString);

    Variable copied(values[3]);
    EXPECT_EQ(Text(copied.GetString()), L"hello");
}

TEST(VariableCopy, ClearAndDestroyNotify)
{
    sCalls.clear();
    Variable* node = new Variable(StringPtr(L"n"), _TYPE_STRING);
    node->SetString(StringPtr(L"x"));
    node->mCallback = RecordCallback;
    // Clear calls the callback once with reason 1, then drops the callback, type, name and value.
    node->Clear();
    ASSERT_EQ(sCalls.size(), 1u);
    EXPECT_EQ(sCalls[0].reason, 1u);
    EXPECT_EQ(node->mCallback, (VariableCallback) _null);
    EXPECT_EQ(node->mType, (_dword) _TYPE_NONE);
    EXPECT_EQ(node->mName.Length(), 0u);
    EXPECT_EQ(node->mValue.mRaw, 0u);

    // Deleting calls a reattached callback with reason 1 as well.
    node->mCallback = RecordCallback;
    delete node;
    ASSERT_EQ(sCalls.size(), 2u);
    EXPECT_EQ(sCalls[1].reason, 1u);
    sCalls.clear();
}

// Operations whose source lies inside the node they change.
TEST_F(TreeFixture, SelfReferencesSurvive)
{
    // Self-assignment leaves name, members and count intact.
    root.Assign(root);
    EXPECT_EQ(NameOf(root), L"root");
    EXPECT_EQ(Text(root.FindSubVariable(StringPtr(L"a.b")).GetString()), L"first");
    EXPECT_EQ(root.FindSubVariable(StringPtr(L"list#")).GetInt(), 3);

    Variable& a = root.FindSubVariable(StringPtr(L"a"));
    a.Assign(root);   // a node copied into one of its own members
    EXPECT_EQ(NameOf(a), L"root");
    // a took root's contents and its name, so root now has a member named root whose a.b still
    // reads "first".
    EXPECT_EQ(Text(root.FindSubVariable(StringPtr(L"root.a.b")).GetString()), L"first");

    root.Assign(root.FindSubVariable(StringPtr(L"list")));   // into its parent
    EXPECT_EQ(NameOf(root), L"list");
    EXPECT_EQ(root.mType, (_dword) (_TYPE_ARRAY | _TYPE_TABLE));
    // root is now the array itself, so # on it gives the count 3.
    EXPECT_EQ(root.FindSubVariable(StringPtr(L"#")).GetInt(), 3);
    EXPECT_EQ(root.GetChild(2).mType, (_dword) _TYPE_TABLE);

    Variable& element = root.GetChild(1);
    // Reset is handed a pointer into the node's own name and still keeps "[1]".
    element.Reset(element.mName.Get(), _TYPE_STRING);
    EXPECT_EQ(NameOf(element), L"[1]");
    root.Reset(root.GetChild(0).mName.Get(), _TYPE_TABLE);   // a child's name
    EXPECT_EQ(NameOf(root), L"[0]");
    // Resetting to a table leaves root with no children.
    EXPECT_EQ(root.mChildren.GetLength(), 0u);
}

TEST(VariableCopy, OwnTextAndBlockSurviveSetters)
{
    Variable text(StringPtr(L"t"), _TYPE_STRING);
    text.SetString(StringPtr(L"abcdef"));
    // SetString is given a view of the node's own text, first whole and then from offset 2, and
    // still yields the right text.
    text.SetString(text.GetString());
    EXPECT_EQ(Text(text.GetString()), L"abcdef");
    text.SetString(text.GetString().Offset(2));
    EXPECT_EQ(Text(text.GetString()), L"cdef");
    text.CopyValue(text);
    EXPECT_EQ(Text(text.GetString()), L"cdef");
    EXPECT_EQ(NameOf(text), L"t");

    Variable block(StringPtr(L"b"), _TYPE_BUFFER);
    _byte bytes[] = { 9, 8, 7, 6 };
    block.SetBuffer(bytes, 4);
    // Set from inside its own block, one byte in, the buffer keeps 8, 7, 6.
    block.SetBuffer(block.mValue.mBuffer + 1, 3);
    ASSERT_EQ(block.mBufferSize, 3u);
    EXPECT_EQ(memcmp(block.mValue.mBuffer, bytes + 1, 3), 0);
    block.CopyValue(block);
    ASSERT_EQ(block.mBufferSize, 3u);
    EXPECT_EQ(block.mValue.mBuffer[2], 6);
}

TEST(VariableCopy, CopyValueIsShallow)
{
    Variable reply(StringPtr(L"reply"), _TYPE_STRING);
    reply.SetString(StringPtr(L"old"));
    reply.CreateSubVariable(StringPtr(L"kept"), _TYPE_INT32);   // not a table: refused
    Variable table(StringPtr(L"tab"), _TYPE_TABLE);
    table.CreateSubVariable(StringPtr(L"child"), _TYPE_INT32);
    table.mHasNumberKey = true;

    Variable flag(true);
    // CopyValue takes type, value and name from flag (an empty name) but leaves the children and
    // the number key.
    table.CopyValue(flag);
    EXPECT_EQ(table.mType, (_dword) _TYPE_BOOL);
    EXPECT_EQ(table.mName.Length(), 0u);
    EXPECT_EQ(table.GetInt(), 1);
    EXPECT_EQ(table.mChildren.GetLength(), 1u);   // children are left as they are
    EXPECT_TRUE(table.mHasNumberKey);

    Variable text(StringPtr(L"src"), _TYPE_STRING);
    text.SetString(StringPtr(L"new"));
    reply.CopyValue(text);
    // Changing the source afterwards leaves reply at "new", so the text was duplicated, not
    // shared.
    text.SetString(StringPtr(L"changed"));
    EXPECT_EQ(NameOf(reply), L"src");
    EXPECT_EQ(Text(reply.GetString()), L"new");

    Variable block(StringPtr(L"blk"), _TYPE_BUFFER);
    block.SetBuffer("xyz", 3);
    reply.CopyValue(block);   // the old text is released, the block duplicated
    EXPECT_EQ(reply.mType, (_dword) _TYPE_BUFFER);
    ASSERT_EQ(reply.mBufferSize, 3u);
    EXPECT_NE(reply.mValue.mBuffer, block.mValue.mBuffer);
    // A buffer node's GetString reads as empty.
    EXPECT_EQ(Text(reply.GetString()), L"");
}

TEST(VariableSetters, StringAndBuffer)
{
    Variable text(StringPtr(L"t"), _TYPE_STRING);
    EXPECT_EQ(Text(text.GetString()), L"");
    text.SetStringFromPointer(L"value");
    EXPECT_EQ(Text(text.GetString()), L"value");
    // An empty string is stored as a null pointer, and GetString still reads it as empty.
    text.SetString(StringPtr(L""));
    EXPECT_EQ(text.mValue.mString, (wchar_t*) _null);
    EXPECT_EQ(Text(text.GetString()), L"");
    text.SetStringFromPointer(_null);
    EXPECT_EQ(text.mValue.mString, (wchar_t*) _null);

    Variable number(StringPtr(L"n"), _TYPE_INT32);
    number.mValue.mInt32 = 5;
    // The string and buffer setters do nothing on a node of another type.
    number.SetString(StringPtr(L"ignored"));
    number.SetBuffer("ab", 2);
    EXPECT_EQ(number.GetInt(), 5);
    EXPECT_EQ(Text(number.GetString()), L"");
    EXPECT_EQ(number.mBufferSize, 0u);

    Variable block(StringPtr(L"b"), _TYPE_BUFFER);
    block.SetBuffer("abcde", 5);
    EXPECT_EQ(block.mBufferSize, 5u);
    EXPECT_EQ(memcmp(block.mValue.mBuffer, "abcde", 5), 0);
    // A zero size or null data clears the buffer to a null pointer and size 0.
    block.SetBuffer("abc", 0);
    EXPECT_EQ(block.mValue.mBuffer, (_byte*) _null);
    EXPECT_EQ(block.mBufferSize, 0u);
    block.SetBuffer(_null, 4);
    EXPECT_EQ(block.mValue.mBuffer, (_byte*) _null);
    EXPECT_EQ(block.mBufferSize, 0u);
}

TEST(VariableGetters, ReadTheValueAsStored)
{
    const double nan = NAN;
    // For floating values the rows trace the conversions. -2.7 gives -2 for the signed getters and
    // 0 for GetUint64. 5e9 gives 0x7FFFFFFF from GetInt but 5000000000 from the 64-bit getters.
    // 1e300 gives the int64 and uint64 maximums. 1.8e19 gives the int64 maximum but its own value
    // as uint64. -0.5 gives 0 everywhere.
    struct Case
    {
        _dword type;
        _qword raw;            // used unless isFloat / isDouble
        double number;
        int asInt;
        long long asInt64;
        _qword asUint64;
        double asDouble;
    } cases[] = {
        { _TYPE_INT8, 0xFF, 0, 255, 255, 255, 255.0 },
        { _TYPE_INT32, 0xFFFFFFFFull, 0, -1, 0xFFFFFFFFll, 0xFFFFFFFFull, -1.0 },
        { _TYPE_UINT32, 0x80000000ull, 0, (int) 0x80000000u, 0x80000000ll, 0x80000000ull, -2147483648.0 },
        { _TYPE_INT64, 0xFFFFFFFFFFFFFFFFull, 0, -1, -1, 0xFFFFFFFFFFFFFFFFull, -1.0 },
        { _TYPE_UINT64, 0x100000005ull, 0, 5, 0x100000005ll, 0x100000005ull, 5.0 },
        { _TYPE_BOOL, 1, 0, 1, 1, 1, 1.0 },
        { _TYPE_CHAR, 0x4E2D, 0, 0x4E2D, 0x4E2D, 0x4E2D, 20013.0 },
        { _TYPE_FUNCTION, 12, 0, 12, 12, 12, 12.0 },
        { _TYPE_DOUBLE, 0, -2.7, -2, -2, 0, -2.7 },
        { _TYPE_DOUBLE, 0, 2.9, 2, 2, 2, 2.9 },
        { _TYPE_DOUBLE, 0, 5e9, 0x7FFFFFFF, 5000000000ll, 5000000000ull, 5e9 },
        { _TYPE_DOUBLE, 0, -5e9, (int) 0x80000000u, -5000000000ll, 0, -5e9 },
        { _TYPE_DOUBLE, 0, 1e300, 0x7FFFFFFF, 0x7FFFFFFFFFFFFFFFll, 0xFFFFFFFFFFFFFFFFull, 1e300 },
        { _TYPE_DOUBLE, 0, -1e300, (int) 0x80000000u, (long long) 0x8000000000000000ull, 0, -1e300 },
        { _TYPE_DOUBLE, 0, 1.8e19, 0x7FFFFFFF, 0x7FFFFFFFFFFFFFFFll, 18000000000000000000ull, 1.8e19 },
        { _TYPE_FLOAT, 0, 3e9, 0x7FFFFFFF, 3000000000ll, 3000000000ull, 3e9 },
        { _TYPE_FLOAT, 0, -0.5, 0, 0, 0, -0.5 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " number " << c.number);
        Variable node(StringPtr(L"v"), c.type);
        if (c.type == _TYPE_DOUBLE)
            node.mValue.mDouble = c.number;
        else if (c.type == _TYPE_FLOAT)
            node.mValue.mFloat = (float) c.number;
        else
            node.mValue.mRaw = c.raw;
        EXPECT_EQ(node.GetInt(), c.asInt);
        EXPECT_EQ(node.GetInt64(), c.asInt64);
        EXPECT_EQ(node.GetUint64(), c.asUint64);
        // For floats, the expected double is the number as rounded to float, since that is what
        // was stored.
        EXPECT_EQ(node.GetDouble(), c.type == _TYPE_FLOAT ? (double) (float) c.number : c.asDouble);
    }

    // NaN converts to 0; texts, objects and tables read as 0.
    Variable notANumber(StringPtr(L"v"), _TYPE_DOUBLE);
    notANumber.mValue.mDouble = nan;
    EXPECT_EQ(notANumber.GetInt(), 0);
    EXPECT_EQ(notANumber.GetInt64(), 0);
    EXPECT_EQ(notANumber.GetUint64(), 0u);
    const _dword zeroTypes[] = { _TYPE_STRING, _TYPE_OBJECT, _TYPE_TABLE };
    for (_dword type : zeroTypes)
    {
        Variable node(StringPtr(L"z"), type);
        node.mValue.mRaw = 0x1234;
        EXPECT_EQ(node.GetInt(), 0);
        EXPECT_EQ(node.GetInt64(), 0);
        EXPECT_EQ(node.GetUint64(), 0u);
        EXPECT_EQ(node.GetDouble(), 0.0);
        // The made-up value is set back to 0 before the node goes out of scope.
        node.mValue.mRaw = 0;
    }
}

TEST(VariableBuffer, SizeHasItsOwnMember)
{
    // On x64 the block pointer fills the whole value field.
    Variable block(StringPtr(L"b"), _TYPE_BUFFER);
    block.SetBuffer("0123456789", 10);
    Variable copy(block);
    ASSERT_EQ(copy.mBufferSize, 10u);
    EXPECT_EQ(memcmp(copy.mValue.mBuffer, "0123456789", 10), 0);
    // The value field is eight bytes, so the pointer fills it and the size lives in mBufferSize.
    EXPECT_EQ(sizeof(VariableValue), 8u);
}

TEST_F(TreeFixture, SharedNullStaysEmpty)
{
    Variable& miss = root.FindSubVariable(StringPtr(L"missing"));
    ASSERT_TRUE(IsNull(miss));

    // Every changing operation is refused on the shared nodes.
    miss.Reset(StringPtr(L"taken"), _TYPE_ARRAY | _TYPE_TABLE);
    miss.Assign(root);
    miss.CopyValue(root.FindSubVariable(StringPtr(L"a.b")));
    miss.AddElements(3);
    EXPECT_TRUE(IsNull(miss.CreateSubVariable(StringPtr(L"x.y"), _TYPE_INT32)));
    EXPECT_TRUE(NullIsPristine());
    // sInvalid also refuses Clear and Assign, keeping _TYPE_INVALID and no children.
    Variable::sInvalid.Clear();
    Variable::sInvalid.Assign(root);
    EXPECT_EQ(Variable::sInvalid.mType, (_dword) _TYPE_INVALID);
    EXPECT_EQ(Variable::sInvalid.mChildren.GetLength(), 0u);

    // Fields written directly are gone at the next miss.
    miss.mType = _TYPE_STRING;
    miss.mValue.mString = (wchar_t*) Memory::Allocate(4);
    miss.mValue.mString[0] = 0;
    miss.mName.AssignText(L"dirty");
    miss.mChildren.Add(new Variable(StringPtr(L"c"), _TYPE_INT32));
    Variable& again = root.GetChild(99);
    EXPECT_TRUE(IsNull(again));
    EXPECT_TRUE(NullIsPristine());
    EXPECT_TRUE(IsNull(root.FindSubVariable(StringPtr(L"c"))));
}

TEST(VariablePath, LongPathsAreRefused)
{
    Variable root(StringPtr(L"root"), _TYPE_TABLE);
    // A name of exactly _MAX_PATH_LENGTH characters is accepted for creation and lookup.
    std::wstring longest(Variable::_MAX_PATH_LENGTH, L'n');
    Variable& node = root.CreateSubVariable(StringPtr(longest.c_str()), _TYPE_INT32);
    ASSERT_FALSE(IsNull(node));
    EXPECT_EQ(&root.FindSubVariable(StringPtr(longest.c_str())), &node);

    std::wstring tooLong(Variable::_MAX_PATH_LENGTH + 1, L'n');
    LogCapture log;
    EXPECT_TRUE(IsNull(root.FindSubVariable(StringPtr(tooLong.c_str()))));
    EXPECT_TRUE(log.TraceContains(L"[KL] Variable path longer than 1023 characters refused"));
    EXPECT_TRUE(log.ErrorContains(L"[KL] Variable path longer than 1023 characters refused"));
    EXPECT_TRUE(IsNull(root.CreateSubVariable(StringPtr(tooLong.c_str()), _TYPE_INT32)));
    // huge is refused as a whole: root keeps one member and node gains no x.
    std::wstring huge = longest + L".x" + std::wstring(100000, L'.');
    EXPECT_TRUE(IsNull(root.FindSubVariable(StringPtr(huge.c_str()))));
    EXPECT_TRUE(IsNull(root.CreateSubVariable(StringPtr(huge.c_str()), _TYPE_INT32)));
    EXPECT_EQ(root.mChildren.GetLength(), 1u);
    EXPECT_EQ(node.mChildren.GetLength(), 0u);
    EXPECT_TRUE(NullIsPristine());
}

TEST(VariablePath, DeepestPathsWork)
{
    // 512 levels: "a.a.a...a" of 1023 characters.
    std::wstring path = L"a";
    // Adding ".a" while it fits keeps the path within the limit: 1 + 2 × 511 = 1023 characters and
    // 512 names.
    while (path.size() + 2 <= Variable::_MAX_PATH_LENGTH)
        path += L".a";
    ASSERT_EQ(path.size(), (size_t) Variable::_MAX_PATH_LENGTH);
    Variable root(StringPtr(L"root"), _TYPE_TABLE);
    Variable& leaf = root.CreateSubVariable(StringPtr(path.c_str()), _TYPE_UINT8);
    ASSERT_FALSE(IsNull(leaf));
    EXPECT_EQ(leaf.mType, (_dword) _TYPE_UINT8);
    EXPECT_EQ(&root.FindSubVariable(StringPtr(path.c_str())), &leaf);
    int depth = 0;
    // Walks first children from root to count levels. A count of 512 means each a made one level,
    // with the uint8 leaf last.
    for (const Variable* node = &root; node->mChildren.GetLength() != 0; node = &node->GetChildConst(0))
        depth++;
    EXPECT_EQ(depth, 512);

    // A path made of dots only: one level per dot.
    std::wstring dots(Variable::_MAX_PATH_LENGTH, L'.');
    Variable empty(StringPtr(L"e"), _TYPE_TABLE);
    // A path of 1023 dots still succeeds and adds a single child to empty.
    EXPECT_FALSE(IsNull(empty.CreateSubVariable(StringPtr(dots.c_str()), _TYPE_INT32)));
    EXPECT_EQ(empty.mChildren.GetLength(), 1u);
}
