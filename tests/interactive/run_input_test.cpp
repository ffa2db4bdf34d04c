// The keyboard during a run: bytes through the loop's reader and the dispatcher's run rules, as
// the loop's thread serves them while a run works.
#include <gtest/gtest.h>

#include <set>

#include "interactive/commands/key_commands.h"
#include "interactive/commands/model_commands.h"
#include "interactive/commands/slash_commands.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_fixture.h"
#include "interactive/key_dispatch.h"
#include "interactive/message_queues.h"
#include "interactive/prompt_run.h"
#include "interactive/run_keys_driver.h"
#include "interactive/wheel.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "views/agent_event_apply.h"
#include "views/screen.h"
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
    // A key at the prompt at rest, the run being over, that arrived at `arrivedAtMs` (default:
    // now); false when it ends the program.
    bool pressAtRest(KeyEvent key, std::optional<int64_t> arrivedAtMs = std::nullopt)
        REQUIRES(ia.app.loopThread) {
        ia.run.active = false;
        LoopEvent event{key, {}, arrivedAtMs.value_or(ia.app.nowMs())};
        return dispatchEvent(ia, event);
    }
};

const KeyEvent kCtrlC = KeyEvent::key('c', true);
const KeyEvent kEscape = KeyEvent::of(KeyCode::Escape);

// Texts go to the agent's queues until a "!" command comes: it waits for the run's end, and so
// does everything typed after it, held in the order typed.
TEST(RunInput, EnterQueuesSteeringAndAltEnterAFollowUpUntilACommandHoldsTheRest) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    t.handler.feed("fix it\r");
    t.handler.feed("later\x1b\r");
    t.handler.feed("and this\r");
    const std::string note = "\x1b[90m[follow-up queued \xe2\x80\x94 alt+up to restore]\x1b[0m";
    EXPECT_EQ(t.transcript(), (std::vector<std::string>{note}));
    // "!" alone runs nothing, now or later, and holds nothing back.
    t.handler.feed("!! \r");
    t.handler.feed("!ls\r");
    t.handler.feed("what is there?\r");
    t.handler.feed("again\x1b\r");
    // Alt+Enter keeps a "!" command as Enter does: no follow-up for the model.
    t.handler.feed("!pwd\x1b\r");
    EXPECT_EQ(t.steering(), (std::vector<std::string>{"fix it", "and this"}));
    EXPECT_EQ(t.followUps(), (std::vector<std::string>{"later"}));
    EXPECT_EQ(t.ia.app.heldForRunEnd,
              (std::vector<HeldEntry>{
                  {"!ls", true}, {"what is there?", false}, {"again", false}, {"!pwd", true}}));
    EXPECT_EQ(t.transcript(), (std::vector<std::string>{note, note}));
    EXPECT_EQ(t.editorText(), "");
    // Enter on an empty editor queues nothing.
    t.handler.feed("\r");
    EXPECT_EQ(t.steering().size(), 2u);
    // Alt+Up gives everything back in the order typed.
    t.handler.feed("\x1b[1;3A");
    EXPECT_EQ(t.editorText(),
              "fix it\n\nlater\n\nand this\n\n!ls\n\nwhat is there?\n\nagain\n\n!pwd");
    EXPECT_TRUE(t.ia.app.heldForRunEnd.empty());
    EXPECT_TRUE(t.steering().empty());
    EXPECT_TRUE(t.followUps().empty());
}

// The agent directory `dir` for the app, holding the prompt templates "my-template" and "model".
void useTemplates(InteractiveApp& ia, const std::string& dir) {
    ia.settings.present = true;
    ia.agentDir = dir;
    ASSERT_TRUE(makePath(dir + "/prompts"));
    ASSERT_TRUE(writeFileAtomic(dir + "/prompts/my-template.md", "do $1"));
    ASSERT_TRUE(writeFileAtomic(dir + "/prompts/model.md", "pick a model for me"));
}

