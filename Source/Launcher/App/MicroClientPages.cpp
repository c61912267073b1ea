// MicroClient: frames shown as dialogs, the page list and the menu list.
#include <windows.h>
#include <commctrl.h>

#include "Common/Log.h"
#include "Common/WebAddress.h"
#include "Launcher/Browser/BrowserHost.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/Browser/WebWindow.h"

namespace Tavro
{

namespace
{

// The frame's first child down the first-child chain, or the window itself.
HWND InnermostFirstChild(HWND window)
{
    // Follows the first child at each level: for a frame whose first child B has a first child C
    // with no children, the result is C.
    HWND child = GetWindow(window, GW_CHILD);
    while (child != _null)
    {
        window = child;
        child = GetWindow(window, GW_CHILD);
    }
    return window;
}

void FreePage(WebWindow* page)
{
    if (page == _null)
        return;
    // The browser is unembedded before the WebWindow is deleted; a null page is ignored.
    UnembedBrowser(page);
    delete page;
}

} // namespace

// ---- frames as dialogs ----

void MicroClient::ShowFrame(_dword k, int x, int y, bool force, StringPtr caption, StringPtr text, int kind)
{
    // A slot number of _FRAME_SLOTS or more gives no frame, so nothing happens.
    FrameWindow* frame = k < _FRAME_SLOTS ? mFrames[k] : _null;
    if (frame == _null || frame->mWindow == _null)
        return;
    HWND window = frame->mWindow;
    // Without force the call toggles: a visible frame is hidden and the call ends there.
    if (IsWindowVisible(window) && !force)
    {
        ShowWindow(window, SW_HIDE);
        return;
    }

    RECT client;
    GetClientRect(window, &client);
    int width = client.right - client.left;
    int height = client.bottom - client.top;
    // Both coordinates zero means centre over the main window: with main left 100, right 900 and
    // width 400, x = (100 + 900 - 400) / 2 = 300.
    if (x == 0 && y == 0 && mMainWindow != _null && mMainWindow->mWindow != _null)
    {
        RECT main;
        GetWindowRect(mMainWindow->mWindow, &main);
        x = (main.left + main.right - width) / 2;
        y = (main.top + main.bottom - height) / 2;
    }
    MoveWindow(window, x, y, width, height, TRUE);

    // Frame 3 takes a caption in label 0 and a text in label 1; a change of kind hides it first,
    // and it is shown again below.
    if (k == 3)
    {
        if (mPromptKind != kind)
            ShowWindow(window, SW_HIDE);
        mPromptKind = kind;
        frame->SetLabelText(0, caption);
        frame->SetLabelText(1, text);
    }
    else if (k == 2)
    {
        // Frame 2's first check box mirrors mBossKeyEnabled; its first hot-key box gets
        // mBossHotKey, or the constant 0x200 when that is zero.
        if (frame->mCheckBoxes.GetLength() != 0)
            frame->SetCheck(frame->mCheckBoxes[0].mId, mBossKeyEnabled != 0);
        if (frame->mHotKeyBoxes.GetLength() != 0)
            frame->SetHotKey(frame->mHotKeyBoxes[0].mId, mBossHotKey != 0 ? mBossHotKey : 0x200);
    }
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    SetFocus(window);
}

// ---- page list ----

bool MicroClient::FocusPage(WebWindow* page)
{
    // Fails while the page's root window is hidden, so a page made inside a hidden window gets no
    // focus yet.
    if (page == _null || page->mWindow == _null || !IsWindowVisible(GetAncestor(page->mWindow, GA_ROOT)))
        return _false;
    SetFocus(InnermostFirstChild(page->mWindow));
    return _true;
}

WebWindow* MicroClient::ShowPage(HWND parent, int id, StringPtr url, WebWindowCallback onDocumentReady, bool create)
{
    WebWindow* found = _null;
    // Every entry with the id is shown and every other entry hidden; when several share the id,
    // the last one is returned.
    for (_dword i = 0; i < mPages.GetLength(); i++)
    {
        WebWindow* page = mPages[i].mPage;
        if (mPages[i].mId == id)
        {
            LogTrace(L"[MC] Show web page id %d", id);
            page->SetShown(_true);
            if (page->mWindow != _null)
                SetFocus(InnermostFirstChild(page->mWindow));
            found = page;
        }
        else
        {
            LogTrace(L"[MC] Hide web page id %d", mPages[i].mId);
            page->SetShown(_false);
        }
    }
    // A matching page is returned as it is; without create, a miss returns null and nothing is
    // made.
    if (found != _null || !create)
        return found;

    RECT client = {0, 0, 0, 0};
    GetClientRect(parent, &client);
    WebWindow* page = new WebWindow();
    // The new child fills the parent's client area; a page that fails to create is deleted and
    // null returned.
    if (!page->Create(WebWindow::_KIND_CHILD, parent, 0, 0, client.right, client.bottom))
    {
        delete page;
        return _null;
    }
    if (url.Length() != 0)
    {
        LogTrace(L"[MC] Show web page at: %ls", WebAddress::ForLog(url).Get());
        NavigateBrowser(page->mSite, url.Get());
    }
    if (mMainWindow != _null)
        mMainWindow->mLogoShown = 1;
    page->SetShown(_true);
    page->mOnDocumentReady = onDocumentReady;
    // Made in a hidden window: the focus waits for the window's first show.
    FocusPage(page);
    // Added only after creation succeeded, so a later ShowPage with this id finds the page instead
    // of making another.
    WebPageEntry entry = {id, page};
    mPages.Add(entry);
    return page;
}

// Marks the page as the default page with id -1; a page already in the list is relabelled rather
// than added twice.
void MicroClient::RegisterPage(WebWindow* page)
{
    for (_dword i = 0; i < mPages.GetLength(); i++)
        if (mPages[i].mPage == page)
        {
            mPages[i].mId = -1;
            return;
        }
    WebPageEntry entry = {-1, page};
    mPages.Add(entry);
}

// FindDefaultPage returns the first entry with id -1, so with several the earliest registered
// wins.
WebWindow* MicroClient::FindDefaultPage()
{
    for (_dword i = 0; i < mPages.GetLength(); i++)
        if (mPages[i].mId == -1)
            return mPages[i].mPage;
    return _null;
}

void MicroClient::MovePages(const SIZE& size)
{
    // Each page window with a handle is moved to the origin and resized to size.
    for (_dword i = 0; i < mPages.GetLength(); i++)
        if (mPages[i].mPage->mWindow != _null)
            MoveWindow(mPages[i].mPage->mWindow, 0, 0, size.cx, size.cy, TRUE);
}

void MicroClient::RemovePage(HWND window)
{
    // The index advances only past non-matching entries, because RemoveAt shifts the next entry
    // into slot i; every entry with that window goes.
    for (_dword i = 0; i < mPages.GetLength();)
    {
        WebWindow* page = mPages[i].mPage;
        if (page->mWindow != window)
        {
            i++;
            continue;
        }
        // Taken off the list before it is freed, so teardown cannot find it there.
        mPages.RemoveAt(i);
        FreePage(page);
    }
}

void MicroClient::DestroyPages()
{
    // Taken out first: a page's teardown may reach the list again.
    Array<WebPageEntry> pages = mPages;
    mPages.FreeData();
    // Frees from the copy; the member list is already empty by now.
    for (_dword i = 0; i < pages.GetLength(); i++)
        FreePage(pages[i].mPage);
}

void MicroClient::RefreshVisiblePage()
{
    // Only the first visible page in list order is refreshed.
    for (_dword i = 0; i < mPages.GetLength(); i++)
    {
        WebWindow* page = mPages[i].mPage;
        if (page->mWindow != _null && IsWindowVisible(page->mWindow))
        {
            RefreshAndStopBrowser(page);
            return;
        }
    }
}

// ---- menu list ----

void MicroClient::AddMenuItem(_dword id, StringPtr text, StringPtr url, _dword value, _byte flag, _byte skip)
{
    // Menu items are only queued here; BuildMenus passes them to the main window.
    MenuItem item;
    item.mId = id;
    item.mText.Assign(text);
    item.mURL.Assign(url);
    item.mValue = value;
    item.mFlag = flag;
    item.mSkip = skip;
    mMenus.Add(item);
}

void MicroClient::BuildMenus()
{
    // Items with a non-zero skip are left out.
    if (mMainWindow != _null)
        for (_dword i = 0; i < mMenus.GetLength(); i++)
        {
            const MenuItem& item = mMenus[i];
            if (item.mSkip == 0)
                mMainWindow->BuildMenus(item.mId, item.mValue, StringPtr(item.mText), item.mFlag != 0,
                                        StringPtr(item.mURL));
        }
    // The queue is emptied even when there is no main window, so each queued item is built at most
    // once.
    mMenus.FreeData();
}

} // namespace Tavro
