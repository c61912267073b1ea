// The browser site: the container interfaces as plain tables of functions over
// one WebBrowserSite block, and the block's life from embedding to freeing.
//
// This file speaks COM in its C form: each interface pointer handed to the
// control is the address of a table field inside the block, and each table
// function finds its block again by that field's offset. Every table's AddRef
// and Release count on the block; the control is apartment-threaded, so the
// count is only touched on the UI thread.
#define CINTERFACE
#define COBJMACROS

#include <windows.h>
#include <ole2.h>
#include <docobj.h>
#include <exdisp.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtmhst.h>

#include "Common/Log.h"
#include "Launcher/Browser/BrowserHost.h"

namespace Tavro
{

namespace
{

// The container name given to the control.
const wchar_t* const _HOST_NAME = L"My Host Name";

// window.external's members.
const DISPID _DISPID_GET_NEW_MSG = 8000;
const DISPID _DISPID_GET_GS_NAME = 8001;
const DISPID _DISPID_CONSOLE_MSG = 8002;
const DISPID _DISPID_ISMC        = 8003;

// Download control answered as the ambient property: images, videos, no
// ActiveX downloads, and no ActiveX at all while 'a' is clear.
const LONG _DLCONTROL_ACTIVEX    = DLCTL_DLIMAGES | DLCTL_VIDEOS | DLCTL_NO_DLACTIVEXCTLS;
const LONG _DLCONTROL_NO_ACTIVEX = _DLCONTROL_ACTIVEX | DLCTL_NO_RUNACTIVEXCTLS;

// The answer of window.external for an unknown member number.
const HRESULT _E_UNKNOWN_MEMBER = (HRESULT) 0x8002000F;

struct ExternalName
{
    const wchar_t* mName;
    DISPID         mId;
};

const ExternalName sExternalNames[] = {
    {L"getNewMsg", _DISPID_GET_NEW_MSG},
    {L"getGsName", _DISPID_GET_GS_NAME},
    {L"consoleMsg", _DISPID_CONSOLE_MSG},
    {L"ismc", _DISPID_ISMC},
};

// The block that holds the table field at offset, from that field's address.
inline WebBrowserSite* SiteAt(void* field, size_t offset)
{
    return reinterpret_cast<WebBrowserSite*>(static_cast<char*>(field) - offset);
}

#define SITE_OF(self, field) SiteAt(self, offsetof(WebBrowserSite, field))

// ---------------------------------------------------------------------------
// References: one count for the whole block.

// Blocks allocated and not yet freed.
_dword sLiveSites = 0;

ULONG AddSiteReference(WebBrowserSite* site)
{
    return ++site->mReferences;
}

// Frees the block with the last reference.
ULONG ReleaseSiteReference(WebBrowserSite* site)
{
    ULONG references = --site->mReferences;
    if (references == 0)
    {
        GlobalFree(site);
        sLiveSites--;
    }
    return references;
}

// AddRef and Release of the table held in field, for an interface type.
#define SITE_REFERENCES(prefix, type, field)                    \
    ULONG STDMETHODCALLTYPE prefix##AddRef(type* self)          \
    {                                                           \
        return AddSiteReference(SITE_OF(self, field));          \
    }                                                           \
    ULONG STDMETHODCALLTYPE prefix##Release(type* self)         \
    {                                                           \
        return ReleaseSiteReference(SITE_OF(self, field));      \
    }

// ---------------------------------------------------------------------------
// Identity: one QueryInterface for every table but the frame's.

HRESULT QuerySite(WebBrowserSite* site, REFIID iid, void** result)
{
    if (result == _null)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
        *result = &site->mClientSite;
    else if (IsEqualIID(iid, IID_IOleInPlaceSite))
        *result = &site->mInPlaceSite;
    else if (IsEqualIID(iid, IID_IDocHostUIHandler))
        *result = &site->mDocHost;
    else if (IsEqualIID(iid, IID_IDispatch))
        *result = &site->mExternal;
    else if (IsEqualIID(iid, DIID_DWebBrowserEvents2))
        *result = &site->mEvents;
    else if (IsEqualIID(iid, IID_IOleCommandTarget))
        *result = &site->mCommandTarget;
    else
    {
        *result = _null;
        return E_NOINTERFACE;
    }
    AddSiteReference(site);
    return S_OK;
}

// The window whose GetParent is null, starting at window; null for null
// (a site that was freed by its host while the control still held it).
HWND TopLevelAncestor(HWND window)
{
    if (window == _null)
        return _null;
    for (HWND parent = GetParent(window); parent != _null; parent = GetParent(window))
        window = parent;
    return window;
}

// Sends the message when there is a window to send it to.
void SendToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window != _null)
        SendMessageW(window, message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// IOleClientSite

HRESULT STDMETHODCALLTYPE ClientQueryInterface(IOleClientSite* self, REFIID iid, void** result)
{
    return QuerySite(SITE_OF(self, mClientSite), iid, result);
}

SITE_REFERENCES(Client, IOleClientSite, mClientSite)
HRESULT STDMETHODCALLTYPE ClientSaveObject(IOleClientSite*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE ClientGetMoniker(IOleClientSite*, DWORD, DWORD, IMoniker**)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE ClientGetContainer(IOleClientSite*, IOleContainer** container)
{
    if (container != _null)
        *container = _null;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE ClientShowObject(IOleClientSite*) { return S_OK; }
HRESULT STDMETHODCALLTYPE ClientOnShowWindow(IOleClientSite*, BOOL) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE ClientRequestNewObjectLayout(IOleClientSite*) { return E_NOTIMPL; }

const IOleClientSiteVtbl sClientSiteTable = {
    ClientQueryInterface, ClientAddRef,     ClientRelease,      ClientSaveObject,
    ClientGetMoniker,     ClientGetContainer, ClientShowObject, ClientOnShowWindow,
    ClientRequestNewObjectLayout,
};

// ---------------------------------------------------------------------------
// IOleInPlaceSite

HRESULT STDMETHODCALLTYPE PlaceQueryInterface(IOleInPlaceSite* self, REFIID iid, void** result)
{
    return QuerySite(SITE_OF(self, mInPlaceSite), iid, result);
}

SITE_REFERENCES(Place, IOleInPlaceSite, mInPlaceSite)

HRESULT STDMETHODCALLTYPE PlaceGetWindow(IOleInPlaceSite* self, HWND* window)
{
    if (window == _null)
        return E_POINTER;
    *window = SITE_OF(self, mInPlaceSite)->mWindow;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PlaceContextSensitiveHelp(IOleInPlaceSite*, BOOL) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE PlaceCanInPlaceActivate(IOleInPlaceSite*) { return S_OK; }
HRESULT STDMETHODCALLTYPE PlaceOnInPlaceActivate(IOleInPlaceSite*) { return S_OK; }
HRESULT STDMETHODCALLTYPE PlaceOnUIActivate(IOleInPlaceSite*) { return S_OK; }

// The position and clip rectangles are left as the control passed them.
HRESULT STDMETHODCALLTYPE PlaceGetWindowContext(IOleInPlaceSite* self, IOleInPlaceFrame** frame,
                                                IOleInPlaceUIWindow** document, RECT*, RECT*,
                                                OLEINPLACEFRAMEINFO* info)
{
    WebBrowserSite* site = SITE_OF(self, mInPlaceSite);
    if (frame != _null)
    {
        *frame = reinterpret_cast<IOleInPlaceFrame*>(&site->mFrame);
        AddSiteReference(site);
    }
    if (document != _null)
        *document = _null;
    if (info != _null)
    {
        info->fMDIApp       = FALSE;
        info->hwndFrame     = site->mWindow;
        info->haccel        = _null;
        info->cAccelEntries = 0;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PlaceScroll(IOleInPlaceSite*, SIZE) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE PlaceOnUIDeactivate(IOleInPlaceSite*, BOOL) { return S_OK; }
HRESULT STDMETHODCALLTYPE PlaceOnInPlaceDeactivate(IOleInPlaceSite*) { return S_OK; }
HRESULT STDMETHODCALLTYPE PlaceDiscardUndoState(IOleInPlaceSite*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE PlaceDeactivateAndUndo(IOleInPlaceSite*) { return E_NOTIMPL; }

// The new rectangle becomes both the position and the clip rectangle.
HRESULT STDMETHODCALLTYPE PlaceOnPosRectChange(IOleInPlaceSite* self, const RECT* rect)
{
    WebBrowserSite* site = SITE_OF(self, mInPlaceSite);
    IOleInPlaceObject* object = _null;
    if (site->mObject != _null &&
        SUCCEEDED(IOleObject_QueryInterface(site->mObject, IID_IOleInPlaceObject, (void**) &object)))
    {
        IOleInPlaceObject_SetObjectRects(object, rect, rect);
        IOleInPlaceObject_Release(object);
    }
    return S_OK;
}

const IOleInPlaceSiteVtbl sInPlaceSiteTable = {
    PlaceQueryInterface,     PlaceAddRef,           PlaceRelease,
    PlaceGetWindow,          PlaceContextSensitiveHelp,
    PlaceCanInPlaceActivate, PlaceOnInPlaceActivate, PlaceOnUIActivate,
    PlaceGetWindowContext,   PlaceScroll,           PlaceOnUIDeactivate,
    PlaceOnInPlaceDeactivate, PlaceDiscardUndoState, PlaceDeactivateAndUndo,
    PlaceOnPosRectChange,
};

// ---------------------------------------------------------------------------
// IOleInPlaceFrame (WebBrowserFrame)

HRESULT STDMETHODCALLTYPE FrameQueryInterface(IOleInPlaceFrame*, REFIID, void** result)
{
    if (result != _null)
        *result = _null;
    return E_NOTIMPL;
}

SITE_REFERENCES(Frame, IOleInPlaceFrame, mFrame)

HRESULT STDMETHODCALLTYPE FrameGetWindow(IOleInPlaceFrame* self, HWND* window)
{
    if (window == _null)
        return E_POINTER;
    *window = SITE_OF(self, mFrame)->mWindow;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FrameContextSensitiveHelp(IOleInPlaceFrame*, BOOL) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE FrameGetBorder(IOleInPlaceFrame*, RECT*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE FrameRequestBorderSpace(IOleInPlaceFrame*, LPCBORDERWIDTHS)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE FrameSetBorderSpace(IOleInPlaceFrame*, LPCBORDERWIDTHS) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE FrameSetActiveObject(IOleInPlaceFrame*, IOleInPlaceActiveObject*, LPCOLESTR)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FrameInsertMenus(IOleInPlaceFrame*, HMENU, OLEMENUGROUPWIDTHS*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE FrameSetMenu(IOleInPlaceFrame*, HMENU, HOLEMENU, HWND) { return S_OK; }
HRESULT STDMETHODCALLTYPE FrameRemoveMenus(IOleInPlaceFrame*, HMENU) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE FrameSetStatusText(IOleInPlaceFrame*, LPCOLESTR) { return S_OK; }
HRESULT STDMETHODCALLTYPE FrameEnableModeless(IOleInPlaceFrame*, BOOL) { return S_OK; }
HRESULT STDMETHODCALLTYPE FrameTranslateAccelerator(IOleInPlaceFrame*, MSG*, WORD) { return E_NOTIMPL; }

const IOleInPlaceFrameVtbl sFrameTable = {
    FrameQueryInterface,     FrameAddRef,        FrameRelease,
    FrameGetWindow,          FrameContextSensitiveHelp,
    FrameGetBorder,          FrameRequestBorderSpace, FrameSetBorderSpace,
    FrameSetActiveObject,    FrameInsertMenus,   FrameSetMenu,
    FrameRemoveMenus,        FrameSetStatusText, FrameEnableModeless,
    FrameTranslateAccelerator,
};

// ---------------------------------------------------------------------------
// IDocHostUIHandler

HRESULT STDMETHODCALLTYPE HostQueryInterface(IDocHostUIHandler* self, REFIID iid, void** result)
{
    return QuerySite(SITE_OF(self, mDocHost), iid, result);
}

SITE_REFERENCES(Host, IDocHostUIHandler, mDocHost)

// S_FALSE lets the browser show its own menu; S_OK shows none.
HRESULT STDMETHODCALLTYPE HostShowContextMenu(IDocHostUIHandler* self, DWORD, POINT*, IUnknown*, IDispatch*)
{
    return SITE_OF(self, mDocHost)->mContextMenu != 0 ? S_FALSE : S_OK;
}

// The caller has set the structure's size (32 bytes on x64); it stays.
HRESULT STDMETHODCALLTYPE HostGetHostInfo(IDocHostUIHandler* self, DOCHOSTUIINFO* info)
{
    if (info == _null)
        return E_POINTER;
    WebBrowserSite* site = SITE_OF(self, mDocHost);
    info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER;
    if (site->mScrollBars == 0)
        info->dwFlags |= DOCHOSTUIFLAG_SCROLL_NO;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HostShowUI(IDocHostUIHandler*, DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                     IOleInPlaceFrame*, IOleInPlaceUIWindow*)
{
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HostHideUI(IDocHostUIHandler*) { return S_OK; }
HRESULT STDMETHODCALLTYPE HostUpdateUI(IDocHostUIHandler*) { return S_OK; }
HRESULT STDMETHODCALLTYPE HostEnableModeless(IDocHostUIHandler*, BOOL) { return S_OK; }
HRESULT STDMETHODCALLTYPE HostOnDocWindowActivate(IDocHostUIHandler*, BOOL) { return S_OK; }
HRESULT STDMETHODCALLTYPE HostOnFrameWindowActivate(IDocHostUIHandler*, BOOL) { return S_OK; }

HRESULT STDMETHODCALLTYPE HostResizeBorder(IDocHostUIHandler*, LPCRECT, IOleInPlaceUIWindow*, BOOL)
{
    return S_OK;
}

// Backspace and the Left and Right arrows stop here, so the browser never
// walks its history on them; every other key reaches the browser.
HRESULT STDMETHODCALLTYPE HostTranslateAccelerator(IDocHostUIHandler*, LPMSG message, const GUID*, DWORD)
{
    if (message == _null || message->message != WM_KEYDOWN)
        return S_FALSE;
    switch (message->wParam)
    {
    case VK_BACK:
    case VK_LEFT:
    case VK_RIGHT:
        return S_OK;
    default:
        return S_FALSE;
    }
}

// S_FALSE is a success: the control may read the out-parameter, so it is cleared.
HRESULT STDMETHODCALLTYPE HostGetOptionKeyPath(IDocHostUIHandler*, LPOLESTR* key, DWORD)
{
    if (key != _null)
        *key = _null;
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE HostGetDropTarget(IDocHostUIHandler*, IDropTarget*, IDropTarget** target)
{
    if (target != _null)
        *target = _null;
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE HostGetExternal(IDocHostUIHandler* self, IDispatch** external)
{
    if (external == _null)
        return E_POINTER;
    WebBrowserSite* site = SITE_OF(self, mDocHost);
    *external = reinterpret_cast<IDispatch*>(&site->mExternal);
    AddSiteReference(site);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE HostTranslateUrl(IDocHostUIHandler*, DWORD, LPWSTR, LPWSTR* result)
{
    if (result != _null)
        *result = _null;
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE HostFilterDataObject(IDocHostUIHandler*, IDataObject*, IDataObject** result)
{
    if (result != _null)
        *result = _null;
    return S_FALSE;
}

const IDocHostUIHandlerVtbl sDocHostTable = {
    HostQueryInterface,      HostAddRef,           HostRelease,
    HostShowContextMenu,     HostGetHostInfo,      HostShowUI,
    HostHideUI,              HostUpdateUI,         HostEnableModeless,
    HostOnDocWindowActivate, HostOnFrameWindowActivate, HostResizeBorder,
    HostTranslateAccelerator, HostGetOptionKeyPath, HostGetDropTarget,
    HostGetExternal,         HostTranslateUrl,     HostFilterDataObject,
};

// ---------------------------------------------------------------------------
// IDispatch: ambient properties and window.external

HRESULT STDMETHODCALLTYPE ExternalQueryInterface(IDispatch* self, REFIID iid, void** result)
{
    return QuerySite(SITE_OF(self, mExternal), iid, result);
}

SITE_REFERENCES(External, IDispatch, mExternal)

HRESULT STDMETHODCALLTYPE NoTypeInfoCount(IDispatch*, UINT* count)
{
    if (count != _null)
        *count = 0;
    return S_FALSE;
}

HRESULT STDMETHODCALLTYPE NoTypeInfo(IDispatch*, UINT, LCID, ITypeInfo** info)
{
    if (info != _null)
        *info = _null;
    return S_FALSE;
}

// S_FALSE with the member number for the four names (compared
// case-sensitively, the first name only); named arguments are not known.
HRESULT STDMETHODCALLTYPE ExternalGetIDsOfNames(IDispatch*, REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (ids == _null)
        return E_POINTER;
    for (UINT i = 0; i < count; i++)
        ids[i] = DISPID_UNKNOWN;
    if (names == _null || count == 0 || names[0] == _null)
        return DISP_E_UNKNOWNNAME;
    for (const ExternalName& entry : sExternalNames)
    {
        if (StringPtr(names[0]).Equals(entry.mName))
        {
            ids[0] = entry.mId;
            return S_FALSE;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

// The text of the first argument, or null when it is missing or no string.
// A null BSTR is COM's empty text.
const wchar_t* FirstTextArgument(DISPPARAMS* params)
{
    if (params == _null || params->cArgs == 0 || params->rgvarg == _null)
        return _null;
    VARIANT& first = params->rgvarg[params->cArgs - 1];
    if (first.vt != VT_BSTR)
        return _null;
    return first.bstrVal != _null ? first.bstrVal : L"";
}

HRESULT STDMETHODCALLTYPE ExternalInvoke(IDispatch* self, DISPID member, REFIID, LCID, WORD, DISPPARAMS* params,
                                         VARIANT* result, EXCEPINFO*, UINT*)
{
    WebBrowserSite* site = SITE_OF(self, mExternal);
    switch (member)
    {
    case DISPID_AMBIENT_DLCONTROL:
        if (result == _null)
            return E_UNEXPECTED;
        VariantInit(result);
        result->vt   = VT_I4;
        result->lVal = site->mActiveX != 0 ? _DLCONTROL_ACTIVEX : _DLCONTROL_NO_ACTIVEX;
        return S_OK;

    case _DISPID_GET_NEW_MSG:
        SendToWindow(TopLevelAncestor(site->mWindow), _WM_EXTERNAL_NEW_MESSAGE, 0, 0);
        return S_OK;

    case _DISPID_GET_GS_NAME:
    case _DISPID_CONSOLE_MSG:
    {
        const wchar_t* text = FirstTextArgument(params);
        if (text == _null)
            return E_UNEXPECTED;
        bool name = member == _DISPID_GET_GS_NAME;
        SendToWindow(TopLevelAncestor(site->mWindow), name ? _WM_EXTERNAL_NAME : _WM_EXTERNAL_CONSOLE,
                     (WPARAM) text, name ? 1 : 0);
        return S_OK;
    }

    case _DISPID_ISMC:
        if (result == _null)
            return E_UNEXPECTED;
        VariantInit(result);
        result->vt      = VT_BOOL;
        result->boolVal = VARIANT_TRUE;
        return S_OK;

    default:
        return _E_UNKNOWN_MEMBER;
    }
}

const IDispatchVtbl sExternalTable = {
    ExternalQueryInterface, ExternalAddRef,        ExternalRelease,
    NoTypeInfoCount,        NoTypeInfo,            ExternalGetIDsOfNames,
    ExternalInvoke,
};

// ---------------------------------------------------------------------------
// DWebBrowserEvents2 sink

HRESULT STDMETHODCALLTYPE EventsQueryInterface(IDispatch* self, REFIID iid, void** result)
{
    return QuerySite(SITE_OF(self, mEvents), iid, result);
}

SITE_REFERENCES(Events, IDispatch, mEvents)

HRESULT STDMETHODCALLTYPE EventsGetIDsOfNames(IDispatch*, REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return S_FALSE;
}

// The five events the web window follows become WM_USER + their number;
// every other event (new-window requests too) is left to the browser.
// The argument's value behind any VT_BYREF|VT_VARIANT, or null.
const VARIANT* ArgumentValue(const DISPPARAMS* params, UINT fromLast)
{
    if (params == _null || params->rgvarg == _null || fromLast >= params->cArgs)
        return _null;
    const VARIANT* value = &params->rgvarg[fromLast];
    if (value->vt == (VT_BYREF | VT_VARIANT))
        value = value->pvarVal;
    return value;
}

// NavigateError (browser, URL, frame name, status, cancel), its arguments
// in reverse order: the address and status go to the host window; for the
// page itself the control's own error page is cancelled.
void SendNavigateError(WebBrowserSite* site, DISPPARAMS* params)
{
    NavigateError error = {L"", 0, true};
    const VARIANT* url = params != _null && params->cArgs >= 5 ? ArgumentValue(params, 3) : _null;
    if (url != _null && url->vt == VT_BSTR && url->bstrVal != _null)
        error.mUrl = url->bstrVal;
    else if (url != _null && url->vt == (VT_BYREF | VT_BSTR) && url->pbstrVal != _null && *url->pbstrVal != _null)
        error.mUrl = *url->pbstrVal;
    const VARIANT* status = params != _null && params->cArgs >= 5 ? ArgumentValue(params, 1) : _null;
    if (status != _null && status->vt == VT_I4)
        error.mStatus = status->lVal;
    else if (status != _null && status->vt == (VT_BYREF | VT_I4) && status->plVal != _null)
        error.mStatus = *status->plVal;
    const VARIANT* browser = params != _null && params->cArgs >= 5 ? ArgumentValue(params, 4) : _null;
    if (browser != _null && browser->vt == VT_DISPATCH && site->mObject != _null)
    {
        // The page's own navigation comes from the control itself.
        IUnknown* control = _null;
        IUnknown* source = _null;
        IOleObject_QueryInterface(site->mObject, IID_IUnknown, (void**) &control);
        if (browser->pdispVal != _null)
            IDispatch_QueryInterface(browser->pdispVal, IID_IUnknown, (void**) &source);
        error.mPage = control != _null && control == source;
        if (control != _null)
            IUnknown_Release(control);
        if (source != _null)
            IUnknown_Release(source);
    }
    if (error.mPage && params != _null && params->cArgs >= 5 && params->rgvarg[0].vt == (VT_BYREF | VT_BOOL) &&
        params->rgvarg[0].pboolVal != _null)
        *params->rgvarg[0].pboolVal = VARIANT_TRUE;
    SendToWindow(site->mWindow, _WM_BROWSER_NAVIGATE_ERROR, (WPARAM) &error, 0);
}

HRESULT STDMETHODCALLTYPE EventsInvoke(IDispatch* self, DISPID event, REFIID, LCID, WORD, DISPPARAMS* params,
                                       VARIANT*, EXCEPINFO*, UINT*)
{
    switch (event)
    {
    case DISPID_NAVIGATEERROR:
        SendNavigateError(SITE_OF(self, mEvents), params);
        break;
    case DISPID_BEFORENAVIGATE2:
    case DISPID_NAVIGATECOMPLETE2:
    case DISPID_DOCUMENTCOMPLETE:
    case DISPID_BEFORESCRIPTEXECUTE:
        SendToWindow(SITE_OF(self, mEvents)->mWindow, WM_USER + event, 0, 0);
        break;
    default:
        break;
    }
    return S_OK;
}

const IDispatchVtbl sEventsTable = {
    EventsQueryInterface, EventsAddRef, EventsRelease, NoTypeInfoCount,
    NoTypeInfo,           EventsGetIDsOfNames, EventsInvoke,
};

// ---------------------------------------------------------------------------
// IOleCommandTarget

HRESULT STDMETHODCALLTYPE CommandQueryInterface(IOleCommandTarget* self, REFIID iid, void** result)
{
    return QuerySite(SITE_OF(self, mCommandTarget), iid, result);
}

SITE_REFERENCES(Command, IOleCommandTarget, mCommandTarget)

HRESULT STDMETHODCALLTYPE CommandQueryStatus(IOleCommandTarget*, const GUID*, ULONG, OLECMD*, OLECMDTEXT*)
{
    return S_FALSE;
}

// Script errors never show a dialog and the scripts go on; script message
// boxes are swallowed while 'm' is clear. The command group is not looked at.
HRESULT STDMETHODCALLTYPE CommandExec(IOleCommandTarget* self, const GUID*, DWORD command, DWORD, VARIANT*,
                                      VARIANT* out)
{
    if (command == OLECMDID_SHOWSCRIPTERROR)
    {
        if (out != _null)
        {
            VariantInit(out);
            out->vt      = VT_BOOL;
            out->boolVal = VARIANT_TRUE;
        }
        return S_OK;
    }
    if (command == OLECMDID_SHOWMESSAGE && SITE_OF(self, mCommandTarget)->mMessageBoxes == 0)
        return S_OK;
    return OLECMDERR_E_NOTSUPPORTED;
}

const IOleCommandTargetVtbl sCommandTargetTable = {
    CommandQueryInterface, CommandAddRef, CommandRelease, CommandQueryStatus, CommandExec,
};

// ---------------------------------------------------------------------------
// Connecting and disconnecting the control

// The control's connection point for DWebBrowserEvents2, or null.
IConnectionPoint* FindEventPoint(IOleObject* object)
{
    IConnectionPointContainer* container = _null;
    if (FAILED(IOleObject_QueryInterface(object, IID_IConnectionPointContainer, (void**) &container)))
        return _null;
    IConnectionPoint* point = _null;
    if (FAILED(IConnectionPointContainer_FindConnectionPoint(container, DIID_DWebBrowserEvents2, &point)))
        point = _null;
    IConnectionPointContainer_Release(container);
    return point;
}

void AdviseEvents(WebBrowserSite* site)
{
    IConnectionPoint* point = FindEventPoint(site->mObject);
    HRESULT result = E_NOINTERFACE;
    if (point != _null)
    {
        result = IConnectionPoint_Advise(point, reinterpret_cast<IUnknown*>(&site->mEvents), &site->mEventCookie);
        IConnectionPoint_Release(point);
    }
    if (FAILED(result))
    {
        site->mEventCookie = 0;
        LogFailure(L"[MC] The web browser in window 0x%p sends no events: 0x%.8x", site->mWindow,
                   (unsigned) result);
    }
}

void UnadviseEvents(WebBrowserSite* site)
{
    if (site->mEventCookie == 0)
        return;
    IConnectionPoint* point = FindEventPoint(site->mObject);
    if (point != _null)
    {
        IConnectionPoint_Unadvise(point, site->mEventCookie);
        IConnectionPoint_Release(point);
    }
    site->mEventCookie = 0;
}

// Takes the control and the window off the site and drops the host's
// reference. A control that is inside a call of the site holds references
// of its own: the block then goes when it lets them go, and meanwhile sends
// nothing to the window that was the host's.
void ReleaseSite(WebBrowserSite* site)
{
    IOleObject* object = site->mObject;
    if (object != _null)
    {
        UnadviseEvents(site);
        IOleObject_SetClientSite(object, _null);
        IOleObject_Close(object, OLECLOSE_NOSAVE);
        site->mObject = _null;
        IOleObject_Release(object);
    }
    site->mWindow = _null;
    ReleaseSiteReference(site);
}

// The new control as IOleObject, or null.
IOleObject* CreateBrowserObject(HRESULT* result)
{
    IClassFactory* factory = _null;
    *result = CoGetClassObject(CLSID_WebBrowser, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, _null,
                               IID_IClassFactory, (void**) &factory);
    if (FAILED(*result))
        return _null;
    IOleObject* object = _null;
    *result = IClassFactory_CreateInstance(factory, _null, IID_IOleObject, (void**) &object);
    IClassFactory_Release(factory);
    return SUCCEEDED(*result) ? object : _null;
}

// Client site, host names, in-place activation over the client area and the
// control's own position; the failing step's name, or null.
const wchar_t* ActivateBrowser(WebBrowserSite* site, HRESULT* result)
{
    IOleObject* object = site->mObject;
    if (FAILED(*result = IOleObject_SetClientSite(object, site->GetClientSite())))
        return L"SetClientSite";
    if (FAILED(*result = IOleObject_SetHostNames(object, _HOST_NAME, _null)))
        return L"SetHostNames";

    RECT client;
    GetClientRect(site->mWindow, &client);
    OleSetContainedObject(reinterpret_cast<IUnknown*>(object), TRUE);
    if (FAILED(*result = IOleObject_DoVerb(object, OLEIVERB_SHOW, _null, site->GetClientSite(), 0, site->mWindow,
                                           &client)))
        return L"DoVerb";

    IWebBrowser2* browser = _null;
    if (FAILED(*result = IOleObject_QueryInterface(object, IID_IWebBrowser2, (void**) &browser)))
        return L"IWebBrowser2";
    *result = IWebBrowser2_put_Left(browser, 0);
    if (SUCCEEDED(*result))
        *result = IWebBrowser2_put_Top(browser, 0);
    if (SUCCEEDED(*result))
        *result = IWebBrowser2_put_Width(browser, client.right - client.left);
    if (SUCCEEDED(*result))
        *result = IWebBrowser2_put_Height(browser, client.bottom - client.top);
    IWebBrowser2_Release(browser);
    return FAILED(*result) ? L"position" : _null;
}

} // namespace

void WebBrowserSite::SetOption(WebBrowserSite* site, wchar_t letter, uintptr_t value)
{
    if (site == _null)
        return;
    switch (letter)
    {
    case L's': site->mScrollBars = value; break;
    case L'a': site->mActiveX = value; break;
    case L'm': site->mMessageBoxes = value; break;
    case L'c': site->mContextMenu = value; break;
    default: break;
    }
}

WebBrowserSite* EmbedBrowser(HWND window)
{
    WebBrowserSite* site = static_cast<WebBrowserSite*>(GlobalAlloc(GPTR, sizeof(WebBrowserSite)));
    if (site == _null)
    {
        LogFailure(L"[MC] No memory for the web browser of window 0x%p", window);
        return _null;
    }
    sLiveSites++;
    site->mClientSite    = &sClientSiteTable;
    site->mInPlaceSite   = &sInPlaceSiteTable;
    site->mFrame         = &sFrameTable;
    site->mWindow        = window;
    site->mDocHost       = &sDocHostTable;
    site->mExternal      = &sExternalTable;
    site->mEvents        = &sEventsTable;
    site->mCommandTarget = &sCommandTargetTable;
    site->mScrollBars    = 1;
    site->mActiveX       = 1;
    site->mMessageBoxes  = 1;
    site->mContextMenu   = 1;
    site->mReferences    = 1;    // the host's

    HRESULT result = S_OK;
    const wchar_t* failedStep = L"creation";
    site->mObject = CreateBrowserObject(&result);
    if (site->mObject != _null)
        failedStep = ActivateBrowser(site, &result);
    if (failedStep != _null)
    {
        LogFailure(L"[MC] Embedding the web browser in window 0x%p failed at %ls: 0x%.8x", window, failedStep,
                   (unsigned) result);
        ReleaseSite(site);
        return _null;
    }
    AdviseEvents(site);
    return site;
}

void FreeBrowserSite(WebBrowserSite* site)
{
    if (site != _null)
        ReleaseSite(site);
}

_dword CountBrowserSites()
{
    return sLiveSites;
}

} // namespace Tavro
