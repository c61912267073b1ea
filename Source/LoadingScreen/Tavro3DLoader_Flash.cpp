// The loader with its loading screen.
#include "LoadingScreen/Tavro3DLoader_Flash.h"

using namespace Tavro;

Tavro3DLoader_Flash::Tavro3DLoader_Flash(int mode, HWND hostWindow) : Tavro3DLoader(mode, hostWindow)
{
    CreateScreen();
}

Tavro3DLoader_Flash::~Tavro3DLoader_Flash()
{
    ReleaseScreen();
}

void Tavro3DLoader_Flash::CreateScreen()
{
    // The Flash movie first, the GDI screen when Flash cannot be created: no
    // screen is built into this library yet, so the loader runs without one.
}

bool Tavro3DLoader_Flash::Message(const LoaderMessageRecord& record)
{
    return Tavro3DLoader::Message(record);
}

void Tavro3DLoader_Flash::Update(_dword elapsed)
{
    Tavro3DLoader::Update(elapsed);
}

void Tavro3DLoader_Flash::Render()
{
    Tavro3DLoader::Render();
}

void Tavro3DLoader_Flash::Setup(StringPtr key, StringPtr value)
{
    Tavro3DLoader::Setup(key, value);
}

void Tavro3DLoader_Flash::ReleaseScreen()
{
    // Nothing to release while the loader has no screen.
}
