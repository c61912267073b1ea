// Trace and error lines, the switches, assertions and DateTime.
#include <gtest/gtest.h>
#include <regex>

#include "Common/Kernel.h"
#include "Common/Log.h"
#include "Support/LogCapture.h"

using namespace Tavro;

namespace
{

// Sets one switch for the span of a test.
class SwitchScope
{
public:
    // Holds a reference to the switch, which must outlive the scope. The destructor writes back
    // the saved value even when a test returns early.
    SwitchScope(_byte& value, _byte setting) : mValue(value), mSaved(value) { mValue = setting; }
    ~SwitchScope() { mValue = mSaved; }

private:
    _byte& mValue;
    _byte  mSaved;
};

bool MatchesStamp(const std::wstring& text)
{
    // Matches a date-time stamp with four-digit year and two-digit fields, followed by exactly one
    // blank.
    static const std::wregex stamp(L"^\\d{4}/\\d{2}/\\d{2}-\\d{2}:\\d{2}:\\d{2} $");
    return std::regex_match(text, stamp);
}

} // namespace

TEST(Log, TraceLineIsStampThenMessage)
{
    LogCapture log(LogCapture::_SEPARATE, true);
    LogTrace(L"[KL] %ls %d %.8x", L"value", -5, 255u);

    const std::vector<LogCapture::Call>& calls = log.Calls();
    // A trace line arrives as two calls: the stamp without a line end, then the message with one.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(MatchesStamp(calls[0].mText)) << calls[0].mText;
    EXPECT_FALSE(calls[0].mNewline);
    // "%.8x" pads 255 to eight hexadecimal digits.
    EXPECT_EQ(calls[1].mText, L"[KL] value -5 000000ff");
    EXPECT_TRUE(calls[1].mNewline);
    EXPECT_FALSE(calls[0].mError);
    EXPECT_FALSE(calls[1].mError);
}

TEST(Log, ErrorGoesToTheErrorSinkOnly)
{
    LogCapture log;
    LogError(L"[MC] broken %ls", L"thing");
    EXPECT_TRUE(log.Texts(false).empty());
    EXPECT_EQ(log.Texts(true), std::vector<std::wstring>{L"[MC] broken thing"});
}

TEST(Log, SwitchesShapeTheCalls)
{
    {
        LogCapture log(LogCapture::_SEPARATE, true);
        // With the stamp switched off, the message is the only call.
        SwitchScope noStamp(sLogTimestamp, 0);
        LogTrace(L"one");
        ASSERT_EQ(log.Calls().size(), 1u);
        EXPECT_TRUE(log.Calls()[0].mNewline);
    }
    {
        LogCapture log(LogCapture::_SEPARATE, true);
        // With the line-end switch off, the stamp call remains, and the message call carries no
        // line end.
        SwitchScope noNewline(sLogNewline, 0);
        LogTrace(L"two");
        ASSERT_EQ(log.Calls().size(), 2u);
        EXPECT_FALSE(log.Calls()[1].mNewline);
        EXPECT_EQ(log.Calls()[1].mText, L"two");
    }
}

TEST(Log, DisabledDropsLinesWithoutReadingArguments)
{
    LogCapture log;
    SwitchScope off(sLogEnabled, 0);
    // Reading this argument as a text would crash.
    const wchar_t* poison = reinterpret_cast<const wchar_t*>(uintptr_t(16));
    LogTrace(L"%ls", poison);
    LogError(L"%ls", poison);
    LogFailure(L"%ls", poison);
    // Failed assertions are also dropped while logging is disabled.
    TAVRO_ASSERT(1 + 1 == 3);
    EXPECT_TRUE(log.Calls().empty());
}

TEST(Log, LongMessageIsCut)
{
    LogCapture log;
    std::wstring text(10000, L'x');
    LogTrace(L"%ls", text.c_str());
    ASSERT_EQ(log.Calls().size(), 1u);
    // 10000 characters exceed the line buffer, which keeps _LOG_LINE_CHARS - 1 of them.
    EXPECT_EQ(log.Calls()[0].mText, std::wstring(_LOG_LINE_CHARS - 1, L'x'));
}