// Enter on a "/" line during a run: a command that needs an idle agent, a skill and a template
// (a second run) are refused with a note and stay in the editor, the cursor at their end, ready
// to run once the run is stopped; a line that names none of them is text for the model, as at
// idle, and steers the run; a command a run allows runs and leaves nothing behind.
TEST(RunInput, RefusedCommandsStayInTheEditorAndOtherSlashLinesSteer) {
    struct Case {
        std::string_view typed;
        std::string_view note;   // the last note; empty: none
        std::string_view editor; // afterwards
        bool steers;
    } cases[] = {
        {"/new foo", "/new: press Esc to stop the current turn first", "/new foo", false},
        {"/reload", "/reload: press Esc to stop the current turn first", "/reload", false},
        {"/compact focus on\n the API ", "/compact: press Esc to stop the current turn first",
         "/compact focus on\n the API ", false},
        {"/skill:nothing x", "/skill:nothing: press Esc to stop the current turn first",
         "/skill:nothing x", false},
        {"/my-template arg", "/my-template: press Esc to stop the current turn first",
         "/my-template arg", false},
        // A template named as a command a run allows would start a second run instead.
        {"/model gpt", "/model: press Esc to stop the current turn first", "/model gpt", false},
        {"/etc/hosts has a wrong entry", "", "", true},
        {"/no-such-word x", "", "", true},
        {"/", "", "", true},
        {"/bug it broke", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        RunInput t;
        ThreadRoleScope loop(t.handler.ia.app.loopThread);
        test::TempDir dir;
        ASSERT_NO_FATAL_FAILURE(useTemplates(t.ia, dir.path()));
        editorSetText(t.handler.ia.app.editor, c.typed);
        t.handler.feed("\r");
        const std::vector<std::string> notes = t.transcript();
        if (c.note.empty())
            EXPECT_TRUE(notes.empty() || !notes.back().ends_with("first"));
        else
            EXPECT_EQ(notes, std::vector<std::string>{std::string(c.note)});
        EXPECT_EQ(t.editorText(), c.editor);
        // The cursor at the end, on the last line.
        EXPECT_EQ(editorLineBeforeCursor(t.handler.ia.app.editor),
                  c.editor.substr(c.editor.rfind('\n') + 1));
        EXPECT_EQ(t.handler.ia.app.editor.cursorLine,
                  static_cast<uint64_t>(std::ranges::count(c.editor, '\n')));
        EXPECT_EQ(t.steering(), c.steers ? std::vector<std::string>{std::string(c.typed)}
                                         : std::vector<std::string>{});
        EXPECT_FALSE(t.ia.run.job.running());
        EXPECT_FALSE(isAbortRequested(t.agent));
    }

    // Run by its key, a refused command leaves the editor as it was.
    RunInput key;
    ThreadRoleScope keyLoop(key.handler.ia.app.loopThread);
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(useTemplates(key.ia, dir.path()));
    key.handler.feed("draft");
    key.handler.feed("\x0c"); // Ctrl+L
    EXPECT_EQ(key.transcript(),
              std::vector<std::string>{"/model: press Esc to stop the current turn first"});
    EXPECT_EQ(key.editorText(), "draft");
    EXPECT_EQ(key.handler.ia.app.editor.cursorCol, 5u);
}

// A row of the drop-down taken during a run: refused, it leaves the line it ran ("/new", or the
// "/login " it completed to), never the prefix typed; run, it leaves nothing.
TEST(RunInput, ARefusedDropDownRowLeavesItsLineInTheEditor) {
    struct Case {
        std::string_view typed;
        std::string_view row; // the selected row
        std::string_view editor;
    } cases[] = {
        {"/ne", "/new", "/new"},
        {"/logi", "/login", "/login "},
        {"/bu", "/bug", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        RunInput t;
        ThreadRoleScope loop(t.handler.ia.app.loopThread);
        t.handler.feed(c.typed);
        ASSERT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::SlashCommands);
        ASSERT_LT(t.ia.app.overlay.selectedIndex, t.ia.app.overlay.selectorRows.size());
        ASSERT_EQ(t.ia.app.overlay.selectorRows[t.ia.app.overlay.selectedIndex].label, c.row);
        t.handler.feed("\r");
        EXPECT_EQ(t.handler.ia.app.overlay.overlayKind, OverlayKind::None);
        EXPECT_EQ(t.editorText(), c.editor);
        EXPECT_EQ(editorLineBeforeCursor(t.handler.ia.app.editor), c.editor);
        EXPECT_TRUE(t.steering().empty());
    }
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
    // interrupted, and what is typed after it is held for the prompt at rest (Enter does not steer
    // the run that is stopping). A further Escape or Ctrl+C interrupts again.
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    t.handler.feed("\x1b");
    EXPECT_TRUE(isAbortRequested(t.agent));
    t.handler.feed("ok\r");
    EXPECT_EQ(t.editorText(), "");
    EXPECT_TRUE(t.steering().empty());
    EXPECT_EQ(t.handler.held(), (std::vector<KeyCode>{KeyCode::Key, KeyCode::Key, KeyCode::Enter}));
    for (const std::string_view again : {"\x03", "\x1b"}) {
        clearAbortRequest(t.agent);
        t.handler.feed(again);
        EXPECT_TRUE(isAbortRequested(t.agent));
    }
    EXPECT_EQ(t.handler.held().size(), 3u);

    // Escape with a terminal reply right behind it in the same read still interrupts, and the
    // reply is not typed.
    RunInput reply;
    ThreadRoleScope replyLoop(reply.handler.ia.app.loopThread);
    reply.handler.feed("\x1b\x1b[27;1R");
    EXPECT_TRUE(isAbortRequested(reply.agent));
    EXPECT_EQ(reply.editorText(), "");
    clearAbortRequest(reply.agent);

    // Escape and a letter in one read are Alt and the letter: no interruption (nothing uses
    // Alt+X, so nothing happens).
    RunInput alt;
    ThreadRoleScope altLoop(alt.handler.ia.app.loopThread);
    alt.handler.feed("\x1bx");
    EXPECT_FALSE(isAbortRequested(alt.agent));
    EXPECT_EQ(alt.editorText(), "");
    // An unfinished sequence is dropped after the quiet time.
    alt.handler.feed("\x1b[1;");
    EXPECT_EQ(alt.ia.input.length, 0u);
    EXPECT_FALSE(isAbortRequested(alt.agent));
    EXPECT_TRUE(alt.handler.held().empty());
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

// During a run a key acts when pressed or not at all, never once the run is over: the idle
// prompt's key commands act at once (the model and thinking keys for the run's next request, the
// model key opens its selector), the external editor and the copy of the last answer say that
// they wait for the run's end, the editor takes its Ctrl and Alt keys, and a key nothing takes is
// dropped.
TEST(RunInput, EveryKeyActsAtOnceOrIsDropped) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    ViewSettings settings;
    settings.models = {test::testModel("plain", "Plain"),
                       test::testModel("thinker", "Thinker", ThinkingLevel::Low)};
    t.ia.settings.present = true;
    t.ia.app.view.settings = settings;
    ASSERT_TRUE(switchModelByIndex(t.ia, 0));

    t.handler.feed("\x10"); // Ctrl+P
    EXPECT_EQ(agentSelection(t.agent).model->name, "Thinker");
    t.handler.feed("\x1b[Z"); // Shift+Tab
    EXPECT_EQ(agentSelection(t.agent).thinkingLevel, ThinkingLevel::Medium);
    t.handler.feed("\x14"); // Ctrl+T
    EXPECT_TRUE(t.ia.app.view.hideThinking);
    t.handler.feed("\x07"); // Ctrl+G
    EXPECT_EQ(t.transcript().back(), "\x1b[90mThe external editor opens only between runs: press "
                                     "ctrl+g again once this one has ended\x1b[0m");
    t.handler.feed("\x18"); // Ctrl+X, nothing selected
    EXPECT_EQ(t.ia.app.status.transientStatus.text,
              "The last answer can be copied once the run has ended");
    t.handler.feed("\x0c"); // Ctrl+L
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Models);
    t.handler.feed("\x1b");
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);

    // Ctrl+W, Ctrl+A, Ctrl+E, a newline key and Alt+B (a step back) edit the editor now.
    t.handler.feed("two words\x17\x01one \x05\x0a"
                   "end\x1b"
                   "b|");
    EXPECT_EQ(t.editorText(), "one two \nen|d");
    // Tab with no path to complete, a focus report, F1, Alt+Up with nothing queued, Alt+X.
    t.handler.feed("\t\x1b[I\x1bOP\x1b[1;3A\x1bx");
    EXPECT_EQ(t.editorText(), "one two \nen|d");
    EXPECT_TRUE(t.handler.held().empty());
    EXPECT_FALSE(isAbortRequested(t.agent));
    EXPECT_TRUE(t.steering().empty());
    // Alt+V with nothing queued does what it does at rest, now: it pastes the clipboard.
    t.handler.feed("\x1bv");
    EXPECT_TRUE(t.ia.run.clipboardAsked);
    EXPECT_TRUE(t.handler.held().empty());
}

