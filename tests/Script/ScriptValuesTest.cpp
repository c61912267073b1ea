// Values between scripts and Variable: both conversions, the text form,
// and the value operations built on them.
#include <math.h>

#include "Script/ScriptFixture.h"
#include "Support/LogCapture.h"

using namespace Tavro;

// Defines the static count of live CountedObject instances that the object tests read: they expect
// 1 after one new object and 0 once the script's proxy for it has been collected.
int CountedObject::sLive = 0;

namespace
{

// Searches only the direct children, in order, comparing names with EqualsText; it returns the
// first match, or nullptr when none matches, so callers must check the result before following it.
Variable* FindChild(Variable& node, const wchar_t* name)
{
    for (_dword i = 0; i < node.mChildren.GetLength(); i++)
        if (StringPtr(node.mChildren[i]->mName).EqualsText(name))
            return node.mChildren[i];
    return nullptr;
}

} // namespace

// Fixture for conversions in both directions; its tests also check that lua_gettop(L) is back at
// 0, because any conversion that leaves a value on the stack would throw off later stack indexes.
class ScriptValues : public ScriptTest
{
protected:
    // Converts the script expression into a target of the given type.
    Variable Convert(const std::wstring& expression, _dword type)
    {
        Variable target(StringPtr(L"target"), type);
        std::wstring text = L"return " + expression;
        // Copies each wide character into one byte without encoding it, so the expressions passed
        // here are kept to ASCII.
        std::string utf8(text.begin(), text.end());
        EXPECT_EQ(luaL_dostring(L, utf8.c_str()), 0);
        mManager->ToVariable(target, -1);
        lua_pop(L, 1);
        return target;
    }
};

// A table whose keys are exactly 1..n becomes _TYPE_ARRAY with zero-based children named "[0]"
// onward and mCount set to n; any other key makes it _TYPE_TABLE; an empty table is a table, not
// an array.
TEST_F(ScriptValues, ScriptTablesBecomeArraysOrTables)
{
    Variable array = Eval(L"{10, 20, 30}");
    ASSERT_EQ(array.mType, (_dword) _TYPE_ARRAY);
    ASSERT_EQ(array.mChildren.GetLength(), 3u);
    for (int i = 0; i < 3; i++)
    {
        wchar_t name[8];
        // Script index i + 1 appears as child "[i]", so {10, 20, 30} gives "[0]" = 10, "[1]" = 20
        // and "[2]" = 30.
        swprintf(name, 8, L"[%d]", i);
        EXPECT_STREQ(array.mChildren[i]->mName.Get(), name);
        EXPECT_EQ(array.mChildren[i]->mType, (_dword) _TYPE_DOUBLE);
        EXPECT_EQ(array.mChildren[i]->mValue.mDouble, 10.0 * (i + 1));
    }
    ASSERT_NE(array.mCount, nullptr);
    EXPECT_EQ(array.mCount->GetInt(), 3);

    Variable mixed = Eval(L"{10, 20, x = 1}");
    ASSERT_EQ(mixed.mType, (_dword) _TYPE_TABLE);
    ASSERT_EQ(mixed.mChildren.GetLength(), 3u);
    // In a mixed table, number keys are named by their text ("1", "2"), and mHasNumberKey with
    // mNumberKey records that the key was a number, so it can go back as a number.
    Variable* one = FindChild(mixed, L"1");
    Variable* two = FindChild(mixed, L"2");
    Variable* x = FindChild(mixed, L"x");
    ASSERT_TRUE(one && two && x);
    EXPECT_TRUE(one->mHasNumberKey);
    EXPECT_EQ(one->mNumberKey, 1.0);
    EXPECT_EQ(two->mNumberKey, 2.0);
    EXPECT_FALSE(x->mHasNumberKey);
    EXPECT_EQ(x->mValue.mDouble, 1.0);

    Variable empty = Eval(L"{}");
    EXPECT_EQ(empty.mType, (_dword) _TYPE_TABLE);
    EXPECT_EQ(empty.mChildren.GetLength(), 0u);

}

