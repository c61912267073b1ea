// TavroLauncher: pages, addresses and menus.
#include <windows.h>

#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/Path.h"
#include "Common/WebAddress.h"
#include "Launcher/Browser/BrowserHost.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/App/LauncherMessages.h"
#include "Launcher/Window/LauncherCommands.h"
#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/App/PopupPages.h"
#include "Launcher/ScriptObject/TavroLauncher.h"
#include "Launcher/Browser/WebWindow.h"
#include "Platform/FileSystem.h"
#include "Platform/Shell.h"
#include "Platform/SystemInfo.h"
#include "Script/ScriptThunk.h"

namespace Tavro
{

TavroLauncher::OpenFunction TavroLauncher::sOpenCommandLine = &ShellOpenCommandLine;

namespace
{

// Style values of the custom menu buttons: 255 buttons stand in the group
// laid out from the left, 0 buttons (those that show server data) in the
// group laid out from the right.
const _dword _STYLE_PLAIN = 255;
const _dword _STYLE_DATA  = 0;

const _dword _TITLE_ITEM = (_dword) -1;

void LoadImageResource(StringPtr name, MemBuffer& block)
{
    if (!LoadResourceFile(name, block))
        block.Clear();
}

void AppendNonEmpty(Array<String>& list, StringPtr u1, StringPtr u2, StringPtr u3, StringPtr u4)
{
    StringPtr texts[] = {u1, u2, u3, u4};
    for (StringPtr text : texts)
        if (text.Length() != 0)
            list.Add(String(text));
}

// Page addresses the script sets: their sites are the publisher's.
void AddSites(PublisherSites& sites, StringPtr u1, StringPtr u2, StringPtr u3, StringPtr u4)
{
    StringPtr texts[] = {u1, u2, u3, u4};
    for (StringPtr text : texts)
        sites.AddAddress(text);
}

// A custom menu button: its menu item (skipped by the classic menu) and its
// caption item, made even when an image does not load. The caption item
// draws the script's text and hands its address to the command hook on a
// click (empty for the buttons without one; the VIP line's gets the server
// data's address later).
struct CustomMenu
{
    _dword    mId;
    _dword    mStyle;
    bool      mShow;
    _word     mPos;
    StringPtr mUrl;
    StringPtr mImages[3];
    StringPtr mText;
    _dword    mTextTop;
    StringPtr mBlur;
    StringPtr mExtra;
};

void AddCustomMenu(const CustomMenu& menu)
{
    MicroClient* client = TavroLauncher::Client();
    LauncherWindow* main = TavroLauncher::MainWindow();
    if (client == _null || main == _null)
        return;
    client->AddMenuItem(menu.mId, StringPtr(), menu.mUrl, _TITLE_ITEM, menu.mShow ? 1 : 0, 1);
    client->mSites.AddAddress(menu.mUrl);
    MemBuffer images[3];
    MemBuffer badge;
    MemBuffer hoverBadge;
    for (int i = 0; i < 3; i++)
        LoadImageResource(menu.mImages[i], images[i]);
    LoadImageResource(menu.mExtra, badge);
    LoadImageResource(menu.mBlur, hoverBadge);
    _byte visibility = menu.mShow ? (TitleItem::_SHOW_MAXIMIZED | TitleItem::_SHOW_NORMAL) : 0;
    main->AddMenuButton(menu.mStyle == _STYLE_DATA, (int) menu.mId, menu.mPos, images[0], images[1], images[2],
                        visibility, menu.mUrl, menu.mText, (int) menu.mTextTop, badge, hoverBadge);
}

// A title-bar window button: nothing unless all three images load.
void AddWindowButton(_dword id, _word pos, StringPtr normal, StringPtr hover, StringPtr pressed, _byte visibility)
{
    MicroClient* client = TavroLauncher::Client();
    LauncherWindow* main = TavroLauncher::MainWindow();
    MemBuffer images[3];
    if (client == _null || main == _null || !LoadResourceFile(normal, images[0]) ||
        !LoadResourceFile(hover, images[1]) || !LoadResourceFile(pressed, images[2]))
        return;
    client->AddMenuItem(id, StringPtr(), StringPtr(), _TITLE_ITEM, 1, 1);
    main->AddTitleButton((int) id, pos, images[0], images[1], images[2], visibility);
}

const _byte _SHOW_ALWAYS = TitleItem::_SHOW_MAXIMIZED | TitleItem::_SHOW_NORMAL;

// True when the launcher's command line holds the text (compared without
// regard to case).
bool IsCommandLineText(StringPtr text)
{
    MicroClient* client = TavroLauncher::Client();
    return client != _null && StringPtr(client->mCmd).FindText(text, _false) != (_dword) -1;
}

} // namespace

// ---- pages ----

void TavroLauncher::StartGame(StringPtr url)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    client->mStage = MicroClient::_STAGE_WEB_WINDOW;
    client->mStartURL.Assign(url);
    client->mSites.AddAddress(url);
}

