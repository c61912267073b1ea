// Call profiling with a clock the tests move by hand, and allocation
// tracking.
#include "Script/ScriptFixture.h"
#include "Support/LogCapture.h"

using namespace Tavro;

// The shared fixture only declares this counter, so each test program defines it once.
int CountedObject::sLive = 0;

namespace
{

// One tick is one microsecond.
_qword sTicks = 0;

_qword FakeNow()
{
    return sTicks;
}

double FakeToMilliseconds(_qword start, _qword end)
{
    // The tick difference is made signed before dividing, so an end before its start gives a
    // negative time. For example, 50010 ticks give 50.01 ms.
    return (double) (long long) (end - start) / 1000.0;
}

// advance(ms): moves the clock.
int Advance(lua_State* L)
{
    // Converts milliseconds to ticks, rounding to the nearest tick: advance(50.01) adds 50010
    // ticks and advance(7) adds 7000.
    sTicks += (_qword) (lua_tonumber(L, 1) * 1000.0 + 0.5);
    return 0;
}

// A native function reached through a function reference; it times itself.
int TimedNative(lua_State*)
{
    LuaScriptManager* m = LuaScriptManager::sInstance;
    // The key returned is the one the function reference was created with. The profile record for
    // this call is filed under it.
    void* key = m->BeginCall(nullptr, 0, 0, 0);
    m->BeginProfileCall(key);
    // 7000 ticks is the 7.00 ms that the report expects for this native function.
    sTicks += 7000;
    int results = m->ReturnVoid();
    // Timing ends after ReturnVoid, so returning is counted in the call's cost.
    m->EndProfileCall();
    return results;
}

// Only the address is used, as a key: &sMember and &sMember + 1 give two distinct keys.
int sMember = 0;

std::vector<std::wstring> Between(const std::vector<std::wstring>& lines, const std::wstring& from,
                                  const std::wstring& to)
{
    // Collects the lines strictly after the first line equal to from, stopping at the next line
    // equal to to. The from line itself is left out. If to never follows, the rest of the lines
    // are taken.
    std::vector<std::wstring> part;
    bool in = false;
    for (const std::wstring& line : lines)
    {
        // Checked before the push, so an empty to ends the part at the first blank line and that
        // blank line is not included.
        if (line == to && in)
            break;
        if (in)
            part.push_back(line);
        if (line == from)
            in = true;
    }
    return part;
}

} // namespace

class ScriptProfile : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // Every test starts the fake clock at the same tick, one second in.
        sTicks = 1000000;
        ScriptClock clock = {FakeNow, FakeToMilliseconds};
        mManager->SetClock(clock);
        // advance bypasses the fixture's Register, so it has no upvalue and never calls BeginCall.
        lua_register(L, "advance", Advance);
    }
};

TEST_F(ScriptProfile, SlowCallsAreLoggedStrictlyAboveTheThreshold)
{
    mManager->EnableProfile(true);
    mManager->SetCostThreshold(50);
    EXPECT_EQ(mManager->GetCostThreshold(), 50);
    ASSERT_TRUE(Run(L"function exact() advance(50) end\nfunction over() advance(50.01) end"));

    LogCapture log;
    ASSERT_TRUE(Run(L"exact()"));
    // A call of exactly 50 ms is not logged: only a cost strictly above the threshold is reported.
    EXPECT_FALSE(log.TraceContains(L"Cost too much time"));
    ASSERT_TRUE(Run(L"over()"));
    // The function, then the chunk that called it (unnamed, defined at line 0).
    std::vector<std::wstring> lines = log.Texts(false);
    // The slow function is reported first, then the chunk that called it. The chunk's cost
    // includes the callee's 50.01 ms.
    std::vector<std::wstring> expected = {
        L"[LS] Cost too much time, threshold is 50 ms", L"", L"  [Lua], over, (@test.lua:2), cost 50.01 ms", L"",
        L"[LS] Cost too much time, threshold is 50 ms", L"", L"  [Lua], , (@test.lua:0), cost 50.01 ms", L""};
    EXPECT_EQ(lines, expected);

    // A threshold of 0 turns the slow-call log off, even though 50.01 ms is above it.
    mManager->SetCostThreshold(0);
    log.Clear();
    ASSERT_TRUE(Run(L"over()"));
    EXPECT_FALSE(log.TraceContains(L"Cost too much time"));
}

