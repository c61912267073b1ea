// Web windows against the web-browser stand-in and the local HTTP server:
// creation by kind, when a page shows, the page handlers, popups (their
// frame, close button, forwarded page calls, bounds inside the parent),
// keyboard filtering in the message loop, a page whose browser goes while
// its navigation is still running, and a page destroyed by its parent inside
// the page's own call.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <exdisp.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Launcher/Browser/BrowserHost.h"
#include "Launcher/Browser/MessageLoop.h"
#include "Launcher/Browser/WebWindow.h"
#include "Support/LogCapture.h"
#include "TestHttpServer.h"
#include "Launcher/TestImages.h"
#include "WebBrowserStandIn.h"

using namespace Tavro;

// The deletions of one watched block, to see when a page record is freed.
// (Every delete of the program comes here; new stays the library's, which
// takes its blocks from malloc.)
namespace
{
const void* sWatchedBlock = nullptr;
int sWatchedDeletes       = 0;
}

void operator delete(void* block) noexcept
{
    if (block != nullptr && block == sWatchedBlock)
        sWatchedDeletes++;
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    ::operator delete(block);
}

namespace
{

// What the parent window received.
struct Received
{
    UINT         mMessage;
    WPARAM       mWParam;
    std::wstring mText;      // wParam as text for the name message
    LPARAM       mLParam;
};

std::vector<Received> sReceived;
int sParentFocused;    // WM_SETFOCUS messages the parent received

// A parent that destroys a page while it handles one of the page's messages.
struct Doomed
{
    UINT            mMessage;         // the message on which the parent destroys the page
    WebWindow*      mPage;            // null once destroyed
    WebBrowserSite* mSite;
    bool            mDestroyed;
    bool            mWindowGone;      // seen right after WebWindow::Destroy
    int             mDeletesInside;   // the record's deletions by then
    bool            mSiteHeld;        // the site block still allocated by then
} sDoomed;

void DestroyDoomedPage()
{
    HWND window = sDoomed.mPage->mWindow;
    WebWindow::Destroy(sDoomed.mPage);
    sDoomed.mPage          = nullptr;
    sDoomed.mDestroyed     = true;
    sDoomed.mWindowGone    = !IsWindow(window);
    sDoomed.mDeletesInside = sWatchedDeletes;
    sDoomed.mSiteHeld      = HeapValidate(GetProcessHeap(), 0, sDoomed.mSite) != FALSE;
}

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETFOCUS)
        sParentFocused++;
    if (sDoomed.mPage != nullptr && message == sDoomed.mMessage)
        DestroyDoomedPage();
    if ((message >= WM_USER + 200 && message <= WM_USER + 203) || message == WM_CLOSE)
    {
        bool text = message == WM_USER + 201 && wParam != 0;
        sReceived.push_back({message, wParam, text ? (const wchar_t*) wParam : L"", lParam});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int CountReceived(UINT message)
{
    return (int) std::count_if(sReceived.begin(), sReceived.end(),
                               [message](const Received& item) { return item.mMessage == message; });
}

// The page handlers' calls, with whether the page was visible then.
std::vector<std::string> sCalls;

std::string Visibility(WebWindow* page)
{
    return IsWindowVisible(page->mWindow) ? " shown" : " hidden";
}

void OnNavigate(WebWindow* page)
{
    sCalls.push_back("navigate" + Visibility(page));
}

void OnNavigateComplete(WebWindow* page)
{
    sCalls.push_back("complete" + Visibility(page));
}

void OnDocumentReady(WebWindow* page)
{
    sCalls.push_back("ready" + Visibility(page));
}

bool JournalHas(const std::wstring& line)
{
    std::vector<std::wstring> journal = WebBrowserStandIn::Journal();
    return std::find(journal.begin(), journal.end(), line) != journal.end();
}

// A class object for the control that cannot make one: embedding fails.
struct FailingFactory : IClassFactory
{
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        *result = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory) ? this : nullptr;
        return *result != nullptr ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** result) override
    {
        *result = nullptr;
        return E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

const int _PARENT_X = 100;
const int _PARENT_Y = 80;

class WebWindowTest : public testing::Test
{
protected:
    // One shown parent for all tests: under Xvfb a shown top-level window
    // takes seconds to go.
    static void SetUpTestSuite()
    {
        WNDCLASSW windowClass     = {};
        windowClass.lpfnWndProc   = ParentProc;
        windowClass.hInstance     = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"WebWindowTest Parent";
        RegisterClassW(&windowClass);
        sParent = CreateWindowExW(0, windowClass.lpszClassName, L"parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  _PARENT_X, _PARENT_Y, 800, 600, nullptr, nullptr, windowClass.hInstance,
                                  nullptr);
        sServer = new TavroTest::TestHttpServer();
        sServer->Start([](const TavroTest::HttpRequest& request) {
            TavroTest::HttpResponse response;
            std::string path = request.path.substr(0, request.path.find('?'));
            auto page = sPages.find(path);
            if (page == sPages.end() && path.compare(0, 6, "/long/") != 0)
                response.status = 404;
            else
                response.body = page != sPages.end() ? page->second : "<param name=long value=1>";
            response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
            return response;
        });
    }

    static void TearDownTestSuite()
    {
        DestroyWindow(sParent);
        sServer->Stop();
        delete sServer;
    }

    void SetUp() override
    {
        ASSERT_NE(nullptr, sParent);
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_EQ(S_OK, WebBrowserStandIn_Register());
        ShowWindow(sParent, SW_RESTORE);
        SetWindowPos(sParent, nullptr, _PARENT_X, _PARENT_Y, 800, 600, SWP_NOZORDER);
        sPages.clear();
        sReceived.clear();
        sCalls.clear();
        sDoomed = {};
        WebBrowserStandIn_ClearJournal();
    }

    void TearDown() override
    {
        for (WebWindow* page : mPages)
            WebWindow::Destroy(page);
        EXPECT_TRUE(WebBrowserStandIn::PumpUntilIdle());
        EXPECT_EQ(0, WebBrowserStandIn_LiveObjects());
        EXPECT_EQ(0u, CountBrowserSites());
        WebBrowserStandIn_Revoke();
        OleUninitialize();
    }

    WebWindow* NewPage(int kind, int x = 10, int y = 20, int width = 400, int height = 300)
    {
        WebWindow* page = new WebWindow();
        mPages.push_back(page);
        EXPECT_TRUE(page->Create(kind, sParent, x, y, width, height));
        page->mOnNavigate         = OnNavigate;
        page->mOnNavigateComplete = OnNavigateComplete;
        page->mOnDocumentReady    = OnDocumentReady;
        return page;
    }

    void Load(WebWindow* page, const std::string& path)
    {
        ASSERT_EQ(_NAVIGATE_OK, NavigateBrowser(page->mSite, sServer->WideUrl(path).c_str()));
        ASSERT_TRUE(WebBrowserStandIn::PumpUntilIdle());
    }

    static RECT WindowRect(HWND window)
    {
        RECT rect = {};
        GetWindowRect(window, &rect);
        return rect;
    }

    static HWND sParent;
    static TavroTest::TestHttpServer* sServer;
    static std::map<std::string, std::string> sPages;
    std::vector<WebWindow*> mPages;
};

HWND WebWindowTest::sParent = nullptr;
TavroTest::TestHttpServer* WebWindowTest::sServer = nullptr;
std::map<std::string, std::string> WebWindowTest::sPages;

// ---------------------------------------------------------------------------
// Creation

struct KindCase
{
    int   mKind;
    DWORD mStyle;       // WS_CHILD, WS_POPUP and WS_CAPTION bits
    DWORD mExStyle;     // WS_EX_TOOLWINDOW bit
    bool  mChild;       // a child of the parent
    bool  mOwned;       // owned by the parent
    bool  mRelative;    // placed from the parent's top-left corner
};

const KindCase _KINDS[] = {
    {0, WS_CHILD, 0, true, false, false},
    {1, WS_CAPTION, WS_EX_TOOLWINDOW, false, true, false},
    {2, WS_POPUP, WS_EX_TOOLWINDOW, false, false, true},
    // Overlapped windows get a caption from the system.
    {3, WS_CAPTION, 0, false, false, false},
    {4, WS_CAPTION, WS_EX_TOOLWINDOW, false, false, true},
};

TEST_F(WebWindowTest, EachKindIsCreatedHiddenWithItsStyleAndPlace)
{
    for (const KindCase& test : _KINDS)
    {
        SCOPED_TRACE(test.mKind);
        LogCapture log;
        WebWindow* page = NewPage(test.mKind, 30, 40, 320, 240);
        HWND window = page->mWindow;
        ASSERT_NE(nullptr, window);
        ASSERT_NE(nullptr, page->mSite);
        EXPECT_NE(nullptr, page->mActiveObject);
        EXPECT_EQ(page, (WebWindow*) GetWindowLongPtrW(window, GWLP_USERDATA));
        wchar_t className[64] = {};
        GetClassNameW(window, className, 64);
        EXPECT_STREQ(L"Tavro3D Web Window", className);
        EXPECT_EQ(test.mStyle, (DWORD) GetWindowLongW(window, GWL_STYLE) & (WS_CHILD | WS_POPUP | WS_CAPTION));
        EXPECT_EQ(test.mExStyle, (DWORD) GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
        EXPECT_EQ(test.mChild ? sParent : nullptr, GetAncestor(window, GA_PARENT) == sParent ? sParent : nullptr);
        EXPECT_EQ(test.mOwned ? sParent : nullptr, GetWindow(window, GW_OWNER));
        EXPECT_EQ(sParent, page->mParent);
        EXPECT_EQ(GetSystemMetrics(SM_CXDLGFRAME), page->mBorder);

        RECT rect = WindowRect(window);
        POINT origin = {30, 40};
        if (test.mChild)
            ClientToScreen(sParent, &origin);
        if (test.mRelative)
            origin = {_PARENT_X + 30, _PARENT_Y + 40};
        EXPECT_EQ(origin.x, rect.left);
        EXPECT_EQ(origin.y, rect.top);
        EXPECT_EQ(320, rect.right - rect.left);
        EXPECT_EQ(240, rect.bottom - rect.top);

        // Every page starts hidden; all but the popup page are meant to show.
        EXPECT_FALSE(IsWindowVisible(window));
        EXPECT_EQ(test.mKind != 3 ? 1 : 0, page->mShown);
        EXPECT_EQ(test.mKind != 3, log.TraceContains(L"[MC] Show page 0x"));
    }
}

TEST_F(WebWindowTest, AnUnknownKindCreatesNothing)
{
    LogCapture log;
    WebWindow page;
    EXPECT_FALSE(page.Create(5, sParent, 0, 0, 100, 100));
    EXPECT_EQ(nullptr, page.mWindow);
    EXPECT_TRUE(log.ErrorContains(L"[MC] Unknown page kind 5"));
}

TEST_F(WebWindowTest, WithoutBrowserThePageStaysAPlainWindow)
{
    WebBrowserStandIn_Revoke();
    FailingFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_WebBrowser, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                          &cookie));
    WebWindow* page = NewPage(0);
    CoRevokeClassObject(cookie);
    ASSERT_EQ(S_OK, WebBrowserStandIn_Register());

    ASSERT_NE(nullptr, page->mWindow);
    EXPECT_EQ(nullptr, page->mSite);
    EXPECT_EQ(nullptr, page->mActiveObject);
    EXPECT_FALSE(IsBrowserReady(page));
    EXPECT_TRUE(GetBrowserLocation(page).IsEmpty());
    // No browser events are taken: a document-complete shows nothing.
    page->mReady = 1;
    SendMessageW(page->mWindow, WM_USER + 259, 0, 0);
    EXPECT_FALSE(IsWindowVisible(page->mWindow));
    EXPECT_TRUE(sCalls.empty());
}

