// The resource downloader: a manifest of resources fetched in 64 KB chunks
// from the benchmarks' server, in a process of its own as a real server is
// (TavroLinkServer, LinkServerProcess.h), every resource checked against its MD5-variant
// digest and stored into a hashed pack through the resource manager, on each
// link of LinkModel.h (a 100 MB pack on loopback, a smaller one on the capped
// links, where each chunk's request waits for the link's first byte). The
// reference replays, in the same round, the very requests the downloader
// made (the server's log of their ranges, in their order) with plain libcurl
// on as many kept connections as the downloader has, each taking the next
// request when its last one ends and waiting for it with select as
// WebTransfer does (curl_easy_perform's own wait, a round of Winsock events,
// costs a few milliseconds a request under Wine), the bytes copied into one
// block sized up front and nothing else done to them. Each round prints the
// ratio (resource downloader / the replay), both request counts and both
// connection counts; it should stay at 0.98 or above, after one warm-up
// round that is not counted. Under each round the server's view of both
// sides, from its log: the idle time on a connection from one answer's last
// byte to the next request, and the time before the first request and after
// the last byte. The links' lines are shared by all connections. The argument is the
// number of web downloaders (connections). On loopback one whole GET of the
// pack is timed beside it, and libcurl's default settings once, for
// information.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LinkModel.h"
#include "LinkServerProcess.h"
#include "PlainDownload.h"
#include "Common/Md5.h"
#include "Common/TextReader.h"
#include "Storage/Download/DownloadTask.h"
#include "Storage/Archive/IDataArchive.h"
#include "Storage/Download/ResourceDownloader.h"
#include "Storage/ResourceManager.h"
#include "Storage/ResourceManifest.h"

using namespace Tavro;

namespace
{

const size_t _LOOPBACK_PACK_BYTES = 100u * 1024 * 1024;
// On a capped link: what it carries in this time (the requests' first-byte
// waits come on top: four to five seconds a round on both links).
const double _LINK_SECONDS = 1.5;
// How long the server may take to note the last answer in its log after a
// side is done (untimed).
const int _ANSWER_NOTE_MS = 500;

// Resources of mixed sizes laid end to end over the pack.
struct Layout
{
    std::string              mPack;
    std::vector<std::wstring> mNames;
    std::vector<_dword>      mOffsets;
    std::vector<_dword>      mLengths;
    std::string              mToc;
};

std::string Word(uint32_t value)
{
    return std::string((const char*) &value, 4);
}

// The layout of a pack of the given size, made once per size.
const Layout& GetLayout(size_t packBytes)
{
    static std::map<size_t, Layout> layouts;
    Layout& layout = layouts[packBytes];
    if (!layout.mPack.empty())
        return layout;
    layout.mPack.resize(packBytes);
    uint32_t state = 12345;
    for (size_t i = 0; i < packBytes; i++)
    {
        state = state * 1103515245u + 12345u;
        layout.mPack[i] = (char) (state >> 24);
    }
    const _dword sizes[] = {4096, 51200, 307200, 1048576, 1782579, 20000, 700000};
    std::string entries;
    _dword offset = 0;
    for (int i = 0; offset < packBytes; i++)
    {
        _dword length = sizes[i % 7];
        if (offset + length > packBytes)
            length = (_dword) packBytes - offset;
        wchar_t name[64];
        swprintf(name, 64, L"data\\res%d\\item_%d.bin", i % 13, i);
        layout.mNames.push_back(name);
        layout.mOffsets.push_back(offset);
        layout.mLengths.push_back(length);
        Hash128 digest = ComputeMd5Variant(layout.mPack.data() + offset, length);
        std::wstring wide = name;
        entries += Word((uint32_t) wide.size());
        for (wchar_t c : wide)
            entries.append((const char*) &c, 2);
        for (int w = 0; w < 4; w++)
            entries += Word(digest.mWords[w]);
        entries += Word(length) + Word(offset) + Word(0);
        offset += length;
    }
    layout.mToc = "TOC1" + Word((uint32_t) layout.mNames.size()) + Word(1) + entries;
    return layout;
}

std::wstring PackPath()
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"tavro-bench-" + std::to_wstring(GetCurrentProcessId()) + L"-download.tod";
}

