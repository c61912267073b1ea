// The stand-in DLL's entry points: class object, registration in the test
// process, the journal and the counters tests read.
#include <windows.h>
#include <ole2.h>
#include <exdisp.h>

#include <cstdarg>
#include <string>

#include "Browser.h"
#include "Page.h"
#include "WebBrowserStandIn.h"
#include "Support/StandInJournal.h"

namespace WebBrowserStandIn
{

int sLiveObjects = 0;

namespace
{

StandInJournal sJournal;
DWORD sRegistration = 0;

class BrowserFactory : public IClassFactory
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory))
        {
            *result = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *result = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** result) override
    {
        *result = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        Note(L"created");
        return CreateBrowser(iid, result);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

BrowserFactory sFactory;

} // namespace

void Note(const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    sJournal.Add(format, arguments);
    va_end(arguments);
}

} // namespace WebBrowserStandIn

using namespace WebBrowserStandIn;

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID id, REFIID iid, void** result)
{
    if (!IsEqualCLSID(id, CLSID_WebBrowser))
    {
        *result = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return sFactory.QueryInterface(iid, result);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return sLiveObjects == 0 && PendingSteps() == 0 ? S_OK : S_FALSE;
}

WEBBROWSER_STANDIN_API HRESULT WebBrowserStandIn_Register()
{
    if (sRegistration != 0)
        return S_OK;
    return CoRegisterClassObject(CLSID_WebBrowser, &sFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                 &sRegistration);
}

WEBBROWSER_STANDIN_API void WebBrowserStandIn_Revoke()
{
    if (sRegistration != 0)
        CoRevokeClassObject(sRegistration);
    sRegistration = 0;
}

WEBBROWSER_STANDIN_API int WebBrowserStandIn_ReadJournal(wchar_t* buffer, int capacity)
{
    return sJournal.Read(buffer, capacity);
}

WEBBROWSER_STANDIN_API void WebBrowserStandIn_ClearJournal()
{
    sJournal.Clear();
}

WEBBROWSER_STANDIN_API int WebBrowserStandIn_LiveObjects()
{
    return sLiveObjects;
}

WEBBROWSER_STANDIN_API int WebBrowserStandIn_PendingSteps()
{
    return PendingSteps();
}
