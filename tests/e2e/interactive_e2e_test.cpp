// The interactive mode end to end: the real vesk in a tmux pane against the fake provider. A
// prompt typed on the terminal streams into the transcript; Escape interrupts; Alt+Enter queues a
// follow-up; the external editor round-trips the prompt text; a resize lays the screen out
// again; Ctrl+C on an empty editor ends the program and leaves the terminal as it was.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/interactive_run.h"
#include "e2e/vesk_run.h"
#include "platform/files.h"
#include "support/fake_provider.h"
#include "support/tmux.h"

namespace vesk {
namespace {

using test::FakeChunk;
using test::FakeResponse;

class InteractiveE2E : public testing::TestWithParam<Layout> {
protected:
    test::FakeProvider server;
};

TEST_P(InteractiveE2E, TypedPromptStreamsIntoTheTranscript) {
    server.setScript({test::sseResponse(
        test::chatCompletionsTextStream({"Hello", " from the", " fake model"}))});
    InteractiveRun run(server, "openai-completions", GetParam());
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    run.terminal().typeLine("say hello");
    ASSERT_TRUE(run.terminal().waitForScreen("Hello from the fake model"))
        << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen("say hello"));
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_NE(server.requests()[0].body.find("say hello"), std::string::npos);
    run.quitAndCheck();
}

INSTANTIATE_TEST_SUITE_P(Layouts, InteractiveE2E,
                         testing::Values(Layout{80, 24, false}, Layout{120, 40, false},
                                         Layout{80, 24, true}, Layout{120, 40, true}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return std::to_string(info.param.columns) + "x" +
                                    std::to_string(info.param.rows) +
                                    (info.param.regular ? "Regular" : "Fullscreen");
                         });

TEST(InteractiveRunKeys, EscapeInterruptsAndAltEnterQueuesAFollowUp) {
    for (const std::string api : {"openai-completions", "anthropic-messages"}) {
        SCOPED_TRACE(api);
        test::FakeProvider server;
        server.setScript({heldAnswer(api)});
        InteractiveRun run(server, api, {100, 30, false}, {}, {},
                           test::freshTestHome("e2e-interactive") + "-" + api);
        ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
        run.terminal().typeLine("go");
        ASSERT_TRUE(run.terminal().waitForScreen("Thinking about it")) << run.terminal().screen();
        run.terminal().sendKeys({"then this"}, true);
        run.terminal().sendKeys({"M-Enter"});
        ASSERT_TRUE(
            run.terminal().waitForScreen("[follow-up queued \xe2\x80\x94 alt+up to restore]"))
            << run.terminal().screen();
        run.terminal().sendKeys({"Escape"});
        ASSERT_TRUE(run.terminal().waitForScreen("Operation aborted")) << run.terminal().screen();
        // The queued follow-up came back into the editor.
        EXPECT_TRUE(run.terminal().waitForScreen("then this"));
        ASSERT_TRUE(run.settled()) << run.terminal().screen();
        run.terminal().sendKeys({"C-c"}); // clears the editor
        run.quitAndCheck();
    }
}

// $EDITOR is a command as a shell reads it (a quoted program and its own arguments); typing
// goes on after the text the editor left.
TEST(InteractiveRunKeys, ExternalEditorReplacesThePrompt) {
    test::FakeProvider server;
    const std::string home = test::freshTestHome("e2e-interactive");
    const std::string script =
        writeEditorScript(home, "for file; do :; done\n"
                                "printf '%s\\n' \"$@\" > \"$HOME/args.txt\"\n"
                                "cat \"$file\" > \"$HOME/seen.txt\"\n"
                                "printf '%s' \"$file\" > \"$HOME/edited-path.txt\"\n"
                                "printf 'edited text\\nsecond line\\n\\n' > \"$file\"\n");
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {},
                       {"EDITOR='" + script + "' --wait \"a b\""}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    run.terminal().sendKeys({"draft"}, true);
    run.terminal().sendKeys({"C-g"});
    ASSERT_TRUE(run.terminal().waitForScreen("second line")) << run.terminal().screen();
    run.terminal().sendKeys({"!"}, true);
    EXPECT_TRUE(run.terminal().waitForScreen("second line!")) << run.terminal().screen();
    EXPECT_EQ(run.file("seen.txt"), "draft");
    EXPECT_EQ(run.file("args.txt"), "--wait\na b\n" + run.file("edited-path.txt") + "\n");
    EXPECT_EQ(run.terminal().screen().find("draft"), std::string::npos);
    // The private file this run made is gone; others of its kind may belong to another vesk
    // running meanwhile.
    const std::string edited = run.file("edited-path.txt");
    EXPECT_TRUE(edited.starts_with(privateTempFolder() + "/")) << edited;
    EXPECT_NE(edited.find("vesk-prompt-"), std::string::npos) << edited;
    EXPECT_FALSE(std::filesystem::exists(edited)) << edited;
    run.terminal().sendKeys({"C-c"});
    run.quitAndCheck();
}

// An edit of 100 KiB is taken whole (the cursor at its end shows its last line), and the file is
// removed as after any edit that was taken.
TEST(InteractiveRunKeys, ExternalEditorTextLongerThan64KiBIsTaken) {
    test::FakeProvider server;
    const std::string home = test::freshTestHome("e2e-interactive");
    const std::string script =
        writeEditorScript(home, "printf '%s' \"$1\" > \"$HOME/edited-path.txt\"\n"
                                "head -c 102400 /dev/zero | tr '\\0' a > \"$1\"\n"
                                "printf '\\nlast line of the edit\\n' >> \"$1\"\n");
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {},
                       {"EDITOR=" + script}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    run.terminal().sendKeys({"draft"}, true);
    run.terminal().sendKeys({"C-g"});
    ASSERT_TRUE(run.terminal().waitForScreen("last line of the edit")) << run.terminal().screen();
    EXPECT_EQ(run.terminal().screen().find("draft"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(run.file("edited-path.txt")));
    run.terminal().sendKeys({"C-c"});
    run.quitAndCheck();
}

// The rule above the editor, as wide as the screen vesk lays out.
std::string editorRule(int columns) {
    std::string rule;
    for (int i = 0; i < columns; ++i)
        rule += "\xe2\x94\x80";
    return rule;
}

// The screen is laid out again at the new size, and its full redraw leaves the window title as
// vesk set it: tmux would take an image-deletion command for a new title.
TEST(InteractiveRunKeys, ResizeLaysTheScreenOutAgain) {
    test::FakeProvider server;
    InteractiveRun run(server, "openai-completions", {80, 24, false});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    const std::string title = "vesk - " + std::filesystem::path(run.home()).filename().string();
    EXPECT_EQ(t.paneFormat("#{pane_title}"), title);
    t.tmux({"resize-window", "-x", "120", "-y", "30"});
    EXPECT_TRUE(t.waitForScreen(editorRule(120))) << t.screen();
    EXPECT_EQ(t.paneFormat("#{pane_title}"), title);
    run.quitAndCheck();
}

// With its output piped (vesk | tee log) the screen takes the size of the terminal vesk reads,
// and follows its changes.
TEST(InteractiveRunKeys, PipedOutputIsLaidOutAtTheInputTerminalsSize) {
    test::FakeProvider server;
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {},
                       test::freshTestHome("e2e-interactive"), {}, {}, {.pipeTo = "cat"});
    test::TmuxTerminal& t = run.terminal();
    EXPECT_TRUE(t.waitForScreen(editorRule(100))) << t.screen();
    t.tmux({"resize-window", "-x", "120", "-y", "30"});
    EXPECT_TRUE(t.waitForScreen(editorRule(120))) << t.screen();
    run.quitAndCheck();
}

// The session file of a home's only session.
std::string sessionText(const std::string& home) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(home + "/agent/sessions"))
        if (e.path().extension() == ".jsonl")
            return readFile(e.path().string()).value_or("");
    return "";
}

