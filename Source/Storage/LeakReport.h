// The report of objects still alive when their owner ends, as the log shows
// it: a caution framed by two rules, or a line that there are none.
#pragma once

namespace Tavro
{

// Logs "[RD] Caution! <kind> leaks : <live>" between two rules of 76 dashes
// when live is not 0, and "[RD] Congratulations! No <noneName> leaks!"
// otherwise.
void LogLeaks(const wchar_t* kind, const wchar_t* noneName, int live);

} // namespace Tavro
