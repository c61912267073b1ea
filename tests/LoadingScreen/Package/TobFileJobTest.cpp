// The work on one engine file beside the UI thread: unpacked into a block
// kept from file to file, or in steps as its range arrives into the job's
// view; checked against its digest, written whole; an executable image kept
// only when signed; and stopped while it runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "Common/Compression.h"
#include "Common/Md5.h"
#include "LoadingScreen/Package/TobFileJob.h"
#include "Platform/ScratchFolder.h"
#include "Platform/SystemTestSupport.h"
#include "Support/HandleCounts.h"
#include "Support/HeapUse.h"
#include "Support/ThreadCount.h"
#include "Support/Waiting.h"

using namespace Tavro;
using namespace TavroTest;

namespace
{

std::string Packed(const std::string& bytes, _dword method)
{
    MemBuffer buffer;
    buffer.Attach(const_cast<char*>(bytes.data()), (_dword) bytes.size(), _true);
    EXPECT_TRUE(Compression::CompressBuffer(buffer, method));
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

Hash128 DigestOf(const std::string& bytes)
{
    return ComputeMd5Variant(bytes.data(), (_dword) bytes.size());
}

// Four random-looking bits a byte: zlib packs it to about half.
std::string HalfPackable(size_t size, unsigned seed)
{
    std::string bytes(size, 0);
    for (size_t i = 0; i < size; i++)
    {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = (char) ('a' + (seed >> 16 & 15));
    }
    return bytes;
}

class TobFileJobTest : public ScratchTest
{
protected:
    void Fill(TobFileJob& job, const std::string& packed, const Hash128& digest, const wchar_t* name,
              _dword largest = 64u * 1024 * 1024)
    {
        job.mIndex = 3;
        job.mName.Assign(name);
        job.mPath.Assign(At(name).c_str());
        job.mDigest = digest;
        job.mLargest = largest;
        job.mPacked.Attach(const_cast<char*>(packed.data()), (_dword) packed.size(), _true);
    }

    // The job set for a range of length bytes arriving into its view.
    void FillView(TobFileJob& job, _dword length, const Hash128& digest, const wchar_t* name,
                  _dword largest = 64u * 1024 * 1024)
    {
        Fill(job, std::string(), digest, name, largest);
        job.mPacked.Clear();
        ASSERT_TRUE(job.mView.Prepare(length));
        ASSERT_TRUE(job.MakeThread());
    }

    bool WaitDone(TobFileJob& job)
    {
        return WaitUntil([&] { return job.IsDone(); }, 30000);
    }

    // The temporary files of saves ("tav*.tmp") in the scratch folder.
    std::vector<std::wstring> Temporaries() const
    {
        std::vector<std::wstring> found;
        for (const std::wstring& name : Entries())
        {
            if (name.compare(0, 3, L"tav") == 0)
                found.push_back(name);
        }
        return found;
    }
};

TEST_F(TobFileJobTest, EachFileIsUnpackedCheckedAndWrittenOrRefused)
{
    const std::string large = HalfPackable(3u << 20, 1);
    const std::string small = PatternBytes(70000);
    const std::string larger = HalfPackable(4u << 20, 2);
    const std::string image = "MZ" + PatternBytes(5000);
    const std::string signedImage = ReadBytes(SystemTest::ProgramFolder() + L"\\engine\\engine-signed.tob");
    ASSERT_EQ(signedImage.compare(0, 2, "MZ"), 0);
    std::string cut = Packed(large, Compression::_METHOD_ZIP);
    cut.resize(cut.size() / 2);
    std::string swollen = Packed(small, Compression::_METHOD_ZIP);
    swollen[16] = 0x01;
    swollen[17] = 0x00;
    swollen[18] = 0x00;
    swollen[19] = 0x10;
    struct Case
    {
        const char*        what;
        std::string        packed;
        Hash128            digest;
        const wchar_t*     name;
        TobFileJob::Result result;
        const std::string* written;  // what lands under the name; null: nothing
        bool               executable;
    };
    // One job for all, in this order: the output block serves a smaller
    // file after a larger one and grows for a larger one still.
    const Case cases[] = {
        {"zlib", Packed(large, Compression::_METHOD_ZIP), DigestOf(large), L"a.bin", TobFileJob::_RESULT_SAVED,
         &large, false},
        {"lzma, smaller", Packed(small, Compression::_METHOD_LZMA), DigestOf(small), L"b.bin",
         TobFileJob::_RESULT_SAVED, &small, false},
        {"zlib, larger", Packed(larger, Compression::_METHOD_ZIP), DigestOf(larger), L"c.bin",
         TobFileJob::_RESULT_SAVED, &larger, false},
        {"plain image, unsigned", image, DigestOf(image), L"d.dll", TobFileJob::_RESULT_NOT_SIGNED, nullptr, true},
        {"packed image, signed", Packed(signedImage, Compression::_METHOD_ZIP), DigestOf(signedImage), L"game.tob",
         TobFileJob::_RESULT_SAVED, &signedImage, true},
        {"wrong digest", Packed(small, Compression::_METHOD_ZIP), DigestOf(large), L"e.bin",
         TobFileJob::_RESULT_WRONG_DIGEST, nullptr, false},
        {"stream cut short", cut, DigestOf(large), L"f.bin", TobFileJob::_RESULT_NOT_UNPACKED, nullptr, false},
        {"declares too much", swollen, DigestOf(small), L"g.bin", TobFileJob::_RESULT_TOO_LARGE, nullptr, false},
        {"a folder in its place", Packed(small, Compression::_METHOD_ZIP), DigestOf(small), L"sub",
         TobFileJob::_RESULT_NOT_SAVED, nullptr, false},
    };
    ASSERT_TRUE(CreateDirectoryW(At(L"sub").c_str(), nullptr));
    TobFileJob job;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fill(job, c.packed, c.digest, c.name);
        job.Start();
        ASSERT_TRUE(WaitDone(job));
        EXPECT_EQ(job.mResult, c.result);
        if (c.written != nullptr)
        {
            EXPECT_TRUE(ReadBytes(At(c.name)) == *c.written);
            EXPECT_EQ(job.mExecutable, c.executable);
        }
        else if (c.result != TobFileJob::_RESULT_NOT_SAVED)
        {
            EXPECT_FALSE(PathExists(At(c.name)));
            EXPECT_EQ(job.mExecutable, c.executable);
        }
        if (c.result == TobFileJob::_RESULT_WRONG_DIGEST)
        {
            EXPECT_TRUE(job.mFound.Equals(DigestOf(small)));
        }
        if (c.result == TobFileJob::_RESULT_TOO_LARGE)
        {
            EXPECT_EQ(job.mDeclared, 0x10000001u);
        }
        EXPECT_TRUE(Temporaries().empty());
        job.Finish();
        EXPECT_FALSE(job.IsBusy());
        EXPECT_EQ(job.mPacked.GetSize(), 0u);
    }
    EXPECT_TRUE(IsDirectory(At(L"sub")));
}

// A zlib block is unpacked in steps into a temporary file and hashed in
// parts: around the sizes where a part ends, the file and its digest are
// those of the whole bytes.
TEST_F(TobFileJobTest, StepsOfAnyLengthGiveTheWholeFileAndItsDigest)
{
    const _dword stage = 256 * 1024;
    TobFileJob job;
    for (_dword size : {1u, 2u, 63u, 64u, 65u, 120u, stage - 1, stage, stage + 1, stage + 64, 2 * stage,
                        3 * stage + 100})
    {
        SCOPED_TRACE(size);
        const std::string bytes = HalfPackable(size, size);
        Fill(job, Packed(bytes, Compression::_METHOD_ZIP), DigestOf(bytes), L"steps.bin");
        job.Start();
        ASSERT_TRUE(WaitDone(job));
        EXPECT_EQ(job.mResult, TobFileJob::_RESULT_SAVED);
        EXPECT_TRUE(job.mFound.Equals(DigestOf(bytes)));
        EXPECT_EQ(job.mDeclared, size);
        job.Finish();
        EXPECT_TRUE(ReadBytes(At(L"steps.bin")) == bytes);
        EXPECT_TRUE(Temporaries().empty());
    }
}

// A name that opens a file of another name (a short name of a long one)
// writes nothing, whichever way the block is taken; the file's own name in
// another case is the file itself.
TEST_F(TobFileJobTest, AShortNameOfAnotherFileIsRefusedAndNothingIsWritten)
{
    const std::string bytes = HalfPackable(300000, 9);
    WriteBytes(At(L"QQGameProcMsgHelper.dll"), "the hall's library");
    const std::wstring alias = ShortNameOf(At(L"QQGameProcMsgHelper.dll"));
    ASSERT_FALSE(alias.empty()) << "no short name";
    struct Case
    {
        const char* what;
        std::string packed;
    };
    const Case cases[] = {
        {"zlib, in steps", Packed(bytes, Compression::_METHOD_ZIP)},
        {"lzma, whole", Packed(bytes, Compression::_METHOD_LZMA)},
        {"plain", bytes},
    };
    TobFileJob job;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fill(job, c.packed, DigestOf(bytes), alias.c_str());
        job.Start();
        ASSERT_TRUE(WaitDone(job));
        EXPECT_EQ(job.mResult, TobFileJob::_RESULT_NAME_REFUSED);
        job.Finish();
        EXPECT_EQ(ReadBytes(At(L"QQGameProcMsgHelper.dll")), "the hall's library");
        EXPECT_EQ(Entries(), std::vector<std::wstring>{L"QQGameProcMsgHelper.dll"});
    }
    Fill(job, bytes, DigestOf(bytes), L"qqgameprocmsghelper.DLL");
    job.Start();
    ASSERT_TRUE(WaitDone(job));
    EXPECT_EQ(job.mResult, TobFileJob::_RESULT_SAVED);
    job.Finish();
    EXPECT_TRUE(ReadBytes(At(L"QQGameProcMsgHelper.dll")) == bytes);
}

