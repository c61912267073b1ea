// Tavro3DLoader_Flash: the loader with its loading screen. The screen (a
// Flash movie, or a script-drawn GDI screen when Flash is missing) is chosen
// when the loader is made; until the screens exist the loader runs without
// one.
#pragma once

#include "LoadingScreen/Tavro3DLoader.h"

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

private:
    // Picks and makes the loading screen.
    void CreateScreen();
};
