// The tree view and the fork selector: what a row shows of an entry, which rows each filter
// keeps, which part of a long branch is listed, and what Enter does in each list.
#include "interactive/commands/full_overlays.h"
#include "interactive/commands/tree_commands.h"

#include <gtest/gtest.h>

#include "interactive/input_decoder.h"
#include "interactive/session_commands_fixture.h"
#include "session/session_store.h"

namespace vesk {
namespace {

using test::chainLines;
using test::messageLine;

// Wraps a single key press as a loop event for fullOverlayKeys.
LoopEvent key(KeyCode code) {
    LoopEvent event;
    event.key = KeyEvent::of(code);
    return event;
}

// The entry's id is always "e1", whatever id its line holds, which is why every case expects
// row.id to be "e1".
SessionEntryRef entryOf(SessionEntryKind kind, std::string_view line) {
    SessionEntryRef entry;
    entry.id = "e1";
    entry.kind = kind;
    entry.line = line;
    return entry;
}

TEST(BranchRows, PreviewOfEachKind) {
    const std::string longText(5000, 'x');
    // 71 ASCII bytes then a 3-byte character: the character crosses byte 72 and is left out.
    const std::string cutInside = std::string(71, 'a') + "\xe2\x80\xa2" + "tail";
    struct Case {
        SessionEntryKind kind;
        std::string line;
        std::string preview;
        bool isUser = false;
        bool isToolResult = false;
    };
    const Case cases[] = {
        {SessionEntryKind::Message, messageLine("a", "", "user", "two\\nlines\\tand tab"),
         "two lines and tab", true},
        {SessionEntryKind::Message, messageLine("a", "", "assistant", longText),
         std::string(72, 'x')},
        {SessionEntryKind::Message, messageLine("a", "", "user", cutInside), std::string(71, 'a'),
         true},
        {SessionEntryKind::Message,
         R"({"type":"message","id":"a","message":{"role":"toolResult","content":[{"type":"text","text":"out"}]}})",
         "out", false, true},
        {SessionEntryKind::Message,
         R"({"type":"message","id":"a","message":{"role":"user","content":"plain string"}})",
         "plain string", true},
        {SessionEntryKind::Message,
         R"({"type":"message","id":"a","message":{"role":"user","content":"esc \u001b[2J"}})",
         "esc u001b[2J", true},
        // Members spaced as other tools write them; a value "text" is no key.
        {SessionEntryKind::Message,
         R"({"type": "message", "message": {"role" : "user", "content": [{"type": "text", "text":  "spaced"}]}})",
         "spaced", true},
        {SessionEntryKind::SessionInfo, R"({"type":"session_info","id":"a","name":"My work"})",
         "My work"},
        {SessionEntryKind::ModelChange,
         R"({"type":"model_change","id":"a","provider":"local","modelId":"m1"})", "local/m1"},
        {SessionEntryKind::ModelChange, R"({"type":"model_change","id":"a","provider":"local"})",
         ""},
        {SessionEntryKind::ThinkingLevelChange,
         R"({"type":"thinking_level_change","id":"a","thinkingLevel":"high"})", "high"},
        {SessionEntryKind::Compaction, R"({"type":"compaction","id":"a","summary":"done so far"})",
         "done so far"},
        {SessionEntryKind::BranchSummary,
         R"json({"type":"branch_summary","id":"a","summary":"(no summary)"})json", "(no summary)"},
        {SessionEntryKind::Custom, R"({"type":"custom","id":"a","text":"hidden"})", ""},
    };
    // Failure messages print the first 120 bytes of the line, enough to tell which case failed.
    for (const Case& c : cases) {
        const BranchEntryRow row = branchEntryRow(entryOf(c.kind, c.line));
        EXPECT_EQ(row.preview, c.preview) << c.line.substr(0, 120);
        EXPECT_EQ(row.isUser, c.isUser) << c.line.substr(0, 120);
        EXPECT_EQ(row.isToolResult, c.isToolResult) << c.line.substr(0, 120);
        EXPECT_EQ(row.id, "e1");
    }
}

TEST(BranchRows, FilterModesAndLabels) {
    // Rows are built directly here, so the filters and labels are tested apart from any parsing.
    BranchEntryRow user{"u", "hi", SessionEntryKind::Message, true, false};
    BranchEntryRow answer{"a", "ok", SessionEntryKind::Message, false, false};
    BranchEntryRow tool{"t", "out", SessionEntryKind::Message, false, true};
    BranchEntryRow info{"i", "name", SessionEntryKind::SessionInfo};
    BranchEntryRow model{"m", "p/m", SessionEntryKind::ModelChange};
    BranchEntryRow compaction{"c", "sum", SessionEntryKind::Compaction};
    BranchEntryRow summary{"b", "sum", SessionEntryKind::BranchSummary};
    BranchEntryRow custom{"x", "", SessionEntryKind::Custom};
    BranchEntryRow customMessage{"y", "", SessionEntryKind::CustomMessage};
    const std::vector<const BranchEntryRow*> all = {&user,       &answer,  &tool,   &info,
                                                    &model,      &compaction, &summary, &custom,
                                                    &customMessage};
    // Joins the one-letter ids of the rows a mode keeps, in the order of all; "uatcby" means user,
    // answer, tool, compaction, branch summary and custom message.
    auto kept = [&](std::string_view mode) {
        std::string ids;
        for (const BranchEntryRow* row : all)
            if (treeFilterKeeps(mode, *row))
                ids += row->id;
        return ids;
    };
    // The default drops session info, model change and custom entries but keeps custom messages.
    // no-tools also drops the tool result, user-only keeps just the user row, and labeled-only
    // keeps none of these rows.
    EXPECT_EQ(kept("default"), "uatcby");
    EXPECT_EQ(kept("no-tools"), "uacby");
    EXPECT_EQ(kept("user-only"), "u");
    EXPECT_EQ(kept("labeled-only"), "");
    EXPECT_EQ(kept("all"), "uatimcbxy");

    // The muted style passed in shows up only where the label is dimmed, as for the model change,
    // the custom entry and the clear.
    const std::string muted = "\x1b[2m";
    EXPECT_EQ(treeRowLabel(user, muted), "\x1b[38;2;167;152;215m\xe2\x80\xa2 \x1b[0muser: "
                                         "\x1b[38;2;167;152;215mhi\x1b[0m");
    // A tool result is labelled "assistant:", followed by its preview.
    EXPECT_EQ(treeRowLabel(tool, muted), "\x1b[38;2;126;188;135m\xe2\x80\xa2 \x1b[0massistant: "
                                         "\x1b[38;2;126;188;135mout\x1b[0m");
    EXPECT_EQ(treeRowLabel(model, muted), "\x1b[2m\xe2\x80\xa2 [model: p/m]\x1b[0m");
    EXPECT_EQ(treeRowLabel(summary, muted),
              "\x1b[38;2;222;147;95m\xe2\x80\xa2 [branch summary]: sum\x1b[0m");
    // A custom entry's preview is empty, so only the marker and the reset remain.
    EXPECT_EQ(treeRowLabel(custom, muted), "\x1b[2m\xe2\x80\xa2 \x1b[0m");
    // A clear has no summary to preview: it says what it was.
    const BranchEntryRow clear = branchEntryRow(entryOf(
        SessionEntryKind::Compaction,
        R"({"type":"compaction","id":"e1","summary":"","firstKeptEntryId":"","tokensBefore":4})"));
    EXPECT_EQ(treeRowLabel(clear, muted), "\x1b[2m\xe2\x80\xa2 [conversation cleared]\x1b[0m");
    EXPECT_EQ(treeRowLabel(compaction, muted),
              "\x1b[38;2;167;152;215m\xe2\x80\xa2 [compaction: sum]\x1b[0m");
}

// chainLines(300) gives m0 to m299. Only the 256 nearest the leaf are listed, m44 to m299 (300 -
// 256 = 44), and the last row, the leaf, starts selected.
TEST(TreeView, LongBranchListsTheEntriesNearestTheLeafWithTheLeafSelected) {
    test::SessionCommandsFixture t;
    t.openSession(chainLines(300));
    EXPECT_EQ(t.run("/tree"), "");
    ASSERT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Tree);
    const auto keys = t.rowKeys();
    ASSERT_EQ(keys.size(), 256u);
    EXPECT_EQ(keys.front(), "m44");
    EXPECT_EQ(keys.back(), "m299");
    EXPECT_EQ(t.ia.app.overlay.selectedIndex, 255u);
    // The selector's rows and the overlay's rows must agree, checked here on the leaf's label.
    EXPECT_EQ(t.ia.app.overlay.selectorRows.back().label, t.ia.app.overlay.overlayRows[255].label);

    // Down wraps to the first row, Up back to the last; Enter on the leaf changes nothing.
    auto press = [&](KeyCode code) REQUIRES(t.ia.app.loopThread) {
        ASSERT_TRUE(fullOverlayKeys(t.ia, key(code)));
    };
    press(KeyCode::Down);
    EXPECT_EQ(t.ia.app.overlay.selectedIndex, 0u);
    press(KeyCode::Up);
    EXPECT_EQ(t.ia.app.overlay.selectedIndex, 255u);
    // The count taken before Enter proves that choosing the current leaf records no entry.
    const size_t entries = t.owner->entryCount();
    press(KeyCode::Enter);
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
    EXPECT_EQ(t.transcript().back(), "Already at this point");
    EXPECT_EQ(t.owner->entryCount(), entries);
}

// An empty session and a filter that keeps no row are both refused with a message, and no overlay
// is left open.
TEST(TreeView, EmptyBranchAndAFilterThatKeepsNothingAreReported) {
    test::SessionCommandsFixture t;
    t.openSession({});
    EXPECT_EQ(t.run("/tree"), "No entries in session");
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);

