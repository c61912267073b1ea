// Web windows: creation by kind, the popup settings, and the operations on a
// page's embedded browser.
#include <windows.h>
#include <ole2.h>
#include <exdisp.h>
#include <objidl.h>
#include <gdiplus.h>

#include "Common/Log.h"
#include "Launcher/Browser/BrowserHost.h"
#include "Launcher/Window/MainWindow.h"
#include "Launcher/Window/SkinDrawing.h"
#include "Launcher/Browser/WebWindow.h"
#include "Platform/GdiplusPictures.h"

namespace Tavro
{

const wchar_t* const WebWindow::_CLASS_NAME   = L"Tavro3D Web Window";
const wchar_t* const WebWindow::_DEFAULT_FACE = L"\u5E7C\u5706";

namespace
{

// OLE is initialised once, by the first page created.
bool sOleInitialised = false;

// The window styles and placement rule of one page kind; Create picks the row by the kind number.
struct KindStyle
{
    DWORD mStyle;
    DWORD mExStyle;
    bool  mParented;    // created with the parent (child or owned window)
    bool  mRelative;    // placed relative to the parent's top-left corner
};

// Indexed directly by kind after Create's range check against _KIND_CHILD and _KIND_INNER_POPUP,
// so the rows must stay one per Kind value and in the enum's order.
const KindStyle _KIND_STYLES[] = {
    {WS_CHILD | WS_VISIBLE, 0, true, false},               // 0 page inside a window
    {WS_CAPTION, WS_EX_TOOLWINDOW, true, false},           // 1 owned captioned window
    {WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, false, true}, // 2 page floating over a frame
    {WS_OVERLAPPED, 0, false, false},                      // 3 popup page
    {WS_OVERLAPPED, WS_EX_TOOLWINDOW, false, true},        // 4 popup kept inside the parent
};

// Nulling the pointer lets the setters and the destructor call this again on the same field
// without deleting an image twice.
void DeleteImage(Gdiplus::Image*& image)
{
    delete image;
    image = _null;
}

} // namespace

WebWindow::WebWindow()
    : mWindow(_null), mSite(_null), mActiveObject(_null), mKind(_KIND_CHILD), mParent(_null),
      mHideOnClose(0), mWasVisible(0), mTopmost(0), mX(0), mY(0), mWidth(0), mHeight(0), mReady(0),
      mPageDone(0), mShown(0), mForce(0), mOnNavigate(_null), mOnNavigateComplete(_null),
      mOnDocumentReady(_null), mBorder(0), mCaptionColour(_DEFAULT_CAPTION_COLOUR),
      mTextColour(_DEFAULT_TEXT_COLOUR), mFace(_DEFAULT_FACE), mCaptionImage(_null), mCloseTop(0),
      mCloseRight(0), mCloseImage(_null), mCloseHoverImage(_null), mCloseRect(), mGdiplusToken(0), mHandlerDepth(0), mDeletePending(0),
      mLoadFailed(0), mLoadFailures(0)
{
    // A failed start is only logged: the record is still built, and the destructor still calls
    // Stop with the token.
    if (!GdiplusPictures::Start(mGdiplusToken))
        LogFailure(L"[MC] GDI+ cannot start for a web window");
}

WebWindow::~WebWindow()
{
    // The browser and window go first, while the images and the record still exist for any message
    // the window's destruction delivers; GDI+ stops last, after every image is deleted.
    UnembedBrowser(this);
    DeleteImage(mCaptionImage);
    DeleteImage(mCloseImage);
    DeleteImage(mCloseHoverImage);
    GdiplusPictures::Stop(mGdiplusToken);
}

bool WebWindow::Create(int kind, HWND parent, int x, int y, int width, int height)
{
    if (kind < _KIND_CHILD || kind > _KIND_INNER_POPUP)
    {
        LogFailure(L"[MC] Unknown page kind %d", kind);
        return false;
    }
    // The flag is set even when OleInitialize fails, so a failure is logged once and not tried
    // again by later pages.
    if (!sOleInitialised)
    {
        HRESULT result = OleInitialize(_null);
        if (FAILED(result))
            LogFailure(L"[MC] OLE cannot be initialised: 0x%.8x", (unsigned) result);
        sOleInitialised = true;
    }
    RegisterLauncherWindowClass(_CLASS_NAME, &WindowHandler::Procedure);

    const KindStyle& style = _KIND_STYLES[kind];
    mKind    = kind;
    mParent  = parent;
    mX       = x;
    mY       = y;
    mWidth   = width;
    mHeight  = height;
    mBorder  = GetSystemMetrics(SM_CXDLGFRAME);
    int left = x;
    int top  = y;
    RECT parentRect;
    // Kinds 2 and 4 are top-level windows, so their offsets become screen coordinates; for
    // example, a parent at (100, 50) with x 10 and y 20 gives (110, 70). If the parent's rectangle
    // cannot be read, the offsets are used as screen coordinates.
    if (style.mRelative && parent != _null && GetWindowRect(parent, &parentRect))
    {
        left += parentRect.left;
        top += parentRect.top;
    }
    // The record serves the window from its first message on: the browser
    // sends messages while it is embedded.
    HWND window = CreateFor(style.mExStyle, _CLASS_NAME, L"", style.mStyle, left, top, width, height,
                            style.mParented ? parent : _null, _null);
    if (window == _null)
    {
        LogFailure(L"[MC] Cannot create a page window of kind %d (error %u)", kind,
                   (unsigned) GetLastError());
        // The handler may already have noted the window at WM_NCCREATE, so the handle is cleared
        // when creation fails.
        mWindow = _null;
        return false;
    }
    // A null site leaves a plain window, and the browser operations below then return early.
    mSite = EmbedBrowser(window);
    if (mSite != _null)
        mActiveObject = GetBrowserActiveObject(mSite);
    // Kind 3 stays hidden until SetShown is called for it. Other kinds are marked shown now, but
    // ShowWindow still hides them until HasSomethingToShow holds.
    if (kind != _KIND_POPUP)
        SetShown(true);
    return true;
}

void WebWindow::Destroy(WebWindow* page)
{
    if (page == _null)
        return;
    // No handler of the page is running, so the record can go at once; its destructor unembeds the
    // browser.
    if (page->mHandlerDepth == 0)
    {
        delete page;
        return;
    }
    // A handler of the page is still running and reads the record when it
    // returns: the window procedure deletes it after the outermost one.
    UnembedBrowser(page);
    page->mDeletePending = 1;
}

void WebWindow::SetCloseButton(const MemBuffer& normal, const MemBuffer& hover, int closeTop, int closeRight)
{
    // The old pictures are freed before the new ones are loaded. A null picture makes PaintFrame
    // draw no button and empty mCloseRect.
    DeleteImage(mCloseImage);
    DeleteImage(mCloseHoverImage);
    mCloseImage      = SkinDrawing::LoadImageFromMemory(normal);
    mCloseHoverImage = SkinDrawing::LoadImageFromMemory(hover);
    mCloseTop        = closeTop;
    mCloseRight      = closeRight;
}

void WebWindow::SetCaptionImage(const MemBuffer& block)
{
    DeleteImage(mCaptionImage);
    mCaptionImage = SkinDrawing::LoadImageFromMemory(block);
}

void WebWindow::SetWindowPosition(bool topmost)
{
    // Only a kind 4 window acts on this. A request that matches mTopmost returns without calling
    // SetWindowPos.
    if (mKind != _KIND_INNER_POPUP || mWindow == _null || (mTopmost != 0) == topmost)
        return;
    SetWindowPos(mWindow, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    mTopmost = topmost ? 1 : 0;
}

void WebWindow::MoveWindowTo()
{
    RECT parentRect;
    if (mKind != _KIND_INNER_POPUP || mWindow == _null || !GetWindowRect(mParent, &parentRect))
        return;
    // WM_WINDOWPOSCHANGED keeps mX and mY current, so this restores the last offset after the
    // parent moves; for example, a parent at (300, 200) with offset (40, 60) puts the popup at
    // (340, 260).
    MoveWindow(mWindow, parentRect.left + mX, parentRect.top + mY, mWidth, mHeight, TRUE);
}

void WebWindow::SetShown(bool shown, int force, int showCommand)
{
    LogState(shown ? L"Show" : L"Hide", force);
    // mShown is recorded even without a window. A shown page that is neither done, ready nor
    // failed still gets SW_HIDE.
    mShown = shown ? 1 : 0;
    if (mWindow != _null)
        ShowWindow(mWindow, shown && HasSomethingToShow() ? showCommand : SW_HIDE);
}

void WebWindow::LogState(const wchar_t* word, int force) const
{
    LogTrace(L"[MC] %ls page 0x%llx in window 0x%llx, pagedone %d, ready %d, force %d", word,
             LogAddress(mSite), LogAddress(mWindow), mPageDone, mReady, force);
}

void WebWindow::ReleaseBrowser()
{
    // mSite is cleared before FreeBrowserSite, so anything that reads the record while the site is
    // being freed finds no site.
    if (mActiveObject != _null)
    {
        mActiveObject->Release();
        mActiveObject = _null;
    }
    WebBrowserSite* site = mSite;
    mSite = _null;
    FreeBrowserSite(site);
}

void UnembedBrowser(WebWindow* page)
{
    if (page == _null)
        return;
    page->ReleaseBrowser();
    // Callers such as OnPopupMessage test mWindow for null after a sent message to learn that the
    // page was unembedded meanwhile.
    if (page->mWindow != _null)
    {
        DestroyWindow(page->mWindow);
        page->mWindow = _null;
    }
}

void RefreshAndStopBrowser(WebWindow* page)
{
    // GetBrowserInterface hands back a reference, which each of these functions releases after its
    // calls.
    IWebBrowser2* browser = page != _null ? GetBrowserInterface(page->mSite) : _null;
    if (browser == _null)
        return;
    browser->Refresh();
    browser->Stop();
    browser->Release();
}

void ResizeBrowser(WebWindow* page, int width, int height)
{
    IWebBrowser2* browser = page != _null ? GetBrowserInterface(page->mSite) : _null;
    if (browser == _null)
        return;
    browser->put_Width(width);
    browser->put_Height(height);
    browser->Release();
}

bool IsBrowserReady(WebWindow* page)
{
    return page != _null && QueryBrowserReady(page->mSite);
}

String GetBrowserLocation(WebWindow* page)
{
    wchar_t location[_BROWSER_LOCATION_CHARS];
    // A missing page, a missing site and a failed query all give an empty String, just like an
    // empty location.
    if (page == _null || !QueryBrowserLocation(page->mSite, location, _BROWSER_LOCATION_CHARS))
        return String();
    return String(location);
}

} // namespace Tavro
