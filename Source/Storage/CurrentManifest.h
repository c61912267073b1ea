// CurrentManifest: the Kernel's resource manifest as the archives keep it up:
// while it is enabled, a resource that an archive adds or removes adds or
// removes the mapping of its bare name (see ResourceManifest).
#pragma once

#include "Common/String.h"

namespace Tavro
{

namespace CurrentManifest
{

// Maps the bare name of the full name to it, unless that bare name is
// mapped already; nothing without an enabled manifest of ours.
void AddMapping(StringPtr fullName);

// Removes the bare name's mapping when it leads to this full name; nothing
// without an enabled manifest of ours.
void RemoveMapping(StringPtr fullName);

} // namespace CurrentManifest

} // namespace Tavro
