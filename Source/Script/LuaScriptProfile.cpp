// Call profiling (timings of script and bound native functions, slow-call
// lines and the profile report) and allocation tracking (the engine's memory
// traffic summed by source position).
#include <windows.h>

#include <algorithm>
#include <lua.hpp>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "Common/Log.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptText.h"

namespace Tavro
{

namespace
{

// Stands on the profile stack for a native call that has no record, so that
// its end takes nothing else off.
ProfileRecord sUntimed;

// Caps how many records each ordering of the profile report prints; the remaining lines are only
// counted in the "more" line.
const int _REPORT_LINES = 100;
const _dword _KEY_UNITS = 1024;  // each part of an allocation key, with the NUL

// Returns 0 when the counter cannot be read, so a timing that straddles such a failure yields a
// meaningless span rather than an error.
_qword PerformanceCounterNow()
{
    LARGE_INTEGER value;
    return QueryPerformanceCounter(&value) ? (_qword) value.QuadPart : 0;
}

// The tick difference goes through a signed 64-bit value, so an end before the start gives
// negative milliseconds. An unreadable or zero frequency gives 0. For example, a frequency of
// 10,000,000 and a difference of 25,000 ticks give 2.5 ms. DumpProfileLog passes 0 as the start to
// convert a summed tick total.
double PerformanceCounterToMilliseconds(_qword start, _qword end)
{
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0)
        return 0.0;
    return (double) (long long) (end - start) / (double) frequency.QuadPart * 1000.0;
}

const wchar_t* KindText(const ProfileRecord* record)
{
    return record->mCFunc ? L"C" : L"Lua";
}

// UTF-8 as UTF-16, cut to fit the buffer.
void CopyWideCut(wchar_t* buffer, _dword capacity, const char* text)
{
    // A null text converts as an empty one. When ToWide cannot use the buffer, it returns separate
    // text, which is copied in, cut to capacity - 1 units and NUL-terminated, and then handed back
    // to ReleaseText.
    wchar_t* wide = ScriptText::ToWide(text != _null ? text : "", strlen(text != _null ? text : ""), buffer, capacity);
    if (wide != buffer)
    {
        _dword length = wide != _null ? WideTextLength(wide) : 0;
        if (length > capacity - 1)
            length = capacity - 1;
        if (wide != _null)
            memcpy(buffer, wide, length * sizeof(wchar_t));
        buffer[length] = 0;
        ScriptText::ReleaseText(wide, buffer);
    }
}

// A snapshot of one record taken before the record's counters are reset, so both orderings sort
// copies with totals already in milliseconds.
struct ProfileLine
{
    ProfileRecord* mRecord;
    _dword         mCount;
    double         mTotal;
    double         mAverage;
};

// mKey points into mAllocRecords' own key, so a line is only usable until TrackAllocations clears
// the records.
struct AllocLine
{
    const String* mKey;
    long long     mTotal;
    long long     mCount;
};

} // namespace

// Pairs the performance-counter reader with its converter. FinishTiming and DumpProfileLog only
// ever go through mClock, so a different clock can replace both.
ScriptClock LuaScriptManager::DefaultClock()
{
    ScriptClock clock = {PerformanceCounterNow, PerformanceCounterToMilliseconds};
    return clock;
}

// ---------------------------------------------------------------- records

ProfileRecord* LuaScriptManager::FindProfileRecord(const void* key)
{
    // Records are keyed by function identity: the function pointer from lua_topointer for script
    // functions, or the key the native side registered.
    Hash<const void*, ProfileRecord*>::Iterator it = mProfileRecords.Find(key);
    return it ? it.GetValue() : _null;
}

static ProfileRecord* NewProfileRecord(const void* key, bool cfunc)
{
    ProfileRecord* record = new ProfileRecord();
    record->mKey   = key;
    record->mCFunc = cfunc ? 1 : 0;
    // A line of -1 means no definition line is known. Native records keep it, since only script
    // records get a source and a line.
    record->mLine  = -1;
    record->mCount = 0;
    record->mStart = 0;
    record->mTotal = 0;
    return record;
}

