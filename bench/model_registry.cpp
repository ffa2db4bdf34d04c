// Start-up cost of the model list: parsing the built-in catalog and building every model, with a
// key set for every catalog provider (the worst case) and with none.
#include <benchmark/benchmark.h>

#include "models/builtin_catalog.h"
#include "models/model_registry.h"
#include "platform/io.h"

namespace vesk {
namespace {

void BM_ParseCatalog(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(parseBuiltinCatalog());
}
BENCHMARK(BM_ParseCatalog)->Unit(benchmark::kMillisecond);

void BM_LoadModelList(benchmark::State& state) {
    FakeIo io;
    if (state.range(0)) {
        for (const char* name :
             {"ANT_LING_API_KEY",   "ANTHROPIC_API_KEY",    "BASETEN_API_KEY", "CEREBRAS_API_KEY",
              "DEEPSEEK_API_KEY",   "FIREWORKS_API_KEY",    "GEMINI_API_KEY",  "GROQ_API_KEY",
              "HF_TOKEN",           "KIMI_API_KEY",         "META_API_KEY",    "MINIMAX_API_KEY",
              "MINIMAX_CN_API_KEY", "MOONSHOT_API_KEY",     "NVIDIA_API_KEY",  "OPENAI_API_KEY",
              "OPENROUTER_API_KEY", "TOGETHER_API_KEY",     "XAI_API_KEY",     "XIAOMI_API_KEY",
              "ZAI_API_KEY",        "ZAI_CODING_CN_API_KEY"})
            io.env[name] = "key";
    }
    size_t count = 0;
    for (auto _ : state)
        count = loadModelList(io, "/nonexistent-agent-dir", std::nullopt, std::nullopt).size();
    state.counters["models"] = static_cast<double>(count);
}
BENCHMARK(BM_LoadModelList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vesk
