// The links the download benchmarks run on: loopback as it is, and the
// links players have, each a delay before every answer's first byte and one
// line of a rate that all connections to the server share, as a player's
// line is (four connections draw what one would, together). A benchmark
// registered on a link names it in its own name ("/loopback", "/broadband",
// "/mobile", "/distant"), so that --benchmark_filter can pick one.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "TestHttpServer.h"

namespace TavroBench
{

struct LinkModel
{
    const char* mName;
    int         mFirstByteMs;       // before the status line of every answer
    int         mBytesPerSecond;    // of the line, all connections together; 0: as fast as loopback goes
};

const LinkModel _LOOPBACK  = {"loopback", 0, 0};
const LinkModel _BROADBAND = {"broadband", 20, 12000000};
const LinkModel _MOBILE    = {"mobile", 60, 1500000};
// Far from the server: the round trips weigh most here. Only the loader
// benchmark runs on it.
const LinkModel _DISTANT   = {"distant", 100, 4000000};

// The pause between the pieces of a capped body: fine enough that a 64 KB
// range is paced too, not sent in one burst.
const int _LINK_STEP_MS = 2;

inline bool IsLoopback(const LinkModel& link)
{
    return link.mBytesPerSecond == 0 && link.mFirstByteMs == 0;
}

// Gives the benchmark server the link's line, before it starts.
inline void ShareLink(const LinkModel& link, TavroTest::TestHttpServer& server)
{
    if (link.mBytesPerSecond != 0)
        server.ShareLine(link.mBytesPerSecond, _LINK_STEP_MS);
}

// Gives an answer of the benchmark server the link's delay (its pace is the
// server's shared line).
inline void ApplyLink(const LinkModel& link, TavroTest::HttpResponse& response)
{
    response.stallBeforeMs = link.mFirstByteMs;
}

// A body size for the link: the loopback size, or what the link carries in
// the given seconds when that is less (a 100 MB body would take a minute on
// the mobile link), rounded down to whole 64 KB.
inline size_t BytesForLink(const LinkModel& link, size_t loopbackBytes, double linkSeconds)
{
    if (link.mBytesPerSecond == 0)
        return loopbackBytes;
    size_t carried = (size_t) (double(link.mBytesPerSecond) * linkSeconds) / 65536 * 65536;
    return std::max<size_t>(65536, std::min(loopbackBytes, carried));
}

typedef void (*LinkBenchmark)(benchmark::State& state, const LinkModel& link);

// Registers the benchmark on each link given as "<name>/<link>", once for
// each argument given (none: once), three counted rounds of manual time each,
// reported in milliseconds. Called to set a static, before main.
inline int RegisterOnLinks(const char* name, LinkBenchmark function, std::initializer_list<int64_t> arguments,
                           std::initializer_list<const LinkModel*> links)
{
    for (const LinkModel* link : links)
    {
        benchmark::internal::Benchmark* run = benchmark::RegisterBenchmark(
            (std::string(name) + "/" + link->mName).c_str(),
            [function, link](benchmark::State& state) { function(state, *link); });
        for (int64_t argument : arguments)
            run->Arg(argument);
        run->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    }
    return 0;
}

// The same on loopback, broadband and mobile, where every download
// benchmark runs.
inline int RegisterOnEveryLink(const char* name, LinkBenchmark function, std::initializer_list<int64_t> arguments)
{
    return RegisterOnLinks(name, function, arguments, {&_LOOPBACK, &_BROADBAND, &_MOBILE});
}

} // namespace TavroBench
