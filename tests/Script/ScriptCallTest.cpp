// The call frames of native functions: arguments, results, pending errors,
// and errors that unwind through native calls into a script's pcall.
#include "Script/ScriptFixture.h"
#include "Script/ScriptMemoryCap.h"
#include "Support/HeapUse.h"
#include "Support/LogCapture.h"

using namespace Tavro;

int CountedObject::sLive = 0;

namespace
{

LuaScriptManager* Manager()
{
    return LuaScriptManager::sInstance;
}

// Holds a resource with a destructor, as native members do; it must be gone
// before an error is raised.
struct Guard
{
    static int sLive;
    Guard() { sLive++; }
    ~Guard() { sLive--; }
};
int Guard::sLive = 0;

// Fails through RaiseError after using C++ objects in a closed scope.
int FailingMember(lua_State*)
{
    Manager()->BeginCall(nullptr, 0, 0, 0);
    {
        Guard guard;
        String message(L"member failed: ");
        message.AppendPtr(Manager()->GetArgString(0));
        Manager()->RaiseError(StringPtr(message));
    }
    return Manager()->ReturnVoid();
}

// Fails through an engine error before it can finish its call.
int BrokenMember(lua_State* L)
{
    Manager()->BeginCall(nullptr, 0, 0, 0);
    Manager()->GetArgString(0);
    lua_pushliteral(L, "broken inside");
    return lua_error(L);
}

// "count:arg0:arg1" with the frame's self recorded.
int DescribeArgs(lua_State*)
{
    LuaScriptManager* m = Manager();
    m->BeginCall(nullptr, 0, 0, 0);
    ScriptObject* self = m->GetSelf(0, false);
    String text;
    wchar_t head[64];
    swprintf(head, 64, L"%d:%ls:", m->GetArgCount(), self != nullptr ? L"self" : L"none");
    text.AppendText(head);
    text.AppendPtr(m->GetArgString(0));
    text.AppendText(L":");
    text.AppendPtr(m->GetArgString(1));
    int results = m->ReturnString(StringPtr(text));
    return results;
}

// Returns its first text argument (which may be a block of its own).
int EchoText(lua_State*)
{
    Manager()->BeginCall(nullptr, 0, 0, 0);
    StringPtr text = Manager()->GetArgString(0);
    return Manager()->ReturnString(text);
}

// Runs the script text of its argument 1 and returns its argument 0 and 2
// fetched before and after.
int Nested(lua_State*)
{
    LuaScriptManager* m = Manager();
    m->BeginCall(nullptr, 0, 0, 0);
    StringPtr before = m->GetArgString(0);
    StringPtr script = m->GetArgString(1);
    m->RunText(script, StringPtr(L"nested"), _RESULT_DISCARD);
    String both(before);
    both.AppendText(L"|");
    both.AppendPtr(m->GetArgString(2));
    return m->ReturnString(StringPtr(both));
}

int Typed(lua_State*)
{
    LuaScriptManager* m = Manager();
    m->BeginCall(nullptr, 0, 0, 0);
    wchar_t text[256];
    swprintf(text, 256, L"%d %d %d %u %lld %llu %d %u %g %ls %d", m->GetArgBool(0), m->GetArgInt(1),
             (int) m->GetArgShort(2), (unsigned) m->GetArgUShort(3), m->GetArgInt64(4), m->GetArgUInt64(5),
             (int) m->GetArgChar(6), m->GetArgUInt(7), m->GetArgDouble(8), m->GetArgString(9).Get(),
             m->GetArgObject(0) == nullptr);
    return m->ReturnString(StringPtr(text));
}

int ReturnKind(lua_State*)
{
    LuaScriptManager* m = Manager();
    m->BeginCall(nullptr, 0, 0, 0);
    switch (m->GetArgInt(0))
    {
    case 0: return m->ReturnChar((char) -1);
    case 1: return m->ReturnUChar(255);
    case 2: return m->ReturnWChar(0xFFFF);
    case 3: return m->ReturnShort(-2);
    case 4: return m->ReturnUInt(0xFFFFFFFFu);
    case 5: return m->ReturnInt64(-5);
    case 6: return m->ReturnUInt64(1ull << 40);
    case 7: return m->ReturnFloat(0.5f);
    case 8: return m->ReturnBool(true);
    default: return m->ReturnObject(nullptr);
    }
}

// A text of four million characters, longer than the return buffer; static,
// since an engine error unwinds native frames without their destructors.
std::wstring sLongText(4000000, L'x');

int ReturnLong(lua_State*)
{
    Manager()->BeginCall(nullptr, 0, 0, 0);
    return Manager()->ReturnString(StringPtr(sLongText.c_str()));
}

int WithKey(lua_State*)
{
    void* key = Manager()->BeginCall(nullptr, 0, 0, 0);
    return Manager()->ReturnBool(key == &Guard::sLive);
}

} // namespace

