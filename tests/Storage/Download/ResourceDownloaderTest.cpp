// The resource downloader and its tasks, driven by a fake downloader that
// calls back synchronously (or holds its requests for the test to deliver)
// and an injected clock; resources are stored through the resource manager
// into a pack.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Common/Kernel.h"
#include "Common/Md5.h"
#include "Common/MemBuffer.h"
#include "Platform/ScratchFolder.h"
#include "Storage/Download/DownloadRes.h"
#include "Storage/Download/DownloadTask.h"
#include "Storage/Stream/IDataStream.h"
#include "Storage/Download/IDownloader.h"
#include "Common/TextReader.h"
#include "Storage/ResourceManifest.h"
#include "Storage/Download/ResourceChunk.h"
#include "Storage/Download/ResourceDownloader.h"
#include "Storage/ResourceManager.h"
#include "Support/LogCapture.h"
#include "Storage/TestManifest.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

// The test clock in milliseconds. SetUp starts it at 1000, and tests move it forward to pass the
// 100 ms progress cache and the pauses after a bad digest.
_dword sNow = 0;
_dword TestClock()
{
    return sNow;
}

// Complete resources are checked on the resource downloader's own worker:
// the test waits for those checks before it looks at the results.
void WaitForChecks()
{
    // Does nothing when no resource downloader is registered with the kernel.
    auto* downloader = static_cast<ResourceDownloader*>(Kernel::GetInstance()->mResourceDownloader);
    if (downloader != nullptr)
    {
        // Fails the test when the checks take longer than 30 seconds.
        EXPECT_TRUE(downloader->WaitForChecks(30000));
    }
}

// Downloader stand-in: answers each request at once from the pack image and
// the file table, or holds it for the test when holding. Idle and AnswerHeld
// return once the resources they completed are checked.
class FakeDownloader : public IDownloader
{
public:
    struct Request
    {
        uintptr_t    mContext;
        _dword       mBegin;
        _dword       mEnd;
        // Empty for a range. A file request keeps its name and has 0xFFFFFFFF as begin and end.
        std::wstring mName;
    };

    // Keeps a pointer to the fixture's pack image, so a change the test makes to mPack applies to
    // every answer after it.
    FakeDownloader(const std::wstring& name, const std::string* pack, bool hold)
        : mName(name), mPack(pack), mHold(hold)
    {
    }
    // Held file requests are given back as drops when the fake is destroyed; held ranges are
    // discarded without any report.
    ~FakeDownloader() override
    {
        for (const Request& r : mHeld)
            if (!r.mName.empty())
                Drop(r);
    }

    StringPtr GetName() override { return mName.c_str(); }
    void SetFinishCallback(DownloaderFinishCallback callback) override { mFinish = callback; }
    void SetDataCallback(DownloaderDataCallback callback) override { mData = callback; }
    // Every range is recorded in mRanges, held or not, so tests can count and inspect each ask.
    void QueueRange(uintptr_t context, _dword begin, _dword end) override
    {
        Request r{context, begin, end, L""};
        mRanges.push_back(r);
        if (mHold)
            mHeld.push_back(r);
        else
            Answer(r);
    }
    // The third argument is not used.
    void QueueFile(uintptr_t context, StringPtr name, StringPtr) override
    {
        // Keeps the name as the resource downloader passes it; the loose-file test sees it with a
        // backslash.
        Request r{context, 0xFFFFFFFF, 0xFFFFFFFF, name.Get()};
        mFiles.push_back(name.Get());
        if (mHold)
            mHeld.push_back(r);
        else
            Answer(r);
    }
    void SetPaused(bool paused) override { mPaused = paused; }
    bool IsPaused() override { return mPaused; }
    // Set by the test to make the fake report itself busy.
    bool IsBusy() override { return mBusy; }
    // Only counts wakes, for the wake test.
    void Wake() override { mWakes++; }

    // Answers the held requests in order.
    void AnswerHeld()
    {
        // Swapped out first, so requests queued while answering go to a fresh mHeld and wait for
        // the next AnswerHeld.
        std::vector<Request> held;
        held.swap(mHeld);
        for (const Request& r : held)
            Answer(r);
        // Answers can complete resources, whose checks run on the resource downloader's worker and
        // must finish before the test looks.
        WaitForChecks();
    }
    void Answer(const Request& r)
    {
        if (r.mName.empty())
        {
            // A range is the pack image's bytes [begin, end), delivered at pack offset begin.
            std::string bytes = mPack->substr(r.mBegin, r.mEnd - r.mBegin);
            mData(this, r.mContext, bytes.data(), (_dword) bytes.size(), r.mBegin);
            return;
        }
        // A file with no entry in the table is dropped; one that has bytes is delivered whole at
        // offset 0.
        auto found = mFileBytes.find(r.mName);
        if (found == mFileBytes.end())
            Drop(r);
        else
            mData(this, r.mContext, found->second.data(), (_dword) found->second.size(), 0);
    }
    // The same drop form the real downloaders use: no data and the offset _DOWNLOAD_DROPPED.
    void Drop(const Request& r) { mData(this, r.mContext, nullptr, 0, _DOWNLOAD_DROPPED); }
    // The idle report of the real downloaders.
    void Idle()
    {
        // The finish callback is where the resource downloader queues new requests on this fake.
        mFinish(this);
        WaitForChecks();
    }

    std::wstring                        mName;
    const std::string*                  mPack;
    bool                                mHold;
    bool                                mPaused = false;
    bool                                mBusy = false;
    int                                 mWakes = 0;
    DownloaderFinishCallback            mFinish = nullptr;
    DownloaderDataCallback              mData = nullptr;
    // Every range ever queued, in order.
    std::vector<Request>                mRanges;
    // Every file name ever queued, in order.
    std::vector<std::wstring>           mFiles;
    // Requests waiting for AnswerHeld while the fake holds.
    std::vector<Request>                mHeld;
    // File bytes by name, keyed as the file requests name them.
    std::map<std::wstring, std::string> mFileBytes;
};

