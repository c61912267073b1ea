// Test helper: calls every member of a bound script class, each in turn,
// with hostile argument lists, from a script in the state under test.
//
// HostileCalls::Install puts the global table "hostile" and the function
// "now" (milliseconds, performance counter) into the state. A test then
// describes its class in script text:
//
//   hostile.run{
//       target  = _launcher,                 -- the object whose members are called
//       fresh   = function() return _Launcher.new() end,   -- a new object, or nil
//       destroy = destroy,                   -- deletes an object's native side
//       others  = {{'button', b}},           -- objects of other classes
//       methods = {{'setMinSize', 970, 700}, ...},   -- name and benign arguments
//       properties = {{'width', 970}, {'cmd'}},      -- name and benign value (none: read-only)
//       restore = function() ... end,        -- puts the settings back after each member
//       full    = true,                      -- 1 MB texts, and every argument position
//       repeats = 1,
//       slow    = {addWebWindow = true},     -- few hostile values, first round only
//       light   = true,                      -- only the benign, all-nil, 4 KB and
//       heavy   = {newFrameWin = true},      --   extra-argument lists, restored once a
//       heavyEvery = 20,                     --   round; heavy members every 20th round,
//                                            --   slow ones never
//       restoreLight = function() ... end,   -- the restore of the other light rounds
//   }
//
// It gives a report: the empty text when every call came back within
// hostile.limit milliseconds, else one line per slow call. Every call runs in
// pcall: a script error is an answer like any other; the process must
// survive, and the test checks what the class did.
//
// The lists of a method: the benign list; no arguments; the object alone;
// each hostile value in place of the object (dot calls, other classes'
// objects, a deleted object); with full, each hostile value (but the 1 MB
// texts) at each position with the other arguments benign; each value at
// every position (with full, 1 MB and 1 MB CJK texts among them); the benign
// list with extra arguments; the benign and the all-nil list from a
// coroutine; and, for a class with fresh objects, a text argument whose
// conversion deletes the call's object. Two values re-enter: a table whose
// text form calls the member again (benignly), and one that deletes the
// call's object.
#pragma once

#include <windows.h>

#include <lua.hpp>
#include <stdio.h>

