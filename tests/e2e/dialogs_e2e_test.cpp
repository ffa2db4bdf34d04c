// The dialogs of the interactive mode end to end, in tmux against the fake provider: /login with
// a masked key that lands in auth.json, and /compact running in the background while a prompt
// waits for it.
#include <sys/stat.h>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "e2e/interactive_run.h"

namespace vesk {
namespace {

TEST(DialogsE2E, LoginTakesAMaskedKeyIntoAPrivateAuthFile) {
    test::FakeProvider server;
    InteractiveRun run(server, "openai-completions", {100, 30, false});
    test::TmuxTerminal& term = run.terminal();
    ASSERT_TRUE(term.waitForScreen("fake-model")) << term.screen();
    // Naming the provider goes straight to its key prompt.
    term.typeLine("/login anthropic");
    ASSERT_TRUE(term.waitForScreen("Enter ANTHROPIC_API_KEY")) << term.screen();
    term.sendKeys({"sk-e2e-secret"}, true);
    ASSERT_TRUE(term.waitForScreen(
        "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"))
        << term.screen();
    EXPECT_EQ(term.screen().find("sk-e2e"), std::string::npos) << term.screen();
    term.sendKeys({"Enter"});
    ASSERT_TRUE(term.waitForScreen("Saved API key for Anthropic")) << term.screen();
    EXPECT_TRUE(term.waitForScreen("Switched to Claude Fable 5")) << term.screen();
    const std::string auth = run.home() + "/agent/auth.json";
    EXPECT_EQ(run.file("agent/auth.json"), R"({"anthropic":{"type":"api_key","key":"sk-e2e-secret"}})");
    struct stat st {};
    ASSERT_EQ(stat(auth.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(term.screen().find("sk-e2e"), std::string::npos) << term.screen();
    run.quitAndCheck();
}

TEST(DialogsE2E, CompactRunsInTheBackgroundAndThenTheQueuedPrompt) {
    test::FakeProvider server;
    test::FakeResponse summary =
        test::sseResponse(test::chatCompletionsTextStream({"## Goal\n", "talk"}));
    // The summary waits until the prompt typed meanwhile has been queued.
    const auto queued = std::make_shared<std::atomic<bool>>(false);
    summary.chunks.front().sendWhen = [queued] {
        return queued->load();
    };
    server.setScript({test::sseResponse(test::chatCompletionsTextStream({"first answer"})),
                      test::sseResponse(test::chatCompletionsTextStream({"second answer"})),
                      summary,
                      test::sseResponse(test::chatCompletionsTextStream({"queued answer"}))});
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {},
                       test::freshTestHome("e2e-dialogs"),
                       R"("compaction":{"keepRecentTokens":5})");
    test::TmuxTerminal& term = run.terminal();
    ASSERT_TRUE(term.waitForScreen("fake-model")) << term.screen();
    for (const auto& [prompt, answer] :
         {std::pair{"first question", "first answer"}, std::pair{"second question", "second answer"}}) {
        term.typeLine(prompt);
        ASSERT_TRUE(term.waitForScreen(answer)) << term.screen();
        ASSERT_TRUE(run.settled()) << term.screen();
    }
    term.typeLine("/compact keep it short");
    ASSERT_TRUE(term.waitForScreen("Compacting context")) << term.screen();
    term.typeLine("queued question");
    // Shown while the compaction runs (the notice saying so flashes for a moment only).
    ASSERT_TRUE(term.waitForScreen("Prompt: queued question")) << term.screen();
    EXPECT_EQ(server.requestCount(), 3u); // the summary request only, nothing sent for the queue
    *queued = true;

    ASSERT_TRUE(term.waitForScreen("Context compacted")) << term.screen();
    ASSERT_TRUE(term.waitForScreen("queued answer")) << term.screen();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[2].body.find("keep it short"), std::string::npos);
    EXPECT_NE(requests[3].body.find("queued question"), std::string::npos);
    // The queued prompt went to the model with the summary, not with the whole conversation.
    EXPECT_EQ(requests[3].body.find("first question"), std::string::npos);
    run.quitAndCheck();
}

} // namespace
} // namespace vesk
