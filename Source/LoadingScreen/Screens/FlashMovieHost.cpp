// The Flash loading screen's host: the host window and the control in it,
// the movie, the variables set and polled once per frame, and the movie's
// log and user data.
#include "LoadingScreen/Screens/FlashMovieHost.h"

#include <commctrl.h>

#include "Common/GameParams.h"
#include "Common/Log.h"
#include "Common/MemBuffer.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "LoadingScreen/Screens/FlashHostSite.h"
#include "LoadingScreen/Screens/ScreenResources.h"
#include "LoadingScreen/Screens/ScreenHost.h"
#include "Platform/File.h"
#include "Platform/FileSystem.h"

using namespace Tavro;

namespace
{

// The Shockwave Flash control's class identifier.
const CLSID _CLSID_SHOCKWAVE_FLASH = {0xD27CDB6E, 0xAE6D, 0x11CF, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// The window class of the host window, registered before each host window is made and unregistered
// in the destructor.
const wchar_t* const _HOST_CLASS = L"TavroFlashHost";
const UINT_PTR _SUBCLASS_ID = 1;

// Finds the module that holds this code, which may be a DLL rather than the executable, from the
// address of this function. UNCHANGED_REFCOUNT means no FreeLibrary is owed. The handle stays null
// if the lookup fails.
HMODULE OwnModule()
{
    HMODULE module = _null;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR) &OwnModule, &module);
    return module;
}

// Host windows use DefWindowProcW, so they do nothing of their own. A class that is already
// registered counts as success, so a second host can still be made.
bool RegisterHostClass()
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = OwnModule();
    windowClass.lpszClassName = _HOST_CLASS;
    windowClass.hCursor = LoadCursorW(_null, (LPCWSTR) IDC_ARROW);
    return RegisterClassW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Calls a member of the control by name: a method with arguments in their
// natural order, or a property to set (one argument).
HRESULT Invoke(IDispatch* control, const wchar_t* name, WORD kind, VARIANT* arguments, UINT count, VARIANT* result)
{
    // A null control gives E_POINTER, so callers may pass mControl without checking it first.
    if (control == _null)
        return E_POINTER;
    DISPID member = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT status = control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member);
    if (FAILED(status))
        return status;
    // The engine expects the arguments last to first.
    VARIANT reversed[4];
    // Example: for SetZoomRect with {0, 0, w, h} and count 4, reversed holds {h, w, 0, 0}. At most
    // four arguments are copied.
    for (UINT i = 0; i < count && i < 4; i++)
        reversed[i] = arguments[count - 1 - i];
    // IDispatch requires a property put to carry DISPID_PROPERTYPUT as its only named argument.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters = {reversed, _null, count, 0};
    if (kind == DISPATCH_PROPERTYPUT)
    {
        parameters.rgdispidNamedArgs = &named;
        parameters.cNamedArgs = 1;
    }
    return control->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, kind, &parameters, result, _null, _null);
}

// The VARIANT owns a new BSTR, which the caller must free with VariantClear.
VARIANT Text(StringPtr text)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(text.Get(), text.Length());
    return value;
}

// A VT_I4 holds no allocation, so callers never clear these.
VARIANT Number(long number)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = number;
    return value;
}

// The current directory joined with a name.
String InCurrentFolder(StringPtr name)
{
    return StringFormatter::Format(L"%ls\\%ls", GetCurrentFolder().Get(), name.Get());
}

} // namespace

FlashMovieHost::FlashMovieHost(IScreenHost* host)
    : mHost(host), mComStarted(_false), mSite(_null), mOleObject(_null), mControl(_null), mControlWindow(_null),
      mControlCreated(_false), mSubclassed(_null), mUserDataTotal(0), mNeedsResize(_false)
{
    // SUCCEEDED also covers S_FALSE, when COM is already started on this thread; that call still
    // needs the balancing CoUninitialize. A failed start (for example another threading model) is
    // not balanced.
    mComStarted = SUCCEEDED(CoInitialize(_null));
    RECT area = {0, 0, 0, 0};
    GetClientRect(mHost->GetHostWindow(), &area);
    // A host window with no area yet gets a 1×1 control now, and the next Poll sizes it to the
    // client area.
    if (area.right - area.left <= 0 || area.bottom - area.top <= 0)
    {
        area.right = area.left + 1;
        area.bottom = area.top + 1;
        mNeedsResize = _true;
    }
    mControlCreated = CreateControl(area);
    if (mControlCreated)
    {
        VARIANT black = Number(0);
        // The value 0 sets the movie's background to black.
        Invoke(mControl, L"BackgroundColor", DISPATCH_PROPERTYPUT, &black, 1, _null);
        ReadVersion();
    }
    // Each run starts with no user-data file, matching the empty mUserDataSizes and a
    // mUserDataTotal of 0.
    DeleteFileForced(InCurrentFolder(L"flashdata.user"));
}

