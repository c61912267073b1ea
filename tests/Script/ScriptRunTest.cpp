// States, compiling and running scripts, the error report and the
// manager's lifetime.
#include <windows.h>

#include "Common/Kernel.h"
#include "Common/MemBuffer.h"
#include "Script/ScriptFixture.h"
#include "Support/HeapUse.h"
#include "Support/LogCapture.h"
#include "Support/OwnName.h"

using namespace Tavro;

// The shared fixture only declares this counter, so each test program defines it once.
int CountedObject::sLive = 0;

namespace
{

int sHandlerCalls = 0;
std::wstring sHandlerText;

// Counts every report passed to the error handler and keeps the last text, so tests can check that
// an error was reported exactly once.
void RecordError(const wchar_t* text)
{
    sHandlerCalls++;
    sHandlerText = text;
}

void FillBuffer(MemBuffer& buffer, const char* text, const wchar_t* name)
{
    // The buffer's name becomes the chunk name, with "@" in front of it, as the chunk-name test
    // shows.
    buffer.Attach(const_cast<char*>(text), (_dword) strlen(text), true);
    buffer.SetName(StringPtr(name));
}

// A native member that runs the global "inner" text as a buffer, with the
// result mode given, and returns with ReturnVoid.
int RunInner(lua_State*)
{
    LuaScriptManager* manager = LuaScriptManager::sInstance;
    manager->BeginCall(nullptr, 0, 0, 0);
    // inner is read as a global of the current state. After conversion to UTF-8 it must fit in 256
    // bytes, terminator included.
    Variable text = manager->GetValue(nullptr, "inner");
    int mode = manager->GetArgInt(0);
    {
        MemBuffer buffer;
        char utf8[256];
        WideCharToMultiByte(CP_UTF8, 0, text.GetString().Get(), -1, utf8, sizeof(utf8), nullptr, nullptr);
        buffer.Attach(utf8, (_dword) strlen(utf8), true);
        buffer.SetName(StringPtr(L"inner.lua"));
        manager->RunBuffer(buffer, mode);
    }
    // Even with ReturnVoid, a chunk run in mode 2 makes its result this call's result, as the
    // tests show: runInner(2) yields 7.
    return manager->ReturnVoid();
}

// A native member that fails with a raised error.
int NativeFail(lua_State*)
{
    LuaScriptManager* manager = LuaScriptManager::sInstance;
    manager->BeginCall(nullptr, 0, 0, 0);
    // The raised error reaches the script that made the call; under pcall it is caught, as in the
    // heap test.
    manager->RaiseError(StringPtr(L"native failure"));
    return manager->ReturnVoid();
}

int NativeVoid(lua_State*)
{
    LuaScriptManager* manager = LuaScriptManager::sInstance;
    manager->BeginCall(nullptr, 0, 0, 0);
    return manager->ReturnVoid();
}

} // namespace

class ScriptRun : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        sHandlerCalls = 0;
        sHandlerText.clear();
        mManager->SetErrorHandler(RecordError);
    }
};

TEST_F(ScriptRun, ManagerIsTheProcessScriptManager)
{
    EXPECT_EQ(LuaScriptManager::sInstance, mManager);
    EXPECT_EQ(Kernel::GetInstance()->mScriptManager, mManager);
    // The native handle is the current lua_State itself.
    EXPECT_EQ(mManager->GetKind(), 2);
    EXPECT_EQ(mManager->GetNativeHandle(), L);
}

TEST_F(ScriptRun, StatesOpenTheirLibrariesAndRunInTheInterpreter)
{
    // jit.status() gives false, so the JIT is off and scripts run in the interpreter.
    EXPECT_EQ(EvalText(L"jit.status()"), L"false");
    const wchar_t* opened[] = {L"coroutine", L"table", L"string", L"math", L"bit", L"debug", L"jit"};
    for (const wchar_t* name : opened)
        EXPECT_EQ(EvalText(std::wstring(L"type(") + name + L")"), L"table") << name;
    // The libraries that reach files, processes, modules and the FFI are absent.
    const wchar_t* closed[] = {L"io", L"os", L"package", L"ffi", L"require"};
    for (const wchar_t* name : closed)
        EXPECT_EQ(EvalText(std::wstring(L"type(") + name + L")"), L"nil") << name;
}

