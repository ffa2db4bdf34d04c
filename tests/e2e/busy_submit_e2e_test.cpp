// Texts submitted while vesk is busy, end to end: the real vesk in a tmux pane against the fake
// provider, which records what reached the model. Texts sent during an answer reach it once
// each, in the order typed; during a compaction commands run or are refused at once and only
// prompts wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/interactive_run.h"
#include "platform/files.h"
#include "support/fake_provider.h"
#include "support/tmux.h"
#include "support/wait.h"

namespace vesk {
namespace {

// The user messages of a chat-completions request, in order.
std::vector<std::string> userTexts(const test::RecordedRequest& request) {
    std::vector<std::string> texts;
    const auto doc = nlohmann::json::parse(request.body, nullptr, false);
    if (doc.is_discarded() || !doc.contains("messages"))
        return texts;
    for (const auto& message : doc["messages"]) {
        if (message.value("role", "") != "user")
            continue;
        const auto& content = message["content"];
        if (content.is_string()) {
            texts.push_back(content.get<std::string>());
            continue;
        }
        std::string joined;
        for (const auto& part : content)
            if (part.value("type", "") == "text")
                joined += part.value("text", "");
        texts.push_back(joined);
    }
    return texts;
}

// An answer whose end waits until `released` holds, so that what is typed meanwhile is typed
// while it streams.
test::FakeResponse answerHeldUntil(std::shared_ptr<std::atomic<bool>> released) {
    std::vector<test::FakeChunk> chunks = test::chatCompletionsTextStream({"Thinking", " done"});
    chunks[3].sendWhen = [released] {
        return released->load();
    };
    return test::sseResponse(std::move(chunks));
}

// Enter "alpha" then Alt+Enter "beta" while the answer streams: the steering text comes first,
// each its own message, and nothing comes back to the editor.
TEST(TextsSentDuringAnAnswer, SteeringThenAFollowUpReachTheModelInTheOrderTyped) {
    test::FakeProvider server;
    const auto released = std::make_shared<std::atomic<bool>>(false);
    server.setScript({answerHeldUntil(released), textAnswer("later answer")});
    InteractiveRun run(server, "openai-completions", {100, 30, false});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.sendKeys({"go"}, true);
    t.sendKeys({"Enter"});
    ASSERT_TRUE(t.waitForScreen("Thinking")) << t.screen();
    t.sendKeys({"alpha"}, true);
    t.sendKeys({"Enter"});
    t.sendKeys({"beta"}, true);
    t.sendKeys({"M-Enter"});
    ASSERT_TRUE(t.waitForScreen("Follow-up: beta")) << t.screen();
    EXPECT_NE(t.screen().find("Steering: alpha"), std::string::npos) << t.screen();
    *released = true;

    ASSERT_TRUE(run.settled()) << t.screen();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(userTexts(requests[1]), (std::vector<std::string>{"go", "alpha"}));
    EXPECT_EQ(userTexts(requests[2]), (std::vector<std::string>{"go", "alpha", "beta"}));
    const std::string screen = t.screen();
    EXPECT_EQ(screen.find("Steering:"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Follow-up:"), std::string::npos) << screen;
    run.quitAndCheck();
}

// A hundred prompts typed quickly, each with Enter, in bursts of one to four, while short answers
// come and go: most land while an answer streams, some at rest, some in the same read as the
// Enter that starts a run. Each reaches the model once, as a message of its own, in the order
// typed.
TEST(TextsSentDuringAnAnswer, AHundredQuickPromptsEachReachTheModelOnceInOrder) {
    test::FakeProvider server;
    std::vector<test::FakeChunk> answer = test::chatCompletionsTextStream({"ok"});
    answer[2].pauseBeforeMs = 25;
    server.setScript({test::sseResponse(std::move(answer))});
    // One request takes every steering text queued before it, so the run keeps up.
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {},
                       test::freshTestHome("e2e-busy-submit"), R"("steeringMode":"all")");
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    std::vector<std::string> typed;
    for (int i = 0; i < 100;) {
        std::string burst;
        for (const int end = std::min(100, i + 1 + i % 4); i < end; ++i) {
            typed.push_back("prompt " + std::to_string(1000 + i).substr(1));
            burst += typed.back() + "\r";
        }
        t.sendKeys({burst}, true);
    }
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto requests = server.requests();
            return !requests.empty() && userTexts(requests.back()).size() >= typed.size();
        },
        30000))
        << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    const auto requests = server.requests();
    EXPECT_EQ(userTexts(requests.back()), typed);
    // No request carried a text twice, out of order, or joined to another.
    for (const test::RecordedRequest& request : requests) {
        const std::vector<std::string> sent = userTexts(request);
        ASSERT_LE(sent.size(), typed.size());
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), typed.begin())) << request.body;
    }
    EXPECT_EQ(t.screen().find("Steering:"), std::string::npos) << t.screen();
    run.quitAndCheck();
}

