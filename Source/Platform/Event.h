// (Re)creation of an event object in a caller's holder.
#pragma once

#include <windows.h>

#include "Common/String.h"

namespace Tavro
{

// Closes the event the holder still holds (when it holds a real handle),
// then creates a new one: manual or automatic reset, initially not signalled,
// named by name unless name is empty. The holder receives the new handle, or
// null on failure; the result tells whether a handle was obtained.
bool CreateEventObject(HANDLE& holder, bool manualReset, StringPtr name);

} // namespace Tavro