TEST_F(WebWindowTest, AWindowOfTheClassWithoutRecordGetsDefaultHandling)
{
    WebWindow* page = NewPage(0);    // registers the class
    HWND window = CreateWindowExW(0, L"Tavro3D Web Window", L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, sParent,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, window);
    const UINT messages[] = {WM_USER + 250, WM_USER + 259, WM_USER + 290, WM_SIZE, WM_CLOSE};
    for (UINT message : messages)
        SendMessageW(window, message, 0, 0);
    EXPECT_FALSE(IsWindow(window));    // closed by default handling
    EXPECT_EQ(0, CountReceived(WM_CLOSE));
    EXPECT_TRUE(IsWindow(page->mWindow));
}

// ---------------------------------------------------------------------------
// Showing pages

TEST_F(WebWindowTest, APageShowsAtDocumentCompleteOrWhenForcedAtItsScripts)
{
    sPages["/page"] = "<param name=a value=1>";
    for (bool force : {false, true})
    {
        SCOPED_TRACE(force ? "forced" : "normal");
        LogCapture log;
        sCalls.clear();
        WebWindow* page = NewPage(0);
        page->mForce = force ? 1 : 0;
        Load(page, "/page");

        // The handler of the document-complete event runs before the page is shown there.
        std::vector<std::string> expected = {"complete hidden", force ? "ready shown" : "ready hidden"};
        EXPECT_EQ(expected, sCalls);
        EXPECT_TRUE(IsWindowVisible(page->mWindow));
        EXPECT_EQ(1, page->mReady);
        EXPECT_EQ(force ? 1 : 0, page->mPageDone);
        EXPECT_EQ(!force, log.TraceContains(L"[MC] Start to load page, but not shown"));
        EXPECT_EQ(force, log.TraceContains(L"done in window 0x"));
        EXPECT_EQ(!force, log.TraceContains(L"ready in window 0x"));
    }
}