// Byte i is (i * 13 + seed + i / 509) & 0xFF, so resources made with different seeds have
// different bytes.
std::string MakeBytes(size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = (char) ((i * 13 + seed + i / 509) & 0xFF);
    return bytes;
}

Hash128 DigestOf(const std::string& bytes)
{
    return ComputeMd5Variant(bytes.data(), (_dword) bytes.size());
}

class ResourceDownloaderTest : public ScratchTest
{
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        // Reset in each test, since sNow is shared by every test.
        sNow = 1000;
        mManager = new ResourceManager();
        // Each test gets a fresh pack.tod in its scratch folder.
        mPackArchive = mManager->CreateHashArchive(L"", (mFolder + L"\\pack.tod").c_str(), 64);
        ASSERT_NE(mPackArchive, nullptr);
        mDownloader = new ResourceDownloader();
        // Set before any task exists, so every timed step reads sNow.
        mDownloader->SetClock(&TestClock);
    }
    void TearDown() override
    {
        // A test that releases the downloader itself leaves it null.
        if (mDownloader != nullptr)
            mDownloader->Release();
        mManager->Release();
        ScratchTest::TearDown();
    }

    // A pack resource in the manifest, its bytes placed in the pack image.
    void Place(const std::wstring& name, _dword offset, const std::string& bytes, const std::wstring& group = L"")
    {
        // Grows the image with 'z' filler where needed. Example: placing "p" at 139999 on a
        // 66000-byte image makes it 140000 bytes, with 'z' from 66000 to 139998.
        if (mPack.size() < offset + bytes.size())
            mPack.resize(offset + bytes.size(), 'z');
        mPack.replace(offset, bytes.size(), bytes);
        // The manifest entry gets the bytes' size, offset and digest.
        mManifest.Add(name, (_dword) bytes.size(), offset, DigestOf(bytes), group);
    }

    FakeDownloader* AddFake(const std::wstring& name, bool hold)
    {
        FakeDownloader* fake = new FakeDownloader(name, &mPack, hold);
        mDownloader->AttachDownloader(fake);
        return fake;
    }

    std::string Stored(const wchar_t* name)
    {
        MemBuffer buffer;
        if (!mManager->LoadResourceData(name, buffer, false))
            return "<none>";
        return std::string((const char*) buffer.GetData(), buffer.GetSize());
    }

    // Lets the fake report idle until nothing more is asked, at most rounds times.
    void RunIdle(FakeDownloader* fake, int rounds = 50)
    {
        // Stops after the first idle report after which neither list grew.
        for (int i = 0; i < rounds; i++)
        {
            size_t before = fake->mRanges.size() + fake->mFiles.size();
            fake->Idle();
            if (fake->mRanges.size() + fake->mFiles.size() == before)
                return;
        }
    }

    ResourceManager*    mManager = nullptr;
    IDataArchive*       mPackArchive = nullptr;
    TestManifest        mManifest;
    // The pack image the fakes answer ranges from.
    std::string         mPack;
    ResourceDownloader* mDownloader = nullptr;
};

// Each case starts from one missing span [65536, 131072), takes one block and checks what is still
// missing.
TEST(ResourceChunkTest, FragmentsTakeEveryByteOnce)
{
    struct Case
    {
        const char*               mWhat;
        _dword                    mOffset;
        _dword                    mLength;
        std::vector<_dword>       mFrags;   // offsets left, pairs of missing spans
        bool                      mComplete;
    } cases[] = {
        {"equal to the span", 65536, 65536, {}, true},
        {"at its head", 65536, 100, {65636, 131072}, false},
        {"at its tail", 131000, 72, {65536, 131000}, false},
        {"in the middle", 70000, 1000, {65536, 70000, 71000, 131072}, false},
        {"reaching past both ends", 60000, 80000, {}, true},
        {"outside", 0, 65536, {65536, 131072}, false},
    };
    for (const Case& c : cases)
    {
        ResourceChunk chunk;
        // Set by hand before the span is marked missing.
        chunk.mFlag = 1;
        chunk.MarkMissing(65536, 131072);
        Array<ChunkPiece> pieces;
        chunk.Take(c.mOffset, c.mLength, pieces);
        std::vector<_dword> frags;
        for (_dword i = 0; i < chunk.mFrags.GetLength(); i++)
        {
            frags.push_back(chunk.mFrags[i].mOffset);
            // The offsets alternate: flag 0 starts a missing span and -1 ends it. Example: the
            // block [70000, 71000) leaves [65536, 70000) and [71000, 131072), the offsets 65536,
            // 70000, 71000 and 131072.
            EXPECT_EQ(chunk.mFrags[i].mFlag, (i % 2) == 0 ? 0 : -1) << c.mWhat;
        }
        EXPECT_EQ(frags, c.mFrags) << c.mWhat;
        EXPECT_EQ(chunk.IsComplete(), c.mComplete) << c.mWhat;
        // The same block again fills nothing.
        Array<ChunkPiece> again;
        chunk.Take(c.mOffset, c.mLength, again);
        EXPECT_EQ(again.GetLength(), 0u) << c.mWhat;
    }

    // A block over a split span fills only the two missing sides.
    ResourceChunk chunk;
    chunk.MarkMissing(0, 1000);
    Array<ChunkPiece> pieces;
    // Fills [400, 600), splitting the span into [0, 400) and [600, 1000).
    chunk.Take(400, 200, pieces);
    // Clears the first take's pieces so only the second take's pieces are counted.
    pieces.FreeData();
    chunk.Take(0, 1000, pieces);
    ASSERT_EQ(pieces.GetLength(), 2u);
    EXPECT_EQ(pieces[0].mOffset, 0u);
    EXPECT_EQ(pieces[0].mLength, 400u);
    EXPECT_EQ(pieces[1].mOffset, 600u);
    EXPECT_EQ(pieces[1].mLength, 400u);
    EXPECT_TRUE(chunk.IsComplete());
}

