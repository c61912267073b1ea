// The resource downloader: a 100 MB manifest of resources fetched over
// loopback from the tests' server in 64 KB chunks, every resource checked
// against its MD5-variant digest and stored into a hashed pack through the
// resource manager; beside it, in the same run, a plain libcurl download of
// the same bytes into memory, as one whole GET and as the same 64 KB ranges
// one after another. Each iteration runs all three; the counters give the
// throughputs and the ratio (resource downloader / plain libcurl in ranges),
// which should stay at 0.9 or above with one downloader, 1.0 with two. The
// argument is the number of web downloaders (connections) the resource
// downloader uses. The plain downloads use WebTransfer's receive block and a
// body sized up front; libcurl's default settings are timed once, for
// information. Each round's line also gives the connections the server
// accepted for the ranges and for the resource downloader (one each per
// downloader when connections are kept).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PlainDownload.h"
#include "Common/Md5.h"
#include "Common/TextReader.h"
#include "Storage/DownloadTask.h"
#include "Storage/IDataArchive.h"
#include "Storage/ResourceDownloader.h"
#include "Storage/ResourceManager.h"
#include "Storage/ResourceManifest.h"
#include "TestHttpServer.h"

using namespace Tavro;

namespace
{

const size_t _PACK_BYTES = 100u * 1024 * 1024;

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

const Layout& GetLayout()
{
    static Layout layout;
    if (!layout.mPack.empty())
        return layout;
    layout.mPack.resize(_PACK_BYTES);
    uint32_t state = 12345;
    for (size_t i = 0; i < _PACK_BYTES; i++)
    {
        state = state * 1103515245u + 12345u;
        layout.mPack[i] = (char) (state >> 24);
    }
    const _dword sizes[] = {4096, 51200, 307200, 1048576, 1782579, 20000, 700000};
    std::string entries;
    _dword offset = 0;
    for (int i = 0; offset < _PACK_BYTES; i++)
    {
        _dword length = sizes[i % 7];
        if (offset + length > _PACK_BYTES)
            length = (_dword) _PACK_BYTES - offset;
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
// caller deletes it); false when one did not arrive intact within a minute.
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
        if (GetTickCount() - start > 60000)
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
// front, with nothing done to them: the floor of one connection asking for
// one chunk at a time, and the fair reference of chunk downloads.
bool PlainGetInChunks(const std::string& url, std::string& plain)
{
    plain.clear();
    plain.reserve(_PACK_BYTES);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TavroBench::PlainWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &plain);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, TavroBench::_RECEIVE_BLOCK);
    bool complete = true;
    for (size_t begin = 0; begin < _PACK_BYTES; begin += 65536)
    {
        char range[64];
        std::snprintf(range, sizeof(range), "%zu-%zu", begin, begin + 65535);
        curl_easy_setopt(curl, CURLOPT_RANGE, range);
        complete = curl_easy_perform(curl) == CURLE_OK && complete;
    }
    curl_easy_cleanup(curl);
    return complete && plain.size() == _PACK_BYTES;
}

void BM_ResourceDownloaderAgainstPlainCurl(benchmark::State& state)
{
    const Layout& layout = GetLayout();
    TavroTest::TestHttpServer server;
    if (!server.Start([&](const TavroTest::HttpRequest&) {
            TavroTest::HttpResponse response;
            response.sharedBody = &layout.mPack;
            return response;
        }))
    {
        state.SkipWithError("the test server did not start");
        return;
    }
    std::string url = server.Url("/pack.dat");
    std::wstring packUrl = server.WideUrl("/pack.dat?0");
    int downloaders = (int) state.range(0);

    double plainSeconds = 0, chunkSeconds = 0, downloadSeconds = 0, worst = 1e9;
    bool complete = true;
    for (auto _ : state)
    {
        LARGE_INTEGER t0, t1, t2, t3;
        std::string plain;
        QueryPerformanceCounter(&t0);
        CURLcode result = TavroBench::PlainGet(url, plain);
        QueryPerformanceCounter(&t1);
        // A body of its own: the whole GET's body is already mapped and
        // touched, which neither the ranges nor the resource downloader get.
        std::string ranges;
        size_t before = server.AcceptedConnections();
        bool chunked = PlainGetInChunks(url, ranges);
        QueryPerformanceCounter(&t2);
        size_t between = server.AcceptedConnections();

        bool downloaded = RunDownload(packUrl, downloaders, layout);
        QueryPerformanceCounter(&t3);
        size_t after = server.AcceptedConnections();
        // Cleaning up is not timed, as the plain bodies are freed untimed
        // (deleting the 100 MB pack takes some 40 ms).
        DeleteFileW(PackPath().c_str());

        complete = complete && result == CURLE_OK && chunked && downloaded;
        plainSeconds += TavroBench::Seconds(t0, t1);
        chunkSeconds += TavroBench::Seconds(t1, t2);
        downloadSeconds += TavroBench::Seconds(t2, t3);
        double round = TavroBench::Seconds(t1, t2) / TavroBench::Seconds(t2, t3);
        worst = round < worst ? round : worst;
        std::printf("  round: resource downloader (%d) / plain libcurl in 64 KB ranges %.3f, / one whole GET %.3f; "
                    "connections: ranges %u, resource downloader %u\n",
                    downloaders, round, TavroBench::Seconds(t0, t1) / TavroBench::Seconds(t2, t3),
                    (unsigned) (between - before), (unsigned) (after - between));
        state.SetIterationTime(TavroBench::Seconds(t0, t3));
    }
    if (!complete)
    {
        state.SkipWithError("a download did not deliver every byte");
        return;
    }
    double bytes = double(_PACK_BYTES) * double(state.iterations());
    double plainRate = bytes / plainSeconds / 1e6;
    double chunkRate = bytes / chunkSeconds / 1e6;
    double downloadRate = bytes / downloadSeconds / 1e6;
    state.counters["plain_MBps"] = plainRate;
    state.counters["chunked_MBps"] = chunkRate;
    state.counters["download_MBps"] = downloadRate;
    state.counters["ratio"] = downloadRate / chunkRate;
    state.counters["ratio_worst_round"] = worst;
    state.counters["ratio_whole_get"] = downloadRate / plainRate;
    double defaultSeconds = TavroBench::DefaultGetSeconds(url, _PACK_BYTES);
    double defaultRate = defaultSeconds > 0 ? double(_PACK_BYTES) / defaultSeconds / 1e6 : 0;
    state.counters["default_plain_MBps"] = defaultRate;
    std::printf("Resource downloader (%d connection%s) / plain libcurl in 64 KB ranges: %.3f (worst round %.3f; "
                "%.1f MB/s against %.1f MB/s); / one whole GET: %.3f (%.1f MB/s); information: libcurl's default "
                "settings %.1f MB/s\n",
                downloaders, downloaders == 1 ? "" : "s", downloadRate / chunkRate, worst, downloadRate, chunkRate,
                downloadRate / plainRate, plainRate, defaultRate);
}
BENCHMARK(BM_ResourceDownloaderAgainstPlainCurl)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

namespace
{

// The chunked reference alone.
void BM_PlainCurlInChunks(benchmark::State& state)
{
    const Layout& layout = GetLayout();
    TavroTest::TestHttpServer server;
    if (!server.Start([&](const TavroTest::HttpRequest&) {
            TavroTest::HttpResponse response;
            response.sharedBody = &layout.mPack;
            return response;
        }))
    {
        state.SkipWithError("the test server did not start");
        return;
    }
    std::string url = server.Url("/pack.dat");
    bool complete = true;
    for (auto _ : state)
    {
        std::string plain;
        complete = PlainGetInChunks(url, plain) && complete;
    }
    if (!complete)
        state.SkipWithError("the ranges did not deliver every byte");
    state.SetBytesProcessed((int64_t) _PACK_BYTES * state.iterations());
}
BENCHMARK(BM_PlainCurlInChunks)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
