// What the screen shows, end to end: the real vesk in a tmux pane against the fake provider. A
// change is drawn when it happens, not at the next key; errors reach the transcript, never the
// terminal straight; what a dialog says it saved is in the file; a tall editor leaves what runs
// or waits in sight.
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

#include "e2e/interactive_run.h"
#include "e2e/mouse_clicks.h"
#include "mcp/mcp_config.h"
#include "platform/files.h"
#include "support/fake_provider.h"
#include "support/mcp_servers.h"
#include "support/tmux.h"

namespace vesk {
namespace {

class ScreenE2E : public testing::TestWithParam<Layout> {
protected:
    test::FakeProvider server;
};

// Shift+Tab shows the new thinking level at once.
TEST_P(ScreenE2E, ThinkingCycleIsDrawnAtOnce) {
    InteractiveRun run(server, "openai-completions", GetParam(), {"--model", "fake/r1"}, {},
                       test::freshTestHome("e2e-screen"), {},
                       {R"({"id":"r1","name":"R1","reasoning":true})"});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("r1")) << t.screen();
    t.sendKeys({"BTab"});
    EXPECT_TRUE(t.waitForScreen("[Thinking: ", 3000)) << t.screen();
    run.quitAndCheck();
}

// The errors of a failing request go to the transcript; nothing is written to standard error,
// which in a terminal would land over the editor.
TEST_P(ScreenE2E, RequestErrorsAreNotesNotTerminalText) {
    // The first prompt fails with this status, its message holding a C1 control.
    server.setScript({test::errorResponse(400, "{\"message\":\"bad \xc2\x9b request\"}")});
    InteractiveRun run(server, "openai-completions", GetParam());
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("first");
    // The run's own error line, and the request's.
    ASSERT_TRUE(t.waitForScreen("\n Error: HTTP 400: bad  request")) << t.screen();
    EXPECT_TRUE(t.waitForScreen("error: HTTP 400: bad  request")) << t.screen();
    ASSERT_TRUE(run.settled()) << t.screen();

    // Every attempt of the second one ends without its end marker.
    server.setScript({test::sseResponse(test::chatCompletionsTextStream({"cut"}, false))});
    t.typeLine("second");
    ASSERT_TRUE(t.waitForScreen("\n Error: stream ended")) << t.screen();
    EXPECT_TRUE(t.waitForScreen("error: SSE stream ended without [DONE]")) << t.screen();
    run.quitAndCheck();
    EXPECT_EQ(run.file("stderr.txt"), "");
}

// Sends a prompt whose answer is the script's "First answer", then /compact: true once the rule
// says that the compaction runs.
bool compactAfterTheFirstAnswer(InteractiveRun& run) {
    test::TmuxTerminal& t = run.terminal();
    if (!t.waitForScreen("fake-model"))
        return false;
    t.typeLine("first");
    if (!t.waitForScreen("First answer") || !run.settled())
        return false;
    t.typeLine("/compact");
    return t.waitForScreen("Compacting context");
}

// A prompt typed during /compact runs after it; when its run ends nothing is left saying the
// agent is working.
TEST_P(ScreenE2E, NoBusyRowOutlivesAPromptQueuedBehindACompaction) {
    std::vector<test::FakeChunk> summary = test::chatCompletionsTextStream({"The summary"});
    // Long enough for the "queued" notice to expire while the compaction still runs.
    summary[2].pauseBeforeMs = 3000;
    server.setScript({textAnswer("First answer"), test::sseResponse(std::move(summary)),
                      textAnswer("Queued answer")});
    // Everything but the last message is old enough to be summarised.
    InteractiveRun run(server, "openai-completions", GetParam(), {}, {},
                       test::freshTestHome("e2e-screen"), R"("compaction":{"keepRecentTokens":1})");
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(compactAfterTheFirstAnswer(run)) << t.screen();
    t.typeLine("queued");
    ASSERT_TRUE(t.waitForScreen("Queued answer", 15000)) << t.screen();
    EXPECT_TRUE(
        test::waitUntil([&] { return t.screen().find("Working") == std::string::npos; }, 3000))
        << t.screen();
    run.quitAndCheck();
}

INSTANTIATE_TEST_SUITE_P(Layouts, ScreenE2E,
                         testing::Values(Layout{100, 30, false}, Layout{100, 30, true}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return info.param.regular ? "Regular" : "Fullscreen";
                         });

// The frame dump's header tells how set-up found the terminal.
TEST(FrameDumpE2E, HeaderSaysTheTerminalWasCalibrated) {
    test::FakeProvider server;
    const std::string home = test::freshTestHome("e2e-screen");
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {},
                       {"VESK_DEBUG_DUMP=" + home + "/frames.dump"}, home);
    ASSERT_TRUE(run.terminal().waitForScreen("fake-model")) << run.terminal().screen();
    run.quitAndCheck();
    const std::string dump = run.file("frames.dump");
    EXPECT_TRUE(dump.starts_with("\n== tui 100x30 transcript_h=")) << dump.substr(0, 100);
    EXPECT_NE(dump.substr(0, 100).find(" vt=calibrated ambig a"), std::string::npos)
        << dump.substr(0, 100);
}

