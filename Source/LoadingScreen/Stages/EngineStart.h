// EngineStart: what the loader keeps for starting the engine module: its
// entry points once loaded, its file name, whether it waits for the run
// identifier, the parameters handed to it and the file deleted when the
// loader goes.
#pragma once

#include "Common/String.h"
#include "LoadingScreen/Package/EngineModule.h"

namespace Tavro
{

struct EngineStart
{
    EngineModuleTable mTable;
    String            mModuleName;    // the module's file name in the data folder
    bool              mDue = false;   // the engine waits for the run identifier
    String            mParameters;    // the engine parameters of the game page, "|" after each
    String            mDeleteAtExit;  // a file deleted with the loader; empty for none
};

} // namespace Tavro
