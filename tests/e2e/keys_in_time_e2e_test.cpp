// Keys act when they are pressed and as they mean, end to end: the real vesk in a tmux pane
// against the fake provider. A "!" command is a run of the loop (Escape stops it and what is
// typed next keeps its meaning), the suspend key, the model, thinking and view keys act during a
// run and no key pressed then acts once it is over, a quitting key among them, Ctrl+C ends vesk only when pressed twice, the presses that
// stop a run do nothing more once it has stopped, a window that went through a size too small to
// draw comes back drawn, and a signal that ends vesk while the external editor is open leaves no
// prompt file.
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/interactive_run.h"
#include "platform/files.h"
#include "support/fake_provider.h"
#include "support/processes.h"
#include "support/tmux.h"
#include "support/wait.h"

namespace vesk {
namespace {

// Once vesk is ready, sends a prompt and waits for its answer (one the fake provider holds open)
// to stream.
bool answerStreams(const test::TmuxTerminal& t) {
    if (!t.waitForScreen("fake-model"))
        return false;
    t.typeLine("go");
    return t.waitForScreen("Thinking about it");
}

TEST(BangCommandRun, EscapeStopsItAndTheNextCommandRunsInTheShell) {
    test::FakeProvider server;
    InteractiveRun run(server, "openai-completions", {100, 30, false});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("!sleep 30");
    // The loop draws while the command runs.
    EXPECT_TRUE(t.waitForScreen(" Working ")) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("[command aborted]")) << t.screen();
    EXPECT_EQ(t.screen().find("timed out"), std::string::npos) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    t.typeLine("!echo hi");
    ASSERT_TRUE(t.waitForScreen("[bash] $ echo hi")) << t.screen();
    EXPECT_TRUE(t.waitForScreen("\n  hi\n")) << t.screen();
    EXPECT_EQ(server.requestCount(), 0u);
    run.quitAndCheck();
}

// Ctrl+Z acts during a run (here, with no job-control shell above vesk, it says it cannot stop);
// Ctrl+D pressed during the run does not end the program when the run ends.
TEST(RunKeysInTime, SuspendActsAtOnceAndAQuittingKeyIsNotHeld) {
    test::FakeProvider server;
    server.setScript({heldAnswer("openai-completions")});
    InteractiveRun run(server, "openai-completions", {100, 30, false});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(answerStreams(t)) << t.screen();
    t.sendKeys({"C-z"});
    EXPECT_TRUE(t.waitForScreen("Suspending is not available here")) << t.screen();
    EXPECT_NE(t.screen().find(" Working "), std::string::npos) << t.screen();
    t.sendKeys({"C-d"});
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("Operation aborted")) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    t.sendKeys({"still here"}, true);
    ASSERT_TRUE(t.waitForScreen("still here")) << t.screen();
    EXPECT_NE(t.screen().find("fake-model"), std::string::npos) << t.screen();
    EXPECT_FALSE(pathExists(run.home() + "/done"));
    t.sendKeys({"C-c"}); // clears the editor
    run.quitAndCheck();
}

