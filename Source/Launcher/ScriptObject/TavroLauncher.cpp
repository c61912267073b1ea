// TavroLauncher: the _Launcher class, its registration and its properties.
#include "Launcher/ScriptObject/TavroLauncher.h"

#include <windows.h>

#include "Common/Variable.h"
#include "Launcher/Install/BareName.h"
#include "Launcher/Window/FrameWindow.h"
#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/App/MicroClient.h"
#include "Script/ScriptThunk.h"

namespace Tavro
{

namespace
{

// Builds the "typeid" constant as a 32-bit integer Variable, named with the same key that
// AddTypeConstants registers it under.
Variable IntConstant(int value)
{
    Variable constant(StringPtr(L"typeid"), _TYPE_INT32);
    constant.mValue.mInt32 = value;
    return constant;
}

// Builds the "typestr" constant as a string Variable holding the class's name as text.
Variable TextConstant(const wchar_t* text)
{
    Variable constant(StringPtr(L"typestr"), _TYPE_STRING);
    constant.SetString(StringPtr(text));
    return constant;
}

} // namespace

// Both the class table (static) and the objects (instance) carry the type
// constants.
static void AddTypeConstants(IScriptManager* manager, int id, const wchar_t* name)
{
    // Each Variable is built once and registered twice: with _true for the class table and with
    // _false for the objects. A script therefore reads the same id and name from either one.
    Variable typeId = IntConstant(id);
    Variable typeName = TextConstant(name);
    manager->AddConstant("typeid", typeId, 0, _true);
    manager->AddConstant("typestr", typeName, 0, _true);
    manager->AddConstant("typeid", typeId, 0, _false);
    manager->AddConstant("typestr", typeName, 0, _false);
}

// The name given to ScriptObject is the same class name that RegisterClass passes to BeginClass.
TavroLauncher::TavroLauncher() : ScriptObject("_Launcher")
{
}

// This is the creation entry that BeginClass receives for "_Launcher"; ScriptThunk::Construct
// builds the object.
int TavroLauncher::CreateForScript(lua_State* state)
{
    return ScriptThunk::Construct<TavroLauncher>(state);
}

// Every property reads through the client singleton, not through state in this object, so all
// _Launcher objects share one set of settings. When there is no client, each accessor does nothing
// or returns an empty or zero value.
MicroClient* TavroLauncher::Client()
{
    return MicroClient::GetSingleton();
}

// Null when there is no client; otherwise the client's mMainWindow, which may itself still be
// null, so callers check the result again.
LauncherWindow* TavroLauncher::MainWindow()
{
    MicroClient* client = Client();
    return client != _null ? client->mMainWindow : _null;
}

// An index at or past _FRAME_SLOTS gives null instead of reading outside mFrames. A slot within
// range may still hold null.
FrameWindow* TavroLauncher::Frame(_dword index)
{
    MicroClient* client = Client();
    if (client == _null || index >= MicroClient::_FRAME_SLOTS)
        return _null;
    return client->mFrames[index];
}

// A name counts as set only when it is non-empty and is not the text "nil". An empty value or
// "nil" passed to a name setter leaves that name as it was.
bool TavroLauncher::IsSetText(StringPtr text)
{
    return text.Length() != 0 && !text.EqualsText(L"nil");
}

// ---- read-only properties ----

StringPtr TavroLauncher::GetExeName()
{
    MicroClient* client = Client();
    return client != _null ? StringPtr(client->mExeName) : StringPtr();
}

StringPtr TavroLauncher::GetCmd()
{
    MicroClient* client = Client();
    return client != _null ? StringPtr(client->mCmd) : StringPtr();
}

StringPtr TavroLauncher::GetCmdArg()
{
    MicroClient* client = Client();
    return client != _null ? StringPtr(client->mCmdArg) : StringPtr();
}

int TavroLauncher::GetScreenWidth()
{
    // SM_CXSCREEN and SM_CYSCREEN give the primary display's size in pixels, read afresh on each
    // access; this is not the launcher window's size.
    return GetSystemMetrics(SM_CXSCREEN);
}

int TavroLauncher::GetScreenHeight()
{
    return GetSystemMetrics(SM_CYSCREEN);
}

double TavroLauncher::GetTick()
{
    // GetTickCount counts milliseconds since boot in 32 bits. The script sees a number from 0 to
    // 4294967295 that wraps back to 0 after about 49.7 days.
    return (double) (_dword) GetTickCount();
}

// ---- names ----

StringPtr TavroLauncher::GetAppName()
{
    MicroClient* client = Client();
    return client != _null ? StringPtr(client->mInstallSettings.mAppName) : StringPtr();
}

void TavroLauncher::SetAppName(StringPtr value)
{
    MicroClient* client = Client();
    // A name is taken only when there is a client, the value is set, and BareName::Accept, given
    // the property's name "appName" with the value, agrees. Otherwise nothing changes.
    if (client == _null || !IsSetText(value) || !BareName::Accept(L"appName", value))
        return;
    // appName fills the file and resource names only while they are still empty, so the order of
    // script assignments matters. For example, appName = "Foo" on empty settings sets all three
    // names to "Foo". If fileName was set to "Bar" earlier, it stays "Bar" and only resName
    // becomes "Foo".
    client->mInstallSettings.mAppName.Assign(value);
    if (client->mInstallSettings.mFileName.IsEmpty())
        client->mInstallSettings.mFileName.Assign(value);
    if (client->mInstallSettings.mResName.IsEmpty())
        client->mInstallSettings.mResName.Assign(value);
}

StringPtr TavroLauncher::GetFileName()
{
    MicroClient* client = Client();
    return client != _null ? StringPtr(client->mInstallSettings.mFileName) : StringPtr();
}

void TavroLauncher::SetFileName(StringPtr value)
{
    MicroClient* client = Client();
    if (client == _null || !IsSetText(value) || !BareName::Accept(L"fileName", value))
        return;
    // Like appName, the file name passes down to the resource name only while that is empty; it
    // never changes appName.
    client->mInstallSettings.mFileName.Assign(value);
    if (client->mInstallSettings.mResName.IsEmpty())
        client->mInstallSettings.mResName.Assign(value);
}

StringPtr TavroLauncher::GetResName()
{
    MicroClient* client = Client();
    return client != _null ? StringPtr(client->mInstallSettings.mResName) : StringPtr();
}

void TavroLauncher::SetResName(StringPtr value)
{
    MicroClient* client = Client();
    // resName is the end of the chain: it passes the same three checks and fills nothing else.
    if (client != _null && IsSetText(value) && BareName::Accept(L"resName", value))
        client->mInstallSettings.mResName.Assign(value);
}

StringPtr TavroLauncher::GetTitle()
{
    MicroClient* client = Client();
    return client != _null ? StringPtr(client->mInstallSettings.mTitle) : StringPtr();
}

void TavroLauncher::SetTitle(StringPtr value)
{
    MicroClient* client = Client();
    // Unlike the three names, the title is stored as given: empty text and "nil" are kept too, and
    // no BareName check applies.
    if (client != _null)
        client->mInstallSettings.mTitle.Assign(value);
}

// ---- launcher window look ----

StringPtr TavroLauncher::GetTitleFont()
{
    LauncherWindow* window = MainWindow();
    // The window-look accessors go through MainWindow, so they act only once the client has a main
    // window. Before that, setters are dropped and getters return empty text or 0.
    return window != _null ? StringPtr(window->mTitleFace) : StringPtr();
}

void TavroLauncher::SetTitleFont(StringPtr value)
{
    LauncherWindow* window = MainWindow();
    if (window != _null)
        window->mTitleFace.Assign(value);
}

_dword TavroLauncher::GetTitleColor()
{
    LauncherWindow* window = MainWindow();
    return window != _null ? window->mTitleColour : 0;
}

void TavroLauncher::SetTitleColor(_dword value)
{
    LauncherWindow* window = MainWindow();
    if (window != _null)
        window->mTitleColour = value;
}

int TavroLauncher::GetBorderWidth()
{
    LauncherWindow* window = MainWindow();
    return window != _null ? window->mBorder : 0;
}

void TavroLauncher::SetBorderWidth(int value)
{
    LauncherWindow* window = MainWindow();
    if (window != _null)
        window->mBorder = value;
}

int TavroLauncher::GetBorderColor()
{
    LauncherWindow* window = MainWindow();
    // Without a window this getter reports 0xFFFFFF, where the other window getters report 0.
    return window != _null ? (int) window->mBorderColour : 0xFFFFFF;
}

void TavroLauncher::SetBorderColor(int value)
{
    LauncherWindow* window = MainWindow();
    // Only the low 24 bits are kept. For example, 0x12345678 is stored as 0x345678 and -1 as
    // 0xFFFFFF. The getter's cast back to int therefore never yields a negative value.
    if (window != _null)
        window->mBorderColour = (_dword) value & 0xFFFFFF;
}

// ---- launcher window style and size ----

bool TavroLauncher::GetResizable()
{
    MicroClient* client = Client();
    // Resizable is stored inverted, as the fixed-size style bit: the window is resizable when the
    // bit is clear. With no client the property reads false.
    return client != _null && (client->mStyle & MicroClient::_STYLE_FIXED_SIZE) == 0;
}

void TavroLauncher::SetResizable(bool value)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    // Only the one bit is changed, so the other bits of mStyle, such as _STYLE_MAXIMIZED, keep
    // their values.
    if (value)
        client->mStyle &= ~MicroClient::_STYLE_FIXED_SIZE;
    else
        client->mStyle |= MicroClient::_STYLE_FIXED_SIZE;
}

