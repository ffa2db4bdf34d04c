// Markdown rendering speed. A 1 MB answer of the kinds models write (prose with inline spans,
// headings, nested lists, tables, code blocks, quotes, display math) rendered at 100 columns:
// target above 50 MB/s. The streaming case: the answer arrives in small deltas and after each of
// 2,000 of them the last 4 KB of the text so far is rendered again: target below 50 µs a delta.
// Hostile inputs that would make a naive renderer quadratic: each below 50 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "render/markdown.h"

namespace vesk {
namespace {

const char* const kBlocks[] = {
    "## Why the cache misses\n\n",
    "The **first** request goes through `resolvePath()` and then the *whole* tree is walked "
    "again, which is why the profile shows ~~two~~ three passes over the same folders. See "
    "[the notes](https://example.com/notes/cache) or https://example.com/issue/42 for the "
    "discussion.\n",
    "When the entry is stale the loader rebuilds it from disk, and the caller sees the new "
    "value on its next read; nothing else changes for it.\n\n",
    "- check the key before the lookup\n- keep the old value while the new one loads\n"
    "  - drop it once the load finished\n  - [x] tested with the fake clock\n"
    "1. measure\n2. change one thing\n3. measure again\n\n",
    "| Step | Time (ms) | Notes |\n|------|----------:|-------|\n"
    "| parse | 12 | the slowest part by far, dominated by allocation |\n"
    "| walk | 3 | `readdir` per folder |\n| render | 1 | cached |\n\n",
    "```cpp\nint lookup(const Cache& cache, std::string_view key) {\n"
    "    if (auto it = cache.find(key); it != cache.end())\n        return it->second; // hit\n"
    "    return load(key, \"default\", 0x1F);\n}\n```\n\n",
    "> Note: the loader runs on a worker thread, so the value may be *older* than the file.\n\n",
    "$$\n\\frac{\\text{hits}}{\\text{hits} + \\text{misses}} \\geq 0.95 \\quad "
    "\\sum_{i=1}^{n} t_i\n$$\n\n",
};

std::string answer(size_t bytes) {
    std::string out;
    for (size_t i = 0; out.size() < bytes; ++i)
        out += kBlocks[i % std::size(kBlocks)];
    return out;
}

size_t renderedBytes(std::string_view text, uint64_t width) {
    MarkdownBlockState state;
    size_t total = 0;
    for (const StyledLine& line : renderMarkdownBlocks(text, width, "", state, true, {}))
        total += line.size();
    return total;
}

void BM_Answer1MB(benchmark::State& state) {
    const std::string text = answer(1 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(renderedBytes(text, 100));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Answer1MB)->Unit(benchmark::kMillisecond);

// One iteration is one streamed delta: append it, then render the last 4 KB again.
void BM_StreamedDelta(benchmark::State& state) {
    const std::string full = answer(1 << 20);
    std::string text = full.substr(0, 64 * 1024); // an answer already well under way
    size_t pos = text.size();
    size_t k = 0;
    for (auto _ : state) {
        const size_t len = 8 + (k++ * 7) % 40; // deltas of 8 to 47 bytes
        text.append(full, pos, len);
        pos += len;
        const std::string_view tail = std::string_view(text).substr(text.size() - 4096);
        benchmark::DoNotOptimize(renderedBytes(tail, 100));
    }
}
BENCHMARK(BM_StreamedDelta)->Iterations(2000)->Unit(benchmark::kMicrosecond);

std::string repeated(std::string_view piece, size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes)
        out += piece;
    return out;
}

void hostile(benchmark::State& state, const std::string& text) {
    for (auto _ : state)
        benchmark::DoNotOptimize(renderedBytes(text, 100));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const size_t kMB = 1 << 20;
BENCHMARK_CAPTURE(hostile, stars, std::string(kMB, '*'))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, stars_in_text, "x" + std::string(kMB, '*'))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, brackets, std::string(kMB, '['))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, braces_in_math, "$$" + std::string(kMB, '{') + "$$")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, display_openers, repeated("\\[\n", 50000 * 3))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, unclosed_emphasis, repeated("*a ", kMB))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, spans_to_wrap, repeated("*a* ", kMB))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, unclosed_links, repeated("[a](", kMB))->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vesk
