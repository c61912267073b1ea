// The whole launcher against a library server that misbehaves: each run
// goes from the portal to the engine while a second thread probes the
// launcher's window (WM_NULL, 500 ms), and the server is mended two
// (simulated) minutes after the launcher has said why it cannot have the
// library. The runs use the
// quick launcher (quick\Tavro3DLauncherBare.exe), whose loader host's clock
// runs five times as fast: its pauses, its wait for a first byte and a
// server's Retry-After pass in a fifth of the time.
#include <gtest/gtest.h>

#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/GameRoad.h"
#include "Platform/FileSystem.h"
#include "Support/WindowProbe.h"
#include "Support/ProcessCounts.h"

using namespace ProgramRun;

namespace
{

// Keep in step with QuickLauncher/WinMain.cpp.
const DWORD _SPEED = 5;
const DWORD _SIMULATED_MINUTE = 60000 / _SPEED;
const char* const _GAME_NAME = "tavropeers";

std::wstring QuickFolder()
{
    return ProgramFolder() + L"\\quick";
}

// The engine package that the loading-screen library fetches, made by the
// packer from the signed engine stand-in (as the road test makes it).
std::string MakeEnginePackage()
{
    SourcesFolder sources(L"tavro-peers-sources");
    WriteUtf8(sources.File(L"data.bin"), std::string(5000, 'd'));
    return sources.PackEngine(L"@extra \"" + sources.File(L"data.bin") + L"\"");
}

// A compressed block ("Zip") of size bytes of zeros, deflated a megabyte at
// a time: a block of a few hundred KB per 256 MB stated.
std::string Bomb(Tavro::_dword size)
{
    // The header of a "Zip" block as the compressor writes it, with the
    // size put in.
    Tavro::MemBuffer sample;
    sample.Attach((void*) "0", 1, true);
    if (!Tavro::Compression::CompressBuffer(sample, Tavro::Compression::_METHOD_ZIP))
        return std::string();
    std::string block((const char*) sample.GetData(), 16);
    block.append((const char*) &size, 4);
    z_stream stream = {};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return std::string();
    std::vector<unsigned char> zeros(1 << 20, 0);
    std::vector<unsigned char> out(1 << 20);
    Tavro::_dword left = size;
    int status = Z_OK;
    do
    {
        Tavro::_dword piece = std::min<Tavro::_dword>(left, (Tavro::_dword) zeros.size());
        left -= piece;
        stream.next_in = zeros.data();
        stream.avail_in = piece;
        do
        {
            stream.next_out = out.data();
            stream.avail_out = (uInt) out.size();
            status = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            block.append((const char*) out.data(), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (left != 0);
    deflateEnd(&stream);
    return status == Z_STREAM_END ? block : std::string();
}

// The library's requests made before the end.
size_t RequestsBefore(const std::vector<DWORD>& times, DWORD end)
{
    size_t count = 0;
    for (DWORD time : times)
        count += (int) (time - end) < 0 ? 1 : 0;
    return count;
}

// The engine's colour at the game window's centre, within the wait; taken
// becomes the moment the launcher's log says it has the library (the log
// is read every 50 ms).
bool WaitForEngine(const LauncherRun& run, HWND game, DWORD waitMs, DWORD& taken)
{
    taken = 0;
    for (DWORD start = GetTickCount(); GetTickCount() - start < waitMs; Sleep(50))
    {
        if (taken == 0 && run.CountStarting(L"[MC] Loader downloaded: ") > 0)
            taken = GetTickCount();
        if (CentreColour(game) == _ENGINE_COLOUR)
            return true;
    }
    return false;
}

// The launcher's level over a stretch: each count's least. Between two tries
// the launcher holds only what it keeps (a try's worker thread, socket and
// body buffer come and go with the try, and the endless body holds up to the
// largest library while it lasts), so the least is the level between tries.
ProcessCounts LevelBetween(ProcessCountsSampler& sampler, DWORD from, DWORD end)
{
    return ProcessCountsSampler::Least(sampler.Between(from, end));
}

// What the failing phase may add to the level the launcher holds between
// tries, from the phase's first half to its second (each half holds at
// least one pause between tries). Measured under Wine over every case, the
// halves' levels were equal to the handle, GDI object, window and thread,
// and within 0.01 MB of private bytes; peaks within a try reach +7 handles,
// +8 GDI objects, +1 thread and, for the endless body, +120 MB. The bounds
// leave room for Wine's own caches and the heap's rounding, and are small
// enough that a buffer of 4 MB, 5 handles or GDI objects, 3 windows or a
// thread kept per try fails them: the phase holds one to three tries.
const size_t _MOST_PRIVATE_GROWTH = 4u << 20;
const int _MOST_HANDLE_GROWTH = 4;
const int _MOST_GDI_GROWTH = 4;
const int _MOST_USER_GROWTH = 2;

void ExpectNoGrowthOverFailingPhase(ProcessCountsSampler& sampler, DWORD from, DWORD end, const char* name)
{
    DWORD middle = from + (end - from) / 2;
    ProcessCounts first = LevelBetween(sampler, from, middle);
    ProcessCounts second = LevelBetween(sampler, middle, end);
    ASSERT_GT(first.mThreads, 0) << name << ": no samples in the phase's first half";
    ASSERT_GT(second.mThreads, 0) << name << ": no samples in the phase's second half";
    EXPECT_LE(second.mPrivateBytes, first.mPrivateBytes + _MOST_PRIVATE_GROWTH) << name;
    EXPECT_LE(second.mHandles, first.mHandles + _MOST_HANDLE_GROWTH) << name;
    EXPECT_LE(second.mGdi, first.mGdi + _MOST_GDI_GROWTH) << name;
    EXPECT_LE(second.mUser, first.mUser + _MOST_USER_GROWTH) << name;
    // Every thread a try starts has ended by the next pause.
    EXPECT_LE(second.mThreads, first.mThreads) << name;
}

// One line of the counts table: the peak private bytes over the run, and
// each count where the library was first asked for and just before the
// launcher is told to exit.
void PrintCounts(ProcessCountsSampler& sampler, DWORD first, DWORD end, const char* name, size_t requests)
{
    std::vector<ProcessCounts> from = sampler.Between(first, end);
    if (from.empty())
        return;
    ProcessCounts most = ProcessCountsSampler::Most(sampler.Samples());
    const ProcessCounts& start = from.front();
    const ProcessCounts& last = from.back();
    std::printf("case | peak private MB | handles | GDI | USER | threads (peak) | library requests\n"
                "%s | %.1f | %d->%d | %d->%d | %d->%d | %d->%d (%d) | %u\n",
                name, most.mPrivateBytes / 1048576.0, start.mHandles, last.mHandles, start.mGdi, last.mGdi,
                start.mUser, last.mUser, start.mThreads, last.mThreads, most.mThreads, (unsigned) requests);
}

class ProgramPeersTest : public ProgramTest
{
protected:
    static void SetUpTestSuite()
    {
        sPackage = MakeEnginePackage();
    }
    static void TearDownTestSuite()
    {
        sPackage.clear();
    }

    static std::string sPackage;
};

std::string ProgramPeersTest::sPackage;

} // namespace

// The misbehaving-server table. Per case: the library's requests in the
// first simulated minute, the text on screen, the time from mending to the
// engine, and the probes; the window answers every probe until the library
// is taken, whatever the server sends. Each case is a test of its own, so
// that CTest runs the table in shards side by side.
namespace
{

typedef TavroTest::HttpResponse Answer;

// 256 MB of zeros in a block of a few hundred KB: more than the largest
// library, refused before any of it is inflated.
const std::string& BombBody()
{
    static const std::string bomb = Bomb(256u * 1024 * 1024);
    return bomb;
}

const std::string& EndlessBody()
{
    static const std::string endless = "x";
    return endless;
}

// A gigabyte of zeros in a block of about a megabyte, planted in the data
// folder as the library before the launcher starts.
const std::string& GigabyteBlock()
{
    static const std::string bomb = Bomb(1u << 30);
    return bomb;
}

// The largest file in the folder (0 when there is none).
ULONGLONG LargestFileIn(const std::wstring& folder)
{
    ULONGLONG largest = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do
    {
        ULONGLONG size = ((ULONGLONG) found.nFileSizeHigh << 32) | found.nFileSizeLow;
        largest = std::max(largest, size);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return largest;
}

// Watches the largest file of a folder, every 50 ms, while it lives.
class FolderWatch
{
public:
    explicit FolderWatch(const std::wstring& folder)
        : mThread([this, folder] {
              while (!mStop)
              {
                  ULONGLONG size = LargestFileIn(folder);
                  if (size > mLargest)
                      mLargest = size;
                  Sleep(50);
              }
          })
    {
    }
    ~FolderWatch()
    {
        mStop = true;
        mThread.join();
    }
    ULONGLONG Largest() const { return mLargest; }

private:
    std::atomic<bool> mStop{false};
    std::atomic<ULONGLONG> mLargest{0};
    std::thread mThread;
};

struct PeerCase
{
    const char*               mName;         // the case's test name
    GamePortal::Answer        mMisbehaviour;
    const wchar_t*            mMessage;      // the text on screen; null: the library loads as it is
    size_t                    mMostFirstMinute;
    // The message shows within this many ms of the first request (0: no
    // bound beyond the log's wait).
    DWORD                     mMessageWithinMs = 0;
    // Planted in the data folder as the library before the run (null: none).
    const std::string* (*mPlanted)() = nullptr;
    // The most that the launcher's private bytes may grow over the failing
    // phase, in MB (0: no bound beyond the level check).
    size_t                    mMostPeakGrowthMB = 0;
};

const std::string* PlantedGigabyte()
{
    return &GigabyteBlock();
}

// The data folder's files stay below this while the launcher checks and
// fetches the library (the library and a planted block are a few MB).
const ULONGLONG _LARGEST_DATA_FILE = 16ull << 20;

const PeerCase kPeerCases[] = {
    {"Bomb", [](Answer& a) { a.sharedBody = &BombBody(); }, L"Loader could not be fetched (too large), contact ", 8},
    {"NotFound", [](Answer& a) { a.status = 404; a.sharedBody = nullptr; },
     L"Loader could not be fetched (HTTP 404), contact ", 8},
    {"Unavailable503RetryAfter50",
     [](Answer& a) { a.status = 503; a.sharedBody = nullptr; a.headers.push_back({"Retry-After", "50"}); },
     L"Loader could not be fetched (HTTP 503), contact ", 2},
    {"Stall", [](Answer& a) { a.stallBeforeMs = 60000; }, L"Loader could not be fetched (no answer), contact ", 8},
    {"EndlessBody", [](Answer& a) { a.sharedBody = &EndlessBody(); a.endless = true; a.noLength = true; },
     L"Loader could not be fetched (too large), contact ", 8},
    {"ResetBeforeBody", [](Answer& a) { a.cutAfter = 0; a.reset = true; },
     L"Loader could not be fetched (cut short), contact ", 8},
    // Each try brings 256 KB and is reset; the next asks for the rest.
    {"ResetEvery256KB", [](Answer& a) { a.cutAfter = 256 * 1024; a.reset = true; }, nullptr, 24},
    // The first try stalls at 99 % until the low-speed limit ends it; the
    // next asks for the last percent.
    {"StallAt99Percent", [](Answer& a) { a.cutAfter = a.sharedBody->size() * 99 / 100; a.stallMidMs = 120000; },
     nullptr, 2},
    {"PlantedGigabyteBlock", [](Answer&) {}, nullptr, 1, 0, &PlantedGigabyte},
    {"StatedBody600MB",
     [](Answer& a) { a.sharedBody = &EndlessBody(); a.endless = true; a.announcedLength = 600ll << 20; },
     L"Loader could not be fetched (too large), contact ", 8, 0, nullptr, 32},
    // The first byte after six seconds: the wait for it grows until it is
    // reached.
    {"SlowFirstByte6s", [](Answer& a) { a.stallBeforeMs = 6000; }, nullptr, 8},
    {"Unavailable503RetryAfter3600",
     [](Answer& a) { a.status = 503; a.sharedBody = nullptr; a.headers.push_back({"Retry-After", "3600"}); },
     L"Loader could not be fetched (HTTP 503), contact ", 1, 30000},
    {"LoginPage", [](Answer& a) { a.status = 302; a.sharedBody = nullptr; a.headers.push_back({"Location", "/login"}); },
     L"Loader did not match its digest, contact ", 8},
    // The honest server, for the counts of a library that loads first time.
    {"GoodServer", [](Answer&) {}, nullptr, 1},
    {"ChunkedAt100KBps", [](Answer& a) { a.chunked = true; a.bytesPerSecond = 100 * 1024; }, nullptr, 1},
    {"CloseDelimitedAt100KBps", [](Answer& a) { a.noLength = true; a.bytesPerSecond = 100 * 1024; }, nullptr, 1},
};

class ProgramPeersCase : public ProgramPeersTest, public ::testing::WithParamInterface<PeerCase>
{
};

} // namespace

TEST_P(ProgramPeersCase, IsPacedExplainedAndLeftForTheEngineOnceMended)
{
    const PeerCase& item = GetParam();
    ASSERT_GT(sPackage.size(), 1132u);
    ASSERT_FALSE(BombBody().empty());
    std::atomic<bool> libraryMended(false);
    GameRoad road("peers", _GAME_NAME, "mclog,noautoupgrade");
    road.mProgramFolder = QuickFolder();
    std::wstring dataFolder = road.DataFolder();
    if (item.mPlanted != nullptr)
    {
        const std::string* planted = item.mPlanted();
        ASSERT_FALSE(planted->empty()) << item.mName;
        CreateDirectoryW(dataFolder.c_str(), nullptr);
        ASSERT_TRUE(Tavro::SaveFile(Tavro::StringPtr((dataFolder + L"\\tavro3d.lod").c_str()), planted->data(),
                                    (Tavro::_dword) planted->size()))
            << item.mName;
    }
    FolderWatch watch(dataFolder);
    // The library misbehaves until mended.
    GamePortal& portal = road.mPortal;
    portal.mLibraryAnswer = [&portal, &libraryMended, &item](TavroTest::HttpResponse& response) {
        response.sharedBody = &portal.mLibrary;
        if (!libraryMended)
            item.mMisbehaviour(response);
    };
    ASSERT_NO_FATAL_FAILURE(portal.Start(
        [](const std::string& base) {
            return "<param name=size value=10><param name=param value=toaurl=" + base + "/game.toa>";
        },
        {{"/login", "<html>Log in</html>"}, {"/game.toa", sPackage}}))
        << item.mName;
    ASSERT_TRUE(road.Start()) << item.mName;
    LauncherRun& run = road.mRun;
    ProcessCountsSampler sampler(run.mProcess.hProcess, run.mProcess.dwProcessId);
    HWND launcher = run.WaitForTopWindow(_LAUNCHER_CLASS);
    ASSERT_NE(nullptr, launcher) << item.mName;
    WindowProbe probe(launcher, 100);
    HWND game = run.WaitForChildWindow(launcher, _GAME_CLASS);
    ASSERT_NE(nullptr, game) << item.mName;
    for (DWORD start = GetTickCount(); portal.LibraryTimes().empty() && GetTickCount() - start < _WAIT_MS;)
        Sleep(50);
    ASSERT_FALSE(portal.LibraryTimes().empty()) << item.mName;
    DWORD first = portal.LibraryTimes()[0];

    std::wstring shown = L"-";
    std::string messageAfter = "-";
    DWORD mended = GetTickCount();
    if (item.mMessage != nullptr)
    {
        ASSERT_TRUE(run.WaitForContaining(L"[MC] " + std::wstring(item.mMessage))) << item.mName;
        DWORD message = GetTickCount();
        if (item.mMessageWithinMs != 0)
        {
            EXPECT_LE(message - first, item.mMessageWithinMs) << item.mName;
        }
        char after[32];
        snprintf(after, sizeof(after), "%.1f", (message - first) / 1000.0);
        messageAfter = after;
        shown = item.mMessage;
        EXPECT_GT(WaitForLitPixelsUnderCentre(game), 20) << item.mName;
        // Mended two simulated minutes after the message.
        DWORD due = message + 2 * _SIMULATED_MINUTE;
        while ((int) (GetTickCount() - due) < 0)
            Sleep(100);
        libraryMended = true;
        mended = GetTickCount();
    }
    DWORD taken = 0;
    bool engine = WaitForEngine(run, game, 2 * _WAIT_MS, taken);
    DWORD toEngine = GetTickCount() - mended;
    EXPECT_TRUE(engine) << item.mName;
    ASSERT_NE(0u, taken) << item.mName;
    // The first simulated minute is over by now in every case that
    // needed mending.
    while ((int) (GetTickCount() - (first + _SIMULATED_MINUTE)) < 0)
        Sleep(100);
    size_t firstMinute = RequestsBefore(portal.LibraryTimes(), first + _SIMULATED_MINUTE);
    EXPECT_LE(firstMinute, item.mMostFirstMinute) << item.mName;
    probe.Stop();
    // The window answers every probe until the library is taken (with a
    // margin for reading the log); what loading the library and
    // starting the engine cost is shown in the table.
    int downloadMisses = probe.Missed(taken - 200);
    EXPECT_EQ(0, downloadMisses) << item.mName << ": " << probe.Missed() << " of " << probe.Sent();
    EXPECT_GT(probe.Sent(), 0) << item.mName;
    char line[512];
    snprintf(line, sizeof(line),
             "%s | %u | %s | %s | %.1f | %.1f | %.1f | %d probes, missed %d before the library was taken, %d after, "
             "%d excused\n",
             item.mName, (unsigned) firstMinute, Narrow(shown).c_str(), messageAfter.c_str(), toEngine / 1000.0,
             (taken - first) / 1000.0, watch.Largest() / 1048576.0, probe.Sent(), downloadMisses,
             probe.Missed() - downloadMisses, probe.Excused());
    std::printf("case | library requests in the first simulated minute | text on screen | message after the first "
                "request (real s) | mending to engine (real s) | first request to library taken (real s) | largest "
                "data file (MB) | probes\n%s",
                line);
    // From the end of the first simulated minute, once the first tries
    // have made what the launcher keeps, to the mend.
    if (item.mMessage != nullptr)
    {
        ASSERT_LT((int) (first + _SIMULATED_MINUTE - mended), 0) << item.mName;
        ExpectNoGrowthOverFailingPhase(sampler, first + _SIMULATED_MINUTE, mended, item.mName);
    }
    if (item.mMostPeakGrowthMB != 0)
    {
        std::vector<ProcessCounts> failing = sampler.Between(first, mended);
        ASSERT_FALSE(failing.empty()) << item.mName;
        size_t growth = ProcessCountsSampler::Most(failing).mPrivateBytes - failing.front().mPrivateBytes;
        EXPECT_LE(growth, item.mMostPeakGrowthMB << 20) << item.mName << ": +" << (growth >> 20) << " MB";
    }
    // Nothing large is written to the data folder, whatever is planted
    // there or served.
    EXPECT_LT(watch.Largest(), _LARGEST_DATA_FILE) << item.mName << ": " << (watch.Largest() >> 20) << " MB";
    PrintCounts(sampler, first, GetTickCount(), item.mName, portal.LibraryTimes().size());
    EXPECT_TRUE(run.Exit()) << item.mName;
    road.ClearDataFolder();
}

INSTANTIATE_TEST_SUITE_P(Peers, ProgramPeersCase, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.mName); });
