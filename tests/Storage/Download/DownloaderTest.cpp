// Downloaders: the queue task, web ranges and files against the loopback test
// server (short bodies, error bodies, answers that ignore Range, stalls), and
// copies from a local pack file or folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/StringFormatter.h"
#include "Platform/FileSystem.h"
#include "Platform/PlatformLock.h"
#include "Platform/ScratchFolder.h"
#include "Common/Kernel.h"
#include "Common/Md5.h"
#include "Common/MemBuffer.h"
#include "Storage/Download/CopyDownloader.h"
#include "Storage/Download/DownloadTask.h"
#include "Storage/Download/ResourceDownloader.h"
#include "Storage/ResourceManager.h"
#include "Storage/Download/WebDownloader.h"
#include "Support/LogCapture.h"
#include "Support/TestHttpServer.h"
#include "Support/Utf8Text.h"
#include "Support/Waiting.h"
#include "Storage/TestManifest.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// Builds a fixed body where byte i is (i * 7 + i / 251) & 0xFF. The i / 251 term shifts the
// pattern, so it does not repeat every 256 bytes, and a block delivered at the wrong offset
// compares unequal. For example, byte 1 is 7 and byte 251 is (1757 + 1) & 0xFF = 222.
std::string MakeBody(size_t size)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; i++)
        body[i] = (char) ((i * 7 + i / 251) & 0xFF);
    return body;
}

// What the downloader handed back: bytes by pack offset, drops by context,
// and the number of empty-queue reports.
struct Recorder
{
    // Guards every field below. OnData and OnFinish run on the downloaders' worker threads while
    // the test thread reads through the accessors.
    std::mutex                   mMutex;
    std::map<_dword, std::string> mBlocks;   // pack offset -> bytes (later copies overwrite)
    std::vector<uintptr_t>       mContexts;  // context of every delivery
    // Contexts of requests given back unfilled, in the order the drops arrived.
    std::vector<uintptr_t>       mDropped;
    // Sum of every delivered count, repeats included, so a range fetched twice counts twice.
    _dword                       mBytes = 0;
    // Number of finish reports; the fixture's Idle compares it before and after waiting.
    int                          mFinished = 0;

    // Static because the callbacks are plain function pointers with no object to reach. The
    // fixture points it at mRecorder, and a test may point it at a recorder of its own while that
    // recorder's downloader exists.
    static Recorder* sCurrent;

    static void OnData(IDownloader*, uintptr_t context, const void* data, _dword count, _dword offset)
    {
        std::lock_guard<std::mutex> hold(sCurrent->mMutex);
        // A drop arrives as a null pointer with the offset _DOWNLOAD_DROPPED. It is recorded by
        // context and adds nothing to mBytes or mBlocks.
        if (data == nullptr && offset == _DOWNLOAD_DROPPED)
        {
            sCurrent->mDropped.push_back(context);
            return;
        }
        sCurrent->mContexts.push_back(context);
        sCurrent->mBytes += count;
        // Keyed by the delivery's pack offset: a second delivery at the same offset replaces the
        // first, so a range fetched again keeps only its last copy there.
        std::string& block = sCurrent->mBlocks[offset];
        block.assign((const char*) data, count);
    }
    static void OnFinish(IDownloader*)
    {
        std::lock_guard<std::mutex> hold(sCurrent->mMutex);
        sCurrent->mFinished++;
    }

    // The bytes [begin, end) put together from the blocks.
    std::string Assemble(_dword begin, _dword end)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        // Gaps stay '?', so a byte nobody delivered makes the comparison fail rather than read as
        // zero.
        std::string out(end - begin, '?');
        // The map is walked in ascending offset order, so where deliveries at different offsets
        // overlap, the higher offset wins. Example: 10 bytes at 0 and 10 bytes at 5 give [0, 5)
        // from the first and [5, 15) from the second.
        for (auto& block : mBlocks)
            for (_dword i = 0; i < block.second.size(); i++)
                if (block.first + i >= begin && block.first + i < end)
                    out[block.first + i - begin] = block.second[i];
        return out;
    }
    _dword Bytes()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return mBytes;
    }
    size_t Drops()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return mDropped.size();
    }
    int Finished()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return mFinished;
    }
};

