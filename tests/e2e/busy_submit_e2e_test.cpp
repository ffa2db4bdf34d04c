// Texts submitted while vesk is busy, end to end: the real vesk in a tmux pane against the fake
// provider, which records what reached the model. A hundred quick prompts reach it once each, in
// the order typed; texts and "!" commands typed during a run go on in the order typed; during a
// compaction commands run or are refused at once and only prompts wait for it; a command chosen
// from the drop-down leaves nothing behind in the editor.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/interactive_run.h"
#include "e2e/user_messages.h"
#include "platform/files.h"
#include "support/fake_provider.h"
#include "support/tmux.h"
#include "support/wait.h"

namespace vesk {
namespace {

using test::userTexts;

// The prompt "first", answered "first answer" (the script's first answer), then /compact, which
// runs until the script's next answer ends.
void answerThenCompact(InteractiveRun& run) {
    test::TmuxTerminal& t = run.terminal();
    t.typeLine("first");
    ASSERT_TRUE(t.waitForScreen("first answer")) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    t.typeLine("/compact");
    ASSERT_TRUE(t.waitForScreen("Compacting context")) << t.screen();
}

// `response`, whose first chunk waits until `released` is set.
test::FakeResponse heldUntil(test::FakeResponse response,
                             const std::shared_ptr<std::atomic<bool>>& released) {
    response.chunks.front().sendWhen = [released] {
        return released->load();
    };
    return response;
}

// A summary of the conversation, whose first chunk waits until `released` is set.
test::FakeResponse summaryHeldUntil(const std::shared_ptr<std::atomic<bool>>& released) {
    return heldUntil(test::sseResponse(test::chatCompletionsTextStream({"## Goal\n", "talk"})),
                     released);
}

// A fresh home whose agent directory holds the prompt template `name` with `content`.
std::string homeWithTemplate(const std::string& name, std::string_view content) {
    const std::string home = test::freshTestHome("e2e-busy-submit");
    std::filesystem::create_directories(home + "/agent/prompts");
    EXPECT_TRUE(writeFileAtomic(home + "/agent/prompts/" + name + ".md", content));
    return home;
}

// The rows of the screen.
std::vector<std::string> screenRows(const test::TmuxTerminal& t) {
    std::vector<std::string> rows;
    std::istringstream screen(t.screen());
    for (std::string row; std::getline(screen, row);)
        rows.push_back(row);
    return rows;
}

// Waits until the editor's cursor is at the end of `text` on its row, the editor's last: the
// text stayed in the editor whole, ready to be run. The rows above it must be the editor's too.
bool editorEndsWith(const test::TmuxTerminal& t, const std::vector<std::string>& lines) {
    return test::waitUntil(
        [&] {
            const std::vector<std::string> rows = screenRows(t);
            const size_t cursor = std::stoul(t.paneFormat("#{cursor_y}"));
            if (cursor + 1 < lines.size() || cursor >= rows.size() ||
                t.paneFormat("#{cursor_x}") != std::to_string(lines.back().size()))
                return false;
            for (size_t i = 0; i < lines.size(); ++i)
                if (rows[cursor + 1 - lines.size() + i] != lines[i])
                    return false;
            return true;
        },
        10000);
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
            return !requests.empty() && userTexts(requests.back().body).size() >= typed.size();
        },
        30000))
        << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    const auto requests = server.requests();
    EXPECT_EQ(userTexts(requests.back().body), typed);
    // No request carried a text twice, out of order, or joined to another.
    for (const test::RecordedRequest& request : requests) {
        const std::vector<std::string> sent = userTexts(request.body);
        ASSERT_LE(sent.size(), typed.size());
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), typed.begin())) << request.body;
    }
    EXPECT_EQ(t.screen().find("Steering:"), std::string::npos) << t.screen();
    run.quitAndCheck();
}

