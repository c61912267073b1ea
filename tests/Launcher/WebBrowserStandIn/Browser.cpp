// The stand-in control: OLE embedding, IWebBrowser2, the DWebBrowserEvents2
// connection point, and navigations run as posted steps.
#include "Browser.h"

#include <docobj.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <initguid.h>    // CGID_DocHostCommandHandler is defined here, not in a library
#include <mshtmhst.h>
#include <ocidl.h>
#include <olectl.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BrowserBase.h"
#include "Document.h"
#include "Page.h"
#include "PageView.h"
#include "Support/StandInOleObject.h"

namespace WebBrowserStandIn
{

namespace
{

// Declared ahead because each Step holds a Browser pointer and the step procedures come before the
// class body.
class Browser;

// ---------------------------------------------------------------------------
// Steps: navigation work posted to a message-only window of the UI thread.

enum Stage
{
    _STAGE_BEGIN,       // BeforeNavigate2, fetch, NavigateComplete2 or NavigateError
    _STAGE_SCRIPTS,     // BeforeScriptExecute, markers, the frames
    _STAGE_COMPLETE,    // DocumentComplete
    _STAGE_REFRESH,     // the page's meta refresh
};

// Steps are copied into sSteps or sTimedSteps. The browser pointer carries one reference, taken in
// Browser::Post and dropped by ReleaseStep after the step runs, so a browser stays alive while any
// of its steps waits.
struct Step
{
    Browser* browser;    // holds a reference while the step waits
    // Browser::Run compares this with the browser's current mSerial and skips the step when they
    // differ. A newer navigation or Stop therefore turns older waiting steps into no-ops, though
    // they are still released.
    unsigned serial;     // the navigation it belongs to
    Stage stage;
    // For a begin step this is the address to load; for a refresh step it is the refresh target;
    // otherwise it is the page's address.
    std::wstring url;
};

// The message carries no data: each one pops a single step from the front of sSteps, so one
// message is posted for every queued step.
const UINT _WM_STEP = WM_APP + 1;

// Immediate steps run first in, first out; delayed steps wait in sTimedSteps under the id of the
// timer that will run them.
std::deque<Step> sSteps;
std::map<UINT_PTR, Step> sTimedSteps;
// Each delayed step gets a fresh timer id, starting at 1. The id is both the SetTimer event id and
// the key into sTimedSteps.
UINT_PTR sNextTimer = 1;
// Created lazily by StepWindow, on the thread of the first call to Post.
HWND sStepWindow = nullptr;

// Defined after Browser, because they need its full definition.
void RunStep(const Step& step);
void ReleaseStep(const Step& step);

LRESULT CALLBACK StepProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The emptiness check keeps a stray _WM_STEP from reading an empty queue.
    if (message == _WM_STEP && !sSteps.empty())
    {
        // Copied and popped before running, because RunStep can post new steps and change sSteps.
        // The reference is dropped only after Run returns, so the browser exists throughout the
        // step.
        Step step = sSteps.front();
        sSteps.pop_front();
        RunStep(step);
        ReleaseStep(step);
        return 0;
    }
    if (message == WM_TIMER)
    {
        // Windows timers repeat, so killing the timer first makes each delayed step run once.
        KillTimer(window, wParam);
        auto found = sTimedSteps.find(wParam);
        // An unknown id has no step and no reference to release.
        if (found == sTimedSteps.end())
            return 0;
        // Copied and erased before running, since a refresh step starts a navigation that can add
        // entries to sTimedSteps.
        Step step = found->second;
        sTimedSteps.erase(found);
        RunStep(step);
        ReleaseStep(step);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// On the first call this registers the class and creates a message-only window (HWND_MESSAGE),
// which receives posted messages and timers but is never shown. Later calls return the cached
// handle; if creation failed, the next call tries again.
HWND StepWindow()
{
    if (sStepWindow == nullptr)
    {
        WNDCLASSW windowClass     = {};
        windowClass.lpfnWndProc   = StepProc;
        windowClass.hInstance     = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"WebBrowserStandIn Steps";
        RegisterClassW(&windowClass);
        sStepWindow = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      windowClass.hInstance, nullptr);
    }
    return sStepWindow;
}

// ---------------------------------------------------------------------------
// The control's windows: three nested children, each filling its parent; the
// innermost (the document's window) draws the page.

const wchar_t* const sWindowClasses[] = {
    L"WebBrowserStandIn Embedding",
    L"WebBrowserStandIn View",
    L"WebBrowserStandIn Document",
};

// On WM_SIZE, LOWORD and HIWORD of lParam are the new client width and height. Sizing the outer
// window sizes its child, whose own WM_SIZE sizes the next one, so one resize reaches the document
// window.
LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SIZE)
    {
        HWND child = GetWindow(window, GW_CHILD);
        if (child != nullptr)
            MoveWindow(child, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Builds the three nested windows and returns the outer one, or null when the outer one cannot be
// created. Only the outer window takes the rect's position; the inner ones sit at (0,0) with the
// same size. Example: rect {10,20,110,70} gives the outer window at (10,20), 100 x 50, with the
// view and the document at (0,0), 100 x 50. If an inner window fails, the chain stops but the
// outer window is still returned.
HWND CreateControlWindows(HWND parent, const RECT& rect)
{
    HWND outer = nullptr;
    for (const wchar_t* className : sWindowClasses)
    {
        // A pointer comparison with the array element picks out the innermost class, which gets
        // DocumentProc instead of ControlProc.
        bool document = className == sWindowClasses[2];
        WNDCLASSW windowClass     = {};
        windowClass.lpfnWndProc   = document ? DocumentProc : ControlProc;
        windowClass.hInstance     = GetModuleHandleW(nullptr);
        windowClass.hCursor       = LoadCursor(nullptr, IDC_ARROW);
        windowClass.lpszClassName = className;
        // This runs for each creation. A class already registered makes RegisterClassW fail, and
        // CreateWindowExW uses the existing registration.
        RegisterClassW(&windowClass);
        bool first = outer == nullptr;
        HWND window = CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                                      first ? rect.left : 0, first ? rect.top : 0, rect.right - rect.left,
                                      rect.bottom - rect.top, parent, nullptr, windowClass.hInstance, nullptr);
        if (window == nullptr)
            break;
        if (first)
            outer = window;
        // The next window in the loop becomes a child of this one.
        parent = window;
    }
    return outer;
}

// ---------------------------------------------------------------------------
// The DWebBrowserEvents2 connection point.

class EventPoint : public IConnectionPoint
{
public:
    // Lives inside Browser as mEvents. AddRef and Release go to the owner, so its lifetime is the
    // browser's, and mOwner holds no reference of its own.
    explicit EventPoint(IConnectionPointContainer* owner) : mOwner(owner) {}

    // Drops the references that Advise took on every sink still connected.
    ~EventPoint()
    {
        for (auto& sink : mSinks)
            sink.second->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint))
        {
            *result = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *result = nullptr;
        return E_NOINTERFACE;
    }
    // Counting through the owner means a caller holding only the connection point keeps the whole
    // browser alive.
    ULONG STDMETHODCALLTYPE AddRef() override { return mOwner->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return mOwner->Release(); }

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override
    {
        *iid = DIID_DWebBrowserEvents2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
        *container = mOwner;
        mOwner->AddRef();
        return S_OK;
    }
    // The sink is asked for DWebBrowserEvents2 first, then plain IDispatch. The reference that
    // QueryInterface adds is kept in mSinks until Unadvise or destruction. Cookies start at 1 and
    // increase.
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override
    {
        IDispatch* events = nullptr;
        if (sink == nullptr || cookie == nullptr)
            return E_POINTER;
        if (FAILED(sink->QueryInterface(DIID_DWebBrowserEvents2, (void**) &events)) &&
            FAILED(sink->QueryInterface(IID_IDispatch, (void**) &events)))
            return CONNECT_E_CANNOTCONNECT;
        *cookie = mNextCookie++;
        mSinks.emplace_back(*cookie, events);
        Note(L"advise %lu", *cookie);
        return S_OK;
    }
    // An unknown cookie, or a second Unadvise of the same one, returns CONNECT_E_NOCONNECTION.
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override
    {
        for (auto sink = mSinks.begin(); sink != mSinks.end(); ++sink)
        {
            if (sink->first == cookie)
            {
                IDispatch* events = sink->second;
                // The entry is erased before Release, so mSinks is already consistent if the
                // release destroys the sink and that re-enters this object.
                mSinks.erase(sink);
                events->Release();
                Note(L"unadvise %lu", cookie);
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    // Invokes the event on every sink still connected when its turn comes.
    void InvokeSinks(DISPID event, DISPPARAMS& params)
    {
        // Cookies are copied first because a sink's Invoke may Advise or Unadvise and change
        // mSinks mid-loop. Each cookie is looked up again before its call, so a sink that left is
        // skipped and one added during the event is not called this time.
        std::vector<DWORD> cookies;
        for (auto& sink : mSinks)
            cookies.push_back(sink.first);
        Note(L"event %ld sinks %u", event, (unsigned) cookies.size());
        for (DWORD cookie : cookies)
        {
            for (auto& sink : mSinks)
            {
                if (sink.first == cookie)
                {
                    // The sink's return value, result and exception are ignored, so a failing sink
                    // does not stop the others.
                    sink.second->Invoke(event, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                                        nullptr, nullptr);
                    break;
                }
            }
        }
    }

    // An event with the arguments (browser, URL).
    void Fire(DISPID event, IDispatch* source, const std::wstring& url)
    {
        // DISPPARAMS lists arguments right to left, so index 0 holds the last one.
        VARIANT arguments[2];    // reversed: URL, then the browser
        VariantInit(&arguments[0]);
        arguments[0].vt      = VT_BSTR;
        arguments[0].bstrVal = SysAllocString(url.c_str());
        VariantInit(&arguments[1]);
        arguments[1].vt       = VT_DISPATCH;
        // The browser pointer is passed without AddRef, and only arguments[0] is cleared
        // afterwards, so source is not released either.
        arguments[1].pdispVal = source;
        DISPPARAMS params     = {arguments, nullptr, 2, 0};
        InvokeSinks(event, params);
        VariantClear(&arguments[0]);
    }

    // NavigateError as the control fires it: (browser, URL, frame name,
    // status, cancel), the middle three by reference; the page's own error
    // comes from the browser, a frame's from no browser of the page.
    // True when a sink cancelled the control's own error page.
    bool FireError(IDispatch* source, const std::wstring& url, long status)
    {
        // The by-reference values live on this frame only for the InvokeSinks call. A sink cancels
        // by writing through pboolVal into cancel.
        VARIANT urlValue, frameValue, statusValue;
        VariantInit(&urlValue);
        urlValue.vt = VT_BSTR;
        urlValue.bstrVal = SysAllocString(url.c_str());
        VariantInit(&frameValue);
        frameValue.vt = VT_BSTR;
        // The frame name is always sent as an empty string.
        frameValue.bstrVal = SysAllocString(L"");
        VariantInit(&statusValue);
        statusValue.vt = VT_I4;
        statusValue.lVal = status;
        VARIANT_BOOL cancel = VARIANT_FALSE;
        VARIANT arguments[5];    // reversed: cancel, status, frame name, URL, browser
        for (VARIANT& argument : arguments)
            VariantInit(&argument);
        arguments[0].vt = VT_BYREF | VT_BOOL;
        arguments[0].pboolVal = &cancel;
        arguments[1].vt = VT_BYREF | VT_VARIANT;
        arguments[1].pvarVal = &statusValue;
        arguments[2].vt = VT_BYREF | VT_VARIANT;
        arguments[2].pvarVal = &frameValue;
        arguments[3].vt = VT_BYREF | VT_VARIANT;
        arguments[3].pvarVal = &urlValue;
        // For a frame's error, source is null, which gives a VT_DISPATCH argument holding no
        // object.
        arguments[4].vt = VT_DISPATCH;
        arguments[4].pdispVal = source;
        DISPPARAMS params = {arguments, nullptr, 5, 0};
        InvokeSinks(DISPID_NAVIGATEERROR, params);
        // Frees the two strings this method allocated; the status is a VT_I4 and owns nothing.
        VariantClear(&urlValue);
        VariantClear(&frameValue);
        if (cancel != VARIANT_FALSE)
            Note(L"error page cancelled");
        return cancel != VARIANT_FALSE;
    }

private:
    IConnectionPointContainer* mOwner;
    std::vector<std::pair<DWORD, IDispatch*>> mSinks;
    DWORD mNextCookie = 1;
};

// Describes a result variant for the journal.
std::wstring Describe(const VARIANT& value)
{
    // The buffer holds 64 wide characters. Examples: VT_I4 7 gives "i4 7", a true VT_BOOL gives
    // "bool true", and an unlisted type gives "vt " followed by its type number.
    wchar_t text[64];
    switch (value.vt)
    {
    case VT_EMPTY: return L"empty";
    case VT_BOOL: return value.boolVal != VARIANT_FALSE ? L"bool true" : L"bool false";
    case VT_I4:
        swprintf(text, 64, L"i4 %ld", value.lVal);
        return text;
    // A null BSTR is journaled as empty text.
    case VT_BSTR: return std::wstring(L"text ") + (value.bstrVal != nullptr ? value.bstrVal : L"");
    default:
        swprintf(text, 64, L"vt %u", value.vt);
        return text;
    }
}

// Asks a COM object for an interface; null when it has none.
template <typename Interface>
Interface* Ask(IUnknown* object, REFIID iid)
{
    // Any non-null result carries a reference the caller must Release; a failed query always
    // yields null.
    Interface* result = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(iid, (void**) &result)))
        return nullptr;
    return result;
}

// ---------------------------------------------------------------------------
// The control.

class Browser : public BrowserBase,
                public StandInOleObject,
                public IOleInPlaceObject,
                public IOleInPlaceActiveObject,
                public IConnectionPointContainer
{
public:
    // mEvents receives this as its container. sLiveObjects goes up here and down in the
    // destructor, so it counts browsers not yet freed.
    Browser() : mEvents(this) { sLiveObjects++; }

    // Destroys the windows if they are still up and drops the reference SetClientSite took.
    ~Browser()
    {
        if (mWindow != nullptr)
            DestroyWindow(mWindow);
        if (mClientSite != nullptr)
            mClientSite->Release();
        sLiveObjects--;
        Note(L"freed");
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        // IUnknown and IOleObject give the same pointer, which is the object's identity.
        // ReleaseStep and CreateBrowser release through that same cast.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleObject))
            *result = static_cast<IOleObject*>(this);
        else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IWebBrowser) ||
                 IsEqualIID(iid, IID_IWebBrowserApp) || IsEqualIID(iid, IID_IWebBrowser2))
            *result = static_cast<IWebBrowser2*>(this);
        else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceObject))
            *result = static_cast<IOleInPlaceObject*>(this);
        else if (IsEqualIID(iid, IID_IOleInPlaceActiveObject))
            *result = static_cast<IOleInPlaceActiveObject*>(this);
        else if (IsEqualIID(iid, IID_IConnectionPointContainer))
            *result = static_cast<IConnectionPointContainer*>(this);
        else
        {
            *result = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STANDIN_COUNTED_REFERENCES

    // IOleObject (what StandInOleObject leaves)
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override
    {
        Note(site != nullptr ? L"client site set" : L"client site removed");
        if (site != nullptr)
            site->AddRef();
        if (mClientSite != nullptr)
            mClientSite->Release();
        mClientSite = site;
        return S_OK;
    }
    // Returns S_OK with null when no site is set.
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override
    {
        *site = mClientSite;
        if (mClientSite != nullptr)
            mClientSite->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR container, LPCOLESTR object) override
    {
        Note(L"host names %ls / %ls", container != nullptr ? container : L"(null)",
             object != nullptr ? object : L"(null)");
        return S_OK;
    }
    // Every option is treated alike: the windows are torn down and the site is told. The client
    // site itself stays set.
    HRESULT STDMETHODCALLTYPE Close(DWORD option) override
    {
        Note(L"close %lu", option);
        InPlaceDeactivate();
        return S_OK;
    }
    // HIDE only hides existing windows. SHOW, INPLACEACTIVATE and UIACTIVATE show existing windows
    // or, the first time, activate with the passed site (falling back to the stored one). Any
    // other verb returns E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent,
                                     LPCRECT rect) override
    {
        Note(L"verb %ld", verb);
        if (verb == OLEIVERB_HIDE)
        {
            if (mWindow != nullptr)
                ShowWindow(mWindow, SW_HIDE);
            return S_OK;
        }
        if (verb != OLEIVERB_SHOW && verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_UIACTIVATE)
            return E_NOTIMPL;
        if (mWindow != nullptr)
        {
            ShowWindow(mWindow, SW_SHOW);
            return S_OK;
        }
        return Activate(site != nullptr ? site : mClientSite, parent, rect);
    }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* id) override
    {
        *id = CLSID_WebBrowser;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override
    {
        *status = OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST;
        return S_OK;
    }

    // IOleWindow (of both in-place interfaces)
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        *window = mWindow;
        // Fails before activation and after in-place deactivation, when mWindow is null.
        return mWindow != nullptr ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceObject
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override
    {
        // A second call does nothing, since the window is already gone; the site hears
        // OnInPlaceDeactivate once per activation.
        if (mWindow == nullptr)
            return S_OK;
        DestroyWindow(mWindow);
        mWindow = nullptr;
        IOleInPlaceSite* place = Ask<IOleInPlaceSite>(mClientSite, IID_IOleInPlaceSite);
        if (place != nullptr)
        {
            place->OnInPlaceDeactivate();
            place->Release();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UIDeactivate() override { return S_OK; }
    // Only the position is used; the clip rectangle is checked for null and otherwise ignored.
    // Example: position {5,5,105,55} gives Move(5, 5, 100, 50).
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT clip) override
    {
        if (position == nullptr || clip == nullptr)
            return E_POINTER;
        Note(L"rects %ld %ld %ld %ld", position->left, position->top, position->right, position->bottom);
        Move(position->left, position->top, position->right - position->left, position->bottom - position->top);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }

    // IOleInPlaceActiveObject: keys go to the host first.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message) override
    {
        // Only key-down messages are offered to the host, with no command group. S_OK means the
        // host took the key; any other answer, failures included, returns S_FALSE so the page
        // keeps it.
        if (message == nullptr || message->message != WM_KEYDOWN)
            return S_FALSE;
        IDocHostUIHandler* host = Ask<IDocHostUIHandler>(mClientSite, IID_IDocHostUIHandler);
        HRESULT answer = host != nullptr ? host->TranslateAccelerator(message, nullptr, 0) : S_FALSE;
        if (host != nullptr)
            host->Release();
        Note(L"key 0x%x %ls", (unsigned) message->wParam, answer == S_OK ? L"host" : L"page");
        return answer == S_OK ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        *point = nullptr;
        // Only the DWebBrowserEvents2 point exists. The AddRef on the browser matches the count
        // the point's own methods forward to.
        if (!IsEqualIID(iid, DIID_DWebBrowserEvents2))
            return CONNECT_E_NOCONNECTION;
        *point = &mEvents;
        AddRef();
        return S_OK;
    }

    // IWebBrowser2
    HRESULT STDMETHODCALLTYPE Navigate(BSTR url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override
    {
        // The flags, target frame, post data and headers arguments are ignored.
        return Start(L"navigate", url);
    }
    HRESULT STDMETHODCALLTYPE Navigate2(VARIANT* url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override
    {
        // Only BSTR addresses are accepted; any other variant type returns E_INVALIDARG.
        if (url == nullptr || url->vt != VT_BSTR)
            return E_INVALIDARG;
        return Start(L"navigate", url->bstrVal);
    }
    HRESULT STDMETHODCALLTYPE Refresh() override
    {
        // Before any navigation there is nothing to refresh. Otherwise it reloads mLocation, which
        // is the last loaded page's address or the last failed request.
        return mLocation.empty() ? S_OK : Start(L"refresh", mLocation.c_str());
    }
    HRESULT STDMETHODCALLTYPE Refresh2(VARIANT*) override { return Refresh(); }
    HRESULT STDMETHODCALLTYPE Stop() override
    {
        // Bumping the serial turns waiting steps into no-ops. The state becomes complete without
        // firing any event; when not loading, Stop changes nothing.
        Note(L"stop");
        if (mReady == READYSTATE_LOADING || mReady == READYSTATE_INTERACTIVE)
        {
            mSerial++;
            mReady = READYSTATE_COMPLETE;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Document(IDispatch** document) override
    {
        *document = CreateDocument(mPage);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* url) override
    {
        *url = SysAllocString(mLocation.c_str());
        return *url != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_ReadyState(READYSTATE* state) override
    {
        *state = mReady;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Busy(VARIANT_BOOL* busy) override
    {
        *busy = mReady == READYSTATE_LOADING ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // These return the values last stored by Move or Activate, even when there is no window.
    HRESULT STDMETHODCALLTYPE get_Left(LONG* value) override { return Get(mLeft, value); }
    HRESULT STDMETHODCALLTYPE get_Top(LONG* value) override { return Get(mTop, value); }
    HRESULT STDMETHODCALLTYPE get_Width(LONG* value) override { return Get(mWidth, value); }
    HRESULT STDMETHODCALLTYPE get_Height(LONG* value) override { return Get(mHeight, value); }
    // Each setter keeps the other three values and goes through Move.
    HRESULT STDMETHODCALLTYPE put_Left(LONG value) override { return Move(value, mTop, mWidth, mHeight); }
    HRESULT STDMETHODCALLTYPE put_Top(LONG value) override { return Move(mLeft, value, mWidth, mHeight); }
    HRESULT STDMETHODCALLTYPE put_Width(LONG value) override { return Move(mLeft, mTop, value, mHeight); }
    HRESULT STDMETHODCALLTYPE put_Height(LONG value) override { return Move(mLeft, mTop, mWidth, value); }

    // Steps
    void Run(const Step& step)
    {
        // A step from a replaced navigation is dropped here. A refresh step calls Start, which
        // itself bumps the serial.
        if (step.serial != mSerial)
            return;
        switch (step.stage)
        {
        case _STAGE_BEGIN: Begin(step); break;
        case _STAGE_SCRIPTS: Scripts(step); break;
        case _STAGE_COMPLETE: Complete(step); break;
        case _STAGE_REFRESH: Start(L"meta refresh", step.url.c_str()); break;
        }
    }

private:
    static HRESULT Get(LONG field, LONG* value)
    {
        *value = field;
        return S_OK;
    }

    // The values are stored even without a window; the window, if any, moves within its parent.
    // Activate later overwrites them with its own rectangle.
    HRESULT Move(LONG left, LONG top, LONG width, LONG height)
    {
        mLeft   = left;
        mTop    = top;
        mWidth  = width;
        mHeight = height;
        if (mWindow != nullptr)
            MoveWindow(mWindow, left, top, width, height, TRUE);
        return S_OK;
    }

    HWND DocumentWindow() const
    {
        // Follows first children from the outer window to the view and then to the document; null
        // when any level is missing.
        HWND view = mWindow != nullptr ? ::GetWindow(mWindow, GW_CHILD) : nullptr;
        return view != nullptr ? ::GetWindow(view, GW_CHILD) : nullptr;
    }

    // The site must answer S_OK to CanInPlaceActivate; otherwise the result is E_FAIL with no
    // windows. The windows go into the site's window, else the DoVerb parent, at the DoVerb rect,
    // else the site's position. The result is E_FAIL when window creation failed, even after the
    // site was told of activation. A site without IOleInPlaceSite gives E_UNEXPECTED.
    HRESULT Activate(IOleClientSite* site, HWND parent, LPCRECT rect)
    {
        IOleInPlaceSite* place = Ask<IOleInPlaceSite>(site, IID_IOleInPlaceSite);
        if (place == nullptr)
            return E_UNEXPECTED;
        HRESULT result = place->CanInPlaceActivate();
        if (result == S_OK)
        {
            place->OnInPlaceActivate();
            HWND siteWindow = nullptr;
            place->GetWindow(&siteWindow);
            IOleInPlaceFrame* frame     = nullptr;
            IOleInPlaceUIWindow* uiWindow = nullptr;
            RECT position = {}, clip = {};
            OLEINPLACEFRAMEINFO info = {};
            info.cb = sizeof(info);
            // The result is not checked; if the call fails, position stays zeroed and the frame
            // pointers stay null.
            place->GetWindowContext(&frame, &uiWindow, &position, &clip, &info);
            RECT area = rect != nullptr ? *rect : position;
            mWindow = CreateControlWindows(siteWindow != nullptr ? siteWindow : parent, area);
            Note(L"activated %ls", mWindow != nullptr ? L"with windows" : L"without window");
            mLeft   = area.left;
            mTop    = area.top;
            mWidth  = area.right - area.left;
            mHeight = area.bottom - area.top;
            place->OnUIActivate();
            if (frame != nullptr)
            {
                // Registering as the active object gives the frame this object's
                // TranslateAccelerator.
                frame->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), L"WebBrowserStandIn");
                frame->Release();
            }
            if (uiWindow != nullptr)
                uiWindow->Release();
            if (site != nullptr)
                site->ShowObject();
            result = mWindow != nullptr ? S_OK : E_FAIL;
        }
        else
            result = E_FAIL;
        place->Release();
        return result;
    }

    HRESULT Start(const wchar_t* why, const wchar_t* url)
    {
        // Every navigation, refresh and meta refresh enters here. A null URL becomes empty, and
        // the answer is always S_OK.
        Note(L"%ls %ls", why, url != nullptr ? url : L"");
        // Example: two Navigate calls in a row set the serial to 1, then 2. The first begin step
        // sees 1, which no longer matches 2, and is skipped, so only the second navigation fires
        // events.
        mSerial++;
        mReady = READYSTATE_LOADING;
        Post(_STAGE_BEGIN, url != nullptr ? url : L"");
        return S_OK;
    }

    void Post(Stage stage, const std::wstring& url, int delayMs = -1)
    {
        // This reference is the one ReleaseStep drops after the step has run.
        AddRef();
        Step step = {this, mSerial, stage, url};
        // A negative delay queues the step with a posted message. Zero or more uses a timer: for
        // example, a two-second refresh gives a 2000 ms timer.
        if (delayMs < 0)
        {
            sSteps.push_back(step);
            PostMessageW(StepWindow(), _WM_STEP, 0, 0);
            return;
        }
        UINT_PTR timer = sNextTimer++;
        sTimedSteps[timer] = step;
        SetTimer(StepWindow(), timer, (UINT) delayMs, nullptr);
    }

    // Fires the event; false when the navigation was replaced meanwhile.
    bool Fire(DISPID event, const std::wstring& url, unsigned serial)
    {
        // A sink may Navigate or Stop inside the event, which bumps mSerial. Comparing with the
        // step's serial tells the caller to stop.
        mEvents.Fire(event, static_cast<IWebBrowser2*>(this), url);
        return serial == mSerial;
    }

    // The status NavigateError carries: the HTTP status, or the control's
    // code for a resource it could not reach.
    static long ErrorStatus(const Page& page)
    {
        // A status of 0 means no HTTP status came back. Example: 404 is passed as 404, while 0
        // becomes the control's own code.
        return page.status != 0 ? (long) page.status : (long) 0x800C0005;    // INET_E_RESOURCE_NOT_FOUND
    }

    void Begin(const Step& step)
    {
        // BeforeNavigate2 comes first; if a sink replaced the navigation, nothing loads.
        if (!Fire(DISPID_BEFORENAVIGATE2, step.url, step.serial))
            return;
        std::shared_ptr<Page> page = LoadPage(step.url);
        // Checked again after loading, in case the navigation was replaced meanwhile.
        if (step.serial != mSerial)
            return;
        if (!page->loaded)
        {
            // On a failed load the navigation ends at once: the state is complete and the location
            // is the requested URL. mPage keeps the previous page, and no NavigateComplete2 or
            // DocumentComplete fires.
            mReady    = READYSTATE_COMPLETE;
            mLocation = step.url;
            Note(L"error %ls status %lu", step.url.c_str(), page->status);
            // The control's own error page, unless a handler cancelled it.
            if (!mEvents.FireError(static_cast<IWebBrowser2*>(this), step.url, ErrorStatus(*page)))
                ShowPageError(DocumentWindow(), step.url, page->status);
            return;
        }
        // The location comes from the page's own address, which need not equal the requested one.
        mPage     = page;
        mLocation = page->url;
        mReady    = READYSTATE_INTERACTIVE;
        ShowPageText(DocumentWindow(), page->text, page->url);
        if (!Fire(DISPID_NAVIGATECOMPLETE2, mLocation, step.serial))
            return;
        // Host questions are asked after NavigateComplete2, and scripts run only in a later step.
        AskHost();
        Post(_STAGE_SCRIPTS, mLocation);
    }

    void Scripts(const Step& step)
    {
        // mPage was set by Begin of the same serial; otherwise Run would have dropped this step.
        std::shared_ptr<Page> page = mPage;
        if (!Fire(DISPID_BEFORESCRIPTEXECUTE, page->url, step.serial))
            return;
        RunScripts(*page);
        // Frames load depth-first and synchronously within this one step. Loading stops as soon as
        // one of them finds the navigation replaced.
        for (auto& frame : page->frames)
        {
            if (!LoadFrame(*frame, step.serial))
                return;
        }
        Post(_STAGE_COMPLETE, page->url);
    }

    // Each frame fires BeforeNavigate2, NavigateComplete2 and BeforeScriptExecute, runs its
    // scripts, loads its own frames, then fires DocumentComplete; all of these name the top
    // browser. A frame that failed fires only NavigateError, with no browser, and its siblings
    // still load unless the navigation was replaced.
    bool LoadFrame(Page& frame, unsigned serial)
    {
        if (!Fire(DISPID_BEFORENAVIGATE2, frame.url, serial))
            return false;
        if (!frame.loaded)
        {
            mEvents.FireError(nullptr, frame.url, ErrorStatus(frame));
            return serial == mSerial;
        }
        if (!Fire(DISPID_NAVIGATECOMPLETE2, frame.url, serial) ||
            !Fire(DISPID_BEFORESCRIPTEXECUTE, frame.url, serial))
            return false;
        RunScripts(frame);
        for (auto& inner : frame.frames)
        {
            if (!LoadFrame(*inner, serial))
                return false;
        }
        return Fire(DISPID_DOCUMENTCOMPLETE, frame.url, serial);
    }

    void Complete(const Step& step)
    {
        std::shared_ptr<Page> page = mPage;
        // The state is set to complete before DocumentComplete, so sinks already see
        // READYSTATE_COMPLETE.
        mReady = READYSTATE_COMPLETE;
        Note(L"complete %ls", page->url.c_str());
        if (!Fire(DISPID_DOCUMENTCOMPLETE, page->url, step.serial))
            return;
        // A negative refreshSeconds means the page has no refresh; 0 schedules one with a 0 ms
        // timer.
        if (page->refreshSeconds >= 0)
            Post(_STAGE_REFRESH, page->refreshUrl, page->refreshSeconds * 1000);
    }

    // Host information and the ambient download control, as asked at load.
    void AskHost()
    {
        // The answers are only written to the journal; nothing in the control depends on them.
        if (mClientSite == nullptr)
        {
            Note(L"no client site");
            return;
        }
        IDocHostUIHandler* host = Ask<IDocHostUIHandler>(mClientSite, IID_IDocHostUIHandler);
        if (host != nullptr)
        {
            DOCHOSTUIINFO info = {};
            info.cbSize = sizeof(info);
            HRESULT result = host->GetHostInfo(&info);
            Note(L"hostinfo 0x%lx size %lu flags 0x%lx dblclk %lu", (unsigned long) result, info.cbSize,
                 info.dwFlags, info.dwDoubleClick);
            host->Release();
        }
        IDispatch* ambient = Ask<IDispatch>(mClientSite, IID_IDispatch);
        if (ambient != nullptr)
        {
            DISPPARAMS none = {nullptr, nullptr, 0, 0};
            VARIANT value;
            VariantInit(&value);
            HRESULT result = ambient->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, LOCALE_USER_DEFAULT,
                                             DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
            // -1 is journaled when the ambient value is not a VT_I4, for example when the site
            // does not answer the property.
            Note(L"dlcontrol 0x%lx value 0x%lx", (unsigned long) result, value.vt == VT_I4 ? value.lVal : -1L);
            VariantClear(&value);
            ambient->Release();
        }
    }

    void RunScripts(const Page& page)
    {
        if (mClientSite == nullptr)
        {
            Note(L"no client site");
            return;
        }
        // Both interfaces are fetched once for all elements and may be null; each handler copes
        // with a null one.
        IDocHostUIHandler* host = Ask<IDocHostUIHandler>(mClientSite, IID_IDocHostUIHandler);
        IOleCommandTarget* commands = Ask<IOleCommandTarget>(mClientSite, IID_IOleCommandTarget);
        // Elements run in page order. A scripterror whose dialog showed ends the loop, so later
        // elements of that page do not run.
        for (const Element& element : page.elements)
        {
            if (element.tag == L"external")
                CallExternal(host, element);
            else if (element.tag == L"alert")
                Alert(commands, element);
            else if (element.tag == L"contextmenu")
                ContextMenu(host);
            else if (element.tag == L"scripterror" && !ScriptError(commands))
                break;
        }
        if (host != nullptr)
            host->Release();
        if (commands != nullptr)
            commands->Release();
    }

    // window.external.N(...) as a script engine calls it.
    void CallExternal(IDocHostUIHandler* host, const Element& element)
    {
        // The argument comes from "text" as a BSTR, else from "number" through _wtol, where
        // non-numeric text gives 0; with neither, no argument is sent. Example: name="Login"
        // number="12" sends one VT_I4 12 as a method call.
        const std::wstring* name = element.Find(L"name");
        IDispatch* external = nullptr;
        if (name == nullptr || host == nullptr || FAILED(host->GetExternal(&external)) || external == nullptr)
        {
            Note(L"external none");
            return;
        }
        // GetIDsOfNames takes an array of non-const strings, hence the const_cast; the name is
        // only read.
        LPOLESTR names[] = {const_cast<LPOLESTR>(name->c_str())};
        DISPID id = DISPID_UNKNOWN;
        HRESULT found = external->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(found))
        {
            Note(L"external %ls name error 0x%lx", name->c_str(), (unsigned long) found);
            external->Release();
            return;
        }
        VARIANT argument;
        VariantInit(&argument);
        UINT count = 0;
        if (const std::wstring* text = element.Find(L"text"))
        {
            argument.vt      = VT_BSTR;
            argument.bstrVal = SysAllocString(text->c_str());
            count            = 1;
        }
        else if (const std::wstring* number = element.Find(L"number"))
        {
            argument.vt   = VT_I4;
            argument.lVal = _wtol(number->c_str());
            count         = 1;
        }
        DISPPARAMS params = {count > 0 ? &argument : nullptr, nullptr, count, 0};
        // The mere presence of a "get" attribute makes the call a property get.
        WORD flags        = element.Find(L"get") != nullptr ? DISPATCH_PROPERTYGET : DISPATCH_METHOD;
        VARIANT result;
        VariantInit(&result);
        HRESULT invoked = external->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, nullptr,
                                           nullptr);
        Note(L"external %ls ids 0x%lx invoke 0x%lx result %ls", name->c_str(), (unsigned long) found,
             (unsigned long) invoked, Describe(result).c_str());
        // Frees the BSTR when a text argument was made.
        VariantClear(&argument);
        VariantClear(&result);
        external->Release();
    }

    // False when the error dialog showed (the page's scripts stop).
    bool ScriptError(IOleCommandTarget* commands)
    {
        VARIANT in, out;
        VariantInit(&in);
        VariantInit(&out);
        // Without a command target, the answer counts as not supported, which means the dialog
        // showed.
        HRESULT result = commands != nullptr ? commands->Exec(&CGID_DocHostCommandHandler, OLECMDID_SHOWSCRIPTERROR,
                                                              0, &in, &out)
                                             : OLECMDERR_E_NOTSUPPORTED;
        // Scripts go on only when Exec returns S_OK and out is a VT_BOOL true; any other answer
        // stops them.
        bool goOn = result == S_OK && out.vt == VT_BOOL && out.boolVal == VARIANT_TRUE;
        Note(goOn ? L"scripterror scripts go on" : L"scripterror dialog shown");
        VariantClear(&out);
        return goOn;
    }

    void Alert(IOleCommandTarget* commands, const Element& element)
    {
        // The text only goes to the journal; Exec receives an empty variant.
        const std::wstring* text = element.Find(L"text");
        VARIANT in, out;
        VariantInit(&in);
        VariantInit(&out);
        HRESULT result = commands != nullptr
                             ? commands->Exec(&CGID_DocHostCommandHandler, OLECMDID_SHOWMESSAGE, 0, &in, &out)
                             : OLECMDERR_E_NOTSUPPORTED;
        // S_OK means the host handled the message itself, which the journal records as suppressed.
        Note(L"alert %ls %ls", text != nullptr ? text->c_str() : L"", result == S_OK ? L"suppressed" : L"shown");
        VariantClear(&out);
    }

    void ContextMenu(IDocHostUIHandler* host)
    {
        // The menu is always requested at the fixed point (10,10).
        POINT point = {10, 10};
        HRESULT result = host != nullptr ? host->ShowContextMenu(CONTEXT_MENU_DEFAULT, &point, nullptr, nullptr)
                                         : S_FALSE;
        Note(result == S_OK ? L"contextmenu suppressed" : L"contextmenu shown");
    }

    // A new browser starts with one reference, owned by its creator; CreateBrowser drops it after
    // QueryInterface.
    ULONG mRefs = 1;
    IOleClientSite* mClientSite = nullptr;
    HWND mWindow = nullptr;
    LONG mLeft = 0, mTop = 0, mWidth = 0, mHeight = 0;
    // Stays UNINITIALIZED until the first Start.
    READYSTATE mReady = READYSTATE_UNINITIALIZED;
    std::shared_ptr<Page> mPage;
    std::wstring mLocation;
    // Bumped by every Start and by Stop while loading; steps compare against it.
    unsigned mSerial = 0;
    EventPoint mEvents;
};

void RunStep(const Step& step)
{
    // Defined after Browser, so Run is visible here.
    step.browser->Run(step);
}

void ReleaseStep(const Step& step)
{
    // Releases through IOleObject, the identity base, dropping the reference Post took; this may
    // free the browser.
    static_cast<IOleObject*>(step.browser)->Release();
}

} // namespace

// QueryInterface adds the caller's reference, then the creation reference is dropped. Example:
// IID_IWebBrowser2 takes the count from 1 to 2, then back to 1. For an unknown iid the query
// fails, *result is null, and the release frees the browser.
HRESULT CreateBrowser(REFIID iid, void** result)
{
    Browser* browser = new Browser();
    HRESULT status = browser->QueryInterface(iid, result);
    static_cast<IOleObject*>(browser)->Release();
    return status;
}

int PendingSteps()
{
    // Counts queued and timed steps not yet run, stale ones included, since they are dropped only
    // when they run.
    return (int) (sSteps.size() + sTimedSteps.size());
}

} // namespace WebBrowserStandIn