TEST_F(ScriptProfile, ReportListsAHundredByTotalAndByAverage)
{
    mManager->EnableProfile(true);
    std::wstring text;
    // Each function fi advances the clock by i ms. Calling f130 twice gives it a total of 260 ms
    // and an average of 130 ms, so it tops both lists.
    for (int i = 1; i <= 130; i++)
        text += L"function f" + std::to_wstring(i) + L"() advance(" + std::to_wstring(i) + L") end\n";
    for (int i = 1; i <= 130; i++)
        text += L"f" + std::to_wstring(i) + L"()\n";
    text += L"f130()\n";
    ASSERT_TRUE(Run(text.c_str()));
    LogCapture log;
    mManager->DumpProfile();
    std::vector<std::wstring> lines = log.Texts(false);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], L"[LS] Dump lua profile Begin");
    EXPECT_EQ(lines[1], L"");
    EXPECT_EQ(lines.back(), L"[LS] Dump lua profile finished");

    std::vector<std::wstring> total = Between(lines, L"[LS] Order by total call cost (ms)", L"");
    // 130 named functions appear, but only 100 entries are listed, followed by a line counting the
    // other 30.
    ASSERT_EQ(total.size(), 101u);
    // The chunk itself has no name and is left out.
    EXPECT_EQ(total[0], L"  [Lua], f130, (@test.lua:130), called 2 time(s), total call cost 260.00 ms, avg 130.00 ms");
    EXPECT_EQ(total[1], L"  [Lua], f129, (@test.lua:129), called 1 time(s), total call cost 129.00 ms, avg 129.00 ms");
    EXPECT_EQ(total[100], L"  30 more ...");

    std::vector<std::wstring> average = Between(lines, L"[LS] Order by avg call cost (ms)", L"");
    ASSERT_EQ(average.size(), 101u);
    EXPECT_EQ(average[0], L"  [Lua], f130, (@test.lua:130), called 2 time(s), avg call cost 130.00 ms");
    EXPECT_EQ(average[100], L"  30 more ...");

    // The counters were reset: a second report lists nothing.
    log.Clear();
    // DumpProfile resets its counters, so a second dump prints only the headers.
    mManager->DumpProfile();
    std::vector<std::wstring> again = log.Texts(false);
    std::vector<std::wstring> expected = {L"[LS] Dump lua profile Begin", L"", L"[LS] Order by total call cost (ms)",
                                          L"", L"[LS] Order by avg call cost (ms)", L"",
                                          L"[LS] Dump lua profile finished"};
    EXPECT_EQ(again, expected);
}

TEST_F(ScriptProfile, StackReturnsToItsMarker)
{
    LogCapture log;
    mManager->EnableProfile(true);
    // Tail calls, a deep tail-recursive chain and a coroutine that yields are cases where returns
    // do not pair one-to-one with calls. The profile stack must still return to depth 0.
    ASSERT_TRUE(Run(L"function leaf() advance(1) end\n"
                    L"function tail() return leaf() end\n"
                    L"function deep(n) if n == 0 then return leaf() end return deep(n - 1) end\n"
                    L"tail() deep(5)\n"
                    L"local co = coroutine.wrap(function() advance(1) coroutine.yield() advance(1) end)\n"
                    L"co() co()"));
    EXPECT_EQ(mManager->GetProfileDepth(), 0u);
    // An error that unwinds through profiled calls must also pop their entries.
    EXPECT_FALSE(Run(L"local function fails() leaf() error('x') end fails()"));
    EXPECT_EQ(mManager->GetProfileDepth(), 0u);
    // Likewise for an error caught by pcall inside the chunk.
    ASSERT_TRUE(Run(L"pcall(function() leaf() error('y') end) leaf()"));
    EXPECT_EQ(mManager->GetProfileDepth(), 0u);
    // None of these runs may trip a profiler assertion.
    EXPECT_FALSE(log.ErrorContains(L"Assertion Failed"));
}