// The cases give a chunk count of total / 65536 + 1: 0 gives 1, 131072 gives 2 + 1 = 3, and 200000
// gives 3 + 1 = 4.
TEST_F(ResourceDownloaderTest, ChunkCountFollowsTheManifestsTotalSize)
{
    struct Case
    {
        _dword mTotal;
        _dword mChunks;
    } cases[] = {{0, 1}, {131072, 3}, {200000, 4}};
    for (const Case& c : cases)
    {
        // A one-byte entry whose byte sits at mTotal - 1 makes the manifest's total mTotal.
        if (c.mTotal != 0)
            mManifest.Add(L"end.bin", 1, c.mTotal - 1, Hash128());
        // The chunk table is built here from the manifest.
        mDownloader->StartBackgroundDownload();
        EXPECT_EQ(mDownloader->GetChunkCount(), c.mChunks) << c.mTotal;
        EXPECT_EQ(mDownloader->GetTotalSize(), c.mTotal);
        // Empties the table so the next case starts fresh.
        mDownloader->ClearResources();
        EXPECT_EQ(mDownloader->GetChunkCount(), 0u);
    }
}

TEST_F(ResourceDownloaderTest, LastChunkIsCutAtTheTotalSize)
{
    // tail.bin covers [196000, 200000), across chunk 2 [131072, 196608) and chunk 3, which stops
    // at the total 200000 rather than at 262144.
    Place(L"tail.bin", 196000, MakeBytes(4000, 1));
    ASSERT_EQ(mManifest.GetTotalSize(), 200000u);
    mDownloader->StartBackgroundDownload();
    FakeDownloader* fake = AddFake(L"pack", true);
    IDownloadTask* task = mDownloader->CreateTask(3, 1);
    task->AddResource(L"tail.bin", L"");
    // Each idle report hands out one chunk.
    fake->Idle();
    fake->Idle();
    ASSERT_EQ(fake->mRanges.size(), 2u);
    EXPECT_EQ(fake->mRanges[0].mBegin, 131072u);
    EXPECT_EQ(fake->mRanges[0].mEnd, 196608u);
    EXPECT_EQ(fake->mRanges[1].mBegin, 196608u);
    EXPECT_EQ(fake->mRanges[1].mEnd, 200000u);
    fake->AnswerHeld();
    EXPECT_EQ(task->GetProgress(), 1.0f);
    EXPECT_TRUE(Stored(L"tail.bin") == MakeBytes(4000, 1));
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, ResourceAcrossTwoChunksFinishesAfterBoth)
{
    std::string bytes = MakeBytes(1000, 2);
    // Covers [65000, 66000), across the boundary at 65536 between chunks 0 and 1.
    Place(L"ui/span.bin", 65000, bytes);
    // A one-byte entry that makes the total 140000.
    Place(L"pad.bin", 139999, "p");
    mDownloader->StartBackgroundDownload();
    FakeDownloader* fake = AddFake(L"pack", true);
    IDownloadTask* task = mDownloader->CreateTask(3, 1);
    task->AddResource(L"ui/span.bin", L"");
    fake->Idle();
    // The first report asks for chunk 0 only.
    ASSERT_EQ(fake->mRanges.size(), 1u);
    fake->AnswerHeld();
    // 65536 - 65000 = 536 bytes of the resource came with chunk 0.
    EXPECT_EQ(task->GetResourceReceived(0), 536u);
    // Moves past the 100 ms progress cache before reading progress.
    sNow += 200;
    EXPECT_LT(task->GetProgress(), 1.0f);
    // Not stored while any of its bytes are missing.
    EXPECT_EQ(Stored(L"ui/span.bin"), "<none>");
    fake->Idle();
    ASSERT_EQ(fake->mRanges.size(), 2u);
    EXPECT_EQ(fake->mRanges[1].mBegin, 65536u);
    fake->AnswerHeld();
    sNow += 200;
    EXPECT_EQ(task->GetProgress(), 1.0f);
    EXPECT_TRUE(Stored(L"ui/span.bin") == bytes);
    // Both chunks went with their last resource.
    EXPECT_EQ(mDownloader->GetChunk(0), nullptr);
    EXPECT_EQ(mDownloader->GetChunk(1), nullptr);
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, BadDigestRestartsItsChunksAndTheirOtherResources)
{
    LogCapture log;
    std::string a = MakeBytes(1000, 3);
    std::string b = MakeBytes(70000, 4);
    // a.bin [0, 1000) lies in chunk 0; b.bin [1000, 71000) reaches into chunk 1.
    Place(L"a.bin", 0, a);
    Place(L"b.bin", 1000, b);
    std::string good = mPack;
    // Flips byte 10, inside a.bin, in the image the fake answers from.
    mPack[10] ^= 0x55;  // a.bin arrives damaged the first time
    mDownloader->StartBackgroundDownload();
    FakeDownloader* fake = AddFake(L"pack", true);
    IDownloadTask* task = mDownloader->CreateTask(2, 1);
    task->AddResource(L"a.bin", L"");
    task->AddResource(L"b.bin", L"");
    // One report asks for chunk 0 only, so only chunk 0 arrives, damaged.
    fake->Idle();
    fake->AnswerHeld();
    EXPECT_TRUE(log.ErrorContains(L"[DL] Bad checksum : a.bin - "));
    EXPECT_EQ(Stored(L"a.bin"), "<none>");
    EXPECT_EQ(task->GetResourceReceived(0), 0u);
    EXPECT_EQ(task->GetResourceReceived(1), 0u);  // b gave back what chunk 0 brought
    ASSERT_NE(mDownloader->GetChunk(0), nullptr);
    // Flag 0 and no missing spans, as for a chunk nobody has asked for yet, so it is handed out
    // again.
    EXPECT_EQ(mDownloader->GetChunk(0)->mFlag, 0);
    EXPECT_EQ(mDownloader->GetChunk(0)->mFrags.GetLength(), 0u);

    // Later answers carry the right bytes.
    mPack = good;
    // While the fake holds, asks and answers alternate: each RunIdle queues what is handed out,
    // and AnswerHeld delivers it.
    RunIdle(fake);
    fake->AnswerHeld();
    RunIdle(fake);
    fake->AnswerHeld();
    sNow += 200;
    EXPECT_EQ(task->GetProgress(), 1.0f);
    EXPECT_TRUE(Stored(L"a.bin") == a);
    EXPECT_TRUE(Stored(L"b.bin") == b);
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, IdleDownloadersTakeUnrequestedChunksFirstThenRace)
{
    // big.bin fills chunks 0, 1 and 2 exactly.
    Place(L"big.bin", 0, MakeBytes(3 * 65536, 5));
    mDownloader->StartBackgroundDownload();
    FakeDownloader* first = AddFake(L"one", true);
    FakeDownloader* second = AddFake(L"two", true);
    IDownloadTask* task = mDownloader->CreateTask(3, 1);
    task->AddResource(L"big.bin", L"");
    // Reports alternate between the two fakes. Unrequested chunks go out in the order 0, 1, 2, and
    // the fourth report races on chunk 0.
    first->Idle();
    second->Idle();
    first->Idle();
    second->Idle();  // nothing unrequested is left: races on chunk 0
    std::vector<_dword> begins;
    for (FakeDownloader* fake : {first, second})
        for (const FakeDownloader::Request& r : fake->mRanges)
            begins.push_back(r.mBegin);
    // Grouped by fake: the first asked for chunks 0 and 2, the second for chunk 1 and then chunk 0
    // again.
    EXPECT_EQ(begins, std::vector<_dword>({0, 2 * 65536, 65536, 0}));
    // Two asks for chunk 0.
    EXPECT_EQ(mDownloader->GetChunk(0)->mFlag, 2);
    // Both copies of chunk 0 arrive; the second writes nothing.
    first->AnswerHeld();
    second->AnswerHeld();
    sNow += 200;
    // Exactly 3 * 65536: the second copy of chunk 0 added nothing.
    EXPECT_EQ(task->GetResourceReceived(0), 3u * 65536u);
    EXPECT_EQ(task->GetProgress(), 1.0f);
    EXPECT_TRUE(Stored(L"big.bin") == MakeBytes(3 * 65536, 5));
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, BusyDownloaderIsHandedOnlyChunksNobodyAskedFor)
{
    // Asked while its request arrives, a downloader gets the next chunk
    // nobody asked for, and nothing once every chunk is asked for: it would
    // race on its own request. Idle, it races as before.
    Place(L"big.bin", 0, MakeBytes(2 * 65536, 6));
    Place(L"low.bin", 2 * 65536, MakeBytes(1000, 7));
    mDownloader->StartBackgroundDownload();
    FakeDownloader* fake = AddFake(L"pack", true);
    IDownloadTask* urgent = mDownloader->CreateTask(3, 1);
    urgent->AddResource(L"big.bin", L"");
    // Priority 1 and id 2, below the urgent task, so its chunk is handed out after the urgent
    // task's chunks.
    IDownloadTask* low = mDownloader->CreateTask(1, 2);
    low->AddResource(L"low.bin", L"");
    fake->Idle();
    fake->mBusy = true;
    fake->Idle();  // the urgent task's second chunk
    fake->Idle();  // the low task's chunk
    fake->Idle();  // every chunk is asked for: nothing
    fake->mBusy = false;
    fake->Idle();  // idle: races on the most urgent chunk in flight
    std::vector<_dword> begins;
    for (const FakeDownloader::Request& r : fake->mRanges)
        begins.push_back(r.mBegin);
    EXPECT_EQ(begins, std::vector<_dword>({0, 65536, 2 * 65536, 0}));
    fake->AnswerHeld();
    sNow += 200;
    EXPECT_EQ(urgent->GetProgress(), 1.0f);
    EXPECT_EQ(low->GetProgress(), 1.0f);
    mDownloader->ReleaseTask(urgent);
    mDownloader->ReleaseTask(low);
}

