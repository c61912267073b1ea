// The hashed pack archive against plain baselines on the same data:
// - reading every resource of a 10,000-entry pack (4 KB each) by name,
//   against one sequential read of the pack file's bytes (into a block made
//   beforehand, and into a new block as whole files are loaded);
// - looking names up in a pack of 100,000 entries, against std::unordered_map
//   over the same names.
// The packs are made once per run in the temporary folder and removed at exit.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <unordered_map>
#include <vector>

#include "Common/MemBuffer.h"
#include "Platform/File.h"
#include "Platform/PlatformLock.h"
#include "Storage/Stream/DataStream.h"
#include "Storage/Archive/HashArchive.h"

using namespace Tavro;

namespace
{

const int _READ_COUNT   = 10000;
const int _READ_SIZE    = 4096;
const int _LOOKUP_COUNT = 100000;

PlatformLock& BenchLock()
{
    static PlatformLock lock;
    static bool ready = false;
    if (!ready)
    {
        lock.SetEnabled(true);
        lock.Initialize();
        ready = true;
    }
    return lock;
}

std::wstring TempPath(const wchar_t* name)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"tavro-bench-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
}

std::vector<std::wstring> Names(int count)
{
    std::vector<std::wstring> names;
    wchar_t name[64];
    for (int i = 0; i < count; i++)
    {
        swprintf(name, 64, L"data\\model\\%d\\mesh_%d.dat", i % 97, i);
        names.push_back(name);
    }
    return names;
}

// A pack of count resources of size bytes each, made once.
struct Pack
{
    Pack(const wchar_t* file, int count, int size) : mPath(TempPath(file)), mNames(Names(count))
    {
        HashArchive writer(&BenchLock(), nullptr, L"");
        writer.Create(mPath.c_str(), (_dword) count);
        std::string bytes(size, 'r');
        for (int i = 0; i < count; i++)
            writer.WriteResource(mNames[i].c_str(), bytes.data(), (_dword) size, Hash128());
        mArchive = new HashArchive(&BenchLock(), nullptr, L"");
        mArchive->Open(mPath.c_str(), false, 0, 0);
    }
    ~Pack()
    {
        delete mArchive;
        DeleteFileW(mPath.c_str());
    }

    std::wstring              mPath;
    std::vector<std::wstring> mNames;
    HashArchive*              mArchive;
};

Pack& ReadPack()
{
    static Pack pack(L"read.tod", _READ_COUNT, _READ_SIZE);
    return pack;
}

Pack& LookupPack()
{
    static Pack pack(L"lookup.tod", _LOOKUP_COUNT, 1);
    return pack;
}

void BM_PackReadEveryResourceByName(benchmark::State& state)
{
    Pack& pack = ReadPack();
    std::vector<char> buffer(_READ_SIZE);
    for (auto _ : state)
    {
        for (const std::wstring& name : pack.mNames)
        {
            IDataStream* stream = pack.mArchive->OpenStream(name.c_str());
            stream->Read(buffer.data(), _READ_SIZE, 0);
            DataStream::Release(stream);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * (long long) _READ_COUNT * _READ_SIZE);
}
BENCHMARK(BM_PackReadEveryResourceByName)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PackFileSequentialRead(benchmark::State& state)
{
    // One read of the whole file into a block made beforehand, so that only
    // the transfer is measured.
    Pack& pack = ReadPack();
    File file;
    file.OpenRead(pack.mPath.c_str());
    std::vector<char> bytes((size_t) file.GetSize());
    for (auto _ : state)
    {
        file.Seek(0);
        file.Read(bytes.data(), (_dword) bytes.size());
        benchmark::DoNotOptimize(bytes.data());
    }
    // The same payload as the read by name, so that the rates compare.
    state.SetBytesProcessed(state.iterations() * (long long) _READ_COUNT * _READ_SIZE);
}
BENCHMARK(BM_PackFileSequentialRead)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PackFileLoad(benchmark::State& state)
{
    // One read of the whole file into a new block, as whole files are loaded.
    Pack& pack = ReadPack();
    for (auto _ : state)
    {
        File file;
        file.OpenRead(pack.mPath.c_str());
        MemBuffer bytes;
        file.ReadAll(bytes);
        benchmark::DoNotOptimize(bytes.GetData());
    }
    state.SetBytesProcessed(state.iterations() * (long long) _READ_COUNT * _READ_SIZE);
}
BENCHMARK(BM_PackFileLoad)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PackLookupByName(benchmark::State& state)
{
    Pack& pack = LookupPack();
    for (auto _ : state)
    {
        int found = 0;
        for (int i = 0; i < _LOOKUP_COUNT; i++)
            found += pack.mArchive->HasResource(pack.mNames[(i * 7919) % _LOOKUP_COUNT].c_str());
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * _LOOKUP_COUNT);
}
BENCHMARK(BM_PackLookupByName)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UnorderedMapLookupByName(benchmark::State& state)
{
    Pack& pack = LookupPack();
    std::unordered_map<std::wstring, int> map;
    for (int i = 0; i < _LOOKUP_COUNT; i++)
        map[pack.mNames[i]] = i;
    for (auto _ : state)
    {
        int found = 0;
        for (int i = 0; i < _LOOKUP_COUNT; i++)
            found += map.find(pack.mNames[(i * 7919) % _LOOKUP_COUNT]) != map.end();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * _LOOKUP_COUNT);
}
BENCHMARK(BM_UnorderedMapLookupByName)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
