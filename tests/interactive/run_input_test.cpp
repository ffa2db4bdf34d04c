// The keyboard during a run: bytes through the loop's reader and the dispatcher's run rules, as
// the loop's thread serves them while a run works.
#include <gtest/gtest.h>

#include <set>

#include "interactive/commands/model_commands.h"
#include "interactive/commands/slash_commands.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_fixture.h"
#include "interactive/key_dispatch.h"
#include "interactive/message_queues.h"
#include "interactive/run_keys_driver.h"
#include "interactive/wheel.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "widgets/editor/editor_keys.h"
#include "widgets/overlays/command_table.h"

namespace vesk {
namespace {

struct SCOPED_CAPABILITY RunInput : test::InteractiveFixture {
    RunInput() ACQUIRE(ia.app.loopThread) {}
    ~RunInput() RELEASE() {}
    test::RunKeyDriver handler{ia, io};

    std::vector<std::string> steering() {
        MutexLock lock(agent.queueMutex);
        return {agent.steeringQueue.begin(), agent.steeringQueue.end()};
    }
    std::vector<std::string> followUps() {
        MutexLock lock(agent.queueMutex);
        return {agent.followUpQueue.begin(), agent.followUpQueue.end()};
    }
};

TEST(RunInput, EnterQueuesSteeringAndAltEnterAFollowUpWithItsNote) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    t.handler.feed("fix it\r");
    // A "!" command waits for the run's end as a command; "!" alone runs nothing.
    t.handler.feed("!ls\r");
    t.handler.feed("!! \r");
    EXPECT_EQ(t.steering(), (std::vector<std::string>{"fix it"}));
    EXPECT_EQ(t.ia.app.queuedShellCommands, (std::vector<std::string>{"!ls"}));
    EXPECT_EQ(t.editorText(), "");
    t.handler.feed("later\x1b\r");
    t.handler.feed("again\x1b\r");
    EXPECT_EQ(t.followUps(), (std::vector<std::string>{"later", "again"}));
    const std::string note = "\x1b[90m[follow-up queued \xe2\x80\x94 alt+up to restore]\x1b[0m";
    EXPECT_EQ(t.transcript(), (std::vector<std::string>{note, note}));
    // Enter on an empty editor queues nothing.
    t.handler.feed("\r");
    EXPECT_EQ(t.steering().size(), 1u);
    // Alt+Up gives everything back, the command last, as it would have run.
    t.handler.feed("\x1b[1;3A");
    EXPECT_EQ(t.editorText(), "fix it\n\nlater\n\nagain\n\n!ls");
    EXPECT_TRUE(t.ia.app.queuedShellCommands.empty());
}

TEST(RunInput, CommandsThatNeedAnIdleAgentAreRefused) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    t.handler.feed("/new foo\r");
    t.handler.feed("/reload\r");
    t.handler.feed("/my-template arg\r");
    EXPECT_EQ(t.transcript(),
              (std::vector<std::string>{"/new: press Esc to stop the current turn first",
                                        "/reload: press Esc to stop the current turn first",
                                        "/my-template: press Esc to stop the current turn first"}));
    EXPECT_TRUE(t.steering().empty());
    EXPECT_FALSE(isAbortRequested(t.agent));
}

TEST(RunInput, QuitEndsTheRunAndThenTheProgram) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    t.handler.feed("/quit\r");
    EXPECT_TRUE(t.ia.quitRequested);
    EXPECT_TRUE(isAbortRequested(t.agent));
}

