// The launcher program of the whole-launcher runs against misbehaving
// servers: the production program's records and entry point, with the loader
// host's clock running five times as fast, so that its pauses and its wait
// for a first byte pass in a fifth of the time.
#include <windows.h>

#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/Loader/LoaderHost.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/Program/StartUp.h"

namespace
{

Tavro::MicroClient    sClient;
Tavro::LauncherWindow sLauncherWindow;

// Keep in step with ProgramPeersTest.cpp.
const Tavro::_dword _SPEED = 5;

Tavro::_dword QuickClock()
{
    return GetTickCount() * _SPEED;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    Tavro::LoaderHost::sInstance.mClock = &QuickClock;
    return Tavro::RunLauncher(&sLauncherWindow);
}
