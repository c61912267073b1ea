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
#include "Support/StandInServer.h"

namespace WebBrowserStandIn
{

int sLiveObjects = 0;

namespace
{

StandInJournal sJournal;

HRESULT MakeBrowser(REFIID iid, void** result)
{
    // The journal gets "created" before CreateBrowser runs, so the line appears even when
    // construction fails.
    Note(L"created");
    return CreateBrowser(iid, result);
}

StandInServer sServer(CLSID_WebBrowser, &MakeBrowser);

} // namespace

void Note(const wchar_t* format, ...)
{
    va_list arguments;
    // The arguments go on to the journal as a va_list, and the journal formats them. va_end must
    // come after Add has used them.
    va_start(arguments, format);
    sJournal.Add(format, arguments);
    va_end(arguments);
}

} // namespace WebBrowserStandIn

using namespace WebBrowserStandIn;

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID id, REFIID iid, void** result)
{
    return sServer.GetClassObject(id, iid, result);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    // Unloading is allowed only when no object is alive and the step queue is empty. A live object
    // or a pending step gives S_FALSE.
    return sLiveObjects == 0 && PendingSteps() == 0 ? S_OK : S_FALSE;
}

WEBBROWSER_STANDIN_API HRESULT WebBrowserStandIn_Register()
{
    return sServer.Register();
}

WEBBROWSER_STANDIN_API void WebBrowserStandIn_Revoke()
{
    sServer.Revoke();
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