TEST_F(ScriptRun, ResultModes)
{
    int top = lua_gettop(L);
    Variable value = mManager->RunText(StringPtr(L"return 42"), StringPtr(L"m1"), _RESULT_VARIABLE);
    // A script number comes back as a double.
    EXPECT_EQ(value.mType, (_dword) _TYPE_DOUBLE);
    EXPECT_EQ(value.mValue.mDouble, 42.0);
    // No result mode leaves anything on the stack here.
    EXPECT_EQ(lua_gettop(L), top);

    value = mManager->RunText(StringPtr(L"return 42"), StringPtr(L"m0"), _RESULT_DISCARD);
    EXPECT_EQ(value.mType, (_dword) _TYPE_NONE);
    EXPECT_EQ(lua_gettop(L), top);

    // At top level no native call can take the result: nothing is left.
    value = mManager->RunText(StringPtr(L"return 42"), StringPtr(L"m2"), _RESULT_ON_STACK);
    EXPECT_EQ(value.mType, (_dword) _TYPE_NONE);
    EXPECT_EQ(lua_gettop(L), top);
    Register("nativeVoid", NativeVoid);
    // A native function that ends with ReturnVoid returns no values at all.
    EXPECT_EQ(EvalText(L"select('#', nativeVoid())"), L"0");
}

TEST_F(ScriptRun, ResultLeftOnTheStackBecomesTheNativeCallsResult)
{
    Register("runInner", RunInner);
    ASSERT_TRUE(Run(L"inner = 'return 7'"));
    // Mode 2 hands inner's 7 to runInner's caller, while mode 0 gives no values.
    EXPECT_EQ(EvalText(L"runInner(2)"), L"7");
    EXPECT_EQ(EvalText(L"select('#', runInner(0))"), L"0");
    // The flag belongs to the call that ran the chunk: later calls see nothing.
    Register("nativeVoid", NativeVoid);
    // The second native call in the same chunk returns nothing, so the result was not left over
    // for it.
    EXPECT_EQ(EvalText(L"(function() runInner(2) return select('#', nativeVoid()) end)()"), L"0");
}

TEST_F(ScriptRun, SyntaxErrorReportsOnceAndNextSuccessClears)
{
    LogCapture log;
    Variable value = mManager->RunText(StringPtr(L"x = = 1"), StringPtr(L"broken.lua"), _RESULT_VARIABLE);
    EXPECT_EQ(value.mType, (_dword) _TYPE_NONE);
    std::wstring error = LastError();
    EXPECT_NE(error.find(L"broken.lua:1:"), std::wstring::npos) << error;
    // The failure reaches the handler exactly once, with the same text as the last error, and is
    // also written to the trace and the error log.
    EXPECT_EQ(sHandlerCalls, 1);
    EXPECT_EQ(sHandlerText, error);
    EXPECT_TRUE(log.TraceContains(error));
    EXPECT_TRUE(log.ErrorContains(error));

    // A later success clears the last error without calling the handler.
    EXPECT_TRUE(Run(L"x = 1"));
    EXPECT_EQ(LastError(), L"");
    EXPECT_EQ(sHandlerCalls, 1);
}

TEST_F(ScriptRun, RuntimeErrorCarriesTraceback)
{
    LogCapture log;
    EXPECT_FALSE(Run(L"local function f() error('boom') end\nf()"));
    std::wstring error = LastError();
    // The message has the chunk name and line from error(), followed by a traceback.
    EXPECT_NE(error.find(L"test.lua:1: boom"), std::wstring::npos) << error;
    EXPECT_NE(error.find(L"stack traceback:"), std::wstring::npos) << error;
    EXPECT_EQ(sHandlerCalls, 1);
}

