// LuaScriptArgs: the inline parts of LuaScriptManager's call protocol. A
// thunk reads where the call's arguments lie once and converts each one here
// without a call into the manager; the GetArg operations run the same
// conversions on one argument. The thunks' call frames, self and common
// Return operations are inline here too.
//
// Numbers are read as lua_tonumber reads them (a text holding a number counts,
// any other value is 0). The narrow integer kinds and int take the nearest
// integer, halves to even, and keep its low bits; long long and unsigned int
// truncate toward zero; unsigned long long keeps values from 2^63 up.
#pragma once

#include <lua.hpp>

#include "Script/LuaScriptManager.h"
#include "Script/ScriptNumber.h"

namespace Tavro
{

// Argument 0 follows the call's self when it has one. Without an open call
// the span is empty.
inline LuaScriptManager::ArgSpan LuaScriptManager::GetArgSpan()
{
    ArgSpan span = {1, 0};
    if (mCallFrameStack.GetLength() == 0)
        return span;
    span.mFirst = mCallFrameStack.Top().mSelf != _null ? 2 : 1;
    span.mTop = lua_gettop(mLuaState);
    return span;
}

inline const MemberClosureRecord* LuaScriptManager::BeginCallOn(lua_State* state)
{
    CallFrame frame = {_null, mLuaState};
    mCallFrameStack.Push(frame);
    mLuaState = state;
    return static_cast<const MemberClosureRecord*>(lua_touserdata(state, lua_upvalueindex(1)));
}

inline const MemberClosureRecord* LuaScriptManager::RecordOfCall(lua_State* L)
{
    if (lua_type(L, lua_upvalueindex(1)) != LUA_TUSERDATA ||
        lua_objlen(L, lua_upvalueindex(1)) != sizeof(MemberClosureRecord))
        return _null;
    const MemberClosureRecord* record =
        static_cast<const MemberClosureRecord*>(lua_touserdata(L, lua_upvalueindex(1)));
    return record->mTag == _MEMBER_TAG ? record : _null;
}

// The class check of bound calls: a member of a class runs only on objects
// of that class (its record's class number, 0 outside a class, against the
// one that every proxy of the class carries).
// The check trusts the closures' records and the proxies' host areas: the
// scripts are the program's own, embedded in it, so what a script could do
// to them through the debug library (debug.setupvalue on a member closure,
// clearing registry tables) is deliberately not guarded against.
inline bool LuaScriptManager::IsOfMembersClass(lua_State* L, const ProxyHostArea* host)
{
    const MemberClosureRecord* record = RecordOfCall(L);
    return record == _null || record->mClass == 0 || host->mClass == record->mClass;
}

inline const ProxyHostArea* LuaScriptManager::GetCallSelf(const MemberClosureRecord* record)
{
    lua_State* L = mLuaState;
    if (lua_type(L, 1) != LUA_TTABLE)
        return _null;
    const ProxyHostArea* host = static_cast<const ProxyHostArea*>(lua_topointer(L, 1));
    if (host == _null || host->mTag != _PROXY_TAG || host->mObject == _null ||
        (record->mClass != 0 && host->mClass != record->mClass))
        return _null;
    mCallFrameStack.Top().mSelf = host->mObject;
    return host;
}

inline bool LuaScriptManager::FinishQuickly(ScriptObject** self)
{
    _dword depth = mCallFrameStack.GetLength();
    if (depth == 0 || mResultOnStack || !mPendingError.IsEmpty() ||
        (mScratch.GetLength() > 0 && mScratch.Top().mDepth == depth))
        return false;
    CallFrame frame = mCallFrameStack.Pop();
    *self = frame.mSelf;
    mRaiseState = frame.mOuter;
    return true;
}

inline int LuaScriptManager::ReturnNumberQuickly(double value)
{
    ScriptObject* self = _null;
    if (!FinishQuickly(&self))
        return ReturnNumber(value);
    lua_pushnumber(mLuaState, value);
    return 1;
}

inline int LuaScriptManager::ReturnBoolQuickly(bool value)
{
    ScriptObject* self = _null;
    if (!FinishQuickly(&self))
        return ReturnBool(value);
    lua_pushboolean(mLuaState, value ? 1 : 0);
    return 1;
}

// A thunk's self is the proxy in argument 1, whose host area GetCallSelf
// gave: given back as it is while it still leads to the object; nil when
// the member deleted (or unbound) its object, whose address may already
// belong to another.
inline int LuaScriptManager::ReturnVoidQuickly(const ProxyHostArea* host)
{
    ScriptObject* self = _null;
    if (!FinishQuickly(&self))
        return ReturnVoid();
    if (self == _null)
        return 0;
    if (host->mObject == self)
        lua_pushvalue(mLuaState, 1);
    else
        lua_pushnil(mLuaState);
    return 1;
}

// host: the host area of the proxy in argument 1, which stays on the call's
// stack (scripts cannot change a native call's stack); deleting the object
// cleared the proxy's pointer.
inline bool LuaScriptManager::KeepSelf(const ProxyHostArea* host, ScriptObject* self)
{
    if (host->mObject == self)
        return true;
    mCallFrameStack.Top().mSelf = _null;
    return false;
}

inline int LuaScriptManager::ArgIndex(int index)
{
    return GetArgSpan().SlotOf(index);
}

inline long long LuaScriptManager::ArgRoundedAt(int slot)
{
    return slot != 0 ? ScriptNumber::Round(lua_tonumber(mLuaState, slot)) : 0;
}

inline double LuaScriptManager::ArgNumberAt(int slot)
{
    return slot != 0 ? lua_tonumber(mLuaState, slot) : 0.0;
}

inline void LuaScriptManager::ReadArg(int slot, bool& value)
{
    value = slot != 0 && lua_toboolean(mLuaState, slot) != 0;
}

inline void LuaScriptManager::ReadArg(int slot, char& value) { value = (char) (_byte) ArgRoundedAt(slot); }
inline void LuaScriptManager::ReadArg(int slot, _byte& value) { value = (_byte) ArgRoundedAt(slot); }
inline void LuaScriptManager::ReadArg(int slot, short& value) { value = (short) (_word) ArgRoundedAt(slot); }
inline void LuaScriptManager::ReadArg(int slot, _word& value) { value = (_word) ArgRoundedAt(slot); }
inline void LuaScriptManager::ReadArg(int slot, wchar_t& value) { value = (wchar_t) (_word) ArgRoundedAt(slot); }
inline void LuaScriptManager::ReadArg(int slot, int& value) { value = (int) (_dword) ArgRoundedAt(slot); }

inline void LuaScriptManager::ReadArg(int slot, _dword& value)
{
    value = (_dword) ScriptNumber::Truncate(ArgNumberAt(slot));
}

inline void LuaScriptManager::ReadArg(int slot, long long& value)
{
    value = ScriptNumber::Truncate(ArgNumberAt(slot));
}

inline void LuaScriptManager::ReadArg(int slot, _qword& value)
{
    value = ScriptNumber::TruncateUnsigned(ArgNumberAt(slot));
}

inline void LuaScriptManager::ReadArg(int slot, float& value) { value = (float) ArgNumberAt(slot); }
inline void LuaScriptManager::ReadArg(int slot, double& value) { value = ArgNumberAt(slot); }
inline void LuaScriptManager::ReadArg(int slot, StringPtr& value) { value = ArgStringAt(slot); }
inline void LuaScriptManager::ReadArg(int slot, String& value) { value.Assign(ArgStringAt(slot)); }

inline void LuaScriptManager::ReadArg(int slot, ScriptObject*& value)
{
    value = slot != 0 ? ProxyObject(mLuaState, slot) : _null;
}

} // namespace Tavro
