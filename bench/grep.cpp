// The grep tool on a large tree, as the model calls it (executeGrep with JSON arguments), with a
// limit high enough that every file is searched. The tree is $VESK_BENCH_GREP_TREE (bench/grep.sh
// makes a copy of /usr/include and compares with GNU grep); without it a generated tree of about
// 60 MB of source-like text is used.
#include "tools/grep_tool.h"

#include "platform/files.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

using namespace vesk;

// Builds 40 folders of 50 files of at least 30,000 bytes each, which is about 60 MB. The "done"
// folder is made last, so a later run reuses a complete tree and an interrupted build is made
// again.
std::string generatedTree() {
    std::string root = tempDirectory() + "/vesk-bench-grep-tree";
    if (isDirectory(root + "/done"))
        return root;
    // The fixed seed gives the same text on every run.
    std::mt19937 rng(1);
    const char* words[] = {"static", "int",   "uint32_t", "struct",
                           "return", "const", "char",     "void",
                           "if",     "else",  "while",    "buffer",
                           "size",   "count", "#define",  "PTHREAD_MUTEX_INITIALIZER",
                           "0x1f",   "{",     "}",        "(*fn)"};
    for (int d = 0; d < 40; ++d) {
        // The folder number picks one of five subfolder names; for example, d = 7 gives d7/sub2.
        std::string dir = root + "/d" + std::to_string(d) + "/sub" + std::to_string(d % 5);
        (void)makePath(dir);
        for (int f = 0; f < 50; ++f) {
            std::string text;
            // Whole lines are added until the text reaches 30,000 bytes, so each file ends a
            // little past that size.
            while (text.size() < 30000) {
                // Each line has 2 to 11 words, each followed by a space.
                int n = 2 + static_cast<int>(rng() % 10);
                for (int w = 0; w < n; ++w) {
                    text += words[rng() % (sizeof words / sizeof *words)];
                    text += ' ';
                }
                text += '\n';
            }
            (void)writeFileAtomic(dir + "/f" + std::to_string(f) + ".h", text);
        }
    }
    (void)makePath(root + "/done");
    return root;
}

const std::string& tree() {
    // The root is chosen, and the tree built if needed, on the first call only; an empty variable
    // counts as unset.
    static const std::string root = [] {
        const char* env = std::getenv("VESK_BENCH_GREP_TREE");
        return env && *env ? std::string(env) : generatedTree();
    }();
    return root;
}

void runGrep(benchmark::State& state, const std::string& rest) {
    ToolDefinition tool = makeGrepTool();
    ToolContext context;
    // `rest` starts with a comma and adds the pattern and its flags after the limit.
    std::string args = R"({"path":")" + tree() + R"(","limit":1000000000)" + rest + "}";
    for (auto _ : state) {
        ToolResult out;
        tool.execute(out, tool, args, context);
        benchmark::DoNotOptimize(out.text.data());
        if (out.isError)
            state.SkipWithError(out.text.c_str());
    }
}

void BM_GrepLiteralRare(benchmark::State& state) {
    runGrep(state, R"(,"pattern":"PTHREAD_MUTEX_INITIALIZER","literal":true)");
}
void BM_GrepLiteralCommon(benchmark::State& state) {
    runGrep(state, R"(,"pattern":"uint32_t","literal":true)");
}
void BM_GrepLiteralIgnoreCase(benchmark::State& state) {
    // The pattern is lowercase, so it can match the uppercase word in the generated text only
    // through ignore_case.
    runGrep(state, R"(,"pattern":"pthread_mutex_initializer","literal":true,"ignore_case":true)");
}
void BM_GrepRegexWithLiteral(benchmark::State& state) {
    // In the generated text this matches only a line that starts with "#define", followed by the
    // all-capital word and then "0x1f".
    runGrep(state, R"(,"pattern":"^#define [A-Z_]+ 0x")");
}
void BM_GrepRegexNoLiteral(benchmark::State& state) {
    // No word in the generated list has digits, letters, digits and then x, y or z in a row, so
    // the generated tree gives no matches.
    runGrep(state, R"(,"pattern":"[0-9]+[a-z]+[0-9]+[xyz]")");
}

// Each benchmark here is timed by wall clock rather than by the CPU time of the calling thread.
BENCHMARK(BM_GrepLiteralRare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepLiteralCommon)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepLiteralIgnoreCase)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepRegexWithLiteral)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepRegexNoLiteral)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