// The tool blocks of a run say "ctrl+o to expand": Ctrl+O expands and collapses them at once.
TEST(RunInput, CtrlOExpandsAndCollapsesTheToolsAtOnce) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    const bool before = t.ia.app.view.toolsExpanded;
    t.handler.feed("\x0f");
    EXPECT_NE(t.ia.app.view.toolsExpanded, before);
    t.handler.feed("\x0f");
    EXPECT_EQ(t.ia.app.view.toolsExpanded, before);
    EXPECT_TRUE(t.handler.held().empty());
}

// Ctrl+C pressed twice to stop a run: the second press, landing once the run is over, neither
// clears the queued text the first gave back nor ends the program. Presses in a row count as one
// interruption; the first after a pause acts.
TEST(RunInput, CtrlCRightAfterItInterruptedARunDoesNothing) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    enqueueSteering(t.agent, "queued");
    t.handler.feed("\x03");
    EXPECT_EQ(t.editorText(), "queued");
    for (int again = 0; again < 2; ++again) {
        t.io.sleepMs(kCtrlCAfterInterruptMs - 1);
        EXPECT_TRUE(t.pressAtRest(kCtrlC));
        EXPECT_EQ(t.editorText(), "queued");
    }
    t.io.sleepMs(kCtrlCAfterInterruptMs);
    EXPECT_TRUE(t.pressAtRest(kCtrlC));
    EXPECT_EQ(t.editorText(), "");

    // With nothing queued the editor stays empty: the press right after asks nothing either.
    RunInput empty;
    ThreadRoleScope emptyLoop(empty.handler.ia.app.loopThread);
    empty.handler.feed("\x03");
    EXPECT_TRUE(empty.pressAtRest(kCtrlC));
    EXPECT_TRUE(empty.ia.app.status.transientStatus.text.empty());
}

