// Reading a script file whole.
#pragma once

#include "Common/String.h"

namespace Tavro
{

class MemBuffer;

namespace ScriptFile
{

// Reads the file at path into the buffer, named after the path; false when it
// cannot be read. Files come straight from disk.
bool Load(StringPtr path, MemBuffer& buffer);

} // namespace ScriptFile
} // namespace Tavro