Recorder* Recorder::sCurrent = nullptr;

class DownloaderTest : public ScratchTest
{
protected:
    DownloaderTest()
    {
        // The lock must be enabled and initialized before any downloader in a test body is built
        // on it.
        mLock.SetEnabled(true);
        mLock.Initialize();
        // Routes the static callbacks to this fixture's recorder; the destructor clears the
        // pointer so no later test writes into a destroyed recorder.
        Recorder::sCurrent = &mRecorder;
    }
    ~DownloaderTest() override { Recorder::sCurrent = nullptr; }

    // Installs both recorder callbacks. Tests that need a different finish callback set the two
    // callbacks by hand instead.
    void Attach(IDownloader* downloader)
    {
        downloader->SetDataCallback(&Recorder::OnData);
        downloader->SetFinishCallback(&Recorder::OnFinish);
    }

    // Waits until the downloader's queue has stayed empty for a pass.
    bool Idle()
    {
        // Waits for two more reports rather than one. The first new report may come from a pass
        // already under way when Idle was called; the second comes from a pass that started after
        // it.
        int seen = mRecorder.Finished();
        return WaitUntil([&] { return mRecorder.Finished() > seen + 1; });
    }

    PlatformLock mLock;
    Recorder     mRecorder;
};

// Each case gives a name, the base CutBaseOffset must return and the name it must leave. "?4096"
// and "?0" are cut off, "?a=1?12" is cut only at its last '?'. A query that is not digits, an
// empty one, or one beyond 32 bits ("?99999999999") returns _NO_BASE with the name unchanged.
TEST(DownloaderBase, CutsOnlyADigitsBaseOffsetAfterTheLastQuestionMark)
{
    struct Case
    {
        const wchar_t* mName;
        _dword         mBase;
        const wchar_t* mCut;
    } cases[] = {
        {L"http://127.0.0.1/pack.dat?4096", 4096, L"http://127.0.0.1/pack.dat"},
        {L"http://127.0.0.1/pack.dat?0", 0, L"http://127.0.0.1/pack.dat"},
        {L"http://127.0.0.1/get?file=pack.dat", Downloader::_NO_BASE, L"http://127.0.0.1/get?file=pack.dat"},
        {L"http://127.0.0.1/get?a=1?12", 12, L"http://127.0.0.1/get?a=1"},
        {L"http://127.0.0.1/pack.dat?", Downloader::_NO_BASE, L"http://127.0.0.1/pack.dat?"},
        {L"http://127.0.0.1/pack.dat?99999999999", Downloader::_NO_BASE, L"http://127.0.0.1/pack.dat?99999999999"},
        {L"C:\\data\\pack.dat", Downloader::_NO_BASE, L"C:\\data\\pack.dat"},
    };
    for (const Case& c : cases)
    {
        String name(c.mName);
        // The name is changed in place, so it is checked after the call.
        EXPECT_EQ(Downloader::CutBaseOffset(name), c.mBase) << c.mName;
        EXPECT_STREQ(name.Get(), c.mCut) << c.mName;
    }
}

TEST_F(DownloaderTest, WebRangeWithBaseOffsetFetchesFromTheBaseAndDeliversAtPackOffsets)
{
    std::string body = MakeBody(4096 + 65536 + 100);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse r;
        r.body = body;
        return r;
    }));
    // Built on the fixture's shared lock; the "?4096" at the end of the address becomes the base
    // offset.
    WebDownloader downloader(&mLock, Wide(server.Url("/pack.dat?4096")).c_str(), _null);
    EXPECT_STREQ(downloader.GetName().Get(), Wide(server.Url("/pack.dat")).c_str());
    EXPECT_EQ(downloader.GetBaseOffset(), 4096u);
    Attach(&downloader);
    // Pack offsets [0, 65536) become file offsets [4096, 69632), which the request sends as the
    // inclusive header bytes=4096-69631.
    downloader.QueueRange(0, 0, 65536);
    ASSERT_TRUE(WaitUntil([&] { return mRecorder.Bytes() == 65536; }));
    // Blocks are stored by pack offset, so pack byte 0 must equal body byte 4096.
    EXPECT_TRUE(mRecorder.Assemble(0, 65536) == body.substr(4096, 65536));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("range"), "bytes=4096-69631");
}

