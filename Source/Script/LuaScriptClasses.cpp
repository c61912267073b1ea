// Native classes as script types: the class table and the instance
// metatable of a class, its methods, properties and constants, the handlers
// that read, write and print the fields of objects, and global objects.
//
// Property accessors live in the instance metatable under light keys: the
// getter under the address of the engine's interned string of the name, the
// setter under that address with bit 0 set (strings and tables are 8-byte
// aligned, so the bit never belongs to another key). The class's catch-all
// property (the empty name) uses the address of the metatable's host area.
//
// A closure of a class member carries a record (upvalue 1) of the member and
// the number of its class, which every proxy of the class also carries: a
// call whose first argument is an object of another class finds no self.
//
// Nothing in the handlers has a destructor: getters and setters may raise
// script errors through them.
#include <lua.hpp>
#include <stdio.h>
#include <string.h>

#include "Common/Log.h"
#include "Common/Memory.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptText.h"

namespace Tavro
{

_dword LuaScriptManager::sClassCount = 0;

namespace
{

const uintptr_t _SETTER_BIT = 1;

// The light key of an accessor of the property whose key address is given.
void* AccessorKey(const void* address, bool setter)
{
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) | (setter ? _SETTER_BIT : 0));
}

// The accessor of the field key at keyIndex in the metatable at mtIndex:
// the named one, else the catch-all. Pushes it (nil when none); true for the
// catch-all, which also takes the key.
bool PushAccessor(lua_State* L, int mtIndex, int keyIndex, bool setter)
{
    int type = lua_type(L, keyIndex);
    if (type == LUA_TSTRING || type == LUA_TNUMBER)
    {
        // A number key is looked up by its text; the copy keeps the key.
        lua_pushvalue(L, keyIndex);
        lua_tostring(L, -1);
        const void* name = lua_topointer(L, -1);
        lua_pop(L, 1);
        lua_pushlightuserdata(L, AccessorKey(name, setter));
        lua_rawget(L, mtIndex);
        if (lua_isfunction(L, -1))
            return _false;
        lua_pop(L, 1);
    }
    lua_pushlightuserdata(L, AccessorKey(lua_topointer(L, mtIndex), setter));
    lua_rawget(L, mtIndex);
    if (lua_isfunction(L, -1))
        return _true;
    lua_pop(L, 1);
    lua_pushnil(L);
    return _false;
}

char* CopyName(const char* name)
{
    size_t length = strlen(name);
    char* copy = static_cast<char*>(Memory::Allocate(length + 1));
    if (copy != _null)
        memcpy(copy, name, length + 1);
    return copy;
}

} // namespace

// ---------------------------------------------------------------- handlers

// "__index" of objects: (object, key) → the getter's value or nil. Fields,
// methods and constants were found before, raw or through the links.
int LuaScriptManager::IndexObjectField(lua_State* L)
{
    if (!lua_istable(L, 1) || !lua_getmetatable(L, 1))
        return 0;
    int mt = lua_gettop(L);
    bool catchAll = PushAccessor(L, mt, 2, _false);
    if (lua_isnil(L, -1))
        return 1;
    lua_pushvalue(L, 1);
    if (catchAll)
        lua_pushvalue(L, 2);
    lua_call(L, catchAll ? 2 : 1, 1);
    return 1;
}

// "__newindex" of objects: (object, key, value). A setter that gives a
// non-nil result took the value; otherwise it is stored raw, in the object's
// instance table when it has one.
int LuaScriptManager::AssignObjectField(lua_State* L)
{
    if (!lua_istable(L, 1) || !lua_getmetatable(L, 1))
        return 0;
    int mt = lua_gettop(L);
    bool catchAll = PushAccessor(L, mt, 2, _true);
    if (!lua_isnil(L, -1))
    {
        lua_pushvalue(L, 1);
        if (catchAll)
            lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_call(L, catchAll ? 3 : 2, 1);
        if (!lua_isnil(L, -1))
            return 0;
    }
    lua_pop(L, 1);
    // An instance table is the proxy's link, itself linked to the metatable.
    lua_getlink(L, 1);
    int target = 1;
    if (lua_istable(L, -1) && !lua_rawequal(L, -1, mt))
        target = lua_gettop(L);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, target);
    return 0;
}

