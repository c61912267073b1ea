// The Kernel record of the launcher, or the sink record of the loading-screen
// library.
#include "Common/Kernel.h"

#if TAVRO_LOADING_SCREEN
#include <locale.h>
#include <mutex>
#include <stdio.h>
#include <wchar.h>
#endif

namespace Tavro
{

#if !TAVRO_LOADING_SCREEN

// Zero-filled at load; members are set and cleared by the objects they point at.
static Kernel sKernel;
static Kernel* const sKernelInstance = &sKernel;

Kernel* Kernel::GetInstance()
{
    return sKernelInstance;
}

IResourceManager* Kernel::GetResourceManager()
{
    return sKernelInstance->mResourceManager;
}

#else

static TraceOutputRecord sTraceOutputRecord;

TraceOutputRecord* TraceOutputRecord::Get()
{
    return &sTraceOutputRecord;
}

// The locale is process-wide and setlocale is not safe against concurrent
// calls, so it is set once, by the first line printed, whichever thread it is on.
static std::once_flag sConsoleLocaleOnce;

void ConsoleTraceSink(const wchar_t* text, void* /*context*/, bool appendNewline)
{
    std::call_once(sConsoleLocaleOnce, [] { setlocale(LC_CTYPE, ""); });
    // The run-time's own wide output converts to the locale's code page
    // (mingw's printf family would write raw UTF-16 units).
    fputws(text != _null ? text : L"", stdout);
    if (appendNewline)
        fputws(L"\n", stdout);
    fflush(_null);
}

#endif

} // namespace Tavro
