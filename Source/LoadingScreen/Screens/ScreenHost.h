// IScreenHost: what a loading screen (the Flash movie or the GDI script) sees
// of the loader that shows it: the window it draws in, the progress it draws,
// and where it reports settings back.
#pragma once

#include <windows.h>

#include "Common/String.h"

class IScreenHost
{
public:
    // The game window, which the screen covers.
    virtual HWND GetHostWindow() const = 0;

    // The progress, 0 to 1, and the download speed.
    virtual float GetProgress() const = 0;
    virtual float GetSpeed() const = 0;
    // What fails at the moment; empty while nothing does.
    virtual Tavro::StringPtr GetFailure() const = 0;
    // The engine files: how many and how many done, their bytes and the
    // bytes done.
    virtual int GetResourceCount() const = 0;
    virtual int GetFinishedCount() const = 0;
    virtual int GetTotalSize() const = 0;
    virtual int GetFinishedSize() const = 0;

    // A setting that the screen hands back (the Flash version, a variable
    // that the movie sets), as the launcher's settings arrive.
    virtual void Setup(Tavro::StringPtr key, Tavro::StringPtr value) = 0;

protected:
    ~IScreenHost() = default;
};
