// The RPC mode as a client meets it, in process over real pipes: the loop, its reader thread,
// parsing, dispatch and every line written through a pipe the client drains.
//  - BM_RpcThroughput: get_state commands from a client that keeps at most 1,000 unanswered
//    (target: above 200,000 commands per second). Run at 1,000 and 100,000 commands, peak_rss_kb
//    must stay flat: nothing grows per line.
//  - BM_RpcRoundTrip: one command at a time from a client that waits for each answer (target: a
//    median under 100 us; an idle loop sleeps on a condition variable, not on a poll interval).
//  - BM_RpcPromptEvents: a prompt whose answer streams 20,000 deltas; CPU time per event line.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "agent/agent.h"
#include "models/model.h"
#include "models/provider.h"
#include "modes/rpc_mode.h"
#include "platform/io.h"
#include "platform/stdio.h"
#include "session/session_store.h"

namespace {

using namespace vesk;

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The mode on its own thread, standard input and output replaced by pipes.
class RpcRig {
public:
    FakeIo io;
    Model model;
    Agent agent{io};
    std::unique_ptr<SessionStore> session;
    RpcState state{agent, session};

    RpcRig() {
        model.provider = "bench";
        model.id = "fake";
        model.contextWindow = 1'000'000'000;
        setAgentModel(agent, &model, std::make_shared<Provider>());
        agent.echoSuppressed = true;
        agent.jsonEvents = true;
        if (::pipe(in_) != 0 || ::pipe(out_) != 0)
            std::abort();
        int outFd = out_[1];
        agent.output = [outFd](std::string_view bytes) { return writeAllFd(outFd, bytes); };
        state.inputFd = in_[0];
    }
    ~RpcRig() {
        closeInput();
        if (loop_.joinable())
            loop_.join();
        ::close(in_[0]);
        ::close(out_[0]);
        ::close(out_[1]);
    }

    void start() {
        loop_ = std::thread([this] { (void)runRpcMode(state); });
    }
    void closeInput() {
        if (in_[1] >= 0)
            ::close(in_[1]);
        in_[1] = -1;
    }
    void send(std::string_view bytes) { (void)writeAllFd(in_[1], bytes); }
    // Reads until `lines` more line feeds have arrived.
    void awaitLines(size_t lines) {
        while (lines > 0) {
            long n = readSomeFd(out_[0], buffer_, sizeof buffer_);
            if (n <= 0)
                std::abort();
            lines -= std::min(lines, static_cast<size_t>(std::count(buffer_, buffer_ + n, '\n')));
        }
    }
    int outputFd() const { return out_[0]; }

private:
    int in_[2] = {-1, -1};
    int out_[2] = {-1, -1};
    std::thread loop_;
    char buffer_[1 << 16];
};

constexpr std::string_view kGetState = "{\"type\":\"get_state\",\"id\":\"q\"}\n";

void BM_RpcThroughput(benchmark::State& state) {
    const size_t total = static_cast<size_t>(state.range(0));
    constexpr size_t kWindow = 1000;
    constexpr size_t kBatch = 100;
    double seconds = 0;
    for (auto _ : state) {
        RpcRig rig;
        rig.start();
        std::atomic<size_t> answered{0};
        std::thread client([&] {
            std::string batch;
            for (size_t i = 0; i < kBatch; ++i)
                batch += kGetState;
            size_t sent = 0;
            while (sent < total) {
                size_t open = sent - answered.load(std::memory_order_acquire);
                size_t room = open < kWindow ? kWindow - open : 0;
                size_t n = std::min({room, kBatch, total - sent});
                if (n == 0) {
                    std::this_thread::yield();
                    continue;
                }
                rig.send(std::string_view(batch).substr(0, n * kGetState.size()));
                sent += n;
            }
        });
        auto begin = std::chrono::steady_clock::now();
        char buffer[1 << 16];
        size_t lines = 0;
        while (lines < total) {
            long n = readSomeFd(rig.outputFd(), buffer, sizeof buffer);
            if (n <= 0)
                break;
            lines += static_cast<size_t>(std::count(buffer, buffer + n, '\n'));
            answered.store(lines, std::memory_order_release);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        client.join();
    }
    state.counters["commands_per_s"] =
        static_cast<double>(total) * static_cast<double>(state.iterations()) / seconds;
    state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
}
BENCHMARK(BM_RpcThroughput)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(100000)->Iterations(3);

void BM_RpcRoundTrip(benchmark::State& state) {
    RpcRig rig;
    rig.start();
    std::vector<double> micros;
    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        rig.send(kGetState);
        rig.awaitLines(1);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
                .count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_RpcRoundTrip)->Iterations(20000);

void BM_RpcPromptEvents(benchmark::State& state) {
    constexpr int kDeltas = 20000;
    for (auto _ : state) {
        RpcRig rig;
        rig.agent.services.streamer = [](Provider*, const ModelRequest&, StreamListener& listener) {
            for (int i = 0; i < kDeltas; ++i)
                listener.onStreamEvent(StreamEvent::textPiece("word "));
            return DetailedResult<>{};
        };
        rig.start();
        // Every line of the prompt: the deltas, the run's framing and the response.
        std::atomic<size_t> lines{0};
        std::thread drain([&] {
            constexpr std::string_view kResponse = R"("command":"prompt","success":true})" "\n";
            char buffer[1 << 16];
            std::string tail;
            while (!tail.ends_with(kResponse)) {
                long n = readSomeFd(rig.outputFd(), buffer, sizeof buffer);
                if (n <= 0)
                    break;
                lines += static_cast<size_t>(std::count(buffer, buffer + n, '\n'));
                tail.append(buffer, static_cast<size_t>(n));
                if (tail.size() > 256)
                    tail.erase(0, tail.size() - 256);
            }
        });
        double cpuBefore = processCpuSeconds();
        rig.send("{\"type\":\"prompt\",\"message\":\"talk\"}\n");
        drain.join();
        double cpu = processCpuSeconds() - cpuBefore;
        state.counters["event_lines"] = static_cast<double>(lines.load());
        state.counters["cpu_us_per_line"] = cpu * 1e6 / static_cast<double>(lines.load());
    }
}
BENCHMARK(BM_RpcPromptEvents)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