int TavroLauncher::GetWidth()
{
    MicroClient* client = Client();
    // Width and height are stored and returned without any range check; zero or negative values
    // reach the client unchanged.
    return client != _null ? client->mWidth : 0;
}

void TavroLauncher::SetWidth(int value)
{
    MicroClient* client = Client();
    if (client != _null)
        client->mWidth = value;
}

int TavroLauncher::GetHeight()
{
    MicroClient* client = Client();
    return client != _null ? client->mHeight : 0;
}

void TavroLauncher::SetHeight(int value)
{
    MicroClient* client = Client();
    if (client != _null)
        client->mHeight = value;
}

bool TavroLauncher::GetMaximAtStart()
{
    MicroClient* client = Client();
    // maximAtStart is the _STYLE_MAXIMIZED bit of the same mStyle word that holds the fixed-size
    // bit.
    return client != _null && (client->mStyle & MicroClient::_STYLE_MAXIMIZED) != 0;
}

void TavroLauncher::SetMaximAtStart(bool value)
{
    MicroClient* client = Client();
    if (client == _null)
        return;
    if (value)
        client->mStyle |= MicroClient::_STYLE_MAXIMIZED;
    else
        client->mStyle &= ~MicroClient::_STYLE_MAXIMIZED;
}

// ---- behaviour ----