TEST_F(ResourceDownloaderTest, NewWorkAndResumeWakeTheIdleDownloadersOnly)
{
    Place(L"a.bin", 0, MakeBytes(5000, 8));
    Place(L"b.bin", 5000, MakeBytes(5000, 9));
    mDownloader->StartBackgroundDownload();
    FakeDownloader* idle = AddFake(L"one", true);
    FakeDownloader* busy = AddFake(L"two", true);
    busy->mBusy = true;
    // The background task's resources are not handed out: no wake.
    EXPECT_EQ(idle->mWakes, 0);
    IDownloadTask* task = mDownloader->CreateTask(3, 1);
    task->AddResource(L"a.bin", L"");
    // Adding work woke only the fake that is not busy.
    EXPECT_EQ(idle->mWakes, 1);
    EXPECT_EQ(busy->mWakes, 0);
    // Pause and Resume wake the idle fake once more, and again not the busy one.
    mDownloader->Pause();
    mDownloader->Resume();
    EXPECT_EQ(idle->mWakes, 2);
    EXPECT_EQ(busy->mWakes, 0);
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, ResourcesAskedForBeforeTheChunkTableStillDownload)
{
    Place(L"early.bin", 100, MakeBytes(500, 6));
    // Added and asked for before StartBackgroundDownload, which builds the chunk table.
    FakeDownloader* fake = AddFake(L"pack", false);
    IDownloadTask* task = mDownloader->CreateTask(3, 1);
    task->AddResource(L"early.bin", L"");
    fake->Idle();  // no table yet: nothing to ask for, nothing breaks
    EXPECT_EQ(fake->mRanges.size(), 0u);
    // Building the table lets the waiting resource be handed out.
    mDownloader->StartBackgroundDownload();
    RunIdle(fake);
    sNow += 200;
    EXPECT_EQ(task->GetProgress(), 1.0f);
    EXPECT_TRUE(Stored(L"early.bin") == MakeBytes(500, 6));
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, SpeedOverTheLastSecondsWithAnInjectedClock)
{
    const _dword counts[] = {1024, 2048, 3072};
    for (_dword count : counts)
    {
        std::string bytes(count, 'x');
        // With no chunk table built, the bytes count only toward the speed and the received total.
        mDownloader->Receive(nullptr, 0, bytes.data(), count, 0);
        sNow += 1000;
    }
    // Back to the time of the last receipt: 1024, 2048 and 3072 bytes landed at 1000, 2000 and
    // 3000 ms.
    sNow -= 1000;
    // Over three seconds, 6144 bytes / 1024 / 3 = 2.0, so the speed is in KB per second.
    EXPECT_FLOAT_EQ(mDownloader->GetSpeed(3), 2.0f);
    // Over the last second only, 3072 / 1024 = 3.0.
    EXPECT_FLOAT_EQ(mDownloader->GetSpeed(1), 3.0f);
    EXPECT_EQ(mDownloader->GetReceivedBytes(), 6144u);
    mDownloader->ResetReceivedBytes();
    EXPECT_EQ(mDownloader->GetReceivedBytes(), 0u);
    // A window of no seconds divides zero by zero.
    EXPECT_TRUE(std::isnan(mDownloader->GetSpeed(0)));
    // One step per call: a long silence empties the window a second at a time.
    sNow += 10000;
    // After ten silent seconds one call drops only the oldest second, leaving 3072 + 2048 bytes
    // over three seconds.
    EXPECT_FLOAT_EQ(mDownloader->GetSpeed(3), (3072.0f + 2048.0f) / 1024.0f / 3.0f);
}