namespace HostileCalls
{

// The limit of a call (hostile.limit) catches work that grows with the
// square of a 1 MB text, which runs for hours; a busy machine (six programs
// a core) takes up to some tens of seconds for a call that is linear in it.
const char* const _SCRIPT = R"LUA(
hostile = {limit = 60000}

local MB = 1048576
local victim = nil        -- the object that the deleting value deletes
local reenter = nil       -- calls the member in hand benignly
local reentering = false

function hostile.values(full, extra)
    local v = {}
    local function add(name, value) v[#v + 1] = {name = name, value = value} end
    add('nil', nil) add('true', true) add('false', false)
    add('0', 0) add('-1', -1) add('NaN', 0 / 0) add('inf', 1 / 0) add('-inf', -1 / 0)
    add('2^31', 2 ^ 31) add('2^53', 2 ^ 53) add('-2^63', -2 ^ 63)
    add('empty', '')
    add('4 KB', string.rep('a', 4096))
    add('4 KB CJK', string.rep('\228\184\173', 1365))
    if full then
        add('1 MB', string.rep('a', MB))
        add('1 MB CJK', string.rep('\228\184\173', math.floor(MB / 3)))
        v[#v].big, v[#v - 1].big = true, true
    end
    add('embedded NUL', 'a\0b')
    add('bad UTF-8', '\255\254\192\128\237\160\128x')
    add('parent', '..\\')
    add('way out', '..\\..\\..\\x\\secret')
    add('victim', '..\\hostile-victim')
    add('absolute', 'C:\\windows\\win.ini')
    add('UNC', '\\\\tavro-nohost\\share\\x')
    add('CON', 'CON') add('NUL device', 'NUL') add('COM1', 'COM1') add('LPT1', 'LPT1.txt')
    add('CONIN$', 'CONIN$') add('stream', 'game:stream')
    add('table', {}) add('function', print)
    add('coroutine', coroutine.create(function() end))
    if newproxy then add('userdata', newproxy()) end
    add('re-entry', setmetatable({}, {__tostring = function()
        if reenter and not reentering then
            reentering = true
            pcall(reenter)
            reentering = false
        end
        return 're-entered'
    end}))
    add('deleting', setmetatable({}, {__tostring = function()
        if victim then hostile.destroy(victim) victim = nil end
        return 'deleted'
    end}))
    for _, e in ipairs(extra or {}) do add(e[1], e[2]) end
    return v
end

local report = {}
local slowest = {}        -- the five slowest calls, slowest first: {label, ms}

local function timed(label, f, ...)
    if hostileTrace then hostileTrace(label) end
    local t0 = now()
    pcall(f, ...)
    local spent = now() - t0
    if #slowest < 5 or spent > slowest[#slowest][2] then
        slowest[#slowest + 1] = {label, spent}
        table.sort(slowest, function(a, b) return a[2] > b[2] end)
        slowest[6] = nil
    end
    if spent > hostile.limit then
        report[#report + 1] = string.format('%s: %d ms', label, spent)
    end
end

local function inCoroutine(f, ...)
    local args, n = {...}, select('#', ...)
    local co = coroutine.create(function() return f(unpack(args, 1, n)) end)
    local ok, err = coroutine.resume(co)
    if not ok then error(err, 0) end
end

local function copy(list, n)
    local out = {}
    for i = 1, n do out[i] = list[i] end
    return out
end

-- A slow member (suite.slow[name], e.g. one that makes a web window) gets
-- the benign list and only a few hostile values, in the first round only.
local function few(values)
    local out = {}
    for _, v in ipairs(values) do
        if v.name == 'nil' or v.name == 'NaN' or v.name == '1 MB' or v.name == '4 KB' or v.name == 'way out'
            or v.name == 'table' or v.name == 'coroutine' or v.name == 're-entry' then
            out[#out + 1] = v
        end
    end
    out.deleting = values.deleting
    return out
end

-- The light lists of a method: benign, all nil, all of a 4 KB text, extra
-- arguments.
local function lightMethod(suite, m, values)
    local name, n = m[1], #m - 1
    local benign = {unpack(m, 2, n + 1)}
    local f, target = suite.target[name], suite.target
    local label = suite.class .. ':' .. name
    timed(label .. ' benign', f, target, unpack(benign, 1, n))
    timed(label .. ' all nil', f, target)
    local long = {}
    for i = 1, n do long[i] = values.long end
    timed(label .. ' all 4 KB', f, target, unpack(long, 1, n))
    local extra = copy(benign, n)
    extra[n + 1], extra[n + 2] = values.long, {}
    timed(label .. ' extra arguments', f, target, unpack(extra, 1, n + 2))
end

local function method(suite, m, values, selves)
    local name, n = m[1], #m - 1
    local slow = suite.slow and suite.slow[name]
    if slow then
        values, selves = few(values), few(selves)
    end
    local benign = {unpack(m, 2, n + 1)}
    local target = suite.target
    local f = target[name]
    local label = suite.class .. ':' .. name
    reenter = function() f(target, unpack(benign, 1, n)) end
    timed(label .. ' benign', f, target, unpack(benign, 1, n))
    timed(label .. ' no arguments', f)
    timed(label .. ' object alone', f, target)
    for _, s in ipairs(selves) do
        local self = s.make and s.make() or s.value
        timed(label .. ' on ' .. s.name, f, self, unpack(benign, 1, n))
    end
    for _, v in ipairs(values) do
        if suite.full and not slow and not v.big then
            for i = 1, n do
                local args = copy(benign, n)
                args[i] = v.value
                timed(label .. ' argument ' .. i .. ' ' .. v.name, f, target, unpack(args, 1, n))
            end
        end
        local all = {}
        for i = 1, n do all[i] = v.value end
        timed(label .. ' all ' .. v.name, f, target, unpack(all, 1, n))
    end
    local extra = copy(benign, n)
    for i = 1, 8 do extra[n + i] = values[(i * 5) % #values + 1].value end
    timed(label .. ' extra arguments', f, target, unpack(extra, 1, n + 8))
    timed(label .. ' benign in a coroutine', inCoroutine, f, target, unpack(benign, 1, n))
    timed(label .. ' nil in a coroutine', inCoroutine, f, target)
    if suite.fresh then
        for i = 1, slow and 1 or math.max(n, 1) do
            local self = suite.fresh()
            local args = copy(benign, n)
            args[i] = values.deleting
            victim = self
            timed(label .. ' object deleted by argument ' .. i, f, self, unpack(args, 1, math.max(n, 1)))
            victim = nil
        end
    end
    reenter = nil
end

local function property(suite, p, values, selves)
    local name, target = p[1], suite.target
    local label = suite.class .. '.' .. name
    local function get(self) return self[name] end
    local function set(self, value) self[name] = value end
    timed(label .. ' read', get, target)
    for _, s in ipairs(selves) do
        local self = s.make and s.make() or s.value
        if type(self) == 'table' then timed(label .. ' read on ' .. s.name, get, self) end
    end
    timed(label .. ' read in a coroutine', inCoroutine, get, target)
    if #p < 2 then
        timed(label .. ' write', set, target, 1)
        return
    end
    reenter = function() set(target, p[2]) end
    timed(label .. ' benign write', set, target, p[2])
    for _, v in ipairs(values) do
        timed(label .. ' write ' .. v.name, set, target, v.value)
    end
    timed(label .. ' write in a coroutine', inCoroutine, set, target, p[2])
    if suite.fresh then
        local self = suite.fresh()
        victim = self
        timed(label .. ' object deleted by its value', set, self, values.deleting)
        victim = nil
    end
    timed(label .. ' benign write again', set, target, p[2])
    reenter = nil
end

-- Calls each of the handlers that scripts reach (metatable fields of a
-- class table or an object) with no arguments and with one to three hostile
-- values; the report. named: {{name, function}, ...}.
function hostile.handlers(named)
    report, slowest = {}, {}
    local values = hostile.values(false)
    for _, h in ipairs(named) do
        local name, f = h[1], h[2]
        timed(name .. ' no arguments', f)
        for _, v in ipairs(values) do
            timed(name .. ' ' .. v.name, f, v.value)
            timed(name .. ' ' .. v.name .. ' twice', f, v.value, v.value)
            timed(name .. ' ' .. v.name .. ' thrice', f, v.value, v.value, v.value)
        end
    end
    return table.concat(report, '\n')
end

-- Runs every list of every member suite.repeats times; the report.
function hostile.run(suite)
    hostile.destroy = suite.destroy
    local values = hostile.values(suite.full, suite.extra)
    for _, v in ipairs(values) do
        if v.name == 'deleting' then values.deleting = v.value end
        if v.name == '4 KB' then values.long = v.value end
    end
    local selves = {}
    for _, v in ipairs(values) do selves[#selves + 1] = v end
    for _, o in ipairs(suite.others or {}) do selves[#selves + 1] = {name = o[1], value = o[2]} end
    if suite.fresh then
        selves[#selves + 1] = {name = 'a deleted object', make = function()
            local self = suite.fresh()
            suite.destroy(self)
            return self
        end}
    end
    report, slowest = {}, {}
    for round = 1, suite.repeats or 1 do
        for _, m in ipairs(suite.methods or {}) do
            local slow = suite.slow and suite.slow[m[1]]
            local heavy = suite.heavy and suite.heavy[m[1]]
            if suite.light then
                if not slow and (not heavy or round % suite.heavyEvery == 1) then lightMethod(suite, m, values) end
            elseif round == 1 or not slow then
                method(suite, m, values, selves)
                if suite.restore then suite.restore() end
            end
        end
        if suite.light then
            local full = round % suite.heavyEvery == 1 or not suite.restoreLight
            if full and suite.restore then suite.restore() elseif not full then suite.restoreLight() end
        end
        for _, p in ipairs(suite.properties or {}) do
            if suite.light then
                timed(suite.class .. '.' .. p[1] .. ' read', function() return suite.target[p[1]] end)
                if #p >= 2 then
                    timed(suite.class .. '.' .. p[1] .. ' write', function() suite.target[p[1]] = values.long end)
                    timed(suite.class .. '.' .. p[1] .. ' write', function() suite.target[p[1]] = p[2] end)
                end
            else
                property(suite, p, values, selves)
                if suite.restore then suite.restore() end
            end
        end
        if suite.round then suite.round(round) end
    end
    local lines = {}
    for _, call in ipairs(slowest) do lines[#lines + 1] = string.format('%s: %d ms', call[1], call[2]) end
    hostile.slowest = table.concat(lines, '; ')
    return table.concat(report, '\n')
end
)LUA";

// Milliseconds of the performance counter.
inline int Now(lua_State* L)
{
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    lua_pushnumber(L, (double) counter.QuadPart * 1000.0 / (double) frequency.QuadPart);
    return 1;
}

// Writes the label of the call about to run to the error output.
inline int Trace(lua_State* L)
{
    fprintf(stderr, "%s\n", lua_tostring(L, 1));
    fflush(stderr);
    return 0;
}

// Puts "hostile" and "now" into the state; false when the script failed.
// With the environment variable TAVRO_HOSTILE_TRACE set, every call's label
// is written to the error output before the call (to find one that hangs).
inline bool Install(lua_State* L)
{
    lua_pushcfunction(L, &Now);
    lua_setglobal(L, "now");
    if (GetEnvironmentVariableA("TAVRO_HOSTILE_TRACE", nullptr, 0) != 0)
    {
        lua_pushcfunction(L, &Trace);
        lua_setglobal(L, "hostileTrace");
    }
    if (luaL_loadbuffer(L, _SCRIPT, strlen(_SCRIPT), "=hostile") != 0 || lua_pcall(L, 0, 0, 0) != 0)
    {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

} // namespace HostileCalls
