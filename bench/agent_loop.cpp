// The agent loop's own overhead per model round: a scripted run of 1,000 rounds, each a model
// answer with one tool call and its result, through a fake streamer and a trivial tool. Target:
// under 50 us per round. Run with 1,000 and 4,000 rounds: peak memory should grow by little more
// than the conversation itself (conversation_kb), never by a per-round leak.
#include <benchmark/benchmark.h>

#include <chrono>
#include <type_traits>
#include <variant>
#include <vector>

#include <sys/resource.h>

#include "agent/agent.h"
#include "agent/agent_loop.h"
#include "models/model.h"
#include "models/provider.h"
#include "platform/io.h"

namespace {

using namespace vesk;

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The bytes the conversation's texts hold: what memory may grow by.
size_t conversationBytes(const std::vector<Message>& messages) {
    size_t bytes = 0;
    for (const auto& m : messages)
        for (const auto& block : m.content)
            std::visit(
                [&](const auto& b) {
                    using T = std::decay_t<decltype(b)>;
                    if constexpr (std::is_same_v<T, TextBlock>)
                        bytes += b.text.size();
                    else if constexpr (std::is_same_v<T, ToolCall>)
                        bytes += b.id.size() + b.name.size() + b.arguments.size();
                    else if constexpr (std::is_same_v<T, ToolResultBlock>)
                        bytes += b.toolCallId.size() + b.text.size();
                },
                block);
    return bytes;
}

// Each iteration builds a fresh agent, so its messages start empty and `conversation_kb` measures
// a single run of `kRounds` rounds.
void BM_AgentLoopRounds(benchmark::State& state) {
    const int kRounds = static_cast<int>(state.range(0));
    FakeIo io;
    Model model;
    model.provider = "bench";
    model.id = "fake";
    // Far above what the scripted usage reaches: the largest input is 1000 + 4001 × 50 = 201,050
    // tokens on the last request of a 4,000-round run.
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
        // The script answers calls 1 to `kRounds` with text and one tool call. Call `kRounds` + 1
        // answers with text alone, so a run makes `kRounds` + 1 requests.
        agent.services.streamer = [&request, kRounds](Provider*, const ModelRequest&,
                                                      StreamListener& listener) {
            ++request;
            Usage usage;
            // Reported input grows by 50 per request: request 1 reports 1050 tokens and request
            // 1000 reports 51,000.
            usage.input = 1000 + static_cast<uint64_t>(request) * 50;
            usage.output = 40;
            usage.totalTokens = usage.input + usage.output;
            if (request > kRounds) {
                listener.onStreamEvent(StreamEvent::textPiece("All done."));
            } else {
                listener.onStreamEvent(StreamEvent::textPiece("Calling the tool."));
                std::string id = "call_" + std::to_string(request);
                // The call arrives in two pieces at index 0. The first brings the id, the name and
                // `{"text":"round`. The second, with no id or name, adds `"}`, which together make
                // the arguments the echo tool copies back.
                listener.onStreamEvent(StreamEvent::toolCallPiece(
                    {0, id, std::string("echo"), std::string(R"({"text":"round")")}));
                listener.onStreamEvent(
                    StreamEvent::toolCallPiece({0, std::nullopt, std::nullopt, "\"}"}));
            }
            listener.onStreamEvent(StreamEvent::usageReport(usage));
            return DetailedResult<>{};
        };
        ThreadRoleScope owner(agent.owner); // the print mode's one thread
        // Only `runAgentLoop` is added to `elapsed`, leaving out building the agent and the
        // script.
        auto start = std::chrono::steady_clock::now();
        auto result = runAgentLoop(agent, {"run the tool a thousand times"}).result;
        elapsed += std::chrono::steady_clock::now() - start;
        if (!result)
            state.SkipWithError("run failed");
        benchmark::DoNotOptimize(agent.messages.data());
        // Overwritten each iteration, so the counter holds the last run's size.
        state.counters["conversation_kb"] =
            static_cast<double>(conversationBytes(agent.messages)) / 1024.0;
    }
    // Total loop time over every round of every iteration. For example, 40 ms for one iteration of
    // 1000 rounds gives 40 us.
    state.counters["us_per_round"] = std::chrono::duration<double, std::micro>(elapsed).count() /
                                     (static_cast<double>(state.iterations()) * kRounds);
    // This is `ru_maxrss`, the process's peak in kilobytes over its whole life. The 4000-round
    // case therefore also includes the peak of the case that ran before it.
    state.counters["peak_rss_kb"] = static_cast<double>(peakRssKb());
}
BENCHMARK(BM_AgentLoopRounds)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(4000);

} // namespace