TEST_F(ResourceDownloaderTest, ProgressCountsUnknownLengthsAndIsCachedFor100ms)
{
    // p100.bin is [0, 100) and p300.bin is [100, 400), both in chunk 0.
    Place(L"p100.bin", 0, MakeBytes(100, 7));
    Place(L"p300.bin", 100, MakeBytes(300, 8));
    // The offset 0xFFFFFFFF marks a loose file, one outside the pack.
    mManifest.Add(L"loose.bin", 50, 0xFFFFFFFF, Hash128());
    mDownloader->StartBackgroundDownload();
    IDownloadTask* task = mDownloader->CreateTask(3, 1);
    task->AddResource(L"p100.bin", L"");
    task->AddResource(L"p300.bin", L"");
    // 100 + 100 bytes received.
    std::string part = mPack.substr(0, 200);
    mDownloader->Receive(nullptr, 0, part.data(), 0, 0);  // nothing yet: the chunk is not requested
    FakeDownloader* fake = AddFake(L"pack", true);
    // The idle report requests chunk 0, so the next delivery is taken.
    fake->Idle();
    // 200 bytes at offset 0: all of p100.bin and 100 of p300.bin's 300.
    mDownloader->Receive(fake, 0, part.data(), 200, 0);
    WaitForChecks();
    // 101 ms is past the 100 ms cache; 200 / 400 = 0.5.
    sNow += 101;
    EXPECT_FLOAT_EQ(task->GetProgress(), 0.5f);
    EXPECT_EQ(task->GetTotalBytes(), 400u);
    EXPECT_EQ(task->GetReceivedBytes(), 200u);
    EXPECT_EQ(task->GetFinishedCount(), 1u);

    // An unknown length counts as 0x40000; within 100 ms nothing is recomputed.
    task->AddResource(L"loose.bin", L"");
    sNow += 101;
    float progress = task->GetProgress();
    EXPECT_FLOAT_EQ(progress, 200.0f / (400.0f + 0x40000));
    std::string rest = mPack.substr(200, 200);
    // The rest of p300.bin, [200, 400).
    mDownloader->Receive(fake, 0, rest.data(), 200, 200);
    WaitForChecks();
    // Exactly 100 ms after the last computation, the cached value is still returned; one more
    // millisecond recomputes it.
    sNow += 100;
    EXPECT_EQ(task->GetProgress(), progress);
    sNow += 1;
    EXPECT_FLOAT_EQ(task->GetProgress(), 400.0f / (400.0f + 0x40000));

    // A new task for resources already stored counts them finished at once.
    IDownloadTask* done = mDownloader->CreateTask(3, 2);
    done->AddResource(L"p100.bin", L"");
    done->AddResource(L"p300.bin", L"");
    sNow += 101;
    EXPECT_EQ(done->GetProgress(), 1.0f);
    EXPECT_EQ(done->GetFinishedResourceNames().GetLength(), 2u);
    EXPECT_EQ(done->GetPendingResourceNames().GetLength(), 0u);
    // A task with no resources reports full progress.
    IDownloadTask* empty = mDownloader->CreateTask(3, 3);
    EXPECT_EQ(empty->GetProgress(), 1.0f);
    mDownloader->ReleaseTask(task);
    mDownloader->ReleaseTask(done);
    mDownloader->ReleaseTask(empty);
}

