// Bound member calls from a script loop: through a thunk against a native
// function written by hand over the plain Lua API, in the same run, for a
// method call, a property read and a property write.
//
// The hand-written functions do by hand exactly the work that a thunk does
// for its member: the same class check (the proxy's tag and object, and its
// class number against the one in the closure's record), the same argument
// conversions (missing arguments are 0; numbers rounded to the nearest
// integer, halves to even) and the same results (a number; the proxy itself
// after a setter). So the ratio is the cost of the thunk's own machinery:
// call frames, profiling checks, the safe point and the manager's state.
//
// Methods are called as scripts call them (obj:add(1, 2)), found by the same
// look-up on both sides. Property accessors are called directly, as
// functions, so that the shared property handler (the same on both sides)
// does not hide their cost.
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <windows.h>

#include "Script/LuaScriptManager.h"
#include "Script/ScriptNumber.h"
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

// The object behind argument 1 when it is a proxy of the class named by the
// closure's record (upvalue 1): the thunk's class check.
Calculator* SelfByHand(lua_State* L)
{
    const MemberClosureRecord* record =
        static_cast<const MemberClosureRecord*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (lua_type(L, 1) != LUA_TTABLE)
        return nullptr;
    const ProxyHostArea* host = static_cast<const ProxyHostArea*>(lua_topointer(L, 1));
    if (host == nullptr || host->mTag != _PROXY_TAG || host->mObject == nullptr)
        return nullptr;
    if (record->mClass != 0 && host->mClass != record->mClass)
        return nullptr;
    return static_cast<Calculator*>(host->mObject);
}

// Argument slot as an int, the thunk's conversion; 0 past the last one.
int IntByHand(lua_State* L, int slot, int top)
{
    return slot <= top ? (int) (_dword) ScriptNumber::Round(lua_tonumber(L, slot)) : 0;
}

int AddByHand(lua_State* L)
{
    Calculator* calculator = SelfByHand(L);
    if (calculator == nullptr)
        return 0;
    int top = lua_gettop(L);
    int b = IntByHand(L, 3, top);
    int a = IntByHand(L, 2, top);
    lua_pushnumber(L, calculator->Add(a, b));
    return 1;
}

int GetByHand(lua_State* L)
{
    Calculator* calculator = SelfByHand(L);
    if (calculator == nullptr)
        return 0;
    lua_pushnumber(L, calculator->GetValue());
    return 1;
}

int SetByHand(lua_State* L)
{
    Calculator* calculator = SelfByHand(L);
    if (calculator == nullptr)
        return 0;
    calculator->SetValue(IntByHand(L, 2, lua_gettop(L)));
    lua_pushvalue(L, 1);
    return 1;
}

// Pushes a closure of the hand-written function with the same upvalue as a
// member closure of the class: a record with the class number.
void PushByHand(lua_State* L, lua_CFunction function, int metatable)
{
    MemberClosureRecord* record =
        static_cast<MemberClosureRecord*>(lua_newuserdata(L, sizeof(MemberClosureRecord)));
    record->mTag = _MEMBER_TAG;
    record->mClass = static_cast<const _dword*>(lua_topointer(L, metatable))[1];
    record->mMember = reinterpret_cast<void*>(function);
    lua_pushcclosure(L, function, 1);
}

// The class's accessors of the property "value" (light keys: the address of
// the interned name, the setter's with bit 0 set) as globals.
void PublishAccessors(lua_State* L, int metatable)
{
    lua_pushstring(L, "value");
    uintptr_t name = reinterpret_cast<uintptr_t>(lua_topointer(L, -1));
    lua_pop(L, 1);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(name));
    lua_rawget(L, metatable);
    lua_setglobal(L, "thunkGet");
    lua_pushlightuserdata(L, reinterpret_cast<void*>(name | 1));
    lua_rawget(L, metatable);
    lua_setglobal(L, "thunkSet");
}

const char* const _LOOPS =
    "function callThunk(o, n) for i = 1, n do o:add(1, 2) end end\n"
    "function callHand(o, n) for i = 1, n do o:addByHand(1, 2) end end\n"
    "function readThunk(o, n) local get, x = thunkGet for i = 1, n do x = get(o) end end\n"
    "function readHand(o, n) local get, x = handGet for i = 1, n do x = get(o) end end\n"
    "function writeThunk(o, n) local set = thunkSet for i = 1, n do set(o, i) end end\n"
    "function writeHand(o, n) local set = handSet for i = 1, n do set(o, i) end end\n";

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
    luaL_getmetatable(L, "_Calc");
    int metatable = lua_gettop(L);
    PublishAccessors(L, metatable);
    lua_pushliteral(L, "addByHand");
    PushByHand(L, AddByHand, metatable);
    lua_rawset(L, metatable);
    PushByHand(L, GetByHand, metatable);
    lua_setglobal(L, "handGet");
    PushByHand(L, SetByHand, metatable);
    lua_setglobal(L, "handSet");
    lua_pop(L, 1);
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