TEST(Log, FailureWritesOnceToASharedSink)
{
    struct Case
    {
        LogCapture::Mode mMode;
        bool             mSame;
        size_t           mTraceLines;
        size_t           mErrorLines;
    };
    // When shared, the failure goes once to the one sink, seen as 1 trace line and 0 error lines.
    // When separate, each sink gets it once.
    const Case cases[] = {
        {LogCapture::_SHARED, true, 1, 0},
        {LogCapture::_SEPARATE, false, 1, 1},
    };
    for (const Case& c : cases)
    {
        LogCapture log(c.mMode);
        EXPECT_EQ(LogSinksAreSame(), c.mSame);
        LogFailure(L"[RM] cannot open %ls", L"a.tod");
        EXPECT_EQ(log.Texts(false).size(), c.mTraceLines);
        EXPECT_EQ(log.Texts(true).size(), c.mErrorLines);
        // In both modes the last call carries the failure text.
        EXPECT_TRUE(log.Calls().back().mText == L"[RM] cannot open a.tod");
    }
}

TEST(Log, SameSinkNeedsSameContext)
{
    Kernel* kernel              = Kernel::GetInstance();
    LogSink savedTrace          = kernel->mTraceSink;
    LogSink savedError          = kernel->mErrorSink;
    // Only the addresses are used: two distinct contexts for the same write function.
    static int contexts[2];
    auto write                  = [](const wchar_t*, void*, bool) {};
    kernel->mTraceSink          = {write, &contexts[0]};
    kernel->mErrorSink          = {write, &contexts[1]};
    // Same function but different contexts: the sinks count as the same only when both function
    // and context match.
    EXPECT_FALSE(LogSinksAreSame());
    kernel->mErrorSink.mContext = &contexts[0];
    EXPECT_TRUE(LogSinksAreSame());
    kernel->mTraceSink          = savedTrace;
    kernel->mErrorSink          = savedError;
}

TEST(Log, AssertionReportsToTheErrorSink)
{
    LogCapture log;
    int line = __LINE__ + 1;
    // Only the false assertion reports; the true one produces nothing.
    TAVRO_ASSERT(1 + 1 == 3);
    TAVRO_ASSERT(2 + 2 == 4);

    EXPECT_TRUE(log.Texts(false).empty());
    std::vector<std::wstring> errors = log.Texts(true);
    ASSERT_EQ(errors.size(), 1u);

    // Report form: the build-date line, the expression line, then "file:line" with no line end.
    // Group 1 is the date, group 2 the file and group 3 the line.
    std::wregex form(L"^Build Date : ([A-Z][a-z]{2} [ 123][0-9] [0-9]{4})\r\n"
                     L"Assertion Failed : 1 \\+ 1 == 3\r\n(.*):([0-9]+)$");
    std::wsmatch match;
    ASSERT_TRUE(std::regex_match(errors[0], match, form)) << errors[0];
    EXPECT_EQ(match[1].str(), GetBuildDate());
    EXPECT_NE(match[2].str().find(L"LogTest.cpp"), std::wstring::npos);
    EXPECT_EQ(match[3].str(), std::to_wstring(line));
}

TEST(Log, BuildDateHasTheCompilerForm)
{
    // Three-letter month, day padded with a blank to two places, year.
    EXPECT_TRUE(std::regex_match(std::wstring(GetBuildDate()),
                                 std::wregex(L"^[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}$")))
        << GetBuildDate();
}

TEST(DateTime, DefaultIsZeroAndNowIsLocalTime)
{
    DateTime zero;
    EXPECT_EQ(zero.mYear, 0);
    EXPECT_EQ(zero.mMonth, 0);
    EXPECT_EQ(zero.mDay, 0);
    EXPECT_EQ(zero.mMilliseconds, 0);

    static_assert(sizeof(DateTime) == 16, "eight 16-bit fields");
    DateTime now = DateTime::Now();
    // Now fills calendar ranges: month 1 to 12, day 1 to 31, and day of week 0 to 6.
    EXPECT_GE(now.mYear, 2000);
    EXPECT_GE(now.mMonth, 1);
    EXPECT_LE(now.mMonth, 12);
    EXPECT_GE(now.mDay, 1);
    EXPECT_LE(now.mDay, 31);
    EXPECT_LE(now.mDayOfWeek, 6);
}

TEST(Kernel, RecordStartsEmpty)
{
    // GetInstance returns the same Kernel every time, and a fresh one has no window or managers.
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel, Kernel::GetInstance());
    EXPECT_EQ(kernel->mMainWindow, nullptr);
    EXPECT_EQ(kernel->mResourceManager, nullptr);
    EXPECT_EQ(kernel->mScriptManager, nullptr);
    EXPECT_EQ(Kernel::GetResourceManager(), nullptr);
    // The pointer is only compared, never dereferenced. It is reset to null afterwards so later
    // tests see an empty record.
    kernel->mResourceManager = reinterpret_cast<IResourceManager*>(kernel);
    EXPECT_EQ(Kernel::GetResourceManager(), reinterpret_cast<IResourceManager*>(kernel));
    kernel->mResourceManager = nullptr;
}
