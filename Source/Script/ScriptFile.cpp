/*
 * Reads a script file whole into a memory buffer through the platform file loader.
 */
#include "Script/ScriptFile.h"

#include "Common/MemBuffer.h"
#include "Platform/FileSystem.h"

namespace Tavro
{
namespace ScriptFile
{

bool Load(StringPtr path, MemBuffer& buffer)
{
    return LoadFile(path, buffer);
}

} // namespace ScriptFile
} // namespace Tavro