// The keys of the idle prompt act when pressed during a run, never once it is over: Ctrl+P
// switches the model for the run's next request, Shift+Tab the thinking level, Ctrl+L opens the
// model selector (whose Escape closes it and stops nothing), Ctrl+T shows the thinking blocks,
// and Ctrl+G says that the external editor waits for the run's end. After the run nothing
// switches again, no selector opens and no editor starts.
TEST(RunKeysInTime, ModelAndViewKeysActDuringTheRun) {
    test::FakeProvider server;
    const std::string home = test::freshTestHome("e2e-keys-in-time");
    std::filesystem::remove(home + "/release");
    std::filesystem::remove(home + "/edited");
    // The first answer runs a command that ends once the test releases it; the run's next
    // request follows.
    std::vector<test::FakeChunk> first = test::chatCompletionsToolCallStream(
        "call_1", "bash",
        {R"({"command":"while [ ! -e release ]; do sleep 0.02; done; echo released"})"});
    first.insert(first.begin(),
                 {test::sseData(R"({"id":"c0","object":"chat.completion.chunk","created":1,)"
                                R"("model":"fake-model","choices":[{"index":0,"delta":)"
                                R"({"role":"assistant","reasoning_content":"pondering deeply"},)"
                                R"("finish_reason":null}]})")});
    server.setScript({test::sseResponse(std::move(first)), textAnswer("Done")});
    const std::string editor = writeEditorScript(home, "touch \"$HOME/edited\"\n");
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {"EDITOR=" + editor},
                       home, R"("hideThinkingBlock":true)",
                       {R"({"id":"m2","name":"m2","reasoning":true})"});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("go");
    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 1; })) << t.screen();
    ASSERT_TRUE(t.waitForScreen("release")) << t.screen();

    t.sendKeys({"C-p"});
    ASSERT_TRUE(t.waitForScreen("Switched to m2")) << t.screen();
    ASSERT_TRUE(t.waitForScreen("Switched to m2 (thinking: high)")) << t.screen();
    // Round from high, past xhigh, max and off, to low.
    t.sendKeys({"BTab", "BTab", "BTab", "BTab"});
    ASSERT_TRUE(t.waitForScreen("Thinking: low")) << t.screen();
    t.sendKeys({"C-l"});
    ASSERT_TRUE(t.waitForScreen("Model Name:")) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(test::waitUntil([&] { return t.shownTimes("Model Name:") == 0; })) << t.screen();
    EXPECT_EQ(t.shownTimes("pondering deeply"), 0u) << t.screen();
    t.sendKeys({"C-t"});
    ASSERT_TRUE(t.waitForScreen("pondering deeply")) << t.screen();
    t.sendKeys({"C-g"});
    ASSERT_TRUE(t.waitForScreen("The external editor opens only between runs")) << t.screen();
    EXPECT_NE(t.screen().find(" Working "), std::string::npos) << t.screen();

    ASSERT_TRUE(writeFileAtomic(home + "/release", ""));
    ASSERT_TRUE(t.waitForScreen("Done")) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    ASSERT_EQ(server.requestCount(), 2u);
    const auto next = nlohmann::json::parse(server.requests()[1].body, nullptr, false);
    EXPECT_EQ(next.value("model", ""), "m2") << server.requests()[1].body;
    EXPECT_EQ(next.value("reasoning_effort", ""), "low") << server.requests()[1].body;
    EXPECT_EQ(t.screen().find("Operation aborted"), std::string::npos) << t.screen();
    EXPECT_EQ(t.shownTimes("Switched to m2"), 1u) << t.screen();
    EXPECT_EQ(t.shownTimes("Model Name:"), 0u) << t.screen();
    EXPECT_FALSE(pathExists(home + "/edited"));
    run.quitAndCheck();
}

// Ctrl+C on an empty editor asks for a second press before it ends vesk, as the start-up header
// says ("ctrl+c twice to exit").
TEST(RunKeysInTime, CtrlCOnAnEmptyEditorAsksForASecondPress) {
    test::FakeProvider server;
    InteractiveRun run(server, "openai-completions", {100, 30, false});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.sendKeys({"C-c"});
    ASSERT_TRUE(t.waitForScreen("Press Ctrl+C again to exit")) << t.screen();
    EXPECT_FALSE(pathExists(run.home() + "/done"));
    run.quitAndCheck();
}

// Ctrl+C pressed twice to stop a run: the second press lands once the run has stopped, and it
// neither wipes the queued text the first gave back nor, with nothing queued, ends vesk. (The
// second press follows the note of the stop by far less than the second it is given.)
TEST(RunKeysInTime, CtrlCTwiceStopsARunAndDoesNothingMore) {
    test::FakeProvider server;
    server.setScript({heldAnswer("openai-completions"), heldAnswer("openai-completions")});
    InteractiveRun run(server, "openai-completions", {100, 30, false});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(answerStreams(t)) << t.screen();
    t.typeLine("keep this");
    ASSERT_TRUE(t.waitForScreen("Steering: keep this")) << t.screen();
    t.sendKeys({"C-c"});
    ASSERT_TRUE(t.waitForScreen("Operation aborted")) << t.screen();
    t.sendKeys({"C-c"});
    t.sendKeys({"!"}, true); // shows once the press before it has been handled
    ASSERT_TRUE(t.waitForScreen("keep this!")) << t.screen();

    // The text given back runs as the next prompt, with nothing queued behind it.
    t.sendKeys({"BSpace", "Enter"});
    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 2; })) << t.screen();
    ASSERT_TRUE(t.waitForScreen(" Working ")) << t.screen();
    t.sendKeys({"C-c"});
    ASSERT_TRUE(test::waitUntil([&] { return t.shownTimes("Operation aborted") == 2; }))
        << t.screen();
    t.sendKeys({"C-c"});
    t.sendKeys({"zq"}, true);
    // Typed into vesk's prompt, not into the shell's line after vesk.
    ASSERT_TRUE(test::waitUntil([&] {
        const std::string screen = t.screen();
        return screen.find("zq") != std::string::npos &&
               screen.find("fake-model") != std::string::npos;
    })) << t.screen();
    EXPECT_FALSE(pathExists(run.home() + "/done")) << t.screen();
    t.sendKeys({"BSpace", "BSpace"});
    run.quitAndCheck();
}

