// The engine's extensions of tables and allocation, through its C interface:
// host area, link search, release callback of weak entries, allocation hook
// and table addresses.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

class EngineExtensions : public testing::Test
{
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
    }
    void TearDown() override
    {
        lua_setallochook(nullptr);
        lua_close(L);
    }

    // Runs a chunk; fails the test with the engine's message on error.
    void Run(const char* text, const char* name = "=test")
    {
        ASSERT_EQ(luaL_loadbuffer(L, text, strlen(text), name), 0) << lua_tostring(L, -1);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
    }

    uint32_t* HostArea(int index)
    {
        return static_cast<uint32_t*>(const_cast<void*>(lua_topointer(L, index)));
    }

    lua_State* L = nullptr;
};

// ---------------------------------------------------------------- host area

// Every way of making a table gives a zeroed host area, also when the memory
// of earlier tables whose host areas were written is reused.
TEST_F(EngineExtensions, HostAreaIsZeroOnEveryCreationPath)
{
    struct Case
    {
        const char* name;
        const char* maker;  // a function returning a new table
    };
    const Case cases[] = {
        {"empty constructor", "return function() return {} end"},
        {"sized constructor", "return function() return {nil, nil, nil, x = nil} end"},
        {"template duplication", "return function() return {1, 2, 3, x = 'a', y = 'b'} end"},
        {"large array", "return function() local t = {} for i = 1, 200 do t[i] = i end return t end"},
        {"library call", "return function() return setmetatable({}, {}) end"},
        {"string library", "return function() return {string.byte('abc', 1, 3)} end"},
        {"varargs", "return function(...) return {...} end"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(luaL_loadstring(L, c.maker), 0);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
        int maker = lua_gettop(L);
        for (int round = 0; round < 3; ++round)
        {
            // Make tables, check their host areas, then dirty them and drop them.
            lua_newtable(L);
            int keep = lua_gettop(L);
            for (int i = 1; i <= 64; ++i)
            {
                lua_pushvalue(L, maker);
                lua_pushinteger(L, i);
                ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0);
                const uint32_t* host = HostArea(-1);
                ASSERT_NE(host, nullptr);
                for (int w = 0; w < 4; ++w)
                    ASSERT_EQ(host[w], 0u) << "round " << round << ", table " << i;
                lua_rawseti(L, keep, i);
            }
            for (int i = 1; i <= 64; ++i)
            {
                lua_rawgeti(L, keep, i);
                memset(HostArea(-1), 0xA5, 16);
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            lua_gc(L, LUA_GCCOLLECT, 0);
        }
        lua_pop(L, 1);
    }
}

TEST_F(EngineExtensions, HostAreaIsZeroFromTheNativeInterface)
{
    const int sizes[][2] = {{0, 0}, {4, 0}, {0, 4}, {100, 100}, {1000, 0}};
    for (int round = 0; round < 2; ++round)
    {
        for (const auto& s : sizes)
        {
            lua_createtable(L, s[0], s[1]);
            const uint32_t* host = HostArea(-1);
            for (int w = 0; w < 4; ++w)
                EXPECT_EQ(host[w], 0u) << s[0] << "/" << s[1];
            memset(HostArea(-1), 0x5A, 16);
            lua_pop(L, 1);
        }
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
}

// The host area is the table's own storage: written values stay, and the
// engine leaves them alone while the table grows and is collected around.
TEST_F(EngineExtensions, HostAreaKeepsWhatTheHostWrites)
{
    lua_newtable(L);
    uint32_t* host = HostArea(-1);
    host[0] = 0x00545053u;
    uint64_t pointer = 0x123456789ABCDEF0ull;
    memcpy(host + 2, &pointer, sizeof(pointer));
    lua_setglobal(L, "t");
    Run("for i = 1, 1000 do t[i] = i; t['k' .. i] = i end collectgarbage()");
    lua_getglobal(L, "t");
    EXPECT_EQ(HostArea(-1), host);
    EXPECT_EQ(host[0], 0x00545053u);
    uint64_t back = 0;
    memcpy(&back, host + 2, sizeof(back));
    EXPECT_EQ(back, pointer);
}

// ---------------------------------------------------------------- addresses

TEST_F(EngineExtensions, TableTextShowsTheHostArea)
{
    Run("a, b = {}, {} ta, tb, pa = tostring(a), tostring(b), string.format('%p', a)");
    lua_getglobal(L, "ta");
    std::string ta = lua_tostring(L, -1);
    lua_getglobal(L, "tb");
    std::string tb = lua_tostring(L, -1);
    lua_getglobal(L, "pa");
    std::string pa = lua_tostring(L, -1);
    lua_pop(L, 3);
    EXPECT_NE(ta, tb);

    lua_getglobal(L, "a");
    ASSERT_EQ(ta.compare(0, 9, "table: 0x"), 0) << ta;
    EXPECT_EQ(strtoull(ta.c_str() + 9, nullptr, 16),
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(lua_topointer(L, -1))));
    EXPECT_EQ("table: " + pa, ta);
    lua_pop(L, 1);
}

TEST_F(EngineExtensions, PointerOfOtherValues)
{
    int marker = 0;
    lua_pushlightuserdata(L, &marker);
    EXPECT_EQ(lua_topointer(L, -1), &marker);
    void* block = lua_newuserdata(L, 8);
    EXPECT_EQ(lua_topointer(L, -1), block);
    lua_pushnumber(L, 1);
    EXPECT_EQ(lua_topointer(L, -1), nullptr);
    lua_pushnil(L);
    EXPECT_EQ(lua_topointer(L, -1), nullptr);
    lua_getglobal(L, "print");
    EXPECT_NE(lua_topointer(L, -1), nullptr);
    lua_settop(L, 0);
}

// ---------------------------------------------------------------- links

class Links : public EngineExtensions
{
protected:
    // Globals: t (linked to l1), l1 (linked to l2), l2 (linked to l3), l3.
    void SetUp() override
    {
        EngineExtensions::SetUp();
        Run("t, l1, l2, l3 = {}, {f = 'one', [1] = 'first', shared = 'l1'}, "
            "{g = 'two', shared = 'l2'}, {h = 'three'}");
        Link("t", "l1");
        Link("l1", "l2");
        Link("l2", "l3");
    }
    void Link(const char* from, const char* to)
    {
        lua_getglobal(L, from);
        lua_getglobal(L, to);
        lua_setlink(L, -2);
        lua_pop(L, 1);
    }
    std::string Eval(const char* expression)
    {
        std::string text = std::string("return tostring(") + expression + ")";
        EXPECT_EQ(luaL_loadstring(L, text.c_str()), 0);
        if (lua_pcall(L, 0, 1, 0) != 0)
        {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "error: " + error;
        }
        std::string result = lua_tostring(L, -1);
        lua_pop(L, 1);
        return result;
    }
};

TEST_F(Links, SearchedOnlyWhenTheTableHasAnIndexEntry)
{
    EXPECT_EQ(Eval("t.f"), "nil");
    EXPECT_EQ(Eval("rawget(t, 'f')"), "nil");
    Run("setmetatable(t, {__index = {}})");
    EXPECT_EQ(Eval("t.f"), "one");
    EXPECT_EQ(Eval("rawget(t, 'f')"), "nil");

    // A metatable without "__index" does not search the link.
    Run("setmetatable(t, {__newindex = function() end})");
    EXPECT_EQ(Eval("t.f"), "nil");
}

TEST_F(Links, EveryKindOfReadSearchesTheLink)
{
    Run("setmetatable(t, {__index = {}}) k, n = 'f', 1");
    const char* reads[][2] = {
        {"t.f", "one"},                  // constant string key
        {"t[k]", "one"},                 // variable key
        {"t[1]", "first"},               // constant small integer key
        {"t[n]", "first"},               // variable number key
        {"t['sha' .. 'red']", "l1"},     // the nearer link wins
        {"t.g", "two"},                  // the link's link
        {"t.h", "nil"},                  // a third level is not searched
        {"t.missing", "nil"},
    };
    for (const auto& r : reads)
        EXPECT_EQ(Eval(r[0]), r[1]) << r[0];

    // Globals: a function environment whose table has a link.
    Run("env = setmetatable({}, {__index = {}}) f = function() return f_value end");
    Run("f_source = {f_value = 'global'}");
    Link("env", "f_source");
    Run("setfenv(f, env)");
    EXPECT_EQ(Eval("f()"), "global");

    // The native interface reads the same way.
    lua_getglobal(L, "t");
    lua_getfield(L, -1, "g");
    EXPECT_STREQ(lua_tostring(L, -1), "two");
    lua_pop(L, 1);
    lua_rawgeti(L, -1, 1);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 2);
}