TEST_F(ScriptRun, ErrorValuesThatAreNotTextStillFail)
{
    LogCapture log;
    struct Case
    {
        const wchar_t* script;
        const wchar_t* text;
    };
    // Error values that are not strings still fail the run, with a fixed description of their
    // type.
    const Case cases[] = {
        {L"error({})", L"(error object is a table value)"},
        {L"error(nil)", L"(error object is a nil value)"},
        {L"error(true)", L"(error object is a boolean value)"},
    };
    for (const Case& c : cases)
    {
        int calls = sHandlerCalls;
        Variable value = mManager->RunText(StringPtr(c.script), StringPtr(L"e"), _RESULT_VARIABLE);
        EXPECT_EQ(value.mType, (_dword) _TYPE_NONE);
        EXPECT_EQ(LastError(), c.text) << c.script;
        EXPECT_EQ(sHandlerCalls, calls + 1);
    }
}

TEST_F(ScriptRun, BufferErrorInsideANativeCallReachesItsCaller)
{
    LogCapture log;
    Register("runInner", RunInner);
    ASSERT_TRUE(Run(L"inner = 'error(\"inner failed\")'"));
    // The error from the buffer, run inside runInner, becomes runInner's own error, so pcall
    // catches it with inner.lua's position.
    ASSERT_TRUE(Run(L"ok, message = pcall(runInner, 0)"));
    EXPECT_EQ(EvalText(L"ok"), L"false");
    EXPECT_NE(EvalText(L"message").find(L"inner.lua:1: inner failed"), std::wstring::npos);

    // The pending error was taken: the next call succeeds.
    Register("nativeVoid", NativeVoid);
    // The pending error was taken by that call and does not leak into this unrelated one.
    EXPECT_TRUE(Run(L"nativeVoid()"));
}

TEST_F(ScriptRun, BufferErrorOutsideANativeCallIsOnlyLogged)
{
    LogCapture log;
    MemBuffer buffer;
    FillBuffer(buffer, "error('top level')", L"top.lua");
    // With no native call to take it, the error is only recorded as the last error and logged.
    Variable value = mManager->RunBuffer(buffer, _RESULT_VARIABLE);
    EXPECT_EQ(value.mType, (_dword) _TYPE_NONE);
    EXPECT_NE(LastError().find(L"top.lua:1: top level"), std::wstring::npos);
    EXPECT_TRUE(log.ErrorContains(L"top.lua:1: top level"));

    // A later, unrelated native call does not fail with it.
    Register("nativeVoid", NativeVoid);
    EXPECT_TRUE(Run(L"nativeVoid()")) << LastError();
}

TEST_F(ScriptRun, BufferRunsWithItsNameAsChunkName)
{
    MemBuffer buffer;
    FillBuffer(buffer, "return debug.getinfo(1, 'S').source", L"scripts\\boot.lua");
    Variable value = mManager->RunBuffer(buffer, _RESULT_VARIABLE);
    // The chunk name is "@" followed by the buffer's name.
    EXPECT_STREQ(value.GetString().Get(), L"@scripts\\boot.lua");
}

TEST_F(ScriptRun, PrecompiledChunksAreRefused)
{
    LogCapture log;
    // Confirms string.dump is available to scripts before the raw bytes are taken through the C
    // API.
    Variable dumped = Eval(L"string.dump(function() return 1 end)");
    ASSERT_EQ(dumped.mType, (_dword) _TYPE_STRING);
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "dump");
    ASSERT_EQ(luaL_loadstring(L, "return 1"), 0);
    // Calls string.dump on a freshly loaded chunk. The stack is left with the string table and the
    // dumped bytes, which is why two values are popped.
    lua_call(L, 1, 1);
    size_t size = 0;
    const char* bytes = lua_tolstring(L, -1, &size);
    MemBuffer buffer;
    buffer.Attach(const_cast<char*>(bytes), (_dword) size, true);
    lua_pop(L, 2);
    Variable value = mManager->RunBuffer(buffer, _RESULT_VARIABLE);
    EXPECT_EQ(value.mType, (_dword) _TYPE_NONE);
    EXPECT_FALSE(LastError().empty());
    // Loading accepts text chunks only, so binary bytes fail with a "wrong mode" error.
    EXPECT_NE(LastError().find(L"wrong mode"), std::wstring::npos) << LastError();
}

