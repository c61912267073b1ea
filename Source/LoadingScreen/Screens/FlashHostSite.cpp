// The container side of the embedded Flash control.
#include "LoadingScreen/Screens/FlashHostSite.h"

// The count starts at 1, so whoever creates the site holds one reference and must end it with
// Release.
FlashHostSite::FlashHostSite(HWND window) : mReferences(1), mWindow(window)
{
}

HRESULT STDMETHODCALLTYPE FlashHostSite::QueryInterface(REFIID iid, void** result)
{
    if (result == nullptr)
        return E_POINTER;
    // IUnknown is always answered through the IOleClientSite base, so every query for IUnknown
    // gives the same pointer and identity checks agree.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
        *result = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite))
        *result = static_cast<IOleInPlaceSite*>(this);
    else if (IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame))
        *result = static_cast<IOleInPlaceFrame*>(this);
    else
    {
        *result = nullptr;
        return E_NOINTERFACE;
    }
    // The caller owns the pointer handed out and must Release it.
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE FlashHostSite::AddRef()
{
    return (ULONG) InterlockedIncrement(&mReferences);
}

ULONG STDMETHODCALLTYPE FlashHostSite::Release()
{
    LONG left = InterlockedDecrement(&mReferences);
    if (left == 0)
        delete this;
    // This returns the local count, not the member, so it reads no memory of an object that was
    // just deleted.
    return (ULONG) left;
}

HRESULT STDMETHODCALLTYPE FlashHostSite::GetMoniker(DWORD, DWORD, IMoniker** result)
{
    if (result != nullptr)
        *result = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE FlashHostSite::GetContainer(IOleContainer** result)
{
    if (result != nullptr)
        *result = nullptr;
    // The site offers no container; the out pointer is cleared so the caller never reads stale
    // memory.
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE FlashHostSite::GetWindow(HWND* window)
{
    if (window == nullptr)
        return E_POINTER;
    *window = mWindow;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FlashHostSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                                          LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info)
{
    if (frame != nullptr)
    {
        *frame = static_cast<IOleInPlaceFrame*>(this);
        // The frame handed out is this object, and like QueryInterface it carries a reference that
        // the caller releases.
        AddRef();
    }
    if (document != nullptr)
        *document = nullptr;
    // If GetClientRect fails, the zeroed rectangle is used; position and clip are both the whole
    // client area, so the control fills the window.
    RECT client = {0, 0, 0, 0};
    GetClientRect(mWindow, &client);
    if (position != nullptr)
        *position = client;
    if (clip != nullptr)
        *clip = client;
    if (info != nullptr)
    {
        info->fMDIApp = FALSE;
        info->hwndFrame = mWindow;
        info->haccel = nullptr;
        info->cAccelEntries = 0;
    }
    return S_OK;
}