    test::SessionCommandsFixture u;
    u.openSession(chainLines(3));
    u.ia.settings.treeFilterMode = "labeled-only";
    EXPECT_EQ(u.run("/tree"), "No entries match the tree filter (labeled-only)");
    EXPECT_EQ(u.ia.app.overlay.overlayKind, OverlayKind::None);

    // The double Escape opens the same view and leaves it open, empty.
    (void)openTreeView(u.ia);
    EXPECT_EQ(u.ia.app.overlay.overlayKind, OverlayKind::Tree);
    EXPECT_TRUE(u.ia.app.overlay.overlayRows.empty());
}

TEST(TreeView, EnterOnAnEarlierEntryBranchesThereAndShowsTheNewBranch) {
    test::SessionCommandsFixture t;
    t.openSession(chainLines(4));
    addNote(t.ia, "shown before");
    t.run("/tree");
    // The second row is chosen, one step from the root of the four-entry chain.
    t.ia.app.overlay.selectedIndex = 1; // m1, the first answer
    ASSERT_TRUE(fullOverlayKeys(t.ia, key(KeyCode::Enter)));
    // The branch change is checked only after serveRun has been called.
    t.serveRun();
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);

    // Without a model no summary is had: the move is recorded all the same.
    const SessionEntryRef* leaf = t.owner->findEntry(*t.owner->leafId());
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->kind, SessionEntryKind::BranchSummary);
    EXPECT_EQ(leaf->parentId, "m1");
    EXPECT_NE(leaf->line.find(R"("fromId":"m3")"), std::string_view::npos);
    EXPECT_NE(leaf->line.find(R"json("summary":"(no summary)")json"), std::string_view::npos);
    // The conversation and the screen are those of the new branch.
    ThreadRoleScope tAgentOwner(t.agent.owner);
    // The agent now holds the three messages of the new branch, and the note and entries drawn for
    // the old branch are gone from the screen.
    ASSERT_EQ(t.agent.messages.size(), 3u);
    EXPECT_FALSE(t.shows("shown before"));
    EXPECT_FALSE(t.shows("text 2"));
    EXPECT_EQ(t.transcript().back(), "\x1b[90mbranched from m1\x1b[0m");
}

