// The container of the system's web-browser control: the site record that a
// web window embeds the control with, the page's window.external, and the
// reading of parameter elements out of a loaded page.
//
// A WebBrowserSite is one block of memory holding the control's IOleObject,
// the tables of the container interfaces (each interface pointer is the
// address of its table field), the host window and four option flags. All
// tables count references on the one block: the host holds one from
// EmbedBrowser until FreeBrowserSite, and every interface pointer handed to
// the control holds one more. FreeBrowserSite detaches the block from the
// control and the window and drops the host's reference; the block is freed
// when the last reference goes, so a control that is still inside a call of
// the site (a page's window.external call whose receiver freed the site)
// releases it safely afterwards. The site turns the control's events and the
// page's window.external calls into window messages and never calls launcher
// code itself.
//
// Messages sent to the host window (wParam and lParam 0, except for the
// navigation error, whose wParam is a NavigateError record):
//   WM_USER + 250  before navigation        WM_USER + 259  document complete
//   WM_USER + 252  navigation complete      WM_USER + 271  navigation error
//   WM_USER + 290  the page's scripts are about to run
// The control's own error page is cancelled for the page itself (not for
// its frames): the host window shows what it wants instead.
// Messages sent to the host window's top-level ancestor by window.external:
//   WM_USER + 200  getNewMsg()              (wParam 0, lParam 0)
//   WM_USER + 201  getGsName(text)          (wParam the text, lParam 1)
//   WM_USER + 202  consoleMsg(text)         (wParam the text, lParam 0)
// The texts are valid while the receiver handles the message.
#pragma once

#include <windows.h>

#include "Common/Array.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Launcher/Browser/PublisherSites.h"

struct IOleClientSite;
struct IOleInPlaceActiveObject;
struct IOleObject;
struct IWebBrowser2;

namespace Tavro
{

// Host-window messages of the browser's events (WM_USER + the event number).
const UINT _WM_BROWSER_BEFORE_NAVIGATE   = WM_USER + 250;
const UINT _WM_BROWSER_NAVIGATE_COMPLETE = WM_USER + 252;
const UINT _WM_BROWSER_DOCUMENT_COMPLETE = WM_USER + 259;
const UINT _WM_BROWSER_NAVIGATE_ERROR    = WM_USER + 271;
const UINT _WM_BROWSER_SCRIPTS_START     = WM_USER + 290;

// Top-level-window messages of the page's window.external calls.
const UINT _WM_EXTERNAL_NEW_MESSAGE = WM_USER + 200;
const UINT _WM_EXTERNAL_NAME        = WM_USER + 201;
const UINT _WM_EXTERNAL_CONSOLE     = WM_USER + 202;

// What a navigation error names: the address, the status (an HTTP status,
// or the control's error code) and whether it is the page's own navigation
// rather than one of its frames'. Valid while the message is handled.
struct NavigateError
{
    const wchar_t* mUrl;        // never null
    long           mStatus;
    bool           mPage;
};

// Results of NavigateBrowser.
const int _NAVIGATE_OK         = 0;
const int _NAVIGATE_NO_SITE    = -1;    // no site, or the site has no object
const int _NAVIGATE_FAILED     = -2;    // the control refused the navigation
const int _NAVIGATE_NO_BROWSER = -5;    // the object offers no IWebBrowser2
const int _NAVIGATE_NO_MEMORY  = -6;    // the URL text could not be allocated

// Capacity of a location buffer, the NUL included.
const _dword _BROWSER_LOCATION_CHARS = 1024;

struct WebBrowserSite
{
    IOleObject* mObject;              // the control
    const void* mClientSite;          // IOleClientSite; the site's identity
    const void* mInPlaceSite;         // IOleInPlaceSite
    const void* mFrame;               // IOleInPlaceFrame
    HWND        mWindow;              // the host window
    const void* mDocHost;             // IDocHostUIHandler
    const void* mExternal;            // IDispatch: ambient properties, window.external
    const void* mEvents;              // DWebBrowserEvents2 sink
    const void* mCommandTarget;       // IOleCommandTarget
    uintptr_t   mScrollBars;          // 's': the page shows scroll bars
    uintptr_t   mActiveX;             // 'a': ActiveX controls may run
    uintptr_t   mMessageBoxes;        // 'm': script message boxes are shown
    uintptr_t   mContextMenu;         // 'c': the browser's context menu is shown
    DWORD       mEventCookie;         // connection of the event sink; 0 = none
    ULONG       mReferences;          // the host's and the control's; freed at 0

    // The client site, the identity the control holds.
    IOleClientSite* GetClientSite() { return reinterpret_cast<IOleClientSite*>(&mClientSite); }

    // Stores value in the flag named by letter ('s', 'a', 'm' or 'c');
    // other letters and a null site change nothing.
    static void SetOption(WebBrowserSite* site, wchar_t letter, uintptr_t value);
};

// One parameter element of a page: its "name" and "value" attributes.
struct PageParam
{
    String mName;
    String mValue;
};

// Creates the control in the host window's client area and connects the
// site to it; null (with nothing left behind) when any step fails. OLE must
// be initialised on the calling thread.
WebBrowserSite* EmbedBrowser(HWND window);

// Disconnects the event sink, detaches the client site, closes the control
// without saving, releases it, forgets the host window and drops the host's
// reference (the block goes with the last reference; the control may still
// hold some while it finishes a call). Null is ignored.
void FreeBrowserSite(WebBrowserSite* site);

// Site blocks made by EmbedBrowser and not yet freed (held by a host or a
// control), for leak checks.
_dword CountBrowserSites();

// Navigate2 with the URL and nothing else; one of the _NAVIGATE_ results.
int NavigateBrowser(WebBrowserSite* site, const wchar_t* url);

// True when the control's ready state is READYSTATE_COMPLETE.
bool QueryBrowserReady(WebBrowserSite* site);

// Copies the location URL into buffer (capacity characters with the NUL,
// cut to fit); false, with an empty buffer, when it is unavailable.
bool QueryBrowserLocation(WebBrowserSite* site, wchar_t* buffer, _dword capacity);

// The control's IOleInPlaceActiveObject / IWebBrowser2 with a reference the
// caller releases, or null.
IOleInPlaceActiveObject* GetBrowserActiveObject(WebBrowserSite* site);
IWebBrowser2* GetBrowserInterface(WebBrowserSite* site);

// The game parameter a pair gives: for a name starting with "param" and a
// value holding "=", the text before the first "="; otherwise the name.
String GetPageParamKey(const PageParam& pair);

// Appends the (name, value) pairs of the page's elements named tagName, in
// document order, then those of its first 5 frames, each frame read the same
// way (its elements, then its own frames). Only documents on the publisher's
// sites are read: nothing when the page itself is not, and a frame that is
// not is skipped with every frame inside it. A frame's pair whose key
// (GetPageParamKey) the page's own document gave is left out. Names and
// values are trimmed of blanks and tabs and kept whole otherwise. At most
// _PAGE_PARAM_CHARS characters are collected (each pair counting its name,
// its value and two separators); a pair that no longer fits ends the
// reading, so no pair is ever cut. Returns the number of pairs appended; cut
// (may be null) tells whether a pair was left out for want of room.
const _dword _PAGE_PARAM_CHARS = 8191;
_dword ReadPageGameParams(WebBrowserSite* site, const wchar_t* tagName, const PublisherSites& sites,
                          Array<PageParam>& pairs, bool* cut = _null);

} // namespace Tavro
