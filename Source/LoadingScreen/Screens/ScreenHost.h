// IScreenHost: what a loading screen (the Flash movie or the GDI script) sees
// of the loader that shows it, read each frame: the window it draws in and the
// progress it draws. It is a view only: what a screen learns (the Flash
// version, a variable that the movie sets) it hands back as a ScreenSetting,
// which the loader that holds the screen passes on as a launcher's setting.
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

protected:
    ~IScreenHost() = default;
};

// A setting that a screen hands back to its loader.
struct ScreenSetting
{
    Tavro::String mKey;
    Tavro::String mValue;
};
