// The launcher program's run state, its stages and the stage loop.
//
// One pass of the stage loop runs one page stage (frame stage: frame window 0
// with its first page; web stage: the launcher window with the start page;
// local stage: a library named by the script), each with its own message
// loop, until a page has completed a game URL and its game parameters are
// read; then the game stage hosts the game in the launcher window until its
// loop ends. The run state below is reset after every pass.
#pragma once

#include <windows.h>

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

class WebWindow;
class LauncherWindow;

// Values of sExitState.
enum ExitState
{
    _EXIT_NONE     = 0,     // run
    _EXIT_USER     = 1,     // the user chose to exit
    _EXIT_TAKEOVER = 2,     // another process takes over, or a plug-in/copy dialog was closed
    _EXIT_ASKING   = 3,     // an exit question is open
};

// Values of sGameParamState.
enum GameParamState
{
    _GAME_PARAM_NONE    = 0,
    _GAME_PARAM_WAITING = 1,    // a page showed a game URL; its parameters are awaited
    _GAME_PARAM_READY   = 2,    // the parameters are read and the loader is chosen
};

extern int        sExitState;
extern int        sGameParamState;
extern _dword     sGameParamTime;     // first attempt to read the game parameters; 0 = none
extern _byte      sGameFound;         // the frame stage recognised its game page
extern _byte      sFrameStageShown;   // frame window 0 is shown for the frame stage
extern int        sRefreshPending;    // a refresh command is being carried out
extern _byte      sLoginDone;         // the page or game reported "logindone"
extern WebWindow* sGamePage;
extern String     sGamePageUrl;       // last URL whose navigation completed in a page
extern String     sModuleFolder;      // folder of the launcher's own file
extern WebWindow* sIMPopup;
extern WebWindow* sVideoPopup;

// The launcher window's record (MicroClient::mMainWindow), or null.
LauncherWindow* GetLauncherWindow();
// The launcher window's handle, or null while it does not exist.
HWND GetLauncherWindowHandle();

// Creates the launcher window once (sized from the game page's loading size
// when one is known), with its icon, menus, tray icon and boss key. True
// when it exists.
bool EnsureLauncherWindow();

void RunFrameStage();
void RunWebStage();
void RunLocalStage();
void RunGameStage();

// Runs passes while sExitState is 0.
void RunStageLoop();
// The reset after a pass (public for the tests).
void ResetStagePass();

// The innermost first child of window, at most three levels down (the
// browser's document window inside a page window).
HWND FindDocumentWindow(HWND window);

} // namespace Tavro
