// The launcher window's hooks on a real launcher window under Xvfb, with the
// web-browser stand-in behind its pages: "_WM_INVOKE" from the game side,
// the exit question, the dialogs' messages, the boss key and the tray, the
// popups and the menu pages. The loader host is a recording stand-in.
#include <gtest/gtest.h>
#include <windows.h>
#include <ole2.h>

#include <deque>
#include <string>
#include <vector>

#include "Common/Kernel.h"
#include "Common/Md5.h"
#include "Launcher/App/BossKey.h"
#include "Launcher/Browser/BrowserHost.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/App/LauncherMessages.h"
#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/Loader/LoaderHost.h"
#include "Launcher/Window/MainWindow.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/Net/NetworkJobs.h"
#include "Launcher/App/PopupPages.h"
#include "Launcher/App/RunState.h"
#include "Launcher/ScriptObject/TavroLauncher.h"
#include "Launcher/Loader/TrustSettings.h"
#include "Launcher/Browser/WebWindow.h"
#include "Launcher/CaptionClick.h"
#include "Launcher/TestImages.h"
#include "Platform/Desktop.h"
#include "Platform/ScratchFolder.h"
#include "Platform/SystemInfo.h"
#include "Platform/WorkerThread.h"
#include "Support/LogCapture.h"
#include "Support/TestHttpServer.h"
#include "Support/Waiting.h"
#include "WebBrowserStandIn.h"

using namespace Tavro;
using namespace TavroTest;
using namespace Tavro::LauncherMessages;

namespace
{

// What the loader stand-in received.
std::vector<UINT> sForwarded;
bool ForwardToLoader(UINT message, WPARAM, LPARAM)
{
    sForwarded.push_back(message);
    return false;
}
int Count(UINT message)
{
    int count = 0;
    for (UINT seen : sForwarded)
        count += seen == message ? 1 : 0;
    return count;
}
bool LoaderLoaded()
{
    return true;
}

// The question stand-in: counts questions and answers with sAnswer; while
// a question is open it may close the launcher window again.
int sQuestions;
int sAnswer;
HWND sCloseAgain;
int WINAPI AskStandIn(HWND, LPCWSTR, LPCWSTR, UINT)
{
    sQuestions++;
    if (sCloseAgain != nullptr)
        SendMessageW(sCloseAgain, WM_CLOSE, 0, 0);
    return sAnswer;
}

int sOnLoadCalls;
void OnLoadStandIn(WebWindow*)
{
    sOnLoadCalls++;
}

bool TakeQuit()
{
    MSG message;
    return PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

void Pump()
{
    WebBrowserStandIn::PumpUntilIdle(3000);
}

bool TrayIconPresent(HWND window)
{
    if (AddTrayIcon(window, StringPtr(L"probe")))
    {
        RemoveTrayIcon(window);
        return false;
    }
    return true;
}

// One InvokeRecord with its result.
struct Invoke
{
    InvokeRecord mRecord;
    Variable     mResult;

    Invoke() { mRecord.mResult = &mResult; }
    Invoke& Text(const wchar_t* text)
    {
        Variable value(StringPtr(), _TYPE_STRING);
        value.SetString(StringPtr(text));
        mRecord.mParams.Add(value);
        return *this;
    }
    Invoke& Number(int number)
    {
        Variable value(StringPtr(), _TYPE_INT32);
        value.mValue.mInt32 = number;
        mRecord.mParams.Add(value);
        return *this;
    }
    Invoke& Bool(bool flag)
    {
        mRecord.mParams.Add(Variable(flag));
        return *this;
    }
    bool Answered() const { return (mResult.mType & _TYPE_BASE_MASK) == _TYPE_BOOL; }
    bool Result() const { return mResult.mValue.mBool != 0; }
};

class LauncherMessagesTest : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_EQ(S_OK, WebBrowserStandIn_Register());
        mClient = new MicroClient();
        mClient->mInstallSettings.mTitle = String(L"Messages Test");
        mClient->mKickFunc = String(L"kick");
        mWindow = new LauncherWindow();
        mClient->mMainWindow = mWindow;
        POINT position = {50, 40};
        SIZE size = {800, 600};
        ASSERT_TRUE(mWindow->Create(StringPtr(L"Launcher"), position, size, 0x71));
        ShowWindow(mWindow->mWindow, SW_SHOW);
        InstallHooks();
        sLauncherCalls = {};
        sLauncherCalls.mForwardMessage = &ForwardToLoader;
        sForwarded.clear();
        sQuestions = 0;
        sAnswer = IDNO;
        sCloseAgain = nullptr;
        sOnLoadCalls = 0;
        sLauncherCalls.mAsk = &AskStandIn;
        sExitState = _EXIT_RUN;
        sLoginDone = 0;
        sRefreshPending = 0;
        NetworkJobs::sInstance.ClearServerData();
        ReadBossKeyConfig();
    }

    void TearDown() override
    {
        DestroyPopups();
        if (MainWindow::sRecord.mWindow != nullptr)
            MainWindow::Destroy();
        delete mClient;
        delete mWindow;
        Pump();
        TakeQuit();
        sLauncherCalls = {};
        sExitState = _EXIT_RUN;
        WebBrowserStandIn_Revoke();
        OleUninitialize();
        ScratchTest::TearDown();
    }

    FrameWindow* NewFrame(_dword index, int kind = FrameWindow::_KIND_POPUP)
    {
        FrameWindow* frame = new FrameWindow(index);
        EXPECT_TRUE(frame->Create(StringPtr(L"frame"), 10, 10, kind, 300, 200));
        return frame;
    }

    // The default page inside the launcher window.
    WebWindow* NewDefaultPage()
    {
        WebWindow* page = new WebWindow();
        EXPECT_TRUE(page->Create(WebWindow::_KIND_CHILD, mWindow->mWindow, 0, 0, 800, 600));
        mClient->RegisterPage(page);
        return page;
    }