bool FlashMovieHost::CreateControl(const RECT& area)
{
    // The control is asked for first: without it (the common case) no host
    // window is made and destroyed again over the game window.
    HRESULT status = CoCreateInstance(_CLSID_SHOCKWAVE_FLASH, _null, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                      (void**) &mOleObject);
    if (FAILED(status))
    {
        mOleObject = _null;
        return _false;
    }
    if (!RegisterHostClass())
    {
        mOleObject->Release();
        mOleObject = _null;
        return _false;
    }
    // The host window is a visible child of the game window and covers the given area.
    // WS_CLIPCHILDREN keeps it from painting over the control's window.
    mControlWindow = CreateWindowExW(0, _HOST_CLASS, L"{D27CDB6E-AE6D-11cf-96B8-444553540000}",
                                     WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, area.left, area.top,
                                     area.right - area.left, area.bottom - area.top, mHost->GetHostWindow(), _null,
                                     OwnModule(), _null);
    if (mControlWindow == _null)
    {
        mOleObject->Release();
        mOleObject = _null;
        return _false;
    }
    // If this fails, status carries the failure down to the cleanup below.
    status = mOleObject->QueryInterface(IID_IDispatch, (void**) &mControl);
    if (SUCCEEDED(status))
    {
        mSite = new FlashHostSite(mControlWindow);
        // The site must be set before DoVerb, because activation asks the site for its window and
        // context.
        mOleObject->SetClientSite(mSite);
        // These coordinates are relative to the host window, so the control fills it from 0,0.
        RECT client = {0, 0, area.right - area.left, area.bottom - area.top};
        status = mOleObject->DoVerb(OLEIVERB_INPLACEACTIVATE, _null, mSite, 0, mControlWindow, &client);
    }
    if (FAILED(status))
    {
        // No control: the host has no window, and the loader draws its
        // screen itself.
        ReleaseControl();
        // The control is released before its host window is destroyed. mSite stays set and is
        // released in the destructor.
        DestroyWindow(mControlWindow);
        mControlWindow = _null;
        return _false;
    }
    // The control's own window: right clicks never reach it.
    mSubclassed = GetWindow(mControlWindow, GW_CHILD);
    if (mSubclassed != _null)
        SetWindowSubclass(mSubclassed, &FlashMovieHost::ControlWindowProc, _SUBCLASS_ID, (DWORD_PTR) this);
    return _true;
}

FlashMovieHost::~FlashMovieHost()
{
    // IsWindow guards against a control window that has already been destroyed along with its
    // parent.
    if (mSubclassed != _null && IsWindow(mSubclassed))
        RemoveWindowSubclass(mSubclassed, &FlashMovieHost::ControlWindowProc, _SUBCLASS_ID);
    mSubclassed = _null;
    ReleaseControl();
    if (mSite != _null)
        mSite->Release();
    mSite = _null;
    if (mControlWindow != _null)
        DestroyWindow(mControlWindow);
    mControlWindow = _null;
    // A class can't be unregistered while any window of it exists, so this runs after
    // DestroyWindow.
    UnregisterClassW(_HOST_CLASS, OwnModule());
    if (mComStarted)
        CoUninitialize();
}

void FlashMovieHost::ReleaseControl()
{
    if (mControl != _null)
        mControl->Release();
    mControl = _null;
    if (mOleObject != _null)
    {
        // The object is closed first, then cut from its site, so the site is not called during or
        // after the release.
        mOleObject->Close(OLECLOSE_NOSAVE);
        mOleObject->SetClientSite(_null);
        mOleObject->Release();
    }
    mOleObject = _null;
}

LRESULT CALLBACK FlashMovieHost::ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                   UINT_PTR, DWORD_PTR)
{
    // The player's context menu never opens.
    if (message == WM_RBUTTONDOWN)
        return 0;
    return DefSubclassProc(window, message, wParam, lParam);
}

void FlashMovieHost::ReadVersion()
{
    // Example: "A B,C" becomes "A_B_C", so the version contains no spaces or commas.
    String version = GetVariable(L"$version");
    version.ReplaceChar(L' ', L'_');
    version.ReplaceChar(L',', L'_');
    if (!version.IsEmpty())
        Learn(GameParam::_FLASHVERSION, version);
}

void FlashMovieHost::Learn(StringPtr key, StringPtr value)
{
    ScreenSetting setting;
    setting.mKey.Assign(key);
    setting.mValue.Assign(value);
    mLearned.Add(setting);
}