// The base 4294901760 is 2^32 - 65536. End 65535 therefore maps the range's end to file offset
// 2^32 - 1, and end 65536 maps it to 2^32.
TEST_F(DownloaderTest, WebRangeThatEndsAtOrPastTheLastOffsetIsRefusedUnasked)
{
    // Offsets are 32-bit: a range that ends at 2^32 - 1, which a request
    // reads as "to the end", or past it is dropped with a log line.
    const _dword ends[] = {65535, 65536};
    for (_dword end : ends)
    {
        // Each round gets its own log capture, server and downloader, so the checks cover that end
        // only.
        LogCapture log;
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) { return HttpResponse(); }));
        WebDownloader downloader(&mLock, Wide(server.Url("/pack.dat?4294901760")).c_str(), _null);
        ASSERT_EQ(downloader.GetBaseOffset(), 4294901760u);
        Attach(&downloader);
        downloader.QueueRange(0, 0, end);
        // The refusal shows only in the log, so the wait watches for its line.
        ASSERT_TRUE(WaitUntil([&] { return log.ErrorContains(L"[DL] Range out of bounds"); })) << end;
        // The queue still goes idle after a refused range, with no request sent and no byte
        // delivered.
        EXPECT_TRUE(Idle()) << end;
        EXPECT_EQ(server.Requests().size(), 0u) << end;
        EXPECT_EQ(mRecorder.Bytes(), 0u) << end;
    }
}

// The first answer sends 1000 bytes and closes the connection; the rest must come from the range
// being queued again.
TEST_F(DownloaderTest, ShortRangeIsQueuedAgainAndCompletes)
{
    std::string body = MakeBody(20000);
    std::atomic<int> served{0};
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse r;
        r.body = body;
        if (served++ == 0)
        {
            r.cutAfter = 1000;
            r.close = true;
        }
        return r;
    }));
    WebDownloader downloader(&mLock, Wide(server.Url("/pack.dat?0")).c_str(), _null);
    Attach(&downloader);
    // Context 7, pack range [5000, 15000); with base 0 the request asks for bytes 5000-14999.
    downloader.QueueRange(7, 5000, 15000);
    ASSERT_TRUE(WaitUntil([&] { return mRecorder.Bytes() >= 1000 + 10000; }));
    ASSERT_TRUE(Idle());
    // 11000 is 1000 bytes from the broken answer plus 10000 from the second one, so the repeat
    // fetched the whole range again, not only the part that was missing.
    EXPECT_EQ(mRecorder.Bytes(), 11000u);
    EXPECT_TRUE(mRecorder.Assemble(5000, 15000) == body.substr(5000, 10000));
    EXPECT_EQ(server.Requests().size(), 2u);
    // Nothing stays queued once the repeat has arrived.
    EXPECT_EQ(downloader.GetQueueLength(), 0u);
}

// Asked for the next request: records what the downloader was doing, and
// queues the second range once, while the first one still arrives.
struct NextAsker
{
    // Finish reports that came while the downloader was busy, which is the early ask this test
    // looks for.
    static std::atomic<int>    sBusyAsks;
    // Bytes delivered when the first busy report came.
    static std::atomic<_dword> sBytesAtAsk;
    // Makes the second range be queued on the first busy report only.
    static std::atomic<int>    sQueued;

    static void OnFinish(IDownloader* downloader)
    {
        // Still counts in the recorder, so the fixture's Idle works with this callback.
        Recorder::OnFinish(downloader);
        // Reports while idle are the ordinary empty-queue reports and queue nothing.
        if (!downloader->IsBusy())
            return;
        if (sBusyAsks++ == 0)
            sBytesAtAsk = Recorder::sCurrent->Bytes();
        if (sQueued++ == 0)
            downloader->QueueRange(2, 65536, 2 * 65536);
    }
};
std::atomic<int>    NextAsker::sBusyAsks{0};
std::atomic<_dword> NextAsker::sBytesAtAsk{0};
std::atomic<int>    NextAsker::sQueued{0};

