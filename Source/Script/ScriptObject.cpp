/*
 * Registers each native object with the module's script manager when it is built, and unregisters
 * it when it is destroyed.
 */
#include "Script/ScriptObject.h"

#include "Script/ScriptThunk.h"

namespace Tavro
{

ScriptObject::ScriptObject(const char* typeName) : mBinding(_null)
{
    IScriptManager* manager = ScriptThunk::GetManager();
    if (manager != _null && typeName != _null)
        manager->RegisterObject(typeName, this, false);
}

ScriptObject::~ScriptObject()
{
    IScriptManager* manager = ScriptThunk::GetManager();
    // Skipped while mBinding is null, which marks the object as unbound.
    if (manager != _null && mBinding != _null)
        manager->UnregisterObject(this);
}

} // namespace Tavro
