// The agent loop's own overhead per model round: a scripted run of 1,000 rounds, each a model
// answer with one tool call and its result, through a fake streamer and a trivial tool.
#include <benchmark/benchmark.h>

#include <chrono>

#include <sys/resource.h>

#include "agent/agent.h"
#include "agent/agent_loop.h"
#include "models/model.h"
#include "models/provider.h"
#include "platform/io.h"

namespace {

using namespace vesk;

constexpr int kRounds = 1000;

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_AgentLoopRounds(benchmark::State& state) {
    FakeIo io;
    Model model;
    model.provider = "bench";
    model.id = "fake";
    model.contextWindow = 1'000'000'000;
    model.cost.input = 1;
    model.cost.output = 2;

    ToolRegistry registry;
    ToolDefinition tool;
    tool.name = "echo";
    tool.description = "echoes";
    tool.parameters = R"({"type":"object"})";
    tool.active = true;
    tool.execute = [](ToolResult& out, const ToolDefinition&, std::string_view args,
                      const ToolContext&) {
        out.text = std::string(args);
    };
    registry.tools.push_back(tool);

    std::chrono::steady_clock::duration elapsed{};
    for (auto _ : state) {
        Agent agent(io);
        agent.tools = &registry;
        agent.echoSuppressed = true;
        setAgentModel(agent, &model, std::make_shared<Provider>());
        int request = 0;
        agent.services.streamer = [&request](Provider*, const ModelRequest&,
                                             StreamListener& listener, std::string&) {
            ++request;
            Usage usage;
            usage.input = 1000 + static_cast<uint64_t>(request) * 50;
            usage.output = 40;
            usage.totalTokens = usage.input + usage.output;
            if (request > kRounds) {
                listener.onStreamEvent(StreamEvent::textPiece("All done."));
            } else {
                listener.onStreamEvent(StreamEvent::textPiece("Calling the tool."));
                std::string id = "call_" + std::to_string(request);
                listener.onStreamEvent(StreamEvent::toolCallPiece(
                    {0, id, std::string("echo"), std::string(R"({"text":"round")")}));
                listener.onStreamEvent(
                    StreamEvent::toolCallPiece({0, std::nullopt, std::nullopt, "\"}"}));
            }
            listener.onStreamEvent(StreamEvent::usageReport(usage));
            return Result<void>{};
        };
        auto start = std::chrono::steady_clock::now();
        auto result = runAgentLoop(agent, "run the tool a thousand times");
        elapsed += std::chrono::steady_clock::now() - start;
        if (!result)
            state.SkipWithError("run failed");
        benchmark::DoNotOptimize(agent.messages.data());
    }
    state.counters["us_per_round"] = std::chrono::duration<double, std::micro>(elapsed).count() /
                                     (static_cast<double>(state.iterations()) * kRounds);
    state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
}
BENCHMARK(BM_AgentLoopRounds)->Unit(benchmark::kMillisecond);

} // namespace
