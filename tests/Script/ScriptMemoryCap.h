// Test helper: caps the memory of a Lua state. While it lives, the state's
// allocations that would take its memory past the cap fail, as they would
// when the process runs out of memory; releases and shrinking always pass.
//
//   ScriptMemoryCap cap(L, 1 << 20);   // 1 MB more than in use now
#pragma once

#include <lua.hpp>

class ScriptMemoryCap
{
public:
    ScriptMemoryCap(lua_State* state, size_t extra) : mState(state)
    {
        mAlloc = lua_getallocf(state, &mAllocData);
        mUsed  = (size_t) lua_gc(state, LUA_GCCOUNT, 0) * 1024 + (size_t) lua_gc(state, LUA_GCCOUNTB, 0);
        mLimit = mUsed + extra;
        lua_setallocf(state, Allocate, this);
    }
    ~ScriptMemoryCap() { lua_setallocf(mState, mAlloc, mAllocData); }

    // Allocations refused so far.
    int mRefused = 0;

private:
    static void* Allocate(void* data, void* block, size_t oldSize, size_t newSize)
    {
        ScriptMemoryCap* cap = static_cast<ScriptMemoryCap*>(data);
        if (newSize > oldSize && cap->mUsed + (newSize - oldSize) > cap->mLimit)
        {
            cap->mRefused++;
            return nullptr;
        }
        void* result = cap->mAlloc(cap->mAllocData, block, oldSize, newSize);
        if (result != nullptr || newSize == 0)
            cap->mUsed = cap->mUsed + newSize - oldSize;
        return result;
    }

    lua_State* mState;
    lua_Alloc  mAlloc;
    void*      mAllocData;
    size_t     mUsed;
    size_t     mLimit;
};