TEST_F(ScriptRun, Files)
{
    LogCapture log;
    wchar_t folder[MAX_PATH], path[MAX_PATH], empty[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    swprintf(path, MAX_PATH, L"%ls%ls.lua", folder, TavroTest::OwnName(L"script-run").c_str());
    swprintf(empty, MAX_PATH, L"%ls%ls.lua", folder, TavroTest::OwnName(L"script-empty").c_str());
    // Each run of the file adds 1 to the global value and returns it, so a second run in the same
    // state returns 2.
    const char text[] = "value = (value or 0) + 1 return value";
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text, sizeof(text) - 1, &written, nullptr);
    CloseHandle(file);
    CloseHandle(CreateFileW(empty, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));

    Variable value = mManager->RunFile(StringPtr(path), _RESULT_VARIABLE);
    // The returned number is read as a double, as with every script number.
    EXPECT_EQ(value.mValue.mDouble, 1.0);
    int function = mManager->CompileFile(StringPtr(path));
    EXPECT_GT(function, 0);
    Variable result;
    // The compiled function shares the state's globals with the earlier run, so it sees value 1
    // and returns 2.
    mManager->CallFunction(nullptr, (ScriptFunctionKey) function, &result);
    EXPECT_EQ(result.mValue.mDouble, 2.0);
    mManager->FreeRef(function);
    // FreeRef also resets the caller's variable to 0.
    EXPECT_EQ(function, 0);

    const wchar_t* bad[] = {empty, L"C:\\no\\such\\script.lua"};
    for (const wchar_t* file : bad)
    {
        // An empty file and a missing one both give an invalid result, and compiling either gives
        // reference 0.
        EXPECT_EQ(mManager->RunFile(StringPtr(file), _RESULT_VARIABLE).mType, (_dword) _TYPE_INVALID);
        EXPECT_EQ(mManager->CompileFile(StringPtr(file)), 0);
    }
    DeleteFileW(path);
    DeleteFileW(empty);
}

TEST_F(ScriptRun, CompileTextAndItsErrors)
{
    LogCapture log;
    int function = mManager->CompileText(StringPtr(L"return 6 * 7"));
    ASSERT_GT(function, 0);
    Variable result;
    mManager->CallFunction(nullptr, (ScriptFunctionKey) function, &result);
    EXPECT_EQ(result.mValue.mDouble, 42.0);
    mManager->FreeRef(function);

    // A compile error gives reference 0 and reports to both the handler and the error log.
    EXPECT_EQ(mManager->CompileText(StringPtr(L"return +")), 0);
    EXPECT_FALSE(LastError().empty());
    EXPECT_EQ(sHandlerCalls, 1);
    EXPECT_TRUE(log.ErrorContains(LastError()));
}

TEST_F(ScriptRun, StatesAreSeparateAndSwitchable)
{
    LogCapture log;
    ASSERT_TRUE(Run(L"where = 'first'"));
    // Only state 0 exists so far. A bad index fails, logs, and leaves the current state unchanged.
    EXPECT_FALSE(mManager->SwitchState(1));
    EXPECT_TRUE(log.TraceContains(L"[LS] Failed to switch script state to invalid index 1"));
    EXPECT_EQ(mManager->GetState(), L);
    EXPECT_FALSE(mManager->SwitchState(-1));

    // CreateState(nullptr) makes a new state with its own globals and returns its index.
    EXPECT_EQ(mManager->CreateState(nullptr), 1);
    EXPECT_TRUE(mManager->SwitchState(1));
    EXPECT_NE(mManager->GetState(), L);
    EXPECT_EQ(EvalText(L"where"), L"nil");
    EXPECT_TRUE(mManager->SwitchState(0));
    EXPECT_EQ(EvalText(L"where"), L"first");
}