class ScriptCall : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        Register("failing", FailingMember);
        Register("broken", BrokenMember);
        Register("describe", DescribeArgs);
        Register("echo", EchoText);
        Register("nested", Nested);
        Register("typed", Typed);
        Register("returnKind", ReturnKind);
        Register("withKey", WithKey, &Guard::sLive);
        Register("returnLong", ReturnLong);
    }
};

// The error raised through a native call lands in the script's pcall, the
// process goes on, and nothing that the call held is leaked.
TEST_F(ScriptCall, RaisedErrorUnwindsIntoTheScriptsPcall)
{
    ASSERT_TRUE(Run(L"ok, message = pcall(failing, 'once')"));
    EXPECT_EQ(EvalText(L"ok"), L"false");
    EXPECT_EQ(EvalText(L"message"), L"member failed: once");

    lua_gc(L, LUA_GCCOLLECT, 0);
    int before = lua_gc(L, LUA_GCCOUNT, 0);
    _dword buffers = mManager->GetFreeBufferCount();
    ASSERT_TRUE(Run(L"for i = 1, 2000 do local ok, m = pcall(failing, ('x'):rep(i % 3 == 0 and 1500 or 10)) "
                    L"assert(not ok and m:find('member failed', 1, true)) end"));
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Guard::sLive, 0);
    EXPECT_EQ(mManager->GetFrameDepth(), 0u);
    EXPECT_EQ(mManager->GetScratchDepth(), 0u);
    EXPECT_EQ(mManager->GetFreeBufferCount(), buffers);
    EXPECT_LE(lua_gc(L, LUA_GCCOUNT, 0), before + 4);

    // The pending error went with the error: the next call is clean.
    EXPECT_EQ(EvalText(L"describe(1, 2)"), L"2:none:1:2");
}

TEST_F(ScriptCall, EngineErrorInsideAMemberRestoresTheFrames)
{
    LogCapture log;
    EXPECT_FALSE(Run(L"broken('text')"));
    EXPECT_NE(LastError().find(L"broken inside"), std::wstring::npos);
    EXPECT_EQ(mManager->GetFrameDepth(), 0u);
    EXPECT_EQ(mManager->GetScratchDepth(), 0u);

    // Caught by the script itself, the frame is restored when the run ends.
    ASSERT_TRUE(Run(L"for i = 1, 10 do pcall(broken, 'text') end"));
    EXPECT_EQ(mManager->GetFrameDepth(), 0u);
    EXPECT_EQ(mManager->GetScratchDepth(), 0u);

    // Arguments of the next call are read right, and no frame seems open.
    EXPECT_EQ(EvalText(L"describe('a', 'b')"), L"2:none:a:b");
    EXPECT_EQ(mManager->GetArgCount(), 0);
    EXPECT_EQ(mManager->GetArgInt(0), 0);
}