TEST_F(ResourceDownloaderTest, LooseFileWithABadDigestIsResetFullyAndFetchedOnceAtATime)
{
    LogCapture log;
    std::string right = "loose file bytes";
    mManifest.Add(L"ui/loose.txt", (_dword) right.size(), 0xFFFFFFFF, DigestOf(right));
    mDownloader->StartBackgroundDownload();
    // Loose files of the manifest go to named downloaders, by name.
    FakeDownloader* first = AddFake(L"files", true);
    FakeDownloader* second = AddFake(L"files", true);
    IDownloadTask* task = mDownloader->CreateTask(3, 1);
    task->AddResource(L"ui/loose.txt", L"");
    EXPECT_EQ(task->GetResourceLength(0), 0xFFFFFFFFu);
    first->Idle();
    // Only one of the two is asked, so the file is not raced.
    second->Idle();
    // The name reaches the downloader with a backslash.
    EXPECT_EQ(first->mFiles, std::vector<std::wstring>({L"ui\\loose.txt"}));
    EXPECT_TRUE(second->mFiles.empty());

    // A body of another length and with the wrong bytes.
    first->mFileBytes[L"ui\\loose.txt"] = "a longer body that is wrong";
    first->AnswerHeld();
    EXPECT_TRUE(log.ErrorContains(L"[DL] Bad checksum : ui\\loose.txt - "));
    // The length goes back to unknown and the received count to 0.
    EXPECT_EQ(task->GetResourceLength(0), 0xFFFFFFFFu);
    EXPECT_EQ(task->GetResourceReceived(0), 0u);

    second->mFileBytes[L"ui\\loose.txt"] = right;
    sNow += 100;  // the pause after a bad digest
    second->Idle();
    ASSERT_EQ(second->mFiles.size(), 1u);
    second->AnswerHeld();
    sNow += 200;
    EXPECT_EQ(task->GetProgress(), 1.0f);
    EXPECT_TRUE(Stored(L"ui/loose.txt") == right);
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, SourceThatKeepsSendingWrongBytesIsAskedAgainAfterGrowingPauses)
{
    LogCapture log;
    mManifest.Add(L"bad.txt", 5, 0xFFFFFFFF, DigestOf("right"));
    Place(L"packed.bin", 0, MakeBytes(1000, 14));
    mDownloader->StartBackgroundDownload();
    // Not holding, so each file request is answered at once with the five wrong bytes.
    FakeDownloader* files = AddFake(L"files", false);
    files->mFileBytes[L"bad.txt"] = "wrong";
    mPack[0] ^= 1;  // the pack copy is always wrong as well
    FakeDownloader* pack = AddFake(L"pack", false);
    IDownloadTask* task = mDownloader->CreateTask(3, 1);
    task->AddResource(L"bad.txt", L"");
    task->AddResource(L"packed.bin", L"");
    std::vector<size_t> asked;
    const _dword steps[] = {0, 50, 60, 150, 250, 400, 450};  // ms after the start
    _dword start = sNow;
    for (_dword step : steps)
    {
        sNow = start + step;
        // Twenty reports per step, so only the pause limits how often a source is asked.
        for (int i = 0; i < 20; i++)
        {
            files->Idle();
            pack->Idle();
        }
        asked.push_back(files->mFiles.size() + pack->mRanges.size());
    }
    // Fetched at 0, then after 100, 200 and 400 ms, each source for itself.
    EXPECT_EQ(asked, std::vector<size_t>({2, 2, 2, 4, 4, 6, 6}));
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, DroppedFileRequestsGiveBackTheirReference)
{
    // A loose file with no bytes behind it on any fake.
    mManifest.Add(L"gone.txt", 10, 0xFFFFFFFF, Hash128());
    // Without StartBackgroundDownload only the loose file can be asked for.
    FakeDownloader* fake = AddFake(L"files", false);
    IDownloadTask* task = mDownloader->CreateTask(3, 1);
    task->AddResource(L"gone.txt", L"");
    for (int i = 0; i < 5; i++)
        fake->Idle();  // each try fails and is dropped
    EXPECT_EQ(fake->mFiles.size(), 5u);
    mDownloader->ReleaseTask(task);
    // Each of the five drops gave back what its request held, so releasing the task leaves no
    // record.
    EXPECT_EQ(mDownloader->GetResourceRecordCount(), 0u);

    // Held requests still queued when the downloader goes are given back too.
    FakeDownloader* held = AddFake(L"files", true);
    task = mDownloader->CreateTask(3, 1);
    task->AddResource(L"gone.txt", L"");
    held->Idle();
    IDownloader* removed = held;
    // RemoveDownloader takes the pointer by reference and clears it; the held file request is
    // given back as a drop.
    mDownloader->RemoveDownloader(removed);
    EXPECT_EQ(removed, nullptr);
    mDownloader->ReleaseTask(task);
    EXPECT_EQ(mDownloader->GetResourceRecordCount(), 0u);
}

// Every OnLoaded call, with its task and context.
std::vector<std::pair<IDownloadTask*, uintptr_t>> sLoaded;
void OnLoaded(IDownloadTask* task, uintptr_t context)
{
    sLoaded.push_back({task, context});
}

