// Bound objects: proxies, bindings, ownership between the native side and
// the script, and the release of objects whose proxies the collector frees.
#include <lua.hpp>
#include <string.h>

#include "Common/Log.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptText.h"

namespace Tavro
{

static_assert(sizeof(ProxyHostArea) == 16, "a proxy's host area is the engine's 16 bytes");

// ---------------------------------------------------------------- proxies

bool LuaScriptManager::IsProxy(lua_State* L, int index, ScriptObject** object)
{
    if (lua_type(L, index) != LUA_TTABLE)
        return false;
    const ProxyHostArea* host = static_cast<const ProxyHostArea*>(lua_topointer(L, index));
    if (host == _null || host->mTag != _PROXY_TAG)
        return false;
    if (object != _null)
        *object = host->mObject;
    return true;
}

ScriptObject* LuaScriptManager::ProxyObject(lua_State* L, int index)
{
    ScriptObject* object = _null;
    IsProxy(L, index, &object);
    return object;
}

void LuaScriptManager::PushProxy(ScriptObject* object)
{
    lua_State* L = mLuaState;
    if (object == _null || mWeakCacheRef == 0)
    {
        lua_pushnil(L);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, mWeakCacheRef);
    lua_pushlightuserdata(L, object);
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

bool LuaScriptManager::IsBoundObject(void* address)
{
    if (address == _null)
        return false;
    PushProxy(static_cast<ScriptObject*>(address));
    bool bound = lua_istable(mLuaState, -1);
    lua_pop(mLuaState, 1);
    return bound;
}

// Sets table[light key] = the value on top (popped), raw, in the registry
// table of the given reference. Nil goes only over an existing entry: a new
// key would take memory, and storing it cannot fail.
static void SetKeyed(lua_State* L, int tableRef, void* key)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, tableRef);
    lua_pushlightuserdata(L, key);
    bool store = true;
    if (lua_isnil(L, -3))
    {
        lua_rawget(L, -2);
        store = !lua_isnil(L, -1);
        lua_pop(L, 1);
        lua_pushlightuserdata(L, key);
    }
    if (store)
    {
        lua_pushvalue(L, -3);
        lua_rawset(L, -3);
    }
    else
    {
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
}

void LuaScriptManager::DropHostHold(ScriptObject* object)
{
    if (object == _null || object->mBinding == _null || !object->mBinding->mHostHeld || mLuaState == _null)
        return;
    lua_pushnil(mLuaState);
    SetKeyed(mLuaState, mHostHoldRef, object);
    object->mBinding->mHostHeld = 0;
}

// ---------------------------------------------------------------- binding

ScriptObject* LuaScriptManager::RegisterObject(const char* typeName, ScriptObject* object, bool instanceTable)
{
    lua_State* L = mLuaState;
    if (object == _null || object->mBinding != _null || L == _null || typeName == _null)
        return object;
    // The class's instance metatable comes first: without it there is no binding.
    luaL_getmetatable(L, typeName);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        wchar_t name[128];
        ScriptText::ToWide(typeName, strlen(typeName), name, 128);
        LogFailure(L"[LS] Can't bind an object of the unregistered class %ls", name);
        return _null;
    }
    ScriptBinding* binding = new ScriptBinding();
    binding->mObject        = object;
    binding->mHostHeld      = 1;
    binding->mInstanceTable = instanceTable ? 1 : 0;
    binding->mQueued        = 0;
    binding->mRefCount      = 0;
    binding->mPrev          = _null;
    binding->mNext          = mBindings;
    if (mBindings != _null)
        mBindings->mPrev = binding;
    mBindings = binding;
    object->mBinding = binding;

    // The proxy is made in protected mode: without memory the object stays
    // unbound.
    if (!RunProtected(MakeProxy, object, 1, 0))
    {
        UnregisterObject(object);
        return _null;
    }
    return object;
}

// The proxy of a new binding, for the class metatable at 1.
int LuaScriptManager::MakeProxy(LuaScriptManager* manager, void* context)
{
    lua_State* L = manager->mLuaState;
    ScriptObject* object = static_cast<ScriptObject*>(context);
    lua_newtable(L);
    ProxyHostArea* host = static_cast<ProxyHostArea*>(const_cast<void*>(lua_topointer(L, -1)));
    host->mTag    = _PROXY_TAG;
    host->mClass  = static_cast<const _dword*>(lua_topointer(L, -2))[1];
    host->mObject = object;

    lua_insert(L, -2);
    if (object->mBinding->mInstanceTable)
    {
        lua_newtable(L);
        lua_pushvalue(L, -2);
        lua_setlink(L, -2);
        lua_setlink(L, -3);
    }
    else
    {
        lua_pushvalue(L, -1);
        lua_setlink(L, -3);
    }
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    SetKeyed(L, manager->mWeakCacheRef, object);
    SetKeyed(L, manager->mHostHoldRef, object);
    return 0;
}

void LuaScriptManager::FreeBinding(ScriptBinding* binding)
{
    if (binding->mPrev != _null)
        binding->mPrev->mNext = binding->mNext;
    else
        mBindings = binding->mNext;
    if (binding->mNext != _null)
        binding->mNext->mPrev = binding->mPrev;
    if (binding->mObject != _null)
        binding->mObject->mBinding = _null;
    delete binding;
}