// "__tostring" of objects: the text that the class's "tostring" method
// gives, else "table: 0x" and the object's address (null once the object
// is gone).
int LuaScriptManager::ObjectToText(lua_State* L)
{
    if (lua_getmetatable(L, 1))
    {
        lua_pushliteral(L, "tostring");
        lua_rawget(L, -2);
        if (lua_isfunction(L, -1))
        {
            lua_pushvalue(L, 1);
            lua_call(L, 1, 1);
            if (lua_type(L, -1) == LUA_TSTRING)
                return 1;
        }
    }
    char text[48];
    snprintf(text, sizeof(text), "table: 0x%016llX", (unsigned long long) (uintptr_t) ProxyObject(L, 1));
    lua_pushstring(L, text);
    return 1;
}

// ---------------------------------------------------------------- registration

bool LuaScriptManager::PushOpenClass()
{
    if (mClassName == _null)
    {
        ReportAssertion(L"mClassName != _null", TAVRO_WIDE_TEXT(__FILE__), __LINE__);
        return _false;
    }
    luaL_getmetatable(mLuaState, mClassName);
    TAVRO_ASSERT(lua_type( mLuaState, -1 ) == LUA_TTABLE);
    if (lua_istable(mLuaState, -1))
        return _true;
    lua_pop(mLuaState, 1);
    return _false;
}

void LuaScriptManager::PushMemberClosure(void* member, ScriptFunction entry, int classIndex)
{
    MemberClosureRecord* record =
        static_cast<MemberClosureRecord*>(lua_newuserdata(mLuaState, sizeof(MemberClosureRecord)));
    record->mTag    = _MEMBER_TAG;
    record->mClass  = classIndex != 0 ? static_cast<const _dword*>(lua_topointer(mLuaState, classIndex))[1] : 0;
    record->mMember = member;
    lua_pushcclosure(mLuaState, entry, 1);
}

void LuaScriptManager::BeginClass(const char* name, ScriptFunction constructor)
{
    lua_State* L = mLuaState;
    if (mClassName != _null)
    {
        ReportAssertion(L"mClassName == _null", TAVRO_WIDE_TEXT(__FILE__), __LINE__);
        EndClass();
    }
    if (L == _null || name == _null || name[0] == 0)
        return;
    mClassName = CopyName(name);
    if (mClassName == _null)
        return;

    // The class table: "new", the class metatable, and the global.
    lua_newtable(L);
    int classTable = lua_gettop(L);
    if (constructor != _null)
    {
        lua_pushliteral(L, "new");
        lua_pushcfunction(L, constructor);
        lua_rawset(L, classTable);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, mClassMetatableRef);
    lua_setmetatable(L, classTable);
    lua_pushstring(L, name);
    lua_pushvalue(L, classTable);
    lua_rawset(L, LUA_GLOBALSINDEX);

    // The instance metatable (the same one when the class is registered
    // again), numbered in word 1 of its host area; word 0 stays 0, so that it
    // never reads as a proxy.
    luaL_newmetatable(L, name);
    int mt = lua_gettop(L);
    _dword* numbers = static_cast<_dword*>(const_cast<void*>(lua_topointer(L, mt)));
    if (numbers[1] == 0)
        numbers[1] = ++sClassCount;
    static const luaL_Reg handlers[] = {
        {"__index", IndexObjectField},
        {"__newindex", AssignObjectField},
        {"__tostring", ObjectToText},
    };
    for (const luaL_Reg& handler : handlers)
    {
        lua_pushstring(L, handler.name);
        lua_pushcfunction(L, handler.func);
        lua_rawset(L, mt);
    }
    lua_pushliteral(L, "__metatable");
    lua_pushvalue(L, classTable);
    lua_rawset(L, mt);

    // The class table's link table leads to the instance metatable.
    lua_createtable(L, 0, 1);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(1));
    lua_pushvalue(L, mt);
    lua_rawset(L, -3);
    lua_setlink(L, classTable);
    // The instance metatable stays on the stack while the class is open.
    lua_remove(L, classTable);
    mClassIndex = lua_gettop(L);

    if (mProfiling && constructor != _null)
        AddNativeProfileRecord(reinterpret_cast<void*>(constructor), mClassName, "new", _null);
}

