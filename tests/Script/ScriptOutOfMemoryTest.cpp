// Native operations on a state whose memory runs out: each one fails with a
// reported script error ("not enough memory") instead of ending the process,
// leaves the stack as it was, and the state goes on working.
#include <functional>
#include <string>

#include "Script/ScriptFixture.h"
#include "Script/ScriptMemoryCap.h"

using namespace Tavro;

// The shared fixture only declares this counter, so each test program defines it once.
int CountedObject::sLive = 0;

namespace
{

int sErrors = 0;
std::wstring sLastReported;

// Each capped operation is judged by these two values: how many reports arrived and the text of
// the last one.
void RecordError(const wchar_t* text)
{
    sErrors++;
    sLastReported = text;
}

// Converts its argument 0 into an untyped Variable and returns its type.
int ConvertArgument(lua_State*)
{
    LuaScriptManager* manager = LuaScriptManager::sInstance;
    // BeginCall comes before any argument is read. GetArgVariable then converts the whole
    // argument, so passing the large table forces a conversion that needs memory.
    manager->BeginCall(nullptr, 0, 0, 0);
    Variable value;
    manager->GetArgVariable(value, 0);
    return manager->ReturnInt((int) value.mType);
}

Variable LongText(size_t length)
{
    // Forty million wide characters cannot be turned into script text within the 1 MB of extra
    // room that the text cases allow.
    std::wstring text(length, L'x');
    Variable value(StringPtr(L"text"), _TYPE_STRING);
    value.SetString(StringPtr(text.c_str()));
    return value;
}

} // namespace

class ScriptOutOfMemory : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        sErrors = 0;
        sLastReported.clear();
        mManager->SetErrorHandler(RecordError);
        // Registered with a null upvalue, so BeginCall receives no key.
        Register("convertArgument", ConvertArgument);
        // A table too large to convert within the cap, made before it.
        ASSERT_TRUE(Run(L"big = {} for i = 1, 20000 do big['k' .. i] = i end "
                        L"function sink(...) return select('#', ...) end"));
        // sink returns how many arguments it got. Compiling it before the cap means the call cases
        // only have to build their arguments under the cap.
        mSink = mManager->CompileText(StringPtr(L"return sink(...)"));
        ASSERT_GT(mSink, 0);
        // Collecting before the loop means the first capped operation starts from a collected
        // heap, as each later one does after the loop's own collection.
        mManager->CollectGarbage();
    }
    void TearDown() override
    {
        // The compiled chunk's reference is freed while the manager that holds it still exists.
        mManager->FreeRef(mSink);
        ScriptTest::TearDown();
    }

    int mSink = 0;
};

struct Operation
{
    const char* mName;
    size_t      mExtra;  // bytes the state may take beyond its use at the start
    std::function<void(ScriptOutOfMemory*, LuaScriptManager*, int sink)> mRun;
};

TEST_F(ScriptOutOfMemory, OperationsFailWithAReportedError)
{
    Variable longText = LongText(40 * 1000 * 1000);
    Variable manyElements(StringPtr(L"list"), _TYPE_ARRAY | _TYPE_INT32);
    // One array argument with 200000 elements, too many to push within 64 KB of extra room.
    manyElements.AddElements(200000);
    Array<Variable> manyArgs;
    manyArgs.Add(manyElements);

    const Operation operations[] = {
        {"SetValue of a 40-million-character text", 1 << 20,
         [&](ScriptOutOfMemory*, LuaScriptManager* m, int) { m->SetValue(nullptr, "long", longText); }},
        {"SetValueW of a 40-million-character text", 1 << 20,
         [&](ScriptOutOfMemory*, LuaScriptManager* m, int) { m->SetValueW(nullptr, StringPtr(L"long"), longText); }},
        {"GetValue of a large table", 64 << 10,
         [&](ScriptOutOfMemory*, LuaScriptManager* m, int) { m->GetValue(nullptr, "big"); }},
        {"RunText converting a large table", 64 << 10,
         [&](ScriptOutOfMemory*, LuaScriptManager* m, int) {
             m->RunText(StringPtr(L"return big"), StringPtr(L"big.lua"), _RESULT_VARIABLE);
         }},
        {"CallFunctionWithArg of a long text", 1 << 20,
         [&](ScriptOutOfMemory*, LuaScriptManager* m, int sink) {
             m->CallFunctionWithArg(nullptr, (ScriptFunctionKey) sink, longText, nullptr);
         }},
        {"CallFunctionWithArgs of a large array", 64 << 10,
         [&](ScriptOutOfMemory*, LuaScriptManager* m, int sink) {
             m->CallFunctionWithArgs(nullptr, (ScriptFunctionKey) sink, manyArgs, nullptr);
         }},
        {"GetArgVariable of a large table", 64 << 10,
         [&](ScriptOutOfMemory*, LuaScriptManager* m, int) {
             m->RunText(StringPtr(L"convertArgument(big)"), StringPtr(L"arg.lua"), _RESULT_DISCARD);
         }},
        {"RegisterObject", 0,
         [&](ScriptOutOfMemory*, LuaScriptManager*, int) {
             // With no extra room, binding the new object fails: it stays unbound and is still
             // deleted normally.
             CountedObject* object = new CountedObject();
             EXPECT_EQ(object->mBinding, nullptr);
             delete object;
         }},
    };
    for (const Operation& operation : operations)
    {
        SCOPED_TRACE(operation.mName);
        sErrors = 0;
        sLastReported.clear();
        // Each operation must leave the stack exactly as it found it, so the top is taken before
        // the cap goes on.
        int top = lua_gettop(L);
        {
            // The cap is scoped to this block, so the normal allocator is back before the checks
            // run any more script.
            ScriptMemoryCap cap(L, operation.mExtra);
            operation.mRun(this, mManager, mSink);
            // Proves the operation really hit the cap. Without this, the error checks below could
            // pass without any refusal taking place.
            EXPECT_GT(cap.mRefused, 0);
        }
        EXPECT_GE(sErrors, 1);
        EXPECT_NE(sLastReported.find(L"not enough memory"), std::wstring::npos) << sLastReported;
        EXPECT_EQ(lua_gettop(L), top);
        // No native call frame or scratch area may be left open by the failed operation.
        EXPECT_EQ(mManager->GetFrameDepth(), 0u);
        EXPECT_EQ(mManager->GetScratchDepth(), 0u);
        mManager->CollectGarbage();
        // The state must still run scripts after the failure.
        EXPECT_TRUE(Run(L"assert(sink(1, 2) == 2)")) << LastError();
    }
    // Every CountedObject made in the loop has been deleted.
    EXPECT_EQ(CountedObject::sLive, 0);
}

// Without the cap the same operations succeed.
TEST_F(ScriptOutOfMemory, SameOperationsWithMemory)
{
    mManager->SetValue(nullptr, "long", LongText(1000 * 1000));
    // One million characters fit without the cap, and # counts each of them.
    EXPECT_EQ(EvalText(L"#long"), L"1000000");
    EXPECT_EQ(mManager->GetValue(nullptr, "big").mChildren.GetLength(), 20000u);
    // convertArgument returns the converted value's type code, which is compared with _TYPE_TABLE.
    EXPECT_EQ(EvalText(L"convertArgument(big)"), std::to_wstring(_TYPE_TABLE));
    CountedObject* object = new CountedObject();
    EXPECT_NE(object->mBinding, nullptr);
    delete object;
    EXPECT_EQ(sErrors, 0);
}
