// LoadingScreenHost: the loader that hosts the loading screen, Flash or GDI,
// and is the screen's IScreenHost. The screen is chosen when the loader is
// made: a Flash movie when the Flash control can be created, else a GDI
// screen drawn by a script through "_gdi". It lives until the engine takes
// the window (stage 6).
//
// This is the class the library's design calls Tavro3DLoader_Flash (the
// library file still carries that name: Tavro3DLoader-Flash); it is named for
// what it does, as it hosts the GDI screen as well as the Flash one.
#pragma once

#include "LoadingScreen/Stages/Tavro3DLoader.h"

class FlashMovieHost;
class Tavro3DRenderer_GDI;

class LoadingScreenHost : public Tavro3DLoader
{
public:
    LoadingScreenHost(int mode, HWND hostWindow);
    ~LoadingScreenHost() override;

    bool Message(const LoaderMessageRecord& record) override;
    void Update(Tavro::_dword elapsed) override;
    void Render() override;
    void Setup(Tavro::StringPtr key, Tavro::StringPtr value) override;
    void ReleaseScreen() override;

    Tavro3DRenderer_GDI* GetRenderer() const { return mRenderer; }
    FlashMovieHost* GetFlashHost() const { return mFlashHost; }

private:
    // Picks and makes the loading screen.
    void CreateScreen();
    void CreateGdiScreen();
    void SetLoaderVariables(Tavro::StringPtr value);
    // Passes on what the Flash screen learned as the launcher's settings.
    void PassOnScreenSettings();

    Tavro3DRenderer_GDI* mRenderer;
    FlashMovieHost*      mFlashHost;
    bool                 mHoldsScriptManager;  // this loader's screen uses the library's script manager
};