void LuaScriptManager::EndClass()
{
    if (mClassName == _null)
    {
        ReportAssertion(L"mClassName != _null", TAVRO_WIDE_TEXT(__FILE__), __LINE__);
        return;
    }
    // Pops the instance metatable that BeginClass left, when it is still
    // where BeginClass left it.
    lua_State* L = mLuaState;
    if (L != _null && mClassIndex > 0 && lua_gettop(L) >= mClassIndex)
    {
        luaL_getmetatable(L, mClassName);
        if (lua_rawequal(L, -1, mClassIndex))
            lua_remove(L, mClassIndex);
        lua_pop(L, 1);
    }
    mClassIndex = 0;
    Memory::Free(mClassName);
    mClassName = _null;
}

void LuaScriptManager::AddMethod(const char* name, void* member, ScriptFunction entry, bool isStatic)
{
    lua_State* L = mLuaState;
    if (L == _null || name == _null || entry == _null)
        return;
    int top = lua_gettop(L);
    if (mClassName == _null)
    {
        // A free function: a global.
        lua_pushstring(L, name);
        PushMemberClosure(member, entry, 0);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
    else if (isStatic)
    {
        lua_getfield(L, LUA_GLOBALSINDEX, mClassName);
        if (lua_istable(L, -1))
        {
            lua_pushstring(L, name);
            PushMemberClosure(member, entry, 0);
            lua_rawset(L, -3);
        }
    }
    else if (PushOpenClass())
    {
        int mt = lua_gettop(L);
        lua_pushstring(L, name);
        PushMemberClosure(member, entry, mt);
        lua_rawset(L, mt);
    }
    lua_settop(L, top);
    if (mProfiling && member != _null)
        AddNativeProfileRecord(member, mClassName, name, _null);
}

void LuaScriptManager::AddProperty(const char* name, void* getter, ScriptFunction getterEntry, void* setter,
                                   ScriptFunction setterEntry)
{
    lua_State* L = mLuaState;
    if (L == _null || name == _null || !PushOpenClass())
        return;
    int mt = lua_gettop(L);
    const void* key = lua_topointer(L, mt);
    if (name[0] != 0)
    {
        // The interned name must live as long as the state: so must its key.
        lua_pushstring(L, name);
        key = lua_topointer(L, -1);
        luaL_ref(L, LUA_REGISTRYINDEX);
    }
    if (getterEntry != _null)
    {
        lua_pushlightuserdata(L, AccessorKey(key, _false));
        PushMemberClosure(getter, getterEntry, mt);
        lua_rawset(L, mt);
    }
    if (setterEntry != _null)
    {
        lua_pushlightuserdata(L, AccessorKey(key, _true));
        PushMemberClosure(setter, setterEntry, mt);
        lua_rawset(L, mt);
    }
    lua_pop(L, 1);
    if (!mProfiling)
        return;
    // The catch-all's records have the empty name: timed, but never reported.
    const char* className = name[0] != 0 ? mClassName : _null;
    if (getterEntry != _null && getter != _null)
        AddNativeProfileRecord(getter, className, name, name[0] != 0 ? "get" : _null);
    if (setterEntry != _null && setter != _null)
        AddNativeProfileRecord(setter, className, name, name[0] != 0 ? "set" : _null);
}

void LuaScriptManager::AddReadOnlyProperty(const char* name, void* getter, ScriptFunction getterEntry)
{
    AddProperty(name, getter, getterEntry, _null, _null);
}

void LuaScriptManager::AddConstant(const char* name, const Variable& value, _dword, bool isStatic)
{
    lua_State* L = mLuaState;
    if (L == _null || name == _null)
        return;
    int top = lua_gettop(L);
    if (isStatic && mClassName != _null)
        lua_getfield(L, LUA_GLOBALSINDEX, mClassName);
    else if (!PushOpenClass())
        return;
    if (lua_istable(L, -1))
    {
        lua_pushstring(L, name);
        PushVariable(value, _null);
        lua_rawset(L, -3);
    }
    lua_settop(L, top);
}

void LuaScriptManager::CreateGlobalObject(const char* globalName, const char* className)
{
    lua_State* L = mLuaState;
    if (L == _null || globalName == _null || className == _null)
        return;
    int top = lua_gettop(L);
    lua_pushstring(L, className);
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1))
    {
        lua_pushliteral(L, "new");
        lua_rawget(L, -2);
        if (lua_isfunction(L, -1))
        {
            if (ReportError(ProtectedCall(0)))
            {
                LogLastError();
            }
            else
            {
                lua_pushstring(L, globalName);
                lua_insert(L, -2);
                lua_rawset(L, LUA_GLOBALSINDEX);
            }
        }
    }
    lua_settop(L, top);
}

} // namespace Tavro
