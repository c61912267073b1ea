// The launcher program's stages and the stage loop.
//
// One pass of the stage loop runs one page stage (frame stage: frame window 0
// with its first page; web stage: the launcher window with the start page;
// local stage: a library named by the script), each with its own message
// loop, until a page has completed a game URL and its game parameters are
// read; then the game stage hosts the game in the launcher window until its
// loop ends. The run state (Launcher/App/RunState.h) is reset after every pass.
#pragma once

#include <windows.h>

#include "Common/String.h"
#include "Common/Types.h"
#include "Launcher/App/RunState.h"

namespace Tavro
{

class LauncherWindow;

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