// A file that fails its checks leaves the copy already under its name as it
// was, and nothing beside it.
TEST_F(TobFileJobTest, AStreamedFileThatFailsLeavesTheOldFileAndNoTemporaryFile)
{
    const std::string bytes = HalfPackable(700000, 5);
    std::string cut = Packed(bytes, Compression::_METHOD_ZIP);
    cut.resize(cut.size() * 2 / 3);
    std::string corrupt = Packed(bytes, Compression::_METHOD_ZIP);
    corrupt[corrupt.size() - 40] ^= 0x55;
    // A block that states half its size: unpacking stops at what it states.
    std::string understated = Packed(bytes, Compression::_METHOD_ZIP);
    const unsigned half = (unsigned) bytes.size() / 2;
    for (int i = 0; i < 4; i++)
        understated[16 + i] = (char) (half >> (8 * i));
    struct Case
    {
        const char*        what;
        std::string        packed;
        Hash128            digest;
        TobFileJob::Result result;
    };
    const Case cases[] = {
        {"wrong digest", Packed(bytes, Compression::_METHOD_ZIP), DigestOf(bytes + "x"),
         TobFileJob::_RESULT_WRONG_DIGEST},
        {"stream cut short", cut, DigestOf(bytes), TobFileJob::_RESULT_NOT_UNPACKED},
        {"corrupt tail", corrupt, DigestOf(bytes), TobFileJob::_RESULT_NOT_UNPACKED},
        {"understates its size", understated, DigestOf(bytes.substr(0, half)), TobFileJob::_RESULT_NOT_UNPACKED},
    };
    TobFileJob job;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteBytes(At(L"old.bin"), "the old copy");
        Fill(job, c.packed, c.digest, L"old.bin");
        job.Start();
        ASSERT_TRUE(WaitDone(job));
        EXPECT_EQ(job.mResult, c.result);
        job.Finish();
        EXPECT_EQ(ReadBytes(At(L"old.bin")), "the old copy");
        EXPECT_EQ(Entries(), std::vector<std::wstring>{L"old.bin"});
    }
}