void LuaScriptManager::AddNativeProfileRecord(const void* key, const char* className, const char* member,
                                              const char* kind)
{
    // A key that is already registered keeps its first record and name.
    if (FindProfileRecord(key) != _null)
        return;
    wchar_t owner[_KEY_UNITS], name[_KEY_UNITS], suffix[_KEY_UNITS], text[3 * _KEY_UNITS + 8];
    CopyWideCut(owner, _KEY_UNITS, className);
    CopyWideCut(name, _KEY_UNITS, member);
    CopyWideCut(suffix, _KEY_UNITS, kind);
    // The name is built as "member" without a class, "Class.member" without a kind, and
    // "Class.member(kind)" otherwise.
    if (className == _null)
        swprintf(text, sizeof(text) / sizeof(text[0]), L"%ls", name);
    else if (kind == _null)
        swprintf(text, sizeof(text) / sizeof(text[0]), L"%ls.%ls", owner, name);
    else
        swprintf(text, sizeof(text) / sizeof(text[0]), L"%ls.%ls(%ls)", owner, name, suffix);
    Hash<const void*, ProfileRecord*>::Iterator it = mProfileRecords.Insert(key);
    // If the insert fails, the key stays unregistered, and StartProfileCall later times that
    // native as sUntimed.
    if (!it)
        return;
    ProfileRecord* record = NewProfileRecord(key, true);
    record->mName.Assign(StringPtr(text));
    it.GetValue() = record;
}

// ---------------------------------------------------------------- switching

void LuaScriptManager::EnableProfile(bool on)
{
    // The flag is kept even without a state, but the call and return hook is installed only on an
    // existing state.
    mProfiling = on ? 1 : 0;
    if (mLuaState == _null)
        return;
    if (on)
        lua_sethook(mLuaState, ProfileHook, LUA_MASKCALL | LUA_MASKRET, 0);
    else
        lua_sethook(mLuaState, _null, 0, 0);
}

bool LuaScriptManager::IsProfileEnabled()
{
    return mProfiling != 0;
}

void LuaScriptManager::SetCostThreshold(int milliseconds)
{
    // A threshold of zero or below turns off the slow-call lines in FinishTiming.
    mCostThreshold = milliseconds;
}

int LuaScriptManager::GetCostThreshold()
{
    return mCostThreshold;
}

// ---------------------------------------------------------------- timing

void LuaScriptManager::FinishTiming(ProfileRecord* record)
{
    _qword now = mClock.mNow();
    record->mCount++;
    // The total accumulates raw ticks and is converted only when the report is dumped.
    record->mTotal += now - record->mStart;
    if (mCostThreshold <= 0)
        return;
    double milliseconds = mClock.mToMilliseconds(record->mStart, now);
    // Only calls strictly longer than the threshold are logged. With a threshold of 16, a 20 ms
    // call logs and a 16 ms call does not.
    if (milliseconds <= (double) mCostThreshold)
        return;
    LogTrace(L"[LS] Cost too much time, threshold is %ld ms", (long) mCostThreshold);
    LogTrace(L"");
    // Script records print source:line. Native records have no source and print empty parentheses,
    // and script records without a source print "Unknown".
    if (!record->mSource.IsEmpty())
        LogTrace(L"  [%ls], %ls, (%ls:%d), cost %3.2f ms", KindText(record), record->mName.Get(),
                 record->mSource.Get(), record->mLine, milliseconds);
    else
        LogTrace(L"  [%ls], %ls, (%ls), cost %3.2f ms", KindText(record), record->mName.Get(),
                 record->mCFunc ? L"" : L"Unknown", milliseconds);
    LogTrace(L"");
}

