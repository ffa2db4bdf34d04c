// What a one-prompt run leaves on disk, byte for byte, on a fixed clock and random source: the
// agent loop with a scripted model, the start-up session phase and the real store. Set
// VESK_UPDATE_GOLDEN=1 to rewrite the golden files after an intended change of the format.
#include <cstdlib>
#include <deque>

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "agent/agent_loop.h"
#include "models/model.h"
#include "models/provider.h"
#include "session/session_context.h"
#include "session/session_selection.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using test::readOr;
using test::TempDir;

// Bundles the fixture for one scripted run. Each call to the streamer replays and removes the
// front entry of script, so entries answer model calls in order.
struct PrintRun {
    TempDir dir;
    FakeIo io;
    Model model;
    ToolRegistry registry;
    Agent agent{io};
    std::deque<std::vector<StreamEvent>> script;

    PrintRun() {
        // A fixed wall clock keeps the file name and the recorded timestamps stable for the golden
        // comparison.
        io.wallMs = 1767323045678; // 2026-01-02T03:04:05.678Z
        model.provider = "local";
        model.id = "m1";
        setAgentModel(agent, &model, std::make_shared<Provider>());
        agent.tools = &registry;
        agent.echoSuppressed = true;
        // Output is discarded, so only the files on disk are compared.
        agent.output = [](std::string_view) {
            return WriteOutcome{};
        };
        agent.services.streamer = [this](Provider*, const ModelRequest&,
                                         StreamListener& listener) -> DetailedResult<> {
            // The clock advances 1000 ms per model call, so successive turns record distinct
            // times.
            io.wallMs += 1000;
            // An extra model call with no scripted answer fails the run instead of waiting.
            if (script.empty())
                return failWith(Error::Unexpected);
            for (const auto& e : script.front())
                listener.onStreamEvent(e);
            script.pop_front();
            return {};
        };
    }
    // Builds a usage report whose total is input plus output. For example, usage(12, 5) reports a
    // total of 17.
    static StreamEvent usage(uint64_t in, uint64_t out) {
        Usage u;
        u.input = in;
        u.output = out;
        u.totalTokens = in + out;
        return StreamEvent::usageReport(u);
    }
    // Runs the start-up phase under the temporary sessions root with a fixed working directory. It
    // returns null after flagging a failure, so callers can ASSERT on the result.
    std::unique_ptr<SessionStore> start() {
        SessionStartOptions o;
        o.sessionsRoot = dir / "sessions";
        o.cwd = "/home/u/proj";
        auto started = runStartupSessionPhase(agent, o, {}, model);
        EXPECT_TRUE(started);
        return started ? std::move(started->store) : nullptr;
    }
};

// When VESK_UPDATE_GOLDEN is set, the file is rewritten first, so the comparison that follows
// checks against the new contents.
void expectGolden(const std::string& actual, const std::string& name) {
    std::string path = std::string(VESK_SOURCE_DIR) + "/tests/session/golden/" + name;
    if (std::getenv("VESK_UPDATE_GOLDEN")) {
        ASSERT_TRUE(writeFileAtomic(path, actual));
    }
    EXPECT_EQ(actual, readOr(path)) << "golden file " << path;
}