TEST_F(WebWindowTest, APageNotMeantToShowStaysHidden)
{
    sPages["/page"] = "<param name=a value=1>";
    WebWindow* page = NewPage(0);
    page->SetShown(false);
    page->mForce = 1;
    Load(page, "/page");
    EXPECT_FALSE(IsWindowVisible(page->mWindow));
    EXPECT_EQ(1, page->mReady);

    page->SetShown(true);    // loaded: shows at once
    EXPECT_TRUE(IsWindowVisible(page->mWindow));
}

TEST_F(WebWindowTest, OnDocumentReadyRunsOncePerNavigation)
{
    sPages["/one"] = "<param name=a value=1>";
    sPages["/two"] = "<param name=b value=2>";
    WebWindow* page = NewPage(0);
    Load(page, "/one");
    // A second document-complete of the same navigation changes nothing.
    SendMessageW(page->mWindow, WM_USER + 259, 0, 0);
    EXPECT_EQ((std::vector<std::string>{"complete hidden", "ready hidden"}), sCalls);

    // A new navigation of a ready page: onNavigate, then the handlers again.
    sCalls.clear();
    Load(page, "/two");
    EXPECT_EQ((std::vector<std::string>{"navigate shown", "complete shown", "ready shown"}), sCalls);
    EXPECT_EQ(0, page->mPageDone);
}

TEST_F(WebWindowTest, WithoutDocumentHandlerOnlyAForcedPageShows)
{
    sPages["/page"] = "<param name=a value=1>";
    for (bool force : {false, true})
    {
        WebWindow* page = NewPage(0);
        page->mOnDocumentReady = nullptr;
        page->mForce           = force ? 1 : 0;
        Load(page, "/page");
        EXPECT_EQ(0, page->mReady);
        EXPECT_EQ(force, IsWindowVisible(page->mWindow) != FALSE);
    }
}

TEST_F(WebWindowTest, AFloatingPageLeavesTheFocusWithItsParent)
{
    sPages["/page"] = "<param name=a value=1>";
    WebWindow* page = NewPage(2);
    SetFocus(page->mWindow);
    sParentFocused = 0;
    Load(page, "/page");
    EXPECT_TRUE(IsWindowVisible(page->mWindow));
    // Counted rather than read back with GetFocus, which anything else on
    // the display that takes the foreground would empty.
    EXPECT_GE(sParentFocused, 1);
}

namespace
{

// Activations (WM_ACTIVATE other than WA_INACTIVE) sent to one window.
HWND sWatchedWindow      = nullptr;
int sWatchedActivations  = 0;

LRESULT CALLBACK WatchActivations(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call->hwnd == sWatchedWindow && call->message == WM_ACTIVATE &&
        LOWORD(call->wParam) != WA_INACTIVE)
        sWatchedActivations++;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

// A floating page shown over its parent comes up without the activation:
// had it taken it, giving the focus back would have raised the parent over
// the page it carries (the page first loaded in a frame stayed unseen).
TEST_F(WebWindowTest, AFloatingPageComesUpOverItsParentWithoutTakingTheActivation)
{
    sPages["/page"] = "<param name=a value=1>";
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, WatchActivations, nullptr, GetCurrentThreadId());
    ASSERT_NE(nullptr, hook);
    for (bool force : {false, true})
    {
        SCOPED_TRACE(force ? "shown at its scripts" : "shown at document complete");
        WebWindow* page = NewPage(2);
        page->mForce = force ? 1 : 0;
        SetActiveWindow(sParent);
        sWatchedWindow      = page->mWindow;
        sWatchedActivations = 0;
        Load(page, "/page");
        EXPECT_TRUE(IsWindowVisible(page->mWindow));
        EXPECT_EQ(0, sWatchedActivations);
        // Over the parent: the page comes first looking from the top.
        HWND window = GetTopWindow(nullptr);
        while (window != nullptr && window != page->mWindow && window != sParent)
            window = GetWindow(window, GW_HWNDNEXT);
        EXPECT_EQ(page->mWindow, window);
    }
    sWatchedWindow = nullptr;
    UnhookWindowsHookEx(hook);
}

