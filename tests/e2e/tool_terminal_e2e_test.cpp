// The commands vesk runs and the user's terminal, end to end: the real vesk in a tmux pane against
// the fake provider. A command must never reach the terminal vesk draws on (a password prompt on
// /dev/tty would take the user's keys), the tool view must show the command that really runs,
// control sequences included, and the transcript keeps the emoji a model writes.
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/interactive_run.h"
#include "support/fake_provider.h"

namespace vesk {
namespace {

// What the model was told about its call: the content of the tool message answering `id` in the
// request body.
std::string toolAnswer(const std::string& body, const std::string& id) {
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded())
        return "<not JSON>";
    for (const auto& m : doc["messages"])
        if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == id)
            return m.value("content", "<no content>");
    return "<no answer>";
}

TEST(ToolTerminal, CommandsRunWithoutTheTerminalAndShowWhatRuns) {
    test::FakeProvider server;
    // A probe of the controlling terminal, as sudo, ssh and git ask for passwords; a command whose
    // title sequence would hide its second half; then an answer with emoji in text and a table.
    const std::string probe = "(: </dev/tty) 2>/dev/null && echo HAS-TTY || echo NO-TTY";
    server.setScript(
        {test::sseResponse(test::chatCompletionsToolCallStream(
             "call_1", "bash", {R"({"command":")" + probe + R"("})"})),
         test::sseResponse(test::chatCompletionsToolCallStream(
             "call_2", "bash", {R"({"command":"ls \u001b]0;x; touch HIDDEN\u0007"})"})),
         test::sseResponse(test::chatCompletionsTextStream(
             {"\u274c 1 failed, \u2705 1 passed\n\n", "| test | result |\n|---|---|\n",
              "| parse | \u2705 |\n| write | \u274c |\n"}))});
    InteractiveRun run(server, "openai-completions", {100, 50, false});
    test::TmuxTerminal& terminal = run.terminal();
    ASSERT_TRUE(terminal.waitForScreen("fake-model")) << terminal.screen();
    terminal.typeLine("check the build");

    ASSERT_TRUE(terminal.waitForScreen("\u274c 1 failed, \u2705 1 passed")) << terminal.screen();
    EXPECT_TRUE(terminal.waitForScreen("$ ls \u241b]0;x; touch HIDDEN\u2407")) << terminal.screen();
    // Each emoji takes two columns, as the terminal draws it: the table's borders stay aligned.
    EXPECT_TRUE(terminal.waitForScreen("\u2502 parse \u2502 \u2705     \u2502"))
        << terminal.screen();
    EXPECT_TRUE(terminal.waitForScreen("\u2502 write \u2502 \u274c     \u2502"))
        << terminal.screen();
    ASSERT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(toolAnswer(server.requests()[1].body, "call_1"), "NO-TTY\n");
    EXPECT_TRUE(std::filesystem::exists(run.home() + "/HIDDEN\a"));

    // The user's own "!" command has no terminal either.
    ASSERT_TRUE(run.settled()) << terminal.screen();
    terminal.typeLine("!" + probe);
    EXPECT_TRUE(terminal.waitForScreen("  NO-TTY")) << terminal.screen();
    run.quitAndCheck();
}

// Closing the terminal while a command runs: vesk gets the hang-up, stops the command, records
// its call as aborted and only then ends, so the session goes on, even against a provider that
// refuses a call without its answer as the services do.
TEST(ToolTerminal, ClosingTheTerminalDuringACommandLeavesASessionThatGoesOn) {
    test::FakeProvider server;
    server.setStrict(true);
    server.setScript(
        {test::sseResponse(test::chatCompletionsToolCallStream(
             "call_1", "bash",
             {R"({"command":"echo $$ > command.pid.tmp && mv command.pid.tmp command.pid && )"
              R"(exec sleep 60"})"})),
         test::sseResponse(test::chatCompletionsTextStream({"done"}))});
    InteractiveRun run(server, "openai-completions", {100, 30, false});
    test::TmuxTerminal& terminal = run.terminal();
    ASSERT_TRUE(terminal.waitForScreen("fake-model")) << terminal.screen();
    terminal.typeLine("wait a minute");
    std::string pid;
    ASSERT_TRUE(test::waitUntil([&] {
        pid = run.file("command.pid");
        return pid != "<missing>" && !pid.empty();
    })) << terminal.screen();
    const auto command = static_cast<pid_t>(std::stol(pid));

    ASSERT_TRUE(terminal.tmux({"kill-server"}));
    EXPECT_TRUE(test::waitUntil([&] { return ::kill(command, 0) != 0; }))
        << "the command outlived the terminal";

    const std::string agentDir = run.home() + "/agent";
    test::VeskRun next = test::runVesk({"-p", "--continue", "--no-context-files", "next"},
                                       test::veskEnv(run.home(), agentDir), run.home());
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(next.out, "done\n");
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(toolAnswer(server.requests()[1].body, "call_1"), "(no output)\n\nCommand aborted");
}

} // namespace
} // namespace vesk
