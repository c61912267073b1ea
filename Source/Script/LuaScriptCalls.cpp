// The call protocol of bound members: call frames, typed arguments and
// results, pending errors; and the functions that native code keeps and
// calls.
//
// A script error is raised (lua_error) only from frames that hold no C++
// objects with destructors: on Windows x64 the error unwinds through our
// frames without running them.
#include <lua.hpp>
#include <stdlib.h>
#include <string.h>

#include "Common/Log.h"
#include "Common/Memory.h"
#include "Script/LuaScriptArgs.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptNumber.h"
#include "Script/ScriptText.h"

namespace Tavro
{

// ---------------------------------------------------------------- frames

void* LuaScriptManager::BeginCall(void* key, _dword, _dword, _dword)
{
    CallFrame frame = {_null, mLuaState};
    mCallFrameStack.Push(frame);
    if (key != _null)
        return key;
    lua_State* L = mLuaState;
    if (const MemberClosureRecord* record = RecordOfCall(L))
        return record->mMember;
    if (lua_type(L, lua_upvalueindex(1)) != LUA_TLIGHTUSERDATA)
        return _null;
    return lua_touserdata(L, lua_upvalueindex(1));
}

ScriptObject* LuaScriptManager::GetSelf(_dword, bool peek)
{
    lua_State* L = mLuaState;
    const ProxyHostArea* host = lua_type(L, 1) == LUA_TTABLE
                                    ? static_cast<const ProxyHostArea*>(lua_topointer(L, 1)) : _null;
    ScriptObject* object = host != _null && host->mTag == _PROXY_TAG ? host->mObject : _null;
    // A member of one class never runs on an object of another.
    if (object != _null && mCallFrameStack.GetLength() > 0 && !IsOfMembersClass(L, host))
        object = _null;
    if (peek)
        return object;
    if (mCallFrameStack.GetLength() == 0)
        return _null;
    mCallFrameStack.Top().mSelf = object;
    return object;
}

void LuaScriptManager::ReleaseScratchTop()
{
    CallScratchEntry entry = mScratch.Pop();
    if (entry.mKind == _SCRATCH_RING)
        ReturnRingBuffer(entry.mText);
    else
        free(entry.mText);
}

void LuaScriptManager::RestoreCallDepth(_dword frames, _dword scratch)
{
    while (mScratch.GetLength() > scratch)
        ReleaseScratchTop();
    // Calls that an error ended: the state current before them is again.
    while (mCallFrameStack.GetLength() > frames)
        mLuaState = mCallFrameStack.Pop().mOuter;
    if (mResultOnStack && mResultDepth > frames)
        mResultOnStack = 0;
}

void LuaScriptManager::ReleaseScratchOf(_dword depth)
{
    while (mScratch.GetLength() > 0 && mScratch.Top().mDepth == depth)
        ReleaseScratchTop();
}

// Inline: every Return operation runs it.
inline bool LuaScriptManager::FinishFrame(ScriptObject** self, bool* resultLeft)
{
    _dword depth = mCallFrameStack.GetLength();
    if (mScratch.GetLength() > 0)
        ReleaseScratchOf(depth);
    if (depth == 0)
    {
        ReportAssertion(L"mLength > 0", TAVRO_WIDE_TEXT(__FILE__), __LINE__);
        return false;
    }
    bool left = mResultOnStack && mResultDepth == depth;
    if (mResultOnStack && mResultDepth >= depth)
        mResultOnStack = 0;
    if (resultLeft != _null)
        *resultLeft = left;
    CallFrame frame = mCallFrameStack.Pop();
    if (self != _null)
        *self = frame.mSelf;
    mRaiseState = frame.mOuter;
    return true;
}

bool LuaScriptManager::FinishCall(ScriptObject** self)
{
    if (!FinishFrame(self, _null))
        return false;
    RaisePendingError();
    return true;
}

// Raises the pending error as a script error; returns only when there is
// none. Nothing with a destructor is alive in this frame when it raises.
void LuaScriptManager::RaisePendingError()
{
    if (mPendingError.IsEmpty())
        return;
    lua_State* L = mLuaState;
    _dword length = 0;
    char* text = ScriptText::ToUtf8(StringPtr(mPendingError), _null, 0, &length);
    mPendingError.Assign(StringPtr());
    PushSpilledText(text, length);
    // The error leaves the call: the state current before it is again.
    mLuaState = mRaiseState;
    lua_error(L);
}

void LuaScriptManager::PushSpilledText(char* text, _dword length)
{
    FreeSpilledText();
    mSpilledText = text;
    lua_pushlstring(mLuaState, text != _null ? text : "", text != _null ? length : 0);
    FreeSpilledText();
}

void LuaScriptManager::FreeSpilledText()
{
    if (mSpilledText != _null)
    {
        free(mSpilledText);
        mSpilledText = _null;
    }
}

void LuaScriptManager::RaiseError(StringPtr text)
{
    mPendingError.Assign(text);
}

// ---------------------------------------------------------------- arguments

int LuaScriptManager::GetArgCount()
{
    ArgSpan span = GetArgSpan();
    int count = span.mTop - span.mFirst + 1;
    return count > 0 ? count : 0;
}

namespace
{

// The single-argument reads, over the conversions a thunk uses.
template <typename T>
inline T ReadOne(LuaScriptManager* manager, int slot)
{
    T value;
    manager->ReadArg(slot, value);
    return value;
}

} // namespace

bool LuaScriptManager::GetArgBool(int index) { return ReadOne<bool>(this, ArgIndex(index)); }
wchar_t LuaScriptManager::GetArgWChar(int index) { return ReadOne<wchar_t>(this, ArgIndex(index)); }
char LuaScriptManager::GetArgChar(int index) { return ReadOne<char>(this, ArgIndex(index)); }
short LuaScriptManager::GetArgShort(int index) { return ReadOne<short>(this, ArgIndex(index)); }
int LuaScriptManager::GetArgInt(int index) { return ReadOne<int>(this, ArgIndex(index)); }
long long LuaScriptManager::GetArgInt64(int index) { return ReadOne<long long>(this, ArgIndex(index)); }
_byte LuaScriptManager::GetArgUChar(int index) { return ReadOne<_byte>(this, ArgIndex(index)); }
_word LuaScriptManager::GetArgUShort(int index) { return ReadOne<_word>(this, ArgIndex(index)); }
_dword LuaScriptManager::GetArgUInt(int index) { return ReadOne<_dword>(this, ArgIndex(index)); }
_qword LuaScriptManager::GetArgUInt64(int index) { return ReadOne<_qword>(this, ArgIndex(index)); }
float LuaScriptManager::GetArgFloat(int index) { return ReadOne<float>(this, ArgIndex(index)); }
double LuaScriptManager::GetArgDouble(int index) { return ReadOne<double>(this, ArgIndex(index)); }
StringPtr LuaScriptManager::GetArgString(int index) { return ArgStringAt(ArgIndex(index)); }
ScriptObject* LuaScriptManager::GetArgObject(int index) { return ReadOne<ScriptObject*>(this, ArgIndex(index)); }

bool LuaScriptManager::IsArgText(int index)
{
    int slot = ArgIndex(index);
    return slot != 0 && lua_type(mLuaState, slot) == LUA_TSTRING;
}

// A buffer of the free-buffer ring, taken out of it (a new one when the ring
// is empty); null when no memory is left.
wchar_t* LuaScriptManager::TakeRingBuffer()
{
    if (mFreeBuffers.GetLength() == 0)
        return static_cast<wchar_t*>(Memory::Allocate(_SCRATCH_RING * sizeof(wchar_t)));
    wchar_t* buffer = mFreeBuffers.Front();
    mFreeBuffers.Dequeue();
    return buffer;
}

// Puts a buffer back into the ring, or frees it when the ring cannot grow.
void LuaScriptManager::ReturnRingBuffer(wchar_t* buffer)
{
    if (!mFreeBuffers.Enqueue(buffer))
        Memory::Free(buffer);
}

// The text of the value in the slot, in a scratch buffer of the innermost
// call that lives until the call finishes. The buffer leaves the ring before
// the conversion runs: a "__tostring" may call members that take buffers of
// their own, and none of them may be handed this one.
StringPtr LuaScriptManager::ArgStringAt(int slot)
{
    if (slot == 0)
        return StringPtr();
    wchar_t* buffer = TakeRingBuffer();
    if (buffer == _null)
        return StringPtr();
    wchar_t* text = ValueToText(slot, buffer);
    CallScratchEntry entry = {text, mCallFrameStack.GetLength(), 0};
    if (text == buffer)
        entry.mKind = _SCRATCH_RING;
    else
        ReturnRingBuffer(buffer);
    if (!mScratch.Push(entry))
    {
        if (entry.mKind == _SCRATCH_RING)
            ReturnRingBuffer(text);
        else
            free(text);
        return StringPtr();
    }
    return StringPtr(text);
}

// ---------------------------------------------------------------- results

int LuaScriptManager::ReturnVoid()
{
    ScriptObject* self = _null;
    bool resultLeft = false;
    if (!FinishFrame(&self, &resultLeft))
        return 0;
    RaisePendingError();
    if (self != _null)
    {
        PushSelfProxy(self);
        return 1;
    }
    return resultLeft ? 1 : 0;
}

// The proxy of a finished call's self: argument 1, where GetSelf found it,
// pushed again while it still leads to the object; else nil: the object was
// unbound or deleted meanwhile, and its address may already belong to
// another object.
void LuaScriptManager::PushSelfProxy(ScriptObject* self)
{
    lua_State* L = mLuaState;
    if (mWeakCacheRef != 0 && lua_type(L, 1) == LUA_TTABLE)
    {
        const ProxyHostArea* host = static_cast<const ProxyHostArea*>(lua_topointer(L, 1));
        if (host != _null && host->mTag == _PROXY_TAG && host->mObject == self)
        {
            lua_pushvalue(L, 1);
            return;
        }
    }
    lua_pushnil(L);
}

int LuaScriptManager::ReturnNumber(double value)
{
    if (!FinishCall(_null))
        return 0;
    lua_pushnumber(mLuaState, value);
    return 1;
}

int LuaScriptManager::ReturnBool(bool value)
{
    if (!FinishCall(_null))
        return 0;
    lua_pushboolean(mLuaState, value ? 1 : 0);
    return 1;
}

int LuaScriptManager::ReturnWChar(wchar_t value)
{
    return ReturnNumber((_word) value);
}

int LuaScriptManager::ReturnChar(char value)
{
    return ReturnNumber((signed char) value);
}

int LuaScriptManager::ReturnShort(short value)
{
    return ReturnNumber(value);
}

int LuaScriptManager::ReturnInt(int value)
{
    return ReturnNumber(value);
}

int LuaScriptManager::ReturnInt64(long long value)
{
    return ReturnNumber((double) value);
}

int LuaScriptManager::ReturnUChar(_byte value)
{
    return ReturnNumber(value);
}

int LuaScriptManager::ReturnUShort(_word value)
{
    return ReturnNumber(value);
}

int LuaScriptManager::ReturnUInt(_dword value)
{
    return ReturnNumber(value);
}

int LuaScriptManager::ReturnUInt64(_qword value)
{
    return ReturnNumber((double) value);
}

int LuaScriptManager::ReturnFloat(float value)
{
    return ReturnNumber(value);
}

int LuaScriptManager::ReturnDouble(double value)
{
    return ReturnNumber(value);
}

int LuaScriptManager::ReturnString(StringPtr value)
{
    // The text may be one of the call's own arguments: convert it before the
    // call's texts are released.
    if (mReturnBuffer == _null)
        mReturnBuffer = static_cast<char*>(Memory::Allocate(_RETURN_BUFFER));
    _dword length = 0;
    char* text = ScriptText::ToUtf8(value, mReturnBuffer, mReturnBuffer != _null ? _RETURN_BUFFER : 0, &length);
    if (!FinishFrame(_null, _null))
    {
        ScriptText::ReleaseText(text, mReturnBuffer);
        return 0;
    }
    if (text != _null && text == mReturnBuffer)
        lua_pushlstring(mLuaState, text, length);
    else
        PushSpilledText(text, length);
    RaisePendingError();
    return 1;
}

int LuaScriptManager::ReturnObject(ScriptObject* value)
{
    if (!FinishCall(_null))
        return 0;
    PushProxy(value);
    DropHostHold(value);
    return 1;
}

// ---------------------------------------------------------------- kept functions

int LuaScriptManager::CreateFunctionRef(void* member, ScriptFunction entry)
{
    lua_State* L = mLuaState;
    if (L == _null || entry == _null)
        return 0;
    // A member of the open class carries its class, as its methods do.
    int classIndex = mClassName != _null && PushOpenClass() ? lua_gettop(L) : 0;
    PushMemberClosure(member, entry, classIndex);
    if (classIndex != 0)
        lua_remove(L, classIndex);
    if (mProfiling)
        AddNativeProfileRecord(member, mClassName, "__call", _null);
    return RefTop();
}

int LuaScriptManager::RefArgFunction(int index)
{
    int slot = ArgIndex(index);
    if (slot == 0 || lua_type(mLuaState, slot) != LUA_TFUNCTION)
        return 0;
    lua_pushvalue(mLuaState, slot);
    return RefTop();
}

ScriptFunctionKey LuaScriptManager::StoreArgFunction(ScriptObject* object, ScriptFunctionKey key, int index)
{
    int slot = ArgIndex(index);
    lua_State* L = mLuaState;
    if (object == _null || slot == 0 || key == 0 || lua_type(L, slot) != LUA_TFUNCTION)
        return 0;
    PushProxy(object);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        return 0;
    }
    lua_pushlightuserdata(L, (void*) key);
    lua_pushvalue(L, slot);
    return RawSetTop() ? key : 0;
}

