// JSON: parse a server-data-like document of about 10 MB.
#include <benchmark/benchmark.h>

#include <string>

#include "Common/Json.h"

namespace {

std::string MakeServerData()
{
    std::string text = "{\"default\":\"17\",\"servers\":[";
    // Records are appended until the text reaches 10 MB (10,485,760 bytes); the size is checked
    // before each record, so the last one ends slightly past that.
    for (int i = 0; text.size() < 10u * 1024 * 1024; ++i) {
        if (i > 0)
            text += ',';
        text += "{\"id\":" + std::to_string(i) + ",\"name\":\"\\u670d\\u52a1\\u5668 " + std::to_string(i) +
                "\",\"host\":\"10.0." + std::to_string(i % 256) + ".1\",\"port\":" + std::to_string(8000 + i % 100) +
                ",\"load\":0." + std::to_string(i % 97) + ",\"open\":true,\"tags\":[\"new\",\"hot\",null]}";
    }
    return text + "]}";
}

void BM_JsonParseServerData(benchmark::State& state)
{
    // Static, so the text is built once for all runs and outside the timed loop.
    static const std::string text = MakeServerData();
    for (auto _ : state) {
        Tavro::JsonNode* root = nullptr;
        int result = Tavro::Json::ParseDocument(&root, text.c_str());
        benchmark::DoNotOptimize(result);
        // Freeing the tree inside the loop counts it in each iteration's time.
        Tavro::Json::FreeTree(&root);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_JsonParseServerData)->Unit(benchmark::kMillisecond);

} // namespace
