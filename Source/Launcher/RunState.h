// The launcher's run state: static values that start-up, the stage loop,
// the message handlers and the jobs share (all zero at load). Any non-zero
// exit state ends the stage loop.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class WebWindow;

// Values of sExitState.
enum ExitState
{
    _EXIT_RUN       = 0,    // keep running
    _EXIT_USER      = 1,    // the user chose to exit
    _EXIT_HANDOVER  = 2,    // another process takes over, or a dialog of frames 4 to 6 was closed
    _EXIT_ASKING    = 3,    // an exit question is open
};

extern int        sExitState;
extern int        sGameParamState;
extern _dword     sGameParamTime;
extern _byte      sGameFound;
extern _byte      sFrameStageShown;
extern int        sRefreshPending;
extern _byte      sLoginDone;
extern _byte      sResizing;
extern WebWindow* sGamePage;
extern WebWindow* sIMPopup;
extern WebWindow* sVideoPopup;

} // namespace Tavro