TEST_F(WebWindowTest, APageThatCannotBeOpenedShowsAMessageAndIsTriedAgainWhileOnScreen)
{
    LogCapture log;
    WebWindow* page = NewPage(0);
    HWND browser = GetWindow(page->mWindow, GW_CHILD);
    ASSERT_NE(nullptr, browser);
    Load(page, "/down?session=secret");

    // Logged with the address (its query's values masked) and the status;
    // the control's own error page is cancelled and the message takes its
    // place.
    std::wstring address = sServer->WideUrl("/down") + L"?session=*";
    EXPECT_TRUE(log.TraceContains(L"visit error, pagedone 0, ready 0"));
    EXPECT_TRUE(log.ErrorContains(L"cannot open " + address + L" (status 404), try 1 again in 1000 ms"));
    EXPECT_FALSE(log.ErrorContains(L"secret"));
    EXPECT_TRUE(JournalHas(L"error page cancelled"));
    EXPECT_EQ(1, page->mLoadFailed);
    EXPECT_TRUE(IsWindowVisible(page->mWindow));
    EXPECT_FALSE(IsWindowVisible(browser));
    UpdateWindow(page->mWindow);
    HDC dc = GetDC(page->mWindow);
    EXPECT_EQ(RGB(0xFF, 0xFF, 0xFF), GetPixel(dc, 5, 5));
    int text = 0;
    for (int x = 0; x < 400; x++)
        text += GetPixel(dc, x, 150) == RGB(0x40, 0x40, 0x40) ? 1 : 0;
    EXPECT_GT(text, 10);
    ReleaseDC(page->mWindow, dc);

    // Each try that fails doubles the pause before the next.
    for (unsigned tries = 2; tries <= 4; tries++)
    {
        WebBrowserStandIn_ClearJournal();
        SendMessageW(page->mWindow, WM_TIMER, WebWindow::_RETRY_TIMER, 0);
        ASSERT_TRUE(WebBrowserStandIn::PumpUntilIdle());
        EXPECT_TRUE(JournalHas(L"navigate " + sServer->WideUrl("/down?session=secret"))) << tries;
        EXPECT_TRUE(log.ErrorContains(L"try " + std::to_wstring(tries) + L" again in " +
                                      std::to_wstring(1000u << (tries - 1)) + L" ms"))
            << tries;
    }

    // Off screen the page is not asked for.
    ShowWindow(page->mWindow, SW_HIDE);
    WebBrowserStandIn_ClearJournal();
    SendMessageW(page->mWindow, WM_TIMER, WebWindow::_RETRY_TIMER, 0);
    ASSERT_TRUE(WebBrowserStandIn::PumpUntilIdle());
    EXPECT_FALSE(JournalHas(L"navigate " + sServer->WideUrl("/down?session=secret")));
    EXPECT_EQ(4u, page->mLoadFailures);

    // The portal is back: the next try loads it and the browser returns.
    ShowWindow(page->mWindow, SW_SHOW);
    sPages["/down"] = "<param name=a value=1>";
    SendMessageW(page->mWindow, WM_TIMER, WebWindow::_RETRY_TIMER, 0);
    ASSERT_TRUE(WebBrowserStandIn::PumpUntilIdle());
    EXPECT_EQ(0, page->mLoadFailed);
    EXPECT_EQ(0u, page->mLoadFailures);
    EXPECT_TRUE(IsWindowVisible(browser));
    EXPECT_EQ(1, page->mReady);
}

TEST_F(WebWindowTest, AFrameThatCannotBeOpenedLeavesItsPageAlone)
{
    LogCapture log;
    sPages["/page"] = "<param name=a value=1><iframe src=/missing>";
    WebWindow* page = NewPage(0);
    Load(page, "/page");
    EXPECT_EQ(0, page->mLoadFailed);
    EXPECT_FALSE(log.ErrorContains(L"cannot open"));
    EXPECT_FALSE(JournalHas(L"error page cancelled"));
    EXPECT_TRUE(IsWindowVisible(GetWindow(page->mWindow, GW_CHILD)));
}

// ---------------------------------------------------------------------------
// The browser under the window