    LRESULT SendInvoke(const wchar_t* name, Invoke* invoke)
    {
        return SendMessageW(mWindow->mWindow, _WM_INVOKE, (WPARAM) name,
                            (LPARAM) (invoke != nullptr ? &invoke->mRecord : nullptr));
    }

    MicroClient* mClient = nullptr;
    LauncherWindow* mWindow = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------
// "_WM_INVOKE"

TEST_F(LauncherMessagesTest, InvokeCommandsFromTheGameSide)
{
    WebWindow* page = NewDefaultPage();
    LogCapture log(LogCapture::_SHARED);

    // The kick function logs off to the exit address and ends the loop.
    mClient->mExitURL = String(L"http://127.0.0.1:1/exit");
    SendInvoke(L"kick", nullptr);
    EXPECT_TRUE(log.TraceContains(L"[MC] Logoff to http://127.0.0.1:1/exit"));
    EXPECT_TRUE(TakeQuit());
    mClient->mExitURL = String();

    // "refresh" needs its address.
    SendInvoke(L"refresh", nullptr);
    EXPECT_FALSE(TakeQuit());
    Invoke refresh;
    refresh.Text(L"http://127.0.0.1:1/again");
    SendInvoke(L"refresh", &refresh);
    EXPECT_TRUE(log.TraceContains(L"[MC] Switch location to: http://127.0.0.1:1/again, restart 0"));
    EXPECT_TRUE(TakeQuit());
    EXPECT_EQ(mClient->FindDefaultPage(), page);

    // "button": the close item and who handles closing.
    Invoke few;
    few.Text(L"close");
    SendInvoke(L"button", &few);
    EXPECT_TRUE(few.Answered());
    EXPECT_FALSE(few.Result());
    EXPECT_TRUE(log.TraceContains(L"[MC] Button param count error 1"));
    Invoke reg;
    reg.Text(L"close").Text(L"reg");
    SendInvoke(L"button", &reg);
    EXPECT_EQ(mClient->mGameHandlesClose, 1);
    sForwarded.clear();
    SendMessageW(mWindow->mWindow, WM_CLOSE, 0, 0);
    EXPECT_EQ(sQuestions, 0);
    EXPECT_EQ(Count(WM_CLOSE), 1);
    EXPECT_FALSE(TakeQuit());
    Invoke unreg;
    unreg.Text(L"close").Text(L"unreg");
    SendInvoke(L"button", &unreg);
    EXPECT_EQ(mClient->mGameHandlesClose, 0);
    SendMessageW(mWindow->mWindow, WM_CLOSE, 0, 0);
    EXPECT_EQ(sQuestions, 1);

    // "qqpay2" without a hall client.
    Invoke pay;
    pay.Text(L"order");
    SendInvoke(L"qqpay2", &pay);
    EXPECT_TRUE(pay.Answered());
    EXPECT_FALSE(pay.Result());
    EXPECT_TRUE(log.TraceContains(L"[MC] Client not ready"));

    // "launch": nothing without an address; only web addresses open.
    Invoke none;
    SendInvoke(L"launch", &none);
    EXPECT_FALSE(none.Answered());
    EXPECT_TRUE(log.TraceContains(L"[MC] launch param count error 0"));
    Invoke file;
    file.Text(L"C:\\windows\\system32\\cmd.exe");
    SendInvoke(L"launch", &file);
    EXPECT_TRUE(file.Answered());
    EXPECT_FALSE(file.Result());
    EXPECT_TRUE(log.TraceContains(L"[MC] launch refused"));
    log.Clear();
    Invoke web;
    web.Text(L"http://127.0.0.1:1/page");
    SendInvoke(L"launch", &web);
    EXPECT_TRUE(web.Answered());
    EXPECT_TRUE(log.TraceContains(L"[MC] launch: http://127.0.0.1:1/page"));
    EXPECT_FALSE(log.TraceContains(L"[MC] launch refused"));

    // An unknown name is logged and left alone.
    Invoke unknown;
    unknown.Text(L"x");
    log.Clear();
    SendInvoke(L"pluginok", &unknown);
    EXPECT_FALSE(unknown.Answered());
    EXPECT_TRUE(log.TraceContains(L"[MC] _WM_INVOKE called, pluginok"));
    EXPECT_FALSE(TakeQuit());
}

TEST_F(LauncherMessagesTest, OpenVideoByParameterCount)
{
    Invoke five;
    five.Number(10).Number(20).Number(300).Number(200).Text(L"t");
    SendInvoke(L"openvideo", &five);
    EXPECT_TRUE(five.Answered());
    EXPECT_FALSE(five.Result());
    EXPECT_EQ(sVideoPopup, nullptr);

    Invoke hostile;
    hostile.Number(10).Number(20).Number(300).Number(200).Text(L"t").Text(L"file:///C:/windows/win.ini");
    SendInvoke(L"qqpay", &hostile);
    EXPECT_FALSE(hostile.Result());
    EXPECT_EQ(sVideoPopup, nullptr);

    Invoke six;
    six.Number(10).Number(20).Number(300).Number(200).Text(L"Video").Text(L"http://127.0.0.1:1/v");
    SendInvoke(L"openvideo", &six);
    EXPECT_TRUE(six.Result());
    ASSERT_NE(sVideoPopup, nullptr);
    WebWindow* first = sVideoPopup;
    EXPECT_TRUE(IsWindowVisible(first->mWindow));
    EXPECT_EQ(first->mKind, WebWindow::_KIND_INNER_POPUP);
    Pump();

    // A second one only brings the first back.
    ShowWindow(first->mWindow, SW_HIDE);
    Invoke seven;
    seven.Number(10).Number(20).Number(300).Number(200).Text(L"Video").Text(L"http://127.0.0.1:1/w").Bool(true);
    SendInvoke(L"openvideo", &seven);
    EXPECT_TRUE(seven.Result());
    EXPECT_EQ(sVideoPopup, first);
    EXPECT_TRUE(IsWindowVisible(first->mWindow));
}

namespace
{

struct ThreadSend
{
    HWND   mWindow;
    UINT   mMessage;
    WPARAM mWParam;
    LPARAM mLParam;
};

// Sends the message from a thread of its own, pumping this thread meanwhile.
void SendFromAnotherThread(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ThreadSend send = {window, message, wParam, lParam};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* context) -> DWORD {
            ThreadSend* item = static_cast<ThreadSend*>(context);
            DWORD_PTR answer = 0;
            SendMessageTimeoutW(item->mWindow, item->mMessage, item->mWParam, item->mLParam, SMTO_NORMAL, 10000,
                                &answer);
            return 0;
        },
        &send, 0, nullptr);
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, 10000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
        Pump();
    CloseHandle(thread);
}