TEST_F(ResourceDownloaderTest, ListedTaskLoadsStreamsInResourceOrderAndRefusedNamesAreNotStored)
{
    LogCapture log;
    sLoaded.clear();
    Place(L"one.bin", 0, MakeBytes(300, 9));
    Place(L"c:\\escape.bin", 300, MakeBytes(200, 10));
    Place(L"three.bin", 500, MakeBytes(100, 11));
    mDownloader->StartBackgroundDownload();
    FakeDownloader* fake = AddFake(L"pack", false);
    // Priority 3 and id 4, with OnLoaded called with context 77 once the task has loaded.
    IDownloadTask* task = mDownloader->CreateListedTask(3, 4, &OnLoaded, 77);
    task->AddResource(L"one.bin", L"");
    task->AddResource(L"c:\\escape.bin", L"");
    task->AddResource(L"three.bin", L"");
    task->AddUserValue(0x12345);  // not a stream: never released as one
    RunIdle(fake);
    EXPECT_TRUE(sLoaded.empty());  // background until its owner clears it
    task->ClearBackground();
    RunIdle(fake);
    // One call for the whole task, with the context given at creation.
    ASSERT_EQ(sLoaded.size(), 1u);
    EXPECT_EQ(sLoaded[0].second, 77u);
    // Values added by hand keep their places, and each resource's stream follows in resource
    // order, so one.bin is value 1 and three.bin is value 3.
    EXPECT_EQ(task->GetUserValue(0), 0x12345u);
    IDataStream* one = reinterpret_cast<IDataStream*>(task->GetUserValue(1));
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(std::string((const char*) one->GetData(), one->GetLength()) == MakeBytes(300, 9));
    // The refused name has 0 in its place.
    EXPECT_EQ(task->GetUserValue(2), 0u);
    IDataStream* three = reinterpret_cast<IDataStream*>(task->GetUserValue(3));
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->GetLength(), 100u);
    EXPECT_TRUE(log.ErrorContains(L"escape.bin"));
    // Nothing was written at the absolute path.
    EXPECT_FALSE(PathExists(L"c:\\escape.bin"));
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, EmptyResourceWithAWrongDigestIsReportedOnce)
{
    LogCapture log;
    // A zero-length entry whose digest is of other bytes, beside one whose digest is of no bytes.
    mManifest.Add(L"empty-bad.bin", 0, 0, DigestOf("not empty"));
    mManifest.Add(L"empty-good.bin", 0, 0, DigestOf(""));
    FakeDownloader* fake = AddFake(L"pack", false);
    IDownloadTask* task = mDownloader->CreateTask(3, 1);
    task->AddResource(L"empty-bad.bin", L"");
    task->AddResource(L"empty-good.bin", L"");
    // Run twice to show that the bad one is not reported again.
    RunIdle(fake);
    RunIdle(fake);
    size_t reports = 0;
    // Counts only error lines that name empty-bad.bin.
    for (const auto& call : log.Calls())
        if (call.mError && call.mText.find(L"[DL] Bad checksum : empty-bad.bin") != std::wstring::npos)
            reports++;
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(Stored(L"empty-good.bin"), "");
    EXPECT_EQ(Stored(L"empty-bad.bin"), "<none>");
    sNow += 200;
    EXPECT_LT(task->GetProgress(), 1.0f);
    // The bad one stays pending.
    EXPECT_EQ(task->GetPendingResourceNames().GetLength(), 1u);
    mDownloader->ReleaseTask(task);
}

std::vector<std::wstring> sEnumerated;
// Records source/id/priority for each entry reported.
void OnEnumerate(StringPtr source, _dword, _dword, _dword id, int priority, uintptr_t)
{
    sEnumerated.push_back(std::wstring(source.Get()) + L"/" + std::to_wstring(id) + L"/" +
                          std::to_wstring(priority));
}

TEST_F(ResourceDownloaderTest, EnumerateDownloadsByPriorityWithoutAnonymousAndLowest)
{
    sEnumerated.clear();
    mManifest.Add(L"x", 1, 0xFFFFFFFF, Hash128());
    // Priority then id: id 0 is anonymous and priority 0 is the lowest, and, as expected below,
    // neither is reported.
    IDownloadTask* tasks[] = {mDownloader->CreateTask(0, 1), mDownloader->CreateTask(1, 2),
                              mDownloader->CreateTask(3, 3), mDownloader->CreateTask(2, 0),
                              mDownloader->CreateTask(2, 5)};
    for (IDownloadTask* task : tasks)
        task->AddResource(L"x", L"");
    mDownloader->EnumerateDownloads(&OnEnumerate, 0);
    // Highest priority first: id 3 at 3, id 5 at 2, id 2 at 1.
    EXPECT_EQ(sEnumerated, std::vector<std::wstring>({L"x/3/3", L"x/5/2", L"x/2/1"}));
    // Raising id 2 to priority 3 moves it ahead of id 5.
    tasks[1]->SetPriority(3);
    sEnumerated.clear();
    mDownloader->EnumerateDownloads(&OnEnumerate, 0);
    EXPECT_EQ(sEnumerated, std::vector<std::wstring>({L"x/3/3", L"x/2/3", L"x/5/2"}));
    mDownloader->ReleaseAllTasks();
    EXPECT_EQ(mDownloader->GetLiveTasks(), 0);
}

TEST_F(ResourceDownloaderTest, TasksAddGroupsCaseInsensitivelyAndTestDuplicatesOnlyByHand)
{
    mManifest.Add(L"ui/a.png", 1, 0xFFFFFFFF, Hash128(), L"needed:ui");
    // The group text is trimmed and matched case-insensitively, so " UI \t" counts as ui.
    mManifest.Add(L"ui/b.png", 1, 0xFFFFFFFF, Hash128(), L" UI \t: extra");
    mManifest.Add(L"c.png", 1, 0xFFFFFFFF, Hash128(), L"other");
    IDownloadTask* needed = mDownloader->CreateTask(2, 1);
    needed->AddNeededEntries();
    // Only the entry with "needed" among its groups.
    EXPECT_EQ(needed->GetResourceCount(), 1u);
    IDownloadTask* group = mDownloader->CreateTask(2, 2);
    group->AddGroup(L"ui");
    // Both entries in group ui, by either spelling.
    EXPECT_EQ(group->GetResourceCount(), 2u);
    IDownloadTask* hand = mDownloader->CreateTask(2, 3);
    hand->AddResource(L"UI/A.png", L"");
    hand->AddResource(L"ui/a.png", L"");
    // AddResource finds the name case-insensitively and does not add it twice.
    EXPECT_EQ(hand->GetResourceCount(), 1u);
    hand->AddAllManifestEntries();
    // AddAllManifestEntries adds all three entries without that check: 1 + 3 = 4, with ui/a.png in
    // twice.
    EXPECT_EQ(hand->GetResourceCount(), 4u);
    mDownloader->ReleaseAllTasks();
    EXPECT_EQ(mDownloader->GetResourceRecordCount(), 0u);
}