// During /compact a submitted "/" text takes the command road at once: a command that touches
// nothing the compaction changes runs, another is refused with a note, a "!" command is refused,
// and a prompt template or an unknown word is a prompt that waits, expanded, for the compaction
// with the typed prompts. None of the commands reaches the model; "/exit" ends the program even
// while a compaction runs.
TEST(CommandsDuringACompaction, RunOrAreRefusedAtOnceAndOnlyPromptsWait) {
    test::FakeProvider server;
    const auto released = std::make_shared<std::atomic<bool>>(false);
    test::FakeResponse summary =
        test::sseResponse(test::chatCompletionsTextStream({"## Goal\n", "talk"}));
    summary.chunks.front().sendWhen = [released] {
        return released->load();
    };
    test::FakeResponse heldSummary = heldAnswer("openai-completions");
    server.setScript({textAnswer("first answer"), summary, textAnswer("queued answer"),
                      textAnswer("queued answer"), heldSummary});
    const std::string home = test::freshTestHome("e2e-busy-submit");
    std::filesystem::create_directories(home + "/agent/prompts");
    ASSERT_TRUE(writeFileAtomic(home + "/agent/prompts/greet.md", "Greet $1 warmly"));
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {}, home,
                       R"("compaction":{"keepRecentTokens":1})");
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.sendKeys({"first"}, true);
    t.sendKeys({"Enter"});
    ASSERT_TRUE(t.waitForScreen("first answer")) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    t.sendKeys({"/compact"}, true);
    t.sendKeys({"Enter"});
    ASSERT_TRUE(t.waitForScreen("Compacting context")) << t.screen();

    const auto submit = [&](const std::string& text) {
        t.sendKeys({text}, true);
        t.sendKeys({"Enter"});
    };
    submit("/bug typed while compacting");
    EXPECT_TRUE(t.waitForScreen("bug tracker: ")) << t.screen();
    submit("/name hello");
    EXPECT_TRUE(t.waitForScreen("/name: wait for the compaction to end (Esc cancels it)"))
        << t.screen();
    submit("!echo hi");
    EXPECT_TRUE(t.waitForScreen("!: wait for the compaction to end (Esc cancels it)"))
        << t.screen();
    submit("/greet everyone");
    EXPECT_TRUE(t.waitForScreen("Steering: Greet everyone warmly")) << t.screen();
    submit("/no-such-word x");
    EXPECT_TRUE(t.waitForScreen("Steering: /no-such-word x")) << t.screen();
    submit("plain words");
    EXPECT_TRUE(t.waitForScreen("Steering: plain words")) << t.screen();
    EXPECT_EQ(server.requestCount(), 2u);
    *released = true;

    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 4; }, 15000))
        << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    const auto requests = server.requests();
    const std::vector<std::string> users = userTexts(requests[3]);
    ASSERT_GE(users.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(users.end() - 3, users.end()),
              (std::vector<std::string>{"Greet everyone warmly", "/no-such-word x",
                                        "plain words"}));
    for (const test::RecordedRequest& request : requests)
        for (std::string_view command : {"typed while compacting", "/name hello", "echo hi"})
            EXPECT_EQ(request.body.find(command), std::string::npos) << command;

    // A second compaction, held open: "/exit" ends the program at once.
    t.sendKeys({"/compact"}, true);
    t.sendKeys({"Enter"});
    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 5; }, 15000))
        << t.screen();
    submit("/exit now");
    ASSERT_TRUE(run.finished()) << t.screen();
    EXPECT_EQ(run.file("status"), "0\n") << run.file("stderr.txt");
    EXPECT_EQ(run.file("after.stty"), run.file("before.stty"));
}

} // namespace
} // namespace vesk