// Ctrl+C on an empty editor asks for a second press, which ends the program only when it came
// within the window (timed by when the presses arrived, not when they were handled).
TEST(RunInput, CtrlCOnAnEmptyEditorEndsTheProgramOnlyWhenPressedTwice) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    EXPECT_TRUE(t.pressAtRest(kCtrlC));
    EXPECT_EQ(t.ia.app.status.transientStatus.text, kPressAgainToExitNote);
    t.io.sleepMs(kExitPressWindowMs);
    EXPECT_TRUE(t.pressAtRest(kCtrlC)) << "too late: asked again";
    // Text typed between the presses is cleared by the next one, which asks nothing.
    editorSetText(t.ia.app.editor, "draft");
    EXPECT_TRUE(t.pressAtRest(kCtrlC));
    EXPECT_EQ(t.editorText(), "");
    EXPECT_TRUE(t.pressAtRest(kCtrlC));
    const int64_t arrived = t.ia.app.nowMs();
    t.io.sleepMs(kExitPressWindowMs * 3); // handled late, arrived in time
    EXPECT_FALSE(t.pressAtRest(kCtrlC, arrived));
    flushTerminal(t.ia.app);
    EXPECT_NE(t.written.find("\r\n"), std::string::npos);
}

// Escape pressed thrice to stop a run: the presses after the one that interrupted are part of the
// interruption, so none opens what a double Escape opens once the run is over; a double Escape
// of its own, later, still does.
TEST(RunInput, EscapesRightAfterTheOneThatInterruptedOpenNothing) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    t.ia.settings.doubleEscape = DoubleEscapeTarget::Fork;
    int64_t pressedAt = t.ia.app.nowMs(); // read now; then the quiet time makes it Escape
    t.handler.feed("\x1b");
    ASSERT_TRUE(isAbortRequested(t.agent));
    for (int again = 0; again < 3; ++again) {
        pressedAt += kEscapeAfterInterruptMs - 1;
        EXPECT_TRUE(t.pressAtRest(kEscape, pressedAt));
        EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None) << again;
    }
    pressedAt += kEscapeAfterInterruptMs;
    EXPECT_TRUE(t.pressAtRest(kEscape, pressedAt));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
    EXPECT_TRUE(t.pressAtRest(kEscape, pressedAt + 1));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Fork);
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
    t.handler.feed("\x04\x04");
    EXPECT_TRUE(t.handler.held().empty());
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

