// Native stack depth: scripts that recurse through native calls end with a
// script error ("C stack overflow" or the engine's "stack overflow") long
// before the native stack runs out, and the process goes on.
#include <stdint.h>

#include <string>

#include "Script/ScriptFixture.h"
#include "Script/ScriptThunk.h"

using namespace Tavro;

int CountedObject::sLive = 0;

namespace
{

int sErrors = 0;
std::wstring sFirstError;

void RecordError(const wchar_t* text)
{
    if (sErrors++ == 0)
        sFirstError = text;
}

// A bound object whose member "enter" calls the script function kept by its
// property "onEnter", which may call "enter" again.
class Deep : public ScriptObject
{
public:
    static const int _LEVELS = 4096;
    static int sDepth;
    static int sDeepest;
    static uintptr_t sStackAt[_LEVELS];

    Deep() : ScriptObject("_Deep"), mOnEnter(0) {}

    void Enter()
    {
        char here = 0;
        sDepth++;
        if (sDepth > sDeepest)
            sDeepest = sDepth;
        if (sDepth < _LEVELS)
            sStackAt[sDepth] = (uintptr_t) &here;
        ScriptThunk::GetManager()->CallFunction(this, mOnEnter, nullptr);
        sDepth--;
    }
    void SetOnEnter()
    {
        if (mOnEnter != 0)
            ScriptThunk::GetManager()->ClearObjectFunction(this, mOnEnter);
        mOnEnter = ScriptThunk::GetManager()->StoreArgFunction(this, 32, 0);
    }
    _dword GetOnEnter() { return (_dword) mOnEnter; }
    StringPtr GetName() { return StringPtr(mName); }
    void SetName(StringPtr name) { mName.Assign(name); }

    ScriptFunctionKey mOnEnter;
    String mName;
};

int Deep::sDepth = 0;
int Deep::sDeepest = 0;
uintptr_t Deep::sStackAt[Deep::_LEVELS];

// The address of a local of a native function, as a number.
int StackAt(lua_State* L)
{
    volatile char here = 0;
    lua_pushnumber(L, (double) (uintptr_t) &here);
    return 1;
}

} // namespace

class ScriptStack : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        sErrors = 0;
        sFirstError.clear();
        Deep::sDepth = 0;
        Deep::sDeepest = 0;
        mManager->SetErrorHandler(RecordError);
        mManager->BeginClass("_Deep", &ScriptThunk::Construct<Deep>);
        ScriptThunk::AddMethod<&Deep::Enter>(mManager, "enter");
        ScriptThunk::AddProperty<&Deep::GetOnEnter, &Deep::SetOnEnter>(mManager, "onEnter");
        ScriptThunk::AddProperty<&Deep::GetName, &Deep::SetName>(mManager, "name");
        mManager->EndClass();
        ASSERT_TRUE(Run(L"d = _Deep.new()")) << LastError();
        Register("stackAt", StackAt);
    }
};

// A member that calls a kept function that calls the member again stops at
// the host's depth limit with a script error; every level returns.
TEST_F(ScriptStack, MemberRecursionThroughAKeptFunctionStops)
{
    ASSERT_TRUE(Run(L"d.onEnter = function() d:enter() end d:enter()")) << LastError();
    EXPECT_EQ(Deep::sDepth, 0);
    EXPECT_GE(Deep::sDeepest, 50);
    EXPECT_LE(Deep::sDeepest, LuaScriptManager::_MAX_NATIVE_DEPTH);
    EXPECT_NE(sFirstError.find(L"C stack overflow"), std::wstring::npos) << sFirstError;
    EXPECT_EQ(mManager->GetFrameDepth(), 0u);
    EXPECT_EQ(mManager->GetScratchDepth(), 0u);

    // The stack each level takes, and the limit's whole need, fit the
    // thread's reserve with a wide margin.
    int last = Deep::sDeepest < Deep::_LEVELS ? Deep::sDeepest : Deep::_LEVELS - 1;
    ASSERT_GT(last, 10);
    uintptr_t perLevel = (Deep::sStackAt[2] - Deep::sStackAt[last]) / (last - 2);
    printf("native stack per member level: %u bytes over %d levels\n", (unsigned) perLevel, last);
    EXPECT_LT(perLevel * LuaScriptManager::_MAX_NATIVE_DEPTH * 4, (uintptr_t) TAVRO_UI_STACK_RESERVE);

    // The object still works at ordinary depth.
    Deep::sDeepest = 0;
    ASSERT_TRUE(Run(L"local n = 0 d.onEnter = function() n = n + 1 if n < 10 then d:enter() end end d:enter()"));
    EXPECT_EQ(Deep::sDeepest, 10);
}

