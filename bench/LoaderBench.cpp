// The loading-screen library's engine files: a package of eight zlib-packed
// files (about 20 MB) from the test server, fetched by byte ranges,
// decompressed, verified and written through the library's exports driven at
// a 16 ms update pace, the game window's messages handed to the library
// between updates as a host's loop does, on each link of LinkModel.h. Each counted round gives
// two ratios, and each run their overall figure and worst round: the
// library's time, from its creation to its last file in place, over one
// whole plain GET of the package made just before it (the link's floor for
// the package); and the same requests (header, length probe, one range per
// file) made with plain libcurl one after another in the same round, over
// the library's time after its creation. Beside them each round's time from
// the last byte the server sent the library to the last file in place (what
// unpacking and writing add after the link). The LZMA run gives the same
// figures for an LZMA-packed package. The server runs in a process of its own
// (TavroLinkServer, LinkServerProcess.h) and serves every range as a slice
// of the one package. One warm-up round before the counted ones carries what
// the library's first run in a process prepares once.
//
// The library, the packer and the signed engine stand-in lie beside the
// benchmark program (see CMakeLists.txt).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LinkModel.h"
#include "LinkServerProcess.h"
#include "LoadingScreen/LoaderLibrary.h"
#include "PlainDownload.h"
#include "WholeFile.h"

namespace {

const int _DATA_FILES = 7;
// File sizes that make a package of about 20 MB of each kind of data.
const size_t _HALF_PACKABLE_BYTES = 5u * 1024 * 1024;
const size_t _UNPACKABLE_BYTES = 2900u * 1024;
const DWORD _FRAME_MS = 16;

// The goals of the two ratios on a link; 0 where the link has none (the
// ratio is printed for information): the library at most 1.03 times one whole
// GET on every capped link, and plain libcurl's same requests one after
// another at least 1.05 times the library on the broadband and distant links.
struct LoaderGoals
{
    double mWholeGetAtMost;
    double mReplayAtLeast;
};

LoaderGoals GoalsOn(const TavroBench::LinkModel& link)
{
    if (TavroBench::IsLoopback(link))
        return {0, 0};
    if (std::strcmp(link.mName, TavroBench::_MOBILE.mName) == 0)
        return {1.03, 0};
    return {1.03, 1.05};
}

std::string GoalText(const char* bound, double goal)
{
    char text[64];
    if (goal > 0)
        std::snprintf(text, sizeof(text), "goal %s %.2f", bound, goal);
    else
        std::snprintf(text, sizeof(text), "for information");
    return text;
}

using TavroTest::ProgramFolder;

using TavroBench::ReadWhole;
using TavroBench::WriteWhole;

bool RunPacker(const std::wstring& arguments)
{
    std::wstring command = L"\"" + ProgramFolder() + L"\\TavroPacker.exe\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0;
}

// A folder of its own under the temporary folder: the sources of the package
// and, below them, the folder the loader writes into.
struct BenchFolders
{
    std::wstring mSources;
    std::wstring mTarget;
    size_t       mFileBytes = 0;

    BenchFolders()
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        mSources = std::wstring(temp) + L"tavro-loader-bench-" + std::to_wstring(GetCurrentProcessId());
        mTarget = mSources + L"\\data";
        CreateDirectoryW(mSources.c_str(), nullptr);
        CreateDirectoryW(mTarget.c_str(), nullptr);
    }

    bool Written(int file) const
    {
        WIN32_FILE_ATTRIBUTE_DATA data;
        std::wstring path = mTarget + L"\\data" + std::to_wstring(file) + L".bin";
        return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow == mFileBytes;
    }

    // Every data file is in place (a file takes its name only once it is
    // written whole). The last one is looked at first: it is nearly always
    // the last to come.
    bool AllWritten() const
    {
        if (!Written(_DATA_FILES - 1))
            return false;
        for (int i = 0; i < _DATA_FILES - 1; i++) {
            if (!Written(i))
                return false;
        }
        return true;
    }

    void ClearTarget() const
    {
        DeleteFileW((mTarget + L"\\game.tob").c_str());
        for (int i = 0; i < _DATA_FILES; i++)
            DeleteFileW((mTarget + L"\\data" + std::to_wstring(i) + L".bin").c_str());
    }
};

// The data of the files: four random bits a byte (zlib packs it to a little
// more than half), or random bytes (stored as they are).
enum DataKind { _HALF_PACKABLE = 0, _UNPACKABLE = 1 };