// At 65536 bytes per second in 50 ms steps the first range takes about a second. A busy report
// seen before 65536 bytes have arrived therefore came while that range was still arriving.
TEST_F(DownloaderTest, OwnerIsAskedForTheNextRequestWhileTheCurrentOneArrives)
{
    // A 64 KB range trickled over about a second: the owner hears that the
    // queue is empty at the range's first bytes, not after its last, and what
    // it queues then follows on the same connection.
    std::string body = MakeBody(2 * 65536);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse r;
        r.body = body;
        r.bytesPerSecond = 65536;
        r.trickleStepMs = 50;
        return r;
    }));
    WebDownloader downloader(&mLock, Wide(server.Url("/pack.dat?0")).c_str(), _null);
    downloader.SetDataCallback(&Recorder::OnData);
    downloader.SetFinishCallback(&NextAsker::OnFinish);
    downloader.QueueRange(1, 0, 65536);
    // A 30 second limit, since the trickle alone takes about two seconds for both ranges.
    ASSERT_TRUE(WaitUntil([&] { return mRecorder.Bytes() == 2 * 65536; }, 30000));
    EXPECT_TRUE(Idle());
    EXPECT_LT(NextAsker::sBytesAtAsk.load(), 65536u);
    // Once for each of the two requests.
    EXPECT_EQ(NextAsker::sBusyAsks.load(), 2);
    EXPECT_TRUE(mRecorder.Assemble(0, 2 * 65536) == body);
    ASSERT_EQ(server.Requests().size(), 2u);
    // The range queued from the callback is asked as 65536-131071 inclusive.
    EXPECT_EQ(server.Requests()[1].Header("range"), "bytes=65536-131071");
    // One accepted connection means the second request reused the first one's connection.
    EXPECT_EQ(server.AcceptedConnections(), 1u);
}

// Every answer in a case is an error status or a broken stream, with a 3000-byte body that ignores
// Range; none of its bytes may reach the data callback.
TEST_F(DownloaderTest, ErrorBodiesAreNeverDeliveredAndRetriesBackOff)
{
    struct Case
    {
        int  mStatus;
        bool mCut;
    } cases[] = {{404, false}, {500, false}, {206, true}};
    for (const Case& c : cases)
    {
        // A recorder per case, reached through sCurrent, so counts from one case do not carry into
        // the next.
        Recorder recorder;
        Recorder::sCurrent = &recorder;
        TestHttpServer server;
        ASSERT_TRUE(server.Start([&](const HttpRequest&) {
            HttpResponse r;
            r.status = c.mStatus;
            r.honourRange = false;
            r.body = std::string(3000, 'E');
            if (c.mCut)
            {
                // A stall, then the connection breaks without a byte.
                r.stallBeforeMs = 50;
                r.cutAfter = 0;
                r.close = true;
            }
            return r;
        }));
        {
            WebDownloader downloader(&mLock, Wide(server.Url("/pack.dat?0")).c_str(), _null);
            downloader.SetDataCallback(&Recorder::OnData);
            downloader.QueueRange(0, 0, 2000);
            // Gives the retries 1.5 seconds to run.
            Sleep(1500);
            // 100 + 200 + 400 + 800 ms of waiting: at most five tries in 1.5 s.
            size_t tries = server.Requests().size();
            // At least one retry followed the first failed answer.
            EXPECT_GE(tries, 2u) << c.mStatus;
            EXPECT_LE(tries, 5u) << c.mStatus;
        }
        EXPECT_EQ(recorder.Bytes(), 0u) << c.mStatus;
        // Restores the fixture's recorder before the local one goes out of scope.
        Recorder::sCurrent = &mRecorder;
    }
}

// The server always sends the whole body from byte 0, so the downloader has to find the range's
// start itself.
TEST_F(DownloaderTest, AnswerThatIgnoresRangeDeliversTheRangesBytes)
{
    std::string body = MakeBody(100000);
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse r;
        r.body = body;
        r.honourRange = false;
        return r;
    }));
    WebDownloader downloader(&mLock, Wide(server.Url("/pack.dat?100")).c_str(), _null);
    Attach(&downloader);
    // With base 100, the pack range [65536, 90000) is body bytes [65636, 90100).
    downloader.QueueRange(0, 65536, 90000);
    ASSERT_TRUE(WaitUntil([&] { return mRecorder.Bytes() >= 90000 - 65536; }));
    ASSERT_TRUE(Idle());
    // Exactly 90000 - 65536 = 24464 bytes: nothing before the range's start or after its end is
    // delivered.
    EXPECT_EQ(mRecorder.Bytes(), 90000u - 65536u);
    EXPECT_TRUE(mRecorder.Assemble(65536, 90000) == body.substr(65536 + 100, 90000 - 65536));
}

