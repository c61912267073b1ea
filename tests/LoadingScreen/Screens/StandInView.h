// What a loading screen reads of its loader, set by the test: a screen test
// needs no loader behind it.
#pragma once

#include <windows.h>

#include "Common/String.h"
#include "LoadingScreen/Screens/ScreenHost.h"

namespace ScreenTest
{

class StandInView : public IScreenHost
{
public:
    explicit StandInView(HWND window) : mWindow(window) {}

    HWND GetHostWindow() const override { return mWindow; }
    float GetProgress() const override { return mProgress; }
    float GetSpeed() const override { return mSpeed; }
    Tavro::StringPtr GetFailure() const override { return mFailure; }
    int GetResourceCount() const override { return mResourceCount; }
    int GetFinishedCount() const override { return mFinishedCount; }
    int GetTotalSize() const override { return mTotalSize; }
    int GetFinishedSize() const override { return mFinishedSize; }

    HWND          mWindow;
    float         mProgress = 0.0f;
    float         mSpeed = 0.0f;
    Tavro::String mFailure;
    int           mResourceCount = 0;
    int           mFinishedCount = 0;
    int           mTotalSize = 0;
    int           mFinishedSize = 0;
};

} // namespace ScreenTest