// Downloads every resource of the manifest into a new pack (PackPath; the
// caller deletes it); false when one did not arrive intact within three
// minutes.
bool RunDownload(const std::wstring& packUrl, int downloaders, const Layout& layout)
{
    std::wstring path = PackPath();
    DeleteFileW(path.c_str());
    ResourceManager* manager = new ResourceManager();
    ResourceManifest* manifest = new ResourceManifest();
    TextReader reader;
    reader.Attach((void*) layout.mToc.data(), (_dword) layout.mToc.size(), true);
    bool ready = manifest->LoadText(reader) &&
                 manager->CreateHashArchive(L"", path.c_str(), (_dword) layout.mNames.size() + 16) != _null;

    ResourceDownloader* downloader = new ResourceDownloader();
    downloader->StartBackgroundDownload();
    for (int i = 0; i < downloaders; i++)
        downloader->AddWebDownloader(packUrl.c_str(), _null);
    IDownloadTask* task = downloader->CreateTask(3, 1);
    task->AddAllManifestEntries();
    DWORD start = GetTickCount();
    while (ready && task->GetPendingResourceNames().GetLength() != 0)
    {
        if (GetTickCount() - start > 180000)
            ready = false;
        Sleep(1);
    }
    downloader->ReleaseTask(task);
    downloader->Release();

    // Spot checks of what was stored.
    for (size_t i = 0; ready && i < layout.mNames.size(); i += 37)
    {
        _dword length = 0;
        Hash128 digest;
        ready = manager->GetResourceInfo(layout.mNames[i].c_str(), length, digest) && length == layout.mLengths[i];
    }
    manager->Release();
    manifest->Release();
    return ready;
}

// The same bytes as 64 KB ranges, one after another on one kept libcurl
// handle with WebTransfer's receive block (256 KB), into a body sized up
// front, with nothing done to them: one connection asking for one chunk at a
// time (on loopback, for information).
bool PlainGetInChunks(const std::string& url, std::string& plain, size_t packBytes)
{
    plain.clear();
    plain.reserve(packBytes);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TavroBench::PlainWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &plain);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, TavroBench::_RECEIVE_BLOCK);
    bool complete = true;
    for (size_t begin = 0; begin < packBytes; begin += 65536)
    {
        char range[64];
        std::snprintf(range, sizeof(range), "%zu-%zu", begin, begin + 65535);
        curl_easy_setopt(curl, CURLOPT_RANGE, range);
        complete = curl_easy_perform(curl) == CURLE_OK && complete;
    }
    curl_easy_cleanup(curl);
    return complete && plain.size() == packBytes;
}

// What the server's log since a side began shows of its connections: on
// each connection the idle time from one answer's last byte to the next
// request (the client's own time between two requests, as the link does not
// delay a request), and the time before the first request and after the
// last byte within the timed span [start, end): " gaps between requests:
// median a ms, 90 % b ms, sum c ms; first request after d ms, last byte e ms
// before the end".
std::string DescribeConnections(const std::vector<TavroBench::LinkEvent>& events, LARGE_INTEGER start,
                                LARGE_INTEGER end)
{
    std::map<unsigned, LARGE_INTEGER> lastSent;
    std::vector<double> gaps;
    LARGE_INTEGER firstAsked = {}, lastByte = {};
    for (const TavroBench::LinkEvent& event : events)
    {
        LARGE_INTEGER at;
        at.QuadPart = event.mCounter;
        if (event.mSent)
        {
            lastSent[event.mConnection] = at;
            lastByte.QuadPart = std::max(lastByte.QuadPart, at.QuadPart);
            continue;
        }
        auto last = lastSent.find(event.mConnection);
        if (last != lastSent.end())
            gaps.push_back(TavroBench::Seconds(last->second, at));
        if (firstAsked.QuadPart == 0 || at.QuadPart < firstAsked.QuadPart)
            firstAsked = at;
    }
    std::sort(gaps.begin(), gaps.end());
    double sum = 0;
    for (double gap : gaps)
        sum += gap;
    char text[200];
    std::snprintf(text, sizeof(text),
                  "gaps between requests: median %.2f ms, 90 %% %.2f ms, sum %.0f ms; first request after %.0f ms, "
                  "last byte %.0f ms before the end",
                  gaps.empty() ? 0 : gaps[gaps.size() / 2] * 1e3, gaps.empty() ? 0 : gaps[gaps.size() * 9 / 10] * 1e3,
                  sum * 1e3, firstAsked.QuadPart != 0 ? TavroBench::Seconds(start, firstAsked) * 1e3 : 0,
                  lastByte.QuadPart != 0 ? TavroBench::Seconds(lastByte, end) * 1e3 : 0);
    return text;
}

// The connections that made the side's requests.
size_t ConnectionsOf(const std::vector<TavroBench::LinkEvent>& events)
{
    std::set<unsigned> connections;
    for (const TavroBench::LinkEvent& event : events)
        if (!event.mSent)
            connections.insert(event.mConnection);
    return connections.size();
}

