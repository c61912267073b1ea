// Values between scripts and Variable: the two conversions, the text form
// of a value, and the value operations built on them.
#include <lua.hpp>
#include <stdio.h>
#include <string.h>

#include "Common/StringEncoding.h"
#include "Script/LuaScriptArgs.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptNumber.h"
#include "Script/ScriptText.h"

namespace Tavro
{

namespace
{

const _dword _NAME_BYTES = 1024;   // UTF-8 names, with the NUL
const _dword _NAME_UNITS = 1024;   // UTF-16 names, with the NUL
const _dword _TEXT_UNITS = 1024;   // text forms before they need a block of their own

int AbsoluteIndex(lua_State* L, int index)
{
    return (index < 0 && index > LUA_REGISTRYINDEX) ? lua_gettop(L) + index + 1 : index;
}

// Pushes the key of a table member: its number key or its UTF-8 name.
void PushMemberKey(lua_State* L, const Variable& child)
{
    if (child.mHasNumberKey)
    {
        lua_pushnumber(L, child.mNumberKey);
        return;
    }
    char name[_NAME_BYTES];
    StringEncoding::ToUtf8(name, sizeof(name), StringPtr(child.mName));
    lua_pushstring(L, name);
}

void PushText(lua_State* L, StringPtr text)
{
    char buffer[_NAME_BYTES];
    _dword length = 0;
    char* utf8 = ScriptText::ToUtf8(text, buffer, sizeof(buffer), &length);
    lua_pushlstring(L, utf8 != _null ? utf8 : "", length);
    ScriptText::ReleaseText(utf8, buffer);
}

// The string at the top of the stack as a node's text.
void SetNodeText(lua_State* L, Variable& node, int index)
{
    size_t size = 0;
    const char* text = lua_tolstring(L, index, &size);
    wchar_t buffer[_TEXT_UNITS];
    wchar_t* wide = ScriptText::ToWide(text, size, buffer, _TEXT_UNITS);
    node.SetString(StringPtr(wide));
    ScriptText::ReleaseText(wide, buffer);
}

// Integer conversion into a narrow type: rounded, then cut to the width.
void StoreRounded(Variable& target, double number)
{
    _qword bits = (_qword) ScriptNumber::Round(number);
    target.mValue.mRaw = 0;
    switch (target.mType)
    {
    case _TYPE_CHAR:   target.mValue.mChar = (_word) bits; break;
    case _TYPE_INT8:   target.mValue.mInt8 = (signed char) (_byte) bits; break;
    case _TYPE_INT16:  target.mValue.mInt16 = (short) (_word) bits; break;
    case _TYPE_INT32:  target.mValue.mInt32 = (int) (_dword) bits; break;
    case _TYPE_UINT8:  target.mValue.mUint8 = (_byte) bits; break;
    case _TYPE_UINT16: target.mValue.mUint16 = (_word) bits; break;
    default: break;
    }
}

// True when the userdata at index has the metatable of strings (a data
// block that carries bytes).
bool IsByteBlock(lua_State* L, int index)
{
    int top = lua_gettop(L);
    bool same = false;
    if (lua_getmetatable(L, index))
    {
        lua_pushliteral(L, "");
        if (lua_getmetatable(L, -1))
            same = lua_rawequal(L, -1, -3) != 0;
    }
    lua_settop(L, top);
    return same;
}

int CallToString(lua_State* L)
{
    // Function and value are the arguments; one result. A script that finds
    // this function (debug.getinfo) may give it fewer.
    lua_settop(L, 2);
    lua_call(L, 1, 1);
    return 1;
}

} // namespace

// ---------------------------------------------------------------- node to script value

void LuaScriptManager::PushVariable(const Variable& node, ScriptObject* owner)
{
    PushNode(node, owner, 0);
}

void LuaScriptManager::PushNode(const Variable& node, ScriptObject* owner, int depth)
{
    lua_State* L = mLuaState;
    if (depth >= _MAX_VALUE_DEPTH || !lua_checkstack(L, 4))
    {
        lua_pushnil(L);
        return;
    }
    const Array<Variable*>& children = node.mChildren;
    if (node.IsArray())
    {
        lua_createtable(L, (int) children.GetLength(), 0);
        for (_dword i = 0; i < children.GetLength(); i++)
        {
            PushNode(*children[i], owner, depth + 1);
            lua_rawseti(L, -2, (int) i + 1);
        }
        return;
    }
    if (node.IsTable())
    {
        lua_createtable(L, 0, (int) children.GetLength());
        for (_dword i = 0; i < children.GetLength(); i++)
        {
            PushMemberKey(L, *children[i]);
            PushNode(*children[i], owner, depth + 1);
            lua_rawset(L, -3);
        }
        return;
    }
    const VariableValue& value = node.mValue;
    switch (node.mType)
    {
    case _TYPE_BOOL:   lua_pushboolean(L, value.mBool != 0); break;
    case _TYPE_CHAR:   lua_pushnumber(L, value.mChar); break;
    case _TYPE_INT8:   lua_pushnumber(L, value.mInt8); break;
    case _TYPE_INT16:  lua_pushnumber(L, value.mInt16); break;
    case _TYPE_INT32:  lua_pushnumber(L, value.mInt32); break;
    case _TYPE_INT64:  lua_pushnumber(L, (double) value.mInt64); break;
    case _TYPE_UINT8:  lua_pushnumber(L, value.mUint8); break;
    case _TYPE_UINT16: lua_pushnumber(L, value.mUint16); break;
    case _TYPE_UINT32: lua_pushnumber(L, value.mUint32); break;
    case _TYPE_UINT64: lua_pushnumber(L, (double) value.mUint64); break;
    case _TYPE_FLOAT:  lua_pushnumber(L, value.mFloat); break;
    case _TYPE_DOUBLE: lua_pushnumber(L, value.mDouble); break;
    case _TYPE_BUFFER:
        lua_pushlstring(L, value.mBuffer != _null ? (const char*) value.mBuffer : "",
                        value.mBuffer != _null ? node.mBufferSize : 0);
        break;
    case _TYPE_STRING: PushText(L, node.GetString()); break;
    case _TYPE_OBJECT:
    {
        ScriptObject* object = static_cast<ScriptObject*>(value.mObject);
        PushProxy(object);
        DropHostHold(object);
        break;
    }
    case _TYPE_FUNCTION: PushFunction(value.mUint64, owner); break;
    default: lua_pushnil(L); break;
    }
}

// A registry reference, or a function kept in the owner's proxy under the
// light key equal to the number.
void LuaScriptManager::PushFunction(_qword key, ScriptObject* owner)
{
    lua_State* L = mLuaState;
    if (key > 0 && key <= 0x7FFFFFFF)
        lua_rawgeti(L, LUA_REGISTRYINDEX, (int) key);
    else
        lua_pushnil(L);
    if (lua_isnil(L, -1) && owner != _null && key != 0)
    {
        lua_pop(L, 1);
        PushProxy(owner);
        if (lua_istable(L, -1))
        {
            lua_pushlightuserdata(L, (void*) (uintptr_t) key);
            lua_rawget(L, -2);
            lua_remove(L, -2);
        }
    }
    TAVRO_ASSERT(lua_type( mLuaState, -1 ) == LUA_TFUNCTION);
}

// ---------------------------------------------------------------- script value to node

void LuaScriptManager::ToVariable(Variable& target, int index)
{
    const void* path[_MAX_VALUE_DEPTH];
    ConvertValue(target, AbsoluteIndex(mLuaState, index), 0, path);
}

void LuaScriptManager::ConvertValue(Variable& target, int index, int depth, const void** path)
{
    lua_State* L = mLuaState;
    if (target.IsShared())
        return;
    int kind = lua_type(L, index);
    switch (target.mType)
    {
    case _TYPE_NONE:
        break;
    case _TYPE_BOOL:
        target.mValue.mRaw = 0;
        target.mValue.mBool = lua_toboolean(L, index) ? 1 : 0;
        return;
    case _TYPE_CHAR:
    case _TYPE_INT8:
    case _TYPE_INT16:
    case _TYPE_INT32:
    case _TYPE_UINT8:
    case _TYPE_UINT16:
        StoreRounded(target, lua_tonumber(L, index));
        return;
    case _TYPE_INT64:
        target.mValue.mInt64 = ScriptNumber::Truncate(lua_tonumber(L, index));
        return;
    case _TYPE_UINT64:
        target.mValue.mUint64 = ScriptNumber::TruncateUnsigned(lua_tonumber(L, index));
        return;
    case _TYPE_UINT32:
        target.mType = _TYPE_INT64;
        target.mValue.mRaw = (_dword) ScriptNumber::Truncate(lua_tonumber(L, index));
        return;
    case _TYPE_FLOAT:
        target.mValue.mRaw = 0;
        target.mValue.mFloat = (float) lua_tonumber(L, index);
        return;
    case _TYPE_DOUBLE:
        target.mValue.mDouble = lua_tonumber(L, index);
        return;
    case _TYPE_BUFFER:
        if (kind == LUA_TSTRING || kind == LUA_TNUMBER)
        {
            lua_pushvalue(L, index);  // numbers are converted on a copy
            size_t size = 0;
            const char* bytes = lua_tolstring(L, -1, &size);
            target.SetBuffer(bytes, (_dword) size);
            lua_pop(L, 1);
        }
        else
        {
            target.SetBuffer(_null, 0);
        }
        return;
    case _TYPE_STRING:
    {
        wchar_t buffer[_TEXT_UNITS];
        wchar_t* text = ValueToText(index, buffer);
        target.SetString(StringPtr(text));
        ScriptText::ReleaseText(text, buffer);
        return;
    }
    case _TYPE_OBJECT:
        target.mValue.mRaw = 0;
        target.mValue.mObject = ProxyObject(L, index);
        return;
    default:
        return;  // invalid, function, table and array targets stay as they are
    }

    // A target without a type takes the value's.
    switch (kind)
    {
    case LUA_TBOOLEAN:
        target.mType = _TYPE_BOOL;
        target.mValue.mRaw = 0;
        target.mValue.mBool = lua_toboolean(L, index) ? 1 : 0;
        break;
    case LUA_TNUMBER:
        target.mType = _TYPE_DOUBLE;
        target.mValue.mDouble = lua_tonumber(L, index);
        break;
    case LUA_TSTRING:
        target.mType = _TYPE_STRING;
        target.mValue.mRaw = 0;
        SetNodeText(L, target, index);
        break;
    case LUA_TLIGHTUSERDATA:
        // Only the address of a bound object is an object; other light
        // pointers are not.
        if (IsBoundObject(lua_touserdata(L, index)))
        {
            target.mType = _TYPE_OBJECT;
            target.mValue.mRaw = 0;
            target.mValue.mObject = lua_touserdata(L, index);
        }
        break;
    case LUA_TFUNCTION:
        target.mType = _TYPE_FUNCTION;
        target.mValue.mRaw = 0;
        lua_pushvalue(L, index);
        target.mValue.mFunction = luaL_ref(L, LUA_REGISTRYINDEX);
        break;
    case LUA_TUSERDATA:
        if (IsByteBlock(L, index))
        {
            target.mType = _TYPE_BUFFER;
            target.mValue.mRaw = 0;
            target.SetBuffer(lua_touserdata(L, index), (_dword) lua_objlen(L, index));
        }
        break;
    case LUA_TTABLE:
    {
        ScriptObject* object = _null;
        if (IsProxy(L, index, &object))
        {
            target.mType = _TYPE_OBJECT;
            target.mValue.mRaw = 0;
            target.mValue.mObject = object;
        }
        else
        {
            TableToVariable(target, index, depth, path);
        }
        break;
    }
    default:
        break;  // nil, other data blocks and coroutines
    }
}

void LuaScriptManager::TableToVariable(Variable& target, int index, int depth, const void** path)
{
    lua_State* L = mLuaState;
    const void* self = lua_topointer(L, index);
    if (depth >= _MAX_VALUE_DEPTH || !lua_checkstack(L, 8))
        return;
    for (int i = 0; i < depth; i++)
    {
        if (path[i] == self)
            return;  // a table inside itself stays empty
    }
    path[depth] = self;

    size_t length = lua_objlen(L, index);
    bool isArray = false;
    if (length > 0)
    {
        size_t entries = 0;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            lua_pop(L, 1);
            if (++entries > length)
            {
                lua_pop(L, 1);
                break;
            }
        }
        isArray = entries <= length && length < 0xFFFFFFFFu;
    }