// A text setter whose argument's text form sets the same property again.
TEST_F(ScriptStack, SetterWhoseArgumentSetsItAgainStops)
{
    ASSERT_TRUE(Run(L"local bad bad = setmetatable({}, {__tostring = function() "
                    L"  texts = texts + 1 d.name = bad return 'x' end}) "
                    L"texts = 0 d.name = bad"))
        << LastError();
    EXPECT_EQ(EvalText(L"d.name"), L"x");
    Variable texts = Eval(L"texts");
    EXPECT_GE(texts.mValue.mDouble, 10.0);
    EXPECT_LE(texts.mValue.mDouble, (double) LuaScriptManager::_MAX_NATIVE_DEPTH);
    EXPECT_EQ(mManager->GetFrameDepth(), 0u);
    EXPECT_EQ(mManager->GetScratchDepth(), 0u);
}

// Pure scripts that recurse through the engine's own native functions and
// metamethods: the script gets an error and the process goes on.
struct Recursion
{
    const char*    mName;
    const wchar_t* mScript;
};

class ScriptStackRecursion : public ScriptStack, public testing::WithParamInterface<Recursion>
{
};

// The engine's limit on native recursion (string.gsub with a function) fits
// the thread's reserve with a wide margin.
TEST_F(ScriptStack, EngineLevelsFitTheReserve)
{
    Variable result = Eval(L"(function() local at = {} "
                           L"  local function f() at[#at + 1] = stackAt() string.gsub('x', 'x', f) end "
                           L"  pcall(f) return {(at[2] - at[#at]) / (#at - 2), #at} end)()");
    ASSERT_EQ(result.mChildren.GetLength(), 2u) << LastError();
    double perLevel = result.mChildren[0]->mValue.mDouble;
    double levels = result.mChildren[1]->mValue.mDouble;
    printf("native stack per string.gsub level: %.0f bytes over %.0f levels\n", perLevel, levels);
    EXPECT_GE(levels, 150.0);
    EXPECT_LE(levels, 230.0);
    EXPECT_LT(perLevel * 225 * 4, (double) TAVRO_UI_STACK_RESERVE);
}

TEST_F(ScriptStack, CoroutinesStillResume)
{
    EXPECT_TRUE(Run(L"local co = coroutine.wrap(function() coroutine.yield(1) return 2 end) "
                    L"assert(co() == 1) assert(co() == 2)")) << LastError();
    EXPECT_TRUE(Run(L"local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end) "
                    L"local ok, x = coroutine.resume(co, 1) assert(ok and x == 2, x) "
                    L"local ok2, y = coroutine.resume(co, 5) assert(ok2 and y == 10, y) "
                    L"assert(not coroutine.resume(co))")) << LastError();
}

TEST_P(ScriptStackRecursion, EndsWithAScriptError)
{
    // Each script ends in error(...) with the first error it caught, or
    // raises the error itself.
    EXPECT_FALSE(Run(GetParam().mScript));
    EXPECT_NE(LastError().find(L"stack overflow"), std::wstring::npos) << LastError();
    EXPECT_EQ(mManager->GetFrameDepth(), 0u);
    // The state still runs scripts.
    EXPECT_EQ(EvalText(L"1 + 1"), L"2");
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptStackRecursion,
    testing::Values(
        Recursion{"gsub", L"local function f() string.gsub('x', 'x', f) end f()"},
        Recursion{"pcall", L"local first "
                           L"local function f() local ok, e = pcall(f) if not ok and not first then first = e end end "
                           L"f() error(first)"},
        Recursion{"index", L"local t t = setmetatable({}, {__index = function(_, k) return t[k] end}) return t.x"},
        Recursion{"newindex", L"local t t = setmetatable({}, {__newindex = function(_, k, v) t[k] = v end}) t.x = 1"},
        Recursion{"call", L"local t t = setmetatable({}, {__call = function() return (t()) end}) t()"},
        Recursion{"concat", L"local t t = setmetatable({}, {__concat = function(a, b) return t .. b end}) return t .. 'x'"},
        Recursion{"tostring", L"local t t = setmetatable({}, {__tostring = function(o) return (tostring(o)) end}) "
                              L"tostring(t)"},
        Recursion{"sort", L"local function f() table.sort({3, 2, 1}, function(a, b) f() return a < b end) end f()"},
        Recursion{"load", L"local first "
                          L"local function f() local _, e = load(function() f() end) first = first or e end "
                          L"f() error(first)"},
        Recursion{"coroutine", L"local function f() return (coroutine.wrap(f)()) end f()"},
        Recursion{"resume", L"local function f() local ok, e = coroutine.resume(coroutine.create(f)) "
                            L"if not ok then error(e, 0) end end f()"}),
    [](const testing::TestParamInfo<Recursion>& info) { return std::string(info.param.mName); });
