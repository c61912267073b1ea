// Tavro3DLauncher: the program's entry point and its static records.
//
// The run-time start-up constructs the records below before WinMain and
// destroys them, in the reverse order, after it returns.
#include <windows.h>

#include "Launcher/Window/LauncherWindow.h"
#include "Launcher/App/MicroClient.h"
#include "Launcher/Program/StartUp.h"
#include "Platform/DelayedImports.h"

namespace
{

// Ahead of every other static record: the libraries that the program
// imports with delayed loading come from the system folder only, never
// from the program's own folder, where anyone who can write there could
// plant one under such a name.
struct SystemFolderImports
{
    SystemFolderImports() { Tavro::LoadDelayedImportsFromSystemFolder(); }
};
SystemFolderImports sSystemFolderImports __attribute__((init_priority(101)));

Tavro::MicroClient    sClient;
Tavro::LauncherWindow sLauncherWindow;

} // namespace

// The command line is read again in UTF-16 (see Tavro::ReadCommandLine): the
// narrow one given here loses what the system code page cannot hold.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return Tavro::RunLauncher(&sLauncherWindow);
}
