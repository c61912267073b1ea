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

// Values of sGameParamState.
enum GameParamState
{
    _GAME_PARAM_NONE    = 0,    // no game page
    _GAME_PARAM_WAITING = 1,    // a page showed a game URL; its parameters are awaited
    _GAME_PARAM_READY   = 2,    // the parameters are read and the loader is chosen
};

extern int        sExitState;
extern int        sGameParamState;
extern _dword     sGameParamTime;     // first attempt to read the game parameters; 0 = none
extern _dword     sGameParamRefreshes; // time-out refreshes of the page whose parameters are awaited
extern _byte      sGameParamCut;      // the awaited page's parameters did not fit (logged once)
extern _byte      sGameFound;         // the frame stage recognised its game page
extern _byte      sFrameStageShown;   // frame window 0 is shown for the frame stage
extern int        sRefreshPending;    // a refresh command is being carried out
extern _byte      sLoginDone;         // the page or game reported "logindone"
extern _byte      sResizing;          // the launcher window's layout is moving windows
extern WebWindow* sGamePage;
extern String     sGamePageUrl;       // last URL whose navigation completed in a page
extern String     sModuleFolder;      // folder of the launcher's own file
extern WebWindow* sIMPopup;
extern WebWindow* sVideoPopup;

} // namespace Tavro
