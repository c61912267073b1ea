// Bound member calls from a script loop: through a thunk against a native
// function written by hand over the plain Lua API, in the same run, for a
// method call, a property read and a property write. Both reach the object
// the same way (its class's metatable), so the ratio is the thunk's own cost.
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <windows.h>

#include "Script/LuaScriptManager.h"
#include "Script/ScriptThunk.h"

using namespace Tavro;

namespace
{

class Calculator : public ScriptObject
{
public:
    Calculator() : ScriptObject("_Calc"), mValue(0) {}
    int Add(int a, int b) { return a + b; }
    int GetValue() const { return mValue; }
    void SetValue(int value) { mValue = value; }
    int mValue;
};

// The object behind a proxy argument of the class whose metatable is the
// function's upvalue, checked as a careful hand would.
Calculator* ObjectAt(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TTABLE)
        return nullptr;
    const ProxyHostArea* host = static_cast<const ProxyHostArea*>(lua_topointer(L, index));
    if (host->mTag != _PROXY_TAG || !lua_getmetatable(L, index))
        return nullptr;
    bool same = lua_rawequal(L, -1, lua_upvalueindex(1)) != 0;
    lua_pop(L, 1);
    return same ? static_cast<Calculator*>(host->mObject) : nullptr;
}

// Registers a hand-written function with the class's metatable as upvalue.
void AddByHandTo(lua_State* L, const char* name, lua_CFunction function, void* key)
{
    luaL_getmetatable(L, "_Calc");
    if (key != nullptr)
        lua_pushlightuserdata(L, key);
    else
        lua_pushstring(L, name);
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, function, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

int AddByHand(lua_State* L)
{
    Calculator* calculator = ObjectAt(L, 1);
    if (calculator == nullptr)
        return 0;
    int a = (int) lua_tointeger(L, 2);
    int b = (int) lua_tointeger(L, 3);
    lua_pushinteger(L, calculator->Add(a, b));
    return 1;
}

int GetByHand(lua_State* L)
{
    Calculator* calculator = ObjectAt(L, 1);
    if (calculator == nullptr)
        return 0;
    lua_pushinteger(L, calculator->GetValue());
    return 1;
}

int SetByHand(lua_State* L)
{
    Calculator* calculator = ObjectAt(L, 1);
    if (calculator == nullptr)
        return 0;
    calculator->SetValue((int) lua_tointeger(L, 2));
    lua_pushvalue(L, 1);
    return 1;
}

const char* const _LOOPS =
    "function callThunk(o, n) for i = 1, n do o:add(1, 2) end end\n"
    "function callHand(o, n) for i = 1, n do o:addByHand(1, 2) end end\n"
    "function readThunk(o, n) local x for i = 1, n do x = o.value end end\n"
    "function readHand(o, n) local x for i = 1, n do x = o.handValue end end\n"
    "function writeThunk(o, n) for i = 1, n do o.value = i end end\n"
    "function writeHand(o, n) for i = 1, n do o.handValue = i end end\n";

const int _CALLS = 20000;

double Seconds()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double) now.QuadPart / (double) frequency.QuadPart;
}

// Runs the global loop function on the object; its time in seconds.
double TimeLoop(lua_State* L, const char* loop)
{
    lua_getglobal(L, loop);
    lua_getglobal(L, "calc");
    lua_pushinteger(L, _CALLS);
    double start = Seconds();
    lua_call(L, 2, 0);
    return Seconds() - start;
}

void Compare(benchmark::State& state, const char* thunkLoop, const char* handLoop)
{
    LuaScriptManager* manager = new LuaScriptManager();
    manager->BeginClass("_Calc", &ScriptThunk::Construct<Calculator>);
    ScriptThunk::AddMethod<&Calculator::Add>(manager, "add");
    ScriptThunk::AddProperty<&Calculator::GetValue, &Calculator::SetValue>(manager, "value");
    manager->EndClass();
    manager->CreateGlobalObject("calc", "_Calc");
    lua_State* L = manager->GetState();
    // The hand-written accessors sit where the property handlers look.
    lua_pushstring(L, "handValue");
    void* getterKey = const_cast<void*>(lua_topointer(L, -1));
    lua_setfield(L, LUA_REGISTRYINDEX, "handValueName");
    AddByHandTo(L, "addByHand", AddByHand, nullptr);
    AddByHandTo(L, nullptr, GetByHand, getterKey);
    AddByHandTo(L, nullptr, SetByHand, reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(getterKey) | 1));
    luaL_dostring(L, _LOOPS);

    double thunk = 0, hand = 0;
    for (auto _ : state)
    {
        thunk += TimeLoop(L, thunkLoop);
        hand += TimeLoop(L, handLoop);
    }
    double calls = (double) state.iterations() * _CALLS;
    state.counters["thunk_ns"] = thunk * 1e9 / calls;
    state.counters["hand_ns"] = hand * 1e9 / calls;
    state.counters["ratio"] = hand > 0 ? thunk / hand : 0;
    delete manager;
}

void ScriptMemberCall(benchmark::State& state)
{
    Compare(state, "callThunk", "callHand");
}

void ScriptPropertyRead(benchmark::State& state)
{
    Compare(state, "readThunk", "readHand");
}

void ScriptPropertyWrite(benchmark::State& state)
{
    Compare(state, "writeThunk", "writeHand");
}

} // namespace

BENCHMARK(ScriptMemberCall);
BENCHMARK(ScriptPropertyRead);
BENCHMARK(ScriptPropertyWrite);