// "/res/" has no '?', so there is no base offset, and a file request fetches the base address
// followed by the file's name.
TEST_F(DownloaderTest, WebFileRequestFetchesBaseSlashNameAndFailureIsDroppedOnce)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest& q) {
        HttpResponse r;
        if (q.path == "/res/ui/a.png")
            r.body = "PNGDATA";
        else
        {
            r.status = 404;
            r.body = "missing";
        }
        return r;
    }));
    WebDownloader downloader(&mLock, Wide(server.Url("/res/")).c_str(), _null);
    EXPECT_EQ(downloader.GetBaseOffset(), Downloader::_NO_BASE);
    Attach(&downloader);
    // Becomes the path /res/ui/a.png, the only path the handler answers with a body.
    downloader.QueueFile(11, L"ui/a.png", L"");
    downloader.QueueFile(12, L"ui/none.png", L"");
    // Only the 404 file is dropped.
    ASSERT_TRUE(WaitUntil([&] { return mRecorder.Drops() == 1; }));
    ASSERT_TRUE(Idle());
    // A file's bytes are delivered at offset 0.
    EXPECT_EQ(mRecorder.Assemble(0, 7), "PNGDATA");
    EXPECT_EQ(mRecorder.mContexts, std::vector<uintptr_t>({11}));
    EXPECT_EQ(mRecorder.mDropped, std::vector<uintptr_t>({12}));
    // Two requests in all: the 404 file was not asked for again.
    EXPECT_EQ(server.Requests().size(), 2u);
}

// A name with a base offset is a pack, and a file request against it is dropped before anything is
// sent.
TEST_F(DownloaderTest, WebFileRequestWithBaseOffsetIsRefusedWithALogLine)
{
    LogCapture log;
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) { return HttpResponse(); }));
    WebDownloader downloader(&mLock, Wide(server.Url("/pack.dat?0")).c_str(), _null);
    Attach(&downloader);
    downloader.QueueFile(5, L"a.png", L"");
    ASSERT_TRUE(WaitUntil([&] { return mRecorder.Drops() == 1; }));
    EXPECT_TRUE(log.ErrorContains(L"[DL] Can not download unknown file : a.png"));
    EXPECT_EQ(server.Requests().size(), 0u);
}

// The server sends 10 bytes and then stalls for 20 seconds, so deletion must not wait for that
// transfer to end.
TEST_F(DownloaderTest, DestructionAbortsAStalledTransferAndDropsQueuedFiles)
{
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest&) {
        HttpResponse r;
        r.body = std::string(10000, 'x');
        r.cutAfter = 10;
        r.stallMidMs = 20000;
        return r;
    }));
    // On the heap because it is deleted inside the FinishesWithoutHanging lambda.
    WebDownloader* downloader = new WebDownloader(&mLock, Wide(server.Url("/f")).c_str(), _null);
    Attach(downloader);
    downloader->QueueFile(1, L"a", L"");
    downloader->QueueFile(2, L"b", L"");
    // Deletes only once the first file's request is running, with the second still queued.
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 1; }));
    EXPECT_TRUE(FinishesWithoutHanging([downloader] { delete downloader; }));
    // The running one is given back aborted, the queued one dropped.
    EXPECT_EQ(mRecorder.Drops(), 2u);
}