TEST_F(Links, IndexRunsOnlyWhenBothLevelsMiss)
{
    Run("calls = 0 setmetatable(t, {__index = function(_, k) calls = calls + 1 return 'index:' .. k end})");
    EXPECT_EQ(Eval("t.f"), "one");
    EXPECT_EQ(Eval("t.g"), "two");
    EXPECT_EQ(Eval("calls"), "0");
    EXPECT_EQ(Eval("t.h"), "index:h");
    EXPECT_EQ(Eval("calls"), "1");
}

TEST_F(Links, WritesIgnoreLinks)
{
    Run("log = {} setmetatable(t, {__index = {}, __newindex = function(tab, k, v) log[#log + 1] = k rawset(tab, k, v) end})");
    Run("t.f = 'mine'");
    EXPECT_EQ(Eval("log[1]"), "f");          // "__newindex" ran although the link holds f
    EXPECT_EQ(Eval("rawget(t, 'f')"), "mine");
    EXPECT_EQ(Eval("l1.f"), "one");          // the linked table is untouched
    Run("t.f = 'again'");
    EXPECT_EQ(Eval("#log"), "1");            // an existing raw field is replaced raw
    EXPECT_EQ(Eval("t.f"), "again");
}

TEST_F(Links, CyclicLinksEndAtTwoLevels)
{
    Link("l1", "t");
    Run("setmetatable(t, {__index = function() return 'fallback' end})");
    EXPECT_EQ(Eval("t.nothing"), "fallback");
    EXPECT_EQ(Eval("t.f"), "one");
}