// An untyped target takes its type from the value; threads and userdata that are not bound objects
// have no Variable type and give _TYPE_NONE.
TEST_F(ScriptValues, UntypedTargetsTakeTheValuesType)
{
    struct Case
    {
        const wchar_t* expression;
        _dword type;
    };
    const Case cases[] = {
        {L"true", _TYPE_BOOL},        {L"1.5", _TYPE_DOUBLE},    {L"'text'", _TYPE_STRING},
        {L"print", _TYPE_FUNCTION},   {L"nil", _TYPE_NONE},      {L"coroutine.create(print)", _TYPE_NONE},
        {L"newproxy()", _TYPE_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.expression).mType, c.type) << c.expression;

    // The decimal escapes are UTF-8 bytes, and the conversion decodes them into the two wide
    // characters in the expected string.
    Variable text = Eval(L"'h\\195\\169llo \\228\\184\\173'");
    EXPECT_STREQ(text.GetString().Get(), L"h\u00e9llo \u4e2d");

    // A function arrives as a registry reference that can be called.
    Variable function = Eval(L"function(a) return a * 2 end");
    ASSERT_EQ(function.mType, (_dword) _TYPE_FUNCTION);
    Variable result;
    mManager->CallFunctionWithArg(nullptr, (ScriptFunctionKey) function.mValue.mFunction, Variable(true), &result);
    EXPECT_EQ(result.mType, (_dword) _TYPE_NONE);  // true * 2 fails: result untouched
    // The int32 argument 21 arrives in the script as a number, and the result 42 comes back as a
    // double whatever the argument's type was.
    Variable two(StringPtr(), _TYPE_INT32);
    two.mValue.mInt32 = 21;
    mManager->CallFunctionWithArg(nullptr, (ScriptFunctionKey) function.mValue.mFunction, two, &result);
    EXPECT_EQ(result.mValue.mDouble, 42.0);
    // The converted function holds a registry reference, and it is released once the test has
    // finished calling it.
    int reference = function.mValue.mFunction;
    mManager->FreeRef(reference);
}

TEST_F(ScriptValues, TypedTargetsKeepTheirType)
{
    struct Case
    {
        const wchar_t* expression;
        _dword type;
        long long expected;
    };
    const Case cases[] = {
        {L"2.5", _TYPE_INT32, 2},           {L"3.5", _TYPE_INT32, 4},
        {L"-2.5", _TYPE_INT32, -2},         {L"-3.5", _TYPE_INT32, -4},
        {L"2.5", _TYPE_INT64, 2},           {L"3.5", _TYPE_INT64, 3},
        {L"-3.9", _TYPE_INT64, -3},         {L"'12'", _TYPE_INT32, 12},
        {L"'0x10'", _TYPE_INT16, 16},       {L"'abc'", _TYPE_INT32, 0},
        {L"{}", _TYPE_INT32, 0},            {L"300", _TYPE_UINT8, 44},
        {L"-1", _TYPE_INT8, -1},            {L"65.4", _TYPE_CHAR, 65},
        {L"0/0", _TYPE_INT32, 0},           {L"1e300", _TYPE_INT64, 0x7FFFFFFFFFFFFFFFll},
        {L"4294967295", _TYPE_INT32, -1},
    };
    for (const Case& c : cases)
    {
        Variable target = Convert(c.expression, c.type);
        EXPECT_EQ(target.mType, c.type) << c.expression;
        long long value = 0;
        // Reads the union member that matches the target's type and widens it to long long, so one
        // expected column serves every width; int64 falls to the default.
        switch (c.type)
        {
        case _TYPE_INT8: value = target.mValue.mInt8; break;
        case _TYPE_INT16: value = target.mValue.mInt16; break;
        case _TYPE_INT32: value = target.mValue.mInt32; break;
        case _TYPE_UINT8: value = target.mValue.mUint8; break;
        case _TYPE_CHAR: value = target.mValue.mChar; break;
        default: value = target.mValue.mInt64; break;
        }
        EXPECT_EQ(value, c.expected) << c.expression;
    }

    // Here a uint32 target is expected to come back typed _TYPE_INT64 with mUint64 equal to 1.
    // 4294967297.7 truncates to 2^32 + 1, which is 1 modulo 2^32.
    Variable wide = Convert(L"4294967297.7", _TYPE_UINT32);
    EXPECT_EQ(wide.mType, (_dword) _TYPE_INT64);
    EXPECT_EQ(wide.mValue.mUint64, 1u);
    // 2^63 + 2^62 is above the largest int64 but fits in a uint64, and it sets only the top two
    // bits.
    Variable big = Convert(L"2^63 + 2^62", _TYPE_UINT64);
    EXPECT_EQ(big.mValue.mUint64, 0xC000000000000000ull);

    // Only nil and false are false in the script language, so nil gives 0 and the number 0 gives
    // 1.
    EXPECT_EQ(Convert(L"nil", _TYPE_BOOL).mValue.mBool, 0);
    EXPECT_EQ(Convert(L"0", _TYPE_BOOL).mValue.mBool, 1);
    EXPECT_FLOAT_EQ(Convert(L"'1.25'", _TYPE_FLOAT).mValue.mFloat, 1.25f);
    EXPECT_EQ(Convert(L"{}", _TYPE_DOUBLE).mValue.mDouble, 0.0);

    // A buffer target keeps embedded zero bytes (3 bytes for "a\0b"); the number 12 arrives as its
    // 2-byte text "12", and a table gives an empty buffer.
    Variable bytes = Convert(L"'a\\0b'", _TYPE_BUFFER);
    ASSERT_EQ(bytes.mBufferSize, 3u);
    EXPECT_EQ(memcmp(bytes.mValue.mBuffer, "a\0b", 3), 0);
    EXPECT_EQ(Convert(L"12", _TYPE_BUFFER).mBufferSize, 2u);
    EXPECT_EQ(Convert(L"{}", _TYPE_BUFFER).mBufferSize, 0u);

    // A string target holds the text form even for nil and false. A plain table gives a null
    // object, and a _TYPE_TABLE target is expected to stay without children when given {1}.
    EXPECT_STREQ(Convert(L"nil", _TYPE_STRING).GetString().Get(), L"nil");
    EXPECT_STREQ(Convert(L"false", _TYPE_STRING).GetString().Get(), L"false");
    EXPECT_EQ(Convert(L"{}", _TYPE_OBJECT).mValue.mObject, nullptr);
    EXPECT_EQ(Convert(L"{1}", _TYPE_TABLE).mChildren.GetLength(), 0u);
}

