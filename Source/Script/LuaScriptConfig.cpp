// Config blocks ("LUC1" buffers): loaded into native memory and handed to the
// scripts' converter. Not built yet: a block buffer runs nothing.
#include "Script/LuaScriptManager.h"

namespace Tavro
{

void LuaScriptManager::RunConfigBlocks(const MemBuffer&)
{
}

void LuaScriptManager::DestroyConfigBlocks()
{
    mConfigBlocks.FreeData();
}

void LuaScriptManager::SaveConfig(ConfigNode*, const char*, StringPtr)
{
}

} // namespace Tavro
