// MCP and project trust end to end: the real vesk in tmux with server-everything over stdio
// switched off and on again from the panel, a prompt that waits for the servers still
// connecting (or goes at once with Escape), and the start-up trust dialog and /trust writing
// trust.json, with what is typed ahead of the question kept for the prompt.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/interactive_run.h"
#include "e2e/user_messages.h"
#include "mcp/mcp_config.h"
#include "platform/files.h"
#include "support/mcp_servers.h"

namespace vesk {
namespace {

// The loop reports the start-up connects as soon as they are done, without a key; the key typed
// and erased each round only makes sure a frame follows whatever came last.
bool waitForMcpStartup(InteractiveRun& run) {
    return test::waitUntil(
        [&] {
            run.terminal().sendKeys({"x"}, true);
            run.terminal().sendKeys({"BSpace"});
            return run.terminal().waitForScreen("MCP: 1 server(s) connected", 500);
        },
        30000, 0);
}

TEST(McpPanelE2E, ServerEverythingIsDisabledAndEnabledAgain) {
    test::FakeProvider server;
    const std::string home = test::freshTestHome("e2e-mcp-panel");
    std::filesystem::create_directories(home + "/agent");
    const std::string mcpJson = home + "/agent/mcp.json";
    ASSERT_TRUE(saveMcpServerEntry(mcpJson, "everything",
                                   test::stdioServerEntry(test::everythingStdioCommand())));

    InteractiveRun run(server, "openai-completions", {120, 40, false}, {}, {}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    ASSERT_TRUE(waitForMcpStartup(run)) << run.terminal().screen();

    run.terminal().typeLine("/mcp");
    ASSERT_TRUE(run.terminal().waitForScreen("MCP servers")) << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen("codemode \xc2\xb7 global"))
        << run.terminal().screen();
    run.terminal().sendKeys({"Enter"});
    ASSERT_TRUE(run.terminal().waitForScreen("MCP server everything")) << run.terminal().screen();
    // Tools, Reconnect, Exposure, Disable.
    run.terminal().sendKeys({"Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(run.terminal().waitForScreen("everything disabled")) << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen("State: disabled")) << run.terminal().screen();
    EXPECT_NE(readFile(mcpJson).value_or("").find(R"("enabled":false)"), std::string::npos);

    run.terminal().sendKeys({"Enter"}); // the one row: Enable
    ASSERT_TRUE(run.terminal().waitForScreen("everything connected", 30000))
        << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen("State: connected")) << run.terminal().screen();
    EXPECT_NE(readFile(mcpJson).value_or("").find(R"("enabled":true)"), std::string::npos);

    run.terminal().sendKeys({"Escape"});
    ASSERT_TRUE(run.terminal().waitForScreen("Enter manage")) << run.terminal().screen();
    run.terminal().sendKeys({"Escape"});
    // A lone Escape waits to see whether a sequence follows; Ctrl+C only once it has closed.
    ASSERT_TRUE(test::waitUntil(
        [&] { return run.terminal().screen().find("Enter manage") == std::string::npos; }, 10000))
        << run.terminal().screen();
    run.quitAndCheck();
}

// The names of the tools a request offered.
std::vector<std::string> offeredTools(const test::FakeProvider& server, size_t request) {
    const auto requests = server.requests();
    if (request >= requests.size())
        return {"<no request>"};
    return test::offeredTools(requests[request].body);
}

bool offers(const std::vector<std::string>& tools, std::string_view name) {
    return std::find(tools.begin(), tools.end(), name) != tools.end();
}

// A prompt typed the moment the editor shows, before the server has had time to start, is
// offered its tools: it waits for the server.
TEST(McpStartupE2E, APromptTypedAtOnceIsOfferedTheServersTools) {
    test::FakeProvider server;
    server.setScript({textAnswer("Answered")});
    const std::string home = test::freshTestHome("e2e-mcp-startup");
    ASSERT_TRUE(saveMcpServerEntry(
        home + "/agent/mcp.json", "everything",
        test::stdioServerEntry(test::everythingStdioCommand(), R"(,"exposure":"direct")")));
    InteractiveRun run(server, "openai-completions", {120, 40, false}, {}, {}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    run.terminal().typeLine("hi");
    ASSERT_TRUE(run.terminal().waitForScreen("Answered", 30000)) << run.terminal().screen();
    EXPECT_TRUE(offers(offeredTools(server, 0), "mcp__everything__echo"))
        << server.requests()[0].body;
    run.quitAndCheck();
}

// A prompt sent while one server still connects waits for it and says so; Escape sends it at
// once with the tools of the server that has connected, and is no interrupt. When the other
// connects during the run, the run's next request offers its tools too.
TEST(McpStartupE2E, EscapeSendsAWaitingPromptAndTheNextRequestHasTheLateServer) {
    test::FakeProvider server;
    const std::string home = test::freshTestHome("e2e-mcp-startup");
    std::filesystem::remove(home + "/open");
    std::filesystem::remove(home + "/release");
    // The first answer runs a command that ends once the test releases it, when the late server
    // has connected.
    server.setScript(
        {test::sseResponse(test::chatCompletionsToolCallStream(
             "call_1", "bash",
             {R"({"command":"while [ ! -e release ]; do sleep 0.02; done; echo released"})"})),
         textAnswer("Done")});
    const std::string mcpJson = home + "/agent/mcp.json";
    ASSERT_TRUE(
        saveMcpServerEntry(mcpJson, "late",
                           test::stdioServerEntry(test::fixtureServerCommand(
                                                      {"wait-file=" + home + "/open", "only-echo"}),
                                                  R"(,"exposure":"direct")")));
    ASSERT_TRUE(saveMcpServerEntry(mcpJson, "fast",
                                   test::stdioServerEntry(test::fixtureServerCommand({"only-echo"}),
                                                          R"(,"exposure":"direct")")));

    InteractiveRun run(server, "openai-completions", {120, 40, false}, {}, {}, home);
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("MCP: 1/2 connected\xe2\x80\xa6", 30000)) << t.screen();
    t.typeLine("hi");
    ASSERT_TRUE(t.waitForScreen(
        "waiting for MCP servers: 1/2 connected\xe2\x80\xa6 (Esc runs without them)"))
        << t.screen();
    EXPECT_EQ(server.requestCount(), 0u);
    t.sendKeys({"Escape"});
    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 1; })) << t.screen();
    const std::vector<std::string> first = offeredTools(server, 0);
    EXPECT_TRUE(offers(first, "mcp__fast__echo"));
    EXPECT_FALSE(offers(first, "mcp__late__echo"));