TEST_F(Links, GetLinkAndClearing)
{
    lua_getglobal(L, "t");
    lua_getlink(L, -1);
    lua_getglobal(L, "l1");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 2);

    lua_pushnil(L);
    lua_setlink(L, -2);
    lua_getlink(L, -1);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 2);
    Run("setmetatable(t, {__index = {}})");
    EXPECT_EQ(Eval("t.f"), "nil");

    // Values that are not tables have no link.
    lua_pushnumber(L, 3);
    lua_getlink(L, -1);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 2);
    EXPECT_EQ(lua_gettop(L), 0);
}

// The link is a strong reference: a table reachable only through a link
// survives collections, also one added during an incremental cycle.
TEST_F(Links, LinkKeepsTheLinkedTableAlive)
{
    // A weak table observes whether the linked tables are collected.
    Run("setmetatable(t, {__index = {}}) probe = setmetatable({l1, l2, l3}, {__mode = 'v'}) "
        "l1, l2, l3 = nil, nil, nil");
    Run("collectgarbage() collectgarbage()");
    EXPECT_EQ(Eval("probe[1] ~= nil and probe[2] ~= nil and probe[3] ~= nil"), "true");
    EXPECT_EQ(Eval("t.f"), "one");
    EXPECT_EQ(Eval("t.g"), "two");

    // Set a fresh link on a table that the collector has already marked.
    Run("collectgarbage('stop') collectgarbage('step', 0)");
    lua_getglobal(L, "t");
    lua_createtable(L, 0, 1);
    lua_pushstring(L, "fresh");
    lua_setfield(L, -2, "f");
    lua_setlink(L, -2);
    lua_pop(L, 1);
    Run("probe = setmetatable({}, {__mode = 'v'})");
    lua_getglobal(L, "probe");
    lua_getglobal(L, "t");
    lua_getlink(L, -1);
    lua_rawseti(L, -3, 1);
    lua_pop(L, 2);
    Run("for i = 1, 200 do local x = {} for j = 1, 100 do x[j] = {} end end "
        "collectgarbage('restart') collectgarbage()");
    EXPECT_EQ(Eval("probe[1] ~= nil"), "true");
    EXPECT_EQ(Eval("t.f"), "fresh");

    // Unlinked, the table is collected.
    Run("probe = setmetatable({}, {__mode = 'v'})");
    lua_getglobal(L, "probe");
    lua_getglobal(L, "t");
    lua_getlink(L, -1);
    lua_rawseti(L, -3, 1);
    lua_pushnil(L);
    lua_setlink(L, -2);
    lua_pop(L, 2);
    Run("collectgarbage()");
    EXPECT_EQ(Eval("probe[1]"), "nil");
}

// ---------------------------------------------------------------- release callback

struct ReleaseLog
{
    int keep = 0;  // result the callback gives
    std::vector<const void*> keys;
    std::vector<const void*> values;
    std::vector<const void*> tables;
};
ReleaseLog* sReleaseLog = nullptr;