    String name(target.mName);
    if (isArray)
    {
        target.Reset(StringPtr(name), _TYPE_ARRAY);
        target.AddElements((_dword) length);
        for (_dword i = 0; i < target.mChildren.GetLength(); i++)
        {
            lua_rawgeti(L, index, (int) i + 1);
            ConvertValue(*target.mChildren[i], lua_gettop(L), depth + 1, path);
            lua_pop(L, 1);
        }
        return;
    }

    target.Reset(StringPtr(name), _TYPE_TABLE);
    // The keys are listed first: a key's text form may run script code that
    // changes the table, and a traversal whose key is gone would raise.
    lua_newtable(L);
    int keys = lua_gettop(L);
    int count = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_rawseti(L, keys, ++count);
    }
    for (int i = 1; i <= count; i++)
    {
        lua_rawgeti(L, keys, i);
        Variable* child = NewMember(-1);
        lua_rawget(L, index);
        if (child != _null)
        {
            target.mChildren.Add(child);
            ConvertValue(*child, lua_gettop(L), depth + 1, path);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// A new member named after the key at index (kept unchanged for the
// traversal): a string as it is, a number in the engine's text form (and as
// the number key), anything else by its text form; at most 1023 units.
Variable* LuaScriptManager::NewMember(int keyIndex)
{
    lua_State* L = mLuaState;
    int key = AbsoluteIndex(L, keyIndex);
    wchar_t buffer[_TEXT_UNITS];
    wchar_t* text = ValueToText(key, buffer);
    wchar_t name[_NAME_UNITS];
    _dword length = WideTextLength(text);
    if (length > _NAME_UNITS - 1)
        length = _NAME_UNITS - 1;
    memcpy(name, text, length * sizeof(wchar_t));
    name[length] = 0;
    ScriptText::ReleaseText(text, buffer);

    Variable* child = new Variable(StringPtr(name), _TYPE_NONE);
    if (child != _null && lua_type(L, key) == LUA_TNUMBER)
    {
        child->mNumberKey = lua_tonumber(L, key);
        child->mHasNumberKey = true;
    }
    return child;
}

// ---------------------------------------------------------------- text form

wchar_t* LuaScriptManager::ValueToText(int index, wchar_t* buffer)
{
    lua_State* L = mLuaState;
    index = AbsoluteIndex(L, index);
    char form[64];
    const char* text = "";
    size_t size = 0;
    bool pushed = false;
    switch (lua_type(L, index))
    {
    case LUA_TSTRING:
    case LUA_TNUMBER:
        lua_pushvalue(L, index);  // numbers are converted on a copy
        text = lua_tolstring(L, -1, &size);
        pushed = true;
        break;
    case LUA_TNIL:
        text = "nil";
        break;
    case LUA_TBOOLEAN:
        text = lua_toboolean(L, index) ? "true" : "false";
        break;
    case LUA_TTABLE:
        if (CallToStringOf(index))
        {
            text = lua_tolstring(L, -1, &size);
            pushed = true;
            break;
        }
        snprintf(form, sizeof(form), "table: 0x%016llX", (unsigned long long) (uintptr_t) lua_topointer(L, index));
        text = form;
        break;
    case LUA_TFUNCTION:
        snprintf(form, sizeof(form), "function: 0x%016llX",
                 (unsigned long long) (uintptr_t) lua_topointer(L, index));
        text = form;
        break;
    default:
        break;
    }
    if (size == 0)
        size = strlen(text);
    wchar_t* result = ScriptText::ToWide(text, size, buffer, _TEXT_UNITS);
    if (pushed)
        lua_pop(L, 1);
    if (result == _null)
    {
        buffer[0] = 0;
        result = buffer;
    }
    return result;
}

// Calls the "__tostring" function of the table at index in protected mode;
// true with its text result on the stack, false (stack unchanged) when there
// is no such function, it fails or it gives no text.
bool LuaScriptManager::CallToStringOf(int index)
{
    lua_State* L = mLuaState;
    if (mNativeDepth >= _MAX_NATIVE_DEPTH || !lua_getmetatable(L, index))
        return false;
    lua_pushliteral(L, "__tostring");
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (lua_type(L, -1) != LUA_TFUNCTION)
    {
        lua_pop(L, 1);
        return false;
    }
    lua_pushcfunction(L, CallToString);
    lua_insert(L, -2);
    lua_pushvalue(L, index);
    mNativeDepth++;
    int status = lua_pcall(L, 2, 1, 0);
    mNativeDepth--;
    if (status != 0 || lua_type(L, -1) != LUA_TSTRING)
    {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- value operations

bool LuaScriptManager::PushValueTable(ScriptObject* object)
{
    if (object == _null)
        lua_pushvalue(mLuaState, LUA_GLOBALSINDEX);
    else
        PushProxy(object);
    return lua_istable(mLuaState, -1);
}

void LuaScriptManager::SetValue(ScriptObject* object, const char* name, const Variable& value)
{
    if (mLuaState == _null || name == _null)
        return;
    struct Work
    {
        ScriptObject*   mObject;
        const char*     mName;
        const Variable* mValue;
    } work = {object, name, &value};
    // A text too long for the engine's memory fails here, reported.
    RunProtected(
        [](LuaScriptManager* manager, void* context) {
            Work* work = static_cast<Work*>(context);
            lua_State* L = manager->mLuaState;
            if (!manager->PushValueTable(work->mObject))
                return 0;
            lua_pushstring(L, work->mName);
            manager->PushVariable(*work->mValue, _null);
            lua_rawset(L, -3);
            return 0;
        },
        &work, 0, 0);
}

void LuaScriptManager::SetValueW(ScriptObject* object, StringPtr name, const Variable& value)
{
    char utf8[_NAME_BYTES];
    StringEncoding::ToUtf8(utf8, sizeof(utf8), name);
    SetValue(object, utf8, value);
}

namespace
{

// An ordinary read of table[key] in protected mode; missing arguments are
// nil (a script may call it through debug.getinfo).
int ReadField(lua_State* L)
{
    lua_settop(L, 2);
    lua_gettable(L, 1);
    return 1;
}

} // namespace

Variable LuaScriptManager::GetValue(ScriptObject* object, const char* name)
{
    Variable result;
    if (mLuaState == _null || name == _null)
        return result;
    struct Work
    {
        ScriptObject* mObject;
        const char*   mName;
        Variable*     mResult;
    } work = {object, name, &result};
    bool done = RunProtected(
        [](LuaScriptManager* manager, void* context) {
            Work* work = static_cast<Work*>(context);
            lua_State* L = manager->mLuaState;
            lua_pushcfunction(L, ReadField);
            if (!manager->PushValueTable(work->mObject))
                return 0;
            lua_pushstring(L, work->mName);
            int status = manager->ProtectedCall(2);
            if (status != 0)
            {
                manager->ReportError(status);
                manager->LogLastError();
            }
            else
            {
                manager->ToVariable(*work->mResult, -1);
            }
            return 0;
        },
        &work, 0, 0);
    if (!done)
        return Variable();
    return result;
}

Variable LuaScriptManager::GetValueW(ScriptObject* object, StringPtr name)
{
    char utf8[_NAME_BYTES];
    StringEncoding::ToUtf8(utf8, sizeof(utf8), name);
    return GetValue(object, utf8);
}

void LuaScriptManager::GetArgVariable(Variable& target, int index)
{
    int slot = ArgIndex(index);
    if (slot == 0)
        return;
    lua_pushvalue(mLuaState, slot);
    ConvertTop(target);
}

int LuaScriptManager::ReturnVariable(const Variable& value)
{
    ScriptObject* self = _null;
    if (!FinishCall(&self))
        return 0;
    PushVariable(value, self);
    return 1;
}

} // namespace Tavro
