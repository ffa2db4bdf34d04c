/*
 * Tests the slash-command, path and thinking-level completion lists. Each test drives a Fixture
 * that owns an editor, the overlay lists and the completion state. It sets the editor text and
 * then calls updateSlashCompletions. It then checks the overlay kind, the row labels and the
 * selection. Path tests build a temporary folder and point the fixture's cwd at it, so the rows
 * come from real directory entries.
 */
#include "widgets/overlays/autocomplete.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// CompletionContext is built over this fixture's own members, so the fixture must outlive every
// context taken from it; path tests replace cwd before typing.
struct Fixture {
    PromptEditor editor;
    OverlayLists lists;
    CompletionState state;
    std::vector<ResourceCommand> resources;
    std::string cwd = "/nonexistent";

    CompletionContext context() { return {editor, lists, state, resources, cwd}; }
    // Replaces the whole text and then runs one completion update, so every call is checked as a
    // fresh edit followed by a refresh.
    void type(std::string_view text) {
        editorSetText(editor, text);
        auto c = context();
        updateSlashCompletions(c);
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& r : lists.selectorRows)
            out.push_back(r.label);
        return out;
    }
};

using Labels = std::vector<std::string>;

TEST(SlashCompletion, SlashAloneListsTableThenResources) {
    Fixture f;
    // 52 resources in all, so together with the built-in commands the list must be cut at the row
    // limit.
    f.resources = {{"/skill:review", "[u] Review a change"}, {"/model", "[p] shadowing template"}};
    for (int i = 0; i < 50; ++i)
        f.resources.push_back({"/t" + std::to_string(i), "[p] template"});
    f.type("/");
    EXPECT_EQ(f.lists.overlayKind, OverlayKind::SlashCommands);
    ASSERT_EQ(f.lists.selectorRows.size(), kCompletionRowLimit);
    // Indices 0 to 25 are the 26 built-in commands (the table size checked below), so index 26 is
    // the first resource.
    EXPECT_EQ(f.labels()[0], "/settings");
    EXPECT_EQ(f.labels()[25], "/mcp");
    EXPECT_EQ(f.labels()[26], "/skill:review");
    EXPECT_EQ(f.labels()[27], "/t0"); // the template named like a command is left out
    EXPECT_EQ(f.lists.selectorRows[26].detail, "[u] Review a change");
    // The row name is the label without its leading slash.
    EXPECT_EQ(f.lists.selectorRows[1].name, "model");
}

TEST(SlashCompletion, FilteringAndItsSecondPassOverSkills) {
    Fixture f;
    f.type("/se");
    // The expected order is not alphabetical, and it includes names that do not begin with "se",
    // so matching is not a plain prefix test.
    EXPECT_EQ(f.labels(), (Labels{"/settings", "/session", "/scoped-models", "/share", "/resume"}));
    f.resources = {{"/skill:review", "[u] r"}, {"/skill:sketch", "[u] s"}};
    f.state.completionText.reset();
    f.type("/sk");
    // Both labels start with "/sk", yet "/skill:sketch" is expected first.
    EXPECT_EQ(f.labels(), (Labels{"/skill:sketch", "/skill:review"}));
    // No match, an argument after a space, or a second line each close the list.
    f.type("/zzz");
    EXPECT_EQ(f.lists.overlayKind, OverlayKind::None);
    f.type("/model x");
    EXPECT_EQ(f.lists.overlayKind, OverlayKind::None);
    f.type("/model\nmore");
    EXPECT_EQ(f.lists.overlayKind, OverlayKind::None);
}

TEST(SlashCompletion, UnchangedTextKeepsSelectionAndDismissal) {
    Fixture f;
    f.type("/s");
    // Updating again with the same text must keep this selection.
    f.lists.selectedIndex = 2;
    auto c = f.context();
    updateSlashCompletions(c);
    EXPECT_EQ(f.lists.selectedIndex, 2u);
    // After a dismissal, a cursor move alone leaves the list closed because the text has not
    // changed.
    dismissCompletion(c);
    f.editor.cursorCol = 1; // a cursor move: the text is the same
    updateSlashCompletions(c);
    EXPECT_EQ(f.lists.overlayKind, OverlayKind::None);
    // A real text change reopens the list and resets the selection to the first row.
    editorInsertChar(f.editor, 'e');
    updateSlashCompletions(c);
    EXPECT_EQ(f.lists.overlayKind, OverlayKind::SlashCommands);
    EXPECT_EQ(f.lists.selectedIndex, 0u);
    // A full-screen overlay suspends the completion.
    f.lists.overlayKind = OverlayKind::Settings;
    f.type("/x");
    EXPECT_EQ(f.lists.overlayKind, OverlayKind::Settings);
}

TEST(SlashCompletion, TabCompletesTheCommandAndArgumentsAreNotCompleted) {
    Fixture f;
    f.type("/thin");
    auto c = f.context();
    // Completing the row writes the full command plus a trailing space; the update after that
    // shows nothing, because arguments get no completion.
    completeCommandRow(c);
    EXPECT_EQ(editorGetText(f.editor), "/thinking ");
    updateSlashCompletions(c);
    EXPECT_EQ(f.lists.overlayKind, OverlayKind::None);
    EXPECT_TRUE(commandTakesArgument("/thinking"));
    EXPECT_TRUE(commandTakesArgument("/model"));
    EXPECT_FALSE(commandTakesArgument("/settings"));
    EXPECT_FALSE(commandTakesArgument("/skill:review"));
    EXPECT_EQ(slashCommandTable().size(), 26u);
}

