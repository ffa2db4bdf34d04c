// Drawing a long session again, as `vesk --continue` does before its first frame: the 100 MB
// session of 50,000 entries (16,667 tool calls with their ~5 KB results) loaded, adopted and
// rebuilt into the transcript at 120 columns. Target: the whole first frame of the 100 MB session
// under 3 s; the rebuild is most of it. The memory held once the transcript stands (the store,
// the conversation and the transcript) is reported beside the file's size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "agent/agent.h"
#include "interactive/commands/transcript_rebuild.h"
#include "session/session_context.h"
#include "session/session_store.h"
#include "session_fixture.h"
#include "views/app.h"

namespace vesk {
namespace {

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

void BM_RebuildTranscriptOfLargeSession(benchmark::State& state) {
    const std::string& path = bench::bigSessionPath();
    std::error_code ec;
    const double sessionMB = static_cast<double>(std::filesystem::file_size(path, ec)) / 1e6;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = loadSessionStore(systemIo(), path);
        if (!store) {
            state.SkipWithError("cannot load the session");
            return;
        }
        Agent agent(systemIo());
        ThreadRoleScope owner(agent.owner); // the loop's between runs
        (void)rebuildAgentMessages(agent, store->get());
        App app(systemIo(), [](std::string_view) {});
        ThreadRoleScope loop(app.loopThread);
        app.consoleSize = [] {
            return std::optional<TerminalSize>(TerminalSize{120, 40});
        };
        app.agent = &agent;
        state.ResumeTiming();
        rebuildChatFromBranch(app);
        benchmark::DoNotOptimize(app.transcript.texts.size());
        state.PauseTiming();
        state.counters["entries"] = static_cast<double>(app.transcript.texts.size());
        state.counters["resident_MB"] = residentMegabytes();
        state.ResumeTiming();
    }
    state.counters["session_MB"] = sessionMB;
}
BENCHMARK(BM_RebuildTranscriptOfLargeSession)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

} // namespace
} // namespace vesk