// Runs Launcher_InvokeSender.exe with the window and message.
void SendFromAnotherProcess(HWND window, UINT message)
{
    std::wstring path = GetModulePath().Get();
    std::wstring sender = path.substr(0, path.find_last_of(L'\\')) + L"\\Launcher_InvokeSender.exe";
    wchar_t arguments[64];
    swprintf(arguments, 64, L"%llx %x", (unsigned long long) (uintptr_t) window, message);
    std::wstring command = L"\"" + sender + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    while (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 10000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
        Pump();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    Pump();
}

} // namespace

TEST_F(LauncherMessagesTest, InvokeFromAnotherThreadOrProcessIsIgnored)
{
    LogCapture log(LogCapture::_SHARED);
    mClient->mExitURL = String(L"http://127.0.0.1:1/exit");
    HWND window = mWindow->mWindow;
    static const wchar_t kick[] = L"kick";
    SendFromAnotherThread(window, _WM_INVOKE, (WPARAM) kick, 0);
    EXPECT_TRUE(log.TraceContains(L"[MC] _WM_INVOKE from another thread or process ignored"));
    EXPECT_FALSE(log.TraceContains(L"[MC] Logoff to"));

    // A program of its own, with addresses that mean nothing here: what it
    // sends is refused, and what it posts the window drops before anything
    // reads its parameters.
    SendFromAnotherProcess(window, _WM_INVOKE);
    EXPECT_FALSE(log.TraceContains(L"[MC] Logoff to"));
    EXPECT_TRUE(log.TraceContains(L"[MC] Posted message 0x43e with pointers dropped"));
    EXPECT_FALSE(log.TraceContains(L"[MC] _WM_INVOKE with unreadable parameters ignored"));
    EXPECT_TRUE(IsWindow(window));
}


// 0x501 and the game-server name carry pointers: only this thread's own
// messages are read, and only with readable pointers.
TEST_F(LauncherMessagesTest, PointerMessagesFromAnotherThreadOrProcessAreIgnored)
{
    LogCapture log(LogCapture::_SHARED);
    HWND window = mWindow->mWindow;
    static const wchar_t first[] = L"first";
    static const wchar_t second[] = L"second";
    static QQPageRecord record = {0, 0, first, second};

    SendFromAnotherThread(window, _WM_QQ_PAGE, 0, (LPARAM) &record);
    EXPECT_TRUE(log.TraceContains(L"[MC] Open QQ page from another thread or process ignored"));
    EXPECT_FALSE(log.TraceContains(L"[MC] Open QQ page: "));
    SendFromAnotherThread(window, _WM_GAME_SERVER, (WPARAM) first, 1);
    EXPECT_TRUE(log.TraceContains(L"[MC] Game server name from another thread or process ignored"));
    EXPECT_FALSE(log.TraceContains(L"[MC] Got gs name: "));

    SendFromAnotherProcess(window, _WM_QQ_PAGE);
    EXPECT_FALSE(log.TraceContains(L"[MC] Open QQ page: "));
    EXPECT_TRUE(IsWindow(window));

    // This thread's own: read, unless a text pointer cannot be read.
    SendMessageW(window, _WM_QQ_PAGE, 0, (LPARAM) &record);
    EXPECT_TRUE(log.TraceContains(L"[MC] Open QQ page: 0,0,first,second"));
    QQPageRecord broken = {1, 2, first, (const wchar_t*) (uintptr_t) 0x1000};
    SendMessageW(window, _WM_QQ_PAGE, 0, (LPARAM) &broken);
    EXPECT_TRUE(log.TraceContains(L"[MC] Open QQ page with unreadable parameters ignored"));
    EXPECT_FALSE(log.TraceContains(L"[MC] Open QQ page: 1,2"));
    SendMessageW(window, _WM_GAME_SERVER, (WPARAM) second, 1);
    EXPECT_TRUE(log.TraceContains(L"[MC] Got gs name: second"));

    // An invoke record whose text parameter cannot be read.
    Invoke hostile;
    hostile.Text(L"http://127.0.0.1:1/x");
    Variable& param = hostile.mRecord.mParams[0];
    ASSERT_EQ(_TYPE_STRING, param.mType & _TYPE_BASE_MASK);
    wchar_t* own = param.mValue.mString;
    param.mValue.mString = (wchar_t*) (uintptr_t) 0x1000;
    SendMessageW(window, _WM_INVOKE, (WPARAM) L"launch", (LPARAM) &hostile.mRecord);
    param.mValue.mString = own;
    EXPECT_FALSE(hostile.Answered());
    EXPECT_TRUE(log.TraceContains(L"[MC] _WM_INVOKE with unreadable parameters ignored"));
    EXPECT_FALSE(log.TraceContains(L"[MC] launch: "));
}