// Where a replayed range's bytes go: its place in the block, and the room
// left there.
struct ReplayTarget
{
    char*  mAt;
    size_t mLeft;
};

size_t ReplayWrite(char* data, size_t size, size_t count, void* user)
{
    ReplayTarget* target = static_cast<ReplayTarget*>(user);
    size_t length = size * count;
    if (length > target->mLeft)
        return 0;
    std::memcpy(target->mAt, data, length);
    target->mAt += length;
    target->mLeft -= length;
    return length;
}

// The ranges of the requests the server saw, in their order ("first-last",
// inclusive, as the Range header gives them).
std::vector<std::string> RangesOf(const std::vector<std::string>& headers)
{
    std::vector<std::string> ranges;
    for (const std::string& range : headers)
        ranges.push_back(range.compare(0, 6, "bytes=") == 0 ? range.substr(6) : range);
    return ranges;
}

// Replays the ranges with plain libcurl on the given number of kept
// connections: each takes the next range when its last one ended, waits for
// it with select (PlainLoop), and copies the bytes to their place in the
// block. False when a range failed or did not
// fill its place.
bool ReplayRanges(const std::string& url, const std::vector<std::string>& ranges, int connections, char* block,
                  size_t blockBytes)
{
    std::atomic<size_t> next(0);
    std::atomic<bool>   complete(true);
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; c++)
    {
        threads.emplace_back([&] {
            TavroBench::PlainLoop loop;
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, TavroBench::_RECEIVE_BLOCK);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ReplayWrite);
            for (size_t i = next++; i < ranges.size(); i = next++)
            {
                unsigned long long first = 0, last = 0;
                if (std::sscanf(ranges[i].c_str(), "%llu-%llu", &first, &last) != 2 || last < first ||
                    last >= blockBytes)
                {
                    complete = false;
                    continue;
                }
                ReplayTarget target = {block + first, (size_t) (last - first + 1)};
                curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
                curl_easy_setopt(curl, CURLOPT_RANGE, ranges[i].c_str());
                if (loop.Perform(curl) != CURLE_OK || target.mLeft != 0)
                    complete = false;
            }
            curl_easy_cleanup(curl);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return complete;
}