TEST_F(TobFileJobTest, AJobStoppedWhileItRunsLeavesTheFileWholeOrAbsentAndNoThread)
{
    const std::string bytes = HalfPackable(12u << 20, 3);
    const std::string packed = Packed(bytes, Compression::_METHOD_ZIP);
    const Hash128 digest = DigestOf(bytes);
    int threads = ThreadsOfProcess();
    TobFileJob job;
    // From at once to well into the work (unpacking alone takes tens of
    // milliseconds).
    for (DWORD wait : {0u, 2u, 10u, 40u, 120u})
    {
        SCOPED_TRACE(wait);
        DeleteFileW(At(L"data.bin").c_str());
        Fill(job, packed, digest, L"data.bin");
        job.Start();
        Sleep(wait);
        job.Stop();
        EXPECT_FALSE(job.IsBusy());
        EXPECT_EQ(job.mPacked.GetSize(), 0u);
        if (job.mResult == TobFileJob::_RESULT_SAVED)
        {
            EXPECT_TRUE(ReadBytes(At(L"data.bin")) == bytes);
        }
        else
        {
            EXPECT_EQ(job.mResult, TobFileJob::_RESULT_CANCELLED);
            EXPECT_FALSE(PathExists(At(L"data.bin")));
        }
        // Only the file, never a temporary one beside it.
        std::vector<std::wstring> names = Entries();
        EXPECT_LE(names.size(), 1u);
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadsOfProcess() <= threads; }));

    // The job runs again after a stop.
    Fill(job, packed, digest, L"again.bin");
    job.Start();
    ASSERT_TRUE(WaitDone(job));
    EXPECT_EQ(job.mResult, TobFileJob::_RESULT_SAVED);
    job.Finish();
    EXPECT_TRUE(ReadBytes(At(L"again.bin")) == bytes);
}