    ASSERT_TRUE(writeFileAtomic(home + "/open", ""));
    ASSERT_TRUE(t.waitForScreen("MCP: 2 server(s) connected", 30000)) << t.screen();
    ASSERT_TRUE(writeFileAtomic(home + "/release", ""));
    ASSERT_TRUE(t.waitForScreen("Done")) << t.screen();
    EXPECT_TRUE(offers(offeredTools(server, 1), "mcp__late__echo"));
    EXPECT_EQ(t.screen().find("Operation aborted"), std::string::npos) << t.screen();
    run.quitAndCheck();
}

// A fresh home whose project has resources of its own and no trust decision: start-up asks.
std::string untrustedProjectHome() {
    const std::string home = test::freshTestHome("e2e-trust");
    std::filesystem::create_directories(home + "/.mivo/prompts");
    std::filesystem::remove(home + "/agent/trust.json");
    return home;
}

// Answers the start-up question with "Trust (this session only)": what was typed ahead of it then
// waits in the prompt, unsent, and trust.json was never written.
void answerForThisSessionAndFindTheTyping(InteractiveRun& run, const test::FakeProvider& server,
                                          const std::vector<std::string>& typed) {
    test::TmuxTerminal& t = run.terminal();
    // Trust, Trust parent folder, Trust (this session only).
    t.sendKeys({"Down", "Down", "Enter"});
    ASSERT_TRUE(t.waitForScreen("Project trusted (this session only)")) << t.screen();
    for (const std::string& text : typed)
        EXPECT_TRUE(t.waitForScreen(text)) << t.screen();
    EXPECT_FALSE(pathExists(run.home() + "/agent/trust.json"));
    EXPECT_EQ(server.requestCount(), 0u);
    t.sendKeys({"C-c"}); // clears the prompt
    run.quitAndCheck();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(TrustDialogE2E, StartUpDialogAndTrustCommandWriteTrustJson) {
    test::FakeProvider server;
    const std::string home = untrustedProjectHome();
    InteractiveRun run(server, "openai-completions", {120, 40, false}, {}, {}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("Project trust")) << run.terminal().screen();
    run.terminal().sendKeys({"Enter"}); // Trust
    ASSERT_TRUE(run.terminal().waitForScreen("Project trusted (saved)")) << run.terminal().screen();
    EXPECT_EQ(run.file("agent/trust.json"), "{\n  \"" + home + "\": true\n}\n");

    run.terminal().typeLine("/trust");
    ASSERT_TRUE(run.terminal().waitForScreen("Saved decision: trusted")) << run.terminal().screen();
    // Trust, Trust parent folder, Trust (this session only), Do not trust.
    run.terminal().sendKeys({"Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(run.terminal().waitForScreen("Project marked untrusted (saved)"))
        << run.terminal().screen();
    EXPECT_EQ(run.file("agent/trust.json"), "{\n  \"" + home + "\": false\n}\n");
    run.quitAndCheck();
}

// What is typed while vesk starts waits in the terminal until the trust question shows: it is
// kept for the prompt, answers nothing (its Enter would take the first row, "Trust"), and is not
// sent once the question is answered. vesk starts only once the typing has reached the terminal.
TEST(TrustDialogE2E, TypingBeforeTheQuestionWaitsInThePrompt) {
    test::FakeProvider server;
    const std::string home = untrustedProjectHome();
    std::filesystem::remove(home + "/go");
    InteractiveRun run(server, "openai-completions", {120, 40, false}, {}, {}, home, {}, {},
                       PaneLaunch{"while [ ! -e go ]; do sleep 0.02; done;", ""});
    test::TmuxTerminal& t = run.terminal();
    t.typeLine("fix the tests");
    t.sendKeys({"then run them"}, true);
    ASSERT_TRUE(t.waitForScreen("then run them")) << t.screen(); // echoed by the terminal
    ASSERT_TRUE(writeFileAtomic(home + "/go", ""));
    ASSERT_TRUE(t.waitForScreen("Project trust")) << t.screen();
    answerForThisSessionAndFindTheTyping(run, server, {"fix the tests", "then run them"});
}

// A prompt typed at the question once it shows, by a user typing ahead: its text is kept for the
// prompt and its Enter answers nothing, so the preselected "Trust" is not saved unread; the
// question stays until a key meant for it.
TEST(TrustDialogE2E, APromptTypedAtTheQuestionIsKeptAndAnswersNothing) {
    test::FakeProvider server;
    InteractiveRun run(server, "openai-completions", {120, 40, false}, {}, {},
                       untrustedProjectHome());
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("Project trust")) << t.screen();
    t.typeLine("fix the tests");
    ASSERT_TRUE(t.waitForScreen("Kept for the prompt: answer the question first")) << t.screen();
    EXPECT_TRUE(t.waitForScreen("Project trust")) << t.screen();
    EXPECT_FALSE(pathExists(run.home() + "/agent/trust.json"));
    answerForThisSessionAndFindTheTyping(run, server, {"fix the tests"});
}

} // namespace
} // namespace vesk