TEST_F(ResourceDownloaderTest, PauseStopsNamedDownloadersOnly)
{
    // With no downloaders, the resource downloader counts as paused.
    EXPECT_TRUE(mDownloader->IsPaused());
    FakeDownloader* loose = AddFake(L"", false);
    // An unnamed downloader does not change that.
    EXPECT_TRUE(mDownloader->IsPaused());
    FakeDownloader* pack = AddFake(L"pack", false);
    EXPECT_FALSE(mDownloader->IsPaused());
    mDownloader->Pause();
    EXPECT_TRUE(mDownloader->IsPaused());
    EXPECT_TRUE(pack->IsPaused());
    // Pause leaves the unnamed downloader running.
    EXPECT_FALSE(loose->IsPaused());
    mDownloader->Resume();
    EXPECT_FALSE(pack->IsPaused());
}

TEST_F(ResourceDownloaderTest, DestructionWithALiveTaskLogsTheLeak)
{
    LogCapture log;
    mDownloader->StartBackgroundDownload();
    // A task created and never released.
    mDownloader->CreateTask(1, 1);
    mDownloader->Release();
    mDownloader = nullptr;
    EXPECT_TRUE(log.ErrorContains(std::wstring(76, L'-')));
    EXPECT_TRUE(log.ErrorContains(L"[RD] Caution! DownloadTask leaks : 1"));
    // Release also clears the kernel's pointer.
    EXPECT_EQ(Kernel::GetInstance()->mResourceDownloader, nullptr);

    LogCapture clean;
    mDownloader = new ResourceDownloader();
    mDownloader->StartBackgroundDownload();
    mDownloader->Release();
    mDownloader = nullptr;
    EXPECT_TRUE(clean.TraceContains(L"[RD] Congratulations! No resource loader leaks!"));
}

TEST_F(ResourceDownloaderTest, InterruptedDownloadLeavesNothingHalfWrittenAndALaterRunCompletes)
{
    std::string bytes = MakeBytes(150000, 12);
    // 150000 bytes over chunks 0 and 1 and the first 18928 bytes of chunk 2.
    Place(L"data/level.bin", 0, bytes);
    mDownloader->StartBackgroundDownload();
    FakeDownloader* fake = AddFake(L"pack", true);
    IDownloadTask* task = mDownloader->CreateTask(3, 1);
    task->AddResource(L"data/level.bin", L"");
    fake->Idle();
    // Two reports ask for chunks 0 and 1 only, so the resource stays incomplete.
    fake->Idle();
    fake->AnswerHeld();
    EXPECT_EQ(Stored(L"data/level.bin"), "<none>");
    mDownloader->ReleaseTask(task);
    mDownloader->Release();  // the program ends here

    mDownloader = new ResourceDownloader();
    // The new downloader needs the test clock set again.
    mDownloader->SetClock(&TestClock);
    mDownloader->StartBackgroundDownload();
    fake = AddFake(L"pack", false);
    task = mDownloader->CreateTask(3, 1);
    task->AddResource(L"data/level.bin", L"");
    RunIdle(fake);
    sNow += 200;
    EXPECT_EQ(task->GetProgress(), 1.0f);
    EXPECT_TRUE(Stored(L"data/level.bin") == bytes);
    mDownloader->ReleaseTask(task);

    // A third run finds it stored and asks for nothing.
    IDownloadTask* again = mDownloader->CreateTask(3, 2);
    again->AddResource(L"data/level.bin", L"");
    size_t asked = fake->mRanges.size();
    fake->Idle();
    EXPECT_EQ(fake->mRanges.size(), asked);
    sNow += 200;
    EXPECT_EQ(again->GetProgress(), 1.0f);
    mDownloader->ReleaseTask(again);
}

TEST_F(ResourceDownloaderTest, ThousandDownloadRoundsKeepTheHeapFlat)
{
    Place(L"r.bin", 0, MakeBytes(5000, 13));
    mDownloader->StartBackgroundDownload();
    FakeDownloader* fake = AddFake(L"pack", false);
    auto round = [&] {
        IDownloadTask* task = mDownloader->CreateTask(3, 1);
        task->AddResource(L"r.bin", L"");
        RunIdle(fake);
        mDownloader->ReleaseTask(task);
        // Deleting the stored copy makes every round download it again.
        mManager->DeleteResource(L"r.bin");
    };
    // Warm-up rounds before the baseline, so first-use allocations are not counted as growth.
    for (int i = 0; i < 20; i++)
        round();
    // PrivateUsage is the process's private committed memory in bytes.
    auto heapBytes = [] {
        PROCESS_MEMORY_COUNTERS_EX counters = {};
        GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS*) &counters, sizeof(counters));
        return (size_t) counters.PrivateUsage;
    };
    size_t before = heapBytes();
    for (int i = 0; i < 1000; i++)
        round();
    size_t after = heapBytes();
    // A thousand rounds may grow it by less than 512 KB.
    EXPECT_LT(after, before + 512 * 1024) << before << " -> " << after;
}

} // namespace