// A signal whose default action ends the program, not only SIGTERM or SIGHUP, gives the terminal
// back before the program ends by it: the modes the shell had, the normal screen, no mouse
// reporting, and the status the signal's default action gives.
TEST(InteractiveSignals, ASignalThatEndsTheProgramGivesTheTerminalBackFirst) {
    for (const int sig : {SIGUSR1, SIGALRM, SIGRTMIN}) {
        const std::string name = sigabbrev_np(sig) ? sigabbrev_np(sig) : std::to_string(sig);
        SCOPED_TRACE(name);
        test::FakeProvider server;
        // The shell in front writes the pid that vesk then takes over.
        const PaneLaunch launch{"sh -c 'echo $$ > vesk.pid; exec \"$0\" \"$@\"'", ""};
        InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {},
                           test::freshTestHome("e2e-signal-" + std::to_string(sig)), {}, {},
                           launch);
        test::TmuxTerminal& t = run.terminal();
        ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
        const char* modes = "alt=#{alternate_on} mouse=#{mouse_standard_flag}#{mouse_button_flag}"
                            "#{mouse_any_flag}#{mouse_sgr_flag}";
        const std::string before = t.paneFormat(modes);
        ASSERT_TRUE(before.starts_with("alt=1 ") && !before.ends_with("0000")) << before;
        const pid_t pid = static_cast<pid_t>(std::stol(run.file("vesk.pid")));
        ASSERT_EQ(::kill(pid, sig), 0);
        ASSERT_TRUE(run.finished()) << t.screen();
        EXPECT_EQ(run.file("status"), std::to_string(128 + sig) + "\n") << run.file("stderr.txt");
        EXPECT_EQ(run.file("after.stty"), run.file("before.stty"));
        EXPECT_EQ(t.paneFormat(modes), "alt=0 mouse=0000");
    }
}