// During a run the user steers, runs a "!" command and asks about its output: the steering
// reaches the run, the command runs once the run is over, and the question follows it as a
// prompt of its own whose request carries the command's output. The queue area lists them in
// the order typed and marks the question as held behind the command.
TEST(TextsAndCommandsDuringARun, GoOnInTheOrderTyped) {
    test::FakeProvider server;
    const auto released = std::make_shared<std::atomic<bool>>(false);
    const test::FakeResponse first = heldUntil(textAnswer("first answer"), released);
    server.setScript({first, textAnswer("steered answer"), textAnswer("it printed it")});
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {},
                       test::freshTestHome("e2e-busy-submit"));
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("first");
    ASSERT_TRUE(t.waitForScreen(" Working ")) << t.screen();
    for (const std::string text : {"steer A", "!echo BANG-OUTPUT", "what did the command print?"}) {
        t.typeLine(text);
    }
    ASSERT_TRUE(t.waitForScreen("what did the command print?")) << t.screen();
    const std::string queued = t.screen();
    const size_t steer = queued.find("Steering: steer A");
    const size_t command = queued.find("Command: !echo BANG-OUTPUT");
    const size_t question = queued.find("After command: what did the command print?");
    EXPECT_NE(question, std::string::npos) << queued;
    EXPECT_LT(steer, command) << queued;
    EXPECT_LT(command, question) << queued;
    *released = true;

    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 3; }, 15000)) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(userTexts(requests[1].body), (std::vector<std::string>{"first", "steer A"}));
    const std::vector<std::string> asked = userTexts(requests[2].body);
    ASSERT_EQ(asked.size(), 4u) << requests[2].body;
    EXPECT_EQ(asked[2], "Ran `echo BANG-OUTPUT`\n```\nBANG-OUTPUT\n\n```");
    EXPECT_EQ(asked[3], "what did the command print?");
    EXPECT_TRUE(t.waitForScreen("[bash] $ echo BANG-OUTPUT")) << t.screen();
    run.quitAndCheck();
}

// A command that takes an argument, chosen from the "/" drop-down, runs at once: once it ran
// (/bug without a description) or was refused (/model during a compaction) the "/cmd " it was
// completed to is gone from the editor, and the next command typed runs as typed.
TEST(CommandsFromTheDropDown, LeaveNothingInTheEditorOnceRunOrRefused) {
    test::FakeProvider server;
    server.setScript({textAnswer("first answer"), heldAnswer("openai-completions")});
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {},
                       test::freshTestHome("e2e-busy-submit"),
                       R"("compaction":{"keepRecentTokens":1})");
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    const auto chooseRow = [&](const std::string& typed, const std::string& row) {
        t.sendKeys({typed}, true);
        ASSERT_TRUE(t.waitForScreen(row)) << t.screen();
        t.sendKeys({"Enter"});
    };
    chooseRow("/bu", "Report a bug");
    ASSERT_TRUE(t.waitForScreen("(no description)")) << t.screen();
    chooseRow("/changelog", "Show changelog entries");
    EXPECT_TRUE(t.waitForScreen("changelog: none published")) << t.screen();

    ASSERT_NO_FATAL_FAILURE(answerThenCompact(run));
    chooseRow("/mod", "Select model");
    ASSERT_TRUE(t.waitForScreen("/model: wait for the compaction to end")) << t.screen();
    chooseRow("/hotkeys", "Show all keyboard shortcuts");
    EXPECT_TRUE(t.waitForScreen("exit_empty")) << t.screen(); // the last line of the list
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("compaction cancelled")) << t.screen();
    EXPECT_EQ(server.requestCount(), 2u);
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
    const test::FakeResponse summary = summaryHeldUntil(released);
    test::FakeResponse heldSummary = heldAnswer("openai-completions");
    server.setScript({textAnswer("first answer"), summary, textAnswer("queued answer"),
                      textAnswer("queued answer"), heldSummary});
    const std::string home = homeWithTemplate("greet", "Greet $1 warmly");
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {}, home,
                       R"("compaction":{"keepRecentTokens":1})");
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    ASSERT_NO_FATAL_FAILURE(answerThenCompact(run));

    const auto submit = [&](const std::string& text) {
        t.typeLine(text);
    };
    submit("/bug typed while compacting");
    EXPECT_TRUE(t.waitForScreen("bug report: ")) << t.screen();
    submit("/name hello");
    EXPECT_TRUE(t.waitForScreen("/name: wait for the compaction to end (Esc cancels it)"))
        << t.screen();
    submit("!echo hi");
    EXPECT_TRUE(t.waitForScreen("!: wait for the compaction to end (Esc cancels it)"))
        << t.screen();
    // The first becomes the prompt once the compaction ends, the others steer it.
    submit("/greet everyone");
    EXPECT_TRUE(t.waitForScreen("Prompt: Greet everyone warmly")) << t.screen();
    submit("/no-such-word x");
    EXPECT_TRUE(t.waitForScreen("Steering: /no-such-word x")) << t.screen();
    submit("plain words");
    EXPECT_TRUE(t.waitForScreen("Steering: plain words")) << t.screen();
    EXPECT_EQ(server.requestCount(), 2u);
    *released = true;

    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 4; }, 15000)) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    const auto requests = server.requests();
    const std::vector<std::string> users = userTexts(requests[3].body);
    ASSERT_GE(users.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(users.end() - 3, users.end()),
        (std::vector<std::string>{"Greet everyone warmly", "/no-such-word x", "plain words"}));
    for (const test::RecordedRequest& request : requests)
        for (std::string_view command : {"typed while compacting", "/name hello", "echo hi"})
            EXPECT_EQ(request.body.find(command), std::string::npos) << command;

    // A second compaction, held open: "/exit" ends the program at once.
    t.typeLine("/compact");
    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 5; }, 15000)) << t.screen();
    submit("/exit now");
    ASSERT_TRUE(run.finished()) << t.screen();
    EXPECT_EQ(run.file("status"), "0\n") << run.file("stderr.txt");
    EXPECT_EQ(run.file("after.stty"), run.file("before.stty"));
}

