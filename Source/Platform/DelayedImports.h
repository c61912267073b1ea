// The libraries that a program or library imports with delayed loading
// (cmake/DelayImports.cmake) come from the system folder only.
#pragma once

namespace Tavro
{

// Makes the calling module's delayed imports load from the system folder by
// their full path, never by a bare name (which the program's own folder
// would answer first). Each module that links delayed imports calls it once,
// before its first call into one of them; it changes nothing for other
// modules or for the process's search order.
void LoadDelayedImportsFromSystemFolder();

} // namespace Tavro
