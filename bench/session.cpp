// Session file costs at the size of a long working day: a session of 50,000 entries (100 MB, most
// of it tool output), 1,000 further appends to it, loading it for --continue, listing a folder of
// 500 sessions totalling 500 MB, and loading the largest session still read on one thread.
// Targets: appends under 1 s, loading under 300 ms, listing under 1 s (warm cache). CPU times are
// the whole process's: loading and listing read on several threads.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "agent/message.h"
#include "agent/message_json.h"
#include "platform/files.h"
#include "platform/io.h"
#include "session/session_context.h"
#include "session/session_entries.h"
#include "session/session_listing.h"
#include "session/session_store.h"
#include "session_fixture.h"

namespace vesk {
namespace {

using bench::benchRoot;
using bench::bigSessionPath;
using bench::sessionText;
using bench::toolOutput;

void BM_AppendToLargeSession(benchmark::State& state) {
    const std::string& source = bigSessionPath();
    for (auto _ : state) {
        state.PauseTiming();
        std::string path = benchRoot() + "/append.jsonl";
        std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
        auto store = loadSessionStore(systemIo(), path);
        std::string json;
        writeMessageJson(json, makeUserTextMessage(toolOutput(2'000, 7)));
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i)
            appendMessageJsonEntry(**store, json);
        state.PauseTiming();
        if (!(*store)->lastWriteResult())
            state.SkipWithError("write failed");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppendToLargeSession)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

void BM_LoadLargeSessionForContinue(benchmark::State& state) {
    const std::string& path = bigSessionPath();
    for (auto _ : state) {
        auto store = loadSessionStore(systemIo(), path);
        auto context = buildSessionContext(**store);
        benchmark::DoNotOptimize(context->messages.size());
    }
}
BENCHMARK(BM_LoadLargeSessionForContinue)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

void BM_LoadLargeSessionStoreOnly(benchmark::State& state) {
    const std::string& path = bigSessionPath();
    for (auto _ : state) {
        auto store = loadSessionStore(systemIo(), path);
        benchmark::DoNotOptimize((*store)->entryCount());
    }
}
BENCHMARK(BM_LoadLargeSessionStoreOnly)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

void BM_ListFolderOf500Sessions(benchmark::State& state) {
    static size_t folderBytes = 0;
    static bool made = [] {
        std::string dir = sessionDirForCwd(benchRoot() + "/sessions", sessionDirName("/listed"));
        (void)makePath(dir, 0700);
        // 500 sessions of about 1 MB each.
        std::string text = sessionText(systemIo(), "/listed", 500, 4'800);
        for (int i = 0; i < 500; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/2026-01-01T00-00-%03d-000Z_s%03d.jsonl", i, i);
            (void)writeFileAtomic(dir + name, text);
            folderBytes += text.size();
        }
        return true;
    }();
    (void)made;
    for (auto _ : state) {
        auto rows = listSessionsInDir(systemIo(), benchRoot() + "/sessions", "/listed");
        benchmark::DoNotOptimize(rows->size());
    }
    state.counters["folder_mb"] = static_cast<double>(folderBytes) / 1e6;
}
BENCHMARK(BM_ListFolderOf500Sessions)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

// A session of many short messages whose message lines total just under the 8 MiB from which
// loading reads on several threads: the one-at-a-time path at its largest (it was quadratic in
// the number of messages, 6.75 s for 32k of them).
void BM_LoadSessionJustBelowParallelReading(benchmark::State& state) {
    static const size_t kParallelFrom = 8u << 20;
    static size_t messageBytes = 0;
    static const std::string path = [] {
        // Measures the entry size of the fixture's conversation, then writes as many entries as
        // fit below the threshold.
        const std::string sample = sessionText(systemIo(), "/bench", 3'000, 40);
        const size_t header = sample.find('\n') + 1;
        const size_t perEntry = (sample.size() - header) / 3'000 + 1;
        size_t entries = (kParallelFrom - 64 * 1024) / perEntry;
        std::string text = sessionText(systemIo(), "/bench", entries, 40);
        while (text.size() - (text.find('\n') + 1) >= kParallelFrom)
            text = sessionText(systemIo(), "/bench", entries -= 1'000, 40);
        messageBytes = text.size() - (text.find('\n') + 1);
        std::string p = benchRoot() + "/below-parallel.jsonl";
        (void)writeFileAtomic(p, text);
        return p;
    }();
    for (auto _ : state) {
        auto store = loadSessionStore(systemIo(), path);
        auto context = buildSessionContext(**store);
        benchmark::DoNotOptimize(context->messages.size());
        state.counters["messages"] = static_cast<double>(context->messages.size());
    }
    state.counters["message_mb"] = static_cast<double>(messageBytes) / (1 << 20);
}
BENCHMARK(BM_LoadSessionJustBelowParallelReading)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

} // namespace
} // namespace vesk
