/*
 * Tests the "!" and "!!" shell prompts end to end. formatBangResult renders the transcript block:
 * a dim "[bash] $ command" header, output lines indented and dimmed, and a red exit line for a
 * known nonzero status. parseBangPrompt splits off the prefix, where two bangs mark the run as
 * excluded from context. BangRig runs real bash commands through the interactive loop with a real
 * session store, then checks both the shown block and the recorded BashExecution message, which
 * keeps the output whole. Later tests cover the timeout switch, the refusal while busy,
 * interrupting a running command, and input hooks that block text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "agent/agent.h"
#include "interactive/commands/shell_command.h"
#include "interactive/interactive_fixture.h"
#include "platform/files.h"
#include "session/session_messages.h"
#include "session/session_store.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "views/app_fixture.h"

namespace vesk {
namespace {

// Appends piece n times. With n zero the result is empty.
std::string repeat(std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

// "  \e[2m" + text + "\e[0m\n": one output line of the block.
std::string shownLine(std::string_view text) {
    return "  \x1b[2m" + std::string(text) + "\x1b[0m\n";
}

TEST(BangResult, BlocksAsTheyAreDrawn) {
    // The cut marker after the twentieth shown line is dimmed but not indented.
    const std::string more = "\x1b[2m…\x1b[0m\n";
    std::string twentyLines, twentyShown;
    // twentyShown is exactly what the first twenty output lines look like in a block.
    for (int i = 1; i <= 20; ++i) {
        twentyLines += std::to_string(i) + "\n";
        twentyShown += shownLine(std::to_string(i));
    }
    std::string twentyFiveLines;
    for (int i = 1; i <= 25; ++i)
        twentyFiveLines += std::to_string(i) + "\n";
    // A status of nullopt means no exit line is drawn, and a status of 0 draws none either.
    // excluded changes only the header.
    struct Case {
        const char* name;
        std::string command, output;
        std::optional<int32_t> status;
        bool excluded;
        std::string expected;
    };
    // Worked cases. "a\nb\n" splits into "a", "b" and an empty last piece, so three lines are
    // drawn. 25 lines draw 20 lines plus the marker. 300 x's draw 200. A leading tab becomes three
    // spaces before the 200-byte cut, so 3 + 197 y's fill the line. Control bytes in the command
    // are shown as visible symbols.
    const std::vector<Case> cases = {
        {"two lines and a final line feed", "ls", "a\nb\n", 0, false,
         "\x1b[2m[bash] $ ls\x1b[0m\n" + shownLine("a") + shownLine("b") + shownLine("")},
        {"excluded, no output, exit 3", "exit 3", "", 3, true,
         "\x1b[2m[bash (excluded)] $ exit 3\x1b[0m\n\x1b[2m  (no output)\x1b[0m\n"
         "\x1b[31m  exited 3\x1b[0m\n"},
        {"exit 1 after output", "false", "boom", 1, false,
         "\x1b[2m[bash] $ false\x1b[0m\n" + shownLine("boom") + "\x1b[31m  exited 1\x1b[0m\n"},
        {"no status: no exit line", "sleep 60", "x\n[timed out after 30s]", std::nullopt, false,
         "\x1b[2m[bash] $ sleep 60\x1b[0m\n" + shownLine("x") + shownLine("[timed out after 30s]")},
        // The empty piece after the last line feed is the 21st line.
        {"exactly twenty terminated lines", "seq 20", twentyLines, 0, false,
         "\x1b[2m[bash] $ seq 20\x1b[0m\n" + twentyShown + more},
        {"twenty-five lines", "seq 25", twentyFiveLines, 0, false,
         "\x1b[2m[bash] $ seq 25\x1b[0m\n" + twentyShown + more},
        {"a long line is cut after 200 bytes", "x", repeat("x", 300), 0, false,
         "\x1b[2m[bash] $ x\x1b[0m\n" + shownLine(repeat("x", 200))},
        {"negative code", "k", "", -2, false,
         "\x1b[2m[bash] $ k\x1b[0m\n\x1b[2m  (no output)\x1b[0m\n\x1b[31m  exited -2\x1b[0m\n"},
        // Program output drives no terminal: colours, cursor moves, titles, carriage returns
        // and bells are dropped; the block keeps its own styling. The command shows its
        // controls, so nothing that runs is hidden.
        {"escape sequences and controls", "c\x1b]0;t\x07md",
         "\x1b[31mred\x1b[0m\r\n50%\r100%\x07\n\x1b]0;title\x07\x1b[2Jdone", 0, false,
         "\x1b[2m[bash] $ c\u241b]0;t\u2407md\x1b[0m\n" + shownLine("red") + shownLine("50%100%") +
             shownLine("done")},
        // A sequence left open at a line's end cannot swallow the lines after it, nor the rest
        // of its own: only its ESC and "[" go.
        {"open sequence ends with its line", "c", "a\x1b[31\nb\n", 0, false,
         "\x1b[2m[bash] $ c\x1b[0m\n" + shownLine("a31") + shownLine("b") + shownLine("")},
        {"tabs become spaces before the cut", "t", "\t" + repeat("y", 199), 0, false,
         "\x1b[2m[bash] $ t\x1b[0m\n" + shownLine("   " + repeat("y", 197))},
    };
    // Each case names itself in the failure message because the same table drives every check.
    for (const Case& c : cases)
        EXPECT_EQ(formatBangResult(c.command, c.output, c.status, c.excluded), c.expected)
            << c.name;
    // The largest int32 status is printed in full.
    EXPECT_EQ(formatExitStatus(2147483647), "\x1b[31m  exited 2147483647\x1b[0m\n");
}

TEST(BangPrompt, PrefixesAndTrimming) {
    struct Case {
        std::string_view text;
        bool consumed;
        std::string_view command;
        bool excluded;
    };
    // The text must start with "!". Only the first two bangs count, so "!!!x" leaves "!x". Spaces
    // and tabs are trimmed at both ends, but line feeds are not. A bare prefix is still consumed,
    // with an empty command.
    const Case cases[] = {
        {"!ls", true, "ls", false},
        {"!", true, "", false},
        {"!!", true, "", true},
        {"!  ", true, "", false},
        {"!! \t ", true, "", true},
        {"!!  git status  ", true, "git status", true},
        {"! \tmake -j3\t", true, "make -j3", false},
        {"!!!x", true, "!x", true},
        {"!echo a\necho b\n", true, "echo a\necho b\n", false}, // line feeds are not trimmed
        {"ls", false, "", false},
        {" !ls", false, "", false},
        {"/model", false, "", false},
        {"", false, "", false},
    };
    for (const Case& c : cases) {
        const std::optional<BangPrompt> parsed = parseBangPrompt(c.text);
        // ASSERT stops this loop before the optional is dereferenced when the consumed flag is
        // wrong.
        ASSERT_EQ(parsed.has_value(), c.consumed) << c.text;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->command, c.command) << c.text;
        EXPECT_EQ(parsed->excluded, c.excluded) << c.text;
    }
}

// An interactive record with an agent whose conversation is recorded in a real session store.
// A command runs as the loop runs it: started, then served pass by pass until it has ended.
struct SCOPED_CAPABILITY BangRig : test::InteractiveFixture {
    // The store holds the session file. agent.conversationLog points into it, so the rig must
    // outlive every recorded message.
    std::unique_ptr<SessionStore> store;

    explicit BangRig(const std::string& sessionsRoot) ACQUIRE(ia.app.loopThread) {
        auto created = createSession(io, sessionsRoot, "/w");
        EXPECT_TRUE(created);
        store = std::move(*created);
        agent.conversationLog = store.get();
        // The session services are installed only after conversationLog is set, so they record
        // into this store.
        installSessionServices(agent);
    }
    ~BangRig() RELEASE() {}
    const std::string& lastEntry() const REQUIRES(ia.app.loopThread) {
        // Assumes the transcript is not empty.
        return ia.app.transcript.texts.back();
    }
    void bang(std::string_view command, bool excluded = false) REQUIRES(ia.app.loopThread) {
        // runBangCommand only starts the run. serveRun then serves loop passes until the command
        // has ended, as the loop would.
        runBangCommand(ia, command, excluded);
        serveRun();
    }
    bool prompt(std::string_view text) REQUIRES(ia.app.loopThread) {
        // The result tells whether the text was taken as a bang prompt. The run is served either
        // way.
        const bool consumed = handleBangPrompt(ia, text);
        serveRun();
        return consumed;
    }
};

TEST(BangCommand, RunsWithBashAndRecordsTheExecution) {
    test::TempDir dir;
    BangRig rig(dir.path());
    const size_t before = rig.ia.app.transcript.texts.size();
    // `[[ -n $BASH_VERSION ]]` succeeds only under bash, so the block having no exit line proves
    // bash ran the command.
    ASSERT_TRUE(rig.prompt("!printf 'a\\nb\\n'; [[ -n $BASH_VERSION ]]"));
    ASSERT_EQ(rig.ia.app.transcript.texts.size(), before + 1);
    EXPECT_EQ(rig.lastEntry(),
              "\x1b[2m[bash] $ printf 'a\\nb\\n'; [[ -n $BASH_VERSION ]]\x1b[0m\n" +
                  shownLine("a") + shownLine("b") + shownLine(""));
    // The block enters the transcript as a note, not as a conversation message.
    EXPECT_EQ(rig.ia.app.transcript.items.back().kind, TranscriptItemKind::note);

    // The doubled prefix and the surrounding spaces yield the excluded command "exit 3".
    ASSERT_TRUE(rig.prompt("!!  exit 3  "));
    EXPECT_EQ(rig.lastEntry(), "\x1b[2m[bash (excluded)] $ exit 3\x1b[0m\n"
                               "\x1b[2m  (no output)\x1b[0m\n\x1b[31m  exited 3\x1b[0m\n");
    // agent.messages belongs to the agent's owner role, so the test takes that role before reading
    // them.
    ThreadRoleScope rigAgentOwner(rig.agent.owner);

    ASSERT_EQ(rig.agent.messages.size(), 2u);
    const Message& first = rig.agent.messages[0];
    EXPECT_EQ(first.role, MessageRole::BashExecution);
    EXPECT_EQ(first.command, "printf 'a\\nb\\n'; [[ -n $BASH_VERSION ]]");
    ASSERT_EQ(first.content.size(), 1u);
    // The record keeps the raw output, with no indent and no styling.
    EXPECT_EQ(std::get<TextBlock>(first.content[0]).text, "a\nb\n");
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_FALSE(first.excludeFromContext);
    const Message& second = rig.agent.messages[1];
    EXPECT_EQ(second.command, "exit 3");
    // Empty output records no content block. In the session file it appears as "output":"".
    EXPECT_TRUE(second.content.empty());
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_TRUE(second.excludeFromContext);

    // Checks the exact key order of the JSON line written to the session file.
    const std::string image = rig.store->fileImage();
    EXPECT_NE(image.find(R"("role":"bashExecution","command":"exit 3","output":"","exitCode":3,)"
                         R"("excludeFromContext":true)"),
              std::string::npos)
        << image;
}

TEST(BangCommand, OutputIsShownCutAndCleanButRecordedWhole) {
    test::TempDir dir;
    BangRig rig(dir.path());
    // The 25 lines are shown cut to 20 plus the marker. Further down, the record is checked to
    // hold all 25.
    rig.bang("seq 25", false);
    std::string shown = "\x1b[2m[bash] $ seq 25\x1b[0m\n";
    for (int i = 1; i <= 20; ++i)
        shown += shownLine(std::to_string(i));
    shown += "\x1b[2m…\x1b[0m\n";
    EXPECT_EQ(rig.lastEntry(), shown);

    // Brace expansion makes printf print 300 x's. Only 200 are shown.
    rig.bang("printf 'x%.0s' {1..300}", false);
    EXPECT_EQ(rig.lastEntry(),
              "\x1b[2m[bash] $ printf 'x%.0s' {1..300}\x1b[0m\n" + shownLine(repeat("x", 200)));

    // The colour codes, the title sequence and the carriage return are dropped from the display,
    // but the record keeps every byte.
    rig.bang(R"(printf '\e[31mred\e[0m\r\n\e]2;owned\a')", false);
    EXPECT_EQ(rig.lastEntry(),
              "\x1b[2m[bash] $ printf '\\e[31mred\\e[0m\\r\\n\\e]2;owned\\a'\x1b[0m\n" +
                  shownLine("red") + shownLine(""));
    ThreadRoleScope rigAgentOwner(rig.agent.owner);

    ASSERT_EQ(rig.agent.messages.size(), 3u);
    std::string all25;
    for (int i = 1; i <= 25; ++i)
        all25 += std::to_string(i) + "\n";
    EXPECT_EQ(std::get<TextBlock>(rig.agent.messages[0].content[0]).text, all25);
    EXPECT_EQ(std::get<TextBlock>(rig.agent.messages[1].content[0]).text, repeat("x", 300));
    // The model is given what the command printed, bytes and all.
    EXPECT_EQ(std::get<TextBlock>(rig.agent.messages[2].content[0]).text,
              "\x1b[31mred\x1b[0m\r\n\x1b]2;owned\a");
}

// A command that prints without end must neither take all memory nor the model's whole context:
// once its output outgrows what memory holds it is cut as the bash tool's answer is, and the
// whole output is kept in the file the notice names. Below that it is recorded whole.
TEST(BangCommand, OutputPastWhatMemoryHoldsIsCutAndKeptInAFile) {
    test::TempDir dir;
    BangRig rig(dir.path());
    // 200000 bytes are still recorded whole, while the 100000 lines of seq are not.
    rig.bang("head -c 200000 /dev/zero | tr '\\0' x", false);
    rig.bang("seq 1 100000", false);
    ThreadRoleScope rigAgentOwner(rig.agent.owner);
    ASSERT_EQ(rig.agent.messages.size(), 2u);
    EXPECT_EQ(std::get<TextBlock>(rig.agent.messages[0].content[0]).text, repeat("x", 200000));

    const std::string& cut = std::get<TextBlock>(rig.agent.messages[1].content[0]).text;
    // The kept text is the last 2000 lines, followed by a blank line and a notice that names the
    // file holding everything.
    const size_t at = cut.find("\n\n[Showing lines 98001-100000 of 100000. Full output: ");
    ASSERT_NE(at, std::string::npos) << cut.substr(0, 100);
    ASSERT_TRUE(cut.ends_with("]"));
    std::string lastLines, whole;
    for (int i = 1; i <= 100000; ++i)
        (i > 98000 ? lastLines : whole) += std::to_string(i) + "\n";
    whole += lastLines;
    // The kept lines end just before the notice's blank line, so the last line's feed is added
    // back before comparing.
    EXPECT_EQ(cut.substr(0, at) + "\n", lastLines);
    // 13 is the length of "Full output: ". The path runs from there up to the closing "]".
    const size_t pathStart = cut.find("Full output: ", at) + 13;
    const std::string path = cut.substr(pathStart, cut.size() - 1 - pathStart);
    EXPECT_EQ(readFile(path).value_or(""), whole);
    ::unlink(path.c_str());
}

TEST(BangCommand, TimeoutAndSignalEnds) {
    test::TempDir dir;
    BangRig rig(dir.path());
    // 300 ms ends the 20 s sleep early, so the test does not wait for it.
    rig.io.env["VESK_BANG_TIMEOUT_MS"] = "300";
    rig.bang("printf 'partial\\n'; sleep 20", false);
    EXPECT_EQ(rig.lastEntry(), "\x1b[2m[bash] $ printf 'partial\\n'; sleep 20\x1b[0m\n" +
                                   shownLine("partial") + shownLine("") +
                                   shownLine("[timed out after 30s]"));
    ThreadRoleScope rigAgentOwner(rig.agent.owner);
    ASSERT_EQ(rig.agent.messages.size(), 1u);
    // A timed-out run records no exit code, so no exit line is drawn.
    EXPECT_EQ(rig.agent.messages[0].exitCode, std::nullopt);
    // The record holds the output, a blank line, then the timeout notice.
    EXPECT_EQ(std::get<TextBlock>(rig.agent.messages[0].content[0]).text,
              "partial\n\n[timed out after 30s]");

    // A shell killed from elsewhere did not succeed: it shows and records the shell's code.
    rig.bang("kill -9 $$", false);
    // The shell kills itself with signal 9. 137 is the shell's 128 + 9 code for death by that
    // signal.
    EXPECT_EQ(rig.lastEntry(), "\x1b[2m[bash] $ kill -9 $$\x1b[0m\n\x1b[2m  (no output)\x1b[0m\n"
                               "\x1b[31m  exited 137\x1b[0m\n");
    EXPECT_EQ(rig.agent.messages.back().exitCode, 137);
}

TEST(BangCommand, TimeoutSwitch) {
    FakeIo io;
    // Unset means the default of 30 seconds.
    EXPECT_EQ(bangCommandTimeoutSeconds(io), 30.0);
    for (const auto& [value, seconds] : std::vector<std::pair<std::string, double>>{
             {"250", 0.25}, {"", 30.0}, {"1e3", 30.0}, {"-5", 30.0}, {"99999999999", 30.0}}) {
        io.env["VESK_BANG_TIMEOUT_MS"] = value;
        EXPECT_EQ(bangCommandTimeoutSeconds(io), seconds) << value;
    }
}

TEST(BangCommand, RefusedWhileBusyAndEmptyCommandsRunNothing) {
    test::TempDir dir;
    BangRig rig(dir.path());
    const std::string marker = dir / "ran";
    const std::string command = "touch " + marker;
    const std::string refusal = "A bash command is already running. Press Esc to cancel it first.";

    // Either a busy app or a running compaction refuses the command, whether or not it is
    // excluded. The marker file not existing proves the shell never ran.
    rig.ia.app.busy = true;
    rig.bang(command, false);
    EXPECT_EQ(rig.lastEntry(), refusal);
    rig.ia.app.busy = false;
    rig.ia.app.compactionRunning = true;
    rig.bang(command, true);
    EXPECT_EQ(rig.lastEntry(), refusal);
    rig.ia.app.compactionRunning = false;
    EXPECT_FALSE(pathExists(marker));
    ThreadRoleScope rigAgentOwner(rig.agent.owner);
    EXPECT_TRUE(rig.agent.messages.empty());

    const size_t entries = rig.ia.app.transcript.texts.size();
    // Prefix-only prompts are consumed but run nothing and add no entry.
    for (std::string_view text : {"!", "!!", "!   ", "!!\t"})
        EXPECT_TRUE(rig.prompt(text)) << text;
    // Without the leading "!" the text is left for other handlers.
    EXPECT_FALSE(rig.prompt("touch " + marker));
    EXPECT_EQ(rig.ia.app.transcript.texts.size(), entries);
    EXPECT_TRUE(rig.agent.messages.empty());
    EXPECT_FALSE(pathExists(marker));
}

TEST(BangCommand, WithoutAnAgentItOnlyShows) {
    test::InteractiveFixture t;
    // With no agent the block is still shown, but nothing is recorded.
    t.ia.app.agent = nullptr;
    ASSERT_TRUE(handleBangPrompt(t.ia, "!echo hi"));
    t.serveRun();
    EXPECT_EQ(t.ia.app.transcript.texts.back(),
              "\x1b[2m[bash] $ echo hi\x1b[0m\n" + shownLine("hi") + shownLine(""));
}

// A command is a run of the loop: starting it returns at once, with the working line shown, and
// the loop's passes serve it. An interrupt (Escape, Ctrl+C) stops the command and everything it
// started at once; the block and the record say it was aborted and carry no exit code, and what
// was queued meanwhile comes back to the editor.
TEST(BangCommand, RunsAsARunThatAnInterruptStops) {
    test::TempDir dir;
    BangRig rig(dir.path());
    const std::string pidFile = dir / "child.pid";
    // A background subshell writes its own pid, then turns into sleep, while the shell waits on
    // it. Aborting must therefore end a grandchild too.
    runBangCommand(rig.ia,
                   "printf 'started\\n'; (echo $BASHPID > '" + pidFile + "'; exec sleep 30) & wait",
                   false);
    // Starting returns at once, with the run active and the app busy.
    EXPECT_TRUE(rig.ia.run.active);
    EXPECT_TRUE(rig.ia.app.busy);
    std::string pid;
    // Waits for the pid line to be complete, so the child surely exists before the abort.
    ASSERT_TRUE(test::waitUntil([&] {
        pid = readFile(pidFile).value_or("");
        return pid.ends_with("\n");
    }));
    // Steering text queued during the run must come back to the editor once the run is aborted.
    enqueueSteering(rig.agent, "typed meanwhile");
    // Sets the abort flag as Escape would. The following pass ends the run.
    requestAbort(rig.agent);
    rig.serveRun();
    EXPECT_FALSE(rig.ia.app.busy);
    EXPECT_EQ(rig.lastEntry(), "\x1b[2m[bash] $ printf 'started\\n'; (echo $BASHPID > '" + pidFile +
                                   "'; exec sleep 30) & wait\x1b[0m\n" + shownLine("started") +
                                   shownLine("") + shownLine("[command aborted]"));
    // The background child went with the shell: nothing was left running.
    const auto child = static_cast<pid_t>(std::stol(pid));
    EXPECT_TRUE(test::waitUntil([&] { return test::processEnded(child); }));
    ThreadRoleScope rigAgentOwner(rig.agent.owner);
    ASSERT_EQ(rig.agent.messages.size(), 1u);
    EXPECT_EQ(rig.agent.messages[0].exitCode, std::nullopt);
    EXPECT_EQ(std::get<TextBlock>(rig.agent.messages[0].content[0]).text,
              "started\n\n[command aborted]");
    // The abort flag is cleared after the run ends, so the next run does not start aborted.
    EXPECT_FALSE(isAbortRequested(rig.agent));
    EXPECT_EQ(rig.editorText(), "typed meanwhile");
}

TEST(InputHooks, FirstBlockingListenerDropsTheText) {
    test::AppFixture fixture;
    Agent agent(fixture.io);
    fixture.app.agent = &agent;
    EXPECT_FALSE(inputBlockedByHooks(fixture.app, "anything")); // no listeners

    std::vector<std::string> heard;
    // Makes a hook that records the input text it receives and gives `answer`. Any answer other
    // than nullopt blocks the text.
    auto listener = [&heard](std::optional<std::string> answer) {
        return [&heard, answer](const HookInvocation& inv) -> std::optional<std::string> {
            EXPECT_EQ(inv.event, HookEvent::Input);
            heard.emplace_back(inv.name);
            return answer;
        };
    };
    ThreadRoleScope agentOwner(agent.owner);
    // The first hook passes, the second blocks, and the third is never called. That is why `heard`
    // holds only two entries.
    agent.hookListeners.listeners = {listener(std::nullopt), listener("\x1b[31mno"),
                                     listener("never asked")};
    ASSERT_TRUE(inputBlockedByHooks(fixture.app, "!rm -rf build"));
    EXPECT_EQ(heard, (std::vector<std::string>{"!rm -rf build", "!rm -rf build"}));
    // The hook's own text is never shown.
    EXPECT_EQ(fixture.app.transcript.texts.back(), "input blocked by hook");

    agent.hookListeners.listeners = {listener(std::nullopt)};
    const size_t entries = fixture.app.transcript.texts.size();
    // A passing hook lets the text through and adds no note.
    EXPECT_FALSE(inputBlockedByHooks(fixture.app, "/model"));
    EXPECT_EQ(fixture.app.transcript.texts.size(), entries);
}

} // namespace
} // namespace vesk