bool TavroLauncher::GetUseCurrentPath()
{
    MicroClient* client = Client();
    return client != _null && client->mInstallSettings.mUseCurrentPath != 0;
}

void TavroLauncher::SetUseCurrentPath(bool value)
{
    MicroClient* client = Client();
    // The bool is stored as 1 or 0, and the getter treats any non-zero value as true. appAutoStart
    // and enableScrollBar follow the same rule.
    if (client != _null)
        client->mInstallSettings.mUseCurrentPath = value ? 1 : 0;
}

int TavroLauncher::GetAppSize()
{
    MicroClient* client = Client();
    return client != _null ? client->mAppSize : 0;
}

void TavroLauncher::SetAppSize(int value)
{
    MicroClient* client = Client();
    // appSize and appTimeout are plain integers passed through unchecked in both directions.
    if (client != _null)
        client->mAppSize = value;
}

int TavroLauncher::GetAppTimeout()
{
    MicroClient* client = Client();
    return client != _null ? client->mAppTimeout : 0;
}

void TavroLauncher::SetAppTimeout(int value)
{
    MicroClient* client = Client();
    if (client != _null)
        client->mAppTimeout = value;
}

bool TavroLauncher::GetAppAutoStart()
{
    MicroClient* client = Client();
    return client != _null && client->mInstallSettings.mAppAutoStart != 0;
}

