// The browser site against the web-browser stand-in and the local HTTP server.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <docobj.h>
#include <exdisp.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <initguid.h>    // CGID_DocHostCommandHandler is defined here, not in a library
#include <mshtmhst.h>
#include <olectl.h>
#include <servprov.h>
#include <wininet.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Launcher/Browser/BrowserHost.h"
#include "LogCapture.h"
#include "Support/Utf8Text.h"
#include "TestHttpServer.h"
#include "WebBrowserStandIn.h"

using namespace Tavro;
using TavroTest::Wide;

namespace
{

// The journal line checked in PageLoadSendsItsEventsInOrder expects "size 32", so the build stops
// here if the structure's layout ever differs from what that line assumes.
static_assert(sizeof(DOCHOSTUIINFO) == 32, "DOCHOSTUIINFO is 32 bytes on x64");

// One record per message in the WM_USER range that reaches either test window, kept in arrival
// order so tests can compare sequences.
struct Received
{
    HWND         mWindow;
    UINT         mMessage;
    std::wstring mText;      // wParam as text for the window.external messages
    LPARAM       mLParam;
    bool         mNullText;  // a window.external message whose wParam was null
};

// Shared by every test because RecordingProc is a plain function; SetUp and individual cases clear
// it before they look at it.
std::vector<Received> sReceived;
// The navigation errors' records as "URL status N page 0|1".
std::vector<std::wstring> sErrors;

// Window procedure of both the top-level and the host window, so every recorded message also
// carries the window it went to.
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The NavigateError record is turned into a string while the message is handled, so nothing
    // keeps the pointer afterwards; a null wParam records no error.
    if (message == _WM_BROWSER_NAVIGATE_ERROR && wParam != 0)
    {
        const NavigateError* error = (const NavigateError*) wParam;
        sErrors.push_back(std::wstring(error->mUrl) + L" status " + std::to_wstring(error->mStatus) + L" page " +
                          (error->mPage ? L"1" : L"0"));
    }
    // WM_USER through WM_USER + 399 covers every host message the tests check (offsets 200 to
    // 290); these messages are answered with 0 and never reach DefWindowProcW.
    if (message >= WM_USER && message < WM_USER + 400)
    {
        // Only the name and console messages carry text in wParam; other messages are recorded
        // with empty text, and mNullText is set only for a text message whose wParam was null.
        bool text = message == _WM_EXTERNAL_NAME || message == _WM_EXTERNAL_CONSOLE;
        sReceived.push_back(
            {window, message, text && wParam != 0 ? (const wchar_t*) wParam : L"", lParam, text && wParam == 0});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Gives offsets from WM_USER in arrival order, so WM_USER + 250 appears as 250, matching the
// numbers the tests list.
std::vector<UINT> MessagesTo(HWND window)
{
    std::vector<UINT> messages;
    for (const Received& received : sReceived)
        if (received.mWindow == window)
            messages.push_back(received.mMessage - WM_USER);
    return messages;
}

// Exact match against any journal line; a line that only contains the text does not count.
bool JournalHas(const std::wstring& line)
{
    std::vector<std::wstring> journal = WebBrowserStandIn::Journal();
    return std::find(journal.begin(), journal.end(), line) != journal.end();
}

// Index of the first journal line equal to line at or after from; -1 when none.
int JournalIndex(const std::wstring& line, int from = 0)
{
    // The journal is copied on each call, so an index stays meaningful only while no new lines are
    // added before the next lookup.
    std::vector<std::wstring> journal = WebBrowserStandIn::Journal();
    for (size_t i = from; i < journal.size(); i++)
        if (journal[i] == line)
            return (int) i;
    return -1;
}

// Each test gets a top-level window with a child host window, the WebBrowserStandIn control
// registered with OLE, and a local HTTP server that serves whatever is in mPages.
class BrowserHostTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // OLE must be up on this thread before the control is registered or any site is embedded.
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_EQ(S_OK, WebBrowserStandIn_Register());
        WNDCLASSW windowClass     = {};
        windowClass.lpfnWndProc   = RecordingProc;
        windowClass.hInstance     = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"BrowserHostTest Window";
        // From the second test on the class already exists, so this call fails, but
        // CreateWindowExW still finds the class registered earlier in the process.
        RegisterClassW(&windowClass);
        mTop  = CreateWindowExW(0, windowClass.lpszClassName, L"top", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
        mHost = CreateWindowExW(0, windowClass.lpszClassName, L"host", WS_CHILD | WS_VISIBLE, 10, 10, 400, 300,
                                mTop, nullptr, windowClass.hInstance, nullptr);
        ASSERT_NE(nullptr, mHost);
        // Clears records left by earlier tests, because sReceived is static to the file.
        sReceived.clear();
        WebBrowserStandIn_ClearJournal();
        // The handler reads mPages when each request arrives, so tests may add pages after Start;
        // for "/missing?k=1" the query is dropped, "/missing" is looked up, and the answer is a
        // 404 with an empty body.
        mServer.Start([this](const TavroTest::HttpRequest& request) {
            TavroTest::HttpResponse response;
            std::string path = request.path.substr(0, request.path.find('?'));
            auto page = mPages.find(path);
            if (page == mPages.end())
                response.status = 404;
            else
                response.body = page->second;
            // Every response, including a 404, is labelled as UTF-8 HTML.
            response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
            if (path == "/cookie")
                response.headers.push_back({"Set-Cookie", "session=abc123; path=/"});
            // Each response closes its connection, so every request is a fresh exchange with the
            // server.
            response.close = true;
            return response;
        });
    }

    // The order matters: freeing and pumping let the control finish any pending work, then the
    // control's objects must all be gone, and only after the test's own references are released
    // may the site count reach zero.
    void TearDown() override
    {
        // Tests that free the site themselves set mSite to null, so this call then gets null.
        FreeBrowserSite(mSite);
        WebBrowserStandIn::PumpUntilIdle();
        EXPECT_EQ(0, WebBrowserStandIn_LiveObjects());
        // The block goes with the test's own references.
        for (IUnknown* held : mHeld)
            held->Release();
        EXPECT_EQ(0u, CountBrowserSites());
        DestroyWindow(mTop);
        mServer.Stop();
        WebBrowserStandIn_Revoke();
        OleUninitialize();
    }

    // Keeps the result in mSite so TearDown frees it even when an assertion ends the test early.
    WebBrowserSite* Embed()
    {
        mSite = EmbedBrowser(mHost);
        return mSite;
    }

    // Embeds, navigates to the path and runs the navigation to its end.
    void Load(const std::string& path)
    {
        // A test may embed first to set options; Load then reuses that site instead of embedding a
        // second one.
        if (mSite == nullptr)
        {
            ASSERT_NE(nullptr, Embed());
        }
        ASSERT_EQ(_NAVIGATE_OK, NavigateBrowser(mSite, mServer.WideUrl(path).c_str()));
        // Navigation events are delivered only while the control's work is pumped here, so after
        // this line the whole load, frames included, has been reported.
        ASSERT_TRUE(WebBrowserStandIn::PumpUntilIdle());
    }

    // An interface of the site, held until the test ends.
    template <typename Interface>
    Interface* SiteInterface(REFIID iid)
    {
        // Queried through the client site, and the result is kept in mHeld so TearDown releases it
        // before it checks that no site block is left.
        Interface* result = nullptr;
        EXPECT_EQ(S_OK, mSite->GetClientSite()->QueryInterface(iid, (void**) &result));
        if (result != nullptr)
            mHeld.push_back(result);
        return result;
    }

    // Top-level window; the external calls send their messages here, while navigation events go to
    // mHost.
    HWND mTop  = nullptr;
    HWND mHost = nullptr;
    // Null when no site exists or a test has already freed it.
    WebBrowserSite* mSite = nullptr;
    std::vector<IUnknown*> mHeld;
    TavroTest::TestHttpServer mServer;
    // Paths without query, mapped to the HTML body served for them; a path missing here gets a
    // 404.
    std::map<std::string, std::string> mPages;
};

// ---------------------------------------------------------------------------
// Embedding and freeing

TEST_F(BrowserHostTest, EmbedsTheControlInPlaceOverTheClientArea)
{
    ASSERT_NE(nullptr, Embed());
    EXPECT_EQ(mHost, mSite->mWindow);
    EXPECT_NE(nullptr, mSite->mObject);
    EXPECT_NE(0u, mSite->mEventCookie);
    // All four option flags start at 1 after embedding.
    for (uintptr_t flag : {mSite->mScrollBars, mSite->mActiveX, mSite->mMessageBoxes, mSite->mContextMenu})
        EXPECT_EQ(1u, flag);

    // Each of these journal lines marks one embedding step taken on the control: setting the
    // client site, giving the host names, running the verb and connecting the event sink.
    EXPECT_TRUE(JournalHas(L"client site set"));
    EXPECT_TRUE(JournalHas(L"host names My Host Name / (null)"));
    EXPECT_TRUE(JournalHas(L"verb -1"));
    EXPECT_TRUE(JournalHas(L"advise 1"));

    // The control's window with its nested children, covering the client area.
    HWND outer = GetWindow(mHost, GW_CHILD);
    ASSERT_NE(nullptr, outer);
    ASSERT_NE(nullptr, GetWindow(GetWindow(outer, GW_CHILD), GW_CHILD));
    IWebBrowser2* browser = GetBrowserInterface(mSite);
    ASSERT_NE(nullptr, browser);
    // Starting values that a correct answer would replace, so a getter that writes nothing fails
    // the checks below.
    LONG left = -1, top = -1, width = 0, height = 0;
    browser->get_Left(&left);
    browser->get_Top(&top);
    browser->get_Width(&width);
    browser->get_Height(&height);
    browser->Release();
    RECT client;
    GetClientRect(mHost, &client);
    EXPECT_EQ(0, left);
    EXPECT_EQ(0, top);
    EXPECT_EQ(client.right, width);
    EXPECT_EQ(client.bottom, height);
}

TEST_F(BrowserHostTest, FailedEmbeddingLeavesNothingBehind)
{
    // Captures the log, so the error written during the failed embedding can be checked.
    LogCapture log;
    EXPECT_EQ(nullptr, EmbedBrowser(nullptr));    // no window to activate in
    EXPECT_EQ(0, WebBrowserStandIn_LiveObjects());
    EXPECT_TRUE(log.ErrorContains(L"[MC] Embedding the web browser"));
    // The client site was set and then removed again, so the control holds no pointer to a site
    // that was never returned.
    EXPECT_TRUE(JournalHas(L"client site removed"));
}

TEST_F(BrowserHostTest, FreeingDisconnectsTheSiteBeforeClosing)
{
    ASSERT_NE(nullptr, Embed());
    // Only the journal lines written while freeing are left.
    WebBrowserStandIn_ClearJournal();
    FreeBrowserSite(mSite);
    mSite = nullptr;

    int unadvise = JournalIndex(L"unadvise 1");
    int detach   = JournalIndex(L"client site removed");
    int close    = JournalIndex(L"close 1");    // OLECLOSE_NOSAVE
    int freed    = JournalIndex(L"freed");
    // With the first index known to be found, any later line that is missing (-1) makes its
    // comparison fail, so the four checks prove that all lines are present and in this order.
    ASSERT_GE(unadvise, 0);
    EXPECT_LT(unadvise, detach);
    EXPECT_LT(detach, close);
    EXPECT_LT(close, freed);
    EXPECT_EQ(0, WebBrowserStandIn_LiveObjects());
    // Closing the control also removed its windows from the host.
    EXPECT_EQ(nullptr, GetWindow(mHost, GW_CHILD));
}

// Freeing takes the site off the control and the window; a reference the
// control still holds keeps the block, which then sends nothing, until it goes.
TEST_F(BrowserHostTest, TheBlockLivesUntilItsLastReferenceGoes)
{
    ASSERT_NE(nullptr, Embed());
    // CountBrowserSites counts site blocks that still exist, not sites that are still attached to
    // a control.
    EXPECT_EQ(1u, CountBrowserSites());
    IDispatch* external = nullptr;
    ASSERT_EQ(S_OK, mSite->GetClientSite()->QueryInterface(IID_IDispatch, (void**) &external));
    FreeBrowserSite(mSite);
    mSite = nullptr;
    EXPECT_EQ(0, WebBrowserStandIn_LiveObjects());
    // The reference held by external keeps the block alive after the control's objects are gone.
    EXPECT_EQ(1u, CountBrowserSites());

    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    // The ismc property still answers on a detached block.
    EXPECT_EQ(S_OK, external->Invoke(8003, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
    EXPECT_EQ(VT_BOOL, result.vt);
    // getNewMsg still succeeds but posts nothing, because the freed block no longer has a window.
    EXPECT_EQ(S_OK, external->Invoke(8000, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
    EXPECT_TRUE(sReceived.empty());
    // A count of 0 shows that this was the block's last reference, after which no block is left.
    EXPECT_EQ(0u, external->Release());
    EXPECT_EQ(0u, CountBrowserSites());
}

// The control may still finish a navigation after the site is gone: none of
// its events may reach the freed site.
TEST_F(BrowserHostTest, EventsAfterFreeingReachNothing)
{
    // Markup that the WebBrowserStandIn control reads as one page parameter and a window.external
    // call to getNewMsg made by the page.
    mPages["/page"] = "<param name=a value=1><external name=getNewMsg>";
    ASSERT_NE(nullptr, Embed());
    ASSERT_EQ(_NAVIGATE_OK, NavigateBrowser(mSite, mServer.WideUrl("/page").c_str()));
    FreeBrowserSite(mSite);
    mSite = nullptr;
    ASSERT_TRUE(WebBrowserStandIn::PumpUntilIdle());

    EXPECT_TRUE(sReceived.empty());
    // The journal shows the events fired with no sink connected, and the control found no client
    // site to ask for window.external.
    EXPECT_TRUE(JournalHas(L"event 250 sinks 0"));
    EXPECT_TRUE(JournalHas(L"event 259 sinks 0"));
    EXPECT_TRUE(JournalHas(L"no client site"));
    EXPECT_EQ(0, WebBrowserStandIn_LiveObjects());
}

// ---------------------------------------------------------------------------
// The container tables

TEST_F(BrowserHostTest, QueryInterfaceAnswersFromOneIdentity)
{
    ASSERT_NE(nullptr, Embed());
    struct Case
    {
        const IID* mIid;
        const void* mExpected;    // null: E_NOINTERFACE
    } cases[] = {
        {&IID_IUnknown, &mSite->mClientSite},
        {&IID_IOleClientSite, &mSite->mClientSite},
        {&IID_IOleInPlaceSite, &mSite->mInPlaceSite},
        {&IID_IDocHostUIHandler, &mSite->mDocHost},
        {&IID_IDispatch, &mSite->mExternal},
        {&DIID_DWebBrowserEvents2, &mSite->mEvents},
        {&IID_IOleCommandTarget, &mSite->mCommandTarget},
        {&IID_IOleInPlaceFrame, nullptr},
        {&IID_IOleWindow, nullptr},
        {&IID_IServiceProvider, nullptr},
        {&IID_IDocHostUIHandler2, nullptr},
    };
    // Every table but the frame's answers the same way.
    const void* tables[] = {&mSite->mClientSite, &mSite->mInPlaceSite, &mSite->mDocHost, &mSite->mExternal,
                            &mSite->mEvents, &mSite->mCommandTarget};
    // Every table counts on the one block, and each interface handed out
    // holds a reference.
    for (const void* table : tables)
    {
        // Each table begins with its interface's vtable pointer, so the address of the table
        // serves as the interface pointer.
        IUnknown* self = (IUnknown*) table;
        ULONG held     = self->AddRef();
        EXPECT_GE(held, 2u);    // the host's and this one
        for (const Case& item : cases)
        {
            // A non-null starting value, so the check below proves a failed query writes null.
            void* result = (void*) 1;
            HRESULT status = self->QueryInterface(*item.mIid, &result);
            EXPECT_EQ(item.mExpected != nullptr ? S_OK : E_NOINTERFACE, status);
            EXPECT_EQ(item.mExpected, result);
            if (result != nullptr)
            {
                // The query added one reference, so releasing it returns the count to held.
                EXPECT_EQ(held, ((IUnknown*) result)->Release());
            }
        }
        // AddRef to held + 1 and two releases down to held - 1 undo this loop's own AddRef,
        // leaving the count as it was.
        EXPECT_EQ(held + 1, self->AddRef());
        EXPECT_EQ(held, self->Release());
        EXPECT_EQ(held - 1, self->Release());
    }

    IOleInPlaceFrame* frame = (IOleInPlaceFrame*) &mSite->mFrame;
    void* result = (void*) 1;
    // The frame table does not take part in the shared identity: even IUnknown is refused, and the
    // out-pointer is cleared.
    EXPECT_EQ(E_NOTIMPL, frame->QueryInterface(IID_IUnknown, &result));
    EXPECT_EQ(nullptr, result);
    HWND window = nullptr;
    EXPECT_EQ(S_OK, frame->GetWindow(&window));
    EXPECT_EQ(mHost, window);
}

TEST_F(BrowserHostTest, InPlaceSiteGivesTheFrameAndTheHostWindow)
{
    ASSERT_NE(nullptr, Embed());
    IOleInPlaceSite* place = SiteInterface<IOleInPlaceSite>(IID_IOleInPlaceSite);
    ASSERT_NE(nullptr, place);
    HWND window = nullptr;
    EXPECT_EQ(S_OK, place->GetWindow(&window));
    EXPECT_EQ(mHost, window);

    IOleInPlaceFrame* frame = nullptr;
    // A non-null starting value, so the check below proves the call writes null for the document
    // window.
    IOleInPlaceUIWindow* document = (IOleInPlaceUIWindow*) 1;
    RECT position = {1, 2, 3, 4}, clip = {5, 6, 7, 8};
    OLEINPLACEFRAMEINFO info;
    // Filled with 0xCC, so any field the site does not write shows up in the checks below.
    memset(&info, 0xCC, sizeof(info));
    info.cb = sizeof(info);
    EXPECT_EQ(S_OK, place->GetWindowContext(&frame, &document, &position, &clip, &info));
    EXPECT_EQ((void*) &mSite->mFrame, (void*) frame);
    if (frame != nullptr)
        mHeld.push_back(frame);
    EXPECT_EQ(nullptr, document);
    EXPECT_EQ(sizeof(info), info.cb);
    EXPECT_FALSE(info.fMDIApp);
    EXPECT_EQ(mHost, info.hwndFrame);
    EXPECT_EQ(nullptr, info.haccel);
    EXPECT_EQ(0u, info.cAccelEntries);
    EXPECT_EQ(1, position.left);    // rectangles are left as passed
    EXPECT_EQ(8, clip.bottom);

    // A new rectangle reaches the control as position and clip.
    RECT moved = {5, 6, 205, 106};
    // The new rectangle is forwarded to the control; the journal line shows it passed on
    // unchanged.
    EXPECT_EQ(S_OK, place->OnPosRectChange(&moved));
    EXPECT_TRUE(JournalHas(L"rects 5 6 205 106"));
    RECT placed;
    GetWindowRect(GetWindow(mHost, GW_CHILD), &placed);
    // 205 - 5 gives a width of 200 and 106 - 6 a height of 100 for the control's outer window.
    EXPECT_EQ(200, placed.right - placed.left);
    EXPECT_EQ(100, placed.bottom - placed.top);
}

TEST_F(BrowserHostTest, WindowExternalNamesAndCalls)
{
    ASSERT_NE(nullptr, Embed());
    IDispatch* external = SiteInterface<IDispatch>(IID_IDispatch);
    ASSERT_NE(nullptr, external);

    struct NameCase
    {
        const wchar_t* mName;
        HRESULT mStatus;
        DISPID mId;
    } names[] = {
        {L"getNewMsg", S_FALSE, 8000}, {L"getGsName", S_FALSE, 8001},       {L"consoleMsg", S_FALSE, 8002},
        {L"ismc", S_FALSE, 8003},      {L"IsMc", DISP_E_UNKNOWNNAME, -1}, {L"close", DISP_E_UNKNOWNNAME, -1},
        {L"", DISP_E_UNKNOWNNAME, -1},
    };
    for (const NameCase& item : names)
    {
        LPOLESTR name = const_cast<LPOLESTR>(item.mName);
        DISPID id     = 12345;
        EXPECT_EQ(item.mStatus, external->GetIDsOfNames(IID_NULL, &name, 1, 0, &id)) << item.mName;
        EXPECT_EQ(item.mId, id) << item.mName;
    }

    enum Argument { _NONE, _TEXT, _EMPTY_TEXT, _NUMBER };
    struct CallCase
    {
        DISPID mId;
        Argument mArgument;
        bool mWantResult;
        HRESULT mStatus;
        UINT mMessage;    // sent to the top-level window; 0 = nothing
        LPARAM mLParam;
    } calls[] = {
        {8000, _NONE, false, S_OK, WM_USER + 200, 0},
        {8001, _TEXT, false, S_OK, WM_USER + 201, 1},
        {8001, _EMPTY_TEXT, false, S_OK, WM_USER + 201, 1},
        {8001, _NUMBER, false, E_UNEXPECTED, 0, 0},
        {8001, _NONE, false, E_UNEXPECTED, 0, 0},
        {8002, _TEXT, true, S_OK, WM_USER + 202, 0},
        {8002, _EMPTY_TEXT, false, S_OK, WM_USER + 202, 0},
        {8002, _NUMBER, false, E_UNEXPECTED, 0, 0},
        {8003, _NONE, false, E_UNEXPECTED, 0, 0},
        {DISPID_AMBIENT_DLCONTROL, _NONE, false, E_UNEXPECTED, 0, 0},
        {8004, _TEXT, true, (HRESULT) 0x8002000F, 0, 0},
        {DISPID_AMBIENT_USERMODE, _NONE, true, (HRESULT) 0x8002000F, 0, 0},
    };
    for (const CallCase& item : calls)
    {
        sReceived.clear();
        VARIANT argument;
        VariantInit(&argument);
        if (item.mArgument == _TEXT)
        {
            argument.vt      = VT_BSTR;
            argument.bstrVal = SysAllocString(L"Hero name");
        }
        else if (item.mArgument == _EMPTY_TEXT)
        {
            // VariantClear accepts a null BSTR, so this case needs nothing extra to free.
            argument.vt      = VT_BSTR;    // COM's empty text: a null BSTR
            argument.bstrVal = nullptr;
        }
        else if (item.mArgument == _NUMBER)
        {
            argument.vt   = VT_I4;
            argument.lVal = 5;
        }
        // The argument count is 1 for every case with an argument, so _NONE sends an empty list.
        DISPPARAMS params = {&argument, nullptr, item.mArgument != _NONE ? 1u : 0u, 0};
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(item.mStatus, external->Invoke(item.mId, IID_NULL, 0, DISPATCH_METHOD, &params,
                                                 item.mWantResult ? &result : nullptr, nullptr, nullptr))
            << item.mId;
        if (item.mMessage == 0)
        {
            EXPECT_TRUE(sReceived.empty()) << item.mId;
        }
        else
        {
            // ASSERT stops the test at the first case that does not post exactly one message.
            ASSERT_EQ(1u, sReceived.size()) << item.mId;
            EXPECT_EQ(mTop, sReceived[0].mWindow);
            EXPECT_EQ(item.mMessage, sReceived[0].mMessage);
            // A null BSTR arrives as empty text with a non-null wParam, which is why mNullText
            // must stay false.
            EXPECT_EQ(item.mArgument == _TEXT ? L"Hero name" : L"", sReceived[0].mText);
            EXPECT_FALSE(sReceived[0].mNullText);
            EXPECT_EQ(item.mLParam, sReceived[0].mLParam);
        }
        // Frees the BSTR allocated for _TEXT; the other kinds hold nothing to free.
        VariantClear(&argument);
        VariantClear(&result);
    }
}

TEST_F(BrowserHostTest, IsmcAndDownloadControlFollowTheFlags)
{
    ASSERT_NE(nullptr, Embed());
    IDispatch* external = SiteInterface<IDispatch>(IID_IDispatch);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    // ismc read as a property gets VARIANT_TRUE here, while calling it as a method is refused.
    EXPECT_EQ(S_OK, external->Invoke(8003, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
    EXPECT_EQ(VT_BOOL, result.vt);
    EXPECT_EQ(VARIANT_TRUE, result.boolVal);

    struct Case
    {
        uintptr_t mActiveX;
        LONG mControl;
    } cases[] = {{1, 0x430}, {0, 0x630}};
    for (const Case& item : cases)
    {
        WebBrowserSite::SetOption(mSite, L'a', item.mActiveX);
        VariantInit(&result);
        EXPECT_EQ(S_OK, external->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                                         &result, nullptr, nullptr));
        EXPECT_EQ(VT_I4, result.vt);
        EXPECT_EQ(item.mControl, result.lVal);
    }
}

TEST_F(BrowserHostTest, DocHostAnswersFollowTheFlags)
{
    ASSERT_NE(nullptr, Embed());
    IDocHostUIHandler* host = SiteInterface<IDocHostUIHandler>(IID_IDocHostUIHandler);
    ASSERT_NE(nullptr, host);
    struct Case
    {
        uintptr_t mScrollBars, mContextMenu;
        DWORD mFlags;
        HRESULT mMenu;
    } cases[] = {
        {1, 1, DOCHOSTUIFLAG_NO3DBORDER, S_FALSE},
        {0, 0, DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO, S_OK},
    };
    for (const Case& item : cases)
    {
        WebBrowserSite::SetOption(mSite, L's', item.mScrollBars);
        WebBrowserSite::SetOption(mSite, L'c', item.mContextMenu);
        DOCHOSTUIINFO info;
        memset(&info, 0, sizeof(info));
        info.cbSize        = sizeof(info);
        // A value the site must replace, which the check below proves by finding
        // DOCHOSTUIDBLCLK_DEFAULT.
        info.dwDoubleClick = 7;
        EXPECT_EQ(S_OK, host->GetHostInfo(&info));
        EXPECT_EQ(sizeof(info), info.cbSize);
        EXPECT_EQ(item.mFlags, info.dwFlags);
        EXPECT_EQ((DWORD) DOCHOSTUIDBLCLK_DEFAULT, info.dwDoubleClick);
        POINT point = {1, 1};
        EXPECT_EQ(item.mMenu, host->ShowContextMenu(CONTEXT_MENU_DEFAULT, &point, nullptr, nullptr));
    }

    IDispatch* external = nullptr;
    EXPECT_EQ(S_OK, host->GetExternal(&external));
    EXPECT_EQ((void*) &mSite->mExternal, (void*) external);
    if (external != nullptr)
        mHeld.push_back(external);
}

// S_FALSE counts as success: the control may read what an out-parameter holds
// (and free or release it), so each one that gives nothing is cleared.
TEST_F(BrowserHostTest, DocHostOutParametersGiveNothingWhole)
{
    ASSERT_NE(nullptr, Embed());
    IDocHostUIHandler* host = SiteInterface<IDocHostUIHandler>(IID_IDocHostUIHandler);
    ASSERT_NE(nullptr, host);
    // A pointer that is not null, so a method that leaves its out-parameter untouched is caught.
    void* const garbage = (void*) 0xBAADF00DBAADF00Dull;
    struct Case
    {
        const char* mName;
        HRESULT (*mCall)(IDocHostUIHandler* host, void** out);
    } cases[] = {
        {"GetOptionKeyPath",
         [](IDocHostUIHandler* host, void** out) { return host->GetOptionKeyPath((LPOLESTR*) out, 0); }},
        {"GetDropTarget",
         [](IDocHostUIHandler* host, void** out) { return host->GetDropTarget(nullptr, (IDropTarget**) out); }},
        {"TranslateUrl",
         [](IDocHostUIHandler* host, void** out) {
             return host->TranslateUrl(0, const_cast<LPWSTR>(L"http://a/"), (LPWSTR*) out);
         }},
        {"FilterDataObject",
         [](IDocHostUIHandler* host, void** out) { return host->FilterDataObject(nullptr, (IDataObject**) out); }},
    };
    for (const Case& item : cases)
    {
        void* out = garbage;
        EXPECT_EQ(S_FALSE, item.mCall(host, &out)) << item.mName;
        EXPECT_EQ(nullptr, out) << item.mName;
    }
}

TEST_F(BrowserHostTest, OnlyHistoryKeysStopAtTheHost)
{
    ASSERT_NE(nullptr, Embed());
    IDocHostUIHandler* host = SiteInterface<IDocHostUIHandler>(IID_IDocHostUIHandler);
    struct Case
    {
        UINT mMessage;
        WPARAM mKey;
        HRESULT mAnswer;
    } cases[] = {
        {WM_KEYDOWN, VK_BACK, S_OK},    {WM_KEYDOWN, VK_LEFT, S_OK},    {WM_KEYDOWN, VK_RIGHT, S_OK},
        {WM_KEYDOWN, VK_TAB, S_FALSE},  {WM_KEYDOWN, VK_DELETE, S_FALSE}, {WM_KEYDOWN, 'A', S_FALSE},
        {WM_KEYDOWN, VK_UP, S_FALSE},   {WM_KEYUP, VK_BACK, S_FALSE},   {WM_CHAR, VK_BACK, S_FALSE},
    };
    for (const Case& item : cases)
    {
        MSG message = {};
        message.hwnd    = mHost;
        message.message = item.mMessage;
        message.wParam  = item.mKey;
        EXPECT_EQ(item.mAnswer, host->TranslateAccelerator(&message, nullptr, 0))
            << item.mMessage << " " << item.mKey;
    }

    // The control offers keys to the host through its active object.
    IOleInPlaceActiveObject* active = GetBrowserActiveObject(mSite);
    ASSERT_NE(nullptr, active);
    MSG message = {mHost, WM_KEYDOWN, VK_BACK, 0, 0, {0, 0}};
    EXPECT_EQ(S_OK, active->TranslateAccelerator(&message));
    message.wParam = VK_TAB;
    EXPECT_EQ(S_FALSE, active->TranslateAccelerator(&message));
    active->Release();
    EXPECT_TRUE(JournalHas(L"key 0x8 host"));
    EXPECT_TRUE(JournalHas(L"key 0x9 page"));
}

TEST_F(BrowserHostTest, ExecKeepsScriptsGoingAndMessagesFollowTheFlag)
{
    ASSERT_NE(nullptr, Embed());
    IOleCommandTarget* commands = SiteInterface<IOleCommandTarget>(IID_IOleCommandTarget);
    ASSERT_NE(nullptr, commands);
    struct Case
    {
        DWORD mCommand;
        uintptr_t mMessages;
        HRESULT mAnswer;
        bool mTrueOut;
    } cases[] = {
        {OLECMDID_SHOWSCRIPTERROR, 1, S_OK, true}, {OLECMDID_SHOWSCRIPTERROR, 0, S_OK, true},
        {OLECMDID_SHOWMESSAGE, 0, S_OK, false},    {OLECMDID_SHOWMESSAGE, 1, OLECMDERR_E_NOTSUPPORTED, false},
        {OLECMDID_PRINT, 0, OLECMDERR_E_NOTSUPPORTED, false},
    };
    for (const Case& item : cases)
    {
        WebBrowserSite::SetOption(mSite, L'm', item.mMessages);
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(item.mAnswer, commands->Exec(&CGID_DocHostCommandHandler, item.mCommand, 0, nullptr, &out));
        EXPECT_EQ(item.mTrueOut, out.vt == VT_BOOL && out.boolVal == VARIANT_TRUE);
    }
    // QueryStatus answers S_FALSE even with null arguments, without reading them.
    EXPECT_EQ(S_FALSE, commands->QueryStatus(nullptr, 0, nullptr, nullptr));
}

TEST_F(BrowserHostTest, SetOptionStoresByLetter)
{
    ASSERT_NE(nullptr, Embed());
    struct Case
    {
        wchar_t mLetter;
        uintptr_t WebBrowserSite::*mFlag;
    } cases[] = {
        {L's', &WebBrowserSite::mScrollBars},
        {L'a', &WebBrowserSite::mActiveX},
        {L'm', &WebBrowserSite::mMessageBoxes},
        {L'c', &WebBrowserSite::mContextMenu},
    };
    for (const Case& item : cases)
    {
        // Clearing one letter must leave the other three flags at 1, so each letter reaches its
        // own field only.
        WebBrowserSite::SetOption(mSite, item.mLetter, 0);
        EXPECT_EQ(0u, mSite->*item.mFlag);
        for (const Case& other : cases)
        {
            if (other.mFlag != item.mFlag)
            {
                EXPECT_EQ(1u, mSite->*other.mFlag);
            }
        }
        // Restores the flag, so the next case starts with all four set.
        WebBrowserSite::SetOption(mSite, item.mLetter, 1);
    }
    // Letters match case-sensitively, and unknown letters and L'\0' are ignored, so every flag
    // stays at 1.
    for (wchar_t letter : {L'S', L'x', L'\0'})
        WebBrowserSite::SetOption(mSite, letter, 0);
    for (const Case& item : cases)
        EXPECT_EQ(1u, mSite->*item.mFlag);
    // A null site is ignored.
    WebBrowserSite::SetOption(nullptr, L's', 0);
}

TEST_F(BrowserHostTest, FiveEventsBecomeHostWindowMessages)
{
    ASSERT_NE(nullptr, Embed());
    IDispatch* events = SiteInterface<IDispatch>(DIID_DWebBrowserEvents2);
    ASSERT_NE(nullptr, events);
    // Eight events called with empty parameter lists; only five are forwarded, and the recorded
    // offsets equal their DISPIDs (DISPID_BEFORENAVIGATE2 is 250).
    DISPID all[] = {DISPID_BEFORENAVIGATE2, DISPID_NEWWINDOW2, DISPID_NAVIGATECOMPLETE2, DISPID_DOCUMENTCOMPLETE,
                    DISPID_NAVIGATEERROR,   DISPID_NEWWINDOW3, DISPID_BEFORESCRIPTEXECUTE, DISPID_TITLECHANGE};
    for (DISPID event : all)
    {
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        EXPECT_EQ(S_OK, events->Invoke(event, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
    }
    EXPECT_EQ((std::vector<UINT>{250, 252, 259, 271, 290}), MessagesTo(mHost));
    // Navigation events go to the host window only, never to the top-level window.
    EXPECT_TRUE(MessagesTo(mTop).empty());
}

// ---------------------------------------------------------------------------
// Navigation through the stand-in

TEST_F(BrowserHostTest, PageLoadSendsItsEventsInOrder)
{
    mPages["/frame"] = "<param name=f value=1>";
    mPages["/page"]  = "<param name=p value=1><iframe src=/frame>";
    ASSERT_NE(nullptr, Embed());
    // Both flags off, so the journal lines below show flags 0xc (DOCHOSTUIFLAG_NO3DBORDER with
    // DOCHOSTUIFLAG_SCROLL_NO) and download control 0x630.
    WebBrowserSite::SetOption(mSite, L's', 0);
    WebBrowserSite::SetOption(mSite, L'a', 0);
    EXPECT_EQ(_NAVIGATE_OK, NavigateBrowser(mSite, mServer.WideUrl("/page").c_str()));
    EXPECT_TRUE(sReceived.empty());    // events come after Navigate2 returned
    // Not ready until the pumped load has finished.
    EXPECT_FALSE(QueryBrowserReady(mSite));
    ASSERT_TRUE(WebBrowserStandIn::PumpUntilIdle());

    // The page, then its frame's whole load, then the page's completion.
    EXPECT_EQ((std::vector<UINT>{250, 252, 290, 250, 252, 290, 259, 259}), MessagesTo(mHost));
    EXPECT_TRUE(QueryBrowserReady(mSite));
    wchar_t location[_BROWSER_LOCATION_CHARS];
    EXPECT_TRUE(QueryBrowserLocation(mSite, location, _BROWSER_LOCATION_CHARS));
    // The location is the page's address, not its frame's.
    EXPECT_EQ(mServer.WideUrl("/page"), location);
    EXPECT_TRUE(JournalHas(L"hostinfo 0x0 size 32 flags 0xc dblclk 0"));
    EXPECT_TRUE(JournalHas(L"dlcontrol 0x0 value 0x630"));
}

TEST_F(BrowserHostTest, FailedNavigationSendsTheErrorEventWithItsAddressAndStatus)
{
    ASSERT_NE(nullptr, Embed());
    sErrors.clear();
    Load("/missing?k=1");
    // A failed load gives only the start and the error event: no completion and no document event.
    EXPECT_EQ((std::vector<UINT>{250, 271}), MessagesTo(mHost));
    // The page's own error: the control's error page is cancelled.
    ASSERT_EQ(1u, sErrors.size());
    // The error's address keeps the query, even though the server looked up the path without it.
    EXPECT_EQ(mServer.WideUrl("/missing?k=1") + L" status 404 page 1", sErrors[0]);
    // For the top-level page the site cancels the control's error page.
    EXPECT_TRUE(JournalHas(L"error page cancelled"));

    // A frame's error: named as such, and the control goes its own way.
    mPages["/page"] = "<param name=p value=1><iframe src=/gone>";
    sErrors.clear();
    WebBrowserStandIn_ClearJournal();
    Load("/page");
    ASSERT_EQ(1u, sErrors.size());
    // A frame's error is marked page 0, and its error page is not cancelled.
    EXPECT_EQ(mServer.WideUrl("/gone") + L" status 404 page 0", sErrors[0]);
    EXPECT_FALSE(JournalHas(L"error page cancelled"));
}

TEST_F(BrowserHostTest, NavigationResultsAndLocationLimits)
{
    // Every query on a null site fails without touching a control.
    EXPECT_EQ(_NAVIGATE_NO_SITE, NavigateBrowser(nullptr, L"http://127.0.0.1/"));
    EXPECT_FALSE(QueryBrowserReady(nullptr));
    wchar_t location[8] = L"junk";
    EXPECT_FALSE(QueryBrowserLocation(nullptr, location, 8));
    // A failed query still writes an empty string into the buffer.
    EXPECT_EQ(L'\0', location[0]);
    EXPECT_EQ(nullptr, GetBrowserActiveObject(nullptr));

    mPages["/a-rather-long-path"] = "<p>";
    Load("/a-rather-long-path");
    // An 8-character buffer takes the first 7 characters and the terminator, and the query still
    // reports success.
    EXPECT_TRUE(QueryBrowserLocation(mSite, location, 8));
    EXPECT_EQ(mServer.WideUrl("/a-rather-long-path").substr(0, 7), location);
}

// What later tests rely on: the page's cookies land in the system's store,
// and a refresh element moves the browser on.
TEST_F(BrowserHostTest, StandInKeepsCookiesAndFollowsRefresh)
{
    // The server adds the session cookie only for /cookie, and the refresh element sends the
    // browser on to /next after no delay.
    mPages["/cookie"] = "<meta http-equiv=refresh content='0;url=/next'>";
    mPages["/next"]   = "<p>";
    Load("/cookie");
    // A second pump covers the refresh navigation.
    ASSERT_TRUE(WebBrowserStandIn::PumpUntilIdle());
    wchar_t location[_BROWSER_LOCATION_CHARS];
    EXPECT_TRUE(QueryBrowserLocation(mSite, location, _BROWSER_LOCATION_CHARS));
    EXPECT_EQ(mServer.WideUrl("/next"), location);

    wchar_t cookie[256] = L"";
    DWORD size = 256;
    // Reads the cookie back from the WinINet store by name for the server's root address.
    EXPECT_TRUE(InternetGetCookieExW(mServer.WideUrl("/").c_str(), L"session", cookie, &size, 0, nullptr));
    EXPECT_NE(nullptr, wcsstr(cookie, L"abc123"));
}

// The page's own calls through window.external, message boxes, context menu
// and script errors, with the options as web windows set them and as made.
TEST_F(BrowserHostTest, PageScriptsMeetTheHostAnswers)
{
    // Markup read by the WebBrowserStandIn control as page actions: external calls, an alert, a
    // context menu and a script error, in this order.
    mPages["/page"] =
        "<external name=ismc get>"
        "<external name=getGsName text='Hero'>"
        "<external name=consoleMsg number=5>"
        "<external name=nosuch>"
        "<alert text=hi><contextmenu><scripterror>"
        "<external name=getNewMsg>";
    struct Case
    {
        uintptr_t mMessages, mContextMenu;
        const wchar_t* mAlert;
        const wchar_t* mMenu;
    } cases[] = {
        {0, 0, L"alert hi suppressed", L"contextmenu suppressed"},
        {1, 1, L"alert hi shown", L"contextmenu shown"},
    };
    ASSERT_NE(nullptr, Embed());
    for (const Case& item : cases)
    {
        WebBrowserSite::SetOption(mSite, L'm', item.mMessages);
        WebBrowserSite::SetOption(mSite, L'c', item.mContextMenu);
        WebBrowserStandIn_ClearJournal();
        sReceived.clear();
        Load("/page");

        EXPECT_TRUE(JournalHas(L"external ismc ids 0x1 invoke 0x0 result bool true"));
        EXPECT_TRUE(JournalHas(L"external getGsName ids 0x1 invoke 0x0 result empty"));
        // consoleMsg given a number is refused with E_UNEXPECTED, as in the direct call table, and
        // posts nothing.
        EXPECT_TRUE(JournalHas(L"external consoleMsg ids 0x1 invoke 0x8000ffff result empty"));
        // An unknown name fails at name lookup with DISP_E_UNKNOWNNAME, so it is never invoked.
        EXPECT_TRUE(JournalHas(L"external nosuch name error 0x80020006"));
        EXPECT_TRUE(JournalHas(item.mAlert));
        EXPECT_TRUE(JournalHas(item.mMenu));
        EXPECT_TRUE(JournalHas(L"scripterror scripts go on"));

        std::vector<Received> toTop;
        for (const Received& received : sReceived)
            if (received.mWindow == mTop)
                toTop.push_back(received);
        // Only getGsName and getNewMsg post to the top-level window, whichever options are set.
        ASSERT_EQ(2u, toTop.size());
        EXPECT_EQ(_WM_EXTERNAL_NAME, toTop[0].mMessage);
        EXPECT_EQ(L"Hero", toTop[0].mText);
        EXPECT_EQ(1, toTop[0].mLParam);
        EXPECT_EQ(_WM_EXTERNAL_NEW_MESSAGE, toTop[1].mMessage);
    }
}

// ---------------------------------------------------------------------------
// Parameters of the page

struct Pair
{
    std::wstring mName, mValue;
    bool operator==(const Pair& other) const { return mName == other.mName && mValue == other.mValue; }
};

std::ostream& operator<<(std::ostream& stream, const Pair& pair)
{
    // Each wide character is narrowed to one char and the value is cut to 40 characters, which
    // keeps failure output short; only ASCII prints faithfully.
    std::string name(pair.mName.begin(), pair.mName.end()), value(pair.mValue.begin(), pair.mValue.end());
    return stream << "(" << name << ", " << value.substr(0, 40) << ")";
}

// The test server's pages are on the publisher's sites (127.0.0.1 only).
PublisherSites TestServerSites()
{
    PublisherSites sites;
    sites.AddAddress(StringPtr(L"http://127.0.0.1/"));
    return sites;
}

// Reads the parameters from elements with the given tag and copies them into comparable pairs;
// count gets the function's result, and cut and the sites are passed through unchanged.
std::vector<Pair> ReadPairs(WebBrowserSite* site, _dword* count = nullptr, bool* cut = nullptr,
                            const PublisherSites& sites = TestServerSites())
{
    Array<PageParam> params;
    _dword added = ReadPageGameParams(site, L"param", sites, params, cut);
    if (count != nullptr)
        *count = added;
    std::vector<Pair> pairs;
    for (_dword i = 0; i < params.GetLength(); i++)
        pairs.push_back({params[i].mName.Get(), params[i].mValue.Get()});
    return pairs;
}

TEST_F(BrowserHostTest, ParamsAreReadAsWholePairs)
{
    // Markup covering a different element, names and values padded with spaces and tabs, a
    // nameless element, a missing value, an entity-encoded newline, an upper-case tag and an empty
    // value.
    mPages["/page"] =
        "<param name=param1 value='tickurl=http://t/'>"
        "<object name=notparam value=x>"
        "<param name=' \tparamGame\t ' value='  abc '>"
        "<param value=nameless>"
        "<param name=novalue>"
        "<param name=paramEvil value='x&#10;libmd5&#10;0000'>"
        "<PARAM name=libmd5 value=0123abcd>"
        "<param name=empty value=''>";
    Load("/page");
    _dword count = 0;
    std::vector<Pair> pairs = ReadPairs(mSite, &count);
    // Names and values are trimmed, the nameless element is skipped, a missing value reads as
    // empty, and the encoded newlines stay inside one value, so "libmd5" in that value does not
    // become a pair of its own.
    std::vector<Pair> expected = {
        {L"param1", L"tickurl=http://t/"},
        {L"paramGame", L"abc"},
        {L"novalue", L""},
        {L"paramEvil", L"x\nlibmd5\n0000"},
        {L"libmd5", L"0123abcd"},
        {L"empty", L""},
    };
    EXPECT_EQ(expected, pairs);
    // The result matches the number of pairs stored.
    EXPECT_EQ(expected.size(), count);
}

TEST_F(BrowserHostTest, ParamsComeFromTheFirstFiveFramesOfTheGamePagesOwnSite)
{
    std::string port = std::to_string(mServer.Port());
    std::string page = "<param name=main value=0>";
    // Seven frames, /frame0 to /frame6; only the first five are read, so f5 and f6 never appear.
    for (int i = 0; i < 7; i++)
    {
        std::string path = "/frame" + std::to_string(i);
        mPages[path] = "<param name=f" + std::to_string(i) + " value=" + std::to_string(i) + ">";
        // The first frame comes from another host, as an advertiser's would.
        std::string host = i == 0 ? "http://localhost:" + port : "";
        page += "<iframe src='" + host + path + "'>";
    }
    // The advertiser's frame holds a frame of the game's own site: it is not
    // reached either.
    mPages["/frame0"] += "<param name=tickurl value=http://ads/><iframe src='http://127.0.0.1:" + port + "/inner'>";
    mPages["/inner"] = "<param name=host value=ads.example>";
    mPages["/frame1"] += "<iframe src=/nested>";
    mPages["/nested"] = "<param name=nested value=n>";
    mPages["/page"]   = page + "<param name=last value=9>";
    Load("/page");

    // The page's own parameters come first, including "last" after the frames, then each frame in
    // order, with a frame's nested frames read right after it (f1, then nested); /frame0 on
    // localhost gives nothing, and neither does the frame inside it.
    std::vector<Pair> expected = {
        {L"main", L"0"}, {L"last", L"9"}, {L"f1", L"1"}, {L"nested", L"n"},
        {L"f2", L"2"},   {L"f3", L"3"},   {L"f4", L"4"},
    };
    EXPECT_EQ(expected, ReadPairs(mSite));
}

// Frames on the publisher's sites give parameters at any depth and whatever
// their port, reached through their own browser; a frame of another site
// gives none, nor do the frames inside it, even those of the publisher's
// sites; a frame does not give again a key the page gave; a page off the
// sites gives nothing at all.
TEST_F(BrowserHostTest, ParamsComeOnlyFromDocumentsOnThePublishersSites)
{
    TavroTest::TestHttpServer otherPort;
    std::string port = std::to_string(mServer.Port());
    // A second server on the same host but another port, reached as a frame of the page, so it
    // counts as the publisher's site.
    ASSERT_TRUE(otherPort.Start([port](const TavroTest::HttpRequest&) {
        TavroTest::HttpResponse response;
        response.close = true;
        response.body = "<param name=libmd5 value=frame><param name=param value=host=frame>"
                        "<param name=param value=server=7><param name=liburl value=u>"
                        "<iframe src='http://127.0.0.1:" + port + "/deep'>";
        return response;
    }));
    mPages["/page"] = "<param name=libmd5 value=top><param name=param value=host=top>"
                      "<iframe src='http://localhost:" + port + "/ad'>"
                      "<iframe src='" + otherPort.Url("/game") + "'>";
    mPages["/ad"] = "<param name=ad value=1><iframe src='http://127.0.0.1:" + port + "/inner'>";
    mPages["/inner"] = "<param name=inner value=1>";
    mPages["/deep"] = "<param name=deep value=1>";
    Load("/page");

    // From the frame, libmd5 and the "host" key are dropped because the page already gave them,
    // server=7 and liburl are new, and deep comes from the frame's own nested frame; /ad on
    // localhost gives nothing, nor does /inner inside it.
    std::vector<Pair> expected = {
        {L"libmd5", L"top"}, {L"param", L"host=top"}, {L"param", L"server=7"}, {L"liburl", L"u"}, {L"deep", L"1"},
    };
    EXPECT_EQ(expected, ReadPairs(mSite));

    PublisherSites otherSite;
    otherSite.AddAddress(StringPtr(L"http://localhost/"));
    EXPECT_TRUE(ReadPairs(mSite, nullptr, nullptr, otherSite).empty());
    EXPECT_TRUE(ReadPairs(mSite, nullptr, nullptr, PublisherSites()).empty());
}

TEST(PageParamKeyTest, TheKeyIsTheGameParametersName)
{
    struct Case
    {
        const wchar_t* mName;
        const wchar_t* mValue;
        const wchar_t* mKey;
    } cases[] = {
        {L"param", L"host=a=b", L"host"},
        {L"paramGame", L"tickurl=http://t/?x=1", L"tickurl"},
        {L"paramGame", L"abc", L"paramGame"},
        {L"param", L"=v", L""},
        {L"liburl", L"http://h/l?v=1", L"liburl"},
        {L"Param", L"host=a", L"Param"},
    };
    for (const Case& item : cases)
    {
        PageParam pair;
        pair.mName = String(item.mName);
        pair.mValue = String(item.mValue);
        String key = GetPageParamKey(pair);
        EXPECT_EQ(std::wstring(item.mKey), std::wstring(key.Get(), key.Length())) << item.mName << L" " << item.mValue;
    }
}

// No pair is cut at the limit of the collected text: the first that does not
// fit ends the reading.
TEST_F(BrowserHostTest, ParamsStopWholeAtTheTextLimit)
{
    // Each pair costs name + 1 + value + 1 characters: a takes 3003 and b brings the total to
    // 6006, c would need 9009, past 8191, so reading ends there and d is not read even though it
    // would fit.
    std::string big(3000, 'v');
    mPages["/page"] = "<param name=a value=" + big + "><param name=b value=" + big + "><param name=c value=" + big +
                      "><param name=d value=1>";
    Load("/page");
    bool cut = false;
    std::vector<Pair> pairs = ReadPairs(mSite, nullptr, &cut);
    ASSERT_EQ(2u, pairs.size());
    EXPECT_EQ((Pair{L"a", Wide(big)}), pairs[0]);
    EXPECT_EQ((Pair{L"b", Wide(big)}), pairs[1]);
    EXPECT_TRUE(cut);

    // Exactly filling the limit still fits: name 1 + 1 + value + 1 = 8191.
    std::string fill(8188, 'w');
    mPages["/full"] = "<param name=x value=" + fill + "><param name=y value=1>";
    Load("/full");
    // x fills the limit exactly, and y needs 4 more characters, so it is left out and cut is set.
    EXPECT_EQ((std::vector<Pair>{{L"x", Wide(fill)}}), ReadPairs(mSite, nullptr, &cut));
    EXPECT_TRUE(cut);

    mPages["/fits"] = "<param name=x value=" + fill + ">";
    Load("/fits");
    EXPECT_EQ((std::vector<Pair>{{L"x", Wide(fill)}}), ReadPairs(mSite, nullptr, &cut));
    // The same call with nothing left over writes false to cut, even though it was true before.
    EXPECT_FALSE(cut);
}

TEST_F(BrowserHostTest, NoParamsWithoutPage)
{
    // A null site reads nothing, and so does a site that has not loaded any page.
    EXPECT_TRUE(ReadPairs(nullptr).empty());
    ASSERT_NE(nullptr, Embed());
    EXPECT_TRUE(ReadPairs(mSite).empty());
}

} // namespace