TEST(RunInput, InterruptsRestoreTheQueuedTexts) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    enqueueSteering(t.agent, "a");
    t.handler.feed("\x03");
    EXPECT_TRUE(isAbortRequested(t.agent));
    EXPECT_EQ(t.editorText(), "a");
    // A second Ctrl+C restores nothing more and aborts again; the thread keeps reading.
    clearAbortRequest(t.agent);
    t.handler.feed("\x03");
    EXPECT_TRUE(isAbortRequested(t.agent));
    EXPECT_EQ(t.editorText(), "a");

    RunInput kitty;
    ThreadRoleScope kittyLoop(kitty.handler.ia.app.loopThread);
    kitty.handler.feed("\x1b[27;1:3u");
    EXPECT_FALSE(isAbortRequested(kitty.agent)) << "an Escape release is dropped";
    kitty.handler.feed("\x1b[27u");
    EXPECT_TRUE(isAbortRequested(kitty.agent));

    // A key code that only begins with 27, and bytes no key report holds, are no Escape: the key
    // is typed, the bytes make no key for the loop either, and the queued text stays queued.
    RunInput other;
    ThreadRoleScope otherLoop(other.handler.ia.app.loopThread);
    enqueueSteering(other.agent, "queued");
    const std::string withNuls("\x1b[279\0\0u", 8);
    other.handler.feed("\x1b[279u");
    other.handler.feed(withNuls);
    EXPECT_FALSE(isAbortRequested(other.agent));
    EXPECT_EQ(other.editorText(), "\xc4\x97");
    EXPECT_TRUE(other.handler.held().empty());
    EXPECT_EQ(other.ia.input.length, 0u);
    EXPECT_EQ(other.steering(), std::vector<std::string>{"queued"});
}

TEST(RunInput, LoneEscapeAbortsOnlyWhenNothingFollows) {
    // A lone ESC waits the run's quiet time for a rest; none comes, so it is Escape: the run is
    // interrupted and reads no more keys (what follows waits in the terminal for the loop).
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    t.handler.feed("\x1b");
    EXPECT_TRUE(isAbortRequested(t.agent));
    EXPECT_FALSE(t.ia.run.reading);
    t.handler.feed("typed after");
    EXPECT_EQ(t.editorText(), "");

    // Escape with a terminal reply right behind it in the same read still interrupts, and the
    // reply is not typed.
    RunInput reply;
    ThreadRoleScope replyLoop(reply.handler.ia.app.loopThread);
    reply.handler.feed("\x1b\x1b[27;1R");
    EXPECT_TRUE(isAbortRequested(reply.agent));
    EXPECT_EQ(reply.editorText(), "");
    clearAbortRequest(reply.agent);

    RunInput alt;
    ThreadRoleScope altLoop(alt.handler.ia.app.loopThread);
    alt.handler.feed("\x1bx");
    EXPECT_FALSE(isAbortRequested(alt.agent));
    ASSERT_EQ(alt.handler.held(), std::vector<KeyCode>{KeyCode::Key});
    EXPECT_TRUE(alt.ia.run.held[0].key.alt);
    EXPECT_EQ(alt.ia.run.held[0].key.ch, 'x');
    // An unfinished sequence is dropped after the quiet time.
    alt.handler.feed("\x1b[1;");
    EXPECT_EQ(alt.ia.input.length, 0u);
    EXPECT_FALSE(isAbortRequested(alt.agent));
    EXPECT_EQ(alt.handler.held().size(), 1u);
}

// Every overlay a run lets open (the commands a run allows, the drop-downs) takes its keys:
// Escape or Ctrl+C cancels it and nothing else, the queued texts staying queued; only the next
// press, with nothing open, stops the run.
TEST(RunInput, AnOverlayOpenDuringARunTakesTheKeysThatCancelIt) {
    test::TempDir cwd;
    ASSERT_TRUE(writeFileAtomic(cwd.path() + "/notes.txt", "x"));
    std::vector<std::string> openers = {"/mo", "@no"};
    for (const CommandEntry& c : commandTable())
        if (c.runsWhile(kWhileRunning) && !c.word.empty() && c.id != CommandId::Exit)
            openers.push_back(std::string(c.word) + "\r");
    std::set<OverlayKind> opened;
    for (const std::string& opener : openers) {
        for (std::string_view key : {"\x1b", "\x03"}) {
            SCOPED_TRACE(opener + (key == "\x03" ? " ctrl+c" : " escape"));
            RunInput t;
            ThreadRoleScope loop(t.handler.ia.app.loopThread);
            t.ia.app.project.cwd = cwd.path();
            enqueueSteering(t.agent, "queued");
            t.handler.feed(opener);
            const OverlayKind kind = t.ia.app.overlay.overlayKind;
            if (kind == OverlayKind::None)
                continue; // a note, no overlay
            opened.insert(kind);
            t.handler.feed(key);
            EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
            EXPECT_FALSE(isAbortRequested(t.agent));
            EXPECT_EQ(t.steering(), std::vector<std::string>{"queued"});
            t.handler.feed(key);
            EXPECT_TRUE(isAbortRequested(t.agent));
            EXPECT_TRUE(t.steering().empty());
        }
    }
    EXPECT_EQ(opened, (std::set<OverlayKind>{OverlayKind::SlashCommands, OverlayKind::Paths,
                                             OverlayKind::Models, OverlayKind::ThinkingLevel,
                                             OverlayKind::Themes}));
}