// The served folder is "files" under the scratch folder; the "?77" is cut from the downloader's
// name.
TEST_F(DownloaderTest, CopyFromFolderServesFilesInsideItAndFailsRanges)
{
    std::wstring folder = mFolder + L"\\files";
    ASSERT_TRUE(CreateDirectoryPath((folder + L"\\ui").c_str()));
    WriteBytes(folder + L"\\ui\\a.txt", "hello");
    // A file beside the served folder, reachable only through "..".
    WriteBytes(mFolder + L"\\secret.txt", "secret");
    {
        CopyDownloader downloader(&mLock, (folder + L"?77").c_str());
        EXPECT_STREQ(downloader.GetName().Get(), folder.c_str());
        Attach(&downloader);
        downloader.QueueFile(1, L"ui/a.txt", L"");
        // A path that climbs out of the folder is dropped, like a missing file.
        downloader.QueueFile(2, L"..\\secret.txt", L"");
        downloader.QueueFile(3, L"ui/none.txt", L"");
        // The expected lists below show that this range produces neither a delivery nor a drop.
        downloader.QueueRange(4, 0, 10);
        ASSERT_TRUE(WaitUntil([&] { return mRecorder.Drops() == 2; }));
        ASSERT_TRUE(Idle());
    }
    EXPECT_EQ(mRecorder.Assemble(0, 5), "hello");
    EXPECT_EQ(mRecorder.mContexts, std::vector<uintptr_t>({1}));
    EXPECT_EQ(mRecorder.mDropped, std::vector<uintptr_t>({2, 3}));
}

// Base 1000 maps pack offset 0 to file byte 1000. The file is 70000 bytes, so pack end 69000 is
// the last end that fits.
TEST_F(DownloaderTest, CopyFromPackFileReadsRangesFromTheBaseOffset)
{
    std::string body = MakeBody(70000);
    std::wstring file = mFolder + L"\\pack.dat";
    WriteBytes(file, body);
    {
        CopyDownloader downloader(&mLock, (file + L"?1000").c_str());
        Attach(&downloader);
        downloader.QueueRange(0, 0, 65536);
        // Pack [65536, 69000) is file bytes [66536, 70000), ending exactly at the file's end.
        downloader.QueueRange(0, 65536, 69000);
        downloader.QueueRange(0, 65536, 69001);  // past the file's end: dropped
        downloader.QueueFile(9, L"a.txt", L"");  // no files from a pack
        ASSERT_TRUE(WaitUntil([&] { return mRecorder.Drops() == 1; }));
        ASSERT_TRUE(Idle());
        EXPECT_EQ(downloader.GetQueueLength(), 0u);
    }
    // 65536 + 3464 = 69000: the range past the end added nothing.
    EXPECT_EQ(mRecorder.Bytes(), 69000u);
    EXPECT_TRUE(mRecorder.Assemble(0, 69000) == body.substr(1000, 69000));
}

// A copy downloader that tells when its worker has been through its queue.
class PassingCopyDownloader : public CopyDownloader
{
public:
    using CopyDownloader::CopyDownloader;

    // Returns once a task queued now, behind the queue task, has run: the
    // queue task has had a pass since the call. False when it does not run
    // in time.
    bool HadAPass()
    {
        // A manual-reset event created unsignalled; the task below sets it from the worker thread.
        HANDLE ran = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        mWorker.AddTask(
            [](WorkerThread*, uintptr_t event, uintptr_t) {
                SetEvent((HANDLE) event);
                return false;
            },
            (uintptr_t) ran, 0);
        // Wakes the worker so the pass runs without waiting for other work.
        mWorker.Wake();
        // Ten seconds before the pass counts as not having happened.
        if (WaitForSingleObject(ran, 10000) != WAIT_OBJECT_0)
            return false;   // the event stays open: the task may still run
        CloseHandle(ran);
        return true;
    }
};

TEST_F(DownloaderTest, PausedDownloaderKeepsItsQueueUntilResumed)
{
    std::string body = MakeBody(5000);
    std::wstring file = mFolder + L"\\pack.dat";
    WriteBytes(file, body);
    {
        PassingCopyDownloader downloader(&mLock, file.c_str());
        // Paused before anything is queued, so the range is in the queue during a paused pass.
        downloader.SetPaused(true);
        Attach(&downloader);
        downloader.QueueRange(0, 0, 5000);
        ASSERT_TRUE(downloader.HadAPass());
        EXPECT_EQ(mRecorder.Bytes(), 0u);
        // A paused pass sends no finish report either.
        EXPECT_EQ(mRecorder.Finished(), 0);
        // The range is still queued, ready for the resume.
        EXPECT_EQ(downloader.GetQueueLength(), 1u);
        downloader.SetPaused(false);
        // After the resume the range comes through in full.
        ASSERT_TRUE(WaitUntil([&] { return mRecorder.Bytes() == 5000; }));
    }
}