// The scoped-models dialog: its own Ctrl keys work inside it, and "saved" means settings.json
// holds the scope, "all" included.
TEST(ScopedModelsE2E, SavedScopeIsTheFilesScope) {
    test::FakeProvider server;
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {},
                       test::freshTestHome("e2e-screen"), R"("enabledModels":["fake/fake-model"])",
                       {R"({"id":"m2","name":"m2"})"});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("/scoped-models");
    ASSERT_TRUE(t.waitForScreen("m2")) << t.screen();
    // Every model (Ctrl+X), saved.
    t.sendKeys({"C-x"});
    t.sendKeys({"C-s"});
    ASSERT_TRUE(t.waitForScreen("Model scope saved to settings")) << t.screen();
    EXPECT_EQ(t.screen().find("Nothing to copy"), std::string::npos) << t.screen();
    EXPECT_NE(
        run.file("agent/settings.json").find(R"("enabledModels":["fake/fake-model","fake/m2"])"),
        std::string::npos)
        << run.file("agent/settings.json");
    // No scope at all (Ctrl+A), saved: the file no longer restricts the models.
    t.sendKeys({"C-a"});
    t.sendKeys({"C-s"});
    ASSERT_TRUE(test::waitUntil([&] {
        return run.file("agent/settings.json").find("enabledModels") == std::string::npos;
    })) << run.file("agent/settings.json");
    t.sendKeys({"Escape"});
    ASSERT_TRUE(test::waitUntil([&] {
        return t.screen().find("Model Configuration") == std::string::npos;
    })) << t.screen();
    run.quitAndCheck();
}

// However much is queued during a run, the queue area takes a few rows: the editor with what is
// typed into it (and the cursor), its rules, the location line and the footer stay on screen. A
// pasted 40-line log sent as steering at 100x30 is one row; six one-paragraph texts at 60x15
// leave the last one under a count of the others.
TEST(QueueAreaE2E, QueuedTextsLeaveTheEditorOnScreen) {
    std::string log;
    for (int i = 1; i <= 40; ++i)
        log += "log line " + std::to_string(i) + ": request served in 12 ms\n";
    struct Case {
        Layout layout;
        std::vector<std::string> texts; // sent with Enter, each as one paste
        std::string queued;             // what the queue area shows of them
    } cases[] = {
        {{100, 30, false},
         {log},
         "Steering: log line 1: request served in 12 ms \xe2\x80\xa6 (+39 lines)"},
        {{60, 15, false}, {}, "\xe2\x86\x91 5 more"},
    };
    for (int i = 1; i <= 6; ++i)
        cases[1].texts.push_back("Paragraph " + std::to_string(i) +
                                 ": the build fails on its second step because the cache is stale, "
                                 "so clear it first.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.rows);
        test::FakeProvider server;
        server.setScript({heldAnswer("openai-completions")});
        InteractiveRun run(server, "openai-completions", c.layout, {}, {},
                           test::freshTestHome("e2e-screen") + "/" + std::to_string(c.layout.rows));
        test::TmuxTerminal& t = run.terminal();
        ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
        t.typeLine("go");
        ASSERT_TRUE(t.waitForScreen("Thinking about it")) << t.screen();
        const std::string file = run.home() + "/paste.txt";
        for (const std::string& text : c.texts) {
            ASSERT_TRUE(writeFileAtomic(file, text));
            t.tmux({"load-buffer", file});
            t.tmux({"paste-buffer", "-p"});
            t.sendKeys({"Enter"});
        }
        ASSERT_TRUE(t.waitForScreen(c.queued)) << t.screen();
        t.sendKeys({"still typing"}, true);
        ASSERT_TRUE(t.waitForScreen("still typing")) << t.screen();

        std::vector<std::string> rows;
        std::istringstream screen(t.screen());
        for (std::string row; std::getline(screen, row);)
            rows.push_back(row);
        ASSERT_EQ(rows.size(), c.layout.rows) << t.screen();
        const size_t cursor = std::stoul(t.paneFormat("#{cursor_y}"));
        ASSERT_LT(cursor + 3, rows.size()) << t.screen();
        EXPECT_EQ(rows[cursor], "still typing") << t.screen();
        EXPECT_TRUE(rows[cursor + 1].starts_with("\xe2\x94\x80\xe2\x94\x80")) << t.screen();
        EXPECT_NE(rows.back().find("fake-model"), std::string::npos) << t.screen();

        t.sendKeys({"Escape"});
        ASSERT_TRUE(t.waitForScreen("Operation aborted")) << t.screen();
        run.quitAndCheck();
    }
}

