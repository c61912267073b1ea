// Operations on an embedded browser through its IWebBrowser2: navigation,
// readiness, location and the in-place active object.
#include <windows.h>
#include <ole2.h>
#include <exdisp.h>

#include "Common/Log.h"
#include "Common/WebAddress.h"
#include "Launcher/Browser/BrowserHost.h"

namespace Tavro
{

// A successful query adds a reference; each caller in this file releases it right after its one
// call.
IWebBrowser2* GetBrowserInterface(WebBrowserSite* site)
{
    if (site == _null || site->mObject == _null)
        return _null;
    IWebBrowser2* browser = _null;
    if (FAILED(site->mObject->QueryInterface(IID_IWebBrowser2, (void**) &browser)))
        return _null;
    return browser;
}

IOleInPlaceActiveObject* GetBrowserActiveObject(WebBrowserSite* site)
{
    if (site == _null || site->mObject == _null)
        return _null;
    IOleInPlaceActiveObject* active = _null;
    if (FAILED(site->mObject->QueryInterface(IID_IOleInPlaceActiveObject, (void**) &active)))
        return _null;
    return active;
}

int NavigateBrowser(WebBrowserSite* site, const wchar_t* url)
{
    // Tested before GetBrowserInterface so that a missing site or object reports _NAVIGATE_NO_SITE
    // rather than _NAVIGATE_NO_BROWSER.
    if (site == _null || site->mObject == _null)
        return _NAVIGATE_NO_SITE;
    IWebBrowser2* browser = GetBrowserInterface(site);
    if (browser == _null)
        return _NAVIGATE_NO_BROWSER;

    VARIANT target;
    VariantInit(&target);
    target.vt      = VT_BSTR;
    // A null url navigates to an empty text; a null result of SysAllocString means the text could
    // not be allocated.
    target.bstrVal = SysAllocString(url != _null ? url : L"");
    if (target.bstrVal == _null)
    {
        browser->Release();
        return _NAVIGATE_NO_MEMORY;
    }
    // One empty variant stands for each of the optional flags, target frame, post data and
    // headers.
    VARIANT none;
    VariantInit(&none);
    HRESULT result = browser->Navigate2(&target, &none, &none, &none, &none);
    // The BSTR is freed and the browser released before the result is examined, so success and
    // failure both leave nothing held.
    VariantClear(&target);
    browser->Release();
    if (FAILED(result))
    {
        LogFailure(L"[MC] Navigation to %ls failed: 0x%.8x", WebAddress::ForLog(StringPtr(url)).Get(),
                   (unsigned) result);
        return _NAVIGATE_FAILED;
    }
    return _NAVIGATE_OK;
}

bool QueryBrowserReady(WebBrowserSite* site)
{
    IWebBrowser2* browser = GetBrowserInterface(site);
    if (browser == _null)
        return false;
    READYSTATE state = READYSTATE_UNINITIALIZED;
    HRESULT result = browser->get_ReadyState(&state);
    browser->Release();
    // Any state short of complete, interactive included, counts as not ready, as does a failed
    // query.
    return SUCCEEDED(result) && state == READYSTATE_COMPLETE;
}

bool QueryBrowserLocation(WebBrowserSite* site, wchar_t* buffer, _dword capacity)
{
    if (buffer == _null || capacity == 0)
        return false;
    // Cleared first so that every false return after this point leaves an empty string.
    buffer[0] = 0;
    IWebBrowser2* browser = GetBrowserInterface(site);
    if (browser == _null)
        return false;
    BSTR location = _null;
    HRESULT result = browser->get_LocationURL(&location);
    browser->Release();
    if (FAILED(result) || location == _null)
        return false;
    _dword length = SysStringLen(location);
    // One place is kept for the NUL: a 1500-character location in a 1024-character buffer keeps
    // its first 1023 characters.
    if (length > capacity - 1)
        length = capacity - 1;
    CopyWideText(buffer, location, length);
    // The BSTR from get_LocationURL belongs to the caller, so it is freed once copied.
    SysFreeString(location);
    return true;
}

} // namespace Tavro