TEST_F(ScriptRun, ExistingStateIsNotClosedByTheManager)
{
    lua_State* own = luaL_newstate();
    EXPECT_EQ(mManager->CreateState(own), 1);
    ASSERT_TRUE(mManager->SwitchState(1));
    // Nothing was opened in it.
    EXPECT_EQ(EvalText(L"nil"), L"");
    EXPECT_TRUE(mManager->SwitchState(0));
    // Deleting the manager leaves a state it was given open; the test pushes onto it and then
    // closes it itself.
    delete mManager;
    mManager = nullptr;
    lua_pushinteger(own, 5);
    EXPECT_EQ(lua_tointeger(own, -1), 5);
    lua_close(own);
}

TEST_F(ScriptRun, LongChunkNamesAreCut)
{
    std::wstring name(3000, L'n');
    mManager->RunText(StringPtr(L"source = debug.getinfo(1, 'S').source"), StringPtr(name.c_str()), 0);
    std::wstring source = EvalText(L"source");
    // A 3000-character name becomes a source string of 1023 characters beginning with "@".
    EXPECT_EQ(source.size(), 1023u);
    EXPECT_EQ(source[0], L'@');
}

TEST_F(ScriptRun, CollectionSurvivesFailingFinalizers)
{
    LogCapture log;
    // newproxy(true) makes a userdata with its own metatable. Its finalizer errors, and the
    // collection and later runs must carry on.
    ASSERT_TRUE(Run(L"local p = newproxy(true) getmetatable(p).__gc = function() error('in gc') end p = nil"));
    mManager->CollectGarbage();
    EXPECT_TRUE(Run(L"x = 1"));
}

TEST_F(ScriptRun, DestroyUnbindsObjectsThatOutliveIt)
{
    ASSERT_TRUE(Run(L"dummy = 1"));
    CountedObject* object = new CountedObject();
    ASSERT_NE(object->mBinding, nullptr);
    // Turning tracking on installs the global allocation hook, so deleting the manager can be
    // checked to remove it.
    mManager->TrackAllocations(1);
    EXPECT_NE(lua_getallochook(), nullptr);
    delete mManager;
    mManager = nullptr;
    // Deleting the manager unbinds every object still alive, removes the hook, and clears both the
    // static instance and the kernel's pointer.
    EXPECT_EQ(object->mBinding, nullptr);
    EXPECT_EQ(lua_getallochook(), nullptr);
    EXPECT_EQ(LuaScriptManager::sInstance, nullptr);
    EXPECT_EQ(Kernel::GetInstance()->mScriptManager, nullptr);
    delete object;  // no manager: nothing to unbind
    EXPECT_EQ(CountedObject::sLive, 0);
}

TEST_F(ScriptRun, ErrorHandlerReports)
{
    mManager->ReportToErrorHandler(StringPtr(L"from native"));
    EXPECT_EQ(sHandlerCalls, 1);
    EXPECT_EQ(sHandlerText, L"from native");
    // With no handler, a report reaches no code, so the count stays at 1.
    mManager->SetErrorHandler(nullptr);
    mManager->ReportToErrorHandler(StringPtr(L"nobody"));
    EXPECT_EQ(sHandlerCalls, 1);
}

// An object deleted while another state is current leaves no proxy that
// still leads to it in the state where it was bound.
TEST_F(ScriptRun, ObjectDeletedWhileAnotherStateIsCurrentLeavesAnInertProxy)
{
    CountedObject* object = new CountedObject();
    Variable value;
    value.mType = _TYPE_OBJECT;
    value.mValue.mObject = object;
    mManager->SetValue(nullptr, "kept", value);
    // The object is held and stored as a global in state 0 before state 1 becomes current.
    mManager->HoldObject(object);
    ASSERT_EQ(mManager->CreateState(nullptr), 1);
    ASSERT_TRUE(mManager->SwitchState(1));
    delete object;
    ASSERT_TRUE(mManager->SwitchState(0));

    lua_getglobal(L, "kept");
    // The proxy left in state 0 no longer yields the deleted object.
    EXPECT_EQ(LuaScriptManager::ProxyObject(L, -1), nullptr);
    lua_pop(L, 1);
    mManager->CollectGarbage();
    // The inert proxy must survive both a script-side and a native collection.
    EXPECT_TRUE(Run(L"kept = nil collectgarbage()"));
    mManager->CollectGarbage();
}