// Pastes a 40-line text into the editor, whose window at 100x30 shows its last 9 rows, and returns
// the screen's rows once the rule above the editor counts the 31 hidden above it.
std::vector<std::string> screenWithTallEditor(InteractiveRun& run) {
    test::TmuxTerminal& t = run.terminal();
    std::string text;
    for (int i = 1; i <= 40; ++i)
        text += (i > 1 ? "\n" : "") + std::string("log line ") + std::to_string(i);
    const std::string file = run.home() + "/paste.txt";
    EXPECT_TRUE(writeFileAtomic(file, text));
    t.tmux({"load-buffer", file});
    t.tmux({"paste-buffer", "-p"});
    EXPECT_TRUE(t.waitForScreen("\xe2\x86\x91 31 more")) << t.screen();
    std::vector<std::string> rows;
    std::istringstream screen(t.screen());
    for (std::string row; std::getline(screen, row);)
        rows.push_back(row);
    return rows;
}

// The index of the first row holding `text`, or the row count.
size_t rowWith(const std::vector<std::string>& rows, std::string_view text) {
    return static_cast<size_t>(
        std::find_if(rows.begin(), rows.end(),
                     [&](const std::string& row) { return row.find(text) != std::string::npos; }) -
        rows.begin());
}

// A tall editor keeps the status in sight: the rule above it shows what runs, then the count of
// the rows hidden above. The rows stay where they were: a click on the editor's first row shown
// still puts the cursor there.
TEST(TallEditorE2E, TheRunsStatusStaysBesideTheCountAndClicksFindTheirRow) {
    test::FakeProvider server;
    server.setScript({heldAnswer("openai-completions")});
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {},
                       test::freshTestHome("e2e-screen"));
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    t.typeLine("go");
    ASSERT_TRUE(t.waitForScreen("Thinking about it")) << t.screen();
    const std::vector<std::string> rows = screenWithTallEditor(run);
    const size_t rule = rowWith(rows, "\xe2\x86\x91 31 more");
    ASSERT_LT(rule + 1, rows.size()) << t.screen();
    EXPECT_NE(rows[rule].find(" Working "), std::string::npos) << t.screen();
    ASSERT_EQ(rows[rule + 1], "log line 32") << t.screen();
    test::click(t, 0, static_cast<int>(rule + 1));
    t.sendKeys({"X"}, true);
    EXPECT_TRUE(t.waitForScreen("Xlog line 32")) << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("Operation aborted")) << t.screen();
    run.quitAndCheck();
}