void LuaScriptManager::ClearObjectFunction(ScriptObject* object, ScriptFunctionKey& key)
{
    lua_State* L = mLuaState;
    if (object != _null && key != 0 && L != _null)
    {
        PushProxy(object);
        if (lua_istable(L, -1))
        {
            // Nil over an existing entry only: a new key would take memory.
            lua_pushlightuserdata(L, (void*) key);
            lua_rawget(L, -2);
            bool stored = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (stored)
            {
                lua_pushlightuserdata(L, (void*) key);
                lua_pushnil(L);
                lua_rawset(L, -3);
            }
        }
        lua_pop(L, 1);
    }
    key = 0;
}

void LuaScriptManager::FreeRef(int& reference)
{
    if (reference != 0 && mLuaState != _null)
        luaL_unref(mLuaState, LUA_REGISTRYINDEX, reference);
    reference = 0;
}

ScriptFunctionKey LuaScriptManager::MoveRefToObject(ScriptObject* object, ScriptFunctionKey key, int reference)
{
    lua_State* L = mLuaState;
    if (L == _null || object == _null || key == 0 || reference == 0)
        return 0;
    PushProxy(object);
    bool stored = false;
    if (lua_istable(L, -1))
    {
        lua_pushlightuserdata(L, (void*) key);
        lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
        stored = RawSetTop();
    }
    else
    {
        lua_pop(L, 1);
    }
    FreeRef(reference);
    return stored ? key : 0;
}