// While the prompt waits for MCP servers still connecting, the run's keys act as in any run, but
// Escape sends the prompt at once: no interrupt, nothing given back, and an Escape right after
// it does nothing, during the run or once it is over. Ctrl+C and Alt+Up stop the prompt before
// it is sent: its text comes back ahead of what was queued behind it, with its picture, and
// leaves the transcript; what is typed then is for the prompt at rest.
TEST(RunInput, EscapeSendsAPromptWaitingForMcpServersAndCtrlCTakesItBack) {
    const auto waitingRun = [](RunInput& t) {
        t.ia.app.assertLoopThread();
        auto wait = std::make_shared<ToolWait>();
        addGreyNote(t.ia, "before");
        wait->prompt = "typed first";
        wait->images = {{"AAAA", "image/png", "red.png"}};
        wait->firstEntry = t.ia.app.transcript.texts.size();
        addUserMessageOrSkill(t.ia.app, wait->prompt);
        wait->entryCount = 1;
        t.ia.run.toolWait = wait;
        t.ia.app.status.runWaiting = "waiting for MCP servers"; // as the loop shows it
        return wait;
    };
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    t.ia.settings.doubleEscape = DoubleEscapeTarget::Fork;
    const std::shared_ptr<ToolWait> wait = waitingRun(t);
    t.handler.feed("steer\r");
    const int64_t pressedAt = t.ia.app.nowMs(); // read now; then the quiet time makes it Escape
    t.handler.feed("\x1b");
    EXPECT_EQ(wait->state.load(), ToolWait::State::Released);
    EXPECT_FALSE(isAbortRequested(t.agent));
    EXPECT_FALSE(t.ia.run.stopping);
    EXPECT_TRUE(t.ia.app.status.runWaiting.empty());
    EXPECT_EQ(t.steering(), std::vector<std::string>{"steer"});
    t.handler.feed("\x1b");
    EXPECT_FALSE(isAbortRequested(t.agent));
    EXPECT_TRUE(t.pressAtRest(kEscape, pressedAt + kEscapeAfterInterruptMs - 1));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);

    // The wait had ended a moment before, but the screen still said it waits: the key is spent.
    RunInput ended;
    ThreadRoleScope endedLoop(ended.handler.ia.app.loopThread);
    waitingRun(ended)->end(ToolWait::State::Over);
    ended.handler.feed("\x1b");
    EXPECT_FALSE(isAbortRequested(ended.agent));
    // Once the screen says the run works, Escape interrupts it.
    ended.ia.app.status.runWaiting.clear();
    ended.io.sleepMs(kEscapeAfterInterruptMs);
    ended.handler.feed("\x1b");
    EXPECT_TRUE(isAbortRequested(ended.agent));

    for (const bool ctrlC : {true, false}) {
        SCOPED_TRACE(ctrlC ? "Ctrl+C" : "Alt+Up");
        RunInput c;
        ThreadRoleScope cLoop(c.handler.ia.app.loopThread);
        const std::shared_ptr<ToolWait> stopped = waitingRun(c);
        c.handler.feed("queued\r");
        c.handler.feed("draft");
        c.handler.feed(ctrlC ? "\x03" : "\x1b[1;3A");
        EXPECT_EQ(stopped->state.load(), ToolWait::State::GivenBack);
        // Alt+Up stops nothing: the run ends by itself, never having sent the prompt.
        EXPECT_EQ(isAbortRequested(c.agent), ctrlC);
        EXPECT_EQ(c.editorText(), "typed first\n\nqueued\n\ndraft");
        EXPECT_TRUE(c.ia.app.status.runWaiting.empty());
        ASSERT_EQ(c.transcript().size(), 1u);
        EXPECT_NE(c.transcript().front().find("before"), std::string::npos);
        EXPECT_TRUE(c.ia.app.transcript.userEntries.empty());
        ASSERT_EQ(c.ia.app.editorPictures.size(), 1u);
        EXPECT_EQ(c.ia.app.editorPictures[0].name, "red.png");
        c.handler.feed("\r");
        EXPECT_EQ(c.handler.held(), std::vector<KeyCode>{KeyCode::Enter});
        EXPECT_TRUE(c.steering().empty());
        EXPECT_EQ(c.ia.app.editorPictures.size(), 1u);
    }
}

