// Trace and error logging, non-fatal assertions and the local date and time.
//
// Every part reports through two sinks, the trace sink and the error sink.
// An informational line is LogTrace alone; an error is LogTrace of the line and
// then LogError of the same line unless LogSinksAreSame() (LogFailure does
// both). The sinks live in the Kernel (launcher) or in TraceOutputRecord
// (loading-screen library); a sink without callback sends its lines to the
// debugger output.
#pragma once

#include "Common/Types.h"

namespace Tavro
{

// Writes one piece of text; appendNewline asks for a line end after it.
typedef void (*LogWriteFunction)(const wchar_t* text, void* context, bool appendNewline);

struct LogSink
{
    LogWriteFunction mWrite;    // null: no sink, lines go to the debugger output
    void*            mContext;
};

// Process-wide switches, 1 at load: 0 drops every line / the date-time stamp /
// the line end.
extern _byte sLogEnabled;
extern _byte sLogTimestamp;
extern _byte sLogNewline;

// Formatted lines are cut to this many characters, the NUL included.
const _dword _LOG_LINE_CHARS = 8192;

// printf-style wide formatting ("%ls" for wide texts) to the trace / error sink.
void LogTrace(const wchar_t* format, ...);
void LogError(const wchar_t* format, ...);

// The error convention in one call: LogTrace of the line, then LogError of it
// unless both sinks are the same.
void LogFailure(const wchar_t* format, ...);

// A pointer or handle as a number, for "0x%llx" in log lines.
inline unsigned long long LogAddress(const void* pointer)
{
    return (unsigned long long) (uintptr_t) pointer;
}

// True when both sinks have the same callback and the same context.
bool LogSinksAreSame();

// Gives the sink a new callback and context and returns what it held. The
// exchange waits for the lines being written, so once it returns no writer
// uses the old context any more (its log file may be closed). Sink callbacks
// must not write log lines themselves.
LogSink ExchangeLogSink(LogSink& sink, LogSink replacement);

// Writes "Build Date : ...\r\nAssertion Failed : <expression>\r\n<path>:<line>"
// to the error sink and returns; execution continues.
void ReportAssertion(const wchar_t* expression, const wchar_t* path, int line);

// The build date of this module, in the compiler's date form ("Jun  1 2016").
const wchar_t* GetBuildDate();

// True when a debugger is attached to the process.
bool IsDebuggerAttached();

// A local date and time, laid out as the system's SYSTEMTIME.
struct DateTime
{
    _word mYear;
    _word mMonth;
    _word mDayOfWeek;
    _word mDay;
    _word mHour;
    _word mMinute;
    _word mSecond;
    _word mMilliseconds;

    DateTime();

    // The current local date and time.
    static DateTime Now();
};

} // namespace Tavro

#define TAVRO_WIDE_TEXT_(text) L##text
#define TAVRO_WIDE_TEXT(text) TAVRO_WIDE_TEXT_(text)

// Non-fatal check: reports the expression as written, the file and the line
// through ReportAssertion when it is false, and carries on.
#define TAVRO_ASSERT(expr)                                                              \
    do                                                                                  \
    {                                                                                   \
        if (!(expr))                                                                    \
            ::Tavro::ReportAssertion(TAVRO_WIDE_TEXT(#expr), TAVRO_WIDE_TEXT(__FILE__), \
                                     __LINE__);                                         \
    } while (0)
