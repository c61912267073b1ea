// The stand-in DLL's entry points: class object, registration in the test
// process, the journal and the counters tests read.
#include <windows.h>
#include <ole2.h>
#include <exdisp.h>

#include <cstdarg>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "Browser.h"
#include "Page.h"
#include "WebBrowserStandIn.h"

namespace WebBrowserStandIn
{

int sLiveObjects = 0;

namespace
{

std::mutex sJournalLock;
std::vector<std::wstring> sJournal;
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
    wchar_t line[4096];
    va_list arguments;
    va_start(arguments, format);
    int length = vswprintf(line, sizeof(line) / sizeof(line[0]), format, arguments);
    va_end(arguments);
    if (length < 0)
        line[sizeof(line) / sizeof(line[0]) - 1] = 0;
    std::lock_guard<std::mutex> guard(sJournalLock);
    sJournal.push_back(line);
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
    std::wstring text;
    {
        std::lock_guard<std::mutex> guard(sJournalLock);
        for (const std::wstring& line : sJournal)
            text += line + L"\n";
    }
    if (buffer != nullptr && capacity > 0)
    {
        size_t count = text.size() < (size_t) capacity - 1 ? text.size() : (size_t) capacity - 1;
        wmemcpy(buffer, text.data(), count);
        buffer[count] = 0;
    }
    return (int) text.size() + 1;
}

WEBBROWSER_STANDIN_API void WebBrowserStandIn_ClearJournal()
{
    std::lock_guard<std::mutex> guard(sJournalLock);
    sJournal.clear();
}

WEBBROWSER_STANDIN_API int WebBrowserStandIn_LiveObjects()
{
    return sLiveObjects;
}

WEBBROWSER_STANDIN_API int WebBrowserStandIn_PendingSteps()
{
    return PendingSteps();
}