void TavroLauncher::SetAppAutoStart(bool value)
{
    MicroClient* client = Client();
    if (client != _null)
        client->mInstallSettings.mAppAutoStart = value ? 1 : 0;
}

StringPtr TavroLauncher::GetPassArgs()
{
    MicroClient* client = Client();
    return client != _null ? StringPtr(client->mInstallSettings.mPassArgs) : StringPtr();
}

void TavroLauncher::SetPassArgs(StringPtr value)
{
    MicroClient* client = Client();
    // passArgs and urlProtocol, like title, are stored as given, including empty text.
    if (client != _null)
        client->mInstallSettings.mPassArgs.Assign(value);
}

bool TavroLauncher::GetEnableScrollBar()
{
    MicroClient* client = Client();
    return client != _null && client->mEnableScrollBar != 0;
}

void TavroLauncher::SetEnableScrollBar(bool value)
{
    MicroClient* client = Client();
    if (client != _null)
        client->mEnableScrollBar = value ? 1 : 0;
}

StringPtr TavroLauncher::GetUrlProtocol()
{
    MicroClient* client = Client();
    return client != _null ? StringPtr(client->mInstallSettings.mUrlProtocol) : StringPtr();
}

void TavroLauncher::SetUrlProtocol(StringPtr value)
{
    MicroClient* client = Client();
    if (client != _null)
        client->mInstallSettings.mUrlProtocol.Assign(value);
}

// ---- registration ----