TEST(PathCompletion, ListsFiltersAndAccepts) {
    test::TempDir dir;
    dir.write("src/main.cpp", "");
    dir.write("src/map.h", "");
    dir.write("src/other.txt", "");
    dir.write(".hidden", "");
    dir.write("notes.md", "");
    Fixture f;
    f.cwd = dir.path();

    // "@" after a space lists the top-level entries; the hidden file is left out and the folder
    // carries a trailing slash. Labels are sorted because row order is not under test here.
    f.type("see @");
    EXPECT_EQ(f.lists.overlayKind, OverlayKind::Paths);
    Labels labels = f.labels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (Labels{"notes.md", "src/"}));

    f.type("see @.");
    // With "." typed, the hidden file appears and "notes.md" also matches, so the typed part need
    // not be a prefix.
    labels = f.labels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (Labels{".hidden", "notes.md"}));

    // An "@" inside a word opens nothing, while one at the start of the text does.
    f.type("a@b");
    EXPECT_EQ(f.lists.overlayKind, OverlayKind::None);
    f.type("@src/ma");
    labels = f.labels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (Labels{"main.cpp", "map.h"}));
    // Labels inside a folder are bare names; the path keeps the folder in front.
    EXPECT_EQ(f.state.pathRows[0].path, "src/" + f.state.pathRows[0].label);

    // Accepting a folder row closes the list; the next character lists that folder.
    f.type("look at @sr");
    ASSERT_EQ(f.labels(), (Labels{"src/"}));
    auto c = f.context();
    acceptPathCompletion(c);
    EXPECT_EQ(editorGetText(f.editor), "look at @src/");
    EXPECT_EQ(f.lists.overlayKind, OverlayKind::None);
    // The update right after accepting must not reopen the list on the unchanged text.
    updateSlashCompletions(c);
    EXPECT_EQ(f.lists.overlayKind, OverlayKind::None);
    editorInsertChar(f.editor, 'o');
    updateSlashCompletions(c);
    // Only "other.txt" in src contains an "o", so typing it lists that one file.
    EXPECT_EQ(f.labels(), (Labels{"other.txt"}));
    EXPECT_FALSE(f.state.lastAcceptedPath);

    // A folder that does not exist closes the list rather than showing it empty.
    f.type("@missing/");
    EXPECT_EQ(f.lists.overlayKind, OverlayKind::None);
}

TEST(PathCompletion, AtMostSixteenRowsAndLabelsCarryNoControlBytes) {
    test::TempDir dir;
    for (int i = 0; i < 30; ++i)
        dir.write("f" + std::to_string(i), "");
    dir.write("x\x1b[31mred", "");
    Fixture f;
    f.cwd = dir.path();
    // 30 files match "f", more than kPathRowLimit, so the row count stops at the limit.
    f.type("@f");
    EXPECT_EQ(f.lists.selectorRows.size(), kPathRowLimit);
    f.type("@x");
    ASSERT_EQ(f.lists.selectorRows.size(), 1u);
    // The label drops the escape sequence, while the path keeps the exact file name.
    EXPECT_EQ(f.lists.selectorRows[0].label, "xred");
    EXPECT_EQ(f.state.pathRows[0].path, "x\x1b[31mred");
}

TEST(ThinkingLevelList, OffersWhatTheModelSupports) {
    PromptEditor editor;
    ThinkingLevelRows list;
    Model plain;
    // A model without reasoning offers only Off, and so does a null model.
    listThinkingLevelCompletions(editor, &plain, list);
    EXPECT_EQ(list.rows, (std::vector<ThinkingLevel>{ThinkingLevel::Off}));
    listThinkingLevelCompletions(editor, nullptr, list);
    EXPECT_EQ(list.rows.size(), 1u);

    Model reasoning;
    reasoning.reasoning = true;
    listThinkingLevelCompletions(editor, &reasoning, list);
    // With reasoning on, four levels are offered; filling the map for XHigh and Max raises that to
    // six.
    EXPECT_EQ(list.rows.size(), 4u);
    reasoning.thinkingLevelMap[static_cast<size_t>(ThinkingLevel::XHigh)] = "xhigh";
    reasoning.thinkingLevelMap[static_cast<size_t>(ThinkingLevel::Max)] = "max";
    // Matching ignores case: "IGH" picks High and XHigh.
    editorSetText(editor, "IGH");
    listThinkingLevelCompletions(editor, &reasoning, list);
    EXPECT_EQ(list.rows, (std::vector<ThinkingLevel>{ThinkingLevel::High, ThinkingLevel::XHigh}));
    // Text of spaces alone filters nothing, so all six levels come back.
    editorSetText(editor, "   ");
    listThinkingLevelCompletions(editor, &reasoning, list);
    EXPECT_EQ(list.rows.size(), 6u);
    editorSetText(editor, "x");
    listThinkingLevelCompletions(editor, &reasoning, list);
    EXPECT_EQ(list.rows, (std::vector<ThinkingLevel>{ThinkingLevel::XHigh, ThinkingLevel::Max}));
    // A selection of 3 would point past the single row that "med" leaves, and it is expected back
    // at 0.
    list.selected = 3;
    editorSetText(editor, "med");
    listThinkingLevelCompletions(editor, &reasoning, list);
    EXPECT_EQ(list.rows, (std::vector<ThinkingLevel>{ThinkingLevel::Medium}));
    EXPECT_EQ(list.selected, 0u);
}

} // namespace
} // namespace vesk
