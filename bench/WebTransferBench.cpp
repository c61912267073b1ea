// WebTransfer: a body from the test server into a MemBuffer, beside a plain
// libcurl easy transfer of the same body in the same run (a new easy handle
// each time, as WebTransfer makes one for each request), on each link of
// LinkModel.h: 100 MB on loopback, two seconds' worth on the capped links.
// Each iteration runs both and prints its ratio (WebTransfer / plain
// libcurl); the counters give both throughputs and the overall ratio, which
// should stay at 0.9 or above. The plain transfer uses WebTransfer's settings
// (256 KB receive block, a body sized up front); one transfer with libcurl's
// default settings is timed after the rounds, for information only.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "LinkModel.h"
#include "PlainDownload.h"
#include "Common/MemBuffer.h"
#include "Platform/Net/WebTransfer.h"
#include "TestHttpServer.h"

namespace {

const size_t _LOOPBACK_BODY_BYTES = 100u * 1024 * 1024;
const double _LINK_SECONDS = 2.0;

void BM_WebTransferAgainstPlainCurl(benchmark::State& state, const TavroBench::LinkModel& link)
{
    const size_t bodyBytes = TavroBench::BytesForLink(link, _LOOPBACK_BODY_BYTES, _LINK_SECONDS);
    const std::string body(bodyBytes, 'x');
    TavroTest::TestHttpServer server;
    TavroBench::ShareLink(link, server);
    if (!server.Start([&](const TavroTest::HttpRequest&) {
            TavroTest::HttpResponse response;
            response.sharedBody = &body;
            TavroBench::ApplyLink(link, response);
            return response;
        })) {
        state.SkipWithError("the test server did not start");
        return;
    }
    std::string url = server.Url("/body");
    std::wstring wideUrl = server.WideUrl("/body");

    double plainSeconds = 0, webSeconds = 0, worst = 1e9;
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

        complete = complete && result == CURLE_OK && plain.size() == bodyBytes && progress == 1.0f &&
                   buffer.GetSize() == bodyBytes;
        plainSeconds += TavroBench::Seconds(t0, t1);
        webSeconds += TavroBench::Seconds(t1, t2);
        double round = TavroBench::Seconds(t0, t1) / TavroBench::Seconds(t1, t2);
        worst = round < worst ? round : worst;
        std::printf("  round (%s): WebTransfer / plain libcurl %.3f (%.0f ms against %.0f ms)\n", link.mName, round,
                    TavroBench::Seconds(t1, t2) * 1e3, TavroBench::Seconds(t0, t1) * 1e3);
        state.SetIterationTime(TavroBench::Seconds(t0, t2));
    }
    if (!complete) {
        state.SkipWithError("a transfer did not deliver the whole body");
        return;
    }

    double bytes = double(bodyBytes) * double(state.iterations());
    double plainRate = bytes / plainSeconds / 1e6;
    double webRate = bytes / webSeconds / 1e6;
    state.counters["plain_MBps"] = plainRate;
    state.counters["web_MBps"] = webRate;
    state.counters["ratio"] = webRate / plainRate;
    state.counters["ratio_worst_round"] = worst;
    double defaultSeconds = TavroBench::DefaultGetSeconds(url, bodyBytes);
    double defaultRate = defaultSeconds > 0 ? double(bodyBytes) / defaultSeconds / 1e6 : 0;
    state.counters["default_plain_MBps"] = defaultRate;
    std::printf("WebTransfer / plain libcurl throughput (%s, %.1f MB): %.3f (worst round %.3f; %.1f MB/s against "
                "%.1f MB/s; information: libcurl's default settings %.1f MB/s)\n",
                link.mName, double(bodyBytes) / 1e6, webRate / plainRate, worst, webRate, plainRate, defaultRate);
}
const int sWebTransferAgainstPlainCurlRuns =
    TavroBench::RegisterOnEveryLink("BM_WebTransferAgainstPlainCurl",
                                    BM_WebTransferAgainstPlainCurl, {});

} // namespace