// One thread and its events a file, over many files: whether each job ends
// in its result or in a stop, nothing of it stays behind.
TEST_F(TobFileJobTest, ManyJobsLeaveThreadsHandlesAndHeapAsTheyWere)
{
    const std::string bytes = HalfPackable(256u << 10, 4);
    const std::string packed = Packed(bytes, Compression::_METHOD_ZIP);
    const Hash128 digest = DigestOf(bytes);
    TobFileJob job;
    // A first round, so that what is made once (the block, the C library's
    // thread data) is in place before counting.
    Fill(job, packed, digest, L"warm.bin");
    job.Start();
    ASSERT_TRUE(WaitDone(job));
    job.Finish();

    int threads = ThreadsOfProcess();
    int handles = HandleCounts::CountKernelHandles();
    HeapUse heap = HeapUse::Measure();
    for (int i = 0; i < 60; i++)
    {
        Fill(job, packed, digest, i % 2 == 0 ? L"kept.bin" : L"stopped.bin");
        job.Start();
        if (i % 2 == 0)
        {
            ASSERT_TRUE(WaitDone(job));
            EXPECT_EQ(job.mResult, TobFileJob::_RESULT_SAVED);
            job.Finish();
        }
        else
        {
            job.Stop();
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadsOfProcess() <= threads; }));
    EXPECT_LE(HandleCounts::CountKernelHandles(), handles + 4);
    EXPECT_LT(HeapUse::Measure().mBlocks, heap.mBlocks + 20);
}

// Writes bytes into a view in pieces, as a download would, with a pause now
// and then so that the reader catches up and waits.
void Feed(WebRangeView& view, const std::string& bytes, size_t from, size_t to, size_t piece = 7000)
{
    for (size_t at = from; at < to; at += piece)
    {
        size_t count = to - at < piece ? to - at : piece;
        EXPECT_TRUE(view.Write((_dword) at, bytes.data() + at, (_dword) count));
        if (at / piece % 8 == 0)
            Sleep(1);
    }
}