// ---------------------------------------------------------------- calling kept functions

bool LuaScriptManager::PushKeptFunction(ScriptObject* object, ScriptFunctionKey key)
{
    lua_State* L = mLuaState;
    if (L == _null || key == 0)
        return false;
    if (object == _null)
    {
        if (key > 0x7FFFFFFF)
            return false;
        lua_rawgeti(L, LUA_REGISTRYINDEX, (int) key);
    }
    else
    {
        PushProxy(object);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            return false;
        }
        lua_pushlightuserdata(L, (void*) key);
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }
    if (lua_type(L, -1) != LUA_TFUNCTION)
    {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

void LuaScriptManager::CallKept(int nargs, Variable* result)
{
    if (ReportError(ProtectedCall(nargs)))
    {
        LogLastError();
        return;
    }
    if (result != _null)
        ToVariable(*result, -1);
    lua_pop(mLuaState, 1);
}

// A kept function called with count arguments, all of it in protected mode:
// the arguments' conversion may fail for lack of memory.
void LuaScriptManager::CallKeptWith(ScriptObject* object, ScriptFunctionKey key, const Variable* args, _dword count,
                                    Variable* result)
{
    if (mLuaState == _null || key == 0)
        return;
    struct Work
    {
        ScriptObject*     mObject;
        ScriptFunctionKey mKey;
        const Variable*   mArgs;
        _dword            mCount;
        Variable*         mResult;
    } work = {object, key, args, count, result};
    RunProtected(
        [](LuaScriptManager* manager, void* context) {
            Work* work = static_cast<Work*>(context);
            if (!manager->PushKeptFunction(work->mObject, work->mKey))
                return 0;
            if (!lua_checkstack(manager->mLuaState, (int) work->mCount + 2))
                return 0;
            for (_dword i = 0; i < work->mCount; i++)
                manager->PushVariable(work->mArgs[i], _null);
            manager->CallKept((int) work->mCount, work->mResult);
            return 0;
        },
        &work, 0, 0);
}

void LuaScriptManager::CallFunctionWithArgs(ScriptObject* object, ScriptFunctionKey key, const Array<Variable>& args,
                                            Variable* result)
{
    _dword count = args.GetLength();
    CallKeptWith(object, key, count > 0 ? &args[0] : _null, count, result);
}

void LuaScriptManager::CallFunctionWithArg(ScriptObject* object, ScriptFunctionKey key, const Variable& arg,
                                           Variable* result)
{
    CallKeptWith(object, key, &arg, 1, result);
}

void LuaScriptManager::CallFunction(ScriptObject* object, ScriptFunctionKey key, Variable* result)
{
    CallKeptWith(object, key, _null, 0, result);
}

} // namespace Tavro
