// The "_gdi" script object of a loading-screen test: a started script
// manager with the _GDI class, and a renderer of the loader set as "_gdi".
#pragma once

#include "LoadingScreen/Screens/RendererGdi.h"
#include "LoadingScreen/LoadingScreenHost.h"
#include "Script/LuaScriptManager.h"

namespace ScreenTest
{

// A started manager whose "_gdi" is a new renderer of the loader (in *renderer).
inline Tavro::LuaScriptManager* StartGdiScript(::Tavro3DLoader* loader, ::Tavro3DRenderer_GDI** renderer)
{
    Tavro::LuaScriptManager* manager = Tavro::LuaScriptManager::CreateInstance();
    ::Tavro3DRenderer_GDI::RegisterScriptClass(manager);
    manager->Start();
    *renderer = new ::Tavro3DRenderer_GDI(loader);
    Tavro::Variable object(Tavro::StringPtr(L"_gdi"), Tavro::_TYPE_OBJECT);
    object.mValue.mObject = *renderer;
    manager->SetValue(nullptr, "_gdi", object);
    manager->AddObjectRef(*renderer);
    return manager;
}

// Deletes the renderer, then stops and deletes the manager.
inline void StopGdiScript(Tavro::LuaScriptManager* manager, ::Tavro3DRenderer_GDI* renderer)
{
    delete renderer;
    manager->Stop();
    delete manager;
}

} // namespace ScreenTest
