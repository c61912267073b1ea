// A file helper of the loader's transfers: the size of a file on disk.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Tavro
{

// The size of the file at path; 0 when it cannot be opened.
_qword SizeOfPath(StringPtr path);

} // namespace Tavro
