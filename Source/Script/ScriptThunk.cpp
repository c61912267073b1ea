#include "Script/ScriptThunk.h"


namespace Tavro
{
namespace ScriptThunk
{

const wchar_t* const _FUNCTION_EMPTY = L"Internal Error : function empty";
const wchar_t* const _NATIVE_EXCEPTION = L"Internal Error : C++ exception in a native function";

int CallVoidFunction(lua_State* state)
{
    LuaScriptManager* m = GetManager();
    if (m == _null)
        return 0;
    lua_State* outer = m->GetCurrentState();
    const MemberClosureRecord* record = m->BeginCallOn(state);
    void* function = record != _null ? record->mMember : _null;
    m->DeleteReleasedSoon();
    int results = 0;
    if (function == _null)
    {
        results = m->ReturnVoid();
    }
    else
    {
        m->BeginProfileCall(function);
        auto call = [function]() { reinterpret_cast<void (*)()>(function)(); };
        Detail::Guarded(m, call);
        results = m->ReturnVoid();
        m->EndProfileCall();
    }
    m->EndCallOn(outer);
    return results;
}

// ReturnString raises a pending error without coming back, and then no
// destructor of this frame or of the thunk's runs: the text waits here
// instead, until the next owned result (or the module's end) releases it.
static String sOwnedResult;

int ReturnOwnedString(LuaScriptManager* manager, String&& value)
{
    sOwnedResult = static_cast<String&&>(value);
    int results = manager->ReturnString(StringPtr(sOwnedResult));
    sOwnedResult = String();
    return results;
}

} // namespace ScriptThunk
} // namespace Tavro
