// Compressed-block decode, zlib and LZMA, over 64 MB of mixed data, beside
// zlib and the LZMA SDK called directly on the same stream. Each iteration
// times ours and the direct call; the counter "ratio" is our throughput over
// the direct call's (goal: 0.95 or more).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <vector>

#include <zlib.h>
#include <LzmaDec.h>

#include "Common/Compression.h"
#include "Common/MemBuffer.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Every decode must produce exactly this many bytes; any other size counts as a failure.
const size_t _DATA_SIZE = 64u * 1024 * 1024;

// Text-like lines, noise and runs in stretches of a few kilobytes.
Bytes MixedData()
{
    static const char* const lines[] = {
        "function onUpdate(frame, delta) return frame + delta end\n",
        "<item name=\"texture\" path=\"data/textures/ground.dds\" size=\"4096\"/>\n",
        "launcher:setValue(\"server\", \"s17.example.invalid\")\n",
    };
    Bytes data;
    data.reserve(_DATA_SIZE);
    // A fixed seed and a linear congruential step give the same data on every run.
    unsigned int seed = 7;
    while (data.size() < _DATA_SIZE) {
        seed = seed * 1664525 + 1013904223;
        // seed >> 20 is at most 4095, so each stretch is 1024 to 5119 bytes; a text stretch may
        // overrun by up to one line.
        size_t stretch = 1024 + (seed >> 20);
        switch ((seed >> 8) % 3) {
        case 0:
            for (size_t n = 0; n < stretch;) {
                seed = seed * 1664525 + 1013904223;
                const char* line = lines[(seed >> 16) % 3];
                size_t length = strlen(line);
                data.insert(data.end(), line, line + length);
                n += length;
            }
            break;
        case 1:
            for (size_t n = 0; n < stretch; n++) {
                seed = seed * 1664525 + 1013904223;
                data.push_back((unsigned char)(seed >> 24));
            }
            break;
        default:
            data.insert(data.end(), stretch, (unsigned char)(seed >> 16));
            break;
        }
    }
    // Trims the final overrun so the data is exactly _DATA_SIZE bytes.
    data.resize(_DATA_SIZE);
    return data;
}

Bytes MakeBlock(const Bytes& data, Tavro::_dword method)
{
    Tavro::MemBuffer buffer;
    buffer.Attach((void*) data.data(), (Tavro::_dword)data.size(), true);
    // The buffer is compressed in place; an empty result makes the benchmark skip with an error.
    if (!Tavro::Compression::CompressBuffer(buffer, method))
        return Bytes();
    const unsigned char* block = (const unsigned char*)buffer.GetData();
    return Bytes(block, block + buffer.GetSize());
}

const Bytes& Block(bool isLzma)
{
    // The data and each block are made on first use, before any timed loop; an empty block (a
    // failed compression) is retried on the next call.
    static Bytes data = MixedData();
    static Bytes zip, lzma;
    Bytes& block = isLzma ? lzma : zip;
    if (block.empty())
        block = MakeBlock(data, isLzma ? Tavro::Compression::_METHOD_LZMA : Tavro::Compression::_METHOD_ZIP);
    return block;
}

void* SdkAlloc(void*, size_t size) { return malloc(size); }
void SdkFree(void*, void* address) { free(address); }
// Lets the LZMA SDK allocate with malloc and free.
ISzAlloc sSdkAllocator = { SdkAlloc, SdkFree };

// zlib or the LZMA SDK called directly on the block's stream.
bool DirectDecode(const Bytes& block, bool isLzma)
{
    const size_t size = _DATA_SIZE;
    unsigned char* out = (unsigned char*)malloc(size);
    bool done;
    if (isLzma) {
        // The first 20 bytes of the block are skipped as its header, with the LZMA properties
        // taken from offset 8 inside it; only the bytes after the header are decoded.
        SizeT outLength = size, inLength = block.size() - 20;
        ELzmaStatus status;
        done = LzmaDecode(out, &outLength, block.data() + 20, &inLength, block.data() + 8, LZMA_PROPS_SIZE,
                          LZMA_FINISH_END, &status, &sSdkAllocator) == SZ_OK && outLength == size;
    } else {
        uLongf outLength = (uLongf)size;
        done = uncompress(out, &outLength, block.data() + 20, (uLong)(block.size() - 20)) == Z_OK &&
               outLength == size;
    }
    benchmark::DoNotOptimize(out);
    free(out);
    return done;
}

