// FlashMovieHost: the Flash loading screen. A host window of our own covers
// the game window and holds the Shockwave Flash control, created from its
// class identifier; when the control cannot be created the host has no
// window and the loader draws the GDI screen instead. The movie and the
// loader talk only through Flash variables, which the host sets and polls
// once per frame. The control is called through IDispatch by member name.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "Common/Array.h"
#include "Common/String.h"
#include "LoadingScreen/Screens/ScreenHost.h"

class FlashHostSite;

class FlashMovieHost
{
public:
    // The largest user-data file; the oldest items go first.
    static const Tavro::_dword _USER_DATA_CAP = 64 * 1024;
    // The most bytes one item of user data adds.
    static const Tavro::_dword _USER_DATA_ITEM = 1024;

    explicit FlashMovieHost(IScreenHost* host);
    ~FlashMovieHost();

    FlashMovieHost(const FlashMovieHost&) = delete;
    FlashMovieHost& operator=(const FlashMovieHost&) = delete;

    // The control window exists: the control was created in it.
    bool IsControlCreated() const { return mControlCreated; }
    HWND GetControlWindow() const { return mControlWindow; }

    bool LoadMovie(Tavro::StringPtr name);
    void SetVariable(Tavro::StringPtr name, Tavro::StringPtr value);
    Tavro::String GetVariable(Tavro::StringPtr name);
    void Resize(int width, int height);
    void Poll();
    void WriteUserData(Tavro::StringPtr text);
    // The settings learned since the last call (the player's version, the
    // awaited variables that the movie set), oldest first; the list empties.
    Tavro::Array<ScreenSetting> TakeSettings();

private:
    bool CreateControl(const RECT& area);
    // Lets go of the control: its dispatch, then the object, closed without
    // saving and cut from the site.
    void ReleaseControl();
    void ReadVersion();
    void PollAwaited();
    void Learn(Tavro::StringPtr key, Tavro::StringPtr value);
    static LRESULT CALLBACK ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                              UINT_PTR id, DWORD_PTR data);

    IScreenHost*             mHost;
    bool                     mComStarted;
    FlashHostSite*           mSite;
    IOleObject*              mOleObject;
    IDispatch*               mControl;       // null when absent
    HWND                     mControlWindow; // our host window, child of the game window
    bool                     mControlCreated;
    HWND                     mSubclassed;    // the control's own window, subclassed
    Tavro::Array<Tavro::String> mAwaited;
    Tavro::Array<ScreenSetting> mLearned;       // handed back, not yet taken
    Tavro::String            mLastTrace;
    Tavro::String            mLastFailure;
    Tavro::String            mLastUserData;
    Tavro::Array<Tavro::_dword> mUserDataSizes;  // bytes of each item in the file, oldest first
    Tavro::_dword            mUserDataTotal;
    bool                     mNeedsResize;
};
