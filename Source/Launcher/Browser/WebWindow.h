// WebWindow: a window of class "Tavro3D Web Window" that hosts one embedded
// browser (Launcher/Browser/BrowserHost.h).
//
// The window turns the browser's events into page state: a page is created
// hidden and becomes visible once it is meant to be shown (shown) and has
// loaded far enough: its first document-complete event with onDocumentReady
// set (ready), or, with force set, its scripts starting (pageDone); a page
// whose own navigation failed shows a message in its place instead and is
// tried again while it is on screen (Launcher/Browser/WebWindowError.cpp). The three
// callbacks are the launcher's page handlers. Popup pages (kinds 3 and 4)
// draw their own caption and close button, forward the page's new-message
// and name calls to their parent and keep the video popup (kind 4) inside
// its parent.
//
// The record is the window's WindowHandler from the window's first message
// on. Without a site (embedding failed) the window passes every
// message to the default procedure and the browser operations do nothing.
//
// A record is deleted with WebWindow::Destroy. Its handlers send messages to
// the parent, whose handler may destroy the page while the page's own
// handler still runs: the browser and the window then go at once, and the
// record when the outermost of its handlers has returned.
#pragma once

#include <windows.h>

#include "Common/MemBuffer.h"
#include "Common/String.h"
#include "Common/Types.h"
#include "Launcher/Window/WindowHandler.h"

struct IOleInPlaceActiveObject;

namespace Gdiplus
{
class Image;
}

namespace Tavro
{

struct NavigateError;
struct WebBrowserSite;
class WebWindow;

// Sent by a popup page to its parent when it is hidden or closed (wParam 0)
// or restored (wParam SC_RESTORE): the parent stops the blinking of its
// new-message item.
const UINT _WM_PAGE_CLEAR_BLUR = WM_USER + 203;

// A page handler; null = none.
typedef void (*WebWindowCallback)(WebWindow* page);

class WebWindow : public WindowHandler
{
public:
    enum Kind
    {
        _KIND_CHILD       = 0,  // page inside a window (child)
        _KIND_OWNED       = 1,  // owned captioned window
        _KIND_FLOATING    = 2,  // page floating over a frame (top-level, at the parent's corner)
        _KIND_POPUP       = 3,  // popup page (the instant-message window)
        _KIND_INNER_POPUP = 4,  // popup kept inside the parent (the video or payment popup)
    };

    static const wchar_t* const _CLASS_NAME;
    static const wchar_t* const _DEFAULT_FACE;
    static const _dword _DEFAULT_CAPTION_COLOUR = 0xA9D6DB;
    static const _dword _DEFAULT_TEXT_COLOUR    = 0xFFFFFF;
    // The window text drawn in a popup's caption is cut to this many characters.
    static const _dword _CAPTION_TEXT_CHARS = 1024;

    HWND                     mWindow;
    WebBrowserSite*          mSite;           // null when embedding failed
    IOleInPlaceActiveObject* mActiveObject;   // for keyboard translation; a reference
    int                      mKind;
    HWND                     mParent;         // the window given at creation
    _byte                    mHideOnClose;    // closing hides the window
    _byte                    mWasVisible;     // visible when the boss key last hid all windows
    _byte                    mTopmost;        // currently HWND_TOPMOST
    int                      mX;              // kind 4: offset from the parent's top-left corner
    int                      mY;
    int                      mWidth;
    int                      mHeight;
    _byte                    mReady;          // first document-complete of a navigation seen
    _byte                    mPageDone;       // the scripts started while force was set
    _byte                    mShown;          // the page is meant to be visible
    _byte                    mForce;          // show as soon as the scripts start
    WebWindowCallback        mOnNavigate;
    WebWindowCallback        mOnNavigateComplete;
    WebWindowCallback        mOnDocumentReady;
    int                      mBorder;         // SM_CXDLGFRAME at creation
    _dword                   mCaptionColour;  // 0xRRGGBB
    _dword                   mTextColour;     // 0xRRGGBB
    String                   mFace;           // caption font face; empty: no caption text
    String                   mTitleSuffix;    // appended to names set by the page
    Gdiplus::Image*          mCaptionImage;
    int                      mCloseTop;       // below the border
    int                      mCloseRight;     // right edge's distance from the right border
    Gdiplus::Image*          mCloseImage;
    Gdiplus::Image*          mCloseHoverImage;
    RECT                     mCloseRect;      // where the close button was last drawn (window coordinates)
    ULONG_PTR                mGdiplusToken;
    _dword                   mHandlerDepth;   // window-procedure calls of this record running
    _byte                    mDeletePending;  // destroyed inside a handler: deleted when it returns
    _byte                    mLoadFailed;     // the page's own navigation failed: a message shows instead
    _dword                   mLoadFailures;   // failed navigations in a row
    String                   mFailedUrl;      // tried again while the page is on screen

