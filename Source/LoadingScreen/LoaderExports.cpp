// The library's entry routine and its exported interface. Each thread keeps
// its own loader in a thread-local slot; the exports use the calling
// thread's.
#include <windows.h>

#include <new>

#include "Common/String.h"
#include "Platform/DelayedImports.h"
#include "LoadingScreen/LoadingScreenHost.h"

using namespace Tavro;

namespace
{

// The library's thread-local slot and module handle, from attach to detach.
DWORD sLoaderSlot = TLS_OUT_OF_INDEXES;
HMODULE sModuleInstance = _null;

// Timer 0 on the host window only keeps messages flowing.
const UINT_PTR _KEEP_ALIVE_TIMER = 0;

Tavro3DLoader* CurrentLoader()
{
    if (sLoaderSlot == TLS_OUT_OF_INDEXES)
        return _null;
    return static_cast<Tavro3DLoader*>(TlsGetValue(sLoaderSlot));
}

} // namespace

// The C++ runtime linked into this library keeps a block for exceptions
// thrown when memory runs out (some 73 KB), made as the library loads and
// freed only here.
namespace __gnu_cxx
{
void __freeres() noexcept;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        // The library's delayed imports come from the system folder only;
        // the host process's search order stays as the host set it.
        LoadDelayedImportsFromSystemFolder();
        sModuleInstance = instance;
        sLoaderSlot = TlsAlloc();
    }
    else if (reason == DLL_PROCESS_DETACH)
    {
        if (sLoaderSlot != TLS_OUT_OF_INDEXES)
            TlsFree(sLoaderSlot);
        sLoaderSlot = TLS_OUT_OF_INDEXES;
        sModuleInstance = _null;
        // Freed by FreeLibrary, in a process that goes on (the launcher frees
        // the library whenever the game ends); at the process's end nothing
        // needs freeing.
        if (reserved == _null)
            __gnu_cxx::__freeres();
    }
    return TRUE;
}

// The exported names carry a leading "_" (see the module-definition file).
extern "C"
{

// The first text names the launcher's program files in the data folder ("|"
// between them; null or empty from a host that names none); the others are
// not read.
int TavroCreate(HWND window, const wchar_t* programNames, const wchar_t*, const wchar_t*, int mode)
{
    if (sLoaderSlot == TLS_OUT_OF_INDEXES)
        return 0;
    Tavro3DLoader* loader = new (std::nothrow) LoadingScreenHost(mode, window);
    if (loader == _null)
        return 0;
    loader->SetProgramNames(StringPtr(programNames));
    // A loader that the thread still holds goes with its slot.
    delete CurrentLoader();
    TlsSetValue(sLoaderSlot, loader);
    SetTimer(window, _KEEP_ALIVE_TIMER, 1, _null);
    return 1;
}

int TavroDelete(HWND window)
{
    KillTimer(window, _KEEP_ALIVE_TIMER);
    delete CurrentLoader();
    if (sLoaderSlot == TLS_OUT_OF_INDEXES)
        return 0;
    return TlsSetValue(sLoaderSlot, _null) ? 1 : 0;
}

void TavroSetup(const wchar_t* key, const wchar_t* value)
{
    Tavro3DLoader* loader = CurrentLoader();
    if (loader != _null)
        loader->Setup(StringPtr(key), StringPtr(value));
}

int TavroUpdate(HWND, unsigned int elapsed)
{
    Tavro3DLoader* loader = CurrentLoader();
    if (loader != _null)
        loader->Update(elapsed);
    return 1;
}

void TavroRender(HWND)
{
    Tavro3DLoader* loader = CurrentLoader();
    if (loader != _null)
        loader->Render();
}

int TavroMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    Tavro3DLoader* loader = CurrentLoader();
    if (loader == _null)
        return 1;
    LoaderMessageRecord record = {message, wParam, lParam};
    return loader->Message(record) ? 1 : 0;
}

float TavroProgress()
{
    Tavro3DLoader* loader = CurrentLoader();
    return loader != _null ? loader->GetProgress() : 0.0f;
}

void TavroStart()
{
}

} // extern "C"
