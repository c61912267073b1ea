// The trace and error log files behind the log sinks.
#pragma once

#include "Common/String.h"

namespace Tavro
{

// Opens (empties) "<folder>\<program>-<logName>-[Trace].log" and
// "...[Error].log" (without the second "-" when logName is empty) as UTF-16LE
// files with byte-order mark, and binds them to the trace and error sinks.
// An empty folder is the current directory; an empty program name is the
// process's program file name without folder and extension. The files stay
// open for the rest of the process.
void OpenLogFiles(StringPtr logName, StringPtr folder, StringPtr programName);

// The sink callback of a log file: context is the file's handle.
void LogFileWrite(const wchar_t* text, void* context, bool appendNewline);

} // namespace Tavro