TEST(ForkSelector, ForksAtTheChosenUserMessageWithoutCompactions) {
    test::SessionCommandsFixture t;
    std::vector<std::string> lines = chainLines(3); // m0 user, m1 answer, m2 user
    // The compaction goes in after m1. Then the old m2 line, now at index 3, is rewritten with c1
    // as its parent, giving m0, m1, c1, m2, m3.
    lines.insert(lines.begin() + 2,
                 R"({"type":"compaction","id":"c1","parentId":"m1","summary":"s","firstKeptEntryId":"m0","tokensBefore":10})");
    lines[3] = messageLine("m2", "c1", "user", "second question");
    lines.push_back(messageLine("m3", "m2", "assistant", "second answer"));
    t.openSession(lines);
    const std::string oldPath = t.owner->path();
    addNote(t.ia, "shown before");

    t.run("/fork");
    ASSERT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Fork);
    // Only user messages are offered, so m0 and m2 are listed and the compaction is skipped.
    EXPECT_EQ(t.rowKeys(), (std::vector<std::string>{"m0", "m2"}));
    EXPECT_EQ(t.ia.app.overlay.overlayRows[1].detail, "second question");
    EXPECT_EQ(t.ia.app.overlay.selectedIndex, 0u);
    // Down then Enter forks at m2, the second question.
    ASSERT_TRUE(fullOverlayKeys(t.ia, key(KeyCode::Down)));
    ASSERT_TRUE(fullOverlayKeys(t.ia, key(KeyCode::Enter)));

    // The fork writes a new session, records the old path as its parent, and becomes both the
    // app's session and the fixture's owner.
    ASSERT_NE(t.owner->path(), oldPath);
    EXPECT_EQ(t.ia.session, t.owner.get());
    EXPECT_EQ(t.owner->parentSession(), oldPath);
    // The new branch copies three messages under fresh ids, without the compaction. Each entry's
    // parent is the entry before it, and the first has none.
    const BranchPath path = t.owner->collectBranch();
    ASSERT_EQ(path.size(), 3u);
    for (size_t i = 0; i < path.size(); ++i) {
        EXPECT_EQ(path[i]->kind, SessionEntryKind::Message);
        EXPECT_NE(path[i]->id, "m" + std::to_string(i));
        EXPECT_EQ(path[i]->parentId, i ? std::optional<std::string>(path[i - 1]->id) : std::nullopt);
    }
    EXPECT_NE(path[2]->line.find("second question"), std::string_view::npos);
    ThreadRoleScope tAgentOwner(t.agent.owner);
    ASSERT_EQ(t.agent.messages.size(), 3u);
    EXPECT_FALSE(t.shows("shown before"));
    EXPECT_EQ(t.transcript().back(),
              "\x1b[90mforked \xe2\x86\x92 session " + t.owner->id() + "\x1b[0m");
}