TEST_F(ScriptValues, NodesBecomeScriptValues)
{
    Variable table(StringPtr(L"t"), _TYPE_TABLE);
    Variable& a = table.CreateSubVariable(StringPtr(L"a"), _TYPE_STRING);
    a.SetString(StringPtr(L"alpha"));
    // Because this child has a number key, it is set as the integer key t[3] rather than the
    // string key '3', which the check of t['3'] confirms.
    Variable* three = new Variable(StringPtr(L"3"), _TYPE_INT32);
    three->mValue.mInt32 = 33;
    three->mHasNumberKey = true;
    three->mNumberKey = 3;
    table.mChildren.Add(three);
    mManager->SetValue(nullptr, "t", table);
    EXPECT_EQ(EvalText(L"t.a"), L"alpha");
    EXPECT_EQ(EvalText(L"t[3]"), L"33");
    EXPECT_EQ(EvalText(L"t['3']"), L"nil");

    // And back: the same names and number key.
    Variable back = Eval(L"t");
    ASSERT_EQ(back.mType, (_dword) _TYPE_TABLE);
    Variable* a2 = FindChild(back, L"a");
    Variable* three2 = FindChild(back, L"3");
    ASSERT_TRUE(a2 && three2);
    EXPECT_STREQ(a2->GetString().Get(), L"alpha");
    EXPECT_TRUE(three2->mHasNumberKey);
    EXPECT_EQ(three2->mNumberKey, 3.0);

    // Each raw bit pattern is read at its type's width and signedness: 0xFF is -1 as int8 but 255
    // as uint8, 0x8000 is -32768 as int16, and char is unsigned, so 0xFFFF is 65535. Nodes of type
    // _TYPE_NONE and _TYPE_INVALID become nil whatever their bits hold.
    struct Scalar
    {
        _dword type;
        _qword raw;
        const wchar_t* text;
    };
    const Scalar scalars[] = {
        {_TYPE_BOOL, 1, L"true"},
        {_TYPE_CHAR, 0xFFFF, L"65535"},
        {_TYPE_INT8, 0xFF, L"-1"},
        {_TYPE_INT16, 0x8000, L"-32768"},
        {_TYPE_INT32, 0xFFFFFFFF, L"-1"},
        {_TYPE_INT64, 0xFFFFFFFFFFFFFFFEull, L"-2"},
        {_TYPE_UINT8, 0xFF, L"255"},
        {_TYPE_UINT16, 0xFFFF, L"65535"},
        {_TYPE_UINT32, 0xFFFFFFFF, L"4294967295"},
        {_TYPE_NONE, 5, L"nil"},
        {_TYPE_INVALID, 5, L"nil"},
    };
    for (const Scalar& s : scalars)
    {
        Variable node(StringPtr(), s.type);
        node.mValue.mRaw = s.raw;
        mManager->SetValue(nullptr, "v", node);
        EXPECT_EQ(EvalText(L"v"), s.text) << s.type;
    }

    // A buffer becomes a script string of the same length, embedded zero byte included.
    Variable bytes(StringPtr(), _TYPE_BUFFER);
    bytes.SetBuffer("x\0y", 3);
    mManager->SetValue(nullptr, "v", bytes);
    EXPECT_EQ(EvalText(L"#v"), L"3");

    // An array of int32 elements becomes a sequence starting at 1: elements 0, 5 and 10 are read
    // as list[1] = 0 and list[3] = 10, and its length is 3.
    Variable list(StringPtr(L"list"), _TYPE_ARRAY | _TYPE_INT32);
    list.AddElements(3);
    for (int i = 0; i < 3; i++)
        list.mChildren[i]->mValue.mInt32 = i * 5;
    mManager->SetValue(nullptr, "list", list);
    EXPECT_EQ(EvalText(L"#list .. ':' .. list[1] .. ',' .. list[3]"), L"3:0,10");
}

