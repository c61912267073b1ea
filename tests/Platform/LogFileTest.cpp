/*
 * Checks that OpenLogFiles makes a trace file and an error file whose names join folder, program
 * and log name, each starting with the UTF-16 byte order mark, and points the kernel's two sinks
 * at LogFileWrite. Later opens close the earlier files and empty files already there. A file that
 * cannot be made leaves its sink off the log file, and sinks that were not log files stay as they
 * were. Opening waits for a line that a sink is still writing. The fixture saves the sinks and the
 * timestamp switch, then puts them back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Common/Kernel.h"
#include "Platform/LogFile.h"
#include "Platform/ScratchFolder.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// Keeps the sinks and switches as they were before the test.
class LogFileTest : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        // The sinks are kept by value so TearDown can put back whatever the test program had
        // before the test changed them.
        mTrace = Kernel::GetInstance()->mTraceSink;
        mError = Kernel::GetInstance()->mErrorSink;
        mTimestamp = sLogTimestamp;
        // With 0 the lines carry no timestamp, so the tests can compare whole file contents byte
        // for byte.
        sLogTimestamp = 0;
    }

    void TearDown() override
    {
        // Let go of the test's log files so the folder can be removed.
        for (LogSink* sink : {&Kernel::GetInstance()->mTraceSink, &Kernel::GetInstance()->mErrorSink})
        {
            // Only a sink writing to a log file holds a handle in mContext; a foreign sink's
            // context, such as the 42 below, is not a handle and must not be closed.
            if (sink->mWrite == LogFileWrite)
                CloseHandle((HANDLE) sink->mContext);
        }
        Kernel::GetInstance()->mTraceSink = mTrace;
        Kernel::GetInstance()->mErrorSink = mError;
        sLogTimestamp = mTimestamp;
        ScratchTest::TearDown();
    }

    // This test program's file name without folder and extension.
    static std::wstring ProgramName()
    {
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring name = path;
        // With no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the whole name
        // is kept.
        name = name.substr(name.find_last_of(L"\\/") + 1);
        // A name without a dot is kept whole, since substr up to npos takes everything.
        return name.substr(0, name.find_last_of(L'.'));
    }

    static std::string Utf16(const std::wstring& text)
    {
        // Reinterprets the wide characters as raw bytes, two per character, the little-endian
        // UTF-16 the log files are compared against.
        return std::string((const char*) text.data(), text.size() * 2);
    }

    LogSink mTrace;
    LogSink mError;
    _byte mTimestamp;
};

// The little-endian UTF-16 byte order mark that every newly opened log file begins with.
const std::string _MARK = "\xFF\xFE";

} // namespace

TEST_F(LogFileTest, NamesFollowFolderProgramAndLogName)
{
    struct Case
    {
        const wchar_t* mLogName;
        const wchar_t* mFolder;
        const wchar_t* mProgram;
        std::wstring mTrace;
        std::wstring mError;
    };
    const std::wstring program = ProgramName();
    // Empty folder and program put the files beside the scratch folder's other files under this
    // test program's name; an empty log name drops its part and its dash.
    const Case cases[] = {
        {L"loader", L"", L"", program + L"-loader-[Trace].log", program + L"-loader-[Error].log"},
        {L"", L"", L"", program + L"-[Trace].log", program + L"-[Error].log"},
        {L"mc1234", L"logs", L"game", L"logs\\game-mc1234-[Trace].log", L"logs\\game-mc1234-[Error].log"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mTrace);
        OpenLogFiles(c.mLogName, c.mFolder, c.mProgram);
        EXPECT_EQ(ReadBytes(At(c.mTrace)), _MARK);
        EXPECT_EQ(ReadBytes(At(c.mError)), _MARK);
        EXPECT_EQ(Kernel::GetInstance()->mTraceSink.mWrite, LogFileWrite);
        EXPECT_EQ(Kernel::GetInstance()->mErrorSink.mWrite, LogFileWrite);
    }
}

TEST_F(LogFileTest, LinesReachTheirFilesAsUtf16)
{
    OpenLogFiles(L"t", L"", L"p");
    // Trace and error each have a file of their own, so the two sinks differ.
    EXPECT_FALSE(LogSinksAreSame());
    LogTrace(L"trace %d \u00E9", 1);
    LogError(L"error %ls", L"two");
    // With sLogNewline at 0 the next line gets no CRLF; it is set back to 1 at once so later lines
    // end as usual.
    sLogNewline = 0;
    LogTrace(L"tail");
    sLogNewline = 1;
    EXPECT_EQ(ReadBytes(At(L"p-t-[Trace].log")), _MARK + Utf16(L"trace 1 \u00E9\r\ntail"));
    EXPECT_EQ(ReadBytes(At(L"p-t-[Error].log")), _MARK + Utf16(L"error two\r\n"));
}

TEST_F(LogFileTest, SecondOpenClosesFirstFilesAndEmptiesNewOnes)
{
    OpenLogFiles(L"a", L"", L"p");
    LogTrace(L"first");
    // Stale bytes at the name the second open uses, to show that opening empties the file.
    WriteBytes(At(L"p-b-[Trace].log"), "stale contents");
    OpenLogFiles(L"b", L"", L"p");
    LogTrace(L"second");

    EXPECT_EQ(ReadBytes(At(L"p-a-[Trace].log")), _MARK + Utf16(L"first\r\n"));
    EXPECT_EQ(ReadBytes(At(L"p-b-[Trace].log")), _MARK + Utf16(L"second\r\n"));
    EXPECT_TRUE(DeleteFileW(At(L"p-a-[Trace].log").c_str())) << "the first file is closed";
    EXPECT_TRUE(DeleteFileW(At(L"p-a-[Error].log").c_str()));

    // Reopening the same names empties them.
    OpenLogFiles(L"b", L"", L"p");
    EXPECT_EQ(ReadBytes(At(L"p-b-[Trace].log")), _MARK);
}

TEST_F(LogFileTest, UncreatableFileLeavesNoSinkOnAClosedHandle)
{
    OpenLogFiles(L"a", L"", L"p");
    // A folder where the log files should go: they cannot be created.
    ASSERT_TRUE(CreateDirectoryW(At(L"p-b-[Trace].log").c_str(), nullptr));
    OpenLogFiles(L"b", L"", L"p");
    // Only the trace file fails, so only its sink leaves LogFileWrite; the error file still opens.
    EXPECT_NE(Kernel::GetInstance()->mTraceSink.mWrite, LogFileWrite);
    EXPECT_EQ(Kernel::GetInstance()->mErrorSink.mWrite, LogFileWrite);
    LogTrace(L"goes to the debugger output");
    // The first trace file holds only its mark: the line did not go through the first, now closed,
    // handle.
    EXPECT_EQ(ReadBytes(At(L"p-a-[Trace].log")), _MARK);
}

TEST_F(LogFileTest, UncreatableFilesLeaveForeignSinksAsTheyWere)
{
    // A sink that OpenLogFiles did not make; TearDown leaves it alone because its write is not
    // LogFileWrite.
    LogSink foreign = {[](const wchar_t*, void*, bool) {}, (void*) 42};
    Kernel::GetInstance()->mTraceSink = foreign;
    Kernel::GetInstance()->mErrorSink = foreign;
    WriteBytes(At(L"blocker"), "a file where the folder should be");
    // A file standing where the folder should be, so no log file can be made inside it.
    OpenLogFiles(L"x", At(L"blocker").c_str(), L"p");
    EXPECT_EQ(Kernel::GetInstance()->mTraceSink.mWrite, foreign.mWrite);
    EXPECT_EQ(Kernel::GetInstance()->mTraceSink.mContext, foreign.mContext);
    EXPECT_EQ(Kernel::GetInstance()->mErrorSink.mWrite, foreign.mWrite);
    EXPECT_EQ(Kernel::GetInstance()->mErrorSink.mContext, foreign.mContext);
}

TEST_F(LogFileTest, OpeningLogFilesWaitsForTheLineBeingWritten)
{
    // Static so that the capture-less lambda, which converts to the sink's function pointer, can
    // reach the events.
    static HANDLE sEntered, sRelease;
    sEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    sRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    LogSink slow = {[](const wchar_t*, void*, bool) {
                        SetEvent(sEntered);
                        // The bound keeps a broken test from hanging for good.
                        WaitForSingleObject(sRelease, 5000);
                    },
                    nullptr};
    Kernel::GetInstance()->mTraceSink = slow;
    std::thread writer([] { LogTrace(L"slow line"); });
    ASSERT_EQ(WaitForSingleObject(sEntered, 5000), WAIT_OBJECT_0);

    // Opening log files replaces the sink only once the line is written.
    std::atomic<bool> opening(false), exchanged(false);
    std::thread opener([&opening, &exchanged] {
        opening = true;
        OpenLogFiles(L"a", L"", L"p");
        exchanged = true;
    });
    // The opener has started; it stays waiting while the line is written.
    for (int waited = 0; waited < 5000 && !opening; waited += 10)
        Sleep(10);
    EXPECT_TRUE(opening);
    // Gives an opener that does not wait 100 ms to replace the sink; a waiting opener leaves
    // exchanged false.
    for (int waited = 0; waited < 100 && !exchanged; waited += 10)
        Sleep(10);
    EXPECT_FALSE(exchanged) << "the sink was replaced while a line was being written";
    EXPECT_EQ(Kernel::GetInstance()->mTraceSink.mWrite, slow.mWrite);
    SetEvent(sRelease);
    writer.join();
    opener.join();
    EXPECT_TRUE(exchanged);
    EXPECT_EQ(Kernel::GetInstance()->mTraceSink.mWrite, LogFileWrite);

    // Exchanging gives back the old sink.
    LogSink none = {nullptr, nullptr};
    // Puts an empty sink in its place, so the handle is closed here and TearDown finds no trace
    // file left to close.
    LogSink previous = ExchangeLogSink(Kernel::GetInstance()->mTraceSink, none);
    EXPECT_EQ(previous.mWrite, LogFileWrite);
    CloseHandle((HANDLE) previous.mContext);
    CloseHandle(sEntered);
    CloseHandle(sRelease);
}