// A burst of SIGTERM or SIGHUP while an answer streams (a closing terminal, a supervisor that
// repeats its stop) ends the program with the terminal given back, however many signals arrive
// and whichever threads they reach while the first one is being handled.
TEST(InteractiveSignals, ABurstOfSignalsStillGivesTheTerminalBack) {
    constexpr int kBursts = 8; // of each signal: the release build used to leave it raw in 1 of 6
    for (int burst = 0; burst < kBursts; ++burst) {
        for (const int sig : {SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(sigabbrev_np(sig)) + " burst " + std::to_string(burst));
            test::FakeProvider server;
            server.setScript({heldAnswer("openai-completions")});
            const PaneLaunch launch{"sh -c 'echo $$ > vesk.pid; exec \"$0\" \"$@\"'", ""};
            InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {},
                               test::freshTestHome("e2e-signal-burst"), {}, {}, launch);
            test::TmuxTerminal& t = run.terminal();
            ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
            t.typeLine("go");
            ASSERT_TRUE(t.waitForScreen("Thinking about it")) << t.screen();
            const auto pid = static_cast<pid_t>(std::stol(run.file("vesk.pid")));
            // Signals keep coming until the program is gone, so that some arrive at every step
            // of its end.
            for (int i = 0; i < 1'000'000 && ::kill(pid, sig) == 0; ++i) {
            }
            ASSERT_TRUE(run.finished()) << t.screen();
            EXPECT_EQ(run.file("status"), std::to_string(128 + sig) + "\n")
                << run.file("stderr.txt");
            ASSERT_EQ(run.file("after.stty"), run.file("before.stty"));
            EXPECT_EQ(t.paneFormat("alt=#{alternate_on} mouse=#{mouse_any_flag}"), "alt=0 mouse=0");
        }
    }
}

// A session that cannot be saved (the sessions folder cannot be made) is said once, as a note
// with its cause; nothing is written over the screen.
TEST(InteractiveSession, UnsavableSessionIsOneNoteWithItsCause) {
    test::FakeProvider server;
    server.setScript({textAnswer("First answer"), textAnswer("Second answer")});
    const std::string home = test::freshTestHome("e2e-interactive");
    std::filesystem::create_directories(home + "/agent/sessions");
    std::filesystem::permissions(home + "/agent/sessions", std::filesystem::perms(0555));
    // Root writes any folder unless it lacks the capability to override permissions.
    PaneLaunch launch;
    if (::geteuid() == 0)
        launch.prefix = "setpriv --bounding-set -dac_override,-dac_read_search";
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {}, home, {}, {},
                       launch);
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("first");
    ASSERT_TRUE(t.waitForScreen("First answer")) << t.screen();
    EXPECT_TRUE(t.waitForScreen("AccessDenied]")) << t.screen();
    t.typeLine("second");
    ASSERT_TRUE(t.waitForScreen("Second answer")) << t.screen();
    const std::string screen = t.screen();
    const size_t note = screen.find("[session: cannot write");
    EXPECT_NE(note, std::string::npos) << screen;
    EXPECT_EQ(screen.find("[session:", note + 1), std::string::npos) << screen;
    run.quitAndCheck();
    EXPECT_EQ(run.file("stderr.txt"), "");
}

