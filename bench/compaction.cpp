// Compaction, export and statistics over the long session of the session benchmarks (50,000
// entries, about 100 MB), once it is loaded: choosing the cut, collecting the file lists and
// serialising the summary input (no network); exporting the HTML page; computing the statistics.
// Target: each under 300 ms. The whole compaction round (summary request to a local server that
// answers at once, entry written, conversation rebuilt) under 500 ms. The round's peak memory
// (VmHWM, counted from the moment the store and the agent's messages are loaded) stays under
// three times the session's size: the store's image, the agent's messages and the context
// coexist. The benchmarks write their files below $TMPDIR: on a slow disk the export's figure is
// mostly the disk's, so run them with TMPDIR=/dev/shm to see the program's own part.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/agent.h"
#include "models/model.h"
#include "models/provider.h"

#include "session/compaction.h"
#include "session/html_export.h"
#include "session/session_context.h"
#include "session/session_stats.h"
#include "session/summary_request.h"
#include "session_fixture.h"

namespace vesk {
namespace {

using bench::benchRoot;
using bench::bigSessionPath;

struct Loaded {
    std::unique_ptr<SessionStore> store;
    std::vector<Message> messages; // the agent's conversation
    uint64_t fileBytes = 0;
};

Loaded& loaded() {
    static Loaded l = [] {
        Loaded out;
        out.store = std::move(*loadSessionStore(systemIo(), bigSessionPath()));
        out.messages = std::move(buildSessionContext(*out.store)->messages);
        out.fileBytes = out.store->fileImage().size();
        return out;
    }();
    return l;
}

// The process's peak resident size in MB since the last resetPeakMemory (since the start when
// the kernel cannot reset it): VmHWM of /proc/self/status.
double peakMemoryMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) / 1024.0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Makes the current resident size the peak, so that what the fixture's generation and the
// benchmarks before this one took is not counted.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void reportMemory(benchmark::State& state, double sessionBytes) {
    state.counters["peak_rss_mb"] = peakMemoryMb();
    state.counters["session_mb"] = sessionBytes / 1e6;
}

void reportMemory(benchmark::State& state) {
    reportMemory(state, static_cast<double>(loaded().fileBytes));
}

// A provider on 127.0.0.1 that answers every request at once with a short streamed summary.
class InstantProvider {
public:
    InstantProvider() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~InstantProvider() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        while (!stop_) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            // Reads the head, then steps over the body its Content-Length names. The body is not
            // kept: the summary request of a long session is tens of megabytes, and a server that
            // held it (and searched it again at each read) would weigh on the round it measures.
            std::string head;
            char buffer[65536];
            size_t bodyLeft = std::string::npos;
            while (bodyLeft != 0) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                std::string_view got(buffer, static_cast<size_t>(n));
                if (bodyLeft == std::string::npos) {
                    const size_t searchFrom = head.size() < 3 ? 0 : head.size() - 3;
                    head.append(got);
                    const size_t end = head.find("\r\n\r\n", searchFrom);
                    if (end == std::string::npos)
                        continue;
                    const size_t at = head.find("Content-Length: ");
                    const size_t length =
                        at == std::string::npos || at > end ? 0 : std::stoul(head.substr(at + 16));
                    const size_t already = head.size() - (end + 4);
                    bodyLeft = length > already ? length - already : 0;
                } else {
                    bodyLeft -= std::min(bodyLeft, got.size());
                }
            }
            const std::string body =
                "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"## "
                "Goal\\nsummary\"}}]}\n\n"
                "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
                "data: [DONE]\n\n";
            const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                         "Content-Length: " +
                                         std::to_string(body.size()) +
                                         "\r\nConnection: close\r\n\r\n" + body;
            (void)!::write(client, response.data(), response.size());
            ::close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Registered first: it loads its own copy of the session, and running before the other cases load
// theirs, its peak is that of a process that holds the one session it compacts.
void BM_CompactionRoundOfLargeSession(benchmark::State& state) {
    InstantProvider server;
    Model model;
    model.provider = "bench";
    model.id = "bench-model";
    model.api = "openai-completions";
    model.baseUrl = server.baseUrl();
    model.apiKey = "bench-key";
    auto provider = createProvider(systemIo(), model);
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = benchRoot() + "/round.jsonl";
        std::filesystem::copy_file(bigSessionPath(), path,
                                   std::filesystem::copy_options::overwrite_existing);
        auto store = loadSessionStore(systemIo(), path);
        Agent agent(systemIo());
        ThreadRoleScope owner(agent.owner); // the print mode's one thread
        setAgentModel(agent, &model, *provider);
        (void)rebuildAgentMessages(agent, store->get());
        // The store's image and the agent's messages stay; the round's own peak is on top.
        resetPeakMemory();
        state.ResumeTiming();
        auto outcome = runCompaction(agent, std::nullopt, "manual");
        if (!outcome || !outcome->compacted)
            state.SkipWithError("not compacted");
        state.PauseTiming();
        peak = std::max(peak, peakMemoryMb());
        agent.conversationLog = nullptr;
        store->reset();
        // What this round freed stays with the allocator; handed back, the next round starts from
        // the loaded session alone, as the first one did.
        malloc_trim(0);
        state.ResumeTiming();
    }
    state.counters["peak_rss_mb"] = peak;
    state.counters["session_mb"] =
        static_cast<double>(std::filesystem::file_size(bigSessionPath())) / 1e6;
}
BENCHMARK(BM_CompactionRoundOfLargeSession)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

void BM_CompactionInputOfLargeSession(benchmark::State& state) {
    Loaded& l = loaded();
    // The round before freed what it took, but its peak stays in the count until reset.
    resetPeakMemory();
    for (auto _ : state) {
        const auto cut = findCutIndex(l.messages, 20000);
        CompactionState files;
        gatherFileOperations(files, l.messages);
        const FileLists lists = computeFileLists(files);
        const std::string input =
            serializeConversation(std::span<const Message>(l.messages).first(cut.value_or(0)));
        benchmark::DoNotOptimize(input.size() + lists.readFiles.size());
    }
    reportMemory(state);
}
BENCHMARK(BM_CompactionInputOfLargeSession)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportLargeSessionHtml(benchmark::State& state) {
    Loaded& l = loaded();
    const std::string out = benchRoot() + "/big.html";
    // The page goes to the file as it is rendered: the export's peak is the loaded session and
    // a few megabytes, not a second copy of the session.
    resetPeakMemory();
    for (auto _ : state)
        if (!exportSessionHtml(*l.store, out))
            state.SkipWithError("export failed");
    reportMemory(state);
}
BENCHMARK(BM_ExportLargeSessionHtml)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

void BM_StatsOfLargeSession(benchmark::State& state) {
    Loaded& l = loaded();
    resetPeakMemory();
    for (auto _ : state) {
        SessionStats stats = computeSessionStats(*l.store);
        benchmark::DoNotOptimize(stats.messages);
    }
    reportMemory(state);
}
BENCHMARK(BM_StatsOfLargeSession)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(3);

} // namespace
} // namespace vesk