void TavroLauncher::RegisterClass(IScriptManager* m)
{
    typedef TavroLauncher L;
    // Everything registered between BeginClass and EndClass belongs to "_Launcher", whose objects
    // are made through CreateForScript. The type constants come first, then the read-only
    // properties, the read-write properties and the methods.
    m->BeginClass("_Launcher", &CreateForScript);
    AddTypeConstants(m, _TYPE_ID, L"_Launcher");

    // These properties get a getter and no setter. exeName, cmd and cmdArg read the client's
    // strings; the screen size and tick are read from the system on every access.
    ScriptThunk::AddReadOnlyProperty<&L::GetExeName>(m, "exeName");
    ScriptThunk::AddReadOnlyProperty<&L::GetCmd>(m, "cmd");
    ScriptThunk::AddReadOnlyProperty<&L::GetCmdArg>(m, "cmdArg");
    ScriptThunk::AddReadOnlyProperty<&L::GetScreenWidth>(m, "screenWidth");
    ScriptThunk::AddReadOnlyProperty<&L::GetScreenHeight>(m, "screenHeight");
    ScriptThunk::AddReadOnlyProperty<&L::GetTick>(m, "tick");

    // Each property pairs one getter and one setter from above under its script name, so the
    // setters' checks (IsSetText, BareName, the bit masks) apply to every script write.
    ScriptThunk::AddProperty<&L::GetAppName, &L::SetAppName>(m, "appName");
    ScriptThunk::AddProperty<&L::GetFileName, &L::SetFileName>(m, "fileName");
    ScriptThunk::AddProperty<&L::GetResName, &L::SetResName>(m, "resName");
    ScriptThunk::AddProperty<&L::GetTitle, &L::SetTitle>(m, "title");
    ScriptThunk::AddProperty<&L::GetTitleFont, &L::SetTitleFont>(m, "titleFont");
    ScriptThunk::AddProperty<&L::GetTitleColor, &L::SetTitleColor>(m, "titleColor");
    ScriptThunk::AddProperty<&L::GetBorderWidth, &L::SetBorderWidth>(m, "borderWidth");
    ScriptThunk::AddProperty<&L::GetBorderColor, &L::SetBorderColor>(m, "borderColor");
    ScriptThunk::AddProperty<&L::GetResizable, &L::SetResizable>(m, "resizable");
    ScriptThunk::AddProperty<&L::GetWidth, &L::SetWidth>(m, "width");
    ScriptThunk::AddProperty<&L::GetHeight, &L::SetHeight>(m, "height");
    ScriptThunk::AddProperty<&L::GetMaximAtStart, &L::SetMaximAtStart>(m, "maximAtStart");
    ScriptThunk::AddProperty<&L::GetUseCurrentPath, &L::SetUseCurrentPath>(m, "useCurrentPath");
    ScriptThunk::AddProperty<&L::GetAppSize, &L::SetAppSize>(m, "appSize");
    ScriptThunk::AddProperty<&L::GetAppTimeout, &L::SetAppTimeout>(m, "appTimeout");
    ScriptThunk::AddProperty<&L::GetAppAutoStart, &L::SetAppAutoStart>(m, "appAutoStart");
    ScriptThunk::AddProperty<&L::GetPassArgs, &L::SetPassArgs>(m, "passArgs");
    ScriptThunk::AddProperty<&L::GetEnableScrollBar, &L::SetEnableScrollBar>(m, "enableScrollBar");
    ScriptThunk::AddProperty<&L::GetUrlProtocol, &L::SetUrlProtocol>(m, "urlProtocol");

    // Script method names are the member names with a lower-case first letter, except
    // "deleteFile", which calls DeleteOldFile.
    ScriptThunk::AddMethod<&L::Abort>(m, "abort");
    ScriptThunk::AddMethod<&L::StartGame>(m, "startGame");
    ScriptThunk::AddMethod<&L::SetLoader>(m, "setLoader");
    ScriptThunk::AddMethod<&L::StartLoader>(m, "startLoader");
    ScriptThunk::AddMethod<&L::SetMinSize>(m, "setMinSize");
    ScriptThunk::AddMethod<&L::SetLoadingSize>(m, "setLoadingSize");
    ScriptThunk::AddMethod<&L::NewFrameWin>(m, "newFrameWin");
    ScriptThunk::AddMethod<&L::Resize>(m, "resize");
    ScriptThunk::AddMethod<&L::SetBackground>(m, "setBackground");
    ScriptThunk::AddMethod<&L::SetBackgroundLogo>(m, "setBackgroundLogo");
    ScriptThunk::AddMethod<&L::SetCustomTitleBarBackground>(m, "setCustomTitleBarBackground");
    ScriptThunk::AddMethod<&L::SetCustomTitleBarIcon>(m, "setCustomTitleBarIcon");
    ScriptThunk::AddMethod<&L::SetCustomMenuBarMargins>(m, "setCustomMenuBarMargins");
    ScriptThunk::AddMethod<&L::SetCustomMenuTextColor>(m, "setCustomMenuTextColor");
    ScriptThunk::AddMethod<&L::SetupRegion>(m, "setupRegion");
    ScriptThunk::AddMethod<&L::CreateShortcut>(m, "createShortcut");
    ScriptThunk::AddMethod<&L::Browse>(m, "browse");
    ScriptThunk::AddMethod<&L::CleanCache>(m, "cleanCache");
    ScriptThunk::AddMethod<&L::SendMsg>(m, "sendMsg");
    ScriptThunk::AddMethod<&L::SetCleanCachePrompt>(m, "setCleanCachePrompt");
    ScriptThunk::AddMethod<&L::SetPrompts>(m, "setPrompts");
    ScriptThunk::AddMethod<&L::GetIniValue>(m, "getIniValue");
    ScriptThunk::AddMethod<&L::CreateTencentClient>(m, "createTencentClient");
    ScriptThunk::AddMethod<&L::InstallPreloadPack>(m, "installPreloadPack");
    ScriptThunk::AddMethod<&L::EnableMaxButton>(m, "enableMaxButton");
    ScriptThunk::AddMethod<&L::EnableMinButton>(m, "enableMinButton");
    ScriptThunk::AddMethod<&L::EnableSystemButton>(m, "enableSystemButton");
    ScriptThunk::AddMethod<&L::AddCloseButton>(m, "addCloseButton");
    ScriptThunk::AddMethod<&L::AddMinimizeButton>(m, "addMinimizeButton");
    ScriptThunk::AddMethod<&L::AddComboBox>(m, "addComboBox");
    ScriptThunk::AddMethod<&L::AddLabel>(m, "addLabel");
    ScriptThunk::AddMethod<&L::AddCheckBox>(m, "addCheckBox");
    ScriptThunk::AddMethod<&L::AddHotkeyBox>(m, "addHotkeyBox");
    ScriptThunk::AddMethod<&L::AddProgressBar>(m, "addProgressBar");
    ScriptThunk::AddMethod<&L::AddUserButton>(m, "addUserButton");
    ScriptThunk::AddMethod<&L::AddWebWindow>(m, "addWebWindow");
    ScriptThunk::AddMethod<&L::AddGameMenu>(m, "addGameMenu");
    ScriptThunk::AddMethod<&L::AddURLMenu>(m, "addURLMenu");
    ScriptThunk::AddMethod<&L::AddRefreshMenu>(m, "addRefreshMenu");
    ScriptThunk::AddMethod<&L::AddCustomURLMenu>(m, "addCustomURLMenu");
    ScriptThunk::AddMethod<&L::AddCustomGameMenu>(m, "addCustomGameMenu");
    ScriptThunk::AddMethod<&L::AddCustomUserMenu>(m, "addCustomUserMenu");
    ScriptThunk::AddMethod<&L::AddCustomDropDownMenu>(m, "addCustomDropDownMenu");
    ScriptThunk::AddMethod<&L::AddCustomIMMenu>(m, "addCustomIMMenu");
    ScriptThunk::AddMethod<&L::AddCustomBossMenu>(m, "addCustomBossMenu");
    ScriptThunk::AddMethod<&L::AddCustomRefreshMenu>(m, "addCustomRefreshMenu");
    ScriptThunk::AddMethod<&L::AddCustomCloseButton>(m, "addCustomCloseButton");
    ScriptThunk::AddMethod<&L::AddCustomMaxButton>(m, "addCustomMaxButton");
    ScriptThunk::AddMethod<&L::AddCustomRestoreButton>(m, "addCustomRestoreButton");
    ScriptThunk::AddMethod<&L::AddCustomMinButton>(m, "addCustomMinButton");
    ScriptThunk::AddMethod<&L::AddCustomTrayButton>(m, "addCustomTrayButton");
    ScriptThunk::AddMethod<&L::SetEnvironment>(m, "setEnvironment");
    ScriptThunk::AddMethod<&L::SetFrameURLs>(m, "setFrameURLs");
    ScriptThunk::AddMethod<&L::SetExitURL>(m, "setExitURL");
    ScriptThunk::AddMethod<&L::SetLogoffURL>(m, "setLogoffURL");
    ScriptThunk::AddMethod<&L::SetKickFunc>(m, "setKickFunc");
    ScriptThunk::AddMethod<&L::SetQuietURLs>(m, "setQuietURLs");
    ScriptThunk::AddMethod<&L::SetupPlugin>(m, "setupPlugin");
    ScriptThunk::AddMethod<&L::SetIMParams>(m, "setIMParams");
    ScriptThunk::AddMethod<&L::SetIMTitleBg>(m, "setIMTitleBg");
    ScriptThunk::AddMethod<&L::SetIMCloseButton>(m, "setIMCloseButton");
    ScriptThunk::AddMethod<&L::SetVideoParams>(m, "setVideoParams");
    ScriptThunk::AddMethod<&L::SetVideoTitleBg>(m, "setVideoTitleBg");
    ScriptThunk::AddMethod<&L::SetVideoCloseButton>(m, "setVideoCloseButton");
    ScriptThunk::AddMethod<&L::SetInfoServer>(m, "setInfoServer");
    ScriptThunk::AddMethod<&L::CheckMC>(m, "checkMC");
    ScriptThunk::AddMethod<&L::CopyTo>(m, "copyTo");
    ScriptThunk::AddMethod<&L::DeleteOldFile>(m, "deleteFile");
    ScriptThunk::AddMethod<&L::GetMACAddress>(m, "getMACAddress");
    ScriptThunk::AddMethod<&L::ReportChannel>(m, "reportChannel");
    ScriptThunk::AddMethod<&L::Download>(m, "download");
    ScriptThunk::AddMethod<&L::SetGameMargins>(m, "setGameMargins");
    ScriptThunk::AddMethod<&L::InstallApp>(m, "installApp");
    ScriptThunk::AddMethod<&L::UninstallApp>(m, "uninstallApp");
    ScriptThunk::AddMethod<&L::GotoURL>(m, "gotoURL");

    m->EndClass();
}