bool BufferDecode(const Bytes& block, bool)
{
    Tavro::MemBuffer buffer;
    buffer.Attach((void*) block.data(), (Tavro::_dword)block.size(), false);
    // Decodes in place; success also needs exactly _DATA_SIZE output bytes. The bool argument is
    // unused and only matches the template's signature.
    bool done = Tavro::Compression::DecompressBuffer(buffer) && buffer.GetSize() == _DATA_SIZE;
    benchmark::DoNotOptimize(buffer.GetData());
    return done;
}

struct MemoryStream {
    const unsigned char* mInput;
    size_t mInputLeft;
    unsigned char* mOutput;
    size_t mOutputLeft;
};

bool StreamRead(void* data, void* buffer, Tavro::_dword& length)
{
    MemoryStream& s = *(MemoryStream*)data;
    // At the end of input the length is cut to what is left, possibly 0, and the read still
    // succeeds.
    if (length > s.mInputLeft)
        length = (Tavro::_dword)s.mInputLeft;
    memcpy(buffer, s.mInput, length);
    s.mInput += length;
    s.mInputLeft -= length;
    return true;
}

bool StreamWrite(void* data, const void* buffer, Tavro::_dword& length)
{
    MemoryStream& s = *(MemoryStream*)data;
    // A write past the 64 MB output fails the decode instead of being truncated.
    if (length > s.mOutputLeft)
        return false;
    memcpy(s.mOutput, buffer, length);
    s.mOutput += length;
    s.mOutputLeft -= length;
    return true;
}

bool StreamDecode(const Bytes& block, bool)
{
    unsigned char* out = (unsigned char*)malloc(_DATA_SIZE);
    MemoryStream stream = { block.data(), block.size(), out, _DATA_SIZE };
    bool done = Tavro::Compression::DecompressStream(StreamRead, &stream, StreamWrite, &stream) &&
                stream.mOutputLeft == 0;
    free(out);
    return done;
}

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

template <bool (*Ours)(const Bytes&, bool), bool IsLzma>
void BM_DecodeBesideDirect(benchmark::State& state)
{
    const Bytes& block = Block(IsLzma);
    if (block.empty()) {
        state.SkipWithError("compression failed");
        return;
    }
    // The two take turns going first, so neither always meets a cold heap.
    double ours = 0, direct = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double oursTime = 0, directTime = 0;
        bool done = true;
        for (int turn = 0; turn < 2; turn++) {
            // Turn 0 runs ours when oursFirst is set and the direct call otherwise; turn 1 runs
            // the other. Over six iterations each goes first three times.
            const bool runOurs = (turn == 0) == oursFirst;
            auto start = std::chrono::steady_clock::now();
            // done turns false if either decode fails, and the loop stops before that iteration's
            // times are added.
            done = (runOurs ? Ours(block, IsLzma) : DirectDecode(block, IsLzma)) && done;
            (runOurs ? oursTime : directTime) = Seconds(start, std::chrono::steady_clock::now());
        }
        if (!done) {
            state.SkipWithError("decode failed");
            break;
        }
        oursFirst = !oursFirst;
        ours += oursTime;
        direct += directTime;
        // Only our decode's time is reported as the iteration time; the direct time feeds only the
        // counters.
        state.SetIterationTime(oursTime);
    }
    const double bytes = (double)state.iterations() * (double)_DATA_SIZE;
    state.SetBytesProcessed((int64_t)bytes);
    if (ours > 0 && direct > 0) {
        state.counters["ours_MBps"] = bytes / ours / 1e6;
        state.counters["direct_MBps"] = bytes / direct / 1e6;
        // Time direct over time ours equals our throughput over direct's: ours at 100 ms and
        // direct at 95 ms gives 0.95.
        state.counters["ratio"] = direct / ours;
        state.counters["block_MB"] = (double)block.size() / 1e6;
    }
}

BENCHMARK_TEMPLATE(BM_DecodeBesideDirect, BufferDecode, false)->Name("DecompressBuffer_Zip_vs_zlib")
    ->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DecodeBesideDirect, BufferDecode, true)->Name("DecompressBuffer_7z_vs_LzmaDecode")
    ->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DecodeBesideDirect, StreamDecode, false)->Name("DecompressStream_Zip_vs_zlib")
    ->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DecodeBesideDirect, StreamDecode, true)->Name("DecompressStream_7z_vs_LzmaDecode")
    ->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

} // namespace