void TavroLauncher::AddWebWindow(int x, int y, int w, int h, StringPtr url, _dword kind, bool force, _dword index)
{
    MicroClient* client = Client();
    FrameWindow* frame = Frame(index);
    if (frame == _null || frame->mWindow == _null)
        return;
    client->mStage = MicroClient::_STAGE_FRAME;
    WebWindow* page = new WebWindow();
    if (!page->Create((int) kind, frame->mWindow, x, y, w, h))
    {
        delete page;
        return;
    }
    frame->mPage = kind == WebWindow::_KIND_FLOATING ? page->mWindow : _null;
    if (x != 0 || y != 0)
    {
        frame->mPageX = x;
        frame->mPageY = y;
    }
    if (w != 0 || h != 0)
    {
        frame->mPageWidth = w;
        frame->mPageHeight = h;
    }
    page->mOnNavigate = sLauncherCalls.mOnPageNavigate;
    page->mOnNavigateComplete = sLauncherCalls.mOnPageComplete;
    WebBrowserSite::SetOption(page->mSite, L's', client->mEnableScrollBar);
    WebBrowserSite::SetOption(page->mSite, L'a', 0);
    WebBrowserSite::SetOption(page->mSite, L'm', 0);
    WebBrowserSite::SetOption(page->mSite, L'c', 0);
    LogTrace(L"[MC] Add page at: %ls", WebAddress::ForLog(url).Get());
    page->mForce = force ? 1 : 0;
    page->LogState(L"Hide", force ? 1 : 0);
    ShowWindow(page->mWindow, SW_HIDE);
    frame->mPageFollows = 0;
    client->mPageURL.Assign(url);
    client->mSites.AddAddress(url);
    client->RegisterPage(page);
}

void TavroLauncher::GotoURL(StringPtr url)
{
    MicroClient* client = Client();
    WebWindow* page = client != _null ? client->FindDefaultPage() : _null;
    if (page == _null || page->mSite == _null)
        return;
    client->mSites.AddAddress(url);
    NavigateBrowser(page->mSite, url.Get() != _null ? url.Get() : L"");
}

void TavroLauncher::Browse(StringPtr url)
{
    if (url.Length() == 0)
        return;
    // Only texts: nil, a boolean, a number or a table would reach the shell
    // as their text forms.
    LuaScriptManager* manager = ScriptThunk::GetManager();
    if (manager == _null || !manager->IsArgText(0))
    {
        LogFailure(L"[MC] browse refused, not a text: %.64ls", url.Get());
        return;
    }
    // The script's own texts go to the shell whatever they name (mail,
    // other protocols, help files). A page can hand the script one text:
    // the command line, which the URL protocol fills with any page's
    // address; what the script takes from it opens only as a web address.
    if (IsCommandLineText(url) && !IsWebAddress(url))
    {
        LogFailure(L"[MC] browse refused, a text of the command line that is not a web address: %.64ls",
                   url.Get());
        return;
    }
    String program = GetModulePath();
    StringPtr name = Path::GetNamePart(StringPtr(program));
    if (!name.EqualsNoCase(StringPtr(L"360se.exe")) && !name.EqualsNoCase(StringPtr(L"iexplore.exe")))
    {
        // The first word is opened, the others are its parameters; no
        // command line is ever built by joining texts.
        sOpenCommandLine(url);
        return;
    }
    // A copy of ourselves under a browser's name: it must not take itself
    // for the game while it opens the address.
    const wchar_t* variable = L"[TAVRO-3D]";
    _dword saved = 0;
    if (GetEnvironmentNumber(StringPtr(variable), saved))
        SetEnvironmentNumber(StringPtr(variable), 0);
    // One parameter: the address, quoted, with any quotes of its own left out.
    String parameter(L"\"");
    for (_dword i = 0; i < url.Length(); i++)
        if (url.Get()[i] != L'"')
            parameter.InsertChar(parameter.Length(), url.Get()[i]);
    parameter.AppendText(L"\"");
    ShellOpen(StringPtr(program), StringPtr(parameter));
    SetEnvironmentNumber(StringPtr(variable), saved);
}

// ---- address lists and page roles ----

void TavroLauncher::SetFrameURLs(StringPtr u1, StringPtr u2, StringPtr u3, StringPtr u4)
{
    MicroClient* client = Client();
    if (client != _null)
    {
        AppendNonEmpty(client->mFrameURLs, u1, u2, u3, u4);
        AddSites(client->mSites, u1, u2, u3, u4);
    }
}