// A block taken as it arrives gives the file only once its range is in: a
// zlib or LZMA block unpacked in steps, plain data written as it is (also a
// range shorter than a block header).
TEST_F(TobFileJobTest, AJobOnItsViewTakesTheBlockAsItComesAndSavesItOnceTheRangeIsIn)
{
    const std::string text = HalfPackable(900000, 11);
    const std::string tiny = "tiny file";
    struct Case
    {
        const char*  what;
        std::string  block;
        std::string  file;
    };
    const Case cases[] = {
        {"zlib", Packed(text, Compression::_METHOD_ZIP), text},
        {"plain", text, text},
        {"plain, shorter than a block header", tiny, tiny},
        {"LZMA", Packed(text.substr(0, 200000), Compression::_METHOD_LZMA), text.substr(0, 200000)},
    };
    TobFileJob job;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        DeleteFileW(At(L"view.bin").c_str());
        FillView(job, (_dword) c.block.size(), DigestOf(c.file), L"view.bin");
        job.StartFromView();
        EXPECT_TRUE(job.IsFromView());
        std::thread feeder([&] { Feed(job.mView, c.block, 0, c.block.size() - 1); });
        feeder.join();
        // Every byte but the last, taken, and the job waits for more: no
        // verdict, no file.
        ASSERT_TRUE(WaitUntil([&] { return job.mView.IsReaderWaiting(); }));
        EXPECT_FALSE(job.IsDone());
        EXPECT_FALSE(PathExists(At(L"view.bin")));
        Feed(job.mView, c.block, c.block.size() - 1, c.block.size());
        job.mView.End(true);
        ASSERT_TRUE(WaitDone(job));
        EXPECT_EQ(job.mResult, TobFileJob::_RESULT_SAVED);
        job.Finish();
        EXPECT_TRUE(ReadBytes(At(L"view.bin")) == c.file);
        EXPECT_TRUE(Temporaries().empty());
    }
}

// A compressed block's file is being written while its range still
// arrives: the temporary file grows before the last byte comes, and the
// memory told for an LZMA block covers its dictionary meanwhile.
TEST_F(TobFileJobTest, AJobOnItsViewWritesAPackedFileBeforeItsLastByteComes)
{
    const std::string text = HalfPackable(2000000, 14);
    struct Case
    {
        const char* what;
        _dword      method;
    };
    const Case cases[] = {
        {"zlib", Compression::_METHOD_ZIP},
        {"LZMA", Compression::_METHOD_LZMA},
    };
    TobFileJob job;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string block = Packed(text, c.method);
        DeleteFileW(At(L"early.bin").c_str());
        FillView(job, (_dword) block.size(), DigestOf(text), L"early.bin");
        job.StartFromView();
        Feed(job.mView, block, 0, block.size() - 1);
        auto written = [&] {
            for (const std::wstring& name : Temporaries())
            {
                WIN32_FILE_ATTRIBUTE_DATA data;
                if (GetFileAttributesExW(At(name).c_str(), GetFileExInfoStandard, &data) &&
                    data.nFileSizeLow > 0)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(WaitUntil(written, 30000));
        EXPECT_FALSE(job.IsDone());
        if (c.method == Compression::_METHOD_LZMA)
        {
            EXPECT_GE(job.HeldBytes(), (_qword) block.size() + text.size());
        }
        Feed(job.mView, block, block.size() - 1, block.size());
        job.mView.End(true);
        ASSERT_TRUE(WaitDone(job));
        EXPECT_EQ(job.mResult, TobFileJob::_RESULT_SAVED);
        job.Finish();
        EXPECT_TRUE(ReadBytes(At(L"early.bin")) == text);
        EXPECT_TRUE(Temporaries().empty());
    }
}

// A block whose range fails, or whose bytes fail their checks, leaves the
// copy under its name as it was and nothing beside it; a range that begins
// again (a redirect) is taken again from its start.
TEST_F(TobFileJobTest, AJobOnItsViewTellsTheRangesFailureFromTheBlocksAndTakesARestartedRange)
{
    const std::string text = HalfPackable(600000, 12);
    const std::string packed = Packed(text, Compression::_METHOD_ZIP);
    std::string corrupt = packed;
    corrupt[corrupt.size() / 2] ^= 0x55;
    const std::string lzma = Packed(text, Compression::_METHOD_LZMA);
    // An LZMA stream begins with a zero byte.
    std::string lzmaCorrupt = lzma;
    lzmaCorrupt[Compression::_HEADER_SIZE] = (char) 0x80;
    struct Case
    {
        const char*        what;
        std::string        block;
        Hash128            digest;
        bool               fails;       // the range gives up after half its bytes
        _dword             largest;
        TobFileJob::Result result;
    };
    const Case cases[] = {
        {"range fails", packed, DigestOf(text), true, 64u << 20, TobFileJob::_RESULT_NOT_FETCHED},
        {"corrupt block", corrupt, DigestOf(text), false, 64u << 20, TobFileJob::_RESULT_NOT_UNPACKED},
        {"block ends short", packed.substr(0, packed.size() * 2 / 3), DigestOf(text), false, 64u << 20,
         TobFileJob::_RESULT_NOT_UNPACKED},
        {"wrong digest", packed, DigestOf(text + "x"), false, 64u << 20, TobFileJob::_RESULT_WRONG_DIGEST},
        {"too large", packed, DigestOf(text), false, 1000, TobFileJob::_RESULT_TOO_LARGE},
        {"plain, range fails", text, DigestOf(text), true, 64u << 20, TobFileJob::_RESULT_NOT_FETCHED},
        {"LZMA, range fails", lzma, DigestOf(text), true, 64u << 20, TobFileJob::_RESULT_NOT_FETCHED},
        {"LZMA, corrupt block", lzmaCorrupt, DigestOf(text), false, 64u << 20, TobFileJob::_RESULT_NOT_UNPACKED},
        {"LZMA, block ends short", lzma.substr(0, lzma.size() * 2 / 3), DigestOf(text), false, 64u << 20,
         TobFileJob::_RESULT_NOT_UNPACKED},
        {"LZMA, wrong digest", lzma, DigestOf(text + "x"), false, 64u << 20, TobFileJob::_RESULT_WRONG_DIGEST},
        {"LZMA, too large", lzma, DigestOf(text), false, (_dword) text.size() - 1, TobFileJob::_RESULT_TOO_LARGE},
    };
    TobFileJob job;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteBytes(At(L"old.bin"), "the old copy");
        FillView(job, (_dword) c.block.size(), c.digest, L"old.bin", c.largest);
        job.StartFromView();
        Feed(job.mView, c.block, 0, c.fails ? c.block.size() / 2 : c.block.size());
        job.mView.End(!c.fails);
        ASSERT_TRUE(WaitDone(job));
        EXPECT_EQ(job.mResult, c.result);
        job.Finish();
        EXPECT_EQ(ReadBytes(At(L"old.bin")), "the old copy");
        EXPECT_EQ(Entries(), std::vector<std::wstring>{L"old.bin"});
    }

    // Half of another answer, then the range from its start.
    std::string other = packed;
    for (size_t i = 30; i < other.size(); i += 97)
        other[i] ^= 0x21;
    FillView(job, (_dword) packed.size(), DigestOf(text), L"restarted.bin");
    job.StartFromView();
    Feed(job.mView, other, 0, other.size() / 2);
    Sleep(20);
    job.mView.Restart();
    Feed(job.mView, packed, 0, packed.size());
    job.mView.End(true);
    ASSERT_TRUE(WaitDone(job));
    EXPECT_EQ(job.mResult, TobFileJob::_RESULT_SAVED);
    job.Finish();
    EXPECT_TRUE(ReadBytes(At(L"restarted.bin")) == text);
    EXPECT_TRUE(Temporaries().empty());
}