const std::string kRedDropped = "\x1b[90mpicture dropped: red.png\x1b[0m";

// Texts queued during a run or a compaction go without pictures: the editor's are dropped, each
// named in a note, and so are they when any key leaves the editor empty.
TEST(EditorPictures, AQueuedTextOrAnEmptiedEditorDropsThem) {
    struct Case {
        const char* name;
        bool compaction;
        const char* bytes;
        const char* steering;
        const char* followUp;
    };
    const Case cases[] = {
        {"Enter during a run", false, "\r", "look", nullptr},
        {"Alt+Enter during a run", false, "\x1b\r", nullptr, "look"},
        {"Enter during a compaction", true, "\r", nullptr, nullptr},
        {"Ctrl+U during a run", false, "\x15", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunInput t;
        ThreadRoleScope loop(t.handler.ia.app.loopThread);
        t.ia.app.compactionRunning = c.compaction;
        t.ia.run.active = !c.compaction;
        editorSetText(t.ia.app.editor, "look");
        editorMoveCursorToEnd(t.ia.app.editor);
        t.ia.app.editorPictures = {{"AAAA", "image/png", "red.png"},
                                   {"BBBB", "image/png", "b.png"}};
        t.handler.feed(c.bytes);
        EXPECT_EQ(t.editorText(), "");
        EXPECT_TRUE(t.ia.app.editorPictures.empty());
        EXPECT_EQ(t.steering(),
                  c.steering ? std::vector<std::string>{c.steering} : std::vector<std::string>{});
        EXPECT_EQ(t.followUps(),
                  c.followUp ? std::vector<std::string>{c.followUp} : std::vector<std::string>{});
        if (c.compaction)
            EXPECT_EQ(t.ia.app.afterCompactionQueue.size(), 1u);
        const std::vector<std::string> notes = t.transcript();
        ASSERT_GE(notes.size(), 2u);
        EXPECT_EQ(notes[notes.size() - 2], kRedDropped);
        EXPECT_EQ(notes.back(), "\x1b[90mpicture dropped: b.png\x1b[0m");
    }
}

// The pictures go with the editor's own text: browsing the prompt history away and back keeps
// them (their row shows only beside that text), and an entry of the history sent instead leaves
// them behind, to be dropped as the editor empties.
TEST(EditorPictures, TheyStayWithTheEditorsOwnTextThroughTheHistory) {
    RunInput t;
    ThreadRoleScope loop(t.handler.ia.app.loopThread);
    const auto pictureRowShown = [&t] {
        t.ia.app.assertLoopThread();
        for (const std::string& row : composeScreen(t.ia.app).rows)
            if (row.find("[1 picture: red.png]") != std::string::npos)
                return true;
        return false;
    };
    addToPromptHistory(t.ia.app.editor, "an older prompt");
    editorSetText(t.ia.app.editor, "look");
    t.ia.app.editor.cursorCol = 0; // Up goes to the history at once
    t.ia.app.editorPictures = {{"AAAA", "image/png", "red.png"}};
    EXPECT_TRUE(pictureRowShown());
    const KeyEvent up = KeyEvent::of(KeyCode::Up);
    const KeyEvent down = KeyEvent::of(KeyCode::Down);
    ASSERT_TRUE(t.pressAtRest(up));
    EXPECT_EQ(t.editorText(), "an older prompt");
    EXPECT_FALSE(pictureRowShown());
    ASSERT_TRUE(t.pressAtRest(down));
    EXPECT_EQ(t.editorText(), "look");
    EXPECT_EQ(t.ia.app.editorPictures.size(), 1u);
    EXPECT_TRUE(pictureRowShown());
    EXPECT_TRUE(t.transcript().empty());

    ASSERT_TRUE(t.pressAtRest(up));
    ASSERT_TRUE(t.pressAtRest(KeyEvent::of(KeyCode::Enter)));
    t.serveRun();
    EXPECT_TRUE(t.ia.app.editorPictures.empty());
    const std::vector<std::string> notes = t.transcript();
    EXPECT_NE(std::find(notes.begin(), notes.end(), kRedDropped), notes.end());
}

TEST(MessageQueues, RestoreJoinsWhatWasQueuedInTheOrderTypedAheadOfTheEditorText) {
    test::InteractiveFixture t;
    handToAgentQueue(t.ia, "a", false);
    handToAgentQueue(t.ia, "b", true);
    handToAgentQueue(t.ia, "c", false);
    t.ia.app.heldForRunEnd = {{"!ls", true}, {"d", false}};
    editorSetText(t.ia.app.editor, "e\ndraft");
    EXPECT_TRUE(restoreQueuedToEditor(t.ia));
    EXPECT_EQ(t.editorText(), "a\n\nb\n\nc\n\n!ls\n\nd\n\ne\ndraft");
    EXPECT_TRUE(t.ia.app.heldForRunEnd.empty());
    // What the user types next goes after the whole text, not into the first restored line.
    EXPECT_EQ(t.ia.app.editor.cursorLine, 11u);
    EXPECT_EQ(t.ia.app.editor.cursorCol, 5u);
    EXPECT_FALSE(restoreQueuedToEditor(t.ia));
    EXPECT_EQ(t.editorText(), "a\n\nb\n\nc\n\n!ls\n\nd\n\ne\ndraft");
}

// The order typed survives the agent taking texts from the front of either queue (steering
// before a request, follow-ups at the end of a pass, one or all), and texts queued by other
// means come after those it records, steering first.
TEST(MessageQueues, TheAgentsQueuesComeBackInTheOrderTyped) {
    using K = QueuedKind;
    const std::vector<K> typed = {K::Steering, K::FollowUp, K::Steering, K::FollowUp, K::Steering};
    struct Case {
        size_t steering, followUps;
        std::vector<std::pair<K, size_t>> order;
    };
    const Case cases[] = {
        {3,
         2,
         {{K::Steering, 0},
          {K::FollowUp, 0},
          {K::Steering, 1},
          {K::FollowUp, 1},
          {K::Steering, 2}}},
        {1, 2, {{K::FollowUp, 0}, {K::FollowUp, 1}, {K::Steering, 0}}},
        {2, 1, {{K::Steering, 0}, {K::FollowUp, 0}, {K::Steering, 1}}},
        {0, 0, {}},
        {4,
         1,
         {{K::Steering, 0},
          {K::Steering, 1},
          {K::Steering, 2},
          {K::Steering, 3},
          {K::FollowUp, 0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(agentQueuesInTypedOrder(typed, c.steering, c.followUps), c.order)
            << c.steering << " steering, " << c.followUps << " follow-ups";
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
