// The MCP client's own cost. A tool call through callMcpTool against the fixture server's echo
// tool (BM_McpToolCall) beside the same exchange written and read raw over the pipe
// (BM_RawPipeExchange): the difference is vesk's overhead per call (request text, line reading,
// reply recognition, result formatting). Target: under 100 us. BM_ConnectThreeServers is the
// background start-up of three stdio servers, joined: mostly the servers' own start and handshake.
// BM_McpLargeResult is one call whose result is 100 MB of text over stdio, cut to the tools'
// output limit with the whole saved to a file: target a few seconds, most of them the fixture's
// own writing. BM_EventBodyLongLine reads a streamable HTTP reply of one 100 MB event as it
// arrives, in 16 KB pieces: each piece is searched for the line's end once, so the time is the
// parse of the reply's JSON (some seconds), not the search of a growing line again per piece.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mcp/json_rpc.h"
#include "mcp/mcp_manager.h"
#include "mcp/mcp_startup.h"
#include "mcp/mcp_tool_call.h"
#include "platform/io.h"
#include "platform/process.h"

namespace {

using namespace vesk;

// Median and 99th percentile of the per-call times, as counters in microseconds.
class CallTimes {
public:
    void add(std::chrono::steady_clock::duration d) {
        us_.push_back(std::chrono::duration<double, std::micro>(d).count());
    }
    void report(benchmark::State& state) {
        if (us_.empty())
            return;
        std::sort(us_.begin(), us_.end());
        state.counters["median_us"] = us_[us_.size() / 2];
        state.counters["p99_us"] = us_[std::min(us_.size() - 1, us_.size() * 99 / 100)];
    }

private:
    std::vector<double> us_;
};

std::string fixtureServer() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../tests/support/mcp_servers/fixture_server.py";
}

McpServerConfig fixtureConfig(std::string name, std::vector<std::string> modes = {}) {
    McpServerConfig c;
    c.name = std::move(name);
    c.command = "python3";
    c.args = {fixtureServer()};
    c.args.insert(c.args.end(), modes.begin(), modes.end());
    return c;
}

void BM_McpToolCall(benchmark::State& state) {
    auto manager = std::make_shared<McpManager>(systemIo(), std::string());
    manager->addMcpServer({fixtureConfig("fx")});
    if (!manager->findServer("fx")->connected()) {
        state.SkipWithError("the fixture server did not connect");
        return;
    }
    ToolDefinition def;
    def.name = "mcp__fx__echo";
    ToolContext context;
    CallTimes times;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ToolResult r = callMcpTool(manager.get(), "fx", def, R"({"message":"hello"})", context);
        times.add(std::chrono::steady_clock::now() - start);
        benchmark::DoNotOptimize(r);
    }
    times.report(state);
}
BENCHMARK(BM_McpToolCall)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_RawPipeExchange(benchmark::State& state) {
    auto child = PipedChild::start(PipedChildSpec{{"python3", fixtureServer()}, {}, {}, {}});
    if (!child) {
        state.SkipWithError("cannot start the fixture server");
        return;
    }
    const std::string request =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"message":"hello"}}})"
        "\n";
    std::string buffer;
    CallTimes times;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        (void)(*child)->writeAll(request, {});
        buffer.clear();
        while (buffer.find('\n') == std::string::npos)
            if ((*child)->readSome(buffer, 1000) == PipedChild::ReadStatus::End)
                break;
        times.add(std::chrono::steady_clock::now() - start);
        benchmark::DoNotOptimize(buffer);
    }
    times.report(state);
}
BENCHMARK(BM_RawPipeExchange)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_McpLargeResult(benchmark::State& state) {
    auto manager = std::make_shared<McpManager>(systemIo(), std::string());
    manager->addMcpServer({fixtureConfig("fx", {"big"})});
    if (!manager->findServer("fx")->connected()) {
        state.SkipWithError("the fixture server did not connect");
        return;
    }
    ToolDefinition def;
    def.name = "mcp__fx__big";
    ToolContext context;
    for (auto _ : state) {
        ToolResult r = callMcpTool(manager.get(), "fx", def, R"({"bytes":100000000})", context);
        if (r.isError || r.text.size() > 60'000)
            state.SkipWithError("the result was not cut");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_McpLargeResult)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_EventBodyLongLine(benchmark::State& state) {
    constexpr size_t kPiece = 16 * 1024;
    const std::string result = R"({"content":[{"type":"text","text":")" +
                               std::string(100'000'000, 'x') + R"("}]})";
    const std::string body = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" +
                             result + "}\n\n";
    for (auto _ : state) {
        JsonRpcBodyReader reader(1, {});
        for (size_t at = 0; at < body.size() && !reader.replied(); at += kPiece)
            reader.append(std::string_view(body).substr(at, kPiece));
        if (reader.finish().kind != JsonRpcReply::Kind::Result)
            state.SkipWithError("the reply was not found");
    }
}
BENCHMARK(BM_EventBodyLongLine)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_ConnectThreeServers(benchmark::State& state) {
    for (auto _ : state) {
        ToolRegistry registry;
        McpLaunch launch;
        launch.configs = {fixtureConfig("a"), fixtureConfig("b"), fixtureConfig("c")};
        McpStartup job(systemIo(), std::move(launch));
        job.join();
        job.syncRegistry(registry);
        benchmark::DoNotOptimize(registry);
    }
}
BENCHMARK(BM_ConnectThreeServers)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
