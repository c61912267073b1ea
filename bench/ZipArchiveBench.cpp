// The zip archive against zlib on the same data: reading every entry of a
// 1,000-entry deflated archive through the resource manager (open from
// memory, then each entry loaded by name), against the fair reference, which
// does what an open does: inflate each entry with zlib into a block of its
// own, kept until all are done, and check each CRC. The reference runs into
// fresh blocks (a first open) and into blocks kept from the round before
// (warm memory); repeated opens through the manager should stay at 0.8 of
// the warm reference or above. Each round's read through the manager is also
// split into its open, its loads by name and its close. The archive is made
// once per run in memory.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "PlainDownload.h"

#include "Common/MemBuffer.h"
#include "Storage/ResourceManager.h"

using namespace Tavro;

namespace
{

const int _ENTRY_COUNT = 1000;

struct ZipEntry
{
    std::wstring mName;
    size_t       mOffset;   // of the compressed bytes in the image
    _dword       mPackedSize;
    _dword       mSize;
    uLong        mCrc;
};

void Put16(std::string& out, _dword value)
{
    out += (char) (value & 0xFF);
    out += (char) ((value >> 8) & 0xFF);
}

void Put32(std::string& out, _dword value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// Text-like entries of 4 to 20 KB, deflated at the default level.
struct DeflatedZip
{
    DeflatedZip()
    {
        for (int i = 0; i < _ENTRY_COUNT; i++)
        {
            std::string data;
            int lines = 100 + (i * 37) % 400;
            char line[96];
            for (int l = 0; l < lines; l++)
            {
                snprintf(line, sizeof(line), "entry %d line %d value %d of the resource text\n", i, l,
                         (l * 7919 + i) % 10007);
                data += line;
            }
            z_stream stream = {};
            deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            std::string packed(deflateBound(&stream, (uLong) data.size()), '\0');
            stream.next_in   = (Bytef*) data.data();
            stream.avail_in  = (uInt) data.size();
            stream.next_out  = (Bytef*) &packed[0];
            stream.avail_out = (uInt) packed.size();
            deflate(&stream, Z_FINISH);
            packed.resize(stream.total_out);
            deflateEnd(&stream);

            char name[64];
            snprintf(name, sizeof(name), "data/set%d/entry%d.txt", i % 13, i);
            Put32(mImage, 0x04034B50);
            Put16(mImage, 20);
            Put16(mImage, 0);
            Put16(mImage, 8);
            Put32(mImage, 0);
            Put32(mImage, (_dword) crc32(crc32(0, Z_NULL, 0), (const Bytef*) data.data(), (uInt) data.size()));
            Put32(mImage, (_dword) packed.size());
            Put32(mImage, (_dword) data.size());
            Put16(mImage, (_dword) strlen(name));
            Put16(mImage, 0);
            mImage += name;
            ZipEntry entry = {std::wstring(name, name + strlen(name)), mImage.size(), (_dword) packed.size(),
                              (_dword) data.size(),
                              (uLong) crc32(crc32(0, Z_NULL, 0), (const Bytef*) data.data(), (uInt) data.size())};
            mEntries.push_back(entry);
            mImage += packed;
            mTotal += data.size();
        }
        Put32(mImage, 0x02014B50);
        mImage += std::string(64, '\0');
    }

    std::string           mImage;
    std::vector<ZipEntry> mEntries;
    long long             mTotal = 0;
};

DeflatedZip& Zip()
{
    static DeflatedZip zip;
    return zip;
}

// Where a read through the manager spends its time: the open (the walk, the
// inflates and checks, the entries' names and table), the loads of every
// entry by name (a stream and a copy of the bytes each), and the close.
struct ManagerSplit
{
    double mOpen = 0;
    double mLoads = 0;
    double mClose = 0;

    void Add(const ManagerSplit& other)
    {
        mOpen += other.mOpen;
        mLoads += other.mLoads;
        mClose += other.mClose;
    }
};

// Opens the archive through the manager and loads every entry by name.
bool ReadThroughTheManager(ResourceManager* manager, DeflatedZip& zip, ManagerSplit* split = nullptr)
{
    LARGE_INTEGER t0, t1, t2, t3;
    QueryPerformanceCounter(&t0);
    IDataArchive* archive = manager->OpenZipArchiveFromMemory(L"", L"", zip.mImage.data(), (_dword) zip.mImage.size());
    QueryPerformanceCounter(&t1);
    bool complete = archive != _null;
    for (const ZipEntry& entry : zip.mEntries)
    {
        MemBuffer buffer;
        complete = manager->LoadResourceData(entry.mName.c_str(), buffer, false) && complete;
        benchmark::DoNotOptimize(buffer.GetData());
    }
    QueryPerformanceCounter(&t2);
    manager->CloseArchive(archive);
    QueryPerformanceCounter(&t3);
    if (split != nullptr)
    {
        split->mOpen = TavroBench::Seconds(t0, t1);
        split->mLoads = TavroBench::Seconds(t1, t2);
        split->mClose = TavroBench::Seconds(t2, t3);
    }
    return complete;
}

// The reference: every entry inflated into its own block (given, or new
// ones), all kept until the last is done, each checked against its CRC.
bool InflateAndCheckEveryEntry(DeflatedZip& zip, std::vector<char*>& blocks, bool fresh)
{
    bool complete = true;
    if (fresh)
        blocks.assign(zip.mEntries.size(), nullptr);
    for (size_t i = 0; i < zip.mEntries.size(); i++)
    {
        const ZipEntry& entry = zip.mEntries[i];
        if (fresh)
            blocks[i] = new char[entry.mSize];
        z_stream stream = {};
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in   = (Bytef*) zip.mImage.data() + entry.mOffset;
        stream.avail_in  = entry.mPackedSize;
        stream.next_out  = (Bytef*) blocks[i];
        stream.avail_out = entry.mSize;
        complete = inflate(&stream, Z_FINISH) == Z_STREAM_END && complete;
        inflateEnd(&stream);
        uLong crc = crc32(crc32(0, Z_NULL, 0), (const Bytef*) blocks[i], entry.mSize);
        complete = crc == entry.mCrc && complete;
    }
    if (fresh)
    {
        for (char* block : blocks)
            delete[] block;
    }
    return complete;
}

void BM_ZipReadEveryEntryThroughTheManager(benchmark::State& state)
{
    DeflatedZip& zip = Zip();
    ResourceManager* manager = new ResourceManager();
    for (auto _ : state)
        ReadThroughTheManager(manager, zip);
    manager->Release();
    state.SetBytesProcessed(state.iterations() * zip.mTotal);
}
BENCHMARK(BM_ZipReadEveryEntryThroughTheManager)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZipInflateAndCheckEveryEntryWithZlib(benchmark::State& state)
{
    DeflatedZip& zip = Zip();
    std::vector<char*> blocks;
    for (auto _ : state)
        InflateAndCheckEveryEntry(zip, blocks, true);
    state.SetBytesProcessed(state.iterations() * zip.mTotal);
}
BENCHMARK(BM_ZipInflateAndCheckEveryEntryWithZlib)->UseRealTime()->Unit(benchmark::kMillisecond);

// Repeated opens through the manager against the reference into warm blocks
// and into fresh ones, alternated in each round; the counters give the
// ratios (manager / reference).
void BM_ZipThroughTheManagerAgainstZlib(benchmark::State& state)
{
    DeflatedZip& zip = Zip();
    ResourceManager* manager = new ResourceManager();
    std::vector<char*> warm(zip.mEntries.size());
    for (size_t i = 0; i < warm.size(); i++)
        warm[i] = new char[zip.mEntries[i].mSize];
    InflateAndCheckEveryEntry(zip, warm, false);
    ReadThroughTheManager(manager, zip);
    double managerSeconds = 0, warmSeconds = 0, freshSeconds = 0, worst = 1e9;
    ManagerSplit split;
    bool complete = true;
    for (auto _ : state)
    {
        LARGE_INTEGER t0, t1, t2, t3;
        std::vector<char*> fresh;
        QueryPerformanceCounter(&t0);
        ManagerSplit round;
        complete = ReadThroughTheManager(manager, zip, &round) && complete;
        QueryPerformanceCounter(&t1);
        split.Add(round);
        complete = InflateAndCheckEveryEntry(zip, warm, false) && complete;
        QueryPerformanceCounter(&t2);
        complete = InflateAndCheckEveryEntry(zip, fresh, true) && complete;
        QueryPerformanceCounter(&t3);
        managerSeconds += TavroBench::Seconds(t0, t1);
        warmSeconds += TavroBench::Seconds(t1, t2);
        worst = std::min(worst, TavroBench::Seconds(t1, t2) / TavroBench::Seconds(t0, t1));
        freshSeconds += TavroBench::Seconds(t2, t3);
        state.SetIterationTime(TavroBench::Seconds(t0, t3));
    }
    for (char* block : warm)
        delete[] block;
    manager->Release();
    if (!complete)
    {
        state.SkipWithError("an entry did not unpack intact");
        return;
    }
    state.counters["ratio_warm"] = warmSeconds / managerSeconds;
    state.counters["ratio_warm_worst_round"] = worst;
    state.counters["ratio_fresh"] = freshSeconds / managerSeconds;
    std::printf("Zip through the manager / zlib reference: %.3f against warm blocks (worst round %.3f), %.3f against "
                "fresh ones (%.1f, %.1f and %.1f ms a round)\n",
                warmSeconds / managerSeconds, worst, freshSeconds / managerSeconds,
                1e3 * managerSeconds / double(state.iterations()), 1e3 * warmSeconds / double(state.iterations()),
                1e3 * freshSeconds / double(state.iterations()));
    // The open alone does what the reference does (and names and lists each
    // entry); the loads by name are work the reference has no part of.
    double rounds = double(state.iterations());
    state.counters["ratio_warm_open_only"] = warmSeconds / split.mOpen;
    std::printf("  a round through the manager: open %.1f ms (/ warm reference %.3f), loads by name %.1f ms, close "
                "%.1f ms\n",
                1e3 * split.mOpen / rounds, warmSeconds / split.mOpen, 1e3 * split.mLoads / rounds,
                1e3 * split.mClose / rounds);
}
BENCHMARK(BM_ZipThroughTheManagerAgainstZlib)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
