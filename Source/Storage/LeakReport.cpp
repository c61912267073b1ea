/*
 * Reports to the log how many objects an owner left alive: one trace line when there are none, or
 * else a failure line framed by dashed rules.
 */
#include "Storage/LeakReport.h"

#include "Common/Log.h"

namespace Tavro
{

void LogLeaks(const wchar_t* kind, const wchar_t* noneName, int live)
{
    if (live == 0)
    {
        LogTrace(L"[RD] Congratulations! No %ls leaks!", noneName);
        return;
    }
    wchar_t line[77];
    for (int i = 0; i < 76; i++)
        line[i] = L'-';
    line[76] = 0;
    LogFailure(L"%ls", line);
    LogFailure(L"[RD] Caution! %ls leaks : %d", kind, live);
    LogFailure(L"%ls", line);
}

} // namespace Tavro