// The proxy may outlive the object: it no longer leads to it, and the
// state's weak cache and host-hold table no longer hold it.
static void ForgetProxy(const ScriptStateRecord& record, ScriptObject* object)
{
    lua_State* L = record.mState;
    if (L == _null || record.mWeakCacheRef == 0)
        return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, record.mWeakCacheRef);
    lua_pushlightuserdata(L, object);
    lua_rawget(L, -2);
    ScriptObject* bound = _null;
    if (LuaScriptManager::IsProxy(L, -1, &bound) && bound == object)
        static_cast<ProxyHostArea*>(const_cast<void*>(lua_topointer(L, -1)))->mObject = _null;
    lua_pop(L, 2);
    lua_pushnil(L);
    SetKeyed(L, record.mWeakCacheRef, object);
    lua_pushnil(L);
    SetKeyed(L, record.mHostHoldRef, object);
}

void LuaScriptManager::UnregisterObject(ScriptObject* object)
{
    if (object == _null || object->mBinding == _null)
        return;
    ScriptBinding* binding = object->mBinding;
    if (binding->mQueued)
        mReleased.Remove(object);
    // The object was bound in the state current then, which may not be the
    // current one now: every state forgets it.
    for (_dword i = 0; i < mStates.GetLength(); i++)
        ForgetProxy(mStates[i], object);
    lua_State* L = mLuaState;
    if (L != _null)
    {
        while (binding->mHolds.GetLength() > 0)
        {
            luaL_unref(L, LUA_REGISTRYINDEX, binding->mHolds.Front());
            binding->mHolds.Dequeue();
        }
    }
    FreeBinding(binding);
}

ScriptObject* LuaScriptManager::HoldObject(ScriptObject* object)
{
    if (object == _null || object->mBinding == _null || mLuaState == _null)
        return _null;
    PushProxy(object);
    int reference = RefTop();
    if (reference == 0)
        return _null;
    object->mBinding->mHolds.Enqueue(reference);
    return object;
}

void LuaScriptManager::UnholdObject(ScriptObject* object)
{
    if (object == _null || object->mBinding == _null || object->mBinding->mHolds.GetLength() == 0)
        return;
    luaL_unref(mLuaState, LUA_REGISTRYINDEX, object->mBinding->mHolds.Front());
    object->mBinding->mHolds.Dequeue();
}

void LuaScriptManager::AddObjectRef(ScriptObject* object)
{
    if (object != _null && object->mBinding != _null)
        object->mBinding->mRefCount++;
}

void LuaScriptManager::ReleaseObjectRef(ScriptObject* object)
{
    if (object != _null && object->mBinding != _null && object->mBinding->mRefCount > 0)
        object->mBinding->mRefCount--;
}

ScriptObject* LuaScriptManager::AttachObject(ScriptObject* parent, ScriptObject* child)
{
    lua_State* L = mLuaState;
    if (parent == _null || child == _null || L == _null)
        return child;
    PushProxy(parent);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
    }
    else
    {
        lua_pushlightuserdata(L, child);
        PushProxy(child);
        if (!RawSetTop())
            return _null;  // no memory: the native side keeps its hold
    }
    DropHostHold(child);
    return child;
}

void LuaScriptManager::DetachObject(ScriptObject* parent, ScriptObject* child)
{
    lua_State* L = mLuaState;
    if (parent == _null || child == _null || L == _null)
        return;
    PushProxy(parent);
    if (lua_istable(L, -1))
    {
        lua_pushlightuserdata(L, child);
        lua_rawget(L, -2);
        bool attached = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (attached)
        {
            lua_pushlightuserdata(L, child);
            lua_pushnil(L);
            lua_rawset(L, -3);
        }
    }
    lua_pop(L, 1);
    DropHostHold(child);
}

// ---------------------------------------------------------------- collection

// Runs inside the collector: decides only. An object with references is
// kept; any other is queued and deleted once the collection step has
// returned, unless its proxy was revived in the same step (an object kept
// here references it, as a parent references its attached children).
int LuaScriptManager::ReleaseCollectedObject(lua_State*, const void*, const void* key, const void*)
{
    LuaScriptManager* manager = sInstance;
    ScriptObject* object = static_cast<ScriptObject*>(const_cast<void*>(key));
    if (object == _null || manager == _null || object->mBinding == _null)
        return 1;
    ScriptBinding* binding = object->mBinding;
    if (binding->mRefCount > 0)
        return 0;
    if (!binding->mQueued)
    {
        binding->mQueued = 1;
        manager->mReleased.Add(object);
    }
    return 1;
}

void LuaScriptManager::DeleteReleasedObjects()
{
    while (mReleased.GetLength() > 0)
    {
        ScriptObject* object = mReleased[mReleased.GetLength() - 1];
        mReleased.RemoveAt(mReleased.GetLength() - 1);
        if (object->mBinding != _null)
            object->mBinding->mQueued = 0;
        // A revived proxy is still in the weak cache: its object stays.
        if (!IsBoundObject(object))
            delete object;
    }
}

// ---------------------------------------------------------------- classes

int LuaScriptManager::AssignClassField(lua_State* L)
{
    // (class table, key, value): stored raw in the class table's link table
    // and in the class's instance metatable (the link table's light key 1).
    lua_getlink(L, 1);
    if (!lua_istable(L, -1))
        return 0;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, -3);
    lua_pushlightuserdata(L, (void*) 1);
    lua_rawget(L, -2);
    if (lua_istable(L, -1))
    {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_rawset(L, -3);
    }
    return 0;
}

} // namespace Tavro
