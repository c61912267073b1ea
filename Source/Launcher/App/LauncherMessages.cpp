// The launcher window's message, idle and command hooks, the frame windows'
// hooks, and the exit question, the prompt's answer, switching the default
// page and the layout.
#include <windows.h>
#include <commctrl.h>

#include "Common/Log.h"
#include "Common/Md5.h"
#include "Common/OwnFiles.h"
#include "Common/WebAddress.h"
#include "Launcher/App/BossKey.h"
#include "Launcher/Browser/BrowserHost.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/App/LauncherMessages.h"
#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/Net/NetworkJobs.h"
#include "Launcher/App/PopupPages.h"
#include "Launcher/App/RunState.h"
#include "Launcher/Window/SentMessage.h"
#include "Launcher/Loader/TrustSettings.h"
#include "Platform/CodeSignature.h"
#include "Platform/Desktop.h"
#include "Platform/FileSystem.h"
#include "Platform/HeldFile.h"
#include "Platform/Shell.h"
#include "Platform/SystemInfo.h"

namespace Tavro
{

// Handles window messages, idle passes and commands for the launcher window and the frame windows;
// InstallHooks puts these handlers into the main window's hooks and FrameWindow's static
// callbacks. Messages that carry pointers are acted on only when sent from this thread, and only
// after each pointer has been probed readable. Whatever the launcher does not consume goes to the
// game side through sLauncherCalls, whose hooks are checked for null before they are called here.
// Leaving goes through ConfirmExit, whose sExitState stops a second question while one is open.
// SwitchLocation navigates or recreates the default page and sets the stage.
LauncherCalls sLauncherCalls = {};

namespace LauncherMessages
{

namespace
{

MicroClient* Client()
{
    return MicroClient::GetSingleton();
}

HWND LauncherHandle()
{
    MicroClient* client = Client();
    // This is null until the client and its main window exist; callers pass it straight to Win32
    // calls or compare windows against it.
    return client != _null && client->mMainWindow != _null ? client->mMainWindow->mWindow : _null;
}

HWND GameHandle()
{
    return MainWindow::sRecord.mWindow;
}

FrameWindow* Frame(_dword index)
{
    MicroClient* client = Client();
    // An index at or above _FRAME_SLOTS gives null instead of reading past the slots.
    return client != _null && index < MicroClient::_FRAME_SLOTS ? client->mFrames[index] : _null;
}

bool FrameExists(_dword index)
{
    FrameWindow* frame = Frame(index);
    return frame != _null && frame->mWindow != _null;
}

void HideFrame(_dword index)
{
    if (FrameExists(index))
        ShowWindow(Frame(index)->mWindow, SW_HIDE);
}

bool Forward(UINT message, WPARAM wParam, LPARAM lParam)
{
    // False when no forward hook is installed, so the message then counts as not taken by the
    // game.
    return sLauncherCalls.mForwardMessage != _null && sLauncherCalls.mForwardMessage(message, wParam, lParam);
}

bool IsLoaderLoaded()
{
    return sLauncherCalls.mIsLoaderLoaded != _null && sLauncherCalls.mIsLoaderLoaded();
}

void RepaintFrame()
{
    HWND window = LauncherHandle();
    // WM_NCACTIVATE with TRUE makes the launcher redraw its non-client area as active after an
    // item's state has changed.
    if (window != _null)
        SendMessageW(window, WM_NCACTIVATE, 1, 0);
}

int Ask(HWND owner, StringPtr text, UINT type)
{
    MicroClient* client = Client();
    // Without an ask hook the answer is 0, which ConfirmExit takes as yes.
    if (sLauncherCalls.mAsk == _null)
        return 0;
    return sLauncherCalls.mAsk(owner, text.Get(), client->mInstallSettings.mTitle.Get(), type);
}

// ---- "_WM_INVOKE" ----

// Longest text read from a message's pointer.
const size_t _MAX_MESSAGE_TEXT = 65536;
// Most parameters an "_WM_INVOKE" record may carry.
const _dword _MAX_INVOKE_PARAMS = 64;

bool IsReadableText(const wchar_t* text)
{
    return SentMessage::IsReadableText(text, _MAX_MESSAGE_TEXT);
}

// Every pointer of the record: the parameter block, each text parameter and
// the result.
bool IsReadableRecord(InvokeRecord* record)
{
    // The record itself is probed first, because the parameter array's length and address are read
    // from it.
    if (!SentMessage::IsReadable(record, sizeof(InvokeRecord)))
        return _false;
    _dword count = record->mParams.GetLength();
    // The count is capped before it is multiplied, so the byte range probed covers at most 64
    // values.
    if (count > _MAX_INVOKE_PARAMS ||
        (count != 0 && !SentMessage::IsReadable(record->mParams.GetData(), count * sizeof(Variable))))
        return _false;
    for (_dword i = 0; i < count; i++)
    {
        const Variable& value = record->mParams.GetData()[i];
        // Only string parameters carry a pointer to follow; a null string is allowed and later
        // reads as "".
        if ((value.mType & _TYPE_BASE_MASK) == _TYPE_STRING && value.mValue.mString != _null &&
            !IsReadableText(value.mValue.mString))
            return _false;
    }
    // A result slot, when present, must be writable, because Answer copies into it.
    return record->mResult == _null || SentMessage::IsWritable(record->mResult, sizeof(Variable));
}

// A parameter's text: "" unless it is a string with a text.
StringPtr ParamText(const InvokeRecord* record, _dword index)
{
    // An index past the end also gives "", so callers can compare the result without checking the
    // count or the type.
    if (record == _null || !record->mParams.IsIndexValid(index))
        return StringPtr(L"");
    const Variable& value = record->mParams[index];
    if ((value.mType & _TYPE_BASE_MASK) != _TYPE_STRING || value.mValue.mString == _null)
        return StringPtr(L"");
    return StringPtr(value.mValue.mString);
}

_dword ParamCount(const InvokeRecord* record)
{
    return record != _null ? record->mParams.GetLength() : 0;
}

void Answer(InvokeRecord* record, bool value)
{
    // Without a result slot the answer is dropped; callers that return without calling Answer
    // leave the slot unchanged.
    if (record != _null && record->mResult != _null)
        record->mResult->CopyValue(Variable(value));
}

void LogoffTo(StringPtr url)
{
    LogTrace(L"[MC] Logoff to %ls", WebAddress::ForLog(url).Get());
    // The current page is navigated without being recreated, and then the quit is posted.
    SwitchLocation(url, _false);
    PostQuitToThread();
}

void InvokeButton(MicroClient& client, InvokeRecord* record)
{
    _dword count = ParamCount(record);
    // Two parameters are needed, the item and the action; fewer are answered with false.
    if (count < 2)
    {
        LogTrace(L"[MC] Button param count error %d", count);
        Answer(record, _false);
        return;
    }
    // Any item other than "close" is ignored, with no answer.
    if (!ParamText(record, 0).EqualsText(L"close"))
        return;
    StringPtr action = ParamText(record, 1);
    if (action.EqualsText(L"hide") || action.EqualsText(L"show"))
    {
        if (client.mMainWindow != _null)
            client.mMainWindow->SetItemState(_CMD_CLOSE, StringPtr(), StringPtr(),
                                             action.EqualsText(L"show") ? _ITEM_SHOWN : _ITEM_HIDDEN);
        RepaintFrame();
    }
    else if (action.EqualsText(L"reg"))
    {
        // While this is set, WM_CLOSE and the close command are forwarded to the game instead of
        // going through ConfirmExit; "unreg" hands them back.
        client.mGameHandlesClose = 1;
    }
    else if (action.EqualsText(L"unreg"))
    {
        client.mGameHandlesClose = 0;
    }
}

void InvokeOpenVideo(InvokeRecord* record)
{
    _dword count = ParamCount(record);
    if (count < 6)
    {
        LogTrace(L"[MC] Openvideo / QQpay param count error %d", count);
        Answer(record, _false);
        return;
    }
    int values[4];
    // Parameters 0 to 3 are read as the four numbers, 4 as the title and 5 as the address, and all
    // are passed to OpenPopupPage unchanged.
    for (_dword i = 0; i < 4; i++)
        values[i] = record->mParams[i].GetInt();
    StringPtr title = ParamText(record, 4);
    StringPtr url = ParamText(record, 5);
    // The optional seventh parameter counts only when it is a real bool: an integer 1 there still
    // gives false.
    bool scroll = count > 6 && (record->mParams[6].mType & _TYPE_BASE_MASK) == _TYPE_BOOL &&
                  record->mParams[6].mValue.mBool;
    LogTrace(L"[MC] Openvideo / QQpay: %d,%d,%d,%d,%ls,%ls,%d", values[0], values[1], values[2], values[3],
             title.Get(), WebAddress::ForLog(url).Get(), scroll ? 1 : 0);
    Answer(record, OpenPopupPage(values[0], values[1], values[2], values[3], title, url, scroll));
}

void InvokeLaunch(InvokeRecord* record)
{
    // With no parameter the call is logged and returned without an answer.
    if (ParamCount(record) == 0)
    {
        LogTrace(L"[MC] launch param count error %d", ParamCount(record));
        return;
    }
    StringPtr url = ParamText(record, 0);
    LogTrace(L"[MC] launch: %ls", WebAddress::ForLog(url).Get());
    // Only web addresses open, and through the shell's own handler for them.
    if (!IsWebAddress(url))
    {
        LogFailure(L"[MC] launch refused, not a web address: %ls", WebAddress::ForLog(url).Get());
        Answer(record, _false);
        return;
    }
    Answer(record, ShellOpen(url, StringPtr()));
}

void OnInvoke(MicroClient& client, WPARAM wParam, LPARAM lParam)
{
    const wchar_t* name = reinterpret_cast<const wchar_t*>(wParam);
    InvokeRecord* record = reinterpret_cast<InvokeRecord*>(lParam);
    // A null name or record is accepted, and only non-null pointers are probed; if a probe fails,
    // the whole message is ignored without an answer.
    if ((name != _null && !IsReadableText(name)) || (record != _null && !IsReadableRecord(record)))
    {
        LogFailure(L"[MC] _WM_INVOKE with unreadable parameters ignored");
        return;
    }
    StringPtr command(name != _null ? name : L"");
    LogTrace(L"[MC] _WM_INVOKE called, %ls", command.Get());
    if (command.Equals(StringPtr(client.mKickFunc)))
    {
        // The exit address wins over the network jobs' logoff address here, the reverse of
        // MSG_LOGOFF's order; with neither set, nothing happens.
        StringPtr url = !client.mExitURL.IsEmpty() ? StringPtr(client.mExitURL)
                                                    : StringPtr(NetworkJobs::sInstance.mLogoffURL);
        if (url.Length() != 0)
            LogoffTo(url);
    }
    else if (command.EqualsText(L"refresh"))
    {
        // Navigates to the first parameter without recreating the page; with no parameter, refresh
        // is ignored.
        if (ParamCount(record) >= 1)
        {
            SwitchLocation(ParamText(record, 0), _false);
            PostQuitToThread();
        }
    }
    else if (command.EqualsText(L"logindone"))
    {
        // After this, Refresh forwards _WM_GAME_REFRESH to the game instead of reloading the page.
        sLoginDone = 1;
    }
    else if (command.EqualsText(L"maxwin"))
    {
        if (client.mMainWindow != _null && client.mMainWindow->mWindow != _null)
        {
            // Clearing loading mode lets WM_CLOSE reach OnClose's handling again.
            client.mMainWindow->mLoadingMode = 0;
            ShowWindow(client.mMainWindow->mWindow, SW_MAXIMIZE);
        }
    }
    else if (command.EqualsText(L"button"))
    {
        InvokeButton(client, record);
    }
    else if (command.EqualsText(L"openvideo") || command.EqualsText(L"qqpay"))
    {
        InvokeOpenVideo(record);
    }
    else if (command.EqualsText(L"qqpay2"))
    {
        if (ParamCount(record) == 0)
        {
            LogTrace(L"[MC] QQpay2 param count error %d", ParamCount(record));
            Answer(record, _false);
            return;
        }
        LogTrace(L"[MC] QQpay2: %ls", ParamText(record, 0).Get());
        // The first parameter goes to the hall as a type 6 packet, and the answer is whether it
        // was sent.
        Answer(record, client.SendHallText(ParamText(record, 0)));
    }
    else if (command.EqualsText(L"launch"))
    {
        InvokeLaunch(record);
    }
}

// ---- dialog messages ----

void OnChangeServer(MicroClient& client, WPARAM wParam, LPARAM lParam)
{
    // wParam is the frame index and lParam the combo box's control id.
    FrameWindow* frame = Frame((_dword) wParam);
    if (frame == _null || frame->mWindow == _null)
        return;
    FrameControl* combo = frame->FindControl((_dword) lParam);
    if (combo == _null || combo->mControl == _null)
        return;
    LRESULT selected = SendMessageW(combo->mControl, CB_GETCURSEL, 0, 0);
    NetworkJobs& jobs = NetworkJobs::sInstance;
    // CB_GETCURSEL gives a negative value when nothing is selected; the selection must also index
    // both the address list and the name list.
    if (selected < 0 || (_dword) selected >= jobs.mServerURLs.GetLength() ||
        (_dword) selected >= jobs.mServerNames.GetLength())
        return;
    String name = jobs.mServerNames[(_dword) selected];
    String url = jobs.mServerURLs[(_dword) selected];
    LogTrace(L"[MC] Change server to %ls", name.Get());
    // Choosing the server already in use asks first; any other server switches at once.
    if (StringPtr(name).Equals(StringPtr(jobs.mCurrentServer)))
    {
        if (!FrameExists(3))
        {
            if (Ask(LauncherHandle(), StringPtr(client.mSwitchServerPrompt), MB_YESNO | MB_ICONQUESTION) != IDYES)
                return;
        }
        else
        {
            // With a prompt frame the question is shown there and this returns. A yes arrives
            // later as MSG_CONFIRM, and OnConfirmAnswer then runs the refresh command for
            // _PROMPT_SWITCH.
            client.ShowFrame(3, 0, 0, _true, StringPtr(L""), StringPtr(client.mSwitchServerPrompt),
                             MicroClient::_PROMPT_SWITCH);
            return;
        }
    }
    // The page is recreated at the new server's address, and the name goes into the frame's first
    // label.
    SwitchLocation(StringPtr(url), _true);
    jobs.mCurrentServer = name;
    frame->SetLabelText(0, StringPtr(name));
    PostQuitToThread();
}

void OnSetBossKey(MicroClient& client, WPARAM wParam, LPARAM lParam)
{
    // wParam is the settings frame's index, and lParam is the id used for both its hot-key box and
    // its check box.
    if (wParam >= MicroClient::_FRAME_SLOTS || !FrameExists((_dword) wParam))
        return;
    FrameWindow* frame = Frame((_dword) wParam);
    _dword hotKey = frame->GetHotKey((_dword) lParam);
    bool checked = frame->GetCheck((_dword) lParam);
    // The hot-key control keeps modifiers in the high byte: 0x0241 has one, while 0x0041 has none.
    bool hasModifier = (hotKey & 0xFF00) != 0;
    // Turning the boss key on without a modifier only shows the prompt; nothing is stored or
    // registered.
    if (checked && !hasModifier)
    {
        if (!FrameExists(3))
            Ask(frame->mWindow, StringPtr(client.mBossKeyPrompt), MB_OKCANCEL);
        else
            client.ShowFrame(3, 0, 0, _true, StringPtr(L""), StringPtr(client.mBossKeyPrompt),
                             MicroClient::_PROMPT_NONE);
        return;
    }
    // A code without a modifier is stored as 0, so unchecking with a bare key clears the code as
    // well.
    client.mBossHotKey = hasModifier ? hotKey : 0;
    client.mBossKeyEnabled = checked ? 1 : 0;
    HWND launcher = LauncherHandle();
    if (checked)
        SetHotKey(launcher, (_word) client.mBossHotKey);
    else
        SetHotKey(launcher, 0);
    // The settings hold for this run either way; the dialog stays open when
    // they could not be kept for the next one.
    if (!WriteBossKeyConfig())
        return;
    // The settings frame closes only after the record has been saved.
    ShowWindow(frame->mWindow, SW_HIDE);
}

void OnQQPage(MicroClient& client, LPARAM lParam)
{
    const QQPageRecord* record = reinterpret_cast<const QQPageRecord*>(lParam);
    // The record and each text are probed before use, and null texts are read as "".
    if (record == _null || !SentMessage::IsReadable(record, sizeof(QQPageRecord)) ||
        (record->mText1 != _null && !IsReadableText(record->mText1)) ||
        (record->mText2 != _null && !IsReadableText(record->mText2)))
    {
        LogFailure(L"[MC] Open QQ page with unreadable parameters ignored");
        return;
    }
    const wchar_t* s1 = record->mText1 != _null ? record->mText1 : L"";
    const wchar_t* s2 = record->mText2 != _null ? record->mText2 : L"";
    LogTrace(L"[MC] Open QQ page: %d,%d,%ls,%ls", record->mA, record->mB, s1, s2);
    // Nothing is sent unless both numbers are non-zero.
    if (record->mA != 0 && record->mB != 0)
        client.SendHallMessage(record->mA, record->mB, StringPtr(s1), StringPtr(s2));
}

void OnClose(MicroClient& client, const WindowMessage& message)
{
    // Closing is ignored while the launcher is in loading mode, which "maxwin" clears.
    if (client.mMainWindow != _null && client.mMainWindow->mLoadingMode)
        return;
    if (client.mGameHandlesClose)
    {
        // When the game has registered for closing, only the game hears of it; the launcher
        // neither asks nor quits.
        Forward(message.mMessage, message.mWParam, message.mLParam);
        return;
    }
    if (!ConfirmExit(LauncherHandle(), StringPtr(client.mExitURL)))
        return;
    // After ConfirmExit agrees, the message is still forwarded so the game sees the close before
    // the quit is posted.
    Forward(message.mMessage, message.mWParam, message.mLParam);
    PostQuitToThread();
}

// Messages that only adjust something and are then passed on.
void BeforePassingOn(const WindowMessage& message)
{
    switch (message.mMessage)
    {
    case WM_ACTIVATE:
        // Tells the video popup whether the launcher became active (wParam non-zero) or inactive.
        if (sVideoPopup != _null)
            sVideoPopup->SetWindowPosition(message.mWParam != 0);
        break;
    case WM_WINDOWPOSCHANGED:
        // Only an inner popup is moved along with the launcher.
        if (sVideoPopup != _null && sVideoPopup->mKind == WebWindow::_KIND_INNER_POPUP)
            sVideoPopup->MoveWindowTo();
        break;
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN:
        // Any press on the launcher closes the drop-down (1), boss-key settings (2) and prompt (3)
        // frames; a client-area left press also gives the game the focus.
        HideFrame(1);
        HideFrame(2);
        HideFrame(3);
        if (message.mMessage == WM_LBUTTONDOWN && GameHandle() != _null)
            SetFocus(GameHandle());
        break;
    case WM_RBUTTONDOWN:
        if (GameHandle() != _null)
            SetFocus(GameHandle());
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        // After a button release the focus goes back to the launcher window.
        if (LauncherHandle() != _null)
            SetFocus(LauncherHandle());
        break;
    default:
        break;
    }
}

// ---- commands ----

void ToggleDropDown()
{
    FrameWindow* frame = Frame(1);
    MicroClient* client = Client();
    if (frame == _null || frame->mWindow == _null || client->mMainWindow == _null)
        return;
    // The same command both opens and closes the drop-down frame.
    if (IsWindowVisible(frame->mWindow))
    {
        ShowWindow(frame->mWindow, SW_HIDE);
        return;
    }
    RECT item;
    if (!client->mMainWindow->PlaceItems(_CMD_DROP_DOWN, item))
        return;
    RECT own;
    GetClientRect(frame->mWindow, &own);
    int width = own.right - own.left, height = own.bottom - own.top;
    // The drop-down's right edge lines up with the item's right edge, just below the item. An item
    // ending at (800, 40) and a 200-wide frame give (600, 40).
    int x = item.right - width, y = item.bottom;
    // When the corner works out to (0, 0), the frame is centred on the launcher instead. A
    // launcher from x 100 to 1100 and a 200-wide frame give x = (100 + 1100 - 200) / 2 = 500.
    if (x == 0 && y == 0 && LauncherHandle() != _null)
    {
        RECT main;
        GetWindowRect(LauncherHandle(), &main);
        x = (main.left + main.right - width) / 2;
        y = (main.top + main.bottom - height) / 2;
    }
    MoveWindow(frame->mWindow, x, y, width, height, TRUE);
    ShowWindow(frame->mWindow, SW_SHOW);
    UpdateWindow(frame->mWindow);
    SetFocus(frame->mWindow);
}

void ToggleBossKeySettings(MicroClient& client)
{
    FrameWindow* frame = Frame(2);
    if (frame == _null || frame->mWindow == _null)
        return;
    if (IsWindowVisible(frame->mWindow))
    {
        ShowWindow(frame->mWindow, SW_HIDE);
        return;
    }
    RECT own;
    GetClientRect(frame->mWindow, &own);
    int width = own.right - own.left, height = own.bottom - own.top;
    int x = 0, y = 0;
    if (LauncherHandle() != _null)
    {
        RECT main;
        GetWindowRect(LauncherHandle(), &main);
        x = (main.left + main.right - width) / 2;
        y = (main.top + main.bottom - height) / 2;
    }
    MoveWindow(frame->mWindow, x, y, width, height, TRUE);
    // Every check box shows the enabled flag, and every hot-key box shows the stored code, or
    // 0x200 when none is stored.
    for (_dword i = 0; i < frame->mCheckBoxes.GetLength(); i++)
        frame->SetCheck(frame->mCheckBoxes[i].mId, client.mBossKeyEnabled != 0);
    for (_dword i = 0; i < frame->mHotKeyBoxes.GetLength(); i++)
        frame->SetHotKey(frame->mHotKeyBoxes[i].mId, client.mBossHotKey != 0 ? client.mBossHotKey : 0x200);
    ShowWindow(frame->mWindow, SW_SHOW);
    UpdateWindow(frame->mWindow);
    SetFocus(frame->mWindow);
}

void Refresh(MicroClient& client)
{
    HWND game = GameHandle();
    // Without a visible game window and a loaded loader, only the visible page is refreshed.
    if (game == _null || !IsWindowVisible(game) || !IsLoaderLoaded())
    {
        client.RefreshVisiblePage();
        return;
    }
    // OnIdle sets this back to 0 on every pass, so one refresh gets through per idle pass.
    if (sRefreshPending > 0)
        return;
    sRefreshPending += 1;
    // In the local stage the loader is unloaded and the local stage run again. The loader is
    // loaded again only when initialising it with the game window succeeds.
    if (client.mStage == MicroClient::_STAGE_LOCAL)
    {
        LogTrace(L"[MC] Refresh, re-initializing");
        if (sLauncherCalls.mUnloadLoader != _null)
            sLauncherCalls.mUnloadLoader();
        if (sLauncherCalls.mRunLocalStage != _null)
            sLauncherCalls.mRunLocalStage();
        if (sLauncherCalls.mInitLoader != _null && sLauncherCalls.mInitLoader(game) &&
            sLauncherCalls.mLoadLoader != _null)
            sLauncherCalls.mLoadLoader();
        return;
    }
    // Before login, the default page is recreated at its current address and the quit is posted;
    // without a default page, SwitchLocation does nothing, but the quit is still posted.
    if (!sLoginDone)
    {
        WebWindow* page = client.FindDefaultPage();
        String location = page != _null ? GetBrowserLocation(page) : String();
        LogTrace(L"[MC] Refresh %ls", WebAddress::ForLog(StringPtr(location)).Get());
        SwitchLocation(StringPtr(location), _true);
        PostQuitToThread();
        return;
    }
    LogTrace(L"[MC] Send msg to game, %d, %d, %d", 1091, 1, 0);
    // After login the game is asked to refresh itself.
    Forward(_WM_GAME_REFRESH, 1, 0);
}

// ---- plug-in setup ----

void OnSetupPlugin(MicroClient& client)
{
    HideFrame(4);
    bool started = _false;
    if (!client.mPluginURL.IsEmpty())
    {
        // With a plug-in address, the setup program in the current folder is started elevated with
        // "-s", but only if its signature passes for program signers. Without a plug-in address,
        // the launcher itself is started elevated with "/regserver".
        String setup = GetCurrentFolder();
        setup.AppendText(L"\\");
        setup.AppendText(OwnFile::Name(OwnFile::_PLUGIN_SETUP));
        // Held from the check until the start has returned.
        HeldFile held;
        if (held.HoldSigned(StringPtr(setup), TrustSettings::ProgramSigners()))
            started = ShellExecuteElevated(StringPtr(setup), StringPtr(L"-s"));
        else
            LogFailure(L"[MC] Plugin setup refused: %ls", setup.Get());
    }
    else
    {
        started = ShellExecuteElevated(StringPtr(GetModulePath()), StringPtr(L"/regserver"));
    }
    // A successful start shows frame 5 when it exists. A refused or failed start, or a missing
    // frame 5, posts the quit instead.
    if (started && FrameExists(5))
    {
        ShowWindow(Frame(5)->mWindow, SW_SHOW);
        UpdateWindow(Frame(5)->mWindow);
        return;
    }
    PostQuitToThread();
}

// Starts the saved hall program once its download is done.
void StartSavedHall(MicroClient& client)
{
    // Runs on every frame message and does nothing until SaveHallFile reports that the file is
    // saved.
    if (!NetworkJobs::sInstance.SaveHallFile())
        return;
    client.mHallURL = String();
    String program = GetCurrentFolder();
    program.AppendText(L"\\");
    program.AppendText(OwnFile::Name(OwnFile::_HALL_PROGRAM));
    HeldFile held;
    if (!held.HoldSigned(StringPtr(program), TrustSettings::HallSigners()))
    {
        LogFailure(L"[MC] Hall program refused, untrusted signature: %ls", program.Get());
        // An untrusted program is deleted, not merely left unstarted.
        DeleteFileForced(StringPtr(program));
        return;
    }
    // The command line is the program path in quotes, a space, then the hall name:
    // "<folder>\<program>" <name>.
    String command = String::ConcatToText(L"\"", program);
    command.AppendText(L"\" ");
    command.AppendString(client.mHallName);
    RunProcess(StringPtr(command), StringPtr());
}

void CheckMainWindowShown(const FrameMessage& message)
{
    HWND launcher = LauncherHandle();
    // Acts only in the frame stage and only while both the launcher and frame 0 are visible; the
    // launcher is then hidden and the frame message that found it is logged.
    if (launcher == _null || !FrameExists(0) || !sFrameStageShown || !IsWindowVisible(launcher) ||
        !IsWindowVisible(Frame(0)->mWindow))
        return;
    LogTrace(L"[MC] !!!!!!Mainwindow 0x%llx shown when frame 0x%llx shown, hide main msg 0x%x(0x%llx,0x%llx)",
             LogAddress(launcher), LogAddress(Frame(0)->mWindow), message.mMessage,
             (unsigned long long) message.mWParam, (unsigned long long) message.mLParam);
    ShowWindow(launcher, SW_HIDE);
}

} // namespace

void OnExitNotice()
{
    LogTrace(L"[MC] Notified to exit");
    // With _EXIT_USER set, any later ConfirmExit returns true without asking.
    sExitState = _EXIT_USER;
    PostQuitToThread();
}

bool IsOwnThreadMessage()
{
    // Sent from another thread or process: its pointers are not ours to read.
    return SentMessage::IsFromThisThread();
}

bool OnMessage(const WindowMessage& message)
{
    MicroClient* client = Client();
    if (client == _null)
        return _false;
    switch (message.mMessage)
    {
    case _WM_QQ_PAGE:
        // Pointer messages from another thread or process are logged and dropped, but still count
        // as handled, so they are not forwarded.
        if (IsOwnThreadMessage())
            OnQQPage(*client, message.mLParam);
        else
            LogFailure(L"[MC] Open QQ page from another thread or process ignored");
        return _true;
    case _WM_INVOKE:
        if (IsOwnThreadMessage())
            OnInvoke(*client, message.mWParam, message.mLParam);
        else
            LogFailure(L"[MC] _WM_INVOKE from another thread or process ignored");
        return _true;
    case _TRAY_CALLBACK_MESSAGE:
        // For the tray icon, wParam is the icon's id and lParam the mouse message; only a left
        // press on icon 0 toggles, and the icon stays.
        if (message.mWParam == 0 && message.mLParam == WM_LBUTTONDOWN)
            ShowOrHideWindows(_false);
        return _true;
    case WM_HOTKEY:
        // From the hot key, the tray icon goes away on hiding and comes back on showing.
        ShowOrHideWindows(_true);
        return _true;
    case _WM_NEW_MESSAGE:
        LogTrace(L"[MC] Got new message");
        if (client->mMainWindow != _null)
            client->mMainWindow->SetBlurItem(_CMD_IM);
        return _true;
    case _WM_GAME_SERVER:
    {
        if (!IsOwnThreadMessage())
        {
            LogFailure(L"[MC] Game server name from another thread or process ignored");
            return _true;
        }
        const wchar_t* name = reinterpret_cast<const wchar_t*>(message.mWParam);
        // An unreadable name is treated as no name, and the rest of the message is still handled.
        if (name != _null && !IsReadableText(name))
            name = _null;
        LogTrace(L"[MC] Got gs name: %ls", name != _null ? name : L"");
        if (client->mMainWindow != _null)
            client->mMainWindow->SetItemState(_CMD_IM, StringPtr(), StringPtr(name), _ITEM_SHOWN);
        RepaintFrame();
        return _true;
    }
    case _WM_PAGE_CLEAR_BLUR:
        LogTrace(L"[MC] Clear blur state");
        if (client->mMainWindow != _null)
            client->mMainWindow->SetBlurItem(0);
        return _true;
    case MSG_LOGOFF:
    {
        // The network jobs' logoff address wins here, with the client's own address as the
        // fallback.
        StringPtr url = !NetworkJobs::sInstance.mLogoffURL.IsEmpty() ? StringPtr(NetworkJobs::sInstance.mLogoffURL)
                                                                     : StringPtr(client->mLogoffURL);
        if (url.Length() != 0)
            LogoffTo(url);
        return _true;
    }
    case MSG_CS:
        OnChangeServer(*client, message.mWParam, message.mLParam);
        return _true;
    case MSG_SETBOSS:
        OnSetBossKey(*client, message.mWParam, message.mLParam);
        return _true;
    case MSG_CLOSEFRM:
        // wParam is checked against the slot count before the cast.
        if (message.mWParam < MicroClient::_FRAME_SLOTS)
            HideFrame((_dword) message.mWParam);
        return _true;
    case MSG_CONFIRM:
        OnConfirmAnswer((_dword) message.mWParam);
        return _true;
    case _WM_EXIT_NOTICE:
        OnExitNotice();
        return _true;
    case WM_CLOSE:
        OnClose(*client, message);
        return _true;
    case WM_SIZE:
        // During LayoutLauncherWindow's own moves, a nested WM_SIZE skips the layout and is
        // forwarded; otherwise the layout handles it and it is not forwarded.
        if (!sResizing)
            return LayoutLauncherWindow(LauncherHandle());
        break;
    default:
        BeforePassingOn(message);
        break;
    }
    // Every message not returned above reaches the game's hook, and the result is whether that
    // hook took it.
    return Forward(message.mMessage, message.mWParam, message.mLParam);
}

bool OnIdle(_dword)
{
    MicroClient* client = Client();
    // A pass that takes the library (its check, load and create) ends there:
    // the queue is served before the library's first update and the repaint.
    // A library refused is drawn for in the same pass, as before.
    if (!IsLoaderLoaded() && sLauncherCalls.mPollRemoteLoader != _null && sLauncherCalls.mPollRemoteLoader() &&
        sLauncherCalls.mLoadLoader != _null && sLauncherCalls.mLoadLoader())
        return _true;
    if (sLauncherCalls.mPaintLoader != _null)
        sLauncherCalls.mPaintLoader();
    // Server information is polled only when an info template or a plug-in address is configured.
    if (client != _null && (!client->mInfoServerTemplate.IsEmpty() || !client->mPluginURL.IsEmpty()))
        PollServerInfoJob();
    if (client != _null && client->mMainWindow != _null)
        client->mMainWindow->PaintNow();
    // Lets Refresh through again for the next command.
    sRefreshPending = 0;
    if (sLauncherCalls.mChooseLoader != _null)
        sLauncherCalls.mChooseLoader();
    return _true;
}

void OnCommand(_dword id, StringPtr, StringPtr urlText)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    HWND launcher = LauncherHandle();
    HWND game = GameHandle();
    switch (id)
    {
    case _CMD_GAME:
        // In the local stage the game window itself is shown, and ShowPage's last argument is
        // false only in that stage.
        if (client->mStage == MicroClient::_STAGE_LOCAL && game != _null)
        {
            ShowWindow(game, SW_SHOW);
            UpdateWindow(game);
        }
        client->ShowPage(launcher, -1, StringPtr(), sLauncherCalls.mOnDocumentReady,
                         client->mStage != MicroClient::_STAGE_LOCAL);
        if (game != _null)
            SetFocus(game);
        return;
    case _CMD_REFRESH:
        Refresh(*client);
        return;
    case _CMD_CLOSE:
        if (client->mGameHandlesClose)
        {
            Forward(WM_CLOSE, 0, 0);
            return;
        }
        LogTrace(L"[MC] Exit to %ls", WebAddress::ForLog(StringPtr(client->mExitURL)).Get());
        // ConfirmExit may navigate to the exit address, ask, or show the prompt frame; only a true
        // result posts the quit here.
        if (ConfirmExit(launcher, StringPtr(client->mExitURL)))
            PostQuitToThread();
        return;
    case _CMD_MAXIMISE:
        if (launcher != _null && !IsWindowMaximized(launcher))
            ShowWindow(launcher, SW_MAXIMIZE);
        return;
    case _CMD_RESTORE:
        if (launcher != _null && IsWindowMaximized(launcher))
            ShowWindow(launcher, SW_RESTORE);
        return;
    case _CMD_MINIMISE:
        // Minimising hides the drop-down, settings and prompt frames and the IM popup before the
        // launcher.
        HideFrame(1);
        HideFrame(2);
        HideFrame(3);
        if (sIMPopup != _null)
        {
            sIMPopup->LogState(L"Hide");
            sIMPopup->mShown = 0;
            ShowWindow(sIMPopup->mWindow, SW_HIDE);
        }
        if (launcher != _null)
            ShowWindow(launcher, SW_SHOWMINIMIZED);
        return;
    case _CMD_TRAY:
        ShowOrHideWindows(_false);
        return;
    case _CMD_IM:
        OpenIMWindow(urlText, StringPtr(client->mVipLineText), _false);
        return;
    case _CMD_DROP_DOWN:
    case _CMD_USER:
        ToggleDropDown();
        return;
    case _CMD_BOSS_KEY:
        ToggleBossKeySettings(*client);
        return;
    case _CMD_RUN:
        // An empty command text does nothing.
        if (urlText.Length() != 0)
            ShellOpenCommandLine(urlText);
        return;
    default:
        break;
    }
    // Ids 1 to 999 are menu pages; in the local stage the game window is hidden and the focus
    // cleared before the page is shown.
    if (id >= 1 && id <= 999)
    {
        if (client->mStage == MicroClient::_STAGE_LOCAL && game != _null)
        {
            ShowWindow(game, SW_HIDE);
            SetFocus(_null);
        }
        // A menu page hides itself at its document-complete event: it is
        // shown when its item is chosen again.
        client->ShowPage(launcher, (int) id, urlText, sLauncherCalls.mOnPageNavigate, _true);
    }
}

bool OnFrameMessage(const FrameMessage& message)
{
    MicroClient* client = Client();
    if (client == _null || message.mFrame == _null)
        return _false;
    // Every frame message first gives a finished hall download the chance to start.
    StartSavedHall(*client);
    _dword index = message.mFrame->mIndex;
    bool handled = _false;
    switch (message.mMessage)
    {
    case WM_CLOSE:
        // Frames 4 to 6 end the run as a handover without asking, frame 0 asks through
        // ConfirmExit, and any other frame is only hidden.
        if (index >= 4 && index <= 6)
        {
            PostQuitToThread();
            sExitState = _EXIT_HANDOVER;
        }
        else if (index == 0)
        {
            if (ConfirmExit(message.mFrame->mWindow, StringPtr()))
                PostQuitToThread();
        }
        else
        {
            ShowWindow(message.mFrame->mWindow, SW_HIDE);
        }
        return _true;
    case MSG_CONFIRM:
        OnConfirmAnswer((_dword) message.mWParam);
        // After the answer is acted on, MSG_CONFIRM still goes on to the check below and is
        // returned as not handled.
        break;
    case MSG_SETUPPLUGIN:
        OnSetupPlugin(*client);
        return _true;
    case _WM_EXIT_NOTICE:
        // Before the launcher window exists (the frame stage) the notice
        // comes to a frame window.
        OnExitNotice();
        return _true;
    default:
        break;
    }
    // Every message that reaches this point is checked against the frame stage and returned as not
    // handled.
    CheckMainWindowShown(message);
    return handled;
}

void OnFrameButton(int kind, uintptr_t id, FrameWindow* frame)
{
    if (frame == _null)
        return;
    _dword index = frame->mIndex;
    switch (kind)
    {
    case FrameButton::_KIND_CLOSE:
        if (index >= 4 && index <= 6)
        {
            PostQuitToThread();
            sExitState = _EXIT_HANDOVER;
        }
        else if (index == 0)
        {
            // A yes sends WM_CLOSE to frame 0, and OnFrameMessage calls ConfirmExit again. Since
            // sExitState is then _EXIT_USER, that second call returns true at once and the quit is
            // posted without a second question.
            if (ConfirmExit(frame->mWindow, StringPtr()))
                SendMessageW(frame->mWindow, WM_CLOSE, 0, 0);
        }
        else
        {
            ShowWindow(frame->mWindow, SW_HIDE);
        }
        break;
    case FrameButton::_KIND_MINIMIZE:
        ShowWindow(frame->mWindow, SW_SHOWMINIMIZED);
        break;
    default:
        // Any other button with a non-zero id goes to the user-button hook.
        if (id != 0 && sLauncherCalls.mClickUserButton != _null)
            sLauncherCalls.mClickUserButton(id);
        break;
    }
}

void InstallHooks()
{
    MicroClient* client = Client();
    // The main window's hooks are set only once it exists. The frame hooks are static and are
    // always installed, so frame windows have them even before the launcher window exists.
    if (client != _null && client->mMainWindow != _null)
    {
        client->mMainWindow->mOnMessage = &OnMessage;
        client->mMainWindow->mOnIdle = &OnIdle;
        client->mMainWindow->mOnCommand = &OnCommand;
    }
    FrameWindow::OnMessage = &OnFrameMessage;
    FrameWindow::OnButton = &OnFrameButton;
}

bool ConfirmExit(HWND owner, StringPtr exitURL)
{
    // When the run is already ending by notice, yes or handover, the answer is true without asking
    // again.
    if (sExitState == _EXIT_USER || sExitState == _EXIT_HANDOVER)
        return _true;
    // While a question is open, a nested close, such as one arriving during the modal box, is
    // refused.
    if (sExitState == _EXIT_ASKING)
        return _false;
    // An exit address replaces the question: the page goes there and the caller goes on as if the
    // user had agreed.
    if (exitURL.Length() != 0)
    {
        SwitchLocation(exitURL, _false);
        return _true;
    }
    MicroClient* client = Client();
    if (client == _null)
        return _true;
    // With a prompt frame, the question is shown there and false is returned; a yes comes back
    // through MSG_CONFIRM to OnConfirmAnswer's _PROMPT_EXIT.
    if (FrameExists(3))
    {
        client->ShowFrame(3, 0, 0, _true, StringPtr(L""), StringPtr(client->mExitPrompt), MicroClient::_PROMPT_EXIT);
        return _false;
    }
    FrameWindow* mainFrame = Frame(0);
    // A question raised from frame 0 is owned by its page window when it has one.
    if (mainFrame != _null && owner == mainFrame->mWindow && mainFrame->mPage != _null)
        owner = mainFrame->mPage;
    sExitState = _EXIT_ASKING;
    int answer = Ask(owner, StringPtr(client->mExitPrompt), MB_YESNO | MB_ICONQUESTION);
    // An answer of 0 means no ask hook was installed, and it counts as yes.
    if (answer == IDYES || answer == 0)
    {
        sExitState = _EXIT_USER;
        return _true;
    }
    // A no returns to _EXIT_RUN, so the next close asks again.
    sExitState = _EXIT_RUN;
    return _false;
}

void OnConfirmAnswer(_dword frameIndex)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    // The answering frame is hidden whatever the question was.
    HideFrame(frameIndex);
    switch (client->mPromptKind)
    {
    case MicroClient::_PROMPT_EXIT:
        sExitState = _EXIT_USER;
        PostQuitToThread();
        break;
    case MicroClient::_PROMPT_CLEAN_CACHE:
        client->CleanCache();
        break;
    case MicroClient::_PROMPT_SWITCH:
        OnCommand(_CMD_REFRESH, StringPtr(L""), StringPtr(L""));
        break;
    default:
        break;
    }
    // The kind is reset, so a stray second answer does nothing.
    client->mPromptKind = MicroClient::_PROMPT_NONE;
}