TEST_F(ScriptCall, ArgumentsAreCountedPastTheSelf)
{
    CountedObject* object = new CountedObject();
    Variable node(StringPtr(), _TYPE_OBJECT);
    node.mValue.mObject = object;
    mManager->SetValue(nullptr, "obj", node);
    ASSERT_TRUE(Run(L"obj.describe = describe"));
    EXPECT_EQ(EvalText(L"obj:describe(1, 2)"), L"2:self:1:2");
    EXPECT_EQ(EvalText(L"obj.describe(1, 2)"), L"2:none:1:2");
    EXPECT_EQ(EvalText(L"describe()"), L"0:none::");
}

TEST_F(ScriptCall, TypedArguments)
{
    EXPECT_EQ(EvalText(L"typed(true, 2.5, -70000, 70000, -3.9, 2^63, 200, -1, 0.25, 12)"),
              L"1 2 -4464 4464 -3 9223372036854775808 -56 4294967295 0.25 12 1");
    EXPECT_EQ(EvalText(L"typed()"), L"0 0 0 0 0 0 0 0 0  1");
}

TEST_F(ScriptCall, TypedResults)
{
    const wchar_t* expected[] = {L"-1", L"255", L"65535", L"-2", L"4294967295", L"-5", L"1099511627776",
                                 L"0.5", L"true", L"nil"};
    for (int i = 0; i < 10; i++)
    {
        wchar_t expression[32];
        swprintf(expression, 32, L"returnKind(%d)", i);
        EXPECT_EQ(EvalText(expression), expected[i]) << i;
    }
    EXPECT_EQ(EvalText(L"withKey()"), L"true");
}

TEST_F(ScriptCall, LongTextsArriveWhole)
{
    EXPECT_EQ(EvalText(L"#echo(('y'):rep(2000))"), L"2000");
    EXPECT_EQ(EvalText(L"echo(('\\228\\184\\173'):rep(1500)) == ('\\228\\184\\173'):rep(1500)"), L"true");
    EXPECT_EQ(EvalText(L"echo('short')"), L"short");
    EXPECT_GE(mManager->GetFreeBufferCount(), 1u);
    EXPECT_EQ(mManager->GetScratchDepth(), 0u);
}

TEST_F(ScriptCall, NestedCallsKeepTheirTexts)
{
    EXPECT_EQ(EvalText(L"nested('outer', \"inner = describe('p', 'q')\", 'after')"), L"outer|after");
    EXPECT_EQ(EvalText(L"inner"), L"2:none:p:q");
    EXPECT_EQ(mManager->GetScratchDepth(), 0u);
}

TEST_F(ScriptCall, WithoutAFrameNothingHappens)
{
    LogCapture log;
    EXPECT_EQ(mManager->ReturnVoid(), 0);
    EXPECT_EQ(mManager->ReturnInt(3), 0);
    EXPECT_EQ(mManager->ReturnString(StringPtr(L"x")), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_TRUE(log.ErrorContains(L"mLength > 0"));
    EXPECT_EQ(mManager->GetSelf(0, false), nullptr);
    EXPECT_STREQ(mManager->GetArgString(0).Get(), L"");
}

// A long text result whose push fails for lack of engine memory: the call
// fails into the script's pcall and its UTF-8 copy is not kept.
TEST_F(ScriptCall, LongResultThatCannotBePushedIsFreed)
{
    ASSERT_TRUE(Run(L"assert(#returnLong() == 4000000)"));
    mManager->CollectGarbage();
    HeapUse before = HeapUse::Measure();
    {
        ScriptMemoryCap cap(L, 1 << 20);
        ASSERT_TRUE(Run(L"for i = 1, 10 do "
                        L"  local ok, message = pcall(returnLong) "
                        L"  assert(not ok and message:find('not enough memory'), tostring(message)) "
                        L"end")) << LastError();
        EXPECT_GT(cap.mRefused, 0);
    }
    mManager->CollectGarbage();
    EXPECT_LT(HeapUse::Measure().mBytes, before.mBytes + (1u << 20));
    EXPECT_EQ(mManager->GetFrameDepth(), 0u);
    EXPECT_EQ(mManager->GetScratchDepth(), 0u);
    EXPECT_TRUE(Run(L"assert(#returnLong() == 4000000)")) << LastError();
}