void TavroLauncher::SetQuietURLs(StringPtr u1, StringPtr u2, StringPtr u3, StringPtr u4)
{
    MicroClient* client = Client();
    if (client != _null)
    {
        AppendNonEmpty(client->mQuietURLs, u1, u2, u3, u4);
        // A quiet URL that names a host (a web address) names a site too.
        AddSites(client->mSites, u1, u2, u3, u4);
    }
}

void TavroLauncher::SetExitURL(StringPtr url)
{
    MicroClient* client = Client();
    if (client == _null || url.Length() == 0)
        return;
    client->mExitURL.Assign(url);
    client->mSites.AddAddress(url);
}

void TavroLauncher::SetLogoffURL(StringPtr url)
{
    MicroClient* client = Client();
    if (client == _null || url.Length() == 0)
        return;
    client->mLogoffURL.Assign(url);
    client->mSites.AddAddress(url);
}

void TavroLauncher::SetKickFunc(StringPtr name)
{
    MicroClient* client = Client();
    if (client != _null && name.Length() != 0)
        client->mKickFunc.Assign(name);
}

// ---- classic menu ----

void TavroLauncher::AddGameMenu(StringPtr text, _dword bitmap, bool right)
{
    MicroClient* client = Client();
    if (client != _null)
        client->AddMenuItem(_CMD_GAME, text, StringPtr(), bitmap, right ? 1 : 0, 0);
}

void TavroLauncher::AddRefreshMenu(StringPtr text, _dword bitmap, bool right)
{
    MicroClient* client = Client();
    if (client != _null)
        client->AddMenuItem(_CMD_REFRESH, text, StringPtr(), bitmap, right ? 1 : 0, 0);
}

void TavroLauncher::AddURLMenu(_dword id, StringPtr text, StringPtr url, _dword bitmap, bool right)
{
    MicroClient* client = Client();
    // Id 0 is no command (it would open its address on any command 0), and
    // ids from 1001 on are the launcher's own commands.
    if (client == _null || id == 0 || id >= (_dword) _CMD_REFRESH)
        return;
    client->AddMenuItem(id, text, url, bitmap, right ? 1 : 0, 0);
    client->mSites.AddAddress(url);
}

// ---- custom title-bar buttons ----

void TavroLauncher::AddCustomURLMenu(bool show, _word pos, _dword id, StringPtr url, StringPtr normal,
                                     StringPtr hover, StringPtr pressed, StringPtr text, _dword n, StringPtr blur)
{
    CustomMenu menu = {id, _STYLE_PLAIN, show, pos, url, {normal, hover, pressed}, text, n, blur, StringPtr()};
    AddCustomMenu(menu);
}

void TavroLauncher::AddCustomGameMenu(bool show, _word pos, StringPtr normal, StringPtr hover, StringPtr pressed,
                                      StringPtr text, _dword n)
{
    CustomMenu menu = {_CMD_GAME, _STYLE_PLAIN, show, pos, StringPtr(), {normal, hover, pressed}, text, n,
                       StringPtr(), StringPtr()};
    AddCustomMenu(menu);
}

void TavroLauncher::AddCustomRefreshMenu(bool show, _word pos, StringPtr normal, StringPtr hover, StringPtr pressed,
                                         StringPtr text, _dword n, StringPtr blur)
{
    CustomMenu menu = {_CMD_REFRESH, _STYLE_PLAIN, show, pos, StringPtr(), {normal, hover, pressed}, text, n, blur,
                       StringPtr()};
    AddCustomMenu(menu);
}

void TavroLauncher::AddCustomBossMenu(bool show, _word pos, StringPtr normal, StringPtr hover, StringPtr pressed,
                                      StringPtr text, _dword n, StringPtr blur)
{
    CustomMenu menu = {_CMD_BOSS_KEY, _STYLE_PLAIN, show, pos, StringPtr(), {normal, hover, pressed}, text, n, blur,
                       StringPtr()};
    AddCustomMenu(menu);
}

void TavroLauncher::AddCustomIMMenu(bool show, _word pos, StringPtr normal, StringPtr hover, StringPtr pressed,
                                    StringPtr text, StringPtr imUrlLabel, StringPtr imFlagLabel, _dword n,
                                    StringPtr blur, StringPtr extra)
{
    MicroClient* client = Client();
    if (client == _null || MainWindow() == _null)
        return;
    client->mServerDataLabels.mIMUrlLabel.Assign(imUrlLabel);
    client->mServerDataLabels.mIMFlagLabel.Assign(imFlagLabel);
    CustomMenu menu = {_CMD_IM, _STYLE_DATA, show, pos, StringPtr(), {normal, hover, pressed}, text, n, blur, extra};
    AddCustomMenu(menu);
}