TEST_F(WebWindowTest, ResizingTheWindowResizesTheBrowser)
{
    WebWindow* page = NewPage(0);
    SetWindowPos(page->mWindow, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    HWND browser = GetWindow(page->mWindow, GW_CHILD);
    ASSERT_NE(nullptr, browser);
    RECT rect = WindowRect(browser);
    EXPECT_EQ(300, rect.right - rect.left);
    EXPECT_EQ(200, rect.bottom - rect.top);
}

TEST_F(WebWindowTest, TheLocationIsTheLoadedUrlCutTo1023Characters)
{
    sPages["/page"] = "<param name=a value=1>";
    WebWindow* page = NewPage(0);
    Load(page, "/page");
    EXPECT_STREQ(sServer->WideUrl("/page").c_str(), GetBrowserLocation(page).Get());
    EXPECT_TRUE(IsBrowserReady(page));

    std::string longPath = "/long/" + std::string(1500, 'x');
    Load(page, longPath);
    String location = GetBrowserLocation(page);
    EXPECT_EQ(1023u, location.Length());
    EXPECT_EQ(0, sServer->WideUrl(longPath).compare(0, 1023, location.Get()));
}

TEST_F(WebWindowTest, RefreshAndStopLeavesTheBrowserComplete)
{
    sPages["/page"] = "<param name=a value=1>";
    WebWindow* page = NewPage(0);
    Load(page, "/page");
    WebBrowserStandIn_ClearJournal();
    RefreshAndStopBrowser(page);
    EXPECT_TRUE(JournalHas(L"stop"));
    EXPECT_TRUE(WebBrowserStandIn::PumpUntilIdle());
    EXPECT_TRUE(IsBrowserReady(page));
}

// The control may fire events for a navigation that was running when the page
// went: they must reach nothing.
TEST_F(WebWindowTest, EventsAfterThePageWentReachNothing)
{
    sPages["/page"] = "<param name=a value=1><external name=getNewMsg>";
    struct Way
    {
        const char* mName;
        int         mKind;
        void (*mEnd)(WebWindow* page);
    };
    const Way ways[] = {
        {"unembedded", 0, [](WebWindow* page) { UnembedBrowser(page); }},
        {"window destroyed", 0, [](WebWindow* page) { DestroyWindow(page->mWindow); }},
        {"video popup closed", 4, [](WebWindow* page) { SendMessageW(page->mWindow, WM_CLOSE, 0, 0); }},
    };
    for (const Way& way : ways)
    {
        SCOPED_TRACE(way.mName);
        sCalls.clear();
        WebBrowserStandIn_ClearJournal();
        WebWindow* page = NewPage(way.mKind);
        ASSERT_EQ(_NAVIGATE_OK, NavigateBrowser(page->mSite, sServer->WideUrl("/page").c_str()));
        way.mEnd(page);
        EXPECT_EQ(nullptr, page->mWindow);
        EXPECT_EQ(nullptr, page->mSite);
        EXPECT_EQ(nullptr, page->mActiveObject);
        ASSERT_TRUE(WebBrowserStandIn::PumpUntilIdle());
        EXPECT_TRUE(JournalHas(L"event 259 sinks 0"));
        EXPECT_TRUE(sCalls.empty());
        EXPECT_EQ(0, WebBrowserStandIn_LiveObjects());
    }
    EXPECT_EQ(0, CountReceived(WM_USER + 200));
}

// ---------------------------------------------------------------------------
// Keys

TEST_F(WebWindowTest, TheMessageLoopOffersKeysToThePageUnderTheFocus)
{
    sPages["/page"] = "<param name=a value=1>";
    WebWindow* page = NewPage(0);
    Load(page, "/page");
    HWND document = page->mWindow;
    while (GetWindow(document, GW_CHILD) != nullptr)
        document = GetWindow(document, GW_CHILD);
    ASSERT_NE(page->mWindow, document);
    WebBrowserStandIn_ClearJournal();

    PostMessageW(document, WM_KEYDOWN, VK_TAB, 0);
    PostMessageW(document, WM_KEYDOWN, VK_BACK, 0);
    PostMessageW(document, WM_KEYUP, VK_BACK, 0);
    PostMessageW(sParent, WM_KEYDOWN, VK_TAB, 0);    // not in a page
    RunMessageLoop(sParent, [](_dword) { return false; }, true);

    std::vector<std::wstring> keys;
    for (const std::wstring& line : WebBrowserStandIn::Journal())
        if (line.compare(0, 4, L"key ") == 0)
            keys.push_back(line);
    EXPECT_EQ((std::vector<std::wstring>{L"key 0x9 page", L"key 0x8 host"}), keys);
}

// ---------------------------------------------------------------------------
// Closing

TEST_F(WebWindowTest, ClosingByKind)
{
    struct Case
    {
        int   mKind;
        _byte mHideOnClose;
        bool  mToParent;     // WM_CLOSE goes on to the parent
        bool  mDestroyed;
    } cases[] = {
        {0, 0, true, false},
        {1, 0, true, false},
        {2, 0, true, false},
        {3, 1, false, false},    // the instant-message window hides
        {4, 0, false, true},     // the video popup goes
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.mKind);
        LogCapture log;
        sReceived.clear();
        WebWindow* page = NewPage(test.mKind);
        page->mHideOnClose = test.mHideOnClose;
        if (test.mHideOnClose)
        {
            page->mReady = 1;
            page->SetShown(true);
        }
        HWND window = page->mWindow;
        SendMessageW(window, WM_CLOSE, 0, 0);

        EXPECT_EQ(test.mToParent ? 1 : 0, CountReceived(WM_CLOSE));
        EXPECT_EQ(test.mDestroyed, !IsWindow(window));
        if (test.mHideOnClose)
        {
            EXPECT_FALSE(IsWindowVisible(window));
            EXPECT_EQ(0, page->mShown);
            EXPECT_EQ(1, CountReceived(WM_USER + 203));
            EXPECT_TRUE(log.TraceContains(L"[MC] Hide page 0x"));
        }
        if (test.mDestroyed)
        {
            EXPECT_EQ(nullptr, page->mWindow);
            EXPECT_EQ(nullptr, page->mSite);
        }
    }
}

// ---------------------------------------------------------------------------
// Popups: the page's calls

TEST_F(WebWindowTest, ANameFromThePageTitlesThePopupAndGoesToTheParent)
{
    sPages["/name"] = "<external name=getGsName text=Hello>";
    WebWindow* page    = NewPage(4);
    page->mTitleSuffix = L" - Pay";
    Load(page, "/name");
    wchar_t title[64] = {};
    GetWindowTextW(page->mWindow, title, 64);
    EXPECT_STREQ(L"Hello - Pay", title);
    ASSERT_EQ(1, CountReceived(WM_USER + 201));
    EXPECT_EQ(L"Hello", sReceived[0].mText);
    EXPECT_EQ(1, sReceived[0].mLParam);
}