// A branch with no user message has nothing to fork from, so no overlay opens.
TEST(ForkSelector, BranchWithoutUserMessagesIsReported) {
    test::SessionCommandsFixture t;
    t.openSession({messageLine("a", "", "assistant", "alone")});
    EXPECT_EQ(t.run("/fork"), "No user messages to fork from");
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
}

// The checks are loose on purpose: the walk must end and list at most the three entries, with no
// set order.
TEST(TreeAndFork, ParentLinksInACycleEndTheWalk) {
    test::SessionCommandsFixture t;
    // m0 -> m2 -> m1 -> m0 through parentId; the leaf is m2.
    t.openSession({messageLine("m0", "m2", "user", "zero"),
                   messageLine("m1", "m0", "assistant", "one"),
                   messageLine("m2", "m1", "user", "two")});
    t.run("/tree");
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Tree);
    EXPECT_LE(t.rowKeys().size(), 3u);
    // Escape closes the tree so that /fork opens its own overlay.
    ASSERT_TRUE(fullOverlayKeys(t.ia, key(KeyCode::Escape)));

    t.run("/fork");
    ASSERT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Fork);
    ASSERT_TRUE(fullOverlayKeys(t.ia, key(KeyCode::Enter)));
    EXPECT_LE(t.owner->collectBranch().size(), 3u);
    EXPECT_TRUE(t.transcript().back().find("forked") != std::string::npos);
}

} // namespace
} // namespace vesk