TEST(PrintRunGolden, HiWritesOneFileWithHeaderAndEntries) {
    PrintRun run;
    run.script.push_back({StreamEvent::textPiece("Hello! "),
                          StreamEvent::textPiece("How can I help?"), PrintRun::usage(12, 5),
                          StreamEvent::stopReport(StreamStopCode::Stop)});
    auto store = run.start();
    ASSERT_TRUE(store);
    // The agent loop runs with the agent's owner scope held for the rest of the test.
    ThreadRoleScope runAgentOwner(run.agent.owner);
    ASSERT_TRUE(runAgentLoop(run.agent, {"hi"}).result);

    std::string folder = run.dir / "sessions/--home-u-proj--";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files.push_back(e.path().filename().string());
    // Exactly one session file must exist. Its name depends only on the fixed clock and random
    // source.
    ASSERT_EQ(files, (std::vector<std::string>{
                         "2026-01-02T03-04-05-678Z_00010203-0405-4607-8809-0a0b0c0d0e0f.jsonl"}));
    std::string written = readOr(store->path());
    expectGolden(written, "print_hi.jsonl");

    // It loads back into the conversation the run had.
    auto loaded = loadSessionStore(run.io, store->path());
    ASSERT_TRUE(loaded);
    Agent again(run.io);
    ThreadRoleScope againOwner(again.owner);
    // Rebuilding a fresh agent from the loaded store must reproduce the exact message list of the
    // run.
    ASSERT_TRUE(rebuildAgentMessages(again, loaded->get()));
    EXPECT_EQ(again.messages, run.agent.messages);
}

TEST(PrintRunGolden, ToolRoundIsRecordedInOrder) {
    PrintRun run;
    ToolDefinition echo;
    echo.name = "echo";
    echo.description = "d";
    echo.parameters = "{}";
    echo.active = true;
    echo.execute = [](ToolResult& out, const ToolDefinition&, std::string_view args,
                      const ToolContext&) {
        out.text = "echoed " + std::string(args);
    };
    run.registry.tools.push_back(echo);
    // The tool call arrives in two pieces on index 0. The second piece leaves id and name empty
    // and carries only more argument text, so the two texts join into one call.
    run.script.push_back(
        {StreamEvent::toolCallPiece({0, "call_1", "echo", "{\"x\":"}),
         StreamEvent::toolCallPiece({0, std::nullopt, std::nullopt, "\"a\\\"b\"}"}),
         PrintRun::usage(20, 7), StreamEvent::stopReport(StreamStopCode::ToolUse)});
    // The second scripted answer replies after the tool result, which ends the loop with a plain
    // stop.
    run.script.push_back({StreamEvent::textPiece("done"), PrintRun::usage(30, 2),
                          StreamEvent::stopReport(StreamStopCode::Stop)});
    auto store = run.start();
    ASSERT_TRUE(store);
    ThreadRoleScope runAgentOwner(run.agent.owner);
    ASSERT_TRUE(runAgentLoop(run.agent, {"use the tool"}).result);
    expectGolden(readOr(store->path()), "print_tool_round.jsonl");

    auto loaded = loadSessionStore(run.io, store->path());
    ASSERT_TRUE(loaded);
    Agent again(run.io);
    ThreadRoleScope againOwner(again.owner);
    ASSERT_TRUE(rebuildAgentMessages(again, loaded->get()));
    // Four messages are expected: the prompt, the tool-call answer, the tool result and the final
    // answer.
    ASSERT_EQ(again.messages.size(), 4u);
    EXPECT_EQ(again.messages[2].role, MessageRole::ToolResult);
}

// With noSession set, the start-up phase still succeeds but yields no store. The run keeps its two
// messages in memory only.
TEST(PrintRunGolden, NoSessionWritesNothing) {
    PrintRun run;
    run.script.push_back(
        {StreamEvent::textPiece("ok"), StreamEvent::stopReport(StreamStopCode::Stop)});
    SessionStartOptions o;
    o.sessionsRoot = run.dir / "sessions";
    o.cwd = "/home/u/proj";
    o.noSession = true;
    auto started = runStartupSessionPhase(run.agent, o, {}, run.model);
    ASSERT_TRUE(started);
    EXPECT_FALSE(started->store);
    ThreadRoleScope runAgentOwner(run.agent.owner);
    ASSERT_TRUE(runAgentLoop(run.agent, {"hi"}).result);
    EXPECT_EQ(run.agent.messages.size(), 2u);
    // Not even the sessions root may be created.
    EXPECT_FALSE(std::filesystem::exists(run.dir / "sessions"));
}

} // namespace
} // namespace vesk
