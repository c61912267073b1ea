// The engine stand-in's picture (see EngineStandIn.h).
#pragma once

#include <windows.h>

#include <string>

namespace EngineStandIn
{

// Draws frame number frame into the window's client area.
void DrawFrame(HWND window, const std::wstring& name, const std::wstring& host, unsigned frame);

} // namespace EngineStandIn
