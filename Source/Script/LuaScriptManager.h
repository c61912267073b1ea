// LuaScriptManager: the script service over the Lua engine with the
// system's engine extensions (host area, link table, release callback of
// weak entries, allocation hook).
//
// Source units: LuaScriptManager.cpp (states, running, errors),
// LuaScriptValues.cpp (Variable conversions), LuaScriptCalls.cpp (call
// frames, arguments and results; the inline argument reads and the thunks'
// fast path in LuaScriptArgs.h), LuaScriptObjects.cpp (bound objects and
// classes), LuaScriptProfile.cpp (call profiling and allocation tracking).
#pragma once

#include "Common/Array.h"
#include "Common/Hash.h"
#include "Common/Queue.h"
#include "Common/Stack.h"
#include "Common/String.h"
#include "Common/Variable.h"
#include "Script/IScriptManager.h"
#include "Script/ScriptObject.h"

namespace Tavro
{

// Profile records and kept functions are keyed by addresses: the bucket is
// the address modulo the table's divisor.
template <>
struct HashKey<const void*>
{
    static _dword Of(const void* key) { return (_dword)((uintptr_t) key % 397); }
    static bool Same(const void* stored, const void* key) { return stored == key; }
};

struct ScriptStateRecord
{
    lua_State* mState;
    int        mWeakCacheRef;
    int        mHostHoldRef;
    int        mClassMetatableRef;
    _byte      mOwnsState;
};

struct ScriptBinding
{
    ScriptObject*  mObject;
    _byte          mHostHeld;       // the host-hold table keeps the proxy alive
    _byte          mInstanceTable;  // the object has its own table for script fields
    _byte          mQueued;         // waiting for deletion after a collection
    _dword         mRefCount;       // while above 0 the collector never deletes the object
    Queue<int>     mHolds;          // registry references taken by HoldObject
    ScriptBinding* mPrev;           // the manager's list of live bindings
    ScriptBinding* mNext;
};

struct ProfileRecord
{
    String    mName;
    const void* mKey;
    _byte     mCFunc;
    String    mSource;
    int       mLine;
    _dword    mCount;
    _qword    mStart;
    _qword    mTotal;
};

struct AllocRecord
{
    long long mTotal;
    long long mCount;
};

struct CallScratchEntry
{
    wchar_t* mText;
    _dword   mDepth;  // open frames when it was made
    _dword   mKind;   // _SCRATCH_RING: a buffer of the free-buffer ring; 0: its own block
};

// Upvalue 1 of every closure that the manager makes of a native entry
// (methods, property accessors, free functions, function references): a
// block of the engine naming the member and the number of its class (0
// outside a class), both read with one look-up of the upvalue.
const _dword _MEMBER_TAG = 0x004D5053;  // "SPM" and 0

struct MemberClosureRecord
{
    _dword mTag;
    _dword mClass;
    void*  mMember;
};

// One running native call: its self (null until GetSelf records one) and the
// state that was current when it began, current again when it finishes. A
// call served on a coroutine's state makes that state current meanwhile. An
// engine error that ends a call without its Return operation (not a pending
// error) leaves the frame to the protected call that unwinds it, which makes
// that state current again; a coroutine that catches such an error leaves
// its state current until then.
struct CallFrame
{
    ScriptObject* mSelf;
    lua_State*    mOuter;
};

struct ConfigBlock;

// High-resolution time source of the profiler; tests put their own in place.
struct ScriptClock
{
    _qword (*mNow)();
    double (*mToMilliseconds)(_qword start, _qword end);
};

class LuaScriptManager final : public IScriptManager
{
public:
    static constexpr _dword _SCRATCH_RING = 1024;   // units of a ring buffer, and its scratch kind
    static constexpr _dword _RETURN_BUFFER = 1024;  // bytes of the return buffer
    static constexpr int _MAX_VALUE_DEPTH = 128;   // nesting converted between values and Variable
    // Script calls that native code starts (runs, kept functions, text forms)
    // nest at most this deep; a deeper one fails with "C stack overflow".
    static constexpr int _MAX_NATIVE_DEPTH = 100;

    LuaScriptManager();
    ~LuaScriptManager() override;

    // The loading-screen library's manager; the launcher's is also reachable
    // through Kernel::mScriptManager. Null while none exists.
    static LuaScriptManager* sInstance;