TEST_F(ScriptValues, CyclesAndDepthAreBounded)
{
    Variable self = Eval(L"(function() local t = {name = 'root'} t.self = t return t end)()");
    ASSERT_EQ(self.mType, (_dword) _TYPE_TABLE);
    Variable* inner = FindChild(self, L"self");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->mType, (_dword) _TYPE_NONE);  // a table inside itself stays empty

    // The globals hold themselves, through _G.
    Variable globals = Eval(L"_G");
    EXPECT_EQ(globals.mType, (_dword) _TYPE_TABLE);
    EXPECT_NE(FindChild(globals, L"string"), nullptr);

    // The same table reached twice (not a cycle) converts both times.
    Variable shared = Eval(L"(function() local s = {1} return {a = s, b = s} end)()");
    EXPECT_EQ(FindChild(shared, L"a")->mType, (_dword) _TYPE_ARRAY);
    EXPECT_EQ(FindChild(shared, L"b")->mType, (_dword) _TYPE_ARRAY);

    // Deep nesting stops at a bound, in both directions.
    Variable deep = Eval(L"(function() local t = {} for i = 1, 5000 do t = {t} end return t end)()");
    int levels = 0;
    for (Variable* node = &deep; node->mType == (_dword) _TYPE_ARRAY; node = node->mChildren[0])
        levels++;
    EXPECT_GT(levels, 10);
    EXPECT_LE(levels, LuaScriptManager::_MAX_VALUE_DEPTH);

    // A 1000-level chain going from native code to the script must still set the outer levels, and
    // it must leave the stack empty.
    Variable chain(StringPtr(), _TYPE_TABLE);
    Variable* node = &chain;
    for (int i = 0; i < 1000; i++)
        node = &node->CreateSubVariable(StringPtr(L"c"), _TYPE_TABLE);
    mManager->SetValue(nullptr, "chain", chain);
    EXPECT_EQ(EvalText(L"type(chain.c.c.c)"), L"table");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ScriptValues, TextForms)
{
    ASSERT_TRUE(Run(L"plain = {} fn = function() end "
                    L"named = setmetatable({}, {__tostring = function() return 'named!' end}) "
                    L"failing = setmetatable({}, {__tostring = function() error('no') end}) "
                    L"notext = setmetatable({}, {__tostring = function() return {} end}) "
                    L"long = setmetatable({}, {__tostring = function() return ('x'):rep(3000) end})"));
    struct Case
    {
        const char* global;
        std::wstring prefix;
    };
    // Builds the expected plain form: "table: 0x" followed by the pointer as 16 uppercase hex
    // digits, which is 9 + 16 = 25 characters, the length checked below.
    char expected[64];
    lua_getglobal(L, "plain");
    snprintf(expected, sizeof(expected), "table: 0x%016llX", (unsigned long long) (uintptr_t) lua_topointer(L, -1));
    lua_getglobal(L, "fn");
    char function[64];
    snprintf(function, sizeof(function), "function: 0x%016llX", (unsigned long long) (uintptr_t) lua_topointer(L, -1));
    lua_pop(L, 2);
    std::wstring plain(expected, expected + strlen(expected));
    std::wstring fn(function, function + strlen(function));

    // A __tostring that raises an error or returns a non-string falls back to the plain "table:
    // 0x" form, and an unset global reads as "nil".
    const Case cases[] = {
        {"plain", plain},      {"fn", fn},          {"named", L"named!"},
        {"failing", L"table: 0x"}, {"notext", L"table: 0x"}, {"nosuch", L"nil"},
    };
    for (const Case& c : cases)
    {
        lua_getglobal(L, c.global);
        wchar_t buffer[1024];
        wchar_t* text = mManager->ValueToText(-1, buffer);
        EXPECT_EQ(std::wstring(text).compare(0, c.prefix.size(), c.prefix), 0) << c.global << ": " << text;
        // Text that fits is written into the caller's 1024-character buffer, and that buffer's
        // address is what ValueToText returns.
        EXPECT_EQ(text, buffer);
        lua_pop(L, 1);
    }
    EXPECT_EQ(plain.size(), 25u);  // 16 hexadecimal digits

    // The 3000-character text does not fit, so a separate allocation is returned, and the caller
    // frees it with free.
    lua_getglobal(L, "long");
    wchar_t buffer[1024];
    wchar_t* text = mManager->ValueToText(-1, buffer);
    EXPECT_NE(text, buffer);
    EXPECT_EQ(wcslen(text), 3000u);
    free(text);
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ScriptValues, GlobalsAreSetRawAndReadThroughMetatables)
{
    LogCapture log;
    ASSERT_TRUE(Run(L"setmetatable(_G, {__newindex = function() error('no writes') end, "
                    L"__index = function(_, k) if k == 'bad' then error('no reads') end return 'meta:' .. k end})"));
    Variable value(StringPtr(), _TYPE_INT32);
    value.mValue.mInt32 = 7;
    // SetValueW writes raw and so skips the __newindex that raises an error, while GetValue goes
    // through __index and gets "meta:other".
    mManager->SetValueW(nullptr, StringPtr(L"seven"), value);
    EXPECT_EQ(EvalText(L"rawget(_G, 'seven')"), L"7");
    EXPECT_STREQ(mManager->GetValue(nullptr, "other").GetString().Get(), L"meta:other");

    // A failing read gives an empty node and reports the error.
    Variable bad = mManager->GetValueW(nullptr, StringPtr(L"bad"));
    EXPECT_EQ(bad.mType, (_dword) _TYPE_NONE);
    EXPECT_NE(LastError().find(L"no reads"), std::wstring::npos);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ScriptValues, ObjectsCrossAsTheirProxies)
{
    CountedObject* object = new CountedObject();
    // Setting a value on a bound object stores it on that object's script side, where GetValue
    // reads it back with its bool type.
    mManager->SetValue(object, "field", Variable(true));
    Variable field = mManager->GetValue(object, "field");
    EXPECT_EQ(field.mType, (_dword) _TYPE_BOOL);

    Variable node(StringPtr(), _TYPE_OBJECT);
    node.mValue.mObject = object;
    mManager->SetValue(nullptr, "obj", node);
    Variable back = Eval(L"obj");
    EXPECT_EQ(back.mType, (_dword) _TYPE_OBJECT);
    EXPECT_EQ(back.mValue.mObject, object);
    EXPECT_EQ(EvalText(L"obj.field"), L"true");

    // Light pointers: only the address of a bound object is an object.
    lua_pushlightuserdata(L, object);
    lua_setglobal(L, "address");
    lua_pushlightuserdata(L, &node);
    lua_setglobal(L, "other");
    EXPECT_EQ(Eval(L"address").mType, (_dword) _TYPE_OBJECT);
    EXPECT_EQ(Eval(L"other").mType, (_dword) _TYPE_NONE);

    // Handed to the script, the object is deleted once the script drops it...
    ASSERT_EQ(CountedObject::sLive, 1);
    ASSERT_TRUE(Run(L"address = nil"));
    mManager->CollectGarbage();
    EXPECT_EQ(CountedObject::sLive, 1);  // "obj" still holds the proxy
    ASSERT_TRUE(Run(L"obj = nil"));
    mManager->CollectGarbage();
    EXPECT_EQ(CountedObject::sLive, 0);

    // ...unless its reference count is above zero.
    CountedObject* kept = new CountedObject();
    node.mValue.mObject = kept;
    mManager->SetValue(nullptr, "obj", node);
    mManager->AddObjectRef(kept);
    ASSERT_TRUE(Run(L"obj = nil"));
    mManager->CollectGarbage();
    mManager->CollectGarbage();
    EXPECT_EQ(CountedObject::sLive, 1);
    mManager->ReleaseObjectRef(kept);
    mManager->CollectGarbage();
    EXPECT_EQ(CountedObject::sLive, 0);
}