// The popups' page calls (name and console text) likewise.
TEST_F(LauncherMessagesTest, PopupPageCallsFromAnotherThreadAreIgnored)
{
    LogCapture log(LogCapture::_SHARED);
    mClient->mIMParams[2] = 200;
    mClient->mIMParams[3] = 300;
    OpenIMWindow(StringPtr(L"http://127.0.0.1:1/im"), StringPtr(L"IM"), false);
    ASSERT_NE(sIMPopup, nullptr);
    HWND popup = sIMPopup->mWindow;
    static const wchar_t text[] = L"from the page";

    SendFromAnotherThread(popup, _WM_EXTERNAL_CONSOLE, (WPARAM) text, 0);
    SendFromAnotherThread(popup, _WM_EXTERNAL_NAME, (WPARAM) text, 1);
    EXPECT_TRUE(log.TraceContains(L"[MC] Page message 0x4ca from another thread or process ignored"));
    EXPECT_TRUE(log.TraceContains(L"[MC] Page message 0x4c9 from another thread or process ignored"));
    EXPECT_FALSE(log.TraceContains(L"LOG: from the page"));
    wchar_t title[64] = {0};
    GetWindowTextW(popup, title, 64);
    EXPECT_NE(std::wstring(title), std::wstring(text));
    SendFromAnotherProcess(popup, _WM_EXTERNAL_CONSOLE);
    SendFromAnotherProcess(popup, _WM_EXTERNAL_NAME);
    EXPECT_TRUE(IsWindow(popup));

    SendMessageW(popup, _WM_EXTERNAL_CONSOLE, (WPARAM) text, 0);
    EXPECT_TRUE(log.TraceContains(L"LOG: from the page"));
    SendMessageW(popup, _WM_EXTERNAL_CONSOLE, (WPARAM) (uintptr_t) 0x1000, 0);
    EXPECT_TRUE(log.TraceContains(L"[MC] Page message 0x4ca with an unreadable text ignored"));
}

// ---------------------------------------------------------------------------
// The exit question and the dialogs

TEST_F(LauncherMessagesTest, ExitQuestionIsAskedOnce)
{
    sCloseAgain = mWindow->mWindow;
    sAnswer = IDNO;
    SendMessageW(mWindow->mWindow, WM_CLOSE, 0, 0);
    EXPECT_EQ(sQuestions, 1);
    EXPECT_EQ(sExitState, _EXIT_RUN);
    EXPECT_FALSE(TakeQuit());

    sCloseAgain = nullptr;
    sAnswer = IDYES;
    SendMessageW(mWindow->mWindow, WM_CLOSE, 0, 0);
    EXPECT_EQ(sExitState, _EXIT_USER);
    EXPECT_TRUE(TakeQuit());
    EXPECT_EQ(Count(WM_CLOSE), 1);
}

// In loading mode WM_CLOSE asks nothing, reaches no game and ends nothing;
// "maxwin" ends loading mode and maximises the window, and WM_CLOSE asks the
// exit question again.
TEST_F(LauncherMessagesTest, LoadingModeIgnoresCloseUntilMaxwin)
{
    mWindow->mLoadingMode = 1;
    mClient->mGameHandlesClose = 1;
    sAnswer = IDYES;
    SendMessageW(mWindow->mWindow, WM_CLOSE, 0, 0);
    EXPECT_EQ(sQuestions, 0);
    EXPECT_EQ(Count(WM_CLOSE), 0);
    EXPECT_EQ(sExitState, _EXIT_RUN);
    EXPECT_FALSE(TakeQuit());
    EXPECT_TRUE(IsWindow(mWindow->mWindow));
    EXPECT_FALSE(IsZoomed(mWindow->mWindow));

    SendInvoke(L"maxwin", nullptr);
    EXPECT_EQ(mWindow->mLoadingMode, 0);
    EXPECT_TRUE(IsZoomed(mWindow->mWindow));
    mClient->mGameHandlesClose = 0;
    sAnswer = IDNO;
    SendMessageW(mWindow->mWindow, WM_CLOSE, 0, 0);
    EXPECT_EQ(sQuestions, 1);
}

namespace
{

// The loader stand-in of the idle pass: what each pass called, in order.
std::string sIdleCalls;
bool sLibraryReady;
bool sLoadSucceeds;
bool sLibraryLoaded;
bool StandInLoaded()
{
    return sLibraryLoaded;
}
bool StandInPoll()
{
    sIdleCalls += "poll ";
    return sLibraryReady;
}
bool StandInLoad()
{
    sIdleCalls += "load ";
    sLibraryLoaded = sLoadSucceeds;
    return sLoadSucceeds;
}
void StandInPaint()
{
    sIdleCalls += "paint ";
}
void StandInChoose()
{
    sIdleCalls += "choose ";
}

} // namespace

// Taking the library and its first update never share an idle pass: the
// queue is served between them. A refused library is drawn for at once.
TEST_F(LauncherMessagesTest, IdlePassThatTakesTheLibraryEndsBeforeItsUpdate)
{
    struct Case
    {
        const char* mName;
        bool        mReady;
        bool        mLoads;
        const char* mFirstPass;
        const char* mSecondPass;
    };
    const Case cases[] = {
        {"library taken", true, true, "poll load ", "paint choose "},
        {"library refused", true, false, "poll load paint choose ", "poll load paint choose "},
        {"library not ready", false, true, "poll paint choose ", "poll paint choose "},
    };
    for (const Case& item : cases)
    {
        sLauncherCalls.mIsLoaderLoaded = &StandInLoaded;
        sLauncherCalls.mPollRemoteLoader = &StandInPoll;
        sLauncherCalls.mLoadLoader = &StandInLoad;
        sLauncherCalls.mPaintLoader = &StandInPaint;
        sLauncherCalls.mChooseLoader = &StandInChoose;
        sLibraryReady = item.mReady;
        sLoadSucceeds = item.mLoads;
        sLibraryLoaded = false;
        sIdleCalls.clear();
        EXPECT_TRUE(OnIdle(0)) << item.mName;
        EXPECT_EQ(item.mFirstPass, sIdleCalls) << item.mName;
        sIdleCalls.clear();
        EXPECT_TRUE(OnIdle(0)) << item.mName;
        EXPECT_EQ(item.mSecondPass, sIdleCalls) << item.mName;
    }
}