TEST_F(WebWindowTest, ANewMessageReachesTheParentAndRaisesAHiddenPopup)
{
    LogCapture log;
    sPages["/msg"] = "<external name=getNewMsg>";
    WebWindow* page = NewPage(3);
    Load(page, "/msg");
    EXPECT_EQ(1, CountReceived(WM_USER + 200));
    EXPECT_TRUE(IsWindowVisible(page->mWindow));
    EXPECT_TRUE(IsIconic(page->mWindow));
    EXPECT_TRUE(log.TraceContains(L"webpage got new msg"));

    // The popup in front: the player sees the message already.
    sReceived.clear();
    ShowWindow(page->mWindow, SW_RESTORE);
    SetForegroundWindow(page->mWindow);
    ASSERT_EQ(page->mWindow, GetForegroundWindow());
    log.Clear();
    SendMessageW(page->mWindow, WM_USER + 200, 0, 0);
    EXPECT_EQ(0, CountReceived(WM_USER + 200));
    EXPECT_TRUE(log.TraceContains(L"webpage got new msg, but window foreground"));
}

TEST_F(WebWindowTest, AConsoleMessageIsLoggedAsText)
{
    LogCapture log;
    sPages["/log"] = "<external name=consoleMsg text=\"50%d done\">";
    WebWindow* page = NewPage(3);
    Load(page, "/log");
    EXPECT_TRUE(log.TraceContains(L" LOG: 50%d done"));
    EXPECT_TRUE(log.TraceContains(L"[MC] WEB 0x"));
}

