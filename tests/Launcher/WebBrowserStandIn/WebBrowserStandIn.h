// A stand-in for the system's web-browser control, for tests (the real one
// loads no page under Wine). It is a COM DLL serving CLSID_WebBrowser:
// - unit tests link it and call WebBrowserStandIn_Register, which registers
//   its class object in the test process (CoRegisterClassObject);
// - whole-program tests register the DLL in their Wine prefix under
//   HKLM\Software\Classes\CLSID\{8856F961-340A-11D0-A96B-00C04FD705A2}\InprocServer32
//   (default value: the DLL's path; ThreadingModel "Apartment").
//
// What it does, as a hosted control does:
// - IOleObject: keeps the client site and host names; DoVerb(OLEIVERB_SHOW)
//   activates in place in the site's window with three nested child windows
//   (the innermost is the document's window); Close destroys them.
// - IOleInPlaceObject::SetObjectRects and IWebBrowser2's position move it;
//   IOleInPlaceActiveObject::TranslateAccelerator offers WM_KEYDOWN to the
//   host's IDocHostUIHandler::TranslateAccelerator first.
// - IWebBrowser2::Navigate2 fetches the page over HTTP through WinINet (so
//   the page's cookies land where InternetGetCookieExW finds them) and fires
//   DWebBrowserEvents2 from posted messages after Navigate2 has returned:
//     BeforeNavigate2; then NavigateError (status 400 and above, or no answer:
//     0x800C0005; arguments as the control's, the status and a cancel flag
//     by reference, the browser for the page itself and none for a frame)
//     or NavigateComplete2 (ready state interactive), the host's GetHostInfo
//     and ambient DLCONTROL are asked, then BeforeScriptExecute and the page's
//     script markers; then for each frame, depth first, BeforeNavigate2,
//     NavigateComplete2, BeforeScriptExecute, its markers, DocumentComplete;
//     last the page's DocumentComplete (ready state complete).
//   WinINet keeps connections open: a TestHttpServer that serves the stand-in
//   answers with HttpResponse::close set, or its Stop waits for them.
//   Refresh loads the location again; Stop drops a navigation not yet done.
//   Close does not stop a navigation in flight: its events still go to the
//   sinks that are connected, and the host is not called once the client
//   site was taken away.
// - Documents answer late binding by name: document.all, document.frames,
//   all.tags(name), collection.length, collection.item(i),
//   element.getAttribute(name[, flags: 1 = case-sensitive]), element.tagName,
//   frame.document (E_ACCESSDENIED for a frame from another host:port, whose
//   window then offers IServiceProvider::QueryService(IID_IWebBrowserApp,
//   IID_IWebBrowser2) to a browser whose get_Document answers).
//
// The page language (tags and attribute names as in HTML, values quoted or
// not, entities &amp; &lt; &gt; &quot; &apos; &#N; &#xN;):
//   <param name=N value=V>      any element with attributes is listed in "all"
//   <iframe src=URL>            a frame (relative URLs resolve against the page)
//   <meta http-equiv="refresh" content="SECONDS;url=URL">
//   <external name=N [text=T | number=K] [get]>   calls window.external.N
//   <scripterror>  <alert text=T>  <contextmenu>
// Every observation goes to the journal, one line each, for example
//   "navigate URL", "event 259 sinks 1", "hostinfo 0x0 size 32 flags 0xc dblclk 0",
//   "dlcontrol 0x0 value 0x630", "external getGsName ids 0x1 invoke 0x0 result empty",
//   "external foo name error 0x80020006", "scripterror dialog shown",
//   "scripterror scripts go on", "alert hi shown", "alert hi suppressed",
//   "contextmenu shown", "contextmenu suppressed", "key 0x8 host", "key 0x9 page",
//   "error URL status 404", "error page cancelled", "complete URL", "no client site".
//
// The document window draws the page on white: its title (the address when
// it has none) as the heading line at the top-left margin, the address below
// it, then the page's text (see PageText.h) wrapped to the window's width.
// A page that did not load shows "Cannot show this page", the address and
// the status, unless the navigation error's handler cancelled that page. Every text is in the face WEBBROWSER_STANDIN_FACE (a Chinese
// face name: a prefix's font substitutes map it to a CJK font).
#pragma once

#include <windows.h>

#ifdef WEBBROWSER_STANDIN_BUILD
#define WEBBROWSER_STANDIN_API extern "C" __declspec(dllexport)
#else
#define WEBBROWSER_STANDIN_API extern "C" __declspec(dllimport)
#endif

// Registers / revokes the class object for CLSID_WebBrowser in this process
// (COM initialised on the calling thread).
WEBBROWSER_STANDIN_API HRESULT WebBrowserStandIn_Register();
WEBBROWSER_STANDIN_API void WebBrowserStandIn_Revoke();

// The journal as lines ending in '\n': the characters needed with the NUL;
// copies as much as fits (always NUL-terminated when capacity > 0).
WEBBROWSER_STANDIN_API int WebBrowserStandIn_ReadJournal(wchar_t* buffer, int capacity);
WEBBROWSER_STANDIN_API void WebBrowserStandIn_ClearJournal();

// Controls alive (not yet released by everyone).
WEBBROWSER_STANDIN_API int WebBrowserStandIn_LiveObjects();

// Navigation steps posted or timed and not yet run.
WEBBROWSER_STANDIN_API int WebBrowserStandIn_PendingSteps();

// How the heading line is drawn: at (margin, margin) of the document window,
// in the face, bold, with the character height in pixels, ClearType off
// (ANTIALIASED_QUALITY), in the colour; the page is white.
#define WEBBROWSER_STANDIN_FACE L"\u9ed1\u4f53"
#define WEBBROWSER_STANDIN_MARGIN 16
#define WEBBROWSER_STANDIN_TITLE_HEIGHT 24
#define WEBBROWSER_STANDIN_TITLE_COLOUR RGB(0x1A, 0x3C, 0x6E)

#ifdef __cplusplus
#include <string>
#include <vector>

#include "Support/StandInJournal.h"

namespace WebBrowserStandIn
{

// The journal's lines.
inline std::vector<std::wstring> Journal()
{
    return StandInJournal::Lines(&WebBrowserStandIn_ReadJournal);
}

// Runs the thread's messages until no step is pending (or timeoutMs passed);
// true when it became idle.
inline bool PumpUntilIdle(DWORD timeoutMs = 30000)
{
    DWORD start = GetTickCount();
    for (;;)
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (WebBrowserStandIn_PendingSteps() == 0)
            return true;
        if (GetTickCount() - start > timeoutMs)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

} // namespace WebBrowserStandIn
#endif
