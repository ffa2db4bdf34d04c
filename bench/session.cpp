// Session file costs at the size of a long working day: a session of 50,000 entries (100 MB, most
// of it tool output), 1,000 further appends to it, loading it for --continue, and listing a
// folder of 500 sessions totalling 500 MB. Targets: appends under 1 s, loading under 300 ms,
// listing under 1 s (warm cache). CPU times are the whole process's: loading and listing read on
// several threads.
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

} // namespace
} // namespace vesk