int RecordRelease(lua_State*, const void* table, const void* key, const void* value)
{
    sReleaseLog->tables.push_back(table);
    sReleaseLog->keys.push_back(key);
    sReleaseLog->values.push_back(value);
    return sReleaseLog->keep ? 0 : 1;
}

class ReleaseCallback : public EngineExtensions
{
protected:
    void SetUp() override
    {
        EngineExtensions::SetUp();
        sReleaseLog = &mLog;
    }
    void TearDown() override
    {
        EngineExtensions::TearDown();
        sReleaseLog = nullptr;
    }

    // Global "cache": a table with the given weak mode and the callback;
    // returns its host area.
    const void* MakeCache(const char* mode)
    {
        lua_newtable(L);
        lua_setreleasecallback(L, -1, RecordRelease);
        lua_createtable(L, 0, 1);
        lua_pushstring(L, mode);
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        const void* host = lua_topointer(L, -1);
        lua_setglobal(L, "cache");
        return host;
    }
    // cache[light key] = a new table holding a child table; returns the
    // new table's host area.
    const void* AddEntry(void* key)
    {
        lua_getglobal(L, "cache");
        lua_pushlightuserdata(L, key);
        lua_newtable(L);
        const void* value = lua_topointer(L, -1);
        lua_newtable(L);
        lua_pushstring(L, "alive");
        lua_setfield(L, -2, "state");
        lua_setfield(L, -2, "child");
        lua_rawset(L, -3);
        lua_pop(L, 1);
        return value;
    }
    std::string ChildState(void* key)
    {
        lua_getglobal(L, "cache");
        lua_pushlightuserdata(L, key);
        lua_rawget(L, -2);
        std::string state = "gone";
        if (lua_istable(L, -1))
        {
            lua_getfield(L, -1, "child");
            lua_getfield(L, -1, "state");
            state = lua_isstring(L, -1) ? lua_tostring(L, -1) : "no child";
            lua_pop(L, 2);
        }
        lua_pop(L, 2);
        return state;
    }

    ReleaseLog mLog;
};

TEST_F(ReleaseCallback, KeepOrClearWeakValues)
{
    int keys[2];
    const void* cacheHost = MakeCache("v");
    const void* first = AddEntry(&keys[0]);

    // Kept: the entry and everything its value references survive.
    mLog.keep = 1;
    lua_gc(L, LUA_GCCOLLECT, 0);
    ASSERT_EQ(mLog.keys.size(), 1u);
    EXPECT_EQ(mLog.keys[0], &keys[0]);
    EXPECT_EQ(mLog.values[0], first);
    EXPECT_EQ(mLog.tables[0], cacheHost);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(mLog.keys.size(), 2u);  // asked again at every cycle
    EXPECT_EQ(ChildState(&keys[0]), "alive");

    // Cleared: the entry is gone.
    mLog.keep = 0;
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(ChildState(&keys[0]), "gone");
    size_t asked = mLog.keys.size();
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(mLog.keys.size(), asked);  // never asked again

    // Entries whose values are still reachable are not asked about.
    AddEntry(&keys[1]);
    lua_getglobal(L, "cache");
    lua_pushlightuserdata(L, &keys[1]);
    lua_rawget(L, -2);
    lua_setglobal(L, "holder");
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(mLog.keys.size(), asked);
    EXPECT_EQ(ChildState(&keys[1]), "alive");
}

TEST_F(ReleaseCallback, KeepOrClearWeakKeys)
{
    MakeCache("k");
    Run("key = {} cache[key] = 'value' key = nil");
    mLog.keep = 1;
    lua_gc(L, LUA_GCCOLLECT, 0);
    ASSERT_EQ(mLog.keys.size(), 1u);
    EXPECT_NE(mLog.keys[0], nullptr);
    Run("n = 0 for k, v in pairs(cache) do n = n + 1 end assert(n == 1)");
    mLog.keep = 0;
    lua_gc(L, LUA_GCCOLLECT, 0);
    Run("n = 0 for k, v in pairs(cache) do n = n + 1 end assert(n == 0)");
}

TEST_F(ReleaseCallback, ArrayPartOfWeakValues)
{
    MakeCache("v");
    Run("for i = 1, 4 do cache[i] = {} end");
    mLog.keep = 1;
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(mLog.keys.size(), 4u);
    Run("assert(#cache == 4)");
    mLog.keep = 0;
    lua_gc(L, LUA_GCCOLLECT, 0);
    Run("assert(cache[1] == nil and cache[4] == nil)");
}

