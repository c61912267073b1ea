// Tavro3DLoader_Flash: the loader with its loading screen. The screen is
// chosen when the loader is made: a Flash movie when the Flash control can be
// created, else a GDI screen drawn by a script through "_gdi". It lives until
// the engine takes the window (stage 6).
#pragma once

#include "LoadingScreen/Tavro3DLoader.h"

class FlashMovieHost;
class Tavro3DRenderer_GDI;

class Tavro3DLoader_Flash : public Tavro3DLoader
{
public:
    Tavro3DLoader_Flash(int mode, HWND hostWindow);
    ~Tavro3DLoader_Flash() override;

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

    Tavro3DRenderer_GDI* mRenderer;
    FlashMovieHost*      mFlashHost;
    bool                 mHoldsScriptManager;  // this loader's screen uses the library's script manager
};