void LuaScriptManager::EndTiming(bool cfunc)
{
    // A null entry on the profile stack is a protected call's marker; sUntimed is a placeholder
    // that ends without timing.
    if (!(mProfStack.GetLength() > 0))
    {
        ReportAssertion(L"mProfStack.Length( ) > 0", TAVRO_WIDE_TEXT(__FILE__), __LINE__);
        return;
    }
    ProfileRecord* p = mProfStack.Top();
    if (p == &sUntimed)
    {
        mProfStack.Pop();
        return;
    }
    // A kind mismatch is only reported: a non-null record is still popped and timed, so the stack
    // stays balanced.
    if (!(p != _null && p->mCFunc == (cfunc ? 1 : 0)))
    {
        ReportAssertion(L"p !=_null && p->mCFunc == cfunc", TAVRO_WIDE_TEXT(__FILE__), __LINE__);
        if (p == _null)
            return;  // a protected call's marker stays for its owner
    }
    mProfStack.Pop();
    FinishTiming(p);
}

// Restores the stack to `length` after a protected call. With a marker, the marker sits at index
// `length`: open timings above it are ended, the marker is popped, and anything still above
// `length` is dropped untimed.
void LuaScriptManager::UnwindProfile(_dword length, bool marker)
{
    if (marker)
    {
        while (mProfStack.GetLength() > length + 1 && mProfStack.Top() != _null)
            EndTiming(false);
        if (mProfStack.GetLength() > length && mProfStack.Top() == _null)
            mProfStack.Pop();
        else
            ReportAssertion(L"finish", TAVRO_WIDE_TEXT(__FILE__), __LINE__);
    }
    while (mProfStack.GetLength() > length)
        mProfStack.Pop();
}

void LuaScriptManager::StartProfileCall(const void* key)
{
    ProfileRecord* p = FindProfileRecord(key);
    // Both failure paths push sUntimed, so the matching EndTiming(true) still removes exactly one
    // entry.
    if (p == _null)
    {
        ReportAssertion(L"it", TAVRO_WIDE_TEXT(__FILE__), __LINE__);
        mProfStack.Push(&sUntimed);
        return;
    }
    if (!(p != _null && p->mCFunc))
    {
        ReportAssertion(L"p != _null && p->mCFunc", TAVRO_WIDE_TEXT(__FILE__), __LINE__);
        mProfStack.Push(&sUntimed);
        return;
    }
    p->mStart = mClock.mNow();
    mProfStack.Push(p);
}

void LuaScriptManager::ProfileHook(lua_State* L, lua_Debug* info)
{
    LuaScriptManager* manager = sInstance;
    // Tail returns are ignored; a tail-called function's timing ends later in EndScriptTiming's
    // sweep.
    if (manager == _null || !manager->mProfiling || info->event == LUA_HOOKTAILRET)
        return;
    // The "f" option pushes the running function, and its pointer becomes the record key before it
    // is popped.
    if (!lua_getinfo(L, "nSf", info))
        return;
    const void* key = lua_topointer(L, -1);
    lua_pop(L, 1);
    // C functions are skipped here; natives are timed through StartProfileCall and EndTiming
    // instead.
    if (info->what != _null && strcmp(info->what, "C") == 0)
        return;
    if (info->event == LUA_HOOKCALL)
        manager->BeginScriptTiming(key, info);
    else if (info->event == LUA_HOOKRET)
        manager->EndScriptTiming(key);
}

void LuaScriptManager::BeginScriptTiming(const void* key, lua_Debug* info)
{
    ProfileRecord* p = FindProfileRecord(key);
    // On its first call, a script function gets a record holding its name, source and definition
    // line. A null name converts to empty, and DumpProfileLog skips records with empty names.
    if (p == _null)
    {
        Hash<const void*, ProfileRecord*>::Iterator it = mProfileRecords.Insert(key);
        if (!it)
            return;
        p = NewProfileRecord(key, false);
        wchar_t text[_KEY_UNITS];
        CopyWideCut(text, _KEY_UNITS, info->name);
        p->mName.Assign(StringPtr(text));
        CopyWideCut(text, _KEY_UNITS, info->source);
        p->mSource.Assign(StringPtr(text));
        p->mLine = info->linedefined;
        it.GetValue() = p;
    }
    if (!(p != _null && p->mCFunc == _false))
        ReportAssertion(L"p != _null && p->mCFunc == _false", TAVRO_WIDE_TEXT(__FILE__), __LINE__);
    p->mStart = mClock.mNow();
    mProfStack.Push(p);
}