TEST_F(ReleaseCallback, TablesWithoutCallbackOrWeakModeAreUntouched)
{
    // Stock weak table: cleared without asking.
    Run("plain = setmetatable({}, {__mode = 'v'}) plain[1] = {}");
    // Strong table with a callback: never asked.
    lua_newtable(L);
    lua_setreleasecallback(L, -1, RecordRelease);
    lua_pushlightuserdata(L, &mLog);
    lua_newtable(L);
    lua_rawset(L, -3);
    lua_setglobal(L, "strong");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_TRUE(mLog.keys.empty());
    Run("assert(plain[1] == nil) assert(next(strong) ~= nil)");
}

// ---------------------------------------------------------------- allocation hook

struct AllocEvent
{
    long long delta;
    std::string name;
    std::string source;
    int line;
};
std::vector<AllocEvent>* sAllocEvents = nullptr;

void RecordAllocation(ptrdiff_t delta, const char* name, const char* source, int line)
{
    sAllocEvents->push_back({static_cast<long long>(delta), name, source, line});
}

class AllocationHook : public EngineExtensions
{
protected:
    void SetUp() override
    {
        EngineExtensions::SetUp();
        sAllocEvents = &mEvents;
    }
    void TearDown() override
    {
        EngineExtensions::TearDown();
        sAllocEvents = nullptr;
    }
    std::vector<AllocEvent> mEvents;
};

TEST_F(AllocationHook, AttributesATableToItsChunkAndLine)
{
    const char* text =
        "local function fill(t)\n"
        "  for i = 1, 100 do t[i] = i end\n"
        "end\n"
        "local t = {}\n"
        "fill(t)\n"
        "keep = t\n";
    ASSERT_EQ(luaL_loadbuffer(L, text, strlen(text), "@scripts/alloc.lua"), 0);
    lua_setallochook(RecordAllocation);
    EXPECT_EQ(lua_getallochook(), &RecordAllocation);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
    lua_setallochook(nullptr);

    long long fillTotal = 0, constructorTotal = 0;
    for (const AllocEvent& e : mEvents)
    {
        if (e.source != "scripts/alloc.lua")
            continue;
        if (e.line == 2)
        {
            EXPECT_EQ(e.name, "fill");
            EXPECT_GT(e.delta, 0);
            fillTotal += e.delta;
        }
        if (e.line == 4)
            constructorTotal += e.delta;
    }
    EXPECT_GE(fillTotal, static_cast<long long>(100 * sizeof(double)));
    EXPECT_GT(constructorTotal, 0);

    size_t seen = mEvents.size();
    Run("local t = {} for i = 1, 100 do t[i] = i end");
    EXPECT_EQ(mEvents.size(), seen);  // hook removed: no more calls
}

TEST_F(AllocationHook, NoCallsWithoutARunningFunction)
{
    lua_setallochook(RecordAllocation);
    lua_createtable(L, 100, 100);
    lua_pushstring(L, "a string made by the host alone");
    lua_setallochook(nullptr);
    EXPECT_TRUE(mEvents.empty());
    lua_pop(L, 2);
}

TEST_F(AllocationHook, ReportsNativeFunctionsAndShrinking)
{
    lua_setallochook(RecordAllocation);
    // A big string is built in the engine's scratch buffer by a library
    // function (source "=[C]"); the collection then shrinks that buffer.
    Run("local s = ('x'):rep(100000)\ncollectgarbage()", "@build.lua");
    lua_setallochook(nullptr);
    bool native = false, shrunk = false;
    for (const AllocEvent& e : mEvents)
    {
        native = native || (e.source == "=[C]" && e.delta >= 100000);
        shrunk = shrunk || (e.source == "=[C]" && e.name == "collectgarbage" && e.delta < 0);
    }
    EXPECT_TRUE(native);
    EXPECT_TRUE(shrunk);
}

// ---------------------------------------------------------------- engine set-up

TEST_F(EngineExtensions, InterpreterOnlyEngineAcceptsJitOff)
{
    Run("assert(jit.off() == nil or true) assert(type(jit.version) == 'string')");
    EXPECT_EQ(luaL_loadstring(L, "local t = {} t.x = 1 return t.x"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(lua_tonumber(L, -1), 1);
    lua_pop(L, 1);
}

}  // namespace