// A path sent with Alt+Enter during /compact waits as a follow-up, as any text sent so does: once
// the compaction is over, the prompt queued before it runs alone, and the path follows in a
// request of its own.
TEST(CommandsDuringACompaction, APathSentWithAltEnterWaitsAsAFollowUp) {
    test::FakeProvider server;
    const auto released = std::make_shared<std::atomic<bool>>(false);
    const test::FakeResponse summary = summaryHeldUntil(released);
    server.setScript({textAnswer("first answer"), summary, textAnswer("queued answer"),
                      textAnswer("follow-up answer")});
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {},
                       test::freshTestHome("e2e-busy-submit"),
                       R"("compaction":{"keepRecentTokens":1})");
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    ASSERT_NO_FATAL_FAILURE(answerThenCompact(run));
    t.typeLine("plain words");
    ASSERT_TRUE(t.waitForScreen("Prompt: plain words")) << t.screen();
    t.sendKeys({"/etc/hosts is wrong"}, true);
    t.sendKeys({"M-Enter"});
    ASSERT_TRUE(t.waitForScreen("Follow-up: /etc/hosts is wrong")) << t.screen();
    *released = true;

    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 4; }, 15000)) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    const auto requests = server.requests();
    const std::vector<std::string> prompt = userTexts(requests[2].body);
    ASSERT_FALSE(prompt.empty());
    EXPECT_EQ(prompt.back(), "plain words");
    const std::vector<std::string> followUp = userTexts(requests[3].body);
    ASSERT_GE(followUp.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(followUp.end() - 2, followUp.end()),
              (std::vector<std::string>{"plain words", "/etc/hosts is wrong"}));
    run.quitAndCheck();
}

// During a run a text that begins with a path steers it, as it would start a prompt at idle,
// while a prompt template's word, which would start a second run, is refused and stays in the
// editor as typed. Only the steering text reaches the model.
TEST(SlashLinesDuringARun, APathSteersAndATemplateIsRefusedAndStays) {
    test::FakeProvider server;
    const auto released = std::make_shared<std::atomic<bool>>(false);
    const test::FakeResponse first = heldUntil(textAnswer("first answer"), released);
    server.setScript({first, textAnswer("steered answer")});
    const std::string home = homeWithTemplate("greet", "Greet $1 warmly");
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {}, home);
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("first");
    ASSERT_TRUE(t.waitForScreen(" Working ")) << t.screen();
    t.typeLine("/etc/hosts has a wrong entry");
    ASSERT_TRUE(t.waitForScreen("Steering: /etc/hosts has a wrong entry")) << t.screen();
    t.typeLine("/greet everyone");
    ASSERT_TRUE(t.waitForScreen("/greet: press Esc to stop the current turn first")) << t.screen();
    EXPECT_TRUE(editorEndsWith(t, {"/greet everyone"})) << t.screen();
    *released = true;

    ASSERT_TRUE(t.waitForScreen("steered answer")) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(userTexts(requests[1].body),
              (std::vector<std::string>{"first", "/etc/hosts has a wrong entry"}));
    EXPECT_TRUE(editorEndsWith(t, {"/greet everyone"})) << t.screen();
    for (const test::RecordedRequest& request : requests)
        EXPECT_EQ(request.body.find("reet everyone"), std::string::npos) << request.body;
    run.quitAndCheck();
}