// The loading-screen library posts the end of its downloads to the game
// window it was created on; the window's loop hands the message back to the
// library, which goes on at once rather than at its next update.
TEST_F(LauncherMessagesTest, AMessageTheLibraryPostsToTheGameWindowIsPassedBackToIt)
{
    ASSERT_TRUE(MainWindow::Create(mWindow->mWindow, StringPtr(L"game"), 0, 0, 100, 100));
    UINT downloadEnd = RegisterWindowMessageW(L"Tavro3DLoader download end");
    ASSERT_NE(downloadEnd, 0u);
    sForwarded.clear();
    ASSERT_TRUE(PostMessageW(MainWindow::sRecord.mWindow, downloadEnd, 0, 0));
    Pump();
    EXPECT_EQ(Count(downloadEnd), 1);
}

TEST_F(LauncherMessagesTest, SwitchingToTheCurrentServerAsksThenRefreshesOnce)
{
    FrameWindow* dropDown = NewFrame(1);
    RECT box = {10, 10, 200, 30};
    dropDown->AddComboBox(0, box, StringPtr(L"Arial"), 0, 12, 0);
    FrameWindow* prompt = NewFrame(3);
    NetworkJobs& jobs = NetworkJobs::sInstance;
    jobs.mServerNames.Add(String(L"S1"));
    jobs.mServerURLs.Add(String(L"http://127.0.0.1:1/s1"));
    jobs.mServerNames.Add(String(L"S2"));
    jobs.mServerURLs.Add(String(L"http://127.0.0.1:1/s2"));
    jobs.mCurrentServer = String(L"S2");
    UpdateServerMenus();
    HWND combo = dropDown->FindControl(0)->mControl;
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);

    // A game window with a loaded loader, logged in: the refresh goes to the game.
    ASSERT_TRUE(MainWindow::Create(mWindow->mWindow, StringPtr(L"game"), 0, 0, 100, 100));
    sLauncherCalls.mIsLoaderLoaded = &LoaderLoaded;
    sLoginDone = 1;

    SendMessageW(mWindow->mWindow, MSG_CS, 1, 0);
    EXPECT_EQ(mClient->mPromptKind, MicroClient::_PROMPT_SWITCH);
    EXPECT_TRUE(IsWindowVisible(prompt->mWindow));
    EXPECT_EQ(Count(_WM_GAME_REFRESH), 0);
    EXPECT_FALSE(TakeQuit());

    SendMessageW(mWindow->mWindow, MSG_CONFIRM, 3, 0);
    EXPECT_EQ(Count(_WM_GAME_REFRESH), 1);
    EXPECT_EQ(mClient->mPromptKind, MicroClient::_PROMPT_NONE);
    EXPECT_FALSE(IsWindowVisible(prompt->mWindow));
    EXPECT_EQ(sQuestions, 0);

    // Twice within one idle pass refreshes once.
    mWindow->mOnCommand(_CMD_REFRESH, StringPtr(L""), StringPtr(L""));
    EXPECT_EQ(Count(_WM_GAME_REFRESH), 1);
    OnIdle(0);
    mWindow->mOnCommand(_CMD_REFRESH, StringPtr(L""), StringPtr(L""));
    EXPECT_EQ(Count(_WM_GAME_REFRESH), 2);

    // The layout keeps the game window inside its margins.
    mClient->mGameMargins[0] = 5;
    mClient->mGameMargins[1] = 7;
    mClient->mGameMargins[2] = 11;
    mClient->mGameMargins[3] = 13;
    SetWindowPos(mWindow->mWindow, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
    RECT area, game;
    GetClientRect(mWindow->mWindow, &area);
    GetWindowRect(MainWindow::sRecord.mWindow, &game);
    MapWindowPoints(nullptr, mWindow->mWindow, (POINT*) &game, 2);
    EXPECT_EQ(game.left, 5);
    EXPECT_EQ(game.top, 7);
    EXPECT_EQ(game.right, area.right - 11);
    EXPECT_EQ(game.bottom, area.bottom - 13);

    // Another server switches at once.
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    SendMessageW(mWindow->mWindow, MSG_CS, 1, 0);
    EXPECT_STREQ(jobs.mCurrentServer.Get(), L"S1");
    EXPECT_TRUE(TakeQuit());
    jobs.ClearServerData();
}

TEST_F(LauncherMessagesTest, BossKeySettingsTable)
{
    FrameWindow* settings = NewFrame(2);
    RECT rect = {10, 10, 100, 30};
    settings->AddHotKeyBox(5, rect, StringPtr(L"Arial"), 0, 12, 0, 0);
    RECT check = {10, 40, 30, 60};
    settings->AddCheckBox(5, check, 0);
    std::wstring record = BossKeyFolder().Get() + std::wstring(L"\\mcconfig.ini");

    struct Case { _dword hotKey; bool checked; bool warned; _dword stored; _byte enabled; };
    const Case cases[] = {
        {0x0041, true, true, 0, 0},             // no modifier: warning, nothing stored
        {0x0241, true, false, 0x0241, 1},       // Ctrl+A
        {0x0041, false, false, 0, 0},
        {0x0441, false, false, 0x0441, 0},      // Alt+A kept, but off
    };
    for (const Case& c : cases)
    {
        DeleteFileW(record.c_str());
        mClient->mBossHotKey = 0x9999;
        mClient->mBossKeyEnabled = 7;
        sQuestions = 0;
        settings->SetHotKey(5, c.hotKey);
        settings->SetCheck(5, c.checked);
        ShowWindow(settings->mWindow, SW_SHOW);
        SendMessageW(mWindow->mWindow, MSG_SETBOSS, 2, 5);
        EXPECT_EQ(sQuestions, c.warned ? 1 : 0) << c.hotKey;
        if (c.warned)
        {
            EXPECT_FALSE(PathExists(record));
            EXPECT_EQ(mClient->mBossHotKey, 0x9999u);
            continue;
        }
        EXPECT_EQ(mClient->mBossHotKey, c.stored) << c.hotKey;
        EXPECT_EQ(mClient->mBossKeyEnabled, c.enabled) << c.hotKey;
        std::string bytes = ReadBytes(record);
        ASSERT_EQ(bytes.size(), 8u);
        EXPECT_EQ((unsigned char) bytes[0] | ((unsigned char) bytes[1] << 8), (int) c.stored);
        EXPECT_EQ(bytes[4], (char) c.enabled);
        EXPECT_FALSE(IsWindowVisible(settings->mWindow));
    }
    SetHotKey(mWindow->mWindow, 0);
}