void BM_ResourceDownloaderAgainstPlainCurl(benchmark::State& state, const TavroBench::LinkModel& link)
{
    const size_t packBytes = TavroBench::BytesForLink(link, _LOOPBACK_PACK_BYTES, _LINK_SECONDS);
    const Layout& layout = GetLayout(packBytes);
    // The server runs in a process of its own, as a real server does, so
    // that its pacing does not compete with the downloader's threads inside
    // the measured process; one line shared by all connections of a side.
    TavroBench::LinkServerProcess server;
    if (!server.Start(layout.mPack, link))
    {
        state.SkipWithError("the test server did not start");
        return;
    }
    std::string url = server.Url("/pack.dat");
    std::wstring packUrl = server.WideUrl("/pack.dat?0");
    int downloaders = (int) state.range(0);
    bool loopback = TavroBench::IsLoopback(link);

    double plainSeconds = 0, replaySeconds = 0, downloadSeconds = 0, worst = 1e9;
    bool complete = true;
    // One round: on the counted ones the figures add up and the iteration
    // time is set.
    auto runRound = [&](bool counted) {
        LARGE_INTEGER t0, t1, t2, t3;
        // One whole GET, on loopback only: on a capped link it only adds
        // the pack's time again.
        CURLcode result = CURLE_OK;
        QueryPerformanceCounter(&t0);
        if (loopback)
        {
            std::string plain;
            result = TavroBench::PlainGet(url, plain);
            complete = complete && plain.size() == packBytes;
        }
        QueryPerformanceCounter(&t1);

        server.ClearRequests();
        bool downloaded = RunDownload(packUrl, downloaders, layout);
        QueryPerformanceCounter(&t2);
        server.WaitForAnswers(_ANSWER_NOTE_MS);
        std::vector<TavroBench::LinkEvent> downloadEvents = server.Events();
        std::vector<std::string> ranges = RangesOf(server.Requests());
        // Cleaning up is not timed, as the replayed block is freed untimed
        // (deleting the 100 MB pack takes some 40 ms).
        DeleteFileW(PackPath().c_str());

        // A block of its own, sized up front and not touched before: its
        // pages come in as the bytes land, as a body reserved up front.
        std::unique_ptr<char[]> block(new char[packBytes]);
        server.ClearRequests();
        LARGE_INTEGER r0;
        QueryPerformanceCounter(&r0);
        bool replayed = ReplayRanges(url, ranges, downloaders, block.get(), packBytes);
        QueryPerformanceCounter(&t3);
        server.WaitForAnswers(_ANSWER_NOTE_MS);
        std::vector<TavroBench::LinkEvent> replayEvents = server.Events();
        size_t replayRequests = server.Requests().size();

        complete = complete && result == CURLE_OK && replayed && downloaded;
        double round = TavroBench::Seconds(r0, t3) / TavroBench::Seconds(t1, t2);
        if (counted)
        {
            plainSeconds += TavroBench::Seconds(t0, t1);
            downloadSeconds += TavroBench::Seconds(t1, t2);
            replaySeconds += TavroBench::Seconds(r0, t3);
            worst = round < worst ? round : worst;
        }
        std::printf("  %s (%s): resource downloader (%d) / its requests replayed with plain libcurl %.3f (%.0f ms "
                    "against %.0f ms); requests: resource downloader %u, replay %u; connections: %u, %u",
                    counted ? "round" : "warm-up round, not counted", link.mName, downloaders, round, TavroBench::Seconds(t1, t2) * 1e3,
                    TavroBench::Seconds(r0, t3) * 1e3, (unsigned) ranges.size(), (unsigned) replayRequests,
                    (unsigned) ConnectionsOf(downloadEvents), (unsigned) ConnectionsOf(replayEvents));
        if (loopback)
            std::printf("; / one whole GET %.3f", TavroBench::Seconds(t0, t1) / TavroBench::Seconds(t1, t2));
        std::printf("\n    resource downloader: %s\n    replay: %s\n", DescribeConnections(downloadEvents, t1, t2).c_str(),
                    DescribeConnections(replayEvents, r0, t3).c_str());
        if (counted)
            state.SetIterationTime(TavroBench::Seconds(t0, t3));
    };
    // The first round in a process also prepares what stays for later ones.
    runRound(false);
    for (auto _ : state)
        runRound(true);
    if (!complete)
    {
        state.SkipWithError("a download did not deliver every byte");
        return;
    }
    double bytes = double(packBytes) * double(state.iterations());
    double replayRate = bytes / replaySeconds / 1e6;
    double downloadRate = bytes / downloadSeconds / 1e6;
    state.counters["replay_MBps"] = replayRate;
    state.counters["download_MBps"] = downloadRate;
    state.counters["ratio"] = downloadRate / replayRate;
    state.counters["ratio_worst_round"] = worst;
    std::printf("Resource downloader (%s, %.1f MB, %d connection%s) / its requests replayed with plain libcurl: %.3f "
                "(worst round %.3f; %.1f MB/s against %.1f MB/s)",
                link.mName, double(packBytes) / 1e6, downloaders, downloaders == 1 ? "" : "s",
                downloadRate / replayRate, worst, downloadRate, replayRate);
    if (loopback)
    {
        double plainRate = bytes / plainSeconds / 1e6;
        double defaultSeconds = TavroBench::DefaultGetSeconds(url, packBytes);
        double defaultRate = defaultSeconds > 0 ? double(packBytes) / defaultSeconds / 1e6 : 0;
        state.counters["plain_MBps"] = plainRate;
        state.counters["ratio_whole_get"] = downloadRate / plainRate;
        state.counters["default_plain_MBps"] = defaultRate;
        std::printf("; information: / one whole GET %.3f (%.1f MB/s), libcurl's default settings %.1f MB/s",
                    downloadRate / plainRate, plainRate, defaultRate);
    }
    std::printf("\n");
}
const int sResourceDownloaderAgainstPlainCurlRuns =
    TavroBench::RegisterOnEveryLink("BM_ResourceDownloaderAgainstPlainCurl",
                                    BM_ResourceDownloaderAgainstPlainCurl, {1, 2, 4});

} // namespace

namespace
{

// One connection asking for each 64 KB chunk in turn, alone (loopback).
void BM_PlainCurlInChunks(benchmark::State& state)
{
    const Layout& layout = GetLayout(_LOOPBACK_PACK_BYTES);
    TavroBench::LinkServerProcess server;
    if (!server.Start(layout.mPack, TavroBench::_LOOPBACK))
    {
        state.SkipWithError("the test server did not start");
        return;
    }
    std::string url = server.Url("/pack.dat");
    bool complete = true;
    for (auto _ : state)
    {
        std::string plain;
        complete = PlainGetInChunks(url, plain, _LOOPBACK_PACK_BYTES) && complete;
    }
    if (!complete)
        state.SkipWithError("the ranges did not deliver every byte");
    state.SetBytesProcessed((int64_t) _LOOPBACK_PACK_BYTES * state.iterations());
}
BENCHMARK(BM_PlainCurlInChunks)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