// The same while a prompt waits for a server: the rule still says that Escape sends it.
TEST(TallEditorE2E, TheWaitingPromptsLineStaysBesideTheCount) {
    test::FakeProvider server;
    server.setScript({textAnswer("Sent without waiting")});
    const std::string home = test::freshTestHome("e2e-screen");
    ASSERT_TRUE(saveMcpServerEntry(home + "/agent/mcp.json", "silent",
                                   test::stdioServerEntry(test::fixtureServerCommand({"silent"}))));
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {"hello there"}, {}, home);
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("waiting for MCP servers")) << t.screen();
    const std::vector<std::string> rows = screenWithTallEditor(run);
    const size_t rule = rowWith(rows, "\xe2\x86\x91 31 more");
    ASSERT_LT(rule, rows.size()) << t.screen();
    EXPECT_NE(rows[rule].find("waiting for MCP servers: 0/1 connected\xe2\x80\xa6 (Esc runs "
                              "without them)"),
              std::string::npos)
        << t.screen();
    t.sendKeys({"Escape"});
    ASSERT_TRUE(t.waitForScreen("Sent without waiting")) << t.screen();
    run.quitAndCheck();
}

// And during /compact.
TEST(TallEditorE2E, TheCompactionsStatusStaysBesideTheCount) {
    test::FakeProvider server;
    // The summary comes once the test has seen the screen.
    const auto seen = std::make_shared<std::atomic<bool>>(false);
    std::vector<test::FakeChunk> summary = test::chatCompletionsTextStream({"The summary"});
    summary[2].sendWhen = [seen] {
        return seen->load();
    };
    server.setScript({textAnswer("First answer"), test::sseResponse(std::move(summary))});
    InteractiveRun run(server, "openai-completions", {100, 30, false}, {}, {},
                       test::freshTestHome("e2e-screen"), R"("compaction":{"keepRecentTokens":1})");
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(compactAfterTheFirstAnswer(run)) << t.screen();
    const std::vector<std::string> rows = screenWithTallEditor(run);
    *seen = true;
    const size_t rule = rowWith(rows, "\xe2\x86\x91 31 more");
    ASSERT_LT(rule, rows.size()) << t.screen();
    EXPECT_NE(rows[rule].find("Compacting context... (esc to cancel)"), std::string::npos)
        << t.screen();
    EXPECT_TRUE(test::waitUntil([&] {
        return t.screen().find("Compacting context") == std::string::npos;
    })) << t.screen();
    t.sendKeys({"C-c"}); // clears the editor
    run.quitAndCheck();
}

// The regular layout's scrollback (history and screen together) as text, blank rows left out.
std::vector<std::string> historyRows(test::TmuxTerminal& t) {
    std::istringstream text(t.tmux({"capture-pane", "-p", "-S", "-"}).value_or(""));
    std::vector<std::string> rows;
    for (std::string row; std::getline(text, row);)
        if (!row.empty())
            rows.push_back(row);
    return rows;
}

// The rows of the help text as the transcript shows them.
const std::vector<std::string> kHelpRows = {
    "Commands:",
    "  /exit          quit",
    "  /help          show this help",
    "  /clear         clear conversation",
    "  /model [name]  switch model (interactive selector)",
    "  /think [level] show or set thinking level (off|low|medium|high|xhigh|max)",
    "  /session       show current session info",
    "  /name <name>   name this session",
    "  /new           start a new session",
    "  /tree          show session entry tree",
    "  /fork          fork current session into a new one",
    "  /resume <id>   resume a session by (partial) id",
    "  /export [path] export session to HTML (default: alongside)",
    "  /mcp           list MCP servers and their state",
    "  /themes        choose a theme (builtin dark/light + custom)",
    "  /compact [f]   compact the context now (optionally focused)",
    "  /copy          copy last assistant message to clipboard",
    "  /think [level] show or set thinking level (off|low|medium|high|xhigh|max)",
};

