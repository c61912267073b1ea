// The "_gdi" script object of a loading-screen test: a started script
// manager with the _GDI class, and a renderer over a view set as "_gdi".
#pragma once

#include "LoadingScreen/Screens/RendererGdi.h"
#include "LoadingScreen/Screens/ScreenHost.h"
#include "Script/LuaScriptManager.h"

namespace ScreenTest
{

// A started manager whose "_gdi" is a new renderer over the view (in
// *renderer).
inline Tavro::LuaScriptManager* StartGdiScript(IScreenHost* view, ::Tavro3DRenderer_GDI** renderer)
{
    Tavro::LuaScriptManager* manager = Tavro::LuaScriptManager::CreateInstance();
    ::Tavro3DRenderer_GDI::RegisterScriptClass(manager);
    manager->Start();
    *renderer = new ::Tavro3DRenderer_GDI(view);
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