// With a prompt template "model" holding only "$@", "/model" names no prompt (its expansion is
// empty) and is the built-in command, during a run as at rest: typed, and by its key, it opens
// the model selector, whose Escape closes it and stops nothing. No refusal is noted.
TEST(SlashLinesDuringARun, ATemplateThatGivesWayLeavesModelToTheSelector) {
    test::FakeProvider server;
    server.setScript({heldAnswer("openai-completions")});
    const std::string home = homeWithTemplate("model", "$@");
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {}, home);
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("first");
    ASSERT_TRUE(t.waitForScreen("Thinking about it")) << t.screen();
    const auto selectorOpensAndCloses = [&](const std::vector<std::string>& keys, bool literal) {
        t.sendKeys(keys, literal);
        if (literal)
            t.sendKeys({"Enter"});
        ASSERT_TRUE(t.waitForScreen("Model Name:")) << t.screen();
        t.sendKeys({"Escape"});
        ASSERT_TRUE(test::waitUntil([&] { return t.shownTimes("Model Name:") == 0; }))
            << t.screen();
    };
    ASSERT_NO_FATAL_FAILURE(selectorOpensAndCloses({"/model"}, true));
    ASSERT_NO_FATAL_FAILURE(selectorOpensAndCloses({"C-l"}, false));
    EXPECT_EQ(t.screen().find("press Esc to stop the current turn first"), std::string::npos)
        << t.screen();
    EXPECT_EQ(t.screen().find("Operation aborted"), std::string::npos) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("Operation aborted")) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    EXPECT_EQ(server.requestCount(), 1u);
    run.quitAndCheck();
}

// A command refused during a run stays in the editor beside its note, the cursor at its end: as
// the drop-down row made it (the row's "/new", not the "/ne" typed), or as typed. With a steering
// text queued, Escape gives that back above it; with nothing queued, Escape stops the run without
// touching it, and Enter then runs it.
TEST(RefusedCommandsDuringARun, StayInTheEditorToRunOnceTheRunIsStopped) {
    test::FakeProvider server;
    server.setScript({heldAnswer("openai-completions"), heldAnswer("openai-completions"),
                      test::sseResponse(test::chatCompletionsTextStream({"## Goal\n", "talk"}))});
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {},
                       test::freshTestHome("e2e-busy-submit"),
                       R"("compaction":{"keepRecentTokens":1})");
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("first");
    ASSERT_TRUE(t.waitForScreen("Thinking about it")) << t.screen();
    t.typeLine("steer me");
    ASSERT_TRUE(t.waitForScreen("Steering: steer me")) << t.screen();
    t.sendKeys({"/ne"}, true);
    ASSERT_TRUE(t.waitForScreen("Start a new session")) << t.screen();
    t.sendKeys({"Enter"});
    ASSERT_TRUE(t.waitForScreen("/new: press Esc to stop the current turn first")) << t.screen();
    EXPECT_TRUE(editorEndsWith(t, {"/new"})) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("Operation aborted")) << t.screen();
    EXPECT_TRUE(editorEndsWith(t, {"steer me", "", "/new"})) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    t.sendKeys({"C-c"}); // empties the editor

    t.typeLine("second");
    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 2; }, 15000)) << t.screen();
    t.typeLine("/compact focus on the API");
    ASSERT_TRUE(t.waitForScreen("/compact: press Esc to stop the current turn first"))
        << t.screen();
    EXPECT_TRUE(editorEndsWith(t, {"/compact focus on the API"})) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(test::waitUntil([&] { return t.shownTimes("Operation aborted") == 2; }, 10000))
        << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    EXPECT_TRUE(editorEndsWith(t, {"/compact focus on the API"})) << t.screen();
    t.sendKeys({"Enter"});
    ASSERT_TRUE(t.waitForScreen("Context compacted")) << t.screen();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[2].body.find("Additional focus: focus on the API"), std::string::npos)
        << requests[2].body;
    run.quitAndCheck();
}

} // namespace
} // namespace vesk
