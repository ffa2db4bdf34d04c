#include <gtest/gtest.h>

#include "support/cpu_clock.h"

#include <chrono>
#include <functional>

#include "agent/agent.h"
#include "agent/tool_execution.h"
#include "render/escapes.h"
#include "views/agent_event_apply.h"
#include "views/app_fixture.h"
#include "views/screen.h"
#include "views/transcript_layout.h"
#include "views/view_text.h"

namespace vesk {
namespace {

using test::plain;
using test::shown;

AgentUiEvent event(AgentUiEventKind kind, std::string id = {}, std::string text = {}) {
    AgentUiEvent e;
    e.kind = kind;
    e.id = std::move(id);
    e.text = std::move(text);
    return e;
}
AgentUiEvent toolEvent(AgentUiEventKind kind, std::string id, std::string name,
                       std::string arguments) {
    AgentUiEvent e = event(kind, std::move(id));
    e.name = std::move(name);
    e.arguments = std::move(arguments);
    return e;
}

// A streamed run's events: thinking, a preview, two tool calls with output and results, notes.
std::vector<AgentUiEvent> runEvents() {
    std::vector<AgentUiEvent> events;
    events.push_back(event(AgentUiEventKind::Thinking, {}, "  let me look\n"));
    events.push_back(toolEvent(AgentUiEventKind::ToolArgs, "t1", "bash", R"({"command":"l)"));
    events.push_back(toolEvent(AgentUiEventKind::ToolStart, "t1", "bash", R"({"command":"ls"})"));
    events.push_back(event(AgentUiEventKind::ToolOutput, "t1", "a\nb"));
    AgentUiEvent result = event(AgentUiEventKind::ToolResult, "t1", "a\nb\nc");
    result.durationMs = 1500;
    events.push_back(std::move(result));
    events.push_back(toolEvent(AgentUiEventKind::ToolStart, "t2", "read", R"({"path":"x"})"));
    AgentUiEvent failed = event(AgentUiEventKind::ToolResult, "t2", "ENOENT");
    failed.isError = true;
    events.push_back(std::move(failed));
    events.push_back(event(AgentUiEventKind::Note, {}, "retrying"));
    events.push_back(event(AgentUiEventKind::AssistantText, {}, "Done: **two** files."));
    AgentUiEvent compaction = event(AgentUiEventKind::CompactionNotice);
    compaction.tokensBefore = 9000;
    events.push_back(std::move(compaction));
    events.push_back(event(AgentUiEventKind::UserMessage, {}, "steered"));
    return events;
}

TEST(AgentEvents, BatchesGiveTheSameTranscriptAsSingleEvents) {
    test::AppFixture batched;
    applyAgentEventBatch(batched.app, runEvents());
    test::AppFixture single;
    for (AgentUiEvent& e : runEvents())
        applyAgentEventBatch(single.app, {std::move(e)});
    ASSERT_EQ(batched.app.transcript.texts, single.app.transcript.texts);
    ASSERT_EQ(batched.app.transcript.items.size(), single.app.transcript.items.size());
    for (size_t i = 0; i < batched.app.transcript.items.size(); ++i)
        EXPECT_EQ(batched.app.transcript.items[i].kind, single.app.transcript.items[i].kind) << i;
    const App& app = batched.app;
    ThreadRoleScope loop(app.loopThread);
    // thinking, tool t1, tool t2, note, answer, compaction, user
    ASSERT_EQ(app.transcript.texts.size(), 7u);
    EXPECT_EQ(app.transcript.thinkingEntries, std::vector<uint64_t>{0});
    EXPECT_EQ(app.transcript.userEntries, std::vector<uint64_t>{6});
    EXPECT_EQ(app.transcript.items[0].source, "let me look");
    ASSERT_EQ(app.transcript.toolItems.size(), 2u);
    EXPECT_FALSE(app.transcript.toolItems[0].running);
    EXPECT_EQ(app.transcript.toolItems[0].result, "a\nb\nc");
    EXPECT_EQ(app.transcript.toolItems[0].durationMs, 1500u);
    EXPECT_TRUE(app.transcript.toolItems[1].isError);
    {
        EXPECT_FALSE(batched.app.streamed.toolCallPreview.present); // the start dropped it
    }
    EXPECT_EQ(app.transcript.items[4].kind, TranscriptItemKind::assistant);
    EXPECT_EQ(app.transcript.items[5].compaction.tokensBefore, 9000u);
    EXPECT_TRUE(batched.app.frameWanted); // a frame asked for at the end of the batch
}

TEST(AgentEvents, ABurstOfOutputInOneBatchShowsItsLastState) {
    const auto burst = [] {
        std::vector<AgentUiEvent> events;
        events.push_back(toolEvent(AgentUiEventKind::ToolStart, "t3", "bash", R"({"command":"make"})"));
        std::string output;
        for (int i = 0; i < 30; ++i) {
            output += "unit " + std::to_string(i) + "\n";
            events.push_back(event(AgentUiEventKind::ToolOutput, "t3", output));
            if (i == 10)
                events.push_back(event(AgentUiEventKind::Note, {}, "halfway"));
        }
        events.push_back(event(AgentUiEventKind::ToolOutput, "other", "not running"));
        return events;
    };
    test::AppFixture batched;
    applyAgentEventBatch(batched.app, burst());
    test::AppFixture single;
    for (AgentUiEvent& e : burst())
        applyAgentEventBatch(single.app, {std::move(e)});
    EXPECT_EQ(batched.app.transcript.texts, single.app.transcript.texts);
    ASSERT_EQ(batched.app.transcript.toolItems.size(), 1u);
    EXPECT_TRUE(batched.app.transcript.toolItems[0].running);
    EXPECT_TRUE(batched.app.transcript.toolItems[0].partialOutput.ends_with("unit 29\n"));
}

// A write of megabytes streaming in small pieces: each event carries what arrived since the one
// before, and each redraw of the preview costs what it shows (ten lines and a count), not the
// text so far (every redraw read it all, so a long write froze the interface).
TEST(AgentEvents, LongStreamingArgumentsCostWhatThePreviewShows) {
    std::string text = R"({"path":"big.txt","content":")";
    for (int i = 0; i < 200000; ++i)
        text += "line " + std::to_string(i) + "\\n";
    const size_t piece = 25000;
    const size_t pieces = (text.size() + piece - 1) / piece;
    const auto arrive = [&](test::AppFixture& f, size_t index) {
        ThreadRoleScope loop(f.app.loopThread);
        AgentUiEvent e =
            toolEvent(AgentUiEventKind::ToolArgs, "w1", "write", text.substr(index * piece, piece));
        e.offset = index * piece;
        applyAgentEventBatch(f.app, {std::move(e)});
    };
    // The write streams whole into `f`; the redraws of its last ten pieces are timed in turn
    // with those of the first ten pieces streaming into `start`.
    test::AppFixture f;
    test::AppFixture start;
    f.app.busy = start.app.busy = true;
    for (size_t i = 0; i + 10 < pieces; ++i)
        arrive(f, i);
    test::StepCosts early;
    test::StepCosts late;
    for (size_t i = 0; i < 10; ++i) {
        early.measure([&] { arrive(start, i); });
        late.measure([&] { arrive(f, pieces - 10 + i); });
    }
    EXPECT_EQ(f.app.streamed.toolCallPreview.arguments.text(), text);
    std::string shown;
    for (const std::string& row : renderLiveRegion(f.app))
        shown += plain(row) + "\n";
    EXPECT_NE(shown.find("line 9\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("199990 more lines, 200000 total"), std::string::npos) << shown;
    // A redraw with 2.5 MB arrived costs what one with 25 kB does; reading the whole text at
    // each redraw made it tens of times more.
    EXPECT_TRUE(test::costsAlike(early, late)) << "early:" << early << "\nlate:" << late;

    // An event that does not continue the text (a lost one) is passed over; one from byte 0
    // starts it anew.
    AgentUiEvent gap = toolEvent(AgentUiEventKind::ToolArgs, "w1", "write", "x");
    gap.offset = 5;
    applyAgentEventBatch(f.app, {std::move(gap)});
    EXPECT_EQ(f.app.streamed.toolCallPreview.arguments.text(), text);
    applyAgentEventBatch(f.app, {toolEvent(AgentUiEventKind::ToolArgs, "w2", "bash", "{")});
    EXPECT_EQ(f.app.streamed.toolCallPreview.id, "w2");
    EXPECT_EQ(f.app.streamed.toolCallPreview.arguments.text(), "{");
}

// A command that floods its output: each update draws the call from the newest lines of the
// output, not from the megabyte the agent keeps (copied, cleaned and wrapped whole ten times a
// second, which starved the keyboard).
TEST(AgentEvents, AFloodingCommandCostsWhatItsViewShows) {
    // One command's output into two interfaces: the first keeps a megabyte before the timed
    // updates, the second starts with them; the updates of the two are drawn in turn.
    struct Interface {
        test::AppFixture f;
        Agent agent{f.io};
        test::StepCosts drawn;
        Interface() {
            agent.uiEvents = true;
            agent.uiCallback = [this](UiCallbackKind, std::string_view, AgentUiEvent* event) {
                if (event)
                    drawn.measure([&] {
                        // The agent reports on the test's thread, which plays the loop's.
                        ThreadRoleScope loop(f.app.loopThread);
                        applyAgentEventBatch(f.app, {std::move(*event)});
                        drawFrame(f.app);
                        flushTerminal(f.app);
                    });
            };
            applyAgentEventBatch(f.app, {toolEvent(AgentUiEventKind::ToolStart, "s1", "bash",
                                                   R"({"command":"seq 1 300000"})")});
            agent.progressSlots[0].callId = "s1";
        }
        void update(const std::string& chunk) {
            f.io.wallMs += 100;
            onToolProgress(agent, 0, chunk);
        }
    };
    std::vector<std::string> chunks(56);
    int n = 0;
    for (std::string& chunk : chunks)
        while (chunk.size() < (64 << 10))
            chunk += std::to_string(++n) + "\n";
    Interface full;
    ThreadRoleScope loop(full.f.app.loopThread);
    for (int i = 0; i < 16; ++i) // a megabyte, the most kept
        onToolProgress(full.agent, 0, chunks[i]);
    full.drawn = {};
    Interface fresh;
    for (size_t i = 16; i < chunks.size(); ++i) {
        full.update(chunks[i]);
        if (i < 24)
            fresh.update(chunks[i]);
    }
    const std::string shown = plain(full.f.app.transcript.texts.back());
    EXPECT_NE(shown.find(std::to_string(n)), std::string::npos);
    // Every line but the five shown is counted, also those no update carried.
    EXPECT_NE(shown.find("(" + std::to_string(n - 5) + " earlier lines"), std::string::npos);
    // An update with a megabyte kept costs what one with 64 kB does; sending and drawing the
    // whole kept output made it many times more.
    EXPECT_TRUE(test::costsAlike(fresh.drawn, full.drawn))
        << "fresh:" << fresh.drawn << "\nfull:" << full.drawn;
}

TEST(AgentEvents, UnmatchedIdsAndPreviews) {
    test::AppFixture f;
    App& app = f.app;
    ThreadRoleScope loop(app.loopThread);
    applyAgentEventBatch(app, {});
    EXPECT_FALSE(app.frameWanted); // nothing pending: no frame
    std::vector<AgentUiEvent> events;
    events.push_back(event(AgentUiEventKind::ToolResult, "nobody", "x"));
    events.push_back(event(AgentUiEventKind::ToolOutput, "nobody", "x"));
    events.push_back(toolEvent(AgentUiEventKind::ToolArgs, "p1", "write", "{}"));
    applyAgentEventBatch(app, std::move(events));
    EXPECT_TRUE(app.transcript.toolItems.empty());
    {
        EXPECT_TRUE(app.streamed.toolCallPreview.present);
        EXPECT_EQ(app.streamed.toolCallPreview.id, "p1");
    }
    // A start of another call drops the preview.
    events.push_back(toolEvent(AgentUiEventKind::ToolStart, "other", "bash", "{}"));
    // Two running items of one id: the lower index is matched.
    events.push_back(toolEvent(AgentUiEventKind::ToolStart, "other", "bash", "{}"));
    events.push_back(event(AgentUiEventKind::ToolResult, "other", "done"));
    applyAgentEventBatch(app, std::move(events));
    EXPECT_FALSE(app.streamed.toolCallPreview.present);
    ASSERT_EQ(app.transcript.toolItems.size(), 2u);
    EXPECT_FALSE(app.transcript.toolItems[0].running);
    EXPECT_TRUE(app.transcript.toolItems[1].running);
}

TEST(AgentEvents, TextsTrimmingAndNotes) {
    test::AppFixture f;
    App& app = f.app;
    ThreadRoleScope loop(app.loopThread);
    std::vector<AgentUiEvent> events;
    events.push_back(event(AgentUiEventKind::Thinking, {}, " \n \n"));
    events.push_back(event(AgentUiEventKind::Thinking, {}, "\tindented"));
    events.push_back(event(AgentUiEventKind::UserMessage, {}, "  kept  "));
    // A note's own escape sequences never reach the terminal; its line feeds stay.
    events.push_back(event(AgentUiEventKind::Note, {}, "bad\x1b[2Jbody\nline"));
    applyAgentEventBatch(app, std::move(events));
    ASSERT_EQ(app.transcript.texts.size(), 3u);
    EXPECT_EQ(app.transcript.items[0].source, "\tindented");
    EXPECT_EQ(app.transcript.items[1].source, "  kept  ");
    EXPECT_EQ(shown(app.transcript.texts[2]), "\\e[90mbadbody\nline\\e[0m");
}

TEST(AgentEvents, UserMessageScrollsToTheBottom) {
    test::AppFixture f;
    App& app = f.app;
    ThreadRoleScope loop(app.loopThread);
    for (int i = 0; i < 30; ++i)
        appendTranscriptLine(app.transcript, "row", {});
    std::vector<std::string> rows;
    renderTranscriptEntries(app, rows, 5);
    setScrollOffset(app.navigation.scroll, 0, false, false, app.nowMs());
    ASSERT_FALSE(app.navigation.scroll.following);
    applyAgentEventBatch(app, {event(AgentUiEventKind::UserMessage, {}, "hi")});
    EXPECT_TRUE(app.navigation.scroll.following);
}

TEST(AgentEvents, SkillBlocks) {
    struct Case {
        const char* name;
        const char* text;
        size_t customs;
        const char* user; // the user entry's source, "" for none
    } cases[] = {
        {"block and rest", "<skill name=\"s\" location=\"/p\">\nbody\n</skill>\n\n  word  ", 1,
         "word"},
        {"block alone", "<skill name=\"s\" location=\"/p\">\nbody\n</skill>", 1, ""},
        {"empty content", "<skill name=\"s\" location=\"/p\">\n\n</skill>", 1, ""},
        {"no location", "<skill name=\"s\">\nbody\n</skill>", 0,
         "<skill name=\"s\">\nbody\n</skill>"},
        {"letter after", "<skill name=\"s\" location=\"/p\">\nbody\n</skill>x", 0,
         "<skill name=\"s\" location=\"/p\">\nbody\n</skill>x"},
        {"one line feed after", "<skill name=\"s\" location=\"/p\">\nbody\n</skill>\nx", 0,
         "<skill name=\"s\" location=\"/p\">\nbody\n</skill>\nx"},
        {"unclosed", "<skill name=\"s\" location=\"/p\">\nbody", 0,
         "<skill name=\"s\" location=\"/p\">\nbody"},
    };
    for (const Case& c : cases) {
        test::AppFixture f;
        addUserMessageOrSkill(f.app, c.text);
        EXPECT_EQ(f.app.transcript.customMessages.size(), c.customs) << c.name;
        if (c.customs) {
            EXPECT_EQ(f.app.transcript.customMessages[0].name, "s");
            EXPECT_EQ(f.app.transcript.customMessages[0].location, "/p");
        }
        const bool hasUser = *c.user != '\0';
        EXPECT_EQ(f.app.transcript.userEntries.size(), hasUser ? 1u : 0u) << c.name;
        if (hasUser) {
            EXPECT_EQ(f.app.transcript.items[f.app.transcript.userEntries[0]].source, c.user)
                << c.name;
        }
    }
    test::AppFixture f;
    addUserMessageOrSkill(f.app, "<skill name=\"s\" location=\"/p\">\n\n</skill>");
    EXPECT_EQ(f.app.transcript.customMessages.at(0).content, "");
}

} // namespace
} // namespace vesk
