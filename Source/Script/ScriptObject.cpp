#include "Script/ScriptObject.h"

#include "Common/Kernel.h"
#include "Script/LuaScriptManager.h"

namespace Tavro
{

// The script manager of this module.
static IScriptManager* ModuleScriptManager()
{
#if TAVRO_LOADING_SCREEN
    return LuaScriptManager::sInstance;
#else
    return Kernel::GetInstance()->mScriptManager;
#endif
}

ScriptObject::ScriptObject(const char* typeName) : mBinding(_null)
{
    IScriptManager* manager = ModuleScriptManager();
    if (manager != _null && typeName != _null)
        manager->RegisterObject(typeName, this, false);
}

ScriptObject::~ScriptObject()
{
    IScriptManager* manager = ModuleScriptManager();
    if (manager != _null && mBinding != _null)
        manager->UnregisterObject(this);
}

} // namespace Tavro
