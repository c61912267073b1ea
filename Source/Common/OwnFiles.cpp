// The system's own files.
#include "Common/OwnFiles.h"

#include "Common/FileName.h"

namespace Tavro
{

bool OwnFile::IsOwnName(StringPtr name)
{
    for (const wchar_t* own : _NAMES)
    {
        if (FileName::IsSame(name, own))
            return true;
    }
    // A log file counts by its ending alone, so any "<program>-<log name>-[Trace].log" is refused
    // whatever its two names are.
    return FileName::EndsWith(name, _TRACE_LOG_ENDING) || FileName::EndsWith(name, _ERROR_LOG_ENDING);
}

} // namespace Tavro