void SwitchLocation(StringPtr url, bool recreate)
{
    MicroClient* client = Client();
    LogTrace(L"[MC] Switch location to: %ls, restart %d", WebAddress::ForLog(url).Get(), recreate ? 1 : 0);
    // Reset even when there is no client or no default page.
    sGameParamTime = 0;
    if (client == _null)
        return;
    WebWindow* page = client->FindDefaultPage();
    if (page == _null)
        return;
    if (recreate)
    {
        // The old page's rectangle is mapped from screen coordinates to its parent's client
        // coordinates, so the new child page takes the same place.
        HWND parent = page->mParent;
        RECT rect;
        GetWindowRect(page->mWindow, &rect);
        MapWindowPoints(_null, parent, reinterpret_cast<POINT*>(&rect), 2);
        client->RemovePage(page->mWindow);
        sGamePage = _null;
        page = new WebWindow();
        if (!page->Create(WebWindow::_KIND_CHILD, parent, rect.left, rect.top, rect.right - rect.left,
                          rect.bottom - rect.top))
        {
            // If creation fails, nothing is navigated and the stage is left as it was.
            WebWindow::Destroy(page);
            return;
        }
        page->mOnNavigate = sLauncherCalls.mOnPageNavigate;
        page->mOnDocumentReady = sLauncherCalls.mOnDocumentReady;
        page->mOnNavigateComplete = sLauncherCalls.mOnPageComplete;
        // The new page gets the launcher's navigate, ready and complete hooks and the configured
        // scroll-bar option.
        WebBrowserSite::SetOption(page->mSite, L's', client->mEnableScrollBar);
        WebBrowserSite::SetOption(page->mSite, L'a', 0);
        WebBrowserSite::SetOption(page->mSite, L'm', 0);
        WebBrowserSite::SetOption(page->mSite, L'c', 0);
        client->RegisterPage(page);
    }
    NavigateBrowser(page->mSite, url.Get());
    for (_dword i = 0; i < client->mFrameURLs.GetLength(); i++)
    {
        if (!client->mFrameURLs[i].IsEmpty() && url.StartsWith(StringPtr(client->mFrameURLs[i])))
        {
            client->mStage = MicroClient::_STAGE_FRAME;
            LogTrace(L"[MC] Switching to frame url %ls", WebAddress::ForLog(url).Get());
            sGameParamState = 0;
            sRefreshPending = 0;
            return;
        }
    }
    // Any other address is the web-window stage.
    client->mStage = MicroClient::_STAGE_WEB_WINDOW;
}

bool LayoutLauncherWindow(HWND window)
{
    MicroClient* client = Client();
    HWND launcher = LauncherHandle();
    // Any window other than the launcher returns true untouched, so its WM_SIZE is consumed.
    if (client == _null || window == _null || window != launcher)
        return _true;
    // While this is set, WM_SIZE messages caused by the moves below skip the layout and are
    // forwarded.
    sResizing = 1;
    RECT area;
    GetClientRect(launcher, &area);
    SIZE size = {area.right, area.bottom};
    client->MovePages(size);
    HWND game = GameHandle();
    if (game != _null)
    {
        const int* m = client->mGameMargins;
        // The margins are left, top, right and bottom: a 1000 by 700 client area with margins 10,
        // 40, 10, 20 puts the game at (10, 40), 980 by 640.
        MoveWindow(game, m[0], m[1], area.right - m[0] - m[2], area.bottom - m[1] - m[3], TRUE);
    }
    sResizing = 0;
    return _true;
}

} // namespace LauncherMessages

} // namespace Tavro