// A job waiting for bytes that do not come stops at once, and leaves
// nothing.
TEST_F(TobFileJobTest, AJobWaitingOnItsViewStopsAtOnce)
{
    const std::string text = HalfPackable(300000, 13);
    const std::string packed = Packed(text, Compression::_METHOD_ZIP);
    TobFileJob job;
    for (size_t sent : {(size_t) 0, (size_t) 10, packed.size() / 3})
    {
        SCOPED_TRACE(sent);
        FillView(job, (_dword) packed.size(), DigestOf(text), L"stopped.bin");
        job.StartFromView();
        Feed(job.mView, packed, 0, sent);
        ASSERT_TRUE(WaitUntil([&] { return job.mView.IsReaderWaiting(); }));
        DWORD before = GetTickCount();
        job.Stop();
        // Not stuck behind the reader (a busy machine takes a moment).
        EXPECT_LT(GetTickCount() - before, 20000u);
        EXPECT_FALSE(job.IsBusy());
        EXPECT_EQ(job.mResult, TobFileJob::_RESULT_CANCELLED);
        EXPECT_TRUE(Entries().empty());
        // The range's later bytes find the view cut off.
        EXPECT_FALSE(job.mView.Write((_dword) sent, packed.data() + sent, 1));
    }
}

} // namespace
