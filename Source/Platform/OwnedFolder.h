// Folders the launcher made itself carry the owner marker (a hidden empty
// file); only a marked folder is ever wiped whole.
#pragma once

#include "Common/String.h"

namespace Tavro
{

// True when the folder holds the owner marker.
bool IsOwnedFolder(StringPtr folder);

// Creates the folder when missing, marking it as the launcher's own then;
// false for an empty path or a folder that cannot be made. A folder that
// was already there is left as it is.
bool EnsureOwnedFolder(StringPtr folder);

// Puts the owner marker into a folder that the launcher has just made; a
// marker that cannot be saved is logged and the folder stays unmarked.
void MarkOwnedFolder(StringPtr folder);

} // namespace Tavro