TEST_F(ScriptValues, ObjectDeletedByNativeCodeLeavesAnInertProxy)
{
    CountedObject* object = new CountedObject();
    Variable node(StringPtr(), _TYPE_OBJECT);
    node.mValue.mObject = object;
    mManager->SetValue(nullptr, "obj", node);
    // Deleting the object from native code leaves the global's proxy in place; it converts as an
    // object with a null pointer, and collecting it leaves sLive at 0.
    delete object;
    Variable back = Eval(L"obj");
    EXPECT_EQ(back.mType, (_dword) _TYPE_OBJECT);
    EXPECT_EQ(back.mValue.mObject, nullptr);
    mManager->CollectGarbage();
    EXPECT_EQ(CountedObject::sLive, 0);
}

namespace
{

// Returns its argument 0 converted with the type given as argument 1.
int EchoVariable(lua_State*)
{
    // Reaches the manager through its static instance rather than through the state argument, and
    // opens a call frame first, because the argument reads and ReturnVariable act on that frame.
    LuaScriptManager* manager = LuaScriptManager::sInstance;
    manager->BeginCall(nullptr, 0, 0, 0);
    Variable value(StringPtr(), (_dword) manager->GetArgInt(1));
    manager->GetArgVariable(value, 0);
    Variable untouched(StringPtr(), _TYPE_INT32);
    untouched.mValue.mInt32 = 99;
    // Reading past the last argument must leave the target as it was; if the 99 changes, the call
    // raises "changed".
    manager->GetArgVariable(untouched, 5);  // past the last argument
    if (untouched.mValue.mInt32 != 99)
        manager->RaiseError(StringPtr(L"changed"));
    return manager->ReturnVariable(value);
}

} // namespace