size_t StopAtBody(char*, size_t, size_t, void*)
{
    return 0;
}

// The same requests with plain libcurl, one after another: the ranges on one
// kept handle into bodies sized up front, the length probe on a fresh handle
// given up at its first body bytes, as the loader does, each waited for with
// select (PlainLoop). The floor of those requests on this machine, with
// nothing done to the bytes.
bool PlainReplay(const std::string& url, const std::vector<std::string>& ranges)
{
    TavroBench::PlainLoop loop;
    CURL* kept = curl_easy_init();
    curl_easy_setopt(kept, CURLOPT_URL, url.c_str());
    curl_easy_setopt(kept, CURLOPT_BUFFERSIZE, TavroBench::_RECEIVE_BLOCK);
    curl_easy_setopt(kept, CURLOPT_HEADERFUNCTION, &TavroBench::PlainHeader);
    curl_easy_setopt(kept, CURLOPT_WRITEFUNCTION, &TavroBench::PlainWrite);
    bool complete = true;
    for (const std::string& range : ranges)
    {
        if (range.empty())
        {
            TavroBench::PlainLoop fresh;
            CURL* probe = curl_easy_init();
            curl_easy_setopt(probe, CURLOPT_URL, url.c_str());
            curl_easy_setopt(probe, CURLOPT_WRITEFUNCTION, &StopAtBody);
            CURLcode result = fresh.Perform(probe);
            complete = complete && (result == CURLE_OK || result == CURLE_WRITE_ERROR);
            curl_easy_cleanup(probe);
            continue;
        }
        std::string body;
        curl_easy_setopt(kept, CURLOPT_HEADERDATA, &body);
        curl_easy_setopt(kept, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(kept, CURLOPT_RANGE, range.compare(0, 6, "bytes=") == 0 ? range.c_str() + 6 : range.c_str());
        complete = loop.Perform(kept) == CURLE_OK && complete;
    }
    curl_easy_cleanup(kept);
    return complete;
}

// The package of a packing method and kind of data, made once per run of the
// program (packing with LZMA takes about a minute) and served to every link.
const std::string* MakePackage(BenchFolders& folders, const wchar_t* method, DataKind kind)
{
    static std::map<std::wstring, std::string> packages;
    std::wstring key = std::wstring(method) + (kind == _HALF_PACKABLE ? L"-half" : L"-unpackable");
    auto found = packages.find(key);
    if (found != packages.end())
        return &found->second;
    std::mt19937 random(1234);
    std::wstring entries = L"\"game.tob=" + ProgramFolder() + L"\\engine-signed.tob\"";
    for (int i = 0; i < _DATA_FILES; i++)
    {
        std::string bytes(folders.mFileBytes, 0);
        for (char& c : bytes)
            c = kind == _HALF_PACKABLE ? (char) ('a' + (random() & 15)) : (char) random();
        std::wstring path = folders.mSources + L"\\data" + std::to_wstring(i) + L".bin";
        WriteWhole(path, bytes);
        entries += L" \"" + path + L"\"";
    }
    std::wstring packagePath = folders.mSources + L"\\" + key + L".toa";
    if (!RunPacker(L"\"" + packagePath + L"\" --method " + method + L" " + entries))
        return nullptr;
    return &(packages[key] = ReadWhole(packagePath));
}

// The library's exports and the window it is created on.
struct LoaderLibrary : LoaderTest::LoaderLibrary
{
    HWND mWindow = nullptr;

    bool Load()
    {
        if (mModule == nullptr)
            return false;
        mWindow = LoaderTest::MakeHostWindow();
        return true;
    }

    ~LoaderLibrary()
    {
        if (mWindow != nullptr)
            DestroyWindow(mWindow);
    }
};

// One round's times in seconds: the whole GET (0 when not made), the
// library's creation, the loader from its creation to its last file, the
// replay of its requests, and from the last byte the server sent the loader
// to the last file in place; where the library's start goes, as the server
// saw it: from the setup to the header's request, and from the header's last
// byte to the first file's request.
struct LoaderRound
{
    double mWholeGet = 0;
    double mCreate = 0;
    double mLoader = 0;
    double mReplay = 0;
    double mLastByteToFiles = 0;
    double mSetupToHeader = 0;
    double mHeaderToFirstFile = 0;
    bool   mComplete = false;

    // From the library's creation to its last file in place.
    double Library() const { return mCreate + mLoader; }
    double OverWholeGet() const { return mWholeGet > 0 ? Library() / mWholeGet : 0; }
    double ReplayOver() const { return mLoader > 0 ? mReplay / mLoader : 0; }
};

// One loader run over the package and the replay of its requests; with
// wholeGet, one whole GET of the package first, on the same server and line,
// which is idle before it (the last round's replay is over) and after it
// (every byte of it came), and outside the library's time.
LoaderRound RunLoaderRound(LoaderLibrary& library, BenchFolders& folders, TavroBench::LinkServerProcess& server,
                           const std::string& package, bool wholeGet)
{
    LoaderRound round;
    std::string url = server.Url("/game.toa");
    std::wstring wideUrl = server.WideUrl("/game.toa");
    LARGE_INTEGER t0, t1, t2, t3, t4;
    if (wholeGet)
    {
        std::string plain;
        QueryPerformanceCounter(&t0);
        CURLcode result = TavroBench::PlainGet(url, plain);
        QueryPerformanceCounter(&t1);
        round.mWholeGet = TavroBench::Seconds(t0, t1);
        if (result != CURLE_OK || plain != package)
            return round;
    }

    // Every file is missing, so every one is fetched; the run ends once the
    // last file is written (saves replace the file whole), before the engine
    // module is checked and loaded.
    folders.ClearTarget();
    server.ClearRequests();
    QueryPerformanceCounter(&t0);
    library.mCreate(library.mWindow, L"", L"", L"", 1);
    QueryPerformanceCounter(&t1);
    library.mSetup(L"toaurl", wideUrl.c_str());
    // The files are written by the library's own threads: a watcher looks
    // for the end every millisecond, so that the run's time is neither
    // rounded up to the next frame nor made to include what an update does
    // after the last file (the engine's check and load).
    std::atomic<bool> written(false);
    std::thread watcher([&] {
        DWORD start = GetTickCount();
        while (!folders.AllWritten() && GetTickCount() - start < 600000)
            Sleep(1);
        QueryPerformanceCounter(&t2);
        written = true;
    });
    DWORD frameStart = GetTickCount();
    while (!written)
    {
        library.mUpdate(library.mWindow, _FRAME_MS);
        DWORD spent = GetTickCount() - frameStart;
        library.ServeMessages(library.mWindow, spent < _FRAME_MS ? _FRAME_MS - spent : 0);
        frameStart = GetTickCount();
    }
    watcher.join();
    bool complete = folders.AllWritten();
    // The engine follows in the same or the next frame.
    for (int frame = 0; frame < 10 && library.mProgress() < 0.4f; frame++)
        library.mUpdate(library.mWindow, _FRAME_MS);
    complete = complete && library.mProgress() >= 0.4f;
    library.mDelete(library.mWindow);
    std::vector<std::string> made = server.Requests();
    std::vector<TavroBench::LinkEvent> events = server.Since();
    for (size_t i = 0; i + 2 < events.size(); i++)
    {
        // The header's request, its answer, then the first file's request.
        if (i == 0 && !events[0].mSent && events[1].mSent && !events[2].mSent)
        {
            LARGE_INTEGER asked, sent, next;
            asked.QuadPart = events[0].mCounter;
            sent.QuadPart = events[1].mCounter;
            next.QuadPart = events[2].mCounter;
            round.mSetupToHeader = TavroBench::Seconds(t1, asked);
            round.mHeaderToFirstFile = TavroBench::Seconds(sent, next);
        }
    }
    LARGE_INTEGER lastByte;
    lastByte.QuadPart = server.LastByte();
    QueryPerformanceCounter(&t3);
    complete = PlainReplay(url, made) && complete;
    QueryPerformanceCounter(&t4);
    round.mCreate = TavroBench::Seconds(t0, t1);
    round.mLoader = TavroBench::Seconds(t1, t2);
    round.mReplay = TavroBench::Seconds(t3, t4);
    round.mLastByteToFiles = lastByte.QuadPart != 0 ? TavroBench::Seconds(lastByte, t2) : 0;
    round.mComplete = complete && lastByte.QuadPart != 0;
    return round;
}

void PrintRound(const char* label, const TavroBench::LinkModel& link, const LoaderRound& round)
{
    LoaderGoals goals = GoalsOn(link);
    std::printf("  %s (%s):", label, link.mName);
    if (round.mWholeGet > 0)
        std::printf(" the library over one whole GET %.3f (%.0f ms against the GET's %.0f ms; %s)\n   ",
                    round.OverWholeGet(), round.Library() * 1e3, round.mWholeGet * 1e3,
                    GoalText("at most", goals.mWholeGetAtMost).c_str());
    std::printf(" plain libcurl's same requests one after another over the library %.3f (%.0f ms against the "
                "library's %.0f ms after its creation; %s); last byte to the last file in place %.0f ms\n",
                round.ReplayOver(), round.mReplay * 1e3, round.mLoader * 1e3,
                GoalText("at least", goals.mReplayAtLeast).c_str(), round.mLastByteToFiles * 1e3);
    std::printf("    the header asked %.1f ms after the setup, the first file %.1f ms after the header's last byte\n",
                round.mSetupToHeader * 1e3, round.mHeaderToFirstFile * 1e3);
}

// The counted rounds' sums and their worst rounds.
struct LoaderTotals
{
    LoaderRound         mSum;
    int                 mRounds = 0;
    double              mWorstOverWholeGet = 0;
    double              mWorstReplayOver = 0;
    std::vector<double> mLastByteToFiles;

    void Add(const LoaderRound& round)
    {
        mSum.mWholeGet += round.mWholeGet;
        mSum.mCreate += round.mCreate;
        mSum.mLoader += round.mLoader;
        mSum.mReplay += round.mReplay;
        mWorstOverWholeGet = std::max(mWorstOverWholeGet, round.OverWholeGet());
        mWorstReplayOver = mRounds == 0 ? round.ReplayOver() : std::min(mWorstReplayOver, round.ReplayOver());
        mLastByteToFiles.push_back(round.mLastByteToFiles);
        mRounds++;
    }
    // Milliseconds a round.
    double PerRound(double seconds) const { return mRounds > 0 ? seconds / mRounds * 1e3 : 0; }
};

// The two ratios over the counted rounds (their sums of times) and their
// worst rounds, with the goals of the link.
void PrintRatios(benchmark::State& state, const TavroBench::LinkModel& link, const LoaderTotals& totals)
{
    LoaderGoals goals = GoalsOn(link);
    const LoaderRound& sum = totals.mSum;
    state.counters["library_over_whole_get"] = sum.OverWholeGet();
    state.counters["library_over_whole_get_worst_round"] = totals.mWorstOverWholeGet;
    state.counters["ratio"] = sum.ReplayOver();
    state.counters["ratio_worst_round"] = totals.mWorstReplayOver;
    state.counters["create_ms"] = totals.PerRound(sum.mCreate);
    std::printf("  the library over one whole GET: %.3f, worst round %.3f (%.0f ms against the GET's %.0f ms a round, "
                "the library's creation %.0f ms of it; %s)\n",
                sum.OverWholeGet(), totals.mWorstOverWholeGet, totals.PerRound(sum.Library()),
                totals.PerRound(sum.mWholeGet), totals.PerRound(sum.mCreate),
                GoalText("at most", goals.mWholeGetAtMost).c_str());
    std::printf("  plain libcurl's same requests one after another over the library: %.3f, worst round %.3f (%.0f ms "
                "against the library's %.0f ms a round after its creation; %s)\n",
                sum.ReplayOver(), totals.mWorstReplayOver, totals.PerRound(sum.mReplay),
                totals.PerRound(sum.mLoader), GoalText("at least", goals.mReplayAtLeast).c_str());
}

// From the last byte to the last file in place; the whole GET beside the
// line's floor for the package (near it when nothing else used the line);
// on loopback libcurl's default settings.
void PrintInformation(benchmark::State& state, const TavroBench::LinkModel& link, const LoaderTotals& totals,
                      const std::string& package, const std::string& url)
{
    std::vector<double> tails = totals.mLastByteToFiles;
    std::sort(tails.begin(), tails.end());
    double medianTail = tails.empty() ? 0 : tails[tails.size() / 2];
    double worstTail = tails.empty() ? 0 : tails.back();
    state.counters["last_byte_to_files_ms"] = medianTail * 1e3;
    state.counters["package_MB"] = double(package.size()) / 1e6;
    std::printf("  from the last byte the server sent to the last file in place: median %.0f ms, longest %.0f ms\n",
                medianTail * 1e3, worstTail * 1e3);
    double wholeGet = totals.PerRound(totals.mSum.mWholeGet);
    if (!TavroBench::IsLoopback(link))
    {
        double floor = link.mFirstByteMs + double(package.size()) / link.mBytesPerSecond * 1e3;
        std::printf("  information: one whole GET %.0f ms a round, the line's floor %.0f ms (%d ms before the first "
                    "byte, the package at %.1f MB/s)\n",
                    wholeGet, floor, link.mFirstByteMs, link.mBytesPerSecond / 1e6);
        return;
    }
    double defaultSeconds = TavroBench::DefaultGetSeconds(url, package.size());
    double defaultRate = defaultSeconds > 0 ? double(package.size()) / defaultSeconds / 1e6 : 0;
    double plainRate = wholeGet > 0 ? double(package.size()) / wholeGet / 1e3 : 0;
    state.counters["plain_MBps"] = plainRate;
    state.counters["default_plain_MBps"] = defaultRate;
    std::printf("  information: one whole GET %.0f ms a round, %.1f MB/s; libcurl's default settings %.1f MB/s\n",
                wholeGet, plainRate, defaultRate);
}

void RunLoaderAgainstPlainCurl(benchmark::State& state, const wchar_t* method, const TavroBench::LinkModel& link)
{
    BenchFolders folders;
    DataKind kind = (DataKind) state.range(0);
    folders.mFileBytes = kind == _HALF_PACKABLE ? _HALF_PACKABLE_BYTES : _UNPACKABLE_BYTES;
    static const std::string* package;
    package = MakePackage(folders, method, kind);
    if (package == nullptr)
    {
        state.SkipWithError("the packer failed");
        return;
    }

    // The server runs in a process of its own and on cores of its own when
    // the benchmark was given some, as a real server does, so that it does
    // not compete with the library's unpacking. Ranges are served as slices
    // of the one package.
    TavroBench::LinkServerProcess server;
    if (!server.Start(*package, link, true))
    {
        state.SkipWithError("the test server did not start");
        return;
    }
    LoaderLibrary library;
    if (!library.Load())
    {
        state.SkipWithError("the loading-screen library is missing");
        return;
    }
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(folders.mTarget.c_str());

    // The first run of the library in a process also prepares what stays
    // for later runs (the store of root certificates among it): a warm-up
    // round that is not counted.
    LoaderRound warmUp = RunLoaderRound(library, folders, server, *package, false);
    bool complete = warmUp.mComplete;
    PrintRound("warm-up round, not counted", link, warmUp);

    LoaderTotals totals;
    for (auto _ : state)
    {
        LoaderRound round = RunLoaderRound(library, folders, server, *package, true);
        complete = complete && round.mComplete;
        PrintRound("round", link, round);
        totals.Add(round);
        state.SetIterationTime(round.Library());
    }
    SetCurrentDirectoryW(previous);
    if (!complete)
    {
        state.SkipWithError("a run did not deliver the whole package");
        return;
    }
    std::fflush(stdout);
    std::printf("Loader (%s; %ls, %ls data, package %.1f MB; %d counted rounds after a warm-up round; the library "
                "timed from its creation to its last file in place):\n",
                link.mName, method, kind == _HALF_PACKABLE ? L"half-packable" : L"unpackable",
                double(package->size()) / 1e6, (int) state.iterations());
    PrintRatios(state, link, totals);
    PrintInformation(state, link, totals, *package, server.Url("/game.toa"));
}

void BM_LoaderZlibPackageAgainstPlainCurl(benchmark::State& state, const TavroBench::LinkModel& link)
{
    RunLoaderAgainstPlainCurl(state, L"zip", link);
}

void BM_LoaderLzmaPackageAgainstPlainCurl(benchmark::State& state, const TavroBench::LinkModel& link)
{
    RunLoaderAgainstPlainCurl(state, L"lzma", link);
}

// Beside the links of every download benchmark, the distant one, where the
// round trips between ranges weigh most.
const int sLoaderZlibPackageAgainstPlainCurlRuns = TavroBench::RegisterOnLinks(
    "BM_LoaderZlibPackageAgainstPlainCurl", BM_LoaderZlibPackageAgainstPlainCurl, {_HALF_PACKABLE, _UNPACKABLE},
    {&TavroBench::_LOOPBACK, &TavroBench::_BROADBAND, &TavroBench::_MOBILE, &TavroBench::_DISTANT});

// Packing takes about a minute (the coder runs at its strongest level), once
// for the four links.
const int sLoaderLzmaPackageAgainstPlainCurlRuns = TavroBench::RegisterOnLinks(
    "BM_LoaderLzmaPackageAgainstPlainCurl", BM_LoaderLzmaPackageAgainstPlainCurl, {_HALF_PACKABLE},
    {&TavroBench::_LOOPBACK, &TavroBench::_BROADBAND, &TavroBench::_MOBILE, &TavroBench::_DISTANT});

} // namespace
