// The root record of the process-wide services and log sinks.
//
// The launcher keeps them in the Kernel, a zero-filled static record whose
// members are set by the constructors of the objects they point at and cleared
// by their destructors. The loading-screen library (built with
// TAVRO_LOADING_SCREEN=1) has no Kernel: its log sinks live in
// TraceOutputRecord, and it offers ConsoleTraceSink for debugging.
#pragma once

#include "Common/Log.h"

namespace Tavro
{

#if !TAVRO_LOADING_SCREEN

struct WindowRecord;
class IResourceManager;
class IResourceManifest;
class IResourceCache;
class IResourceDownloader;
class IScriptManager;

struct Kernel
{
    LogSink              mTraceSink;
    LogSink              mErrorSink;
    WindowRecord*        mMainWindow;
    IResourceManager*    mResourceManager;
    IResourceManifest*   mResourceManifest;
    IResourceCache*      mResourceCache;
    IResourceDownloader* mResourceDownloader;
    IScriptManager*      mScriptManager;

    // The one record of the process.
    static Kernel* GetInstance();

    // The resource manager, null while none exists; never creates one.
    static IResourceManager* GetResourceManager();
};

#else

struct TraceOutputRecord
{
    LogSink mTraceSink;
    LogSink mErrorSink;

    // The library's one record.
    static TraceOutputRecord* Get();
};

// Sink callback that prints to the standard output (context ignored).
void ConsoleTraceSink(const wchar_t* text, void* context, bool appendNewline);

#endif

} // namespace Tavro