TEST(RunInput, UnusedKeysAreHeldInOrder) {
    // Tab, Ctrl+O and a focus report are held; "\x1bOP" makes no key, here as at idle.
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    t.handler.feed("\t\x0f\x1bOP");
    t.handler.feed("\x1b[I");
    EXPECT_EQ(t.handler.held(),
              (std::vector<KeyCode>{KeyCode::Tab, KeyCode::Key, KeyCode::FocusIn}));
    // Alt+Up with nothing queued is held too.
    t.handler.feed("\x1b[1;3A");
    EXPECT_EQ(t.handler.held(),
              (std::vector<KeyCode>{KeyCode::Tab, KeyCode::Key, KeyCode::FocusIn, KeyCode::AltUp}));
    EXPECT_TRUE(t.ia.run.held[1].key.ctrl);
    EXPECT_EQ(t.ia.run.held[1].key.ch, 'o');
    EXPECT_EQ(t.editorText(), "");
}

// The suspend key stops the program when pressed, not when the run ends; the key that quits on
// an empty editor is dropped, so it never ends the program once the run is over.
TEST(RunInput, SuspendActsAtOnceAndAQuittingKeyIsDropped) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    t.terminal.stoppable = true;
    t.handler.feed("\x1a");
    EXPECT_EQ(t.terminal.stops, 1);
    t.ia.app.overlay.overlayKind = OverlayKind::Models; // whatever is open
    t.handler.feed("\x1a");
    EXPECT_EQ(t.terminal.stops, 2);
    t.ia.app.overlay.overlayKind = OverlayKind::None;
    t.handler.feed("\x04\x0f\x04");
    EXPECT_EQ(t.handler.held(), std::vector<KeyCode>{KeyCode::Key});
    EXPECT_EQ(t.ia.run.held[0].key.ch, 'o');
    EXPECT_FALSE(t.ia.quitRequested);
    EXPECT_FALSE(isAbortRequested(t.agent));
}

TEST(RunInput, APasteNeverSubmitsEvenAcrossReads) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    t.handler.feed("\x1b[200~line one\r");
    t.handler.feed("line two\r\x1b[201~");
    EXPECT_TRUE(t.steering().empty());
    EXPECT_EQ(t.editorText(), "line one\nline two");

    // A pause inside a paste (the quiet polls between two reads) does not end it; an ESC at the
    // end of a read inside a paste is not the Escape key.
    RunInput paused;
    ThreadRoleScope pausedLoop(paused.handler.ia.app.loopThread);
    paused.handler.feed("\x1b[200~first line\r");
    paused.handler.quiet();
    paused.handler.feed("second\x1b");
    paused.handler.quiet();
    paused.handler.feed("[A\rthird\x1b[201~");
    EXPECT_TRUE(paused.steering().empty());
    EXPECT_FALSE(isAbortRequested(paused.agent));
    EXPECT_EQ(paused.editorText(), "first line\nsecond\x1b[A\nthird");

    // A paste whose end never comes is delivered into the editor after five silent seconds.
    RunInput open;
    ThreadRoleScope openLoop(open.handler.ia.app.loopThread);
    open.handler.feed("\x1b[200~abc\r");
    open.io.sleepMs(kPasteSilenceMs - 1);
    open.handler.quiet();
    EXPECT_EQ(open.editorText(), "");
    open.io.sleepMs(1);
    open.handler.quiet();
    EXPECT_EQ(open.editorText(), "abc");
    EXPECT_TRUE(open.steering().empty());
    open.handler.feed("\r");
    EXPECT_EQ(open.steering(), (std::vector<std::string>{"abc"}));
}

