/*
 * Tests that rebuildChatFromBranch redraws a session's current branch as transcript entries: their
 * kinds, sources, tool items, styled texts and the terminal size they were laid out for.
 * RebuildRig links a fixture's App to an Agent, and the agent's conversationLog points at the
 * SessionStore the rig owns. A test either loads a stored fixture file or records entries live,
 * then rebuilds. It then compares the result with what a live run drew. Each test holds
 * ThreadRoleScope for the loop thread, and for the agent owner where it records, before it touches
 * state guarded by those roles.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "interactive/commands/shell_command.h"
#include "interactive/commands/transcript_rebuild.h"
#include "session/compaction.h"
#include "session/session_entries.h"
#include "session/session_messages.h"
#include "session/session_store.h"
#include "support/temp_dir.h"
#include "views/app_fixture.h"
#include "views/view_text.h"

namespace vesk {
namespace {

// Resolves fixtures against the VESK_SOURCE_DIR build definition, so "branch.jsonl" becomes that
// source folder plus "/tests/interactive/fixtures/branch.jsonl" whatever the working directory.
std::string fixturePath(std::string_view name) {
    return std::string(VESK_SOURCE_DIR) + "/tests/interactive/fixtures/" + std::string(name);
}

// The plain text of an entry, its rows joined by line feeds.
std::string plainEntry(const App& app, size_t i) REQUIRES(app.loopThread) {
    std::string out;
    // texts.at(i) throws on an index past the end, so a transcript shorter than expected fails the
    // test instead of reading out of bounds.
    for (const std::string& row : test::plainRows(app.transcript.texts.at(i))) {
        // The separator goes only between rows, so rows "a" and "b" give "a\nb", with no leading
        // or trailing line feed.
        if (!out.empty())
            out += '\n';
        out += row;
    }
    return out;
}

// Searches the raw entry texts, styling bytes included, so it can also show that escape sequences
// never reached any entry.
bool anyEntryContains(const App& app, std::string_view text) REQUIRES(app.loopThread) {
    for (const std::string& entry : app.transcript.texts)
        if (entry.find(text) != std::string::npos)
            return true;
    return false;
}

// Members are initialised in declaration order: fixture first, then agent, which is built from
// fixture.io, then the app reference into the fixture.
struct RebuildRig {
    test::AppFixture fixture;
    Agent agent{fixture.io};
    std::unique_ptr<SessionStore> store;
    App& app = fixture.app;

    // The rebuild finds the conversation through app.agent, so the rig's own agent is attached at
    // once.
    RebuildRig() { app.agent = &agent; }
    // The rig owns the store; agent.conversationLog is only a pointer to it, so it must be updated
    // whenever the store is replaced.
    void adopt(std::unique_ptr<SessionStore> next) {
        store = std::move(next);
        agent.conversationLog = store.get();
    }
    // A new session in `folder` that the agent records into.
    bool startSession(const std::string& folder) {
        auto created = createSession(fixture.io, folder, "/w");
        // On failure nothing is adopted and the rig keeps its previous store.
        if (!created)
            return false;
        adopt(std::move(*created));
        // Called after adopt, so the new store is already the agent's log when the services are
        // installed.
        installSessionServices(agent);
        return true;
    }
};

TEST(TranscriptRebuild, SessionFileDrawnAsItHappened) {
    RebuildRig rig;
    ThreadRoleScope loop(rig.app.loopThread);
    auto loaded = loadSessionStore(rig.fixture.io, fixturePath("branch.jsonl"));
    ASSERT_TRUE(loaded);
    rig.adopt(std::move(*loaded));
    // The console size is set before the rebuild, which then reports 100 by 30 in app.terminal.
    rig.fixture.console = TerminalSize{100, 30};
    rebuildChatFromBranch(rig.app);
    App& app = rig.app;
    ThreadRoleScope appLoop(app.loopThread);
    EXPECT_EQ(app.terminal.width, 100);
    EXPECT_EQ(app.terminal.height, 30);

    using K = TranscriptItemKind;
    // Thirteen entries, in the order the branch holds them; entry 0 is the startup header, as the
    // slot check below confirms.
    const std::vector<K> kinds = {K::note, K::user, K::thinking,   K::assistant, K::tool,
                                  K::tool, K::note, K::compaction, K::note,      K::compaction,
                                  K::tool, K::user, K::note};
    // Asserting the count first keeps the loop from indexing past either vector.
    ASSERT_EQ(app.transcript.items.size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(app.transcript.items[i].kind, kinds[i]) << "entry " << i;

    EXPECT_TRUE(app.transcript.startupHeaderShown);
    EXPECT_EQ(app.transcript.startupHeaderSlot, 0u);
    // Text blocks joined by a blank line; the image shows nothing.
    EXPECT_EQ(app.transcript.items[1].source, "look at\n\nthe two files");
    EXPECT_EQ(app.transcript.items[2].source, "which files?");
    EXPECT_EQ(app.transcript.items[3].source, "Reading **both**.");

    ASSERT_EQ(app.transcript.toolItems.size(), 3u);
    const ToolItem& read = app.transcript.toolItems[0];
    EXPECT_EQ(read.id, "c1");
    EXPECT_FALSE(read.running);
    EXPECT_EQ(read.result, "alpha");
    // A replayed call carries its stored duration, 5 ms here and 1500 ms below, but no start time.
    EXPECT_EQ(read.durationMs, 5u);
    EXPECT_EQ(read.startMs, std::nullopt);
    const ToolItem& failed = app.transcript.toolItems[1];
    EXPECT_FALSE(failed.running);
    EXPECT_TRUE(failed.isError);
    EXPECT_EQ(failed.result, "x\ny");
    EXPECT_EQ(failed.durationMs, 1500u);
    // Tool entries in items refer to toolItems by position, in the order the calls appear: entries
    // 4, 5 and 10 map to 0, 1 and 2.
    EXPECT_EQ(app.transcript.items[4].index, 0u);
    EXPECT_EQ(app.transcript.items[5].index, 1u);
    // The call whose result never came stays running, with no elapsed time to show.
    const ToolItem& interrupted = app.transcript.toolItems[2];
    EXPECT_EQ(interrupted.id, "c3");
    EXPECT_TRUE(interrupted.running);
    EXPECT_EQ(interrupted.startMs, std::nullopt);
    EXPECT_EQ(app.transcript.items[10].index, 2u);

    // A stored error: one line in the error colour, its outside bytes made harmless.
    EXPECT_EQ(app.transcript.texts[6],
              std::string(app.palette().fg(ThemeColor::Error)) + "Error: HttpError \x1b[0m");
    // This compaction's line has no token usage, so it counts 0 tokens and its line reads "0
    // tokens".
    EXPECT_EQ(app.transcript.items[7].compaction.tokensBefore, 0u);
    EXPECT_FALSE(app.transcript.items[7].compaction.usagePresent);
    EXPECT_EQ(plainEntry(app, 7), "●  Context compacted (0 tokens).");
    // The "!!" run as it was drawn when it ran, its screen-clearing bytes dropped.
    EXPECT_EQ(app.transcript.texts[8], formatBangResult("ls", "a\x1b[2J\nb\n", 2, true));
    EXPECT_EQ(plainEntry(app, 8), "[bash (excluded)] $ ls\n  a\n  b\n\n  exited 2\n");
    // This compaction did record usage, so its line names input and output counts instead of a
    // total.
    EXPECT_EQ(plainEntry(app, 9), "●  Context compacted (10 input, 20 output tokens).");
    EXPECT_EQ(app.transcript.items[11].source, "after");
    // The closing note counts the two compaction entries, 7 and 9.
    EXPECT_EQ(app.transcript.texts[12], "\x1b[2mSession compacted 2 times\x1b[0m\n");

    // Text that the fixture holds but no drawn entry may contain, each checked against every raw
    // entry text.
    for (std::string_view hidden : {"abandoned branch", "hidden custom", "no call of this id",
                                    "owned", "\x1b[2J", "not a message"})
        EXPECT_FALSE(anyEntryContains(app, hidden)) << hidden;
}

// In three setups there is no conversation to replay: no agent, an agent with no session, and a
// session with no entries. Each leaves just the header entry.
TEST(TranscriptRebuild, OnlyTheHeaderWithoutAConversation) {
    {
        test::AppFixture fixture; // no agent at all
        rebuildChatFromBranch(fixture.app);
        ASSERT_EQ(fixture.app.transcript.texts.size(), 1u);
        EXPECT_TRUE(fixture.app.transcript.startupHeaderShown);
    }
    RebuildRig rig; // an agent without a session
    ThreadRoleScope loop(rig.app.loopThread);
    rebuildChatFromBranch(rig.app);
    EXPECT_EQ(rig.app.transcript.texts.size(), 1u);

    test::TempDir dir; // a session without entries
    RebuildRig fresh;
    ThreadRoleScope freshLoop(fresh.app.loopThread);
    auto created = createSession(fresh.fixture.io, dir.path(), "/w");
    ASSERT_TRUE(created);
    fresh.adopt(std::move(*created));
    fresh.fixture.console = TerminalSize{1, 40}; // too narrow to believe: the width stays
    rebuildChatFromBranch(fresh.app);
    EXPECT_EQ(fresh.app.transcript.texts.size(), 1u);
    // The height of 40 is not taken up either: the terminal stays at 80 by 24.
    EXPECT_EQ(fresh.app.terminal.width, 80);
    EXPECT_EQ(fresh.app.terminal.height, 24);
}

// What a live run draws for a "!!" command and a stored error must come back byte for byte when a
// fresh app rebuilds from the same session.
TEST(TranscriptRebuild, ExecutionsAndErrorsRecordedThisRunReplayAlike) {
    test::TempDir dir;
    RebuildRig rig;
    ThreadRoleScope loop(rig.app.loopThread);
    ASSERT_TRUE(rig.startSession(dir.path()));
    // What a command's run draws and records once it has ended.
    const std::string command = "printf 'one\\n\\e[1mtwo'; exit 4";
    // renderBangResult draws the live entry; recordBashExecution then stores the same run, and it
    // needs the agent owner role held just above.
    renderBangResult(rig.app.transcript, command, "one\n\x1b[1mtwo", 4, false);
    ThreadRoleScope rigAgentOwner(rig.agent.owner);
    recordBashExecution(rig.agent, command, "one\n\x1b[1mtwo", 4, false);
    appendErrorEntry(*rig.store, "Error: overloaded");
    // Captured before any rebuild and compared with the replayed entry 1 below.
    const std::string live = rig.app.transcript.texts.back();
    ASSERT_EQ(live,
              formatBangResult("printf 'one\\n\\e[1mtwo'; exit 4", "one\n\x1b[1mtwo", 4, false));

    // Results go to the first running call of their id, also when a model reused an id.
    Message calls;
    calls.role = MessageRole::Assistant;
    calls.content = {ToolCall{"dup", "read", R"({"path":"a"})"},
                     ToolCall{"dup", "read", R"({"path":"b"})"}};
    rig.store->recordMessage(calls);
    for (std::string_view text : {"first", "second"}) {
        Message result;
        result.role = MessageRole::ToolResult;
        result.content = {ToolResultBlock{"dup", std::string(text), "read", 7, false}};
        rig.store->recordMessage(result);
    }
    // One compaction, whatever its line holds.
    rig.store->append("c0", rig.store->leafId(), SessionEntryKind::Compaction,
                      R"({"type":"compaction","id":"c0","parentId":null,"tokensBefore":77.9})");
    // A second fixture shares the rig's agent but has an empty transcript, so everything in it
    // comes from the rebuild.
    test::AppFixture again;
    again.app.agent = &rig.agent;
    rebuildChatFromBranch(again.app);
    // Seven entries: header, the bash run, the error, two tool entries (the assistant message
    // holding only calls adds no text entry), the compaction and the closing note.
    ASSERT_EQ(again.app.transcript.texts.size(), 7u);
    EXPECT_EQ(again.app.transcript.texts[1], live);
    EXPECT_EQ(plainEntry(again.app, 2), "Error: overloaded");
    ASSERT_EQ(again.app.transcript.toolItems.size(), 2u);
    EXPECT_EQ(again.app.transcript.toolItems[0].result, "first");
    EXPECT_EQ(again.app.transcript.toolItems[1].result, "second");
    EXPECT_EQ(again.app.transcript.toolItems[1].durationMs, 7u);
    EXPECT_EQ(again.app.transcript.items[5].compaction.tokensBefore, 77u);
    EXPECT_EQ(again.app.transcript.texts[6], "\x1b[2mSession compacted 1 time\x1b[0m\n");
}

// A clear shows where it happened, as a note of its own rather than a compaction, and is not
// counted among the compactions.
TEST(TranscriptRebuild, AClearShowsWhereItHappenedAndIsNoCompaction) {
    test::TempDir dir;
    RebuildRig rig;
    ThreadRoleScope loop(rig.app.loopThread);
    ASSERT_TRUE(rig.startSession(dir.path()));
    ThreadRoleScope rigAgentOwner(rig.agent.owner);
    // The clear happens between the two messages, so the branch holds "before", then the clear,
    // then "after".
    for (std::string_view text : {"before", "after"}) {
        if (text == "after")
            ASSERT_TRUE(clearAgentConversation(rig.agent));
        Message said = makeUserTextMessage(text);
        ASSERT_TRUE(appendSessionMessageEntry(rig.agent, said));
    }
    // A compaction with a summary and a kept entry id, unlike the clear, is drawn as a compaction.
    rig.store->append("c0", rig.store->leafId(), SessionEntryKind::Compaction,
                      R"({"type":"compaction","id":"c0","summary":"s","firstKeptEntryId":"x"})");
    rebuildChatFromBranch(rig.app);
    using K = TranscriptItemKind;
    // Header, "before", the clear note, "after", the compaction, and the closing note counting
    // only that one compaction.
    const std::vector<K> kinds = {K::note, K::user, K::note, K::user, K::compaction, K::note};
    ASSERT_EQ(rig.app.transcript.items.size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(rig.app.transcript.items[i].kind, kinds[i]) << "entry " << i;
    EXPECT_EQ(rig.app.transcript.texts[2], kConversationClearedNote);
    EXPECT_EQ(rig.app.transcript.texts[5], "\x1b[2mSession compacted 1 time\x1b[0m\n");
}

} // namespace
} // namespace vesk
