// Logging in the loading-screen build: the sinks of TraceOutputRecord and the
// console sink.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string>

#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Support/LogCapture.h"

using namespace Tavro;

// Compilation fails unless TAVRO_LOADING_SCREEN is nonzero, so these tests only build in that
// configuration.
static_assert(TAVRO_LOADING_SCREEN, "this program tests the loading-screen build");

TEST(LoaderLog, RecordStartsEmpty)
{
    // Get returns the same record on every call. A fresh record has no write function in either
    // sink.
    TraceOutputRecord* record = TraceOutputRecord::Get();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, TraceOutputRecord::Get());
    EXPECT_EQ(record->mTraceSink.mWrite, nullptr);
    EXPECT_EQ(record->mErrorSink.mWrite, nullptr);
    // Without sinks lines go to the debugger output.
    LogTrace(L"[Loader] no sink %d", 1);
    // With both sinks empty, LogSinksAreSame reports true.
    EXPECT_TRUE(LogSinksAreSame());
}

TEST(LoaderLog, LinesReachTheRecordSinks)
{
    LogCapture log;
    LogTrace(L"[Loader] stage %d", 3);
    LogFailure(L"[Loader] failed %ls", L"download");
    // Taken one line above the assertion so that the expected "file:line" text matches the line
    // where it is reported.
    int line = __LINE__ + 1;
    TAVRO_ASSERT(sizeof(int) == 3);

    // The trace sink gets the trace line and the failure line. The error sink gets the failure
    // line and the assertion report, but the assertion report does not reach the trace sink.
    EXPECT_EQ(log.Texts(false),
              (std::vector<std::wstring>{L"[Loader] stage 3", L"[Loader] failed download"}));
    std::vector<std::wstring> errors = log.Texts(true);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], L"[Loader] failed download");
    // rfind with position 0 returns 0 only when the text starts with this prefix: the build-date
    // line, then the assertion line, each ending in CRLF.
    EXPECT_EQ(errors[1].rfind(std::wstring(L"Build Date : ") + GetBuildDate() +
                                  L"\r\nAssertion Failed : sizeof(int) == 3\r\n",
                              0),
              0u)
        << errors[1];
    EXPECT_NE(errors[1].find(L"LoaderLogTest.cpp:" + std::to_wstring(line)), std::wstring::npos);
}

namespace
{

// Runs a function with the standard output sent to a text-mode file (as a
// console is); gives the bytes it wrote.
template <typename Function>
std::string CaptureStandardOutput(Function function)
{
    const char* path = "loaderlog-console.txt";
    // Flushing first keeps earlier buffered output from landing in the file.
    fflush(stdout);
    // The duplicate keeps the real standard output for restoring. Once _dup2 points stdout at the
    // file, the file's own descriptor is no longer needed and is closed.
    int saved = _dup(_fileno(stdout));
    // Text mode lets "\n" come out as "\r\n", as it would on a console.
    int file  = _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, 0600);
    _dup2(file, _fileno(stdout));
    _close(file);

    function();

    // Flushing again puts everything the function wrote into the file before stdout is restored.
    fflush(stdout);
    _dup2(saved, _fileno(stdout));
    _close(saved);

    std::string text;
    // Binary mode reads the line ends exactly as they were written.
    FILE* in = fopen(path, "rb");
    if (in != nullptr)
    {
        char buffer[256];
        size_t got;
        while ((got = fread(buffer, 1, sizeof(buffer), in)) != 0)
            text.append(buffer, got);
        fclose(in);
    }
    remove(path);
    return text;
}

} // namespace

TEST(LoaderLog, ConsoleSinkPrintsEachLine)
{
    std::string written = CaptureStandardOutput([] {
        // A false last argument prints the text with no line end, and true adds one. So the stamp
        // and the message share one line, and "tail" starts the next.
        ConsoleTraceSink(L"2016/06/18-10:00:00 ", nullptr, false);
        ConsoleTraceSink(L"[Loader] hello", reinterpret_cast<void*>(1), true);
        ConsoleTraceSink(L"tail", nullptr, false);
    });
    // The line end may come out as "\r\n" in text mode.
    std::string expected = "2016/06/18-10:00:00 [Loader] hello";
    ASSERT_EQ(written.compare(0, expected.size(), expected), 0) << written;
    std::string rest = written.substr(expected.size());
    EXPECT_TRUE(rest == "\ntail" || rest == "\r\ntail") << written;
}

TEST(LoaderLog, ConsoleSinkAsBothSinksPrintsErrorsOnce)
{
    TraceOutputRecord* record = TraceOutputRecord::Get();
    LogSink savedTrace        = record->mTraceSink;
    LogSink savedError        = record->mErrorSink;
    // Both sinks share one function and one null context, so LogSinksAreSame holds and a failure
    // is printed once.
    record->mTraceSink        = {ConsoleTraceSink, nullptr};
    record->mErrorSink        = {ConsoleTraceSink, nullptr};
    _byte savedStamp          = sLogTimestamp;
    // With the stamp off, the output is exactly the message and its line end.
    sLogTimestamp             = 0;

    std::string written = CaptureStandardOutput([] { LogFailure(L"[Loader] once"); });

    // The switch and both sinks are restored before any check, so later tests see the record as it
    // was.
    sLogTimestamp      = savedStamp;
    record->mTraceSink = savedTrace;
    record->mErrorSink = savedError;
    EXPECT_TRUE(written == "[Loader] once\n" || written == "[Loader] once\r\n") << written;
}
