// The script manager: construction and destruction, Lua states, compiling
// and running scripts, the protected call and the error report.
#include "Script/LuaScriptManager.h"

#include <lua.hpp>
#include <string.h>

#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Script/ScriptFile.h"
#include "Script/ScriptText.h"

namespace Tavro
{

// Set by the constructor itself, and cleared by the destructor only while it still names the
// object being destroyed.
LuaScriptManager* LuaScriptManager::sInstance = _null;

namespace
{

// Chunk names are cut to this many bytes with the NUL.
const _dword _CHUNK_NAME_BYTES = 1024;

// A buffer that begins with these four bytes goes to RunConfigBlocks instead of the Lua loader
// (see IsConfigBuffer and RunBuffer).
const _byte _CONFIG_MAGIC[4] = {'L', 'U', 'C', '1'};

// Registry keys of the protected call's functions, made with the state so
// that the call's set-up allocates nothing.
char sTracebackKey;
char sOverflowKey;
char sProtectedKey;

// Declared ahead because SetUpState stores it in the registry before its definition.
int AddTraceback(lua_State* L);

// Takes the place of a script call nested too deep.
int RaiseOverflow(lua_State* L)
{
    return luaL_error(L, "C stack overflow");
}

// Stores the function in the registry under the light-userdata key. Each key is the address of its
// own static char, so the keys differ from one another and from the integer references that
// luaL_ref hands out. The stack is left as it was found.
void KeepFunction(lua_State* L, void* key, lua_CFunction function)
{
    lua_pushlightuserdata(L, key);
    lua_pushcfunction(L, function);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// A function kept by KeepFunction; made anew in a state set up elsewhere.
void PushRegistryFunction(lua_State* L, void* key, lua_CFunction function)
{
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    // Anything other than a function under the key, including nil when SetUpState never ran in
    // this state, is popped and a fresh C function is pushed instead. Either way, exactly one
    // function is left on top.
    if (lua_type(L, -1) != LUA_TFUNCTION)
    {
        lua_pop(L, 1);
        lua_pushcfunction(L, function);
    }
}

// The record of one RunProtected call, kept on that call's C stack. Its address is what RunWork
// receives as argument 1, and mOuter links it into sActiveRuns.
struct ProtectedRun
{
    LuaScriptManager::ProtectedWork mWork;
    LuaScriptManager*               mManager;
    void*                           mContext;
    ProtectedRun*                   mOuter;     // the run this one is nested in
};

// The runs of RunProtected under way, innermost first (UI thread only).
ProtectedRun* sActiveRuns = _null;

// True for the address of a run under way. The body's argument is only
// trusted once found here: a script reaches the body through the registry.
bool IsActiveRun(const void* address)
{
    // Compares addresses only and never dereferences the candidate, so a null or stale pointer
    // simply fails the check.
    for (const ProtectedRun* run = sActiveRuns; run != _null; run = run->mOuter)
        if (run == address)
            return true;
    return false;
}

// The protected body of RunProtected: its run record is argument 1.
int RunWork(lua_State* L)
{
    // Any value that is not a light userdata counts as null, which IsActiveRun never finds.
    void* address = lua_type(L, 1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, 1) : _null;
    if (!IsActiveRun(address))
        return luaL_argerror(L, 1, "protected run expected");
    ProtectedRun* run = static_cast<ProtectedRun*>(address);
    // The record is removed so that the work sees only the values RunProtected was given, starting
    // at index 1. The work's return value is the number of results it leaves.
    lua_remove(L, 1);
    return run->mWork(run->mManager, run->mContext);
}

// Passed by address to SetUpState through lua_cpcall. mOpenLibraries is true only for a state the
// manager opened itself.
struct StateSetup
{
    ScriptStateRecord* mRecord;
    bool               mOpenLibraries;
};

// Runs in protected mode: opens the libraries (then switches the compiler
// off, so that scripts run in the interpreter) and makes the state's weak
// object cache, host-hold table and class metatable.
int SetUpState(lua_State* L)
{
    StateSetup* setup = static_cast<StateSetup*>(lua_touserdata(L, 1));
    if (setup->mOpenLibraries)
    {
        // Each opener is called with its library name as its single argument, and the empty name
        // belongs to the base library. No io, os or package library is opened.
        static const luaL_Reg libraries[] = {
            {"", luaopen_base},
            {LUA_TABLIBNAME, luaopen_table},
            {LUA_STRLIBNAME, luaopen_string},
            {LUA_MATHLIBNAME, luaopen_math},
            {LUA_BITLIBNAME, luaopen_bit},
            {LUA_DBLIBNAME, luaopen_debug},
            {LUA_JITLIBNAME, luaopen_jit},
        };
        for (const luaL_Reg& library : libraries)
        {
            lua_pushcfunction(L, library.func);
            lua_pushstring(L, library.name);
            lua_call(L, 1, 0);
        }
        // Relies on the jit library opened just above. If the field were missing, the call would
        // raise, and lua_cpcall would turn that into a failed CreateState.
        lua_getfield(L, LUA_GLOBALSINDEX, "jit");
        lua_getfield(L, -1, "off");
        lua_call(L, 0, 0);
        lua_pop(L, 1);
    }

    KeepFunction(L, &sTracebackKey, AddTraceback);
    KeepFunction(L, &sOverflowKey, RaiseOverflow);
    KeepFunction(L, &sProtectedKey, RunWork);

    // The weak object cache: the "v" mode of its metatable makes its values weak, and the release
    // callback is told of entries that the collector clears.
    lua_newtable(L);
    lua_setreleasecallback(L, -1, LuaScriptManager::ReleaseCollectedObject);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    // luaL_ref pops the table. The reference is kept in the record, not in the manager, until
    // SwitchState copies it.
    setup->mRecord->mWeakCacheRef = luaL_ref(L, LUA_REGISTRYINDEX);

    lua_newtable(L);
    setup->mRecord->mHostHoldRef = luaL_ref(L, LUA_REGISTRYINDEX);

    // The class metatable: reads fall through to one empty table shared by every table that uses
    // this metatable, and writes go to AssignClassField.
    lua_createtable(L, 0, 2);
    lua_pushliteral(L, "__index");
    lua_newtable(L);
    lua_rawset(L, -3);
    lua_pushliteral(L, "__newindex");
    lua_pushcfunction(L, LuaScriptManager::AssignClassField);
    lua_rawset(L, -3);
    setup->mRecord->mClassMetatableRef = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

// Message handler of the protected call: a text message gets the traceback.
// A script may call it too, with any number of arguments: the message is
// argument 1 (nil when none), the one result.
int AddTraceback(lua_State* L)
{
    // Drops every argument after the first. A call with no arguments therefore leaves nil at 1 and
    // returns it unchanged.
    lua_settop(L, 1);
    if (lua_type(L, 1) != LUA_TSTRING)
        return 1;
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (lua_type(L, -1) != LUA_TTABLE)
    {
        lua_settop(L, 1);
        return 1;
    }
    lua_getfield(L, -1, "traceback");
    if (lua_type(L, -1) != LUA_TFUNCTION)
    {
        lua_settop(L, 1);
        return 1;
    }
    lua_pushvalue(L, 1);
    // Level 2 skips this handler's own frame. The traceback text replaces the message as the one
    // value returned.
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

// Written as a lua_CFunction so that the collection can run in protected mode through lua_cpcall.
int FullCollection(lua_State* L)
{
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

// Buffers shorter than four bytes are never config buffers, and the size check keeps memcmp within
// the data.
bool IsConfigBuffer(const MemBuffer& buffer)
{
    return buffer.GetSize() >= 4 && memcmp(buffer.GetData(), _CONFIG_MAGIC, 4) == 0;
}

} // namespace

LuaScriptManager::LuaScriptManager()
    : mErrorHandler(_null), mLuaState(_null), mProfiling(0), mCostThreshold(-1), mProfileRecords(397),
      mAllocThreshold(-1), mAllocRecords(397), mRaiseState(_null), mReturnBuffer(_null), mSpilledText(_null),
      mClassName(_null), mClassIndex(0), mWeakCacheRef(0), mHostHoldRef(0), mClassMetatableRef(0), mNativeDepth(0),
      mClosing(0), mResultOnStack(0), mResultDepth(0), mBindings(_null)
{
    mClock = DefaultClock();
    // When the first state cannot be made, CreateState gives -1, SwitchState refuses it and
    // mLuaState stays null. The compile, run and collect methods check for that null before
    // touching the engine.
    SwitchState(CreateState(_null));
    sInstance = this;
#if !TAVRO_LOADING_SCREEN
    Kernel::GetInstance()->mScriptManager = this;
#endif
}

// The constructor stores itself in sInstance, so the result of new need not be kept. Later calls
// return the same manager.
LuaScriptManager* LuaScriptManager::CreateInstance()
{
    if (sInstance == _null)
    {
        new LuaScriptManager();
        LogTrace(L"[KL] Lua ScriptManager Created");
    }
    return sInstance;
}

LuaScriptManager::~LuaScriptManager()
{
    // Set before any state closes, so that finalisers run by lua_close see IsClosing.
    mClosing = 1;
    // The allocation hook is process-wide: it must not outlive the manager.
    if (lua_getallochook() == AllocTraceCallback)
        lua_setallochook(_null);
    ClearAllocRecords();

    while (mScratch.GetLength() > 0)
        ReleaseScratchTop();
    while (mFreeBuffers.GetLength() > 0)
    {
        Memory::Free(mFreeBuffers.Front());
        mFreeBuffers.Dequeue();
    }
    Memory::Free(mReturnBuffer);
    mReturnBuffer = _null;
    FreeSpilledText();
    Memory::Free(mClassName);
    mClassName = _null;

    if (mProfiling)
        DumpProfileLog();

    // Objects the collector released are owned by no one else.
    DeleteReleasedObjects();
    // Objects still bound stay alive, but forget their bindings.
    while (mBindings != _null)
        FreeBinding(mBindings);

    // Only states opened by CreateState(_null) are closed. A state passed in from outside stays
    // open for its owner.
    for (_dword i = 0; i < mStates.GetLength(); i++)
    {
        if (mStates[i].mOwnsState)
            lua_close(mStates[i].mState);
    }
    mStates.FreeData();
    mLuaState = _null;
    DestroyConfigBlocks();

    if (sInstance == this)
        sInstance = _null;
#if !TAVRO_LOADING_SCREEN
    if (Kernel::GetInstance()->mScriptManager == this)
        Kernel::GetInstance()->mScriptManager = _null;
#endif

    // Profile records are deleted only after DumpProfileLog above has read them.
    for (Hash<const void*, ProfileRecord*>::Iterator it = mProfileRecords.GetHead(); it; it.Next())
        delete it.GetValue();
    mProfileRecords.Clear();
}

// ---------------------------------------------------------------- states

void LuaScriptManager::SetErrorHandler(ScriptErrorHandler handler)
{
    mErrorHandler = handler;
}

int LuaScriptManager::CreateState(lua_State* existing)
{
    // The three references and mOwnsState start at 0; mOwnsState becomes 1 only when this manager
    // opens the state itself.
    ScriptStateRecord record = {existing, 0, 0, 0, 0};
    if (existing == _null)
    {
        record.mState = luaL_newstate();
        if (record.mState == _null)
        {
            LogFailure(L"[LS] Can't open new lua state");
            return -1;
        }
        record.mOwnsState = 1;
    }
    // Libraries are opened only in a state the manager made. An existing state keeps its own
    // libraries and only gets the registry entries and the three tables.
    StateSetup setup = {&record, existing == _null};
    // On failure lua_cpcall leaves one error value on the stack, which is read here as text when
    // it is a string.
    if (lua_cpcall(record.mState, SetUpState, &setup) != 0)
    {
        size_t size = 0;
        const char* message = lua_tolstring(record.mState, -1, &size);
        wchar_t* text = ScriptText::ToWide(message != _null ? message : "", size, _null, 0);
        LogFailure(L"[LS] Can't set up lua state: %ls", text != _null ? text : L"");
        ScriptText::ReleaseText(text, _null);
        // An owned state is closed whole, while a borrowed one only loses the error value. Nothing
        // is added to mStates, so no index is handed out.
        if (record.mOwnsState)
            lua_close(record.mState);
        else
            lua_pop(record.mState, 1);
        return -1;
    }
    // The index is the record's position in mStates: the first state is 0, the next 1, and so on,
    // as SwitchState expects.
    mStates.Add(record);
    return (int) mStates.GetLength() - 1;
}

bool LuaScriptManager::SwitchState(int index)
{
    // A -1 from a failed CreateState is rejected here by the sign check before the unsigned
    // comparison.
    if (index < 0 || (_dword) index >= mStates.GetLength())
    {
        LogTrace(L"[LS] Failed to switch script state to invalid index %d", index);
        return false;
    }
    // Copies the state and its three references into the manager's own fields, which the rest of
    // the manager reads instead of the record.
    const ScriptStateRecord& record = mStates[index];
    mLuaState          = record.mState;
    mWeakCacheRef      = record.mWeakCacheRef;
    mHostHoldRef       = record.mHostHoldRef;
    mClassMetatableRef = record.mClassMetatableRef;
    return true;
}

int LuaScriptManager::GetKind()
{
    return 2;
}

lua_State* LuaScriptManager::GetState()
{
    return mLuaState;
}

void LuaScriptManager::Start()
{
}

void LuaScriptManager::Stop()
{
}

lua_State* LuaScriptManager::GetNativeHandle()
{
    return mLuaState;
}

int LuaScriptManager::NullQuery(_dword)
{
    return 0;
}

// ---------------------------------------------------------------- errors

bool LuaScriptManager::ReportError(int status)
{
    // Status 0 also clears any earlier error, so GetLastError reports only the latest failure.
    if (status == 0)
    {
        mLastError.Assign(StringPtr());
        return false;
    }
    lua_State* L = mLuaState;
    size_t size = 0;
    const char* text = _null;
    char other[64];
    // The error value is on top. A string is used as it is; a number or any other type is written
    // into the 64-byte local buffer.
    if (lua_type(L, -1) == LUA_TSTRING)
    {
        text = lua_tolstring(L, -1, &size);
    }
    else if (lua_type(L, -1) == LUA_TNUMBER)
    {
        // The engine's own form, without a conversion that allocates.
        snprintf(other, sizeof(other), LUA_NUMBER_FMT, lua_tonumber(L, -1));
        text = other;
        size = strlen(other);
    }
    else
    {
        // Any other error value still reads as a failure.
        snprintf(other, sizeof(other), "(error object is a %s value)", luaL_typename(L, -1));
        text = other;
        size = strlen(other);
    }
    wchar_t* wide = ScriptText::ToWide(text, size, _null, 0);
    mLastError.Assign(StringPtr(wide));
    ScriptText::ReleaseText(wide, _null);
    // Popped only after its text has been copied into mLastError.
    lua_pop(L, 1);
    if (mErrorHandler != _null)
        mErrorHandler(mLastError.Get());
    return true;
}

void LuaScriptManager::LogLastError()
{
    LogFailure(L"%ls", mLastError.Get());
}

void LuaScriptManager::ReportToErrorHandler(StringPtr text)
{
    if (mErrorHandler != _null)
        mErrorHandler(text.Get());
}

void LuaScriptManager::GetLastError(String& text)
{
    text.Assign(StringPtr(mLastError));
}

// ---------------------------------------------------------------- protected call

int LuaScriptManager::ProtectedCall(int nargs)
{
    lua_State* L = mLuaState;
    // Depths are recorded before the call, so that frames, scratch texts and profile entries left
    // behind by a failing native call can be unwound to them.
    _dword frames = mCallFrameStack.GetLength();
    _dword scratch = mScratch.GetLength();
    _dword profile = mProfStack.GetLength();
    // While profiling, a null entry marks where this call's profile entries begin, and
    // UnwindProfile is told whether one was pushed.
    bool marker = mProfiling != 0;
    if (marker)
        mProfStack.Push(_null);

    // Example: with five values on the stack and nargs 2, the function sits at 3 and its arguments
    // at 4 and 5.
    int function = lua_gettop(L) - nargs;
    // Nested too deep, the call fails in place of the function.
    if (mNativeDepth >= _MAX_NATIVE_DEPTH)
    {
        PushRegistryFunction(L, &sOverflowKey, RaiseOverflow);
        lua_replace(L, function);
    }
    // Inserting the handler at the function's slot shifts the function and its arguments up by
    // one. In the example the handler is at 3 and the function at 4, and lua_pcall uses slot 3 as
    // its message handler.
    PushRegistryFunction(L, &sTracebackKey, AddTraceback);
    lua_insert(L, function);
    mNativeDepth++;
    // One result is requested, so on success or on failure exactly one value lands just above the
    // handler.
    int status = lua_pcall(L, nargs, 1, function);
    mNativeDepth--;
    // Removing the handler moves that single value down to the function's original slot, 3 in the
    // example.
    lua_remove(L, function);

    UnwindProfile(profile, marker);
    // A native call that failed inside never finished its frame.
    RestoreCallDepth(frames, scratch);
    FreeSpilledText();
    // After a failure, a full collection runs in protected mode. If the collection itself fails,
    // its error value is popped so that the call's own value stays on top.
    if (status != 0 && lua_cpcall(L, FullCollection, _null) != 0)
        lua_pop(L, 1);
    DeleteReleasedObjects();
    return status;
}

bool LuaScriptManager::RunProtected(ProtectedWork work, void* context, int count, int results)
{
    lua_State* L = mLuaState;
    // The record is pushed onto sActiveRuns just before lua_pcall and popped right after, so
    // RunWork accepts its address only during this call.
    ProtectedRun run = {work, this, context, sActiveRuns};
    _dword frames = mCallFrameStack.GetLength();
    _dword scratch = mScratch.GetLength();
    // The count values are on top. RunWork is inserted below them, then the record's address,
    // giving RunWork, &run, v1..vcount. With count 3, RunWork receives four arguments.
    PushRegistryFunction(L, &sProtectedKey, RunWork);
    lua_insert(L, -(count + 1));
    lua_pushlightuserdata(L, &run);
    lua_insert(L, -(count + 1));
    sActiveRuns = &run;
    int status = lua_pcall(L, count + 1, results, 0);
    // Restored whether the call succeeded or raised, since lua_pcall returns in both cases.
    sActiveRuns = run.mOuter;
    if (status == 0)
        return true;
    // On failure lua_pcall leaves one error value and no results, and ReportError pops that value.
    RestoreCallDepth(frames, scratch);
    ReportError(status);
    LogLastError();
    return false;
}

int LuaScriptManager::RefTop()
{
    // Stays 0 when the work fails before luaL_ref returns.
    int reference = 0;
    RunProtected(
        [](LuaScriptManager* manager, void* context) {
            *static_cast<int*>(context) = luaL_ref(manager->mLuaState, LUA_REGISTRYINDEX);
            return 0;
        },
        &reference, 1, 0);
    return reference;
}

bool LuaScriptManager::RawSetTop()
{
    return RunProtected(
        [](LuaScriptManager* manager, void*) {
            // With the table, key and value at 1, 2 and 3, lua_rawset pops the key and the value.
            // The table left behind is discarded, because results is 0.
            lua_rawset(manager->mLuaState, 1);
            return 0;
        },
        _null, 3, 0);
}

bool LuaScriptManager::ConvertTop(Variable& target)
{
    return RunProtected(
        [](LuaScriptManager* manager, void* context) {
            manager->ToVariable(*static_cast<Variable*>(context), 1);
            return 0;
        },
        &target, 1, 0);
}

void LuaScriptManager::CollectGarbage()
{
    if (mLuaState == _null)
        return;
    // A failed collection leaves its error value on the stack, and ReportError records it and pops
    // it.
    if (lua_cpcall(mLuaState, FullCollection, _null) != 0)
        ReportError(LUA_ERRRUN);
    DeleteReleasedObjects();
}

// ---------------------------------------------------------------- compiling and running

int LuaScriptManager::Load(const char* text, size_t size, const char* chunkName)
{
    // Text chunks only: precompiled code is never loaded.
    return luaL_loadbufferx(mLuaState, text, size, chunkName, "t");
}

int LuaScriptManager::CompileText(StringPtr text)
{
    if (mLuaState == _null)
        return 0;
    _dword length = 0;
    // A failed conversion gives 0, the same result as a compile error. luaL_ref never returns 0 as
    // a reference.
    char* utf8 = ScriptText::ToUtf8(text, _null, 0, &length);
    if (utf8 == _null)
        return 0;
    // The converted script text also serves as its own chunk name.
    int status = Load(utf8, length, utf8);
    ScriptText::ReleaseText(utf8, _null);
    if (ReportError(status))
    {
        LogLastError();
        return 0;
    }
    TAVRO_ASSERT(lua_type( mLuaState, -1 ) == LUA_TFUNCTION);
    // The compiled function is popped into a registry reference, or 0 if RunProtected fails.
    return RefTop();
}

int LuaScriptManager::CompileBuffer(const MemBuffer& buffer)
{
    if (mLuaState == _null)
        return 0;
    _dword size = buffer.GetSize();
    // One byte more than the buffer holds, for a terminating NUL, so the copy can also serve as
    // the chunk name. An empty buffer gives a one-byte empty string.
    char* text = static_cast<char*>(Memory::Allocate(size + 1));
    if (text == _null)
        return 0;
    if (size > 0)
        memcpy(text, buffer.GetData(), size);
    text[size] = 0;
    int status = Load(text, size, text);
    Memory::Free(text);
    if (ReportError(status))
    {
        LogLastError();
        return 0;
    }
    TAVRO_ASSERT(lua_type( mLuaState, -1 ) == LUA_TFUNCTION);
    return RefTop();
}

int LuaScriptManager::CompileFile(StringPtr path)
{
    MemBuffer buffer;
    // A missing or empty file gives 0 without calling the loader.
    if (!ScriptFile::Load(path, buffer) || buffer.GetSize() == 0)
        return 0;
    return CompileBuffer(buffer);
}

bool LuaScriptManager::RunLoaded(int status, int mode, Variable& result)
{
    // A load failure skips the call and leaves the load's error value for ReportError. Either way,
    // one value is on top.
    if (status == 0)
        status = ProtectedCall(0);
    if (ReportError(status))
    {
        LogLastError();
        result.Assign(Variable::sNull);
        return false;
    }
    // The value is converted and popped. A failed conversion makes the result null, but the run
    // still counts as successful.
    if (mode == _RESULT_VARIABLE)
    {
        if (!ConvertTop(result))
            result.Assign(Variable::sNull);
        return true;
    }
    if (mode != _RESULT_DISCARD && mCallFrameStack.GetLength() > 0)
    {
        // Left for the running native call, whose ReturnVoid hands it on.
        mResultOnStack = 1;
        mResultDepth   = mCallFrameStack.GetLength();
    }
    else
    {
        // With no native call open, or when the result is discarded, the value is simply popped.
        lua_pop(mLuaState, 1);
    }
    return true;
}

Variable LuaScriptManager::RunText(StringPtr text, StringPtr name, int mode)
{
    if (mLuaState == _null)
        return Variable(Variable::sNull);
    // The '@' marks the chunk name as a file name to Lua. The name is converted into the remaining
    // 1023 bytes.
    char chunkName[_CHUNK_NAME_BYTES];
    chunkName[0] = '@';
    StringEncoding::ToUtf8(chunkName + 1, sizeof(chunkName) - 1, name);
    _dword length = 0;
    char* utf8 = ScriptText::ToUtf8(text, _null, 0, &length);
    if (utf8 == _null)
        return Variable(Variable::sNull);
    int status = Load(utf8, length, chunkName);
    ScriptText::ReleaseText(utf8, _null);
    Variable result;
    RunLoaded(status, mode, result);
    return result;
}

Variable LuaScriptManager::RunBuffer(const MemBuffer& buffer, int mode)
{
    if (mLuaState == _null)
        return Variable(Variable::sNull);
    // Config buffers never reach the Lua loader and always give null.
    if (IsConfigBuffer(buffer))
    {
        RunConfigBlocks(buffer);
        return Variable(Variable::sNull);
    }
    char chunkName[_CHUNK_NAME_BYTES];
    chunkName[0] = '@';
    StringEncoding::ToUtf8(chunkName + 1, sizeof(chunkName) - 1, buffer.GetName());
    // The buffer's bytes go to the loader directly, with no NUL-terminated copy; the size bounds
    // the read.
    int status = Load(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize(), chunkName);
    Variable result;
    if (!RunLoaded(status, mode, result) && mCallFrameStack.GetLength() > 0)
    {
        // The native call that ran the buffer fails with it when it returns;
        // outside any native call the error was logged and stays there.
        wchar_t text[1024];
        // Keeps at most 1023 characters plus the NUL. A 1500-character error is cut to its first
        // 1023 characters.
        _dword count = mLastError.Length() < 1023 ? mLastError.Length() : 1023;
        memcpy(text, mLastError.Get(), count * sizeof(wchar_t));
        text[count] = 0;
        RaiseError(StringPtr(text));
    }
    return result;
}

Variable LuaScriptManager::RunFile(StringPtr path, int mode)
{
    MemBuffer buffer;
    // A missing or empty file gives sInvalid, while a failed run gives sNull.
    if (!ScriptFile::Load(path, buffer) || buffer.GetSize() == 0)
        return Variable(Variable::sInvalid);
    return RunBuffer(buffer, mode);
}

} // namespace Tavro
