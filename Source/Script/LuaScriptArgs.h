// LuaScriptArgs: the inline argument reads of LuaScriptManager's call
// protocol. A thunk reads where the call's arguments lie once and converts
// each one here without a call into the manager; the GetArg operations run
// the same conversions on one argument.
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

inline void* LuaScriptManager::BeginCallOn(lua_State* state)
{
    CallFrame frame = {_null, mLuaState};
    mCallFrameStack.Push(frame);
    mLuaState = state;
    if (lua_type(state, lua_upvalueindex(1)) != LUA_TLIGHTUSERDATA)
        return _null;
    return lua_touserdata(state, lua_upvalueindex(1));
}

// Argument 1 stays the proxy that GetSelf found (scripts cannot change a
// native call's stack), but deleting the object cleared the proxy's pointer.
inline bool LuaScriptManager::KeepSelf(ScriptObject* self)
{
    if (static_cast<const ProxyHostArea*>(lua_topointer(mLuaState, 1))->mObject == self)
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