// The new record replaces the old one whole: a read-only old record is
// replaced; one that another program holds open stays as it was, the failure
// is logged and the settings dialog stays open.
TEST_F(LauncherMessagesTest, BossKeySettingsThatCannotBeSavedKeepTheOldRecordAndTheDialog)
{
    FrameWindow* settings = NewFrame(2);
    RECT rect = {10, 10, 100, 30};
    settings->AddHotKeyBox(5, rect, StringPtr(L"Arial"), 0, 12, 0, 0);
    RECT check = {10, 40, 30, 60};
    settings->AddCheckBox(5, check, 0);
    std::wstring record = BossKeyFolder().Get() + std::wstring(L"\\mcconfig.ini");
    const std::string old("\x41\x04\x00\x00\x00\x00\x00\x00", 8);

    struct Case { const char* name; bool readOnly; bool held; bool saved; };
    const Case cases[] = {
        {"read-only", true, false, true},
        {"held open", false, true, false},
    };
    for (const Case& c : cases)
    {
        SetFileAttributesW(record.c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteBytes(record, old);
        if (c.readOnly)
            SetFileAttributesW(record.c_str(), FILE_ATTRIBUTE_READONLY);
        HANDLE held = c.held ? CreateFileW(record.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                             : INVALID_HANDLE_VALUE;
        settings->SetHotKey(5, 0x0241);
        settings->SetCheck(5, true);
        ShowWindow(settings->mWindow, SW_SHOW);
        LogCapture log;
        SendMessageW(mWindow->mWindow, MSG_SETBOSS, 2, 5);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(mClient->mBossHotKey, 0x0241u) << c.name;
        EXPECT_EQ(ReadBytes(record), c.saved ? std::string("\x41\x02\x00\x00\x01\x00\x00\x00", 8) : old)
            << c.name;
        EXPECT_EQ(log.ErrorContains(L"[MC] Could not save the boss key record"), !c.saved) << c.name;
        EXPECT_EQ(IsWindowVisible(settings->mWindow) != FALSE, !c.saved) << c.name;
    }
    SetFileAttributesW(record.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(record.c_str());
    SetHotKey(mWindow->mWindow, 0);
}

// ---------------------------------------------------------------------------
// Boss key, tray and popups

TEST_F(LauncherMessagesTest, BossKeyRecordTable)
{
    struct Case { std::string bytes; _dword code; _byte enabled; };
    const Case cases[] = {
        {std::string("\x41\x02\x00\x00\x01\x00\x00", 7), 0, 0},
        {std::string("\x41\x02\x00\x00\x02\x00\x00\x00", 8), 0x0241, 1},
        {std::string("\x41\x06\x00\x00\x00\x09\x09\x09", 8), 0x0641, 0},
    };
    std::wstring record = BossKeyFolder().Get() + std::wstring(L"\\mcconfig.ini");
    for (const Case& c : cases)
    {
        WriteBytes(record, c.bytes);
        mClient->mBossHotKey = 0;
        mClient->mBossKeyEnabled = 0;
        ReadBossKeyConfig();
        EXPECT_EQ(mClient->mBossHotKey, c.code);
        EXPECT_EQ(mClient->mBossKeyEnabled, c.enabled);
    }
    // The record stays in the data folder when the current folder moves.
    std::wstring folder = BossKeyFolder().Get();
    SetCurrentDirectoryW(GetTempFolder().Get());
    mClient->mBossHotKey = 0x0341;
    mClient->mBossKeyEnabled = 1;
    WriteBossKeyConfig();
    EXPECT_EQ(ReadBytes(folder + L"\\mcconfig.ini"), std::string("\x41\x03\x00\x00\x01\x00\x00\x00", 8));
    SetCurrentDirectoryW(mFolder.c_str());
}

TEST_F(LauncherMessagesTest, HotKeyTwiceHidesAndShowsEverything)
{
    HWND window = mWindow->mWindow;
    ASSERT_TRUE(AddTrayIcon(window, StringPtr(mClient->mInstallSettings.mTitle)));
    mClient->mIMParams[2] = 200;
    mClient->mIMParams[3] = 300;
    OpenIMWindow(StringPtr(L"http://127.0.0.1:1/im"), StringPtr(L"IM"), false);
    ASSERT_NE(sIMPopup, nullptr);
    EXPECT_TRUE(IsWindowVisible(sIMPopup->mWindow));
    ASSERT_TRUE(OpenPopupPage(10, 10, 200, 100, StringPtr(L"V"), StringPtr(L"http://127.0.0.1:1/v"), false));
    FrameWindow* dropDown = NewFrame(1);
    ShowWindow(dropDown->mWindow, SW_SHOW);

    SendMessageW(window, WM_HOTKEY, 0, 0);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(TrayIconPresent(window));
    EXPECT_EQ(sVideoPopup, nullptr);
    ASSERT_NE(sIMPopup, nullptr);
    EXPECT_FALSE(IsWindowVisible(sIMPopup->mWindow));
    EXPECT_FALSE(IsWindowVisible(dropDown->mWindow));

    SendMessageW(window, WM_HOTKEY, 0, 0);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(TrayIconPresent(window));
    EXPECT_TRUE(IsWindowVisible(sIMPopup->mWindow));
    EXPECT_EQ(sVideoPopup, nullptr);
    // Frames hidden by the boss key stay hidden.
    EXPECT_FALSE(IsWindowVisible(dropDown->mWindow));

    // The tray click hides the launcher but leaves the icon.
    SendMessageW(window, _TRAY_CALLBACK_MESSAGE, 0, WM_LBUTTONDOWN);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(TrayIconPresent(window));
    SendMessageW(window, _TRAY_CALLBACK_MESSAGE, 0, WM_LBUTTONDOWN);
    EXPECT_TRUE(IsWindowVisible(window));
    RemoveTrayIcon(window);

    // Nothing happens while the main frame shows (the frame stage).
    FrameWindow* mainFrame = NewFrame(0);
    ShowWindow(mainFrame->mWindow, SW_SHOW);
    SendMessageW(window, WM_HOTKEY, 0, 0);
    EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(LauncherMessagesTest, IMPopupTogglesAndIsPlacedWithoutItsItem)
{
    mClient->mIMParams[2] = 200;
    mClient->mIMParams[3] = 300;
    SendMessageW(mWindow->mWindow, WM_COMMAND, 0, 0);     // nothing for an empty command
    mWindow->mOnCommand(_CMD_IM, StringPtr(), StringPtr(L"http://127.0.0.1:1/im"));
    ASSERT_NE(sIMPopup, nullptr);
    RECT rect;
    GetWindowRect(sIMPopup->mWindow, &rect);
    EXPECT_EQ(rect.left, GetSystemMetrics(SM_CXSCREEN) - 200 - 30);
    EXPECT_EQ(rect.top, 60);
    EXPECT_EQ(sIMPopup->mHideOnClose, 1);
    WebWindow* first = sIMPopup;

    mWindow->mOnCommand(_CMD_IM, StringPtr(), StringPtr(L"http://127.0.0.1:1/im"));
    EXPECT_FALSE(IsWindowVisible(first->mWindow));
    WebBrowserStandIn_ClearJournal();
    first->mReady = 1;
    mWindow->mOnCommand(_CMD_IM, StringPtr(), StringPtr(L"http://127.0.0.1:1/im"));
    EXPECT_EQ(sIMPopup, first);
    EXPECT_TRUE(IsWindowVisible(first->mWindow));
    // Shown again without loading its page again.
    for (const std::wstring& line : WebBrowserStandIn::Journal())
        EXPECT_EQ(line.find(L"navigate"), std::wstring::npos) << line;

    // An address from the server data that is no web address opens nothing.
    DestroyPopups();
    OpenIMWindow(StringPtr(L"javascript:alert(1)"), StringPtr(L"IM"), true);
    EXPECT_EQ(sIMPopup, nullptr);
}

// The VIP line button opens the address the server data gave it, also when
// its popup is gone (each game stage ends by freeing the popups): a click
// hands the command the caption item's text, which holds that address.
TEST_F(LauncherMessagesTest, IMButtonOpensTheServerDataAddressWithoutAPopup)
{
    MemBuffer caption;
    MemBuffer button;
    MemBuffer none;
    ASSERT_TRUE(MakePng(caption, 40, 30, 0xFFFF0000));
    ASSERT_TRUE(MakePng(button, 20, 20, 0xFF00FF00));
    mWindow->SetTitleBarImages(caption, caption, caption);
    mWindow->AddMenuButton(true, _CMD_IM, 1, button, none, none, 0, StringPtr(), StringPtr(L"VIP"), 0, none, none);
    SetWindowPos(mWindow->mWindow, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    mClient->mIMParams[2] = 200;
    mClient->mIMParams[3] = 300;
    NetworkJobs& jobs = NetworkJobs::sInstance;
    jobs.mIMFlag = String(L"1");
    jobs.mIMUrl = String(L"http://127.0.0.1:1/im");
    UpdateServerMenus();
    ASSERT_NE(sIMPopup, nullptr);
    // The game server's name shows the button.
    static const wchar_t name[] = L"Line 1";
    SendMessageW(mWindow->mWindow, _WM_GAME_SERVER, (WPARAM) name, 1);
    DestroyPopups();
    Pump();

    WebBrowserStandIn_ClearJournal();
    ASSERT_TRUE(ClickCaptionItem(*mWindow, _CMD_IM));
    ASSERT_NE(sIMPopup, nullptr);
    EXPECT_TRUE(IsWindowVisible(sIMPopup->mWindow));
    bool navigated = false;
    for (const std::wstring& line : WebBrowserStandIn::Journal())
        navigated = navigated || line == L"navigate http://127.0.0.1:1/im";
    EXPECT_TRUE(navigated);
    // The next click hides it again.
    ASSERT_TRUE(ClickCaptionItem(*mWindow, _CMD_IM));
    EXPECT_FALSE(IsWindowVisible(sIMPopup->mWindow));
    jobs.ClearServerData();
}

TEST_F(LauncherMessagesTest, MenuPagesGetTheLoadHandlerAndStayHidden)
{
    sLauncherCalls.mOnPageNavigate = &OnLoadStandIn;
    mWindow->mOnCommand(5, StringPtr(L"Menu"), StringPtr(L"http://127.0.0.1:1/menu"));
    ASSERT_EQ(mClient->mPages.GetLength(), 1u);
    WebWindow* page = mClient->mPages[0].mPage;
    EXPECT_EQ(mClient->mPages[0].mId, 5);
    EXPECT_EQ(page->mOnDocumentReady, &OnLoadStandIn);
    sLauncherCalls.mOnPageNavigate = nullptr;
}

TEST_F(LauncherMessagesTest, StatusMismatchShowsItemsOnlyWithAServerList)
{
    mClient->mInfoServerTemplate = String(L"http://127.0.0.1:1/info");
    mClient->mServerDataLabels.mStatusLabel = String(L"ret");
    mClient->mServerDataLabels.mExpectedStatus = String(L"0");
    MemBuffer none;
    for (int id : {1012, 1013})
        mWindow->AddMenuButton(true, id, 0, none, none, none, 0, StringPtr(L"x"), StringPtr(L"x"), 0, none, none);
    NetworkJobs& jobs = NetworkJobs::sInstance;
    // A finished job whose answer has the wrong status.
    struct Case { bool list; _byte shown; };
    for (Case c : {Case{false, 0}, Case{true, 0xFF}})
    {
        jobs.ClearServerData();
        if (c.list)
        {
            jobs.mServerNames.Add(String(L"S"));
            jobs.mServerURLs.Add(String(L"http://127.0.0.1:1/s"));
        }
        mWindow->SetItemState(1012, StringPtr(), StringPtr(), 0);
        mWindow->SetItemState(1013, StringPtr(), StringPtr(), 0);
        jobs.mJobKind = NetworkJobs::_JOB_SERVER_INFO;
        jobs.mJobBody.Clear();
        ASSERT_TRUE(jobs.mJobBody.Receive("{\"ret\":\"1\"}", 11, 0));
        float done = 1.0f;
        jobs.mJobProgress = done;
        jobs.mJobWorker = WorkerThread::RunTaskOnNewThread([](WorkerThread*, uintptr_t, uintptr_t) { return false; }, 0);
        PollServerInfoJob();
        EXPECT_EQ(jobs.mJobWorker, nullptr);
        EXPECT_STREQ(jobs.mStatus.Get(), L"1");
        EXPECT_EQ(mWindow->FindItem(1012)->mVisibility, c.shown);
        EXPECT_EQ(mWindow->FindItem(1013)->mVisibility, c.shown);
    }
    jobs.ClearServerData();
}

// ---------------------------------------------------------------------------
// The hall program

TEST_F(LauncherMessagesTest, DownloadedHallProgramRunsOnlyWhenTrusted)
{
    std::wstring module = GetModulePath().Get();
    std::wstring signing = module.substr(0, module.find_last_of(L'\\')) + L"\\update-signing\\";
    std::string program;
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse response;
        response.body = program;
        return response;
    }));
    // The build's signers: the hall's fixtures are signed by the tests' hall
    // maker (listed for the hall), the update's by the test publisher (listed
    // for the publisher's code only).
    std::wstring hallSigning = module.substr(0, module.find_last_of(L'\\')) + L"\\hall-signing\\";
    FrameWindow* frame = NewFrame(4);
    NetworkJobs& jobs = NetworkJobs::sInstance;
    std::wstring url = server.WideUrl("/hall.exe");
    std::wstring hall = mFolder + L"\\hall.exe";

    struct Case { std::wstring file; bool runs; };
    for (Case c : {Case{hallSigning + L"unsigned.exe", false}, Case{hallSigning + L"tampered.exe", false},
                   Case{hallSigning + L"otherkey.exe", false}, Case{hallSigning + L"othersigner.exe", false},
                   Case{signing + L"signed.exe", false}, Case{hallSigning + L"signed.exe", true}})
    {
        program = ReadBytes(c.file);
        ASSERT_FALSE(program.empty());
        LogCapture log(LogCapture::_SHARED);
        mClient->mHallName = String(L"--app none");
        jobs.DownloadHall(StringPtr(url.c_str()), StringPtr(L"hall.exe"));
        ASSERT_TRUE(WaitUntil([&] { return *(volatile float*) &jobs.mHallProgress >= 1.0f; }));
        SendMessageW(frame->mWindow, WM_NULL, 0, 0);
        EXPECT_EQ(jobs.mHallWorker, nullptr);
        EXPECT_EQ(PathExists(hall), c.runs) << c.file;
        EXPECT_EQ(log.TraceContains(L"[MC] Hall program refused"), !c.runs) << c.file;
    }
    // The started program lets go of its file when it ends.
    EXPECT_TRUE(WaitUntil([&] { return DeleteFileW(hall.c_str()) || !PathExists(hall); }));
}

TEST_F(LauncherMessagesTest, PluginSetupStartsOnlyAnAcceptedSigner)
{
    std::wstring module = GetModulePath().Get();
    std::wstring signing = module.substr(0, module.find_last_of(L'\\')) + L"\\update-signing\\";
    std::wstring setup = mFolder + L"\\tavrosetup.exe";
    mClient->mPluginURL = String(L"http://127.0.0.1:1/setup.exe");
    FrameWindow* offer = NewFrame(4);
    FrameWindow* waiting = NewFrame(5);
    ShowWindow(offer->mWindow, SW_SHOW);

    // The setup's signers are the build's publisher signers: the test
    // publisher signed "signed.exe". Signed by a name this build does not
    // know, or by the known name on another key's certificate, or not at all,
    // or by the hall's maker (listed, but not for the publisher's code): not
    // started.
    std::wstring hallSigned = module.substr(0, module.find_last_of(L'\\')) + L"\\hall-signing\\signed.exe";
    for (std::wstring file : {signing + L"othersigner.exe", signing + L"otherkey.exe", signing + L"impostor.exe",
                              signing + L"unsigned.exe", hallSigned})
    {
        SCOPED_TRACE(std::string(file.begin(), file.end()));
        ASSERT_TRUE(CopyFileW(file.c_str(), setup.c_str(), FALSE));
        ShowWindow(offer->mWindow, SW_SHOW);
        LogCapture log(LogCapture::_SHARED);
        SendMessageW(offer->mWindow, MSG_SETUPPLUGIN, 0, 0);
        EXPECT_FALSE(IsWindowVisible(offer->mWindow));
        EXPECT_TRUE(log.TraceContains(L"[MC] Plugin setup refused"));
        EXPECT_TRUE(TakeQuit());
        EXPECT_FALSE(IsWindowVisible(waiting->mWindow));
    }

    // The test signer: started, and the waiting dialog shows.
    ASSERT_TRUE(CopyFileW((signing + L"signed.exe").c_str(), setup.c_str(), FALSE));
    SendMessageW(offer->mWindow, MSG_SETUPPLUGIN, 0, 0);
    EXPECT_TRUE(IsWindowVisible(waiting->mWindow));
    EXPECT_FALSE(TakeQuit());
    EXPECT_TRUE(WaitUntil([&] { return DeleteFileW(setup.c_str()) || !PathExists(setup); }));
}
