// The script service: states, running scripts, values as Variable, classes
// and bound objects, the typed call protocol of bound members, calls into
// scripts, profiling, allocation tracking and config blocks.
//
// One manager per process, used from the UI thread only. The launcher keeps it
// in Kernel::mScriptManager, the loading-screen library in
// LuaScriptManager::sInstance. Class, method and property names are 8-bit
// texts (UTF-8); script texts, chunk names, paths and error texts are UTF-16.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

struct lua_State;

namespace Tavro
{

template <typename T>
class Array;
class MemBuffer;
class ScriptObject;
class Variable;
struct ConfigNode;

// A native function of the script engine.
typedef int (*ScriptFunction)(lua_State* state);

// Receives the text of every script error.
typedef void (*ScriptErrorHandler)(const wchar_t* text);

// Key of a function kept in an object, or a registry reference (with a null
// object); pointer-sized, since keys are often addresses of native fields.
typedef uintptr_t ScriptFunctionKey;

// Result modes of the run operations.
enum ScriptResultMode
{
    _RESULT_DISCARD  = 0,   // the chunk's result is dropped
    _RESULT_VARIABLE = 1,   // converted to the returned Variable
    _RESULT_ON_STACK = 2,   // left for the running native call (any value but 0 and 1)
};

class IScriptManager
{
public:
    // Destroy: the deleting destructor.
    virtual ~IScriptManager() {}

    // -- states and running scripts
    virtual void SetErrorHandler(ScriptErrorHandler handler) = 0;
    virtual int CreateState(lua_State* existing) = 0;
    virtual bool SwitchState(int index) = 0;
    virtual int GetKind() = 0;
    virtual lua_State* GetState() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual lua_State* GetNativeHandle() = 0;
    virtual int CompileText(StringPtr text) = 0;
    virtual int CompileBuffer(const MemBuffer& buffer) = 0;
    virtual int CompileFile(StringPtr path) = 0;
    virtual Variable RunText(StringPtr text, StringPtr name, int mode) = 0;
    virtual Variable RunBuffer(const MemBuffer& buffer, int mode) = 0;
    virtual Variable RunFile(StringPtr path, int mode) = 0;

    // -- values
    virtual void SetValue(ScriptObject* object, const char* name, const Variable& value) = 0;
    virtual void SetValueW(ScriptObject* object, StringPtr name, const Variable& value) = 0;
    virtual Variable GetValue(ScriptObject* object, const char* name) = 0;
    virtual Variable GetValueW(ScriptObject* object, StringPtr name) = 0;

    // -- classes and bound objects
    virtual void BeginClass(const char* name, ScriptFunction constructor) = 0;
    virtual void EndClass() = 0;
    virtual void AddMethod(const char* name, void* member, ScriptFunction entry, bool isStatic) = 0;
    virtual void AddProperty(const char* name, void* getter, ScriptFunction getterEntry, void* setter,
                             ScriptFunction setterEntry) = 0;
    virtual void AddReadOnlyProperty(const char* name, void* getter, ScriptFunction getterEntry) = 0;
    virtual void AddConstant(const char* name, const Variable& value, _dword reserved, bool isStatic) = 0;
    virtual void CreateGlobalObject(const char* globalName, const char* className) = 0;
    virtual ScriptObject* RegisterObject(const char* typeName, ScriptObject* object, bool instanceTable) = 0;
    virtual void UnregisterObject(ScriptObject* object) = 0;
    virtual ScriptObject* AttachObject(ScriptObject* parent, ScriptObject* child) = 0;
    virtual ScriptObject* HoldObject(ScriptObject* object) = 0;
    virtual void DetachObject(ScriptObject* parent, ScriptObject* child) = 0;
    virtual void UnholdObject(ScriptObject* object) = 0;
    virtual void AddObjectRef(ScriptObject* object) = 0;
    virtual void ReleaseObjectRef(ScriptObject* object) = 0;