    // The timer that tries a failed page again.
    static const UINT_PTR _RETRY_TIMER = 0x7A01;
    // Shown in the page's place while it cannot be loaded.
    static const wchar_t* const _LOAD_ERROR_TEXT;

    // An empty record with the default colours and face; starts GDI+.
    WebWindow();
    // Unembeds the browser (when still embedded), deletes the images and
    // shuts its GDI+ start-up down.
    ~WebWindow();

    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    // Creates the window of the given kind (see Kind) with an empty title and
    // embeds the browser; except for kind 3 the page is then shown only when
    // it is done or ready, so it starts hidden. The first call initialises
    // OLE for the thread. False, with no window, when the window cannot be
    // created; a failed embedding leaves a window without site.
    bool Create(int kind, HWND parent, int x, int y, int width, int height);

    // Frees a page: unembeds its browser and deletes the record. Called from
    // inside one of the page's own handlers (directly or through a message
    // sent from it), the record is deleted when that handler has returned.
    // Null is ignored.
    static void Destroy(WebWindow* page);

    // The close button's pictures (an empty block gives none) and offsets.
    void SetCloseButton(const MemBuffer& normal, const MemBuffer& hover, int closeTop, int closeRight);
    // The caption background of a popup (an empty block gives none).
    void SetCaptionImage(const MemBuffer& block);

    // Kind 4: makes the window HWND_TOPMOST or HWND_NOTOPMOST when that
    // differs from mTopmost (no move, no size, no activation).
    void SetWindowPosition(bool topmost);
    // Kind 4: moves the window to its offset from the parent's current
    // top-left corner, with its size.
    void MoveWindowTo();

    // Marks the page shown or not; a shown page becomes visible (with
    // showCommand) when it is done or ready, else it is hidden. Writes the
    // "Show"/"Hide" line.
    void SetShown(bool shown, int force = 0, int showCommand = SW_SHOW);
    // True when a shown page may be visible: done, ready, or showing why it
    // could not be loaded.
    bool HasSomethingToShow() const { return mPageDone != 0 || mReady != 0 || mLoadFailed != 0; }

    // The trace line "[MC] <word> page 0x.. in window 0x.., pagedone %d,
    // ready %d, force %d" for this page.
    void LogState(const wchar_t* word, int force = 0) const;

    // Paints a popup's frame (border bands, caption image and text, close
    // button with the hover picture when hover is set) into dc, which covers
    // the whole window (width x height); records the close button's place.
    // The caption text is written in the face at its default height, smaller
    // where that would not fit the caption picture.
    void PaintFrame(HDC dc, int width, int height, bool hover);

    // True when the point (window coordinates) lies strictly inside the
    // close button's last place.
    bool IsOnCloseButton(POINT point) const;

    // Message-loop filter for WM_KEYDOWN: the nearest web window up the
    // parent chain from the message's window offers the key to its browser.
    // True when the browser took it.
    static bool TranslateAccelerator(const MSG& message);

    // Releases the active object, closes the browser and frees its site
    // (also done when the window is destroyed by other means).
    void ReleaseBrowser();

private:
    // Notes the window at WM_NCCREATE; runs Dispatch, and deletes a page
    // destroyed meanwhile once the outermost handler has returned.
    LRESULT OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    // The window procedure's work for a window that has this record.
    LRESULT Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnBrowserEvent(UINT message);
    // A failed navigation of the page itself: logged, the message in the
    // page's place, another try after a doubling pause (Launcher/Browser/WebWindowError.cpp).
    void OnNavigateError(const NavigateError* error);
    void OnRetryTimer();
    // The page loaded after all: the browser is back in its place.
    void ClearLoadError();
    void PaintLoadError();
    // Marks the page shown, shows it when it is done or ready, and lets a
    // floating page's parent keep the activation and the focus.
    void ShowWhenLoaded();
    LRESULT OnPopupMessage(UINT message, WPARAM wParam, LPARAM lParam, bool* handled);
    void HideOnClose();
    // Paints the frame on the window itself.
    void PaintFrameNow(bool hover);
    bool IsCursorOnCloseButton() const;
    void OnCalcSize(NCCALCSIZE_PARAMS* params);
    // Keeps a video popup inside its parent's window rectangle.
    void OnWindowPosChanging(WINDOWPOS* position);
};

// Releases the active object, closes the browser and frees its site,
// destroys the window and clears the handle.
void UnembedBrowser(WebWindow* page);

// IWebBrowser2::Refresh and right after it Stop.
void RefreshAndStopBrowser(WebWindow* page);

// Sizes the browser (IWebBrowser2 width and height).
void ResizeBrowser(WebWindow* page, int width, int height);

// True when the browser's ready state is complete (false without a site).
bool IsBrowserReady(WebWindow* page);

// The location URL, cut to 1,023 characters; empty without a site or on failure.
String GetBrowserLocation(WebWindow* page);

} // namespace Tavro
