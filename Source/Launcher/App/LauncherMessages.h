// Everything the launcher does in answer to the user, its pages, the game
// side and its dialogs while a stage's message loop runs: the message hook,
// idle hook and command hook of the launcher window, the frame windows'
// message and button hooks, and the operations they share (the exit
// question, the prompt's answer, switching the default page, the layout).
#pragma once

#include <windows.h>

#include "Common/Array.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Common/Variable.h"
#include "Launcher/Window/LauncherCommands.h"
#include "Launcher/Window/MainWindow.h"
#include "Launcher/Browser/WebWindow.h"

namespace Tavro
{

class FrameWindow;
struct FrameMessage;

// The launcher's own messages.
const UINT _WM_INVOKE        = WM_USER + 62;    // wParam command name, lParam InvokeRecord
const UINT _WM_GAME_REFRESH  = WM_USER + 67;    // to the game: refresh
const UINT _WM_EXIT_NOTICE   = WM_USER + 68;
const UINT MSG_CS            = WM_USER + 100;   // wParam frame, lParam combo-box id
const UINT MSG_LOGOFF        = WM_USER + 101;
const UINT MSG_SETBOSS       = WM_USER + 102;   // wParam frame, lParam hot-key box and check-box id
const UINT MSG_CONFIRM       = WM_USER + 103;   // wParam frame
const UINT MSG_CLOSEFRM      = WM_USER + 104;   // wParam frame
const UINT MSG_SETUPPLUGIN   = WM_USER + 105;
const UINT _WM_NEW_MESSAGE   = WM_USER + 200;
const UINT _WM_GAME_SERVER   = WM_USER + 201;   // wParam name text
const UINT _WM_QQ_PAGE       = WM_USER + 257;   // lParam QQPageRecord

// Parameters of "_WM_INVOKE": the values, then where a handler that
// answers writes its boolean.
struct InvokeRecord
{
    Array<Variable> mParams;
    Variable*       mResult;
};

// Parameters of the QQ page message.
struct QQPageRecord
{
    int            mA;
    int            mB;
    const wchar_t* mText1;      // null = ""
    const wchar_t* mText2;
};

// What the hooks and the script object call in the parts above them (the
// loader host, the stage loop, the page handlers, the script's buttons, the
// question box); start-up fills them in, and an empty entry does nothing
// (false, or the answer 0).
struct LauncherCalls
{
    bool (*mForwardMessage)(UINT message, WPARAM wParam, LPARAM lParam);   // true: handled
    bool (*mIsLoaderLoaded)();
    bool (*mPollRemoteLoader)();
    bool (*mLoadLoader)();
    void (*mPaintLoader)();
    void (*mChooseLoader)();
    void (*mUnloadLoader)();
    bool (*mInitLoader)(HWND gameWindow);
    void (*mRunLocalStage)();
    // The default page's document-ready handler (it clears the logo).
    WebWindowCallback mOnDocumentReady;
    // The handlers of the pages the launcher makes for the script, a menu
    // command or a switch of the default page: a navigation starts, one
    // completes.
    WebWindowCallback mOnPageNavigate;
    WebWindowCallback mOnPageComplete;
    // A click on a frame's user button, by the button's id.
    void (*mClickUserButton)(uintptr_t id);
    // The question box of the launcher's prompts (MessageBoxW unless a test
    // stands in).
    int (WINAPI* mAsk)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
};

extern LauncherCalls sLauncherCalls;

namespace LauncherMessages
{

// The hooks.
bool OnMessage(const WindowMessage& message);
bool OnIdle(_dword elapsed);
// The command hook (id, text, URL text): what a command opens is always its
// URL text, the third argument (see LauncherCommandHook).
void OnCommand(_dword id, StringPtr text, StringPtr urlText);
bool OnFrameMessage(const FrameMessage& message);
void OnFrameButton(int kind, uintptr_t id, FrameWindow* frame);

// Installs the five hooks on the launcher window's record and the frames.
void InstallHooks();

// The exit question: true when the launcher may end now.
bool ConfirmExit(HWND owner, StringPtr exitURL);
void OnConfirmAnswer(_dword frameIndex);
void SwitchLocation(StringPtr url, bool recreate);
bool LayoutLauncherWindow(HWND window);

// The exit notice that a program taking over sends to the launcher window,
// or, before that exists, to a frame window: ends the stage loop whatever
// stage runs.
void OnExitNotice();

// "_WM_INVOKE" handled only when it comes from this process's own threads.
bool IsOwnThreadMessage();

} // namespace LauncherMessages

} // namespace Tavro
