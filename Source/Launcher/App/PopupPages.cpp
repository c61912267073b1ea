// The popup pages and the server menus.
#include <windows.h>

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/OwnFiles.h"
#include "Common/WebAddress.h"
#include "Launcher/Browser/BrowserHost.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Window/LauncherCommands.h"
#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/Net/NetworkJobs.h"
#include "Launcher/App/PopupPages.h"
#include "Launcher/App/RunState.h"
#include "Launcher/Browser/WebWindow.h"
#include "Platform/FileSystem.h"

namespace Tavro
{

namespace
{

// How a popup looks: caption and text colours, face and title suffix, the
// caption picture and the close button.
struct PopupLook
{
    _dword    mCaptionColour;
    _dword    mTextColour;
    StringPtr mFace;
    StringPtr mSuffix;
    StringPtr mCaptionImage;
    StringPtr mCloseNormal;
    StringPtr mCloseHover;
    // Dress passes these to SetCloseButton as y first, then x.
    _dword    mCloseX;
    _dword    mCloseY;
};

HWND LauncherHandle()
{
    MicroClient* client = MicroClient::GetSingleton();
    // Null when there is no client or no main window, and every caller below then does nothing.
    return client != _null && client->mMainWindow != _null ? client->mMainWindow->mWindow : _null;
}

void RepaintFrame()
{
    HWND window = LauncherHandle();
    // WM_NCACTIVATE with wParam 1 asks the window to draw its frame as active.
    if (window != _null)
        SendMessageW(window, WM_NCACTIVATE, 1, 0);
}

void SetItem(int id, StringPtr text, StringPtr label, _byte visibility)
{
    MicroClient* client = MicroClient::GetSingleton();
    // Forwards to the main window's SetItemState; without a client or main window the call is
    // dropped.
    if (client != _null && client->mMainWindow != _null)
        client->mMainWindow->SetItemState(id, text, label, visibility);
}

// The look and the page's browser options; pages whose address comes from
// outside run with ActiveX, the context menu and the rest off.
void Dress(WebWindow* page, const PopupLook& look, StringPtr title, bool scroll)
{
    page->mCaptionColour = look.mCaptionColour;
    page->mTextColour = look.mTextColour;
    page->mFace.Assign(look.mFace);
    page->mTitleSuffix.Assign(look.mSuffix);
    // Only the 's' option depends on the caller; 'a', 'm' and 'c' are always set to 0.
    WebBrowserSite::SetOption(page->mSite, L'a', 0);
    WebBrowserSite::SetOption(page->mSite, L'm', 0);
    WebBrowserSite::SetOption(page->mSite, L's', scroll ? 1 : 0);
    WebBrowserSite::SetOption(page->mSite, L'c', 0);
    MemBuffer image;
    // The caption picture is optional: an empty name or a resource that fails to load leaves it
    // unset.
    if (look.mCaptionImage.Length() != 0 && LoadResourceFile(look.mCaptionImage, image))
        page->SetCaptionImage(image);
    MemBuffer normal, hover;
    // The close button is set only when both its normal and hover pictures load.
    if (LoadResourceFile(look.mCloseNormal, normal) && LoadResourceFile(look.mCloseHover, hover))
        page->SetCloseButton(normal, hover, (int) look.mCloseY, (int) look.mCloseX);
    SetWindowTextW(page->mWindow, title.Get());
}

// "Show" with force 1, marked shown, made visible.
void ShowPopup(WebWindow* page)
{
    page->LogState(L"Show", 1);
    page->mShown = 1;
    ShowWindow(page->mWindow, SW_SHOW);
}

void HidePopup(WebWindow* page)
{
    page->LogState(L"Hide");
    page->mShown = 0;
    ShowWindow(page->mWindow, SW_HIDE);
}

// Uses mIMParams[0] and [1] as the position unless both are zero.
void PlaceIMPopup(const MicroClient& client, int& x, int& y, int width)
{
    x = (int) client.mIMParams[0];
    y = (int) client.mIMParams[1];
    if (x != 0 || y != 0)
        return;
    RECT item;
    HWND window = LauncherHandle();
    // Falls back to a fixed spot unless the IM item is placed with a left edge of at least 0 and a
    // bottom below 0.
    if (client.mMainWindow != _null && window != _null && client.mMainWindow->PlaceItems(_CMD_IM, item) &&
        item.left >= 0 && item.bottom > 0)
    {
        RECT frame;
        GetWindowRect(window, &frame);
        x = item.left;
        y = item.bottom;
        // Keeps the popup 6 pixels inside the launcher's right edge: with right 1000, width 300
        // and item left 800, 1100 exceeds 994, so x becomes 694.
        if (x + width > frame.right - 6)
            x = frame.right - 6 - width;
        return;
    }
    // Fallback: 30 pixels in from the screen's right edge and 60 pixels down.
    x = GetSystemMetrics(SM_CXSCREEN) - width - 30;
    y = 60;
}

} // namespace

bool IsWebAddress(StringPtr url)
{
    return url.StartsWith(StringPtr(L"http://"), _false) || url.StartsWith(StringPtr(L"https://"), _false);
}

bool OpenPopupPage(int x, int y, int width, int height, StringPtr title, StringPtr url, bool scroll)
{
    MicroClient* client = MicroClient::GetSingleton();
    HWND parent = LauncherHandle();
    if (url.Length() == 0 || client == _null || parent == _null)
        return _false;
    // The address comes from the game side or the server's answer: a file:,
    // res: or javascript: address would put local content in a page that
    // reaches window.external.
    if (!IsWebAddress(url))
    {
        LogFailure(L"[MC] Popup refused, not a web address: %ls", WebAddress::ForLog(url).Get());
        return _false;
    }
    // An existing video popup is only shown, restored and brought forward; the new address, title
    // and size are not used.
    if (sVideoPopup != _null && IsWindow(sVideoPopup->mWindow))
    {
        ShowPopup(sVideoPopup);
        ShowWindow(sVideoPopup->mWindow, SW_RESTORE);
        SetForegroundWindow(sVideoPopup->mWindow);
        return _true;
    }
    // Clears a popup whose window no longer exists before a new one is made.
    WebWindow::Destroy(sVideoPopup);
    sVideoPopup = _null;
    WebWindow* page = new WebWindow();
    if (!page->Create(WebWindow::_KIND_INNER_POPUP, parent, x, y, width, height))
    {
        // On failure the page is destroyed and sVideoPopup stays null.
        WebWindow::Destroy(page);
        return _false;
    }
    sVideoPopup = page;
    // The text colours come from mVideoParams[0] and [1]; the video popup has no title suffix.
    PopupLook look = {client->mVideoParams[0], client->mVideoParams[1], StringPtr(client->mVideoText),
                      StringPtr(), StringPtr(client->mVideoTitleBg), StringPtr(client->mVideoCloseNormal),
                      StringPtr(client->mVideoCloseHover), client->mVideoCloseX, client->mVideoCloseY};
    Dress(page, look, title, scroll);
    NavigateBrowser(page->mSite, url.Get());
    if (!page->mTopmost)
        page->SetWindowPosition(_true);
    ShowPopup(page);
    // Focus goes back to the launcher window after the popup is shown.
    SetFocus(parent);
    return _true;
}

void OpenIMWindow(StringPtr url, StringPtr title, bool recreate)
{
    MicroClient* client = MicroClient::GetSingleton();
    HWND parent = LauncherHandle();
    if (client == _null || parent == _null)
        return;
    // With recreate, any existing IM popup is dropped first, so the reuse and toggle below do not
    // apply.
    if (recreate)
    {
        WebWindow::Destroy(sIMPopup);
        sIMPopup = _null;
    }
    // Width and height come from mIMParams[2] and [3]; the position is worked out before any
    // window is touched.
    int width = (int) client->mIMParams[2];
    int height = (int) client->mIMParams[3];
    int x = 0, y = 0;
    PlaceIMPopup(*client, x, y, width);

    if (sIMPopup != _null && IsWindow(sIMPopup->mWindow))
    {
        HWND window = sIMPopup->mWindow;
        // A visible, non-minimised IM popup is hidden instead: repeated calls toggle it.
        if (IsWindowVisible(window) && !IsIconic(window))
        {
            HidePopup(sIMPopup);
            return;
        }
        // Otherwise the existing popup is moved, shown, restored if minimised and brought forward;
        // the url is not used.
        client->mMainWindow->SetBlurItem(0);
        MoveWindow(window, x, y, width, height, TRUE);
        sIMPopup->SetShown(_true, 0);
        if (IsIconic(window))
            ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
        return;
    }
    // With no usable popup, an empty url opens nothing.
    if (url.Length() == 0)
        return;
    if (!IsWebAddress(url))
    {
        LogFailure(L"[MC] Popup refused, not a web address: %ls", WebAddress::ForLog(url).Get());
        return;
    }
    LogTrace(L"[MC] Open IM window: %ls, %ls, xy(%d, %d), wh(%d, %d)", WebAddress::ForLog(url).Get(), title.Get(),
             x, y, width, height);
    // Clears a popup whose window no longer exists before a new one is made.
    WebWindow::Destroy(sIMPopup);
    WebWindow* page = new WebWindow();
    if (!page->Create(WebWindow::_KIND_POPUP, parent, x, y, width, height))
    {
        WebWindow::Destroy(page);
        sIMPopup = _null;
        return;
    }
    sIMPopup = page;
    // Only the IM popup sets mHideOnClose; the video popup does not.
    page->mHideOnClose = 1;
    // The colours come from mIMParams[4] and [5], and mIMText2 gives the title suffix.
    PopupLook look = {client->mIMParams[4], client->mIMParams[5], StringPtr(client->mIMText1),
                      StringPtr(client->mIMText2), StringPtr(client->mIMTitleBg), StringPtr(client->mIMCloseNormal),
                      StringPtr(client->mIMCloseHover), client->mIMCloseX, client->mIMCloseY};
    Dress(page, look, title, _false);
    NavigateBrowser(page->mSite, url.Get());
    ShowPopup(page);
    SetFocus(parent);
}

void DestroyPopups()
{
    // Both popups are destroyed and their pointers cleared, so later opens start from nothing.
    WebWindow::Destroy(sVideoPopup);
    sVideoPopup = _null;
    WebWindow::Destroy(sIMPopup);
    sIMPopup = _null;
}

void UpdateServerMenus()
{
    MicroClient* client = MicroClient::GetSingleton();
    if (client == _null)
        return;
    NetworkJobs& jobs = NetworkJobs::sInstance;
    // The IM window is opened only when mIMFlag is exactly "1" and an IM address was received;
    // recreate replaces any existing one.
    if (StringPtr(jobs.mIMFlag).EqualsText(L"1") && !jobs.mIMUrl.IsEmpty())
    {
        SetItem(_CMD_IM, StringPtr(jobs.mIMUrl), StringPtr(), _ITEM_HIDDEN);
        OpenIMWindow(StringPtr(jobs.mIMUrl), StringPtr(client->mVipLineText), _true);
    }
    SetItem(_CMD_USER, StringPtr(), StringPtr(jobs.mUserName), _ITEM_SHOWN);
    FrameWindow* dropDown = client->mFrames[1];
    if (dropDown != _null)
        dropDown->SetLabelText(0, StringPtr(jobs.mCurrentServer));
    SetItem(_CMD_DROP_DOWN, StringPtr(), StringPtr(), _ITEM_SHOWN);
    if (!jobs.mCurrentServer.IsEmpty())
        SetItem(_CMD_SERVER, StringPtr(), StringPtr(jobs.mCurrentServer), _ITEM_SHOWN);
    // Control 0 of frame 1 is the server combo box, refilled from mServerNames on every call.
    FrameControl* combo = dropDown != _null ? dropDown->FindControl(0) : _null;
    if (combo == _null || combo->mControl == _null)
        return;
    SendMessageW(combo->mControl, CB_RESETCONTENT, 0, 0);
    // The selection is the last name equal to the current server, or index 0 when none matches.
    _dword selected = 0;
    for (_dword i = 0; i < jobs.mServerNames.GetLength(); i++)
    {
        SendMessageW(combo->mControl, CB_ADDSTRING, 0, (LPARAM) jobs.mServerNames[i].Get());
        if (StringPtr(jobs.mServerNames[i]).Equals(StringPtr(jobs.mCurrentServer)))
            selected = i;
    }
    SendMessageW(combo->mControl, CB_SETCURSEL, selected, 0);
}

void PollServerInfoJob()
{
    MicroClient* client = MicroClient::GetSingleton();
    NetworkJobs& jobs = NetworkJobs::sInstance;
    // Returns until SaveDownloadedFile succeeds, so it must be polled repeatedly.
    if (client == _null || !jobs.SaveDownloadedFile())
        return;
    LogTrace(L"[MC] Server data done");
    // Labels are copied so setting the page address leaves the client's own labels unchanged.
    ServerDataLabels labels = client->mServerDataLabels;
    labels.mPageAddress = jobs.mPageAddress;
    bool layoutC = _false;
    // No sign text selects layout B; sign text with an empty user-name label selects C; anything
    // else selects A.
    if (client->mInfoServerSignText.IsEmpty())
    {
        jobs.ParseServerDataB(labels);
    }
    else if (labels.mUserNameLabel.IsEmpty())
    {
        layoutC = _true;
        jobs.ParseServerDataC(labels);
        if (!jobs.mIMUrl.IsEmpty())
        {
            SetItem(_CMD_IM, StringPtr(jobs.mIMUrl), StringPtr(), _ITEM_HIDDEN);
            OpenIMWindow(StringPtr(jobs.mIMUrl), StringPtr(client->mVipLineText), _true);
            RepaintFrame();
        }
    }
    else
    {
        jobs.ParseServerDataA(labels);
    }
    // For layouts A and B, a status equal to the expected one fills the menus; otherwise, if
    // servers arrived, the user and drop-down items are shown with no text.
    if (!layoutC)
    {
        if (StringPtr(jobs.mStatus).Equals(StringPtr(labels.mExpectedStatus)))
        {
            UpdateServerMenus();
            RepaintFrame();
        }
        else if (jobs.mServerNames.GetLength() != 0)
        {
            SetItem(_CMD_USER, StringPtr(), StringPtr(), _ITEM_SHOWN);
            SetItem(_CMD_DROP_DOWN, StringPtr(), StringPtr(), _ITEM_SHOWN);
        }
    }
    // Once the server file is saved, the plug-in download is requested whichever layout was
    // parsed.
    jobs.DownloadPlugin(StringPtr(client->mPluginURL), StringPtr(OwnFile::Name(OwnFile::_PLUGIN_SETUP)));
}

} // namespace Tavro