TEST(RunInput, TheThinkingSelectorIsServedAndItsFilterIsNeverSteering) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    Model model;
    model.id = "r1";
    model.reasoning = true;
    setAgentModel(t.agent, &model, nullptr);
    openThinkingSelector(t.ia);
    t.handler.feed("hi");
    ASSERT_EQ(t.ia.app.overlay.selectors.thinking.rows,
              std::vector<ThinkingLevel>{ThinkingLevel::High});
    t.handler.feed("\r");
    EXPECT_EQ(agentSelection(t.agent).thinkingLevel, ThinkingLevel::High);
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
    EXPECT_TRUE(t.steering().empty());
    EXPECT_EQ(t.editorText(), "");
    ASSERT_FALSE(t.transcript().empty());
    EXPECT_NE(t.transcript().back().find("Thinking level set to high"), std::string::npos);
}

TEST(RunInput, AltUpTakesTheQueuedTextsBack) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    t.handler.feed("x\r");
    t.handler.feed("\x1b[1;3A");
    EXPECT_EQ(t.editorText(), "x");
    EXPECT_TRUE(t.steering().empty());
    EXPECT_TRUE(t.handler.held().empty());
}

TEST(MessageQueues, RestoreJoinsSteeringFollowUpsThenCommandsAheadOfTheEditorText) {
    test::InteractiveFixture t;
    enqueueSteering(t.agent, "a");
    enqueueSteering(t.agent, "b");
    enqueueFollowUp(t.agent, "c");
    t.ia.app.queuedShellCommands = {"!ls"};
    editorSetText(t.ia.app.editor, "d\ndraft");
    EXPECT_TRUE(restoreQueuedToEditor(t.ia));
    EXPECT_EQ(t.editorText(), "a\n\nb\n\nc\n\n!ls\n\nd\ndraft");
    EXPECT_TRUE(t.ia.app.queuedShellCommands.empty());
    // What the user types next goes after the whole text, not into the first restored line.
    EXPECT_EQ(t.ia.app.editor.cursorLine, 9u);
    EXPECT_EQ(t.ia.app.editor.cursorCol, 5u);
    EXPECT_FALSE(restoreQueuedToEditor(t.ia));
    EXPECT_EQ(t.editorText(), "a\n\nb\n\nc\n\n!ls\n\nd\ndraft");
}

TEST(MessageQueues, AfterCompactionQueueAndBlankEditors) {
    test::InteractiveFixture t;
    editorSetText(t.ia.app.editor, " \n\t ");
    EXPECT_FALSE(editorHasText(t.ia.app.editor));
    editorSetText(t.ia.app.editor, "/clear");
    EXPECT_TRUE(editorHasText(t.ia.app.editor));
    queueMessageAfterCompaction(t.ia, "/clear", true);
    ASSERT_EQ(t.ia.app.afterCompactionQueue.size(), 1u);
    EXPECT_EQ(t.ia.app.afterCompactionQueue[0].text, "/clear");
    EXPECT_TRUE(t.ia.app.afterCompactionQueue[0].isFollowUp);
    EXPECT_EQ(t.editorText(), "");
    EXPECT_EQ(t.ia.app.status.transientStatus.text, "Queued message for after compaction");
}

TEST(Wheel, SpeedFollowsTheNotches) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, int>> notches; // time, direction
        std::vector<int64_t> rows;
    };
    const std::vector<Case> cases = {
        {"four notches 20 ms apart", {{0, 1}, {20, 1}, {40, 1}, {60, 1}}, {1, 5, 5, 5}},
        {"two notches 10 ms apart", {{0, 1}, {10, 1}}, {1, 6}},
        {"notches 300 ms apart", {{0, -1}, {300, -1}, {600, -1}}, {1, 1, 1}},
        {"a change of direction starts over", {{0, 1}, {20, 1}, {40, -1}}, {1, 5, 1}},
        {"notches under 5 ms apart", {{0, 1}, {2, 1}}, {1, 1}},
        {"a fraction carried", {{0, 1}, {40, 1}, {80, 1}, {120, 1}}, {1, 2, 3, 2}},
    };
    for (const Case& c : cases) {
        WheelState state;
        std::vector<int64_t> got;
        for (auto [at, dir] : c.notches)
            got.push_back(wheelRows(state, at, dir, std::nullopt));
        EXPECT_EQ(got, c.rows) << c.name;
    }
    WheelState state;
    EXPECT_EQ(wheelRows(state, 0, 1, 4u), 4);
    EXPECT_EQ(wheelRows(state, 0, 1, 0u), 1);
}

} // namespace
} // namespace vesk