TEST_F(ScriptProfile, NativeFunctionsAreTimedWhenRegisteredWhileProfiling)
{
    LogCapture log;
    // This reference is created before profiling is on. Its calls are never timed, even after
    // profiling is enabled.
    int before = mManager->CreateFunctionRef(&sMember, TimedNative);
    mManager->EnableProfile(true);
    int during = mManager->CreateFunctionRef(&sMember + 1, TimedNative);
    Variable none;
    mManager->CallFunction(nullptr, (ScriptFunctionKey) during, &none);
    mManager->CallFunction(nullptr, (ScriptFunctionKey) before, &none);  // no record: untimed
    // An assertion failure beginning "Assertion Failed : it" is logged during these calls, yet the
    // profile depth still returns to 0.
    EXPECT_TRUE(log.ErrorContains(L"Assertion Failed : it"));
    EXPECT_EQ(mManager->GetProfileDepth(), 0u);
    log.Clear();
    mManager->DumpProfile();
    std::vector<std::wstring> total = Between(log.Texts(false), L"[LS] Order by total call cost (ms)", L"");
    ASSERT_EQ(total.size(), 1u);
    // Only the reference made while profiling appears, as a C function with its 7 ms.
    EXPECT_EQ(total[0], L"  [C], __call, (), called 1 time(s), total call cost 7.00 ms, avg 7.00 ms");
    mManager->FreeRef(before);
    mManager->FreeRef(during);
}

TEST_F(ScriptProfile, ProfilingOffTimesNothing)
{
    // f runs while profiling is off, and profiling is switched off again before the dump, which
    // then logs nothing at all.
    ASSERT_TRUE(Run(L"function f() advance(100) end f()"));
    mManager->EnableProfile(true);
    EXPECT_TRUE(mManager->IsProfileEnabled());
    mManager->EnableProfile(false);
    EXPECT_FALSE(mManager->IsProfileEnabled());
    LogCapture log;
    mManager->DumpProfile();
    EXPECT_TRUE(log.Calls().empty());
}

TEST_F(ScriptProfile, AllocationsAreSummedBySourcePosition)
{
    mManager->TrackAllocations(1024);
    ASSERT_TRUE(Run(L"local function fill()\n"
                    L"  local t = {} for i = 1, 1000 do t[i] = i end return t\n"
                    L"end\n"
                    L"kept = fill()\n"
                    L"local small = {}\n"));
    LogCapture log;
    // Passing 0 both prints the report and stops tracking, which removes the allocation hook.
    mManager->TrackAllocations(0);
    std::vector<std::wstring> lines = log.Texts(false);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"[LS] Dump Lua Alloc Begin");
    EXPECT_EQ(lines[1], L"[LS] Order by total alloc size (byte)");
    EXPECT_EQ(lines.back(), L"[LS] Dump Lua Alloc End");
    bool fill = false;
    for (size_t i = 2; i + 1 < lines.size(); i++)
    {
        const std::wstring& line = lines[i];
        EXPECT_EQ(line.find(L"test.lua:5:"), std::wstring::npos) << line;  // below the threshold
        // 17 is the length of "test.lua:2:fill" plus the two tabs that follow it.
        if (line.compare(0, 17, L"test.lua:2:fill\t\t") == 0)
            fill = true;
        long long total = 0, count = 0, average = 0;
        size_t tab = line.find(L"\t\t");
        ASSERT_NE(tab, std::wstring::npos);
        // After the double tab, each line gives the total bytes, the allocation count and the
        // average.
        ASSERT_EQ(swscanf(line.c_str() + tab, L"%lld %lld %lld", &total, &count, &average), 3) << line;
        EXPECT_GE(total, 1024);
        // The average is the total divided by the count, in whole bytes.
        EXPECT_EQ(average, total / count);
    }
    EXPECT_TRUE(fill);
    EXPECT_EQ(lua_getallochook(), nullptr);

    // Off again, nothing more is recorded: the next report is empty.
    ASSERT_TRUE(Run(L"local t = {} for i = 1, 1000 do t[i] = i end"));
    log.Clear();
    mManager->TrackAllocations(0);
    // With tracking off, the report holds only its begin line, its heading and its end line.
    EXPECT_EQ(log.Texts(false).size(), 3u);
}