TEST_F(ScriptValues, ArgumentsAndResultsAsVariables)
{
    // Type codes are passed as plain numbers from the script. Code 0 keeps the table whole, 2.5
    // comes back as 2 under code 6, and 'x' comes back unchanged under code 15.
    Register("echo", EchoVariable);
    EXPECT_EQ(EvalText(L"echo({1, 2, 3}, 0)[3]"), L"3");
    EXPECT_EQ(EvalText(L"echo(2.5, 6)"), L"2");
    EXPECT_EQ(EvalText(L"echo('x', 15)"), L"x");
    EXPECT_EQ(lua_gettop(L), 0);

    // Without an open call frame nothing is pushed.
    EXPECT_EQ(mManager->ReturnVariable(Variable(true)), 0);
    EXPECT_EQ(lua_gettop(L), 0);
}

// A key's text form runs script code: when it changes the table under
// conversion so that the traversal's key is gone, the conversion ends
// without taking the process down.
TEST_F(ScriptValues, KeyTextThatChangesTheTableEndsTheConversion)
{
    // The key's __tostring deletes that same key, adds 200 entries and forces a collection while
    // the table is being converted. The conversion must then end with a table, an empty stack and
    // a state that still runs scripts.
    ASSERT_TRUE(Run(L"t = {} "
                    L"local key = setmetatable({}, {__tostring = function(k) "
                    L"  t[k] = nil for i = 1, 200 do t['x' .. i] = i end collectgarbage() return 'key' end}) "
                    L"t[key] = 1"));
    Variable value = Eval(L"t");
    EXPECT_EQ(value.mType, (_dword) _TYPE_TABLE);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_TRUE(Run(L"x = 1"));
}
