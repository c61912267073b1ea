// Hash with String keys: insertion and lookup of 100,000 resource-like names.
#include <benchmark/benchmark.h>

#include <cwchar>
#include <vector>

#include "Common/Hash.h"

using namespace Tavro;

namespace
{

const int _KEY_COUNT = 100000;

const std::vector<String>& Keys()
{
    static std::vector<String> keys;
    // Built once, on first use; keys fall into 97 folders by i % 97 and stay distinct because each
    // carries i.
    if (keys.empty())
    {
        keys.reserve(_KEY_COUNT);
        wchar_t name[64];
        for (int i = 0; i < _KEY_COUNT; i++)
        {
            swprintf(name, 64, L"data\\model\\%d\\mesh_%d.dat", i % 97, i);
            keys.push_back(String(name));
        }
    }
    return keys;
}

void BM_HashInsertStringKeys(benchmark::State& state)
{
    const std::vector<String>& keys = Keys();
    for (auto _ : state)
    {
        // A fresh table each iteration, so the timing includes every growth from empty.
        Hash<String, int> table;
        for (int i = 0; i < _KEY_COUNT; i++)
            table.Insert(keys[i]).GetValue() = i;
        benchmark::DoNotOptimize(table.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * _KEY_COUNT);
}
BENCHMARK(BM_HashInsertStringKeys)->Unit(benchmark::kMillisecond);

void BM_HashFindStringKeys(benchmark::State& state)
{
    const std::vector<String>& keys = Keys();
    Hash<String, int> table;
    // Filled once, outside the timed loop, so only lookups are timed.
    for (int i = 0; i < _KEY_COUNT; i++)
        table.Insert(keys[i]).GetValue() = i;
    for (auto _ : state)
    {
        long long sum = 0;
        // Summing the found values keeps the lookups from being optimized away; each iteration's
        // sum is 0 + 1 + ... + 99999.
        for (int i = 0; i < _KEY_COUNT; i++)
            sum += table.Find(StringPtr(keys[i])).GetValue();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * _KEY_COUNT);
}
BENCHMARK(BM_HashFindStringKeys)->Unit(benchmark::kMillisecond);

} // namespace