void TavroLauncher::AddCustomUserMenu(bool show, _word pos, StringPtr normal, StringPtr hover, StringPtr pressed,
                                      StringPtr text, StringPtr userNameLabel, StringPtr logoffLabel, _dword n,
                                      StringPtr blur)
{
    MicroClient* client = Client();
    if (client == _null || MainWindow() == _null)
        return;
    client->mServerDataLabels.mUserNameLabel.Assign(userNameLabel);
    client->mServerDataLabels.mLogoffLabel.Assign(logoffLabel);
    CustomMenu menu = {_CMD_USER, _STYLE_DATA, show, pos, StringPtr(), {normal, hover, pressed}, text, n, blur,
                       StringPtr()};
    AddCustomMenu(menu);
}

void TavroLauncher::AddCustomDropDownMenu(bool show, _word pos, StringPtr normal, StringPtr hover,
                                          StringPtr pressed, StringPtr currentLabel, StringPtr nameLabel,
                                          StringPtr urlLabel, StringPtr)
{
    MicroClient* client = Client();
    if (client == _null || MainWindow() == _null)
        return;
    client->mServerDataLabels.mCurrentServerLabel.Assign(currentLabel);
    client->mServerDataLabels.mServerNameLabel.Assign(nameLabel);
    client->mServerDataLabels.mServerURLLabel.Assign(urlLabel);
    CustomMenu menu = {_CMD_DROP_DOWN, _STYLE_DATA, show, pos, StringPtr(), {normal, hover, pressed}, StringPtr(), 0,
                       StringPtr(), StringPtr()};
    AddCustomMenu(menu);
}

void TavroLauncher::AddCustomCloseButton(_word pos, StringPtr normal, StringPtr hover, StringPtr pressed, StringPtr)
{
    AddWindowButton(_CMD_CLOSE, pos, normal, hover, pressed, _SHOW_ALWAYS);
}

void TavroLauncher::AddCustomMaxButton(_word pos, StringPtr normal, StringPtr hover, StringPtr pressed, StringPtr)
{
    AddWindowButton(_CMD_MAXIMISE, pos, normal, hover, pressed, TitleItem::_SHOW_NORMAL);
}

void TavroLauncher::AddCustomRestoreButton(_word pos, StringPtr normal, StringPtr hover, StringPtr pressed,
                                           StringPtr)
{
    AddWindowButton(_CMD_RESTORE, pos, normal, hover, pressed, TitleItem::_SHOW_MAXIMIZED);
}

void TavroLauncher::AddCustomMinButton(_word pos, StringPtr normal, StringPtr hover, StringPtr pressed, StringPtr)
{
    AddWindowButton(_CMD_MINIMISE, pos, normal, hover, pressed, _SHOW_ALWAYS);
}

void TavroLauncher::AddCustomTrayButton(_word pos, StringPtr normal, StringPtr hover, StringPtr pressed, StringPtr)
{
    AddWindowButton(_CMD_TRAY, pos, normal, hover, pressed, _SHOW_ALWAYS);
}

// ---- popup pages ----

void TavroLauncher::SetIMParams(_dword a, _dword b, _dword c, _dword d, _dword e, _dword f, StringPtr s1,
                                StringPtr s2)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    _dword values[6] = {a, b, c, d, e, f};
    for (int i = 0; i < 6; i++)
        client->mIMParams[i] = values[i];
    client->mIMText1.Assign(s1);
    client->mIMText2.Assign(s2);
}

void TavroLauncher::SetIMTitleBg(StringPtr image)
{
    MicroClient* client = Client();
    if (client != _null)
        client->mIMTitleBg.Assign(image);
}

void TavroLauncher::SetIMCloseButton(StringPtr normal, StringPtr hover, _dword x, _dword y)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    client->mIMCloseNormal.Assign(normal);
    client->mIMCloseHover.Assign(hover);
    client->mIMCloseX = x;
    client->mIMCloseY = y;
}

void TavroLauncher::SetVideoParams(_dword a, _dword b, StringPtr text)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    client->mVideoParams[0] = a;
    client->mVideoParams[1] = b;
    client->mVideoText.Assign(text);
}

void TavroLauncher::SetVideoTitleBg(StringPtr image)
{
    MicroClient* client = Client();
    if (client != _null)
        client->mVideoTitleBg.Assign(image);
}

void TavroLauncher::SetVideoCloseButton(StringPtr normal, StringPtr hover, _dword x, _dword y)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    client->mVideoCloseNormal.Assign(normal);
    client->mVideoCloseHover.Assign(hover);
    client->mVideoCloseX = x;
    client->mVideoCloseY = y;
}

} // namespace Tavro