Tavro::Array<ScreenSetting> FlashMovieHost::TakeSettings()
{
    // A copy is returned and the member is emptied, so each setting is handed out once.
    Tavro::Array<ScreenSetting> learned = mLearned;
    mLearned = Tavro::Array<ScreenSetting>();
    return learned;
}

bool FlashMovieHost::LoadMovie(StringPtr name)
{
    MemBuffer movie;
    // The movie may come from a resource. It is written into the current folder because the
    // control loads movies by path.
    if (mControl == _null || !LoadResourceOrFile(movie, name))
        return _false;
    String path = InCurrentFolder(name);
    if (!SaveMemBuffer(path, movie))
        return _false;
    // LoadMovie takes layer 0 and the path. Only the BSTR in arguments[1] needs clearing.
    VARIANT arguments[2] = {Number(0), Text(path)};
    HRESULT status = Invoke(mControl, L"LoadMovie", DISPATCH_METHOD, arguments, 2, _null);
    VariantClear(&arguments[1]);
    if (FAILED(status))
        return _false;
    Invoke(mControl, L"Play", DISPATCH_METHOD, _null, 0, _null);
    RECT client = {0, 0, 0, 0};
    GetClientRect(mHost->GetHostWindow(), &client);
    if (client.right > 0 && client.bottom > 0)
    {
        // The zoom rectangle runs from 0,0 to the client's width and height. With no client area
        // yet, Poll sets it later through Resize.
        VARIANT zoom[4] = {Number(0), Number(0), Number(client.right), Number(client.bottom)};
        Invoke(mControl, L"SetZoomRect", DISPATCH_METHOD, zoom, 4, _null);
    }
    else
        mNeedsResize = _true;
    VARIANT menu;
    VariantInit(&menu);
    menu.vt = VT_BOOL;
    menu.boolVal = VARIANT_FALSE;
    // Setting Menu to false trims the player's own menu. The subclass also blocks right clicks.
    Invoke(mControl, L"Menu", DISPATCH_PROPERTYPUT, &menu, 1, _null);

    // Each awaited variable is set to "null" first, so PollAwaited sees only values that the movie
    // writes afterwards.
    static const wchar_t* const sAwaited[] = {GameParam::_TOAURL,         GameParam::_TOAPARAM,
                                             GameParam::_SELECTEDSERVER, GameParam::_APPVERSION,
                                             L"traceindex",              L"userdataindex"};
    mAwaited = Tavro::Array<String>();
    for (const wchar_t* awaited : sAwaited)
    {
        mAwaited.Add(String(awaited));
        SetVariable(awaited, L"null");
    }
    return _true;
}

void FlashMovieHost::SetVariable(StringPtr name, StringPtr value)
{
    if (mControl == _null)
        return;
    VARIANT arguments[2] = {Text(name), Text(value)};
    Invoke(mControl, L"SetVariable", DISPATCH_METHOD, arguments, 2, _null);
    VariantClear(&arguments[0]);
    VariantClear(&arguments[1]);
}

String FlashMovieHost::GetVariable(StringPtr name)
{
    String text;
    if (mControl == _null)
        return text;
    VARIANT argument = Text(name);
    VARIANT result;
    VariantInit(&result);
    // A failed call, or a result that is not a string, leaves text empty. Callers cannot tell this
    // apart from an empty value.
    if (SUCCEEDED(Invoke(mControl, L"GetVariable", DISPATCH_METHOD, &argument, 1, &result)) &&
        result.vt == VT_BSTR && result.bstrVal != _null)
        text.Assign(StringPtr(result.bstrVal));
    VariantClear(&argument);
    VariantClear(&result);
    return text;
}