    // The loading-screen library's creation on first use.
    static LuaScriptManager* CreateInstance();

    // -- states and running scripts
    void SetErrorHandler(ScriptErrorHandler handler) override;
    int CreateState(lua_State* existing) override;
    bool SwitchState(int index) override;
    int GetKind() override;
    lua_State* GetState() override;
    void Start() override;
    void Stop() override;
    lua_State* GetNativeHandle() override;
    int CompileText(StringPtr text) override;
    int CompileBuffer(const MemBuffer& buffer) override;
    int CompileFile(StringPtr path) override;
    Variable RunText(StringPtr text, StringPtr name, int mode) override;
    Variable RunBuffer(const MemBuffer& buffer, int mode) override;
    Variable RunFile(StringPtr path, int mode) override;

    // -- values
    void SetValue(ScriptObject* object, const char* name, const Variable& value) override;
    void SetValueW(ScriptObject* object, StringPtr name, const Variable& value) override;
    Variable GetValue(ScriptObject* object, const char* name) override;
    Variable GetValueW(ScriptObject* object, StringPtr name) override;

    // -- classes and bound objects
    void BeginClass(const char* name, ScriptFunction constructor) override;
    void EndClass() override;
    void AddMethod(const char* name, void* member, ScriptFunction entry, bool isStatic) override;
    void AddProperty(const char* name, void* getter, ScriptFunction getterEntry, void* setter,
                     ScriptFunction setterEntry) override;
    void AddReadOnlyProperty(const char* name, void* getter, ScriptFunction getterEntry) override;
    void AddConstant(const char* name, const Variable& value, _dword reserved, bool isStatic) override;
    void CreateGlobalObject(const char* globalName, const char* className) override;
    ScriptObject* RegisterObject(const char* typeName, ScriptObject* object, bool instanceTable) override;
    void UnregisterObject(ScriptObject* object) override;
    ScriptObject* AttachObject(ScriptObject* parent, ScriptObject* child) override;
    ScriptObject* HoldObject(ScriptObject* object) override;
    void DetachObject(ScriptObject* parent, ScriptObject* child) override;
    void UnholdObject(ScriptObject* object) override;
    void AddObjectRef(ScriptObject* object) override;
    void ReleaseObjectRef(ScriptObject* object) override;