// A return ends the timing of the returning function. Timings above it are
// left over from tail calls and coroutine switches: they end here too. A
// function whose timing is not open above the nearest marker ends nothing.
void LuaScriptManager::EndScriptTiming(const void* key)
{
    // Searches down from the top for this function's record, stopping at the nearest marker. With
    // the stack [marker, A, B, C] and A returning, the search stops at A, pops and finishes C and
    // B, and EndTiming then finishes A.
    _dword length = mProfStack.GetLength();
    _dword at = length;
    while (at > 0)
    {
        ProfileRecord* p = mProfStack[at - 1];
        if (p == _null)
            return;
        if (p != &sUntimed && p->mKey == key && !p->mCFunc)
            break;
        at--;
    }
    // The record was not found and no marker was reached, so nothing is popped.
    if (at == 0)
        return;
    while (mProfStack.GetLength() > at)
    {
        ProfileRecord* p = mProfStack.Pop();
        if (p != &sUntimed)
            FinishTiming(p);
    }
    EndTiming(false);
}

// ---------------------------------------------------------------- report

void LuaScriptManager::DumpProfile()
{
    if (mProfiling)
        DumpProfileLog();
}

void LuaScriptManager::DumpProfileLog()
{
    // Each record that has a name and at least one call is copied out and then reset, so every
    // dump covers only the calls since the previous dump.
    Array<ProfileLine> lines;
    for (Hash<const void*, ProfileRecord*>::Iterator it = mProfileRecords.GetHead(); it; it.Next())
    {
        ProfileRecord* record = it.GetValue();
        if (record->mName.IsEmpty() || record->mCount == 0)
            continue;
        ProfileLine line;
        line.mRecord  = record;
        line.mCount   = record->mCount;
        line.mTotal   = mClock.mToMilliseconds(0, record->mTotal);
        line.mAverage = line.mTotal / record->mCount;
        lines.Add(line);
        record->mCount = 0;
        record->mTotal = 0;
    }
    ProfileLine* first = lines.GetData();
    ProfileLine* last  = first + lines.GetLength();
    // shown is the smaller of the line count and _REPORT_LINES; more counts the lines left out.
    int shown = lines.GetLength() < (_dword) _REPORT_LINES ? (int) lines.GetLength() : _REPORT_LINES;
    int more  = (int) lines.GetLength() - shown;

    LogTrace(L"[LS] Dump lua profile Begin");
    LogTrace(L"");
    LogTrace(L"[LS] Order by total call cost (ms)");
    // Stable sorting keeps hash order among ties. The second ordering re-sorts the same array, so
    // the first listing has to be logged before it.
    if (first != _null)
        std::stable_sort(first, last, [](const ProfileLine& a, const ProfileLine& b) { return a.mTotal > b.mTotal; });
    for (int i = 0; i < shown; i++)
    {
        const ProfileLine& l = first[i];
        const ProfileRecord* r = l.mRecord;
        if (!r->mSource.IsEmpty())
            LogTrace(L"  [%ls], %ls, (%ls:%d), called %u time(s), total call cost %3.2f ms, avg %3.2f ms",
                     KindText(r), r->mName.Get(), r->mSource.Get(), r->mLine, l.mCount, l.mTotal, l.mAverage);
        else
            LogTrace(L"  [%ls], %ls, (%ls), called %u time(s), total call cost %3.2f ms, avg %3.2f ms",
                     KindText(r), r->mName.Get(), r->mCFunc ? L"" : L"Unknown", l.mCount, l.mTotal, l.mAverage);
    }
    if (more > 0)
        LogTrace(L"  %d more ...", more);

    LogTrace(L"");
    LogTrace(L"[LS] Order by avg call cost (ms)");
    if (first != _null)
        std::stable_sort(first, last,
                         [](const ProfileLine& a, const ProfileLine& b) { return a.mAverage > b.mAverage; });
    for (int i = 0; i < shown; i++)
    {
        const ProfileLine& l = first[i];
        const ProfileRecord* r = l.mRecord;
        if (!r->mSource.IsEmpty())
            LogTrace(L"  [%ls], %ls, (%ls:%d), called %u time(s), avg call cost %3.2f ms", KindText(r),
                     r->mName.Get(), r->mSource.Get(), r->mLine, l.mCount, l.mAverage);
        else
            LogTrace(L"  [%ls], %ls, (Unknown), called %u time(s), avg call cost %3.2f ms", KindText(r),
                     r->mName.Get(), l.mCount, l.mAverage);
    }
    if (more > 0)
        LogTrace(L"  %d more ...", more);
    LogTrace(L"");
    LogTrace(L"[LS] Dump lua profile finished");
}

