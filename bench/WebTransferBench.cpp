// WebTransfer: a 100 MB body from the loopback test server into a MemBuffer,
// beside a plain libcurl easy transfer of the same body in the same run (a
// new easy handle each time, as WebTransfer makes one for each request).
// Each iteration runs both; the counters give both throughputs and their
// ratio (WebTransfer / plain libcurl), which should stay at 0.9 or above.
// The plain transfer uses WebTransfer's settings (256 KB receive block, a
// body sized up front); one transfer with libcurl's default settings is
// timed after the rounds, for information only.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "PlainDownload.h"
#include "Common/MemBuffer.h"
#include "Platform/WebTransfer.h"
#include "TestHttpServer.h"

namespace {

const size_t _BODY_BYTES = 100u * 1024 * 1024;

void BM_WebTransferAgainstPlainCurl(benchmark::State& state)
{
    static const std::string body(_BODY_BYTES, 'x');
    TavroTest::TestHttpServer server;
    if (!server.Start([](const TavroTest::HttpRequest&) {
            TavroTest::HttpResponse response;
            response.sharedBody = &body;
            return response;
        })) {
        state.SkipWithError("the test server did not start");
        return;
    }
    std::string url = server.Url("/body");
    std::wstring wideUrl = server.WideUrl("/body");


    double plainSeconds = 0, webSeconds = 0;
    bool complete = true;
    for (auto _ : state) {
        LARGE_INTEGER t0, t1, t2;
        std::string plain;
        QueryPerformanceCounter(&t0);
        CURLcode result = TavroBench::PlainGet(url, plain);
        QueryPerformanceCounter(&t1);

        Tavro::MemBuffer buffer;
        float progress = 0;
        Tavro::WebTransfer::StartDownloadToBuffer(wideUrl.c_str(), &buffer, Tavro::WebTransfer::_NO_TIMEOUT, 0,
                                                  Tavro::WebTransfer::_OPEN, nullptr, L"", &progress);
        QueryPerformanceCounter(&t2);

        complete = complete && result == CURLE_OK && plain.size() == _BODY_BYTES && progress == 1.0f &&
                   buffer.GetSize() == _BODY_BYTES;
        plainSeconds += TavroBench::Seconds(t0, t1);
        webSeconds += TavroBench::Seconds(t1, t2);
        state.SetIterationTime(TavroBench::Seconds(t0, t2));
    }
    if (!complete) {
        state.SkipWithError("a transfer did not deliver the whole body");
        return;
    }

    double bytes = double(_BODY_BYTES) * double(state.iterations());
    double plainRate = bytes / plainSeconds / 1e6;
    double webRate = bytes / webSeconds / 1e6;
    state.counters["plain_MBps"] = plainRate;
    state.counters["web_MBps"] = webRate;
    state.counters["ratio"] = webRate / plainRate;
    double defaultSeconds = TavroBench::DefaultGetSeconds(url, _BODY_BYTES);
    double defaultRate = defaultSeconds > 0 ? double(_BODY_BYTES) / defaultSeconds / 1e6 : 0;
    state.counters["default_plain_MBps"] = defaultRate;
    std::printf("WebTransfer / plain libcurl throughput: %.3f (%.1f MB/s against %.1f MB/s; information: "
                "libcurl's default settings %.1f MB/s)\n",
                webRate / plainRate, webRate, plainRate, defaultRate);
}
BENCHMARK(BM_WebTransferAgainstPlainCurl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