// The whole road over loopback: pack ranges from a web downloader with a
// base offset, whose first answer breaks off, and a web resource whose
// first answer is 404, stored into a pack through the resource manager.
TEST_F(DownloaderTest, ResourceDownloaderFetchesPackAndWebResourcesThroughFaults)
{
    // Created before the resource downloader, which stores the finished resources in the pack.tod
    // archive that this manager reads them back from.
    ResourceManager* manager = new ResourceManager();
    ASSERT_NE(manager->CreateHashArchive(L"", (mFolder + L"\\pack.tod").c_str(), 64), nullptr);
    TestManifest manifest;
    // A 300000-byte pack whose three manifest entries lie at offsets 0, 70000 and 200000.
    std::string pack = MakeBody(300000);
    const _dword offsets[] = {0, 70000, 200000};
    const _dword lengths[] = {70000, 130000, 99000};
    const wchar_t* names[] = {L"a.bin", L"ui\\b.bin", L"c.bin"};
    for (int i = 0; i < 3; i++)
        manifest.Add(names[i], lengths[i], offsets[i],
                     ComputeMd5Variant(pack.data() + offsets[i], lengths[i]));
    // The served file has four extra bytes in front. The "?4" base below skips them, so pack
    // offset 0 is file byte 4.
    std::string image = "HEAD" + pack;
    std::atomic<int> packAnswers{0};
    std::atomic<int> imageAnswers{0};
    TestHttpServer server;
    ASSERT_TRUE(server.Start([&](const HttpRequest& q) {
        HttpResponse r;
        if (q.path == "/pack.dat")
        {
            r.body = image;
            // Only the first pack answer breaks off after 5000 bytes; later ones are whole.
            if (packAnswers++ == 0)
            {
                r.cutAfter = 5000;
                r.close = true;
            }
        }
        else if (q.path == "/img/a.png" && imageAnswers++ > 0)
            r.body = "web image";
        else
        {
            r.status = 404;
            r.body = "not here";
        }
        return r;
    }));

    ResourceDownloader* downloader = new ResourceDownloader();
    downloader->StartBackgroundDownload();
    downloader->AddWebDownloader(Wide(server.Url("/pack.dat?4")).c_str(), _null);
    downloader->AddWebDownloader(L"", _null);
    // CreateTask takes the priority and then the id, as the enumeration test shows.
    IDownloadTask* task = downloader->CreateTask(3, 1);
    task->AddAllManifestEntries();
    // A resource outside the manifest, given by its web address and the name it is stored under.
    task->AddResource(Wide(server.Url("/img/a.png")).c_str(), L"img/a.png");
    EXPECT_TRUE(WaitUntil([&] { return task->GetProgress() == 1.0f; }, 20000));
    downloader->ReleaseTask(task);
    downloader->Release();

    for (int i = 0; i < 3; i++)
    {
        MemBuffer buffer;
        ASSERT_TRUE(manager->LoadResourceData(names[i], buffer, false)) << i;
        EXPECT_TRUE(std::string((const char*) buffer.GetData(), buffer.GetSize()) ==
                    pack.substr(offsets[i], lengths[i]))
            << i;
    }
    MemBuffer web;
    ASSERT_TRUE(manager->LoadResourceData(L"img/a.png", web, false));
    EXPECT_EQ(std::string((const char*) web.GetData(), web.GetSize()), "web image");
    // Two answers: the 404 and the retry that succeeded.
    EXPECT_EQ(imageAnswers.load(), 2);
    manager->Release();
}