    // -- call protocol
    ScriptObject* GetSelf(_dword reserved, bool peek) override;
    void* BeginCall(void* key, _dword reserved1, _dword reserved2, _dword reserved3) override;
    // BeginCall with no key, for a thunk, whose closure the manager made, on
    // the state that the engine called it with (a coroutine's, or the main
    // one): the call is served on that state. The closure's record (null
    // for a closure without one, as a constructor's).
    inline const MemberClosureRecord* BeginCallOn(lua_State* state);
    // The state current before BeginCallOn, given back after the call's
    // Return operation (an error raised by it does so itself).
    lua_State* GetCurrentState() const { return mLuaState; }
    void EndCallOn(lua_State* outer) { mLuaState = outer; }
    // True from the start of the manager's destruction: what the scripts
    // still run then (finalisers while the states close) calls no bound
    // member and makes no object, since the program has taken its windows
    // and pages down already.
    bool IsClosing() const { return mClosing != 0; }
    // After the arguments were converted (which may run scripts): false, with
    // the frame's self cleared, when the object behind argument 1 is no
    // longer the self that GetSelf found.
    inline bool KeepSelf(const ProxyHostArea* host, ScriptObject* self);
    // The fast path of thunks (LuaScriptArgs.h): GetSelf for the call that
    // BeginCallOn opened, and Return operations that finish the common call
    // inline (no text of the call to release, no pending error, no result
    // left by a nested run); any other call takes the full operation.
    // The self's proxy's host area, or null (also for an object of another
    // class than the record's).
    inline const ProxyHostArea* GetCallSelf(const MemberClosureRecord* record);
    inline int ReturnNumberQuickly(double value);
    inline int ReturnBoolQuickly(bool value);
    inline int ReturnVoidQuickly(const ProxyHostArea* host);
    // Deletes the objects that collections released so far; a safe point
    // between native calls, never inside a collection step.
    void DeleteReleasedSoon()
    {
        if (mReleased.GetLength() > 0)
            DeleteReleasedObjects();
    }
    int NullQuery(_dword reserved) override;
    int CreateFunctionRef(void* member, ScriptFunction entry) override;
    ScriptFunctionKey StoreArgFunction(ScriptObject* object, ScriptFunctionKey key, int index) override;
    int RefArgFunction(int index) override;
    void ClearObjectFunction(ScriptObject* object, ScriptFunctionKey& key) override;
    void FreeRef(int& reference) override;
    ScriptFunctionKey MoveRefToObject(ScriptObject* object, ScriptFunctionKey key, int reference) override;
    int GetArgCount() override;
    bool GetArgBool(int index) override;
    wchar_t GetArgWChar(int index) override;
    char GetArgChar(int index) override;
    short GetArgShort(int index) override;
    int GetArgInt(int index) override;
    long long GetArgInt64(int index) override;
    _byte GetArgUChar(int index) override;
    _word GetArgUShort(int index) override;
    _dword GetArgUInt(int index) override;
    _qword GetArgUInt64(int index) override;
    float GetArgFloat(int index) override;
    double GetArgDouble(int index) override;
    StringPtr GetArgString(int index) override;
    ScriptObject* GetArgObject(int index) override;
    void GetArgVariable(Variable& target, int index) override;
    // True when argument index of the running call is a script text itself
    // (not a number, nor a value that converts to a text).
    bool IsArgText(int index);
    // Every argument of a call in one step (thunks): where the innermost
    // call's arguments lie, read once, and one conversion of a stack slot per
    // kind (LuaScriptArgs.h), which the GetArg operations share. Slot 0 is a
    // missing argument: false, 0, empty text or null.
    struct ArgSpan
    {
        int mFirst;  // the stack slot of argument 0
        int mTop;    // the stack top
        int SlotOf(int index) const { return index >= 0 && index <= mTop - mFirst ? index + mFirst : 0; }
    };
    inline ArgSpan GetArgSpan();
    inline void ReadArg(int slot, bool& value);
    inline void ReadArg(int slot, char& value);
    inline void ReadArg(int slot, _byte& value);
    inline void ReadArg(int slot, short& value);
    inline void ReadArg(int slot, _word& value);
    inline void ReadArg(int slot, wchar_t& value);
    inline void ReadArg(int slot, int& value);
    inline void ReadArg(int slot, _dword& value);
    inline void ReadArg(int slot, long long& value);
    inline void ReadArg(int slot, _qword& value);
    inline void ReadArg(int slot, float& value);
    inline void ReadArg(int slot, double& value);
    inline void ReadArg(int slot, StringPtr& value);
    inline void ReadArg(int slot, String& value);  // an owned copy
    inline void ReadArg(int slot, ScriptObject*& value);
    int ReturnVariable(const Variable& value) override;
    int ReturnVoid() override;
    int ReturnBool(bool value) override;
    int ReturnWChar(wchar_t value) override;
    int ReturnChar(char value) override;
    int ReturnShort(short value) override;
    int ReturnInt(int value) override;
    int ReturnInt64(long long value) override;
    int ReturnUChar(_byte value) override;
    int ReturnUShort(_word value) override;
    int ReturnUInt(_dword value) override;
    int ReturnUInt64(_qword value) override;
    int ReturnFloat(float value) override;
    int ReturnDouble(double value) override;
    int ReturnString(StringPtr value) override;
    int ReturnObject(ScriptObject* value) override;
    void RaiseError(StringPtr text) override;

    // -- calls into scripts
    void CallFunctionWithArgs(ScriptObject* object, ScriptFunctionKey key, const Array<Variable>& args,
                              Variable* result) override;
    void CallFunctionWithArg(ScriptObject* object, ScriptFunctionKey key, const Variable& arg,
                             Variable* result) override;
    void CallFunction(ScriptObject* object, ScriptFunctionKey key, Variable* result) override;

    // -- profiling and allocation tracking
    void EnableProfile(bool on) override;
    void DumpProfile() override;
    void SetCostThreshold(int milliseconds) override;
    int GetCostThreshold() override;
    bool IsProfileEnabled() override;
    // Inline: a bound call pays nothing for them while profiling is off.
    void BeginProfileCall(void* key) override
    {
        if (mProfiling)
            StartProfileCall(key);
    }
    void EndProfileCall() override
    {
        if (mProfiling)
            EndTiming(true);
    }
    void TrackAllocations(int threshold) override;