TEST_F(WebWindowTest, RestoringAPopupClearsTheParentsBlur)
{
    LogCapture log;
    WebWindow* page = NewPage(3);
    SendMessageW(page->mWindow, WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_EQ(1, CountReceived(WM_USER + 203));
    EXPECT_EQ((WPARAM) SC_RESTORE, sReceived[0].mWParam);
    EXPECT_TRUE(log.TraceContains(L"webpage restored, clear blur"));
}

// ---------------------------------------------------------------------------
// A page destroyed by its parent inside the page's own call

struct DoomedCase
{
    const char* mName;
    int         mKind;
    const char* mPage;         // what the page runs; null: the test sends the popup mSent
    UINT        mSent;         // WM_SYSCOMMAND (restore) or WM_CLOSE (hides an IM popup)
    UINT        mMessage;      // the parent destroys the page while it handles this
    bool        mDeferred;     // a handler of the page runs then, so the record outlives it
};

// After the call that destroys the page, the page's script goes on through
// the site it still holds.
#define AFTER_THE_CALL "<external name=ismc get><alert text=after>"

const DoomedCase _DOOMED_CASES[] = {
    {"popup, new message", 3, "<external name=getNewMsg>" AFTER_THE_CALL, 0, WM_USER + 200, true},
    {"video popup, name", 4, "<external name=getGsName text=Hello>" AFTER_THE_CALL, 0, WM_USER + 201, true},
    {"popup, restored", 3, nullptr, WM_SYSCOMMAND, WM_USER + 203, true},
    {"popup, hidden on close", 3, nullptr, WM_CLOSE, WM_USER + 203, true},
    // The name goes straight to the top-level parent: no handler of the page runs.
    {"page, name", 0, "<external name=getGsName text=Hello>" AFTER_THE_CALL, 0, WM_USER + 201, false},
};

class WebWindowDoomedTest : public WebWindowTest
{
protected:
    // A page of the case, destroyed by the parent inside its call; runs
    // until the control is idle.
    void Run(const DoomedCase& test)
    {
        WebWindow* page = new WebWindow();
        ASSERT_TRUE(page->Create(test.mKind, sParent, 10, 20, 300, 200));
        ASSERT_NE(nullptr, page->mSite);
        page->mHideOnClose = 1;
        sReceived.clear();
        WebBrowserStandIn_ClearJournal();
        sDoomed          = {};
        sDoomed.mMessage = test.mMessage;
        sDoomed.mPage    = page;
        sDoomed.mSite    = page->mSite;
        sWatchedBlock    = page;
        sWatchedDeletes  = 0;
        if (test.mPage != nullptr)
        {
            sPages["/doomed"] = test.mPage;
            ASSERT_EQ(_NAVIGATE_OK, NavigateBrowser(page->mSite, sServer->WideUrl("/doomed").c_str()));
        }
        else
        {
            SendMessageW(page->mWindow, test.mSent, test.mSent == WM_SYSCOMMAND ? SC_RESTORE : 0, 0);
        }
        ASSERT_TRUE(WebBrowserStandIn::PumpUntilIdle());
        sWatchedBlock = nullptr;
        ASSERT_TRUE(sDoomed.mDestroyed);
    }
};

TEST_F(WebWindowDoomedTest, APageDestroyedInsideItsOwnCallGoesWhenTheCallReturns)
{
    for (const DoomedCase& test : _DOOMED_CASES)
    {
        SCOPED_TRACE(test.mName);
        Run(test);
        // The window went at once; the record stayed while the page's
        // handler ran and went when it returned.
        EXPECT_TRUE(sDoomed.mWindowGone);
        EXPECT_EQ(test.mDeferred ? 0 : 1, sDoomed.mDeletesInside);
        EXPECT_EQ(1, sWatchedDeletes);
        if (test.mPage != nullptr)
        {
            // The control was inside the page's call and still held the site.
            EXPECT_TRUE(sDoomed.mSiteHeld);
            std::vector<std::wstring> journal = WebBrowserStandIn::Journal();
            auto called = std::find_if(journal.begin(), journal.end(), [](const std::wstring& line) {
                return line.compare(0, 9, L"external ") == 0;
            });
            ASSERT_NE(journal.end(), called);
            EXPECT_NE(std::wstring::npos, called->find(L" invoke 0x0 "));
            EXPECT_TRUE(JournalHas(L"external ismc ids 0x1 invoke 0x0 result bool true"));
            EXPECT_TRUE(JournalHas(L"alert after shown"));
        }
        EXPECT_EQ(1, CountReceived(test.mMessage));
        // Everything went once the control let go.
        EXPECT_EQ(0, WebBrowserStandIn_LiveObjects());
        EXPECT_EQ(0u, CountBrowserSites());
    }
}

// ---------------------------------------------------------------------------
// Popups: frame and close button

class WebWindowFrameTest : public WebWindowTest
{
protected:
    void SetUp() override
    {
        WebWindowTest::SetUp();
        ASSERT_TRUE(mGdiplus.mOk);
        ASSERT_TRUE(MakePng(mCaption, 50, 30, 0xFF0000FF));    // blue
        ASSERT_TRUE(MakePng(mClose, 16, 12, 0xFFFF0000));      // red
        ASSERT_TRUE(MakePng(mHover, 16, 12, 0xFF00FF00));      // green
    }

    TestGdiplus mGdiplus;
    MemBuffer   mCaption;
    MemBuffer   mClose;
    MemBuffer   mHover;
};

TEST_F(WebWindowFrameTest, TheFrameIsPaintedWithBordersCaptionAndCloseButton)
{
    WebWindow* page = NewPage(4, 10, 60, 300, 200);
    page->mCaptionColour = 0x102030;
    page->mFace          = L"";    // no caption text: only the picture
    page->SetCaptionImage(mCaption);
    page->SetCloseButton(mClose, mHover, 5, 7);
    const int border = page->mBorder;
    ASSERT_GT(border, 0);

    TestSurface surface(300, 200);
    page->PaintFrame(surface.mDc, 300, 200, false);
    EXPECT_EQ(0x102030u, surface.Rgb(0, 100));              // left band
    EXPECT_EQ(0x102030u, surface.Rgb(299, 100));            // right band
    EXPECT_EQ(0x102030u, surface.Rgb(150, 199));            // bottom band
    EXPECT_EQ(0x0000FFu, surface.Rgb(border + 2, border + 2));      // caption picture, stretched across
    EXPECT_EQ(0x0000FFu, surface.Rgb(300 - border - 40, border + 15));
    EXPECT_EQ(0u, surface.Rgb(150, border + 31));           // the client area is left alone

    // The close button: its right edge 7 pixels left of the right border, 5 below the top border.
    RECT expected = {300 - border - 7 - 16, border + 5, 300 - border - 7, border + 5 + 12};
    EXPECT_TRUE(EqualRect(&expected, &page->mCloseRect));
    EXPECT_EQ(0xFF0000u, surface.Rgb(expected.left, expected.top));
    EXPECT_EQ(0xFF0000u, surface.Rgb(expected.right - 1, expected.bottom - 1));
    EXPECT_EQ(0x0000FFu, surface.Rgb(expected.right, expected.top));

    page->PaintFrame(surface.mDc, 300, 200, true);
    EXPECT_EQ(0x00FF00u, surface.Rgb(expected.left + 8, expected.top + 6));
}

TEST_F(WebWindowFrameTest, TheCaptionTextIsDrawnInTheTextColour)
{
    WebWindow* page   = NewPage(4, 10, 60, 300, 200);
    page->mTextColour = 0xFFFF00;
    page->mFace       = L"Tahoma";
    page->SetCaptionImage(mCaption);
    SetWindowTextW(page->mWindow, L"WWWWWWWW");
    TestSurface surface(300, 200);
    page->PaintFrame(surface.mDc, 300, 200, false);
    int yellow = 0;
    for (int y = page->mBorder; y < page->mBorder + 30; y++)
        for (int x = page->mBorder + 8; x < 150; x++)
            yellow += surface.Rgb(x, y) == 0xFFFF00u ? 1 : 0;
    EXPECT_GT(yellow, 20);
    EXPECT_NE(0xFFFF00u, surface.Rgb(page->mBorder + 7, page->mBorder + 10));    // starts 8 pixels in
}

// The window's client area starts below the caption picture: text lower
// than that would be cut off.
TEST_F(WebWindowFrameTest, TheCaptionTextFitsTheCaptionBand)
{
    WebWindow* page   = NewPage(4, 10, 60, 300, 200);
    page->mTextColour = 0xFFFF00;
    for (int captionHeight : {24, 16, 40})
    {
        for (const wchar_t* face : {L"Tahoma", WebWindow::_DEFAULT_FACE})
        {
            SCOPED_TRACE(testing::Message() << captionHeight << " " << (face[0] == L'T' ? "Tahoma" : "default"));
            MemBuffer caption;
            ASSERT_TRUE(MakePng(caption, 50, captionHeight, 0xFF0000FF));
            page->SetCaptionImage(caption);
            page->mFace = face;
            SetWindowTextW(page->mWindow, L"Wgjpqy|");
            TestSurface surface(300, 200);
            page->PaintFrame(surface.mDc, 300, 200, false);
            int top = 200, bottom = -1;
            for (int y = 0; y < 200; y++)
                for (int x = 0; x < 300; x++)
                    if (surface.Rgb(x, y) == 0xFFFF00u)
                    {
                        top    = y < top ? y : top;
                        bottom = y > bottom ? y : bottom;
                    }
            ASSERT_GE(bottom, 0) << "no text drawn";
            EXPECT_GE(top, page->mBorder + 4);
            EXPECT_LT(bottom, page->mBorder + captionHeight);
        }
    }
}

TEST_F(WebWindowFrameTest, TheCaptionIsAsTallAsItsPicture)
{
    WebWindow* page = NewPage(4, 10, 60, 300, 200);
    page->SetCaptionImage(mCaption);
    SetWindowPos(page->mWindow, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client;
    GetClientRect(page->mWindow, &client);
    EXPECT_EQ(300 - 2 * page->mBorder, client.right);
    EXPECT_EQ(200 - 2 * page->mBorder - 30, client.bottom);
    POINT origin = {0, 0};
    ClientToScreen(page->mWindow, &origin);
    RECT rect = WindowRect(page->mWindow);
    EXPECT_EQ(rect.left + page->mBorder, origin.x);
    EXPECT_EQ(rect.top + page->mBorder + 30, origin.y);
}

TEST_F(WebWindowFrameTest, ClickingTheCloseButtonClosesOnlyInsideIt)
{
    WebWindow* page    = NewPage(3, 200, 200, 300, 200);
    page->mHideOnClose = 1;
    page->SetCloseButton(mClose, mHover, 5, 7);
    page->mReady = 1;
    page->SetShown(true);
    TestSurface surface(300, 200);
    page->PaintFrame(surface.mDc, 300, 200, false);
    RECT rect   = WindowRect(page->mWindow);
    RECT button = page->mCloseRect;

    // The button's edge pixels are outside it. (The hit-test code is one
    // that starts no window drag.)
    const POINT outside[] = {{button.left, button.top + 5}, {button.right - 3, button.bottom}};
    for (POINT point : outside)
    {
        SendMessageW(page->mWindow, WM_NCLBUTTONDOWN, HTBORDER,
                     MAKELPARAM(rect.left + point.x, rect.top + point.y));
        EXPECT_TRUE(IsWindowVisible(page->mWindow));
    }
    SendMessageW(page->mWindow, WM_NCLBUTTONDOWN, HTCAPTION,
                 MAKELPARAM(rect.left + button.left + 1, rect.top + button.top + 1));
    EXPECT_FALSE(IsWindowVisible(page->mWindow));
    EXPECT_TRUE(IsWindow(page->mWindow));
    EXPECT_EQ(1, CountReceived(WM_USER + 203));
}

TEST_F(WebWindowFrameTest, ClickingTheCloseButtonOfAVideoPopupDestroysIt)
{
    WebWindow* page = NewPage(4, 10, 60, 300, 200);
    page->SetCloseButton(mClose, mHover, 5, 7);
    TestSurface surface(300, 200);
    page->PaintFrame(surface.mDc, 300, 200, false);
    RECT rect  = WindowRect(page->mWindow);
    HWND window = page->mWindow;
    SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION,
                 MAKELPARAM(rect.left + page->mCloseRect.left + 2, rect.top + page->mCloseRect.top + 2));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(nullptr, page->mWindow);
}

// ---------------------------------------------------------------------------
// The video popup inside its parent

TEST_F(WebWindowTest, AVideoPopupIsKeptInsideItsParent)
{
    struct Case
    {
        const char* mName;
        bool        mMaximised;
        int         mX, mY;           // asked, relative to the parent's top-left corner
        int         mLeft, mTop;      // got, relative to the parent's top-left corner (-1: as asked)
    } cases[] = {
        {"inside", false, 40, 90, -1, -1},
        {"above the top", false, 40, -100, -1, 50},
        {"left of the parent", false, -30, 90, 0, -1},
        {"beyond the right", false, 700, 90, 800 - 200, -1},
        {"below the bottom", false, 40, 550, -1, 600 - 150},
        {"above the top, maximised", true, 40, -100, -1, 60},
        {"left, maximised", true, -30, 90, 10, -1},
    };
    WebWindow* page = NewPage(4, 40, 90, 200, 150);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.mName);
        ShowWindow(sParent, test.mMaximised ? SW_MAXIMIZE : SW_RESTORE);
        RECT parent = WindowRect(sParent);
        SetWindowPos(page->mWindow, nullptr, parent.left + test.mX, parent.top + test.mY, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT rect = WindowRect(page->mWindow);
        int left  = test.mLeft >= 0 ? test.mLeft : test.mX;
        int top   = test.mTop >= 0 ? test.mTop : test.mY;
        EXPECT_EQ(parent.left + left, rect.left);
        EXPECT_EQ(parent.top + top, rect.top);
        // The offset follows the window.
        EXPECT_EQ(rect.left - parent.left, page->mX);
        EXPECT_EQ(rect.top - parent.top, page->mY);
    }
}

