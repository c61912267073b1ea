// The launcher's run state.
#include "Launcher/App/RunState.h"

namespace Tavro
{

// Every value here starts at zero or null, so the stage loop begins in _EXIT_RUN with no game
// page, no awaited parameters and no popups.
int        sExitState = _EXIT_RUN;
int        sGameParamState = _GAME_PARAM_NONE;
_dword     sGameParamTime = 0;
_dword     sGameParamRefreshes = 0;
_byte      sGameParamCut = 0;
_byte      sGameFound = 0;
_byte      sFrameStageShown = 0;
int        sRefreshPending = 0;
_byte      sLoginDone = 0;
_byte      sResizing = 0;
// The three window pointers stay null until their page or popup is made; DestroyPopups frees both
// popups at the end of a game stage.
WebWindow* sGamePage = _null;
String     sGamePageUrl;
String     sModuleFolder;
WebWindow* sIMPopup = _null;
WebWindow* sVideoPopup = _null;

} // namespace Tavro