    // -- errors, collection and config blocks
    void ReportToErrorHandler(StringPtr text) override;
    void GetLastError(String& text) override;
    void CollectGarbage() override;
    void SaveConfig(ConfigNode* root, const char* name, StringPtr path) override;

    // -- implementation
    // A piece of engine work run in protected mode (RunProtected).
    typedef int (*ProtectedWork)(LuaScriptManager* manager, void* context);

    // Calls the function below nargs arguments in protected mode with the
    // traceback handler, leaving exactly one value (result or error); the
    // call-frame, scratch and profile stacks are back at their depth after.
    int ProtectedCall(int nargs);
    // Status 0: empties the last error and gives false. Otherwise takes the
    // error value off the stack into the last error, tells the handler, true.
    bool ReportError(int status);

    void PushVariable(const Variable& node, ScriptObject* owner);
    void ToVariable(Variable& target, int index);
    // The text form of a value: the buffer, or a block from malloc that the
    // caller frees when the text does not fit.
    wchar_t* ValueToText(int index, wchar_t* buffer);

    // Finishes the innermost call: releases its texts, pops its frame into
    // *self and raises a pending error. False when no frame was open.
    bool FinishCall(ScriptObject** self);

    // The proxy of a bound object on the stack (nil when none); the object
    // behind a proxy value (null for any other value).
    void PushProxy(ScriptObject* object);
    // The table that holds the values of an object (the globals for null)
    // on the stack; false when that is not a table.
    bool PushValueTable(ScriptObject* object);
    static ScriptObject* ProxyObject(lua_State* state, int index);
    static bool IsProxy(lua_State* state, int index, ScriptObject** object);
    // The native side gives up its hold on a bound object: the script owns it.
    void DropHostHold(ScriptObject* object);

    // "__newindex" of the class metatable: a field assigned to a class table.
    static int AssignClassField(lua_State* state);

    // "__index", "__newindex" and "__tostring" of the instance metatables.
    static int IndexObjectField(lua_State* state);
    static int AssignObjectField(lua_State* state);
    static int ObjectToText(lua_State* state);
    // Inside a native call: false when the running closure belongs to a class
    // and the proxy is no object of that class.
    static bool IsOfMembersClass(lua_State* state, const ProxyHostArea* host);
    // The record of the running closure; null for one that the manager did
    // not make (a light upvalue 1 is then the key itself).
    static const MemberClosureRecord* RecordOfCall(lua_State* state);

    // The release callback of the weak object cache.
    static int ReleaseCollectedObject(lua_State* state, const void* table, const void* key, const void* value);
    // Deletes the objects whose proxies the last collection released.
    void DeleteReleasedObjects();

    static void ProfileHook(lua_State* state, struct lua_Debug* info);
    static void AllocTraceCallback(ptrdiff_t delta, const char* name, const char* source, int line);
    void DumpProfileLog();

    // Time source of the profiler (the performance counter unless replaced).
    void SetClock(const ScriptClock& clock) { mClock = clock; }

    // Diagnostics for tests: open call frames, scratch texts, ring buffers,
    // profile stack entries.
    _dword GetFrameDepth() const { return mCallFrameStack.GetLength(); }
    _dword GetScratchDepth() const { return mScratch.GetLength(); }
    _dword GetFreeBufferCount() const { return mFreeBuffers.GetLength(); }
    _dword GetProfileDepth() const { return mProfStack.GetLength(); }

private:
    LuaScriptManager(const LuaScriptManager&) = delete;
    LuaScriptManager& operator=(const LuaScriptManager&) = delete;