TEST(InteractiveSession, BangCommandIsShownRecordedAndReplayedByContinue) {
    test::FakeProvider server;
    server.setScript({test::sseResponse(test::chatCompletionsTextStream({"Hello", " there"}))});
    const std::string home = test::freshTestHome("e2e-interactive");
    {
        InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {}, home);
        ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
        run.terminal().typeLine("hi");
        ASSERT_TRUE(run.terminal().waitForScreen("Hello there")) << run.terminal().screen();
        ASSERT_TRUE(run.settled()) << run.terminal().screen(); // else Enter steers the run
        run.terminal().typeLine("!printf 'a\\nb\\n'");
        ASSERT_TRUE(run.terminal().waitForScreen("[bash] $ printf 'a\\nb\\n'"))
            << run.terminal().screen();
        run.quitAndCheck();
    }
    const std::string session = sessionText(home);
    EXPECT_NE(session.find("\"bashExecution\""), std::string::npos) << session;
    EXPECT_NE(session.find("a\\nb\\n"), std::string::npos) << session;

    InteractiveRun again(server, "openai-completions", {100, 30, true}, {"--continue"}, {}, home);
    ASSERT_TRUE(again.terminal().waitForScreen("[bash] $ printf 'a\\nb\\n'"))
        << again.terminal().screen();
    const std::string screen = again.terminal().screen();
    EXPECT_NE(screen.find("Hello there"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" hi"), std::string::npos) << screen;
    again.quitAndCheck();
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(InteractiveSession, ResumePickerListsResumesAndEndsTheProgramWhenClosed) {
    test::FakeProvider server;
    server.setScript({test::sseResponse(test::chatCompletionsTextStream({"First answer"})),
                      test::sseResponse(test::chatCompletionsTextStream({"Second answer"}))});
    const std::string home = test::freshTestHome("e2e-interactive");
    {
        // Nothing to resume yet: a fresh session starts and is kept.
        InteractiveRun run(server, "openai-completions", {100, 30, false}, {"--resume"}, {}, home);
        ASSERT_TRUE(run.terminal().waitForScreen(
            "no previous sessions for this directory \xe2\x80\x94 starting fresh"))
            << run.terminal().screen();
        run.terminal().typeLine("remember me");
        ASSERT_TRUE(run.terminal().waitForScreen("First answer")) << run.terminal().screen();
        run.quitAndCheck();
    }
    ASSERT_NE(sessionText(home).find("remember me"), std::string::npos);
    {
        InteractiveRun run(server, "openai-completions", {100, 30, false}, {"--resume"}, {}, home);
        ASSERT_TRUE(run.terminal().waitForScreen("remember me")) << run.terminal().screen();
        EXPECT_TRUE(run.terminal().waitForScreen("now")) << run.terminal().screen();
        run.terminal().sendKeys({"Enter"});
        ASSERT_TRUE(run.terminal().waitForScreen("resumed session ")) << run.terminal().screen();
        EXPECT_TRUE(run.terminal().waitForScreen("First answer")) << run.terminal().screen();
        run.quitAndCheck();
    }
    {
        InteractiveRun run(server, "openai-completions", {100, 30, false}, {"--resume"}, {}, home);
        ASSERT_TRUE(run.terminal().waitForScreen("remember me")) << run.terminal().screen();
        run.terminal().sendKeys({"Escape"});
        ASSERT_TRUE(run.finished()) << run.terminal().screen();
        EXPECT_EQ(run.file("status"), "0\n");
        EXPECT_EQ(run.file("after.stty"), run.file("before.stty"));
    }
}

TEST(InteractiveSlashCommands, HelpPrintsItsTextAndModelSwitchesFromTheSelector) {
    test::FakeProvider server;
    InteractiveRun run(server, "openai-completions", {100, 40, false});
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    run.terminal().typeLine("/help");
    ASSERT_TRUE(run.terminal().waitForScreen("/resume <id>   resume a session by (partial) id"))
        << run.terminal().screen();
    EXPECT_TRUE(run.terminal().waitForScreen("/copy          copy last assistant message"));

    run.terminal().typeLine("/model");
    ASSERT_TRUE(run.terminal().waitForScreen("Enter to select")) << run.terminal().screen();
    run.terminal().sendKeys({"Enter"});
    ASSERT_TRUE(run.terminal().waitForScreen("Switched to Fake Model")) << run.terminal().screen();
    EXPECT_EQ(server.requestCount(), 0u); // no command reached the model
    run.quitAndCheck();
}

} // namespace
} // namespace vesk
