// The command table: the completion drop-down and /help show exactly its commands, a command runs
// by its id, and a key runs the command bound to it.
#include "widgets/overlays/command_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "interactive/commands/hotkeys.h"
#include "interactive/commands/key_commands.h"
#include "interactive/commands/slash_commands.h"
#include "interactive/interactive_fixture.h"
#include "interactive/key_dispatch.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

// Marked with Clang's thread-safety annotations as holding ia.app.loopThread from construction to
// destruction, so each test body may call members that REQUIRE the loop thread, as the loop itself
// would.
struct SCOPED_CAPABILITY CommandFixture : test::InteractiveFixture {
    CommandFixture() ACQUIRE(ia.app.loopThread) {}
    ~CommandFixture() RELEASE() {}
    // Gives an empty string when nothing was noted, so a case that expects no note can compare
    // against "" rather than checking for an empty transcript.
    std::string lastNote() REQUIRES(ia.app.loopThread) {
        const auto notes = transcript();
        return notes.empty() ? std::string() : notes.back();
    }
};

// The expected drop-down rows and /help lines are built straight from commandTable(), so adding a
// table entry changes both expectations without editing this test.
TEST(CommandTable, TheDropDownAndHelpShowExactlyTheTablesCommands) {
    std::map<std::string, std::string> offered; // word -> description
    std::set<std::string> helpLines;
    for (const CommandEntry& e : commandTable()) {
        // An entry whose offeredWord() is empty stays out of the drop-down, and one with an empty
        // helpUsage stays out of /help.
        if (!e.offeredWord().empty())
            offered.emplace(e.offeredWord(), e.description);
        // Each help line pads its usage to 15 columns: a 5-character usage such as "/help" gets 10
        // spaces before its text.
        if (!e.helpUsage.empty())
            helpLines.insert("  " + std::string(e.helpUsage) +
                             std::string(15 - e.helpUsage.size(), ' ') + std::string(e.helpText));
    }

    CommandFixture t;
    // A lone "/" offers every offered command, so the rows shown must equal the whole offered map.
    editorSetText(t.ia.app.editor, "/");
    updateCompletions(t.ia);
    std::map<std::string, std::string> shown;
    for (const SelectorRow& row : t.ia.app.overlay.selectorRows) {
        shown.emplace(row.label, row.detail);
        // Each row's label must find its table entry, and commandTakesArgument must agree with
        // that entry's takesArgument flag.
        EXPECT_EQ(commandTakesArgument(row.label), findCommand(row.label)->takesArgument);
    }
    EXPECT_EQ(shown, offered);
    // The map drops duplicate labels, so this size check fails if any command is shown twice.
    EXPECT_EQ(shown.size(), t.ia.app.overlay.selectorRows.size());

    ASSERT_EQ(runCommand(t.ia, CommandId::Help), CommandEnd::Done);
    const std::string help = t.lastNote();
    ASSERT_TRUE(help.starts_with("Commands:\n"));
    std::set<std::string> listed;
    // The loop stops when start wraps to 0: find returns npos after the last line, and npos + 1
    // overflows to 0. For "Commands:\na\nb", start is 10 and "a" is taken; then start is 12 and
    // "b" is taken with substr up to the end.
    for (size_t start = help.find('\n') + 1; start != 0;) {
        const size_t end = help.find('\n', start);
        listed.insert(help.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(listed, helpLines);
}

// Lookup is exact on the word or the alias. The case change "/Exit", the prefix "/thinkin", the
// skill-like "/skill:x" and the slashless "exit" all find nothing.
TEST(CommandTable, EveryWordFindsItsCommandAndNothingElseDoes) {
    for (const CommandEntry& e : commandTable()) {
        for (std::string_view word : {e.word, e.alias})
            if (!word.empty())
                EXPECT_EQ(findCommand(word), &e) << word;
        // commandEntry(id) must return the table's own entry, not a copy.
        EXPECT_EQ(&commandEntry(e.id), &e);
    }
    for (std::string_view word : {"", "/", "/Exit", "/thinkin", "/skill:x", "exit"})
        EXPECT_EQ(findCommand(word), nullptr) << word;
}

TEST(CommandTable, CommandsRunByTheirId) {
    // The note every session-only command gives when the fixture runs without a session.
    const std::string noSession =
        "\x1b[90m(no session active \xe2\x80\x94 started with --no-session)\x1b[0m";
    struct Case {
        CommandId id;
        std::string_view argument;
        CommandEnd end;
        std::string note; // the last note afterwards
        OverlayKind overlay = OverlayKind::None;
    };
    // Think with an argument sets the level and notes it; without one it opens the ThinkingLevel
    // selector and leaves no note.
    const Case cases[] = {
        {CommandId::Exit, "", CommandEnd::Quit, ""},
        {CommandId::Share, "", CommandEnd::Done,
         "\x1b[90mshare is not available yet (needs a dovra/gist backend \xe2\x80\x94 "
         "planned)\x1b[0m"},
        {CommandId::Changelog, "", CommandEnd::Done,
         "vesk v" VESK_VERSION
         "\nchangelog: none published; the source tree's git log lists every change"},
        {CommandId::Think, "low", CommandEnd::Done, "Thinking level set to low"},
        {CommandId::Think, "", CommandEnd::Done, "", OverlayKind::ThinkingLevel},
        {CommandId::Themes, "", CommandEnd::Done, "", OverlayKind::Themes},
        {CommandId::Settings, "", CommandEnd::Done, "no config loaded"},
        {CommandId::Copy, "", CommandEnd::Done, "\x1b[90m(no assistant message to copy)\x1b[0m"},
        // A command that needs a session says so, by id as by word.
        {CommandId::Tree, "", CommandEnd::Done, noSession},
        {CommandId::Name, "x", CommandEnd::Done, noSession},
        {CommandId::Compact, "", CommandEnd::Done, noSession},
    };
    // A fresh fixture for each case keeps notes, overlays and agent state from carrying over
    // between commands.
    for (const Case& c : cases) {
        CommandFixture t;
        const std::string_view word = commandEntry(c.id).word;
        EXPECT_EQ(runCommand(t.ia, c.id, c.argument), c.end) << word;
        EXPECT_EQ(t.lastNote(), c.note) << word;
        EXPECT_EQ(t.ia.app.overlay.overlayKind, c.overlay) << word;
    }
}

// Each case seeds the editor, runs the command by id, then compares the editor text, the last note
// and, where given, a predicate on the app.
TEST(CommandTable, KeyCommandsRunByTheirId) {
    struct Case {
        CommandId id;
        std::string_view editor; // the editor's text before
        std::string_view argument;
        CommandEnd end;
        std::string_view editorAfter;
        std::string note; // the last note afterwards
        bool (*check)(const InteractiveApp&) = nullptr;
    };
    const Case cases[] = {
        {CommandId::ClearOrExit, "draft", "", CommandEnd::Done, "", ""},
        // On an empty editor the first press asks for a second.
        {CommandId::ClearOrExit, "", "", CommandEnd::Done, "", "",
         [](const InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
             // ClearOrExit on an empty editor neither quits nor notes; it only sets the transient
             // status asking for a second press.
             return ia.app.status.transientStatus.text == kPressAgainToExitNote;
         }},
        {CommandId::ExitIfEmpty, "draft", "", CommandEnd::Done, "draft", ""},
        {CommandId::ExitIfEmpty, "", "", CommandEnd::Quit, "", ""},
        {CommandId::Paste, "a", "pasted\ntext", CommandEnd::Done, "apasted\ntext", ""},
        {CommandId::ToggleThinking, "", "", CommandEnd::Done, "", "",
         [](const InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
             return ia.app.view.hideThinking;
         }},
        {CommandId::ToggleTools, "", "", CommandEnd::Done, "", "",
         [](const InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
             return ia.app.view.toolsExpanded;
         }},
        {CommandId::Search, "", "", CommandEnd::Done, "", "",
         [](const InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
             return ia.app.navigation.search.isOpen;
         }},
        {CommandId::SaveThinkingDefault, "", "", CommandEnd::Done, "",
         "\x1b[90mCould not save the default thinking level\x1b[0m"},
        {CommandId::CycleThinking, "", "", CommandEnd::Done, "", "",
         [](const InteractiveApp& ia) {
             return agentSelection(*ia.app.agent).thinkingLevel != ThinkingLevel::Off;
         }},
    };
    for (const Case& c : cases) {
        CommandFixture t;
        // Every case starts at thinking level Off, which gives CycleThinking's check a known
        // starting point.
        setAgentThinkingLevel(t.agent, ThinkingLevel::Off);
        editorSetText(t.ia.app.editor, c.editor);
        EXPECT_EQ(runCommand(t.ia, c.id, c.argument), c.end) << static_cast<int>(c.id);
        EXPECT_EQ(t.editorText(), c.editorAfter) << static_cast<int>(c.id);
        EXPECT_EQ(t.lastNote(), c.note) << static_cast<int>(c.id);
        if (c.check)
            EXPECT_TRUE(c.check(t.ia)) << static_cast<int>(c.id);
    }
}

TEST(CommandTable, AKeyRunsTheFirstCommandBoundToItWhereItsScopeAllows) {
    KeyBindings keys = buildDefaultKeyBindings();
    // With the defaults every command's first key finds that command when nothing is open (the
    // half-page and line scrolls have none until one is given).
    for (const CommandEntry& e : commandTable()) {
        // slots(action)[0] is an action's first key. Actions with no key, such as the half-page
        // and line scrolls by default, are skipped.
        if (e.key && keys.slots(*e.key)[0])
            EXPECT_EQ(findKeyCommand(keys, *keys.slots(*e.key)[0], OverlayKind::None), &e)
                << keyActionName(*e.key);
    }
    const KeyEvent paste = KeyEvent::of(KeyCode::Paste);
    // Paste still resolves while the Settings list is open.
    EXPECT_EQ(findKeyCommand(keys, paste, OverlayKind::Settings)->id, CommandId::Paste);

    const KeyEvent ctrlT = KeyEvent::key('t', true);
    const KeyEvent ctrlO = KeyEvent::key('o', true);
    const KeyEvent ctrlG = KeyEvent::key('g', true);
    const KeyEvent pageUp = KeyEvent::of(KeyCode::PageUp);
    struct Case {
        KeyEvent key;
        OverlayKind open;
        std::optional<CommandId> runs;
    };
    // The overlay decides: Settings keeps Ctrl+O for itself, and the slash drop-down keeps PageUp
    // for its own paging. ApiKeyInput blocks Ctrl+G, while LoginProviders lets it through.
    const Case cases[] = {
        {ctrlO, OverlayKind::Settings, std::nullopt}, // the list's own keys win
        {ctrlO, OverlayKind::SlashCommands, CommandId::ToggleTools},
        {ctrlT, OverlayKind::Models, CommandId::ToggleThinking},
        {pageUp, OverlayKind::SlashCommands, std::nullopt}, // the drop-down pages itself
        {pageUp, OverlayKind::None, CommandId::ScrollPageUp},
        {ctrlG, OverlayKind::ApiKeyInput, std::nullopt},
        {ctrlG, OverlayKind::LoginProviders, CommandId::ExternalEditor},
    };
    for (const Case& c : cases) {
        const CommandEntry* found = findKeyCommand(keys, c.key, c.open);
        // A missing command becomes nullopt, so "no command" and "which command" are checked in
        // one comparison.
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.runs)
            << keyName(c.key) << " in " << static_cast<int>(c.open);
    }

    // A key bound to two commands runs the first; where its scope stands aside, the second.
    addKeyBinding(keys, KeyAction::ToggleTools, ctrlT);
    // With Ctrl+T now bound to both ToggleTools and ToggleThinking, ToggleTools wins when nothing
    // is open.
    EXPECT_EQ(findKeyCommand(keys, ctrlT, OverlayKind::None)->id, CommandId::ToggleTools);
    // Under Settings, ToggleTools' scope steps aside, as the Ctrl+O case above shows, so the
    // lookup falls through to ToggleThinking.
    EXPECT_EQ(findKeyCommand(keys, ctrlT, OverlayKind::Settings)->id, CommandId::ToggleThinking);
}

// The scroll actions that have no key by default move the transcript once given one.
TEST(CommandTable, BoundHalfPageAndLineKeysScrollTheTranscript) {
    CommandFixture t;
    t.ia.keyBindings = buildDefaultKeyBindings();
    const KeyEvent altU = KeyEvent::key('u', false, true);
    const KeyEvent altD = KeyEvent::key('d', false, true);
    const KeyEvent altK = KeyEvent::key('k', false, true);
    const KeyEvent altJ = KeyEvent::key('j', false, true);
    addKeyBinding(t.ia.keyBindings, KeyAction::ScrollHalfPageUp, altU);
    addKeyBinding(t.ia.keyBindings, KeyAction::ScrollHalfPageDown, altD);
    addKeyBinding(t.ia.keyBindings, KeyAction::ScrollLineUp, altK);
    addKeyBinding(t.ia.keyBindings, KeyAction::ScrollLineDown, altJ);
    // Per the comment, 24 window rows give a 20-row page, so a half page is 10 rows. Offset 80 of
    // 100 total with 20 visible is the last page.
    t.ia.app.render.windowRows = 24; // a page of 20 rows
    ScrollState& scroll = t.ia.app.navigation.scroll;
    scroll.total = 100;
    scroll.visible = 20;
    scroll.offset = 80;
    scroll.following = false;
    struct Step {
        KeyEvent key;
        uint64_t offset;
    };
    // Trace from offset 80: Alt+U goes up half a page to 70, Alt+K one line to 69, Alt+U to 59,
    // Alt+D back down to 69, and Alt+J to 70.
    for (const Step& s :
         {Step{altU, 70}, Step{altK, 69}, Step{altU, 59}, Step{altD, 69}, Step{altJ, 70}}) {
        LoopEvent event{s.key, {}};
        EXPECT_TRUE(dispatchEvent(t.ia, event));
        EXPECT_EQ(scroll.offset, s.offset) << keyName(s.key);
    }
}

// dispatchEvent returns true while the loop should keep going; only the final empty-editor Ctrl+D
// returns false.
TEST(CommandTable, TheIdleDispatchRunsKeyCommandsAndTheModelKeyAsTyped) {
    CommandFixture t;
    LoopEvent toggle{KeyEvent::key('t', true), {}};
    EXPECT_TRUE(dispatchEvent(t.ia, toggle));
    EXPECT_TRUE(t.ia.app.view.hideThinking);
    // A Paste event carries its text in the event's second field, and that text goes into the
    // editor.
    LoopEvent paste{KeyEvent::of(KeyCode::Paste), "some text"};
    EXPECT_TRUE(dispatchEvent(t.ia, paste));
    EXPECT_EQ(t.editorText(), "some text");
    // Ctrl+L runs "/model" as if typed: the selector, or a template of that name.
    LoopEvent select{KeyEvent::key('l', true), {}};
    EXPECT_TRUE(dispatchEvent(t.ia, select));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Models);
    // A second fixture, whose agent dir holds prompts/model.md, shows Ctrl+L expanding that
    // template as a prompt instead of opening the selector.
    CommandFixture u;
    test::TempDir dir;
    u.ia.agentDir = dir.path();
    ASSERT_TRUE(makePath(dir.path() + "/prompts"));
    ASSERT_TRUE(writeFileAtomic(dir.path() + "/prompts/model.md", "pick a model for me"));
    EXPECT_TRUE(dispatchEvent(u.ia, select));
    // serveRun runs the queued prompt. The template's text then shows up in the second-to-last
    // note, and no overlay opens.
    u.serveRun();
    EXPECT_EQ(u.ia.app.overlay.overlayKind, OverlayKind::None);
    const auto notes = u.transcript();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_NE(notes[notes.size() - 2].find("pick a model for me"), std::string::npos);

    // The selector's list stands aside Ctrl+D's exit; with nothing open an empty editor ends.
    LoopEvent exit{KeyEvent::key('d', true), {}};
    // Ctrl+D here goes to the Models selector still open on t, so the loop continues; once the
    // overlay is cleared, the same key returns false.
    EXPECT_TRUE(dispatchEvent(t.ia, exit));
    t.ia.app.overlay.overlayKind = OverlayKind::None;
    EXPECT_FALSE(dispatchEvent(t.ia, exit));
}

} // namespace
} // namespace vesk