    // -- call protocol of bound members
    virtual ScriptObject* GetSelf(_dword reserved, bool peek) = 0;
    virtual void* BeginCall(void* key, _dword reserved1, _dword reserved2, _dword reserved3) = 0;
    virtual int NullQuery(_dword reserved) = 0;
    virtual int CreateFunctionRef(void* member, ScriptFunction entry) = 0;
    virtual ScriptFunctionKey StoreArgFunction(ScriptObject* object, ScriptFunctionKey key, int index) = 0;
    virtual int RefArgFunction(int index) = 0;
    virtual void ClearObjectFunction(ScriptObject* object, ScriptFunctionKey& key) = 0;
    virtual void FreeRef(int& reference) = 0;
    virtual ScriptFunctionKey MoveRefToObject(ScriptObject* object, ScriptFunctionKey key, int reference) = 0;
    virtual int GetArgCount() = 0;
    virtual bool GetArgBool(int index) = 0;
    virtual wchar_t GetArgWChar(int index) = 0;
    virtual char GetArgChar(int index) = 0;
    virtual short GetArgShort(int index) = 0;
    virtual int GetArgInt(int index) = 0;
    virtual long long GetArgInt64(int index) = 0;
    virtual _byte GetArgUChar(int index) = 0;
    virtual _word GetArgUShort(int index) = 0;
    virtual _dword GetArgUInt(int index) = 0;
    virtual _qword GetArgUInt64(int index) = 0;
    virtual float GetArgFloat(int index) = 0;
    virtual double GetArgDouble(int index) = 0;
    virtual StringPtr GetArgString(int index) = 0;
    virtual ScriptObject* GetArgObject(int index) = 0;
    virtual void GetArgVariable(Variable& target, int index) = 0;
    virtual int ReturnVariable(const Variable& value) = 0;
    virtual int ReturnVoid() = 0;
    virtual int ReturnBool(bool value) = 0;
    virtual int ReturnWChar(wchar_t value) = 0;
    virtual int ReturnChar(char value) = 0;
    virtual int ReturnShort(short value) = 0;
    virtual int ReturnInt(int value) = 0;
    virtual int ReturnInt64(long long value) = 0;
    virtual int ReturnUChar(_byte value) = 0;
    virtual int ReturnUShort(_word value) = 0;
    virtual int ReturnUInt(_dword value) = 0;
    virtual int ReturnUInt64(_qword value) = 0;
    virtual int ReturnFloat(float value) = 0;
    virtual int ReturnDouble(double value) = 0;
    virtual int ReturnString(StringPtr value) = 0;
    virtual int ReturnObject(ScriptObject* value) = 0;
    virtual void RaiseError(StringPtr text) = 0;

    // -- calls into scripts
    virtual void CallFunctionWithArgs(ScriptObject* object, ScriptFunctionKey key, const Array<Variable>& args,
                                      Variable* result) = 0;
    virtual void CallFunctionWithArg(ScriptObject* object, ScriptFunctionKey key, const Variable& arg,
                                     Variable* result) = 0;
    virtual void CallFunction(ScriptObject* object, ScriptFunctionKey key, Variable* result) = 0;

    // -- profiling and allocation tracking
    virtual void EnableProfile(bool on) = 0;
    virtual void DumpProfile() = 0;
    virtual void SetCostThreshold(int milliseconds) = 0;
    virtual int GetCostThreshold() = 0;
    virtual bool IsProfileEnabled() = 0;
    virtual void BeginProfileCall(void* key) = 0;
    virtual void EndProfileCall() = 0;
    virtual void TrackAllocations(int threshold) = 0;

    // -- errors, collection and config blocks
    virtual void ReportToErrorHandler(StringPtr text) = 0;
    virtual void GetLastError(String& text) = 0;
    virtual void CollectGarbage() = 0;
    virtual void SaveConfig(ConfigNode* root, const char* name, StringPtr path) = 0;
};

} // namespace Tavro
