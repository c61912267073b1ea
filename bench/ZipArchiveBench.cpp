// The zip archive against zlib on the same data: reading every entry of a
// 1,000-entry deflated archive through the resource manager (open from
// memory, then each entry loaded by name), against inflating the same
// entries with zlib directly (into one buffer at a time, and keeping every
// entry's bytes as unpacking at open does). The archive is made once per run
// in memory.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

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
                              (_dword) data.size()};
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

void BM_ZipReadEveryEntryThroughTheManager(benchmark::State& state)
{
    DeflatedZip& zip = Zip();
    ResourceManager* manager = new ResourceManager();
    for (auto _ : state)
    {
        IDataArchive* archive =
            manager->OpenZipArchiveFromMemory(L"", L"", zip.mImage.data(), (_dword) zip.mImage.size());
        for (const ZipEntry& entry : zip.mEntries)
        {
            MemBuffer buffer;
            manager->LoadResourceData(entry.mName.c_str(), buffer, false);
            benchmark::DoNotOptimize(buffer.GetData());
        }
        manager->CloseArchive(archive);
    }
    manager->Release();
    state.SetBytesProcessed(state.iterations() * zip.mTotal);
}
BENCHMARK(BM_ZipReadEveryEntryThroughTheManager)->Unit(benchmark::kMillisecond);

void BM_ZipInflateEveryEntryWithZlib(benchmark::State& state)
{
    DeflatedZip& zip = Zip();
    for (auto _ : state)
    {
        for (const ZipEntry& entry : zip.mEntries)
        {
            std::vector<char> out(entry.mSize);
            z_stream stream = {};
            inflateInit2(&stream, -MAX_WBITS);
            stream.next_in   = (Bytef*) zip.mImage.data() + entry.mOffset;
            stream.avail_in  = entry.mPackedSize;
            stream.next_out  = (Bytef*) out.data();
            stream.avail_out = entry.mSize;
            inflate(&stream, Z_FINISH);
            inflateEnd(&stream);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * zip.mTotal);
}
BENCHMARK(BM_ZipInflateEveryEntryWithZlib)->Unit(benchmark::kMillisecond);

void BM_ZipInflateAndKeepEveryEntryWithZlib(benchmark::State& state)
{
    // As above, with every entry's bytes kept until all are inflated, as an
    // archive that unpacks at open keeps them.
    DeflatedZip& zip = Zip();
    for (auto _ : state)
    {
        std::vector<char*> kept;
        for (const ZipEntry& entry : zip.mEntries)
        {
            char* out = new char[entry.mSize];
            z_stream stream = {};
            inflateInit2(&stream, -MAX_WBITS);
            stream.next_in   = (Bytef*) zip.mImage.data() + entry.mOffset;
            stream.avail_in  = entry.mPackedSize;
            stream.next_out  = (Bytef*) out;
            stream.avail_out = entry.mSize;
            inflate(&stream, Z_FINISH);
            inflateEnd(&stream);
            kept.push_back(out);
        }
        for (char* out : kept)
            delete[] out;
    }
    state.SetBytesProcessed(state.iterations() * zip.mTotal);
}
BENCHMARK(BM_ZipInflateAndKeepEveryEntryWithZlib)->Unit(benchmark::kMillisecond);

} // namespace