// ---------------------------------------------------------------- allocation tracking

void LuaScriptManager::AllocTraceCallback(ptrdiff_t delta, const char* name, const char* source, int line)
{
    LuaScriptManager* manager = sInstance;
    if (manager == _null)
        return;
    // Allocations are summed under the key "source:line:name", each part cut to _KEY_UNITS.
    wchar_t where[_KEY_UNITS], what[_KEY_UNITS], key[2 * _KEY_UNITS + 16];
    CopyWideCut(where, _KEY_UNITS, source);
    CopyWideCut(what, _KEY_UNITS, name);
    swprintf(key, sizeof(key) / sizeof(key[0]), L"%ls:%d:%ls", where, line, what);
    // The lookup wraps the text without copying it; only a miss inserts an owned String key.
    Hash<String, AllocRecord>::Iterator it = manager->mAllocRecords.Find(StringPtr(key));
    if (!it)
    {
        it = manager->mAllocRecords.Insert(String(key));
        if (!it)
            return;
        it.GetValue().mTotal = 0;
        it.GetValue().mCount = 0;
    }
    // delta is signed, so frees subtract. Allocating 64 bytes and freeing them at the same key
    // leaves a total of 0 with a count of 2.
    it.GetValue().mTotal += delta;
    it.GetValue().mCount++;
}

void LuaScriptManager::ClearAllocRecords()
{
    mAllocRecords.Clear();
}

// A positive threshold starts tracking. Zero or below stops it and dumps the report, and the hook
// is removed only if it is still this callback.
void LuaScriptManager::TrackAllocations(int threshold)
{
    if (threshold > 0)
    {
        mAllocThreshold = threshold;
        lua_setallochook(AllocTraceCallback);
        return;
    }
    if (lua_getallochook() == AllocTraceCallback)
        lua_setallochook(_null);

    Array<AllocLine> lines;
    for (Hash<String, AllocRecord>::Iterator it = mAllocRecords.GetHead(); it; it.Next())
    {
        const AllocRecord& record = it.GetValue();
        // Keys whose net total is below the threshold are left out; with 1024, a total of 2048 is
        // listed and one of 512 is not.
        if (record.mTotal < (long long) mAllocThreshold)
            continue;
        AllocLine line = {&it.GetKey(), record.mTotal, record.mCount};
        lines.Add(line);
    }
    if (lines.GetLength() > 0)
        std::stable_sort(lines.GetData(), lines.GetData() + lines.GetLength(),
                         [](const AllocLine& a, const AllocLine& b) { return a.mTotal > b.mTotal; });
    LogTrace(L"[LS] Dump Lua Alloc Begin");
    LogTrace(L"[LS] Order by total alloc size (byte)");
    for (_dword i = 0; i < lines.GetLength(); i++)
    {
        const AllocLine& l = lines[i];
        LogTrace(L"%ls\t\t%lld\t%lld\t%lld", l.mKey->Get(), l.mTotal, l.mCount,
                 l.mCount != 0 ? l.mTotal / l.mCount : 0ll);
    }
    LogTrace(L"[LS] Dump Lua Alloc End");
    // Clearing frees the keys that the lines point at, which is why it comes after the logging;
    // the threshold then resets to -1.
    ClearAllocRecords();
    mAllocThreshold = -1;
}

} // namespace Tavro