    // Engine operations that may fail (no memory, C stack overflow) run in
    // protected mode: work(this, context) runs with the count values from the
    // top of the stack (taken off) as its stack and leaves results values on
    // the stack. An engine error is reported and logged as a script error and
    // gives false, with no results left.
    bool RunProtected(ProtectedWork work, void* context, int count, int results);
    // The value on top (taken off) as a new registry reference; 0 on failure.
    int RefTop();
    // table[key] = value, raw, for the three values on top (taken off).
    bool RawSetTop();
    // The value on top (taken off) converted into target (ToVariable).
    bool ConvertTop(Variable& target);
    int Load(const char* text, size_t size, const char* chunkName);
    bool RunLoaded(int status, int mode, Variable& result);
    static ScriptClock DefaultClock();
    void RunConfigBlocks(const MemBuffer& buffer);
    // Loads the block at position (after its name) into its own state, keeps
    // it and publishes its root under the host key; moves position past it.
    ConfigBlock* LoadConfigBlock(const _byte* data, _dword size, _dword& position, const char* hostKey);
    void DestroyConfigBlock(ConfigBlock* block);
    void DestroyConfigBlocks();
    void LogLastError();
    void ConvertValue(Variable& target, int index, int depth, const void** path);
    void TableToVariable(Variable& target, int index, int depth, const void** path);
    Variable* NewMember(int keyIndex);
    bool CallToStringOf(int index);
    void PushNode(const Variable& node, ScriptObject* owner, int depth);
    void PushFunction(_qword key, ScriptObject* owner);
    bool IsBoundObject(void* address);
    inline int ArgIndex(int index);
    inline bool FinishQuickly(ScriptObject** self);
    inline long long ArgRoundedAt(int slot);
    inline double ArgNumberAt(int slot);
    StringPtr ArgStringAt(int slot);
    wchar_t* TakeRingBuffer();
    void ReturnRingBuffer(wchar_t* buffer);
    int ReturnNumber(double value);
    bool FinishFrame(ScriptObject** self, bool* resultLeft);
    void ReleaseScratchOf(_dword depth);
    void PushSelfProxy(ScriptObject* self);
    void RaisePendingError();
    // Pushes a UTF-8 text from a block of its own (from malloc) and frees the
    // block; while the push may fail for lack of memory the block is held in
    // mSpilledText, which the next push and the protected call free.
    void PushSpilledText(char* text, _dword length);
    void FreeSpilledText();
    void ReleaseScratchTop();
    bool PushKeptFunction(ScriptObject* object, ScriptFunctionKey key);
    void CallKept(int nargs, Variable* result);
    void CallKeptWith(ScriptObject* object, ScriptFunctionKey key, const Variable* args, _dword count,
                      Variable* result);
    void AddNativeProfileRecord(const void* key, const char* className, const char* member, const char* kind);
    void RestoreCallDepth(_dword frames, _dword scratch);
    void StartProfileCall(const void* key);
    void EndTiming(bool cfunc);
    void FinishTiming(ProfileRecord* record);
    void BeginScriptTiming(const void* key, struct lua_Debug* info);
    void EndScriptTiming(const void* key);
    void UnwindProfile(_dword length, bool marker);
    ProfileRecord* FindProfileRecord(const void* key);
    void ClearAllocRecords();
    void FreeBinding(ScriptBinding* binding);
    static int MakeProxy(LuaScriptManager* manager, void* context);
    bool PushOpenClass();
    static _dword                sClassCount;   // classes numbered so far, in every state
    void PushMemberClosure(void* member, ScriptFunction entry, int classIndex);

    ScriptErrorHandler           mErrorHandler;
    Array<ConfigBlock*>          mConfigBlocks;
    Array<ScriptStateRecord>     mStates;
    lua_State*                   mLuaState;
    _byte                        mProfiling;
    int                          mCostThreshold;
    Hash<const void*, ProfileRecord*> mProfileRecords;
    Stack<ProfileRecord*>        mProfStack;
    int                          mAllocThreshold;
    Hash<String, AllocRecord>    mAllocRecords;
    Stack<CallFrame>             mCallFrameStack;
    lua_State*                   mRaiseState;    // current again when the finished call raises its error
    Stack<CallScratchEntry>      mScratch;
    Queue<wchar_t*>              mFreeBuffers;
    char*                        mReturnBuffer;
    char*                        mSpilledText;   // a long text being pushed, see PushSpilledText
    char*                        mClassName;     // own copy, null outside BeginClass/EndClass
    int                          mClassIndex;    // stack slot of the open class's instance metatable
    int                          mWeakCacheRef;
    int                          mHostHoldRef;
    int                          mClassMetatableRef;
    int                          mNativeDepth;   // script calls started by native code, nested
    _byte                        mClosing;       // set when the destruction begins
    _byte                        mResultOnStack;
    _dword                       mResultDepth;   // open frames when the result was left
    String                       mLastError;
    String                       mPendingError;

    ScriptBinding*               mBindings;      // live bindings, newest first
    Array<ScriptObject*>         mReleased;      // released by the collector, not yet deleted
    ScriptClock                  mClock;
};

} // namespace Tavro