TEST_F(WebWindowTest, AVideoPopupFollowsItsParent)
{
    WebWindow* page = NewPage(4, 40, 90, 200, 150);
    SetWindowPos(sParent, nullptr, _PARENT_X + 50, _PARENT_Y + 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    page->MoveWindowTo();
    RECT rect = WindowRect(page->mWindow);
    EXPECT_EQ(_PARENT_X + 50 + 40, rect.left);
    EXPECT_EQ(_PARENT_Y + 30 + 90, rect.top);
    EXPECT_EQ(200, rect.right - rect.left);
    EXPECT_EQ(150, rect.bottom - rect.top);
}

TEST_F(WebWindowTest, OnlyAVideoPopupChangesItsTopmostState)
{
    for (int kind : {3, 4})
    {
        WebWindow* page = NewPage(kind);
        bool changes    = kind == 4;
        page->SetWindowPosition(true);
        EXPECT_EQ(changes, (GetWindowLongW(page->mWindow, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
        EXPECT_EQ(changes ? 1 : 0, page->mTopmost);
        page->SetWindowPosition(false);
        EXPECT_EQ(0, GetWindowLongW(page->mWindow, GWL_EXSTYLE) & WS_EX_TOPMOST);
        EXPECT_EQ(0, page->mTopmost);
    }
}

} // namespace