// Runs, compiles, errors and calls convert texts between the engine and the
// native side; none of them may keep a block behind.
TEST_F(ScriptRun, RunsAndErrorsLeaveTheHeapAsItWas)
{
    // With no handler, the failures report to no test code, so only the manager's own allocations
    // change the heap.
    mManager->SetErrorHandler(nullptr);
    std::wstring script = L"local total = 0\n";
    // Pads the script to at least 10 KB, so a block left behind on each run would be large enough
    // to show.
    while (script.size() < 10 * 1024)
        script += L"total = total + 1 -- a line of the script padded to some length\n";
    Register("fail", NativeFail);
    int failing = mManager->CompileText(StringPtr(L"error('kept function failed')"));
    ASSERT_GT(failing, 0);

    auto cycle = [&](int count) {
        for (int i = 0; i < count; i++)
        {
            mManager->RunText(StringPtr(script.c_str()), StringPtr(L"padded.lua"), _RESULT_DISCARD);
            int function = mManager->CompileText(StringPtr(script.c_str()));
            mManager->FreeRef(function);
            mManager->RunText(StringPtr(L"error('run failed')"), StringPtr(L"error.lua"), _RESULT_DISCARD);
            mManager->RunText(StringPtr(L"pcall(fail)"), StringPtr(L"raise.lua"), _RESULT_DISCARD);
            mManager->CompileText(StringPtr(L"return +"));
            mManager->CallFunction(nullptr, (ScriptFunctionKey) failing, nullptr);
        }
    };
    // A warm-up round, so one-time allocations happen before the first measurement.
    cycle(20);
    mManager->CollectGarbage();
    HeapUse before = HeapUse::Measure();
    cycle(1000);
    mManager->CollectGarbage();
    HeapUse after = HeapUse::Measure();
    // Across 1000 cycles, fewer than 50 extra blocks and 256 KB allow for noise, but not for a
    // leak on every run.
    EXPECT_LT(after.mBlocks, before.mBlocks + 50);
    EXPECT_LT(after.mBytes, before.mBytes + 256 * 1024);
    // The last error comes from the last failing step of the cycle, the kept function.
    EXPECT_NE(LastError().find(L"kept function failed"), std::wstring::npos);
    mManager->FreeRef(failing);
}

// The host's own native functions that a script reaches through the
// registry take any arguments, the registry's own light keys among them: a
// bad call is a script error, never a crash.
TEST_F(ScriptRun, HostFunctionsInTheRegistryTakeAnyArguments)
{
    // Collects each C function and each userdata key in the registry, needs at least three of
    // each, and calls every function under pcall with zero to three arguments of many kinds, the
    // keys included. The state must then still run.
    ASSERT_TRUE(Run(LR"(
        local found, keys = {}, {}
        for k, v in pairs(debug.getregistry()) do
            if type(v) == 'function' and debug.getinfo(v, 'S').what == 'C' then found[#found + 1] = v end
            if type(k) == 'userdata' then keys[#keys + 1] = k end
        end
        assert(#found >= 3 and #keys >= 3)
        local values = {true, 0, -1, 'text', {}, print, coroutine.create(print), newproxy()}
        for _, k in ipairs(keys) do values[#values + 1] = k end
        for _, f in ipairs(found) do
            pcall(f)
            pcall(f, nil)
            for _, v in ipairs(values) do
                pcall(f, v)
                pcall(f, v, v)
                pcall(f, v, v, v)
            end
        end
    )")) << LastError();
    EXPECT_TRUE(Run(L"assert(1 + 1 == 2)")) << LastError();
}