// ---- _LauncherButton ----

namespace
{

// The onClick getter: a function kept in the proxy is not handed out, a
// script reads nil. It touches no state: it may run on a coroutine's state,
// with any arguments.
int GetOnClickEntry(lua_State*)
{
    return 0;
}

} // namespace

// mOnClick starts at 0, the value that SetOnClick and Click treat as no stored handler.
TavroLauncherButton::TavroLauncherButton() : ScriptObject("_LauncherButton"), mOnClick(0)
{
}

int TavroLauncherButton::CreateForScript(lua_State* state)
{
    return ScriptThunk::Construct<TavroLauncherButton>(state);
}

void TavroLauncherButton::SetOnClick()
{
    // With no script manager, the assignment is ignored and any earlier handler stays.
    IScriptManager* m = ScriptThunk::GetManager();
    if (m == _null)
        return;
    // A handler stored earlier is cleared before the new one is stored, so assigning onClick twice
    // leaves only the latest. mOnClick then takes the key that StoreArgFunction returns for
    // _ON_CLICK_KEY.
    if (mOnClick != 0)
        m->ClearObjectFunction(this, mOnClick);
    mOnClick = m->StoreArgFunction(this, _ON_CLICK_KEY, 0);
}

void TavroLauncherButton::Click()
{
    IScriptManager* m = ScriptThunk::GetManager();
    // A click with no manager or no stored handler does nothing. Otherwise the manager calls the
    // function stored for this object under mOnClick.
    if (m == _null || mOnClick == 0)
        return;
    m->CallFunction(this, mOnClick, _null);
}

void TavroLauncherButton::RegisterClass(IScriptManager* m)
{
    m->BeginClass("_LauncherButton", &CreateForScript);
    // The button takes its id from TavroLauncher::_BUTTON_TYPE_ID and carries the same static and
    // instance type constants as _Launcher.
    AddTypeConstants(m, TavroLauncher::_BUTTON_TYPE_ID, L"_LauncherButton");
    // onClick is added through the manager directly rather than ScriptThunk::AddProperty. Its
    // getter is GetOnClickEntry. Its setter's key and entry come from ScriptThunk for SetOnClick,
    // which takes no parameter and reads the new function from the call's argument.
    m->AddProperty("onClick", _null, &GetOnClickEntry, ScriptThunk::KeyOf<&TavroLauncherButton::SetOnClick>(),
                   ScriptThunk::EntryOf<&TavroLauncherButton::SetOnClick>());
    m->EndClass();
}

} // namespace Tavro