void FlashMovieHost::Resize(int width, int height)
{
    // A zero width or height is ignored and the control keeps its old size.
    if (width == 0 || height == 0 || mControlWindow == _null)
        return;
    SetWindowPos(mControlWindow, _null, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    RECT area = {0, 0, width, height};
    IOleInPlaceObject* inPlace = _null;
    // The in-place object is asked to move the control. Without it, the control's own window is
    // sized directly.
    if (mOleObject != _null && SUCCEEDED(mOleObject->QueryInterface(IID_IOleInPlaceObject, (void**) &inPlace)))
    {
        inPlace->SetObjectRects(&area, &area);
        inPlace->Release();
    }
    else if (mSubclassed != _null)
        SetWindowPos(mSubclassed, _null, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    VARIANT zoom[4] = {Number(0), Number(0), Number(width), Number(height)};
    Invoke(mControl, L"SetZoomRect", DISPATCH_METHOD, zoom, 4, _null);
}

void FlashMovieHost::Poll()
{
    // One attempt per request: the flag is cleared even if the client area is still empty.
    if (mNeedsResize)
    {
        RECT client = {0, 0, 0, 0};
        GetClientRect(mHost->GetHostWindow(), &client);
        Resize(client.right, client.bottom);
        mNeedsResize = _false;
    }
    if (mControl == _null)
        return;
    // Example: a progress of 0.5 is sent as "0.500". The values are set again on every Poll.
    SetVariable(L"TavroLoaderProgress", StringFormatter::Format(L"%5.3f", (double) mHost->GetProgress()));
    SetVariable(L"TavroLoaderSpeed", StringFormatter::Format(L"%5.3f", (double) mHost->GetSpeed()));
    // What fails, once each time it changes.
    if (!StringPtr(mLastFailure).Equals(mHost->GetFailure()))
    {
        mLastFailure.Assign(mHost->GetFailure());
        SetVariable(L"TavroLoaderFailure", mLastFailure);
    }
    PollAwaited();
}

void FlashMovieHost::PollAwaited()
{
    _dword i = 0;
    // i advances only when a name stays awaited. A removed name lets the next one shift into place
    // i.
    while (i < mAwaited.GetLength())
    {
        String name = mAwaited[i];
        String value = GetVariable(name);
        // An empty value or "null" means the movie has not set the variable yet.
        if (value.IsEmpty() || StringPtr(value).Equals(L"null"))
        {
            i++;
            continue;
        }
        // traceindex stays awaited for good. Each new index reads "tracemsg" plus the index, so
        // index "3" reads tracemsg3.
        if (StringPtr(name).Equals(L"traceindex"))
        {
            if (!StringPtr(value).Equals(mLastTrace))
            {
                String message = GetVariable(String(L"tracemsg").ConcatString(value));
                LogTrace(L"[TG] Loader log %ls : %ls", value.Get(), message.Get());
                mLastTrace = value;
            }
            i++;
        }
        else if (StringPtr(name).Equals(L"userdataindex"))
        {
            if (!StringPtr(value).Equals(mLastUserData))
            {
                // The item is read from "userdata" plus the index, so index "7" reads userdata7.
                // An unchanged index writes nothing.
                WriteUserData(GetVariable(String(L"userdata").ConcatString(value)));
                mLastUserData = value;
            }
            i++;
        }
        else
        {
            // Taken once: the next name moves into this place.
            mAwaited.RemoveAt(i);
            // Other names are learned once, when first set, and then stop being polled.
            Learn(name, value);
        }
    }
}

void FlashMovieHost::WriteUserData(StringPtr text)
{
    // An empty text writes nothing and leaves the bookkeeping unchanged.
    if (text.Length() == 0)
        return;
    // At most the item's bytes, cut at a character boundary (the capacity
    // counts the terminator).
    char bytes[_USER_DATA_ITEM + 1];
    _dword size = 0;
    // size receives the number of UTF-8 bytes written into bytes, and is then clamped to
    // _USER_DATA_ITEM.
    StringEncoding::WideToUtf8(bytes, sizeof(bytes), text.Get(), text.Length(), &size);
    if (size > _USER_DATA_ITEM)
        size = _USER_DATA_ITEM;
    String path = InCurrentFolder(L"flashdata.user");

    // The file keeps the newest items within its cap: the oldest go first.
    _dword drop = 0;
    _dword kept = mUserDataTotal;
    while (drop < mUserDataSizes.GetLength() && kept + size > _USER_DATA_CAP)
        kept -= mUserDataSizes[drop++];
    File file;
    bool written = _false;
    if (drop > 0)
    {
        MemBuffer old;
        // The kept items are the last kept bytes of the file. If the file is shorter than kept,
        // nothing is written and the failure is logged.
        if (LoadFile(path, old) && old.GetSize() >= kept)
        {
            MemBuffer newest;
            newest.Attach(old.GetData() + old.GetSize() - kept, kept, true);
            newest.Append(bytes, size);
            written = SaveMemBuffer(path, newest);
        }
    }
    else if ((FileExists(path) ? file.OpenReadWrite(path) : file.Create(path)) && file.SeekFromEnd(0))
        written = file.Write(bytes, size);
    file.Close();
    if (!written)
    {
        LogFailure(L"[FLASH] Failed to write flash user data: %ls", text.Get());
        return;
    }
    // The sizes and total change only after a successful write, so they keep matching the file's
    // contents.
    for (_dword i = 0; i < drop; i++)
        mUserDataSizes.RemoveAt(0);
    mUserDataSizes.Add(size);
    mUserDataTotal = kept + size;
}
