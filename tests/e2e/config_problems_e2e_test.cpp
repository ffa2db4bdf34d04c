// Configuration files that cannot be used, or words in them that name nothing, as a user meets
// them through the real binary: each is named on standard error before anything else happens,
// the run goes on with what could be used, and the interactive mode repeats the warnings in its
// transcript (it clears the screen they were written on).
#include <filesystem>

#include <gtest/gtest.h>

#include "e2e/interactive_run.h"
#include "e2e/vesk_run.h"
#include "platform/files.h"
#include "support/fake_provider.h"
#include "support/tmux.h"

namespace vesk {
namespace {

std::string modelsJson(const test::FakeProvider& server) {
    return R"({"providers":{"fake":{"baseUrl":")" + server.baseUrl() +
           R"(/v1","apiKey":"sk-test","api":"openai-completions","models":[{"id":"fake-model"}]}}})";
}

TEST(ConfigProblemsE2E, PrintModeNamesEachFileFirstAndAnswers) {
    test::FakeProvider server;
    server.setScript({textAnswer("All fine")});
    const std::string home = test::freshTestHome();
    const std::string agent = home + "/agent";
    const std::string files[][2] = {
        {"settings.json", "{\"theme\": \"dark\",}"},
        {"auth.json", "\xEF\xBB\xBF{\"openai\": {\"type\": \"api_key\", \"key\": 7}}"},
        {"trust.json", "[]"},
        {"mcp.json", "{\"mcpServers\": {\"docs\": {\"command\": \"x\", \"args\": \"-v\", "
                     "\"enabled\": false}}}"},
        {"models.json", modelsJson(server)},
    };
    for (const auto& [name, text] : files)
        ASSERT_TRUE(writeFileAtomic(agent + "/" + name, text));

    test::VeskRun run =
        test::runVesk({"-p", "hello", "--no-session"}, test::veskEnv(home, agent), home);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "All fine\n");
    EXPECT_EQ(run.err.substr(0, run.err.find("warning: " + agent + "/mcp.json")),
              "warning: " + agent +
                  "/settings.json: invalid JSON at line 1, column 18: a comma before '}'; the "
                  "file is ignored\n"
                  "warning: " +
                  agent +
                  "/auth.json: openai.key: expected a string, found a number\n"
                  "warning: " +
                  agent +
                  "/trust.json: the top level is an array, not an object; the file is "
                  "ignored\n");
    EXPECT_NE(run.err.find("warning: " + agent +
                           "/mcp.json: mcpServers.docs.args: expected an array, found a string\n"),
              std::string::npos)
        << run.err;
    for (const auto& [name, text] : files)
        EXPECT_EQ(readFile(agent + "/" + name).value_or("<missing>"), text) << name;
}

// Words that name nothing: a dialect, a key's variable or command, a theme. Each is named once;
// the request still goes out as the readers make it (chat completions, no key).
TEST(ConfigProblemsE2E, WordsThatNameNothingAreNamed) {
    test::FakeProvider server;
    server.setScript({textAnswer("All fine")});
    const std::string home = test::freshTestHome();
    const std::string agent = home + "/agent";
    ASSERT_TRUE(writeFileAtomic(agent + "/settings.json", R"({"theme": "drak"})"));
    ASSERT_TRUE(writeFileAtomic(
        agent + "/models.json",
        R"({"providers":{"local":{"baseUrl":")" + server.baseUrl() +
            R"(/v1","api":"anthropic-message","apiKey":"$MY_KEY","models":[{"id":"fake-model"}]},)"
            R"("other":{"baseUrl":"http://127.0.0.1:9/v1","apiKey":"!exit 1",)"
            R"("models":[{"id":"m2"}]}}})"));

    test::VeskRun run =
        test::runVesk({"-p", "hello", "--no-session"}, test::veskEnv(home, agent), home);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "All fine\n");
    EXPECT_EQ(run.err, "warning: " + agent + "/settings.json: theme: no theme \"drak\"; using dark\n" +
                           "warning: " + agent +
                           "/models.json: providers.local.api: \"anthropic-message\" is not one "
                           "of openai-completions, anthropic-messages, openai-responses, "
                           "google-generative-ai; using openai-completions\n" +
                           "warning: " + agent +
                           "/models.json: providers.local.apiKey: $MY_KEY is not set\n" +
                           "warning: " + agent +
                           "/models.json: providers.other.apiKey: the command printed nothing and "
                           "exited with status 1\n");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/v1/chat/completions");
}

TEST(ConfigProblemsE2E, McpListNamesTheServerFile) {
    const std::string home = test::freshTestHome();
    const std::string agent = home + "/agent";
    const std::string text = "{\"mcpServers\": {\"docs\": {\"command\": \"x\"},}}";
    ASSERT_TRUE(writeFileAtomic(agent + "/mcp.json", text));
    test::VeskRun run = test::runVesk({"mcp", "list"}, test::veskEnv(home, agent), home);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "warning: " + agent +
                           "/mcp.json: invalid JSON at line 1, column 42: a comma before '}'; the "
                           "file is ignored\n");
    EXPECT_EQ(run.out, "no MCP servers configured\n");
    EXPECT_EQ(readFile(agent + "/mcp.json").value_or("<missing>"), text);
}

// keybindings.json whose submit key is mistyped: submit keeps Enter, and the transcript says so,
// as standard error does, with the other file's problem. Enter sends the prompt.
TEST(ConfigProblemsE2E, AMistypedSubmitKeyKeepsEnterAndTheTranscriptSaysSo) {
    test::FakeProvider server;
    server.setScript({textAnswer("Sent with Enter")});
    const std::string home = test::freshTestHome();
    const std::string bindings = R"({"submit": "entr"})";
    ASSERT_TRUE(writeFileAtomic(home + "/agent/keybindings.json", bindings));
    InteractiveRun run(server, "openai-completions", {240, 30, false}, {}, {}, home,
                       R"("hideThinkingBlock": "yes")");
    test::TmuxTerminal& t = run.terminal();
    const std::string agent = home + "/agent";
    ASSERT_TRUE(t.waitForScreen("submit keeps enter")) << t.screen();
    // The lines fit the width whole unless the test folder's path is very long.
    const std::string screen = t.screen();
    EXPECT_NE(screen.find("/settings.json: hideThinkingBlock: expected true or false, found a "
                          "string"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("/keybindings.json: submit: \"entr\" is not a key; submit keeps enter"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("Warning: /"), std::string::npos) << screen;
    t.typeLine("hello");
    ASSERT_TRUE(t.waitForScreen("Sent with Enter")) << t.screen();
    EXPECT_EQ(server.requestCount(), 1u);
    run.quitAndCheck();
    EXPECT_EQ(run.file("stderr.txt"),
              "warning: " + agent +
                  "/settings.json: hideThinkingBlock: expected true or false, found a string\n"
                  "warning: " +
                  agent + "/keybindings.json: submit: \"entr\" is not a key; submit keeps enter\n");
    EXPECT_EQ(run.file("agent/keybindings.json"), bindings);
}

} // namespace
} // namespace vesk
