// One edit call on a 10 MB source file, end to end: arguments parsed, file read, matched,
// written back through a temporary file and a rename, diff built. Target: under 50 ms.
// The fuzzy case forces the tolerant path (every line normalised) with a trailing blank. The
// cold case gives up the kept whole-file buffers before every call, as the first edit of a
// session meets them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/json/json_writer.h"
#include "platform/files.h"
#include "tools/buffer_pool.h"
#include "tools/edit_tool.h"

namespace vesk {
namespace {

constexpr size_t kFileBytes = 10 * 1024 * 1024;

struct BenchFile {
    std::string dir = tempDirectory() + "/vesk-bench-edit-" + std::to_string(::getpid());
    std::string path = dir + "/big.cpp";
    BenchFile() {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
    }
    ~BenchFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Source-like lines, each unique by its number; the marker line sits in the middle.
std::string makeFile(bool trailingBlank) {
    std::string text;
    text.reserve(kFileBytes + 128);
    for (size_t i = 0; text.size() < kFileBytes; ++i) {
        if (i == 90'000)
            text += trailingBlank ? "    int marker = 1;  \n" : "    int marker = 1;\n";
        text += "    total += compute(values[" + std::to_string(i) + "], \"item\"); // step\n";
    }
    return text;
}

std::string legacyArgs(const std::string& path, std::string_view oldText,
                       std::string_view newText) {
    std::string args = "{\"path\":";
    writeJsonString(args, path, kSessionJson);
    args += ",\"oldText\":";
    writeJsonString(args, oldText, kSessionJson);
    args += ",\"newText\":";
    writeJsonString(args, newText, kSessionJson);
    return args + "}";
}

void runEdits(benchmark::State& state, bool fuzzy, bool cold = false) {
    BenchFile file;
    std::string text = makeFile(fuzzy);
    std::string args =
        legacyArgs(file.path, fuzzy ? "int marker = 1; \n" : "int marker = 1;", "int marker = 2;");
    ToolDefinition tool = makeEditTool();
    ToolContext context;
    BufferPool pool; // kept across the calls as the tool keeps its own; emptied for cold runs
    for (auto _ : state) {
        // The original is put back outside the timing, so every call really changes the file.
        state.PauseTiming();
        if (!writeFileAtomic(file.path, text)) {
            state.SkipWithError("cannot write the file");
            break;
        }
        if (cold)
            pool.drop();
        state.ResumeTiming();
        ToolResult out;
        executeEdit(out, tool, args, context, pool);
        if (out.isError) {
            state.SkipWithError(out.text.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EditExact10MB(benchmark::State& state) {
    runEdits(state, false);
}
void BM_EditFuzzy10MB(benchmark::State& state) {
    runEdits(state, true);
}

void BM_EditExact10MBCold(benchmark::State& state) {
    runEdits(state, false, true);
}

BENCHMARK(BM_EditExact10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditFuzzy10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditExact10MBCold)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vesk