// Removing downloaders while their workers dispatch and wait for the shared
// lock: each is destroyed outside the lock, and the download still ends.
TEST_F(DownloaderTest, DownloadersAreRemovedWhileTheirWorkersAreBusy)
{
    ResourceManager* manager = new ResourceManager();
    ASSERT_NE(manager->CreateHashArchive(L"", (mFolder + L"\\pack.tod").c_str(), 16), nullptr);
    TestManifest manifest;
    // A 4 MB pack with a single resource, copied from a local file.
    std::string pack = MakeBody(4 * 1024 * 1024);
    manifest.Add(L"big.bin", (_dword) pack.size(), 0, ComputeMd5Variant(pack.data(), (_dword) pack.size()));
    std::wstring file = mFolder + L"\\remote.dat";
    WriteBytes(file, pack);

    ResourceDownloader* downloader = new ResourceDownloader();
    downloader->StartBackgroundDownload();
    IDownloadTask* task = downloader->CreateTask(3, 1);
    task->AddAllManifestEntries();
    // Thirty downloaders are added and removed after 0 to 4 ms each, so removals meet their
    // workers at different points.
    EXPECT_TRUE(FinishesWithoutHanging([&] {
        for (int i = 0; i < 30; i++)
        {
            IDownloader* copy = downloader->AddCopyDownloader(file.c_str());
            Sleep(i % 5);
            downloader->RemoveDownloader(copy);
        }
    }, 20000));
    // Every one of them was removed.
    EXPECT_EQ(downloader->GetDownloaderCount(), 0u);
    // One more downloader, left in place, finishes the download.
    downloader->AddCopyDownloader(file.c_str());
    EXPECT_TRUE(WaitUntil([&] { return task->GetProgress() == 1.0f; }, 20000));
    downloader->ReleaseTask(task);
    downloader->Release();

    MemBuffer stored;
    ASSERT_TRUE(manager->LoadResourceData(L"big.bin", stored, false));
    EXPECT_TRUE(std::string((const char*) stored.GetData(), stored.GetSize()) == pack);
    manager->Release();
}

// A manager that, while a resource is written, checks from another thread
// whether the resource downloader's lock can be had.
class ProbeManager : public ResourceManager
{
public:
    // Before each write, starts a thread that takes the resource downloader's lock. If that thread
    // gets in while the write is pending, the write is running outside the lock.
    bool WriteResource(StringPtr name, const void* data, _dword size, const Hash128& digest) override
    {
        ResourceDownloader* downloader = static_cast<ResourceDownloader*>(Kernel::GetInstance()->mResourceDownloader);
        if (downloader != nullptr)
        {
            std::atomic<bool> entered{false};
            PlatformLock* lock = downloader->GetLock();
            mProbes.emplace_back([lock, &entered] {
                lock->Enter();
                entered = true;
                lock->Leave();
            });
            bool free = WaitUntil([&] { return entered.load(); });
            mFreeWrites += free ? 1 : 0;
            mWrites++;
            // Joined only when it got in. Otherwise it is still blocked on the lock, and joining
            // would wait on the writer's own caller.
            if (free)
                mProbes.back().join();
            else
                mProbes.back().detach();  // it enters once the writer lets go
        }
        // The real write follows the probe.
        return ResourceManager::WriteResource(name, data, size, digest);
    }

    std::vector<std::thread> mProbes;
    // Writes that ran the probe.
    int                      mWrites = 0;
    // Writes during which the probe got the lock.
    int                      mFreeWrites = 0;
};

TEST_F(DownloaderTest, ResourcesAreCheckedAndStoredOutsideTheSharedLock)
{
    ProbeManager* manager = new ProbeManager();
    ASSERT_NE(manager->CreateHashArchive(L"", (mFolder + L"\\pack.tod").c_str(), 16), nullptr);
    TestManifest manifest;
    std::string pack = MakeBody(200000);
    // Two resources of 150000 and 50000 bytes, each checked and written once.
    manifest.Add(L"a.bin", 150000, 0, ComputeMd5Variant(pack.data(), 150000));
    manifest.Add(L"b.bin", 50000, 150000, ComputeMd5Variant(pack.data() + 150000, 50000));
    std::wstring file = mFolder + L"\\remote.dat";
    WriteBytes(file, pack);

    ResourceDownloader* downloader = new ResourceDownloader();
    downloader->StartBackgroundDownload();
    downloader->AddCopyDownloader(file.c_str());
    IDownloadTask* task = downloader->CreateTask(3, 1);
    task->AddAllManifestEntries();
    EXPECT_TRUE(WaitUntil([&] { return task->GetProgress() == 1.0f; }, 20000));
    downloader->ReleaseTask(task);
    downloader->Release();
    EXPECT_EQ(manager->mWrites, 2);
    // Both writes ran while the shared lock was free.
    EXPECT_EQ(manager->mFreeWrites, 2);
    manager->Release();
}

} // namespace
