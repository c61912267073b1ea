// Trace and error logging and assertions.
#include "Common/Log.h"
#include "Common/Kernel.h"

#include <stdarg.h>
#include <wchar.h>
#include <windows.h>

namespace Tavro
{

_byte sLogEnabled   = 1;
_byte sLogTimestamp = 1;
_byte sLogNewline   = 1;

// Characters of the date-time stamp buffer.
static const _dword _STAMP_CHARS = 1024;

// Writers hold it shared while they write through a sink; ExchangeLogSink
// holds it alone, so that an old sink is given back only when no writer
// still uses it.
static SRWLOCK sSinkLock = SRWLOCK_INIT;

// Returns the address of the Kernel's field, not a copy, so that ExchangeLogSink replaces the sink
// in place and WriteLine reads the current one under the lock.
static LogSink* GetTraceSink()
{
#if TAVRO_LOADING_SCREEN
    return &TraceOutputRecord::Get()->mTraceSink;
#else
    return &Kernel::GetInstance()->mTraceSink;
#endif
}

static LogSink* GetErrorSink()
{
#if TAVRO_LOADING_SCREEN
    return &TraceOutputRecord::Get()->mErrorSink;
#else
    return &Kernel::GetInstance()->mErrorSink;
#endif
}

// Formats into buffer (chars including the NUL); text beyond it is cut and the
// buffer is always terminated.
static void FormatLine(wchar_t* buffer, _dword chars, const wchar_t* format, va_list args)
{
    int written = __mingw_vsnwprintf(buffer, chars, format, args);
    if (written < 0)
        buffer[0] = 0;
    // Terminates whatever the formatter did: a 10000-character line in the 8192-character buffer
    // keeps its first 8191 characters.
    buffer[chars - 1] = 0;
}

static void FormatStamp(wchar_t* buffer)
{
    DateTime now = DateTime::Now();
    // Fields are zero-padded, the year to four digits and the rest to two, and a space follows the
    // stamp.
    __mingw_snwprintf(buffer, _STAMP_CHARS, L"%.4d/%.2d/%.2d-%.2d:%.2d:%.2d ", now.mYear, now.mMonth,
              now.mDay, now.mHour, now.mMinute, now.mSecond);
    buffer[_STAMP_CHARS - 1] = 0;
}

static void WriteLine(LogSink* (*getSink)(), const wchar_t* format, va_list args)
{
    // Tested before any formatting, so a disabled log costs no formatting work.
    if (sLogEnabled == 0)
        return;

    wchar_t message[_LOG_LINE_CHARS];
    FormatLine(message, _LOG_LINE_CHARS, format, args);

    wchar_t stamp[_STAMP_CHARS];
    if (sLogTimestamp != 0)
        FormatStamp(stamp);

    // The shared lock is held until after the write, so ExchangeLogSink cannot hand back this sink
    // while its callback or context is still in use.
    AcquireSRWLockShared(&sSinkLock);
    LogSink sink = *getSink();
    // Without a callback the line goes to the debugger output, where the line end is an explicit
    // "\r\n" rather than the appendNewline flag.
    if (sink.mWrite == _null)
    {
        if (sLogTimestamp != 0)
            OutputDebugStringW(stamp);
        OutputDebugStringW(message);
        if (sLogNewline != 0)
            OutputDebugStringW(L"\r\n");
    }
    else
    {
        // The stamp is a separate call with no line end, so a callback receives two pieces for
        // each stamped line.
        if (sLogTimestamp != 0)
            sink.mWrite(stamp, sink.mContext, _false);
        sink.mWrite(message, sink.mContext, sLogNewline != 0);
    }
    ReleaseSRWLockShared(&sSinkLock);
}

LogSink ExchangeLogSink(LogSink& sink, LogSink replacement)
{
    // The exclusive lock waits for every writer that holds the lock shared, and it blocks new
    // writers until the swap is done.
    AcquireSRWLockExclusive(&sSinkLock);
    LogSink previous = sink;
    sink = replacement;
    ReleaseSRWLockExclusive(&sSinkLock);
    return previous;
}

void LogTrace(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLine(GetTraceSink, format, args);
    va_end(args);
}

void LogError(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLine(GetErrorSink, format, args);
    va_end(args);
}

void LogFailure(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLine(GetTraceSink, format, args);
    va_end(args);

    // This skips the second write when both sinks are the same, for example both null, which would
    // otherwise print the line twice to the debugger output.
    if (LogSinksAreSame())
        return;

    // The list is started again because the first WriteLine used up args.
    va_start(args, format);
    WriteLine(GetErrorSink, format, args);
    va_end(args);
}

bool LogSinksAreSame()
{
    const LogSink* trace = GetTraceSink();
    const LogSink* error = GetErrorSink();
    return trace->mWrite == error->mWrite && trace->mContext == error->mContext;
}

const wchar_t* GetBuildDate()
{
    return TAVRO_WIDE_TEXT(__DATE__);
}

void ReportAssertion(const wchar_t* expression, const wchar_t* path, int line)
{
    wchar_t text[_LOG_LINE_CHARS];
    __mingw_snwprintf(text, _LOG_LINE_CHARS, L"Build Date : %ls\r\nAssertion Failed : %ls\r\n%ls:%d",
              GetBuildDate(), expression != _null ? expression : L"",
              path != _null ? path : L"", line);
    text[_LOG_LINE_CHARS - 1] = 0;
    // Passed as an argument to "%ls" so that percent signs in the expression or path are not read
    // as format directives.
    LogError(L"%ls", text);
}

bool IsDebuggerAttached()
{
    return IsDebuggerPresent() != 0;
}

DateTime::DateTime()
    : mYear(0), mMonth(0), mDayOfWeek(0), mDay(0), mHour(0), mMinute(0), mSecond(0),
      mMilliseconds(0)
{
}

DateTime DateTime::Now()
{
    SYSTEMTIME time;
    GetLocalTime(&time);
    DateTime now;
    now.mYear         = time.wYear;
    now.mMonth        = time.wMonth;
    now.mDayOfWeek    = time.wDayOfWeek;
    now.mDay          = time.wDay;
    now.mHour         = time.wHour;
    now.mMinute       = time.wMinute;
    now.mSecond       = time.wSecond;
    now.mMilliseconds = time.wMilliseconds;
    return now;
}

} // namespace Tavro