// Escape pressed three times to stop a run: the presses after the first are part of the stop, so
// none of them opens the tree view once the run is over, and the next prompt is sent as typed.
TEST(RunKeysInTime, EscapeThriceStopsARunAndOpensNothing) {
    test::FakeProvider server;
    server.setScript({heldAnswer("openai-completions"), textAnswer("the second answer")});
    InteractiveRun run(server, "openai-completions", {100, 30, false});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(answerStreams(t)) << t.screen();
    t.sendKeys({"Escape", "Escape", "Escape"});
    ASSERT_TRUE(t.waitForScreen("Operation aborted")) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();
    t.typeLine("next");
    EXPECT_TRUE(t.waitForScreen("the second answer")) << t.screen();
    EXPECT_EQ(server.requestCount(), 2u);
    run.quitAndCheck();
}

// A terminal shrunk to a size too small to draw drops what it showed; back at the old size the
// transcript is drawn again.
TEST(ResizeInTime, AWindowBackFromATinySizeIsDrawnAgain) {
    for (const auto& [columns, rows] : {std::pair{1, 1}, std::pair{40, 2}}) {
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        test::FakeProvider server;
        server.setScript({textAnswer("The answer is forty-two")});
        InteractiveRun run(server, "openai-completions", {80, 24, false});
        test::TmuxTerminal& t = run.terminal();
        ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
        t.typeLine("question");
        ASSERT_TRUE(t.waitForScreen("The answer is forty-two")) << t.screen();
        ASSERT_TRUE(run.settled()) << t.screen();
        t.tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
        t.tmux({"resize-window", "-x", "80", "-y", "24"});
        EXPECT_TRUE(t.waitForScreen("The answer is forty-two")) << t.screen();
        EXPECT_TRUE(t.waitForScreen("fake-model")) << t.screen();
        run.quitAndCheck();
    }
}

// vesk ended by a signal while the external editor has the prompt file open: the file goes too.
TEST(ExternalEditorEnd, ASignalLeavesNoPromptFile) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        test::FakeProvider server;
        const std::string home = test::freshTestHome("e2e-keys-in-time");
        // The editor says which file it edits and who started it, then stays open.
        const std::string script =
            writeEditorScript(home, "echo $$ > \"$HOME/editor.pid\"\n"
                                    "echo $PPID > \"$HOME/vesk.pid\"\n"
                                    "printf '%s\\n' \"$1\" > \"$HOME/prompt.path\"\n"
                                    "exec sleep 60\n");
        InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {"EDITOR=" + script},
                           home);
        test::TmuxTerminal& t = run.terminal();
        ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
        t.sendKeys({"draft"}, true);
        t.sendKeys({"C-g"});
        std::string path;
        ASSERT_TRUE(test::waitUntil([&] {
            path = run.file("prompt.path");
            return path.ends_with("\n");
        })) << t.screen();
        path.pop_back();
        ASSERT_TRUE(pathExists(path));
        const std::string vesk = run.file("vesk.pid");
        const std::string editor = run.file("editor.pid");
        ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(vesk)), signal), 0);
        const auto vpid = static_cast<pid_t>(std::stol(vesk));
        EXPECT_TRUE(test::waitUntil([&] { return test::processEnded(vpid); }));
        EXPECT_FALSE(pathExists(path));
        ::kill(static_cast<pid_t>(std::stol(editor)), SIGKILL);
    }
}

} // namespace
} // namespace vesk
