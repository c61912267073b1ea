// MD5, standard and variant, over 64 MB beside the system's own MD5
// (BCrypt). Each iteration times ours and the system's on the same data;
// the counter "ratio" is our throughput over the system's (goal: 0.9 or more).
#include <benchmark/benchmark.h>

#include <windows.h>
#include <bcrypt.h>

#include <chrono>
#include <vector>

#include "Common/Md5.h"

namespace {

// Input size for both hashes: 64 MB, hashed whole by each side on every iteration.
const size_t _DATA_SIZE = 64u * 1024 * 1024;

const std::vector<unsigned char>& Data()
{
    // Filled only on the first call and reused after that, so generating the data never falls
    // inside a timed span and both hashes always see identical bytes.
    static std::vector<unsigned char> data;
    if (data.empty()) {
        data.resize(_DATA_SIZE);
        unsigned int seed = 1;
        for (unsigned char& b : data) {
            // Linear congruential step whose unsigned arithmetic wraps modulo 2^32; the next line
            // keeps only the top byte, since the low bits of such a generator repeat with short
            // periods.
            seed = seed * 1664525 + 1013904223;
            b = (unsigned char)(seed >> 24);
        }
    }
    return data;
}

// The system's MD5 of one buffer; false when the provider is missing.
bool SystemMd5(const unsigned char* data, ULONG size, unsigned char digest[16])
{
    // The provider is opened once and kept for the process; a later call tries to open it again
    // only while the handle is still null.
    static BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (algorithm == nullptr && BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) != 0)
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0)
        return false;
    // BCryptFinishHash runs only if BCryptHashData succeeded; the hash object is destroyed on both
    // paths.
    bool done = BCryptHashData(hash, (PUCHAR)data, size, 0) == 0 && BCryptFinishHash(hash, digest, 16, 0) == 0;
    BCryptDestroyHash(hash);
    return done;
}

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Templated on the digest function, so the standard and variant MD5 share one timing loop.
template <Tavro::Hash128 (*Digest)(const void*, Tavro::_dword, Tavro::_dword)>
void BM_Md5BesideSystem(benchmark::State& state)
{
    const std::vector<unsigned char>& data = Data();
    double ours = 0, system = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        Tavro::Hash128 digest = Digest(data.data(), (Tavro::_dword)data.size(), Tavro::_MD5_DATA_LENGTH);
        benchmark::DoNotOptimize(digest);
        auto middle = std::chrono::steady_clock::now();
        unsigned char reference[16];
        if (!SystemMd5(data.data(), (ULONG)data.size(), reference)) {
            state.SkipWithError("BCrypt MD5 is not available");
            break;
        }
        benchmark::DoNotOptimize(reference);
        auto end = std::chrono::steady_clock::now();
        ours += Seconds(start, middle);
        system += Seconds(middle, end);
        // Only our span becomes the iteration time under UseManualTime; the system's time feeds
        // the counters alone.
        state.SetIterationTime(Seconds(start, middle));
    }
    const double bytes = (double)state.iterations() * (double)data.size();
    state.SetBytesProcessed((int64_t)bytes);
    // Guards the divisions when the loop ended before any time was added, as after SkipWithError
    // on the first pass.
    if (ours > 0 && system > 0) {
        state.counters["ours_MBps"] = bytes / ours / 1e6;
        state.counters["system_MBps"] = bytes / system / 1e6;
        // Time ratio equals throughput ratio because both sides hash the same bytes: ours 0.20 s
        // and system 0.18 s give 0.9.
        state.counters["ratio"] = system / ours;
    }
}

BENCHMARK_TEMPLATE(BM_Md5BesideSystem, Tavro::ComputeMd5)->Name("Md5Standard_vs_BCrypt")->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Md5BesideSystem, Tavro::ComputeMd5Variant)->Name("Md5Variant_vs_BCrypt")->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