// In the regular layout the transcript goes into the terminal's own scrollback: output longer
// than the screen, and texts queued during a run (their rows come and go below the transcript),
// must neither drop nor repeat any of it.
TEST(RegularScrollback, HistoryStaysWholeAroundQueuedTexts) {
    for (const std::string queue : {"", "Enter", "M-Enter"}) {
        SCOPED_TRACE(queue);
        test::FakeProvider server;
        std::vector<test::FakeChunk> slow = test::chatCompletionsTextStream({"Part one", " two"});
        // The answer goes on once the text typed into it is shown queued.
        const auto queued = std::make_shared<std::atomic<bool>>(queue.empty());
        slow[3].sendWhen = [queued] {
            return queued->load();
        };
        server.setScript({test::sseResponse(std::move(slow)), textAnswer("Queued answer")});
        // A server that cannot start: the start-up's notes come while the history is written.
        const std::string home =
            test::freshTestHome("e2e-screen") + "/" + (queue.empty() ? "none" : queue);
        std::filesystem::create_directories(home + "/agent");
        ASSERT_TRUE(saveMcpServerEntry(home + "/agent/mcp.json", "gone",
                                       R"({"command":"/nonexistent/mcp-server"})"));
        InteractiveRun run(server, "openai-completions", {100, 24, true}, {}, {}, home);
        test::TmuxTerminal& t = run.terminal();
        ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
        t.typeLine("/help");
        ASSERT_TRUE(t.waitForScreen(kHelpRows.back())) << t.screen();
        t.typeLine("go");
        ASSERT_TRUE(t.waitForScreen("Part one")) << t.screen();
        if (!queue.empty()) {
            t.sendKeys({"queued text"}, true);
            t.sendKeys({queue});
            ASSERT_TRUE(t.waitForScreen(queue == "Enter" ? "Steering: queued text"
                                                         : "Follow-up: queued text"))
                << t.screen();
            *queued = true;
        }
        if (queue == "Enter") {
            // Steering the run had no turn left for comes back into the editor: Enter sends it.
            ASSERT_TRUE(t.waitForScreen("Part one two", 15000)) << t.screen();
            ASSERT_TRUE(test::waitUntil([&] {
                return t.screen().find("Steering:") == std::string::npos;
            })) << t.screen();
            t.sendKeys({"Enter"});
        }
        ASSERT_TRUE(t.waitForScreen(queue.empty() ? "Part one two" : "Queued answer", 15000))
            << t.screen();
        ASSERT_TRUE(test::waitUntil([&] {
            return t.screen().find("Working") == std::string::npos;
        })) << t.screen();

        const std::vector<std::string> rows = historyRows(t);
        std::string all;
        for (const std::string& r : rows)
            all += r + "\n";
        const auto count = [&](const std::string& row) {
            return std::count(rows.begin(), rows.end(), row);
        };
        EXPECT_EQ(count("MCP: 0 server(s) connected"), 1) << all;
        EXPECT_EQ(count("MCP server \"gone\" failed: cannot start \"/nonexistent/mcp-server\": No "
                        "such file or directory"),
                  1)
            << all;
        const auto help = std::find(rows.begin(), rows.end(), kHelpRows.front());
        ASSERT_LE(help + kHelpRows.size(), rows.end()) << all;
        EXPECT_EQ(std::vector<std::string>(help, help + kHelpRows.size()), kHelpRows) << all;
        EXPECT_EQ(count(" Part one two"), 1) << all;
        if (!queue.empty()) {
            EXPECT_EQ(count(" queued text"), 1) << all;
            EXPECT_EQ(count(" Queued answer"), 1) << all;
        }
        run.quitAndCheck();
    }
}

// Quitting the inline screen leaves it as drawn and gives the shell a fresh line below it: the
// shell's prompt never lands on the editor or footer rows.
TEST(RegularScrollback, QuittingLeavesTheShellAFreshLineBelowTheScreen) {
    test::FakeProvider server;
    InteractiveRun run(server, "openai-completions", {100, 24, true});
    test::TmuxTerminal& t = run.terminal();
    ASSERT_TRUE(t.waitForScreen("fake-model")) << t.screen();
    run.quitAndCheck();
    std::vector<std::string> rows;
    std::istringstream text(t.screen());
    for (std::string row; std::getline(text, row);)
        rows.push_back(row);
    size_t footer = rows.size();
    for (size_t k = 0; k < rows.size(); ++k)
        if (rows[k].find("fake-model") != std::string::npos)
            footer = k;
    ASSERT_LT(footer, rows.size()) << t.screen();
    const size_t cursor = std::stoul(t.paneFormat("#{cursor_y}"));
    EXPECT_EQ(t.paneFormat("#{cursor_x}"), "0");
    EXPECT_GT(cursor, footer) << t.screen();
    for (size_t k = cursor; k < rows.size(); ++k)
        EXPECT_EQ(rows[k], "") << "row " << k << "\n" << t.screen();
}

} // namespace
} // namespace vesk
