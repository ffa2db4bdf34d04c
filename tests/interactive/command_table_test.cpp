// The command table: the completion drop-down and /help show exactly its commands, a command runs
// by its id, and the rules of a run follow the table for every word.
#include "widgets/overlays/command_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "interactive/commands/compaction_commands.h"
#include "interactive/commands/slash_commands.h"
#include "interactive/interactive_fixture.h"
#include "interactive/prompt_run.h"

namespace vesk {
namespace {

struct CommandFixture : test::InteractiveFixture {
    CommandFixture() { installCommandHooks(ia); }
    std::string lastNote() {
        const auto notes = transcript();
        return notes.empty() ? std::string() : notes.back();
    }
};

TEST(CommandTable, TheDropDownAndHelpShowExactlyTheTablesCommands) {
    std::map<std::string, std::string> offered; // word -> description
    std::set<std::string> helpLines;
    for (const CommandEntry& e : commandTable()) {
        if (!e.offeredWord().empty())
            offered.emplace(e.offeredWord(), e.description);
        if (!e.helpUsage.empty())
            helpLines.insert("  " + std::string(e.helpUsage) +
                             std::string(15 - e.helpUsage.size(), ' ') + std::string(e.helpText));
    }

    CommandFixture t;
    editorSetText(t.ia.app.editor, "/");
    updateCompletions(t.ia);
    std::map<std::string, std::string> shown;
    for (const SelectorRow& row : t.ia.app.overlay.selectorRows) {
        shown.emplace(row.label, row.detail);
        EXPECT_EQ(commandTakesArgument(row.label), findCommand(row.label)->takesArgument);
    }
    EXPECT_EQ(shown, offered);
    EXPECT_EQ(shown.size(), t.ia.app.overlay.selectorRows.size());

    ASSERT_EQ(runCommand(t.ia, CommandId::Help), CommandEnd::Render);
    const std::string help = t.lastNote();
    ASSERT_TRUE(help.starts_with("Commands:\n"));
    std::set<std::string> listed;
    for (size_t start = help.find('\n') + 1; start != 0;) {
        const size_t end = help.find('\n', start);
        listed.insert(help.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(listed, helpLines);
}

TEST(CommandTable, EveryWordFindsItsCommandAndNothingElseDoes) {
    for (const CommandEntry& e : commandTable()) {
        EXPECT_EQ(findCommand(e.word), &e) << e.word;
        if (!e.alias.empty())
            EXPECT_EQ(findCommand(e.alias), &e) << e.alias;
        EXPECT_EQ(&commandEntry(e.id), &e);
    }
    for (std::string_view word : {"", "/", "/Exit", "/thinkin", "/skill:x", "exit"})
        EXPECT_EQ(findCommand(word), nullptr) << word;
}

TEST(CommandTable, CommandsRunByTheirId) {
    const std::string noSession =
        "\x1b[90m(no session active \xe2\x80\x94 started with --no-session)\x1b[0m";
    struct Case {
        CommandId id;
        std::string_view argument;
        CommandEnd end;
        std::string note; // the last note afterwards
        OverlayKind overlay = OverlayKind::None;
    };
    const Case cases[] = {
        {CommandId::Exit, "", CommandEnd::Quit, ""},
        {CommandId::Share, "", CommandEnd::Render,
         "\x1b[90mshare is not available yet (needs a dovra/gist backend \xe2\x80\x94 "
         "planned)\x1b[0m"},
        {CommandId::Changelog, "", CommandEnd::Render,
         "vesk v" VESK_VERSION "\nchangelog: https://vesk.dev/changelog"},
        {CommandId::Think, "low", CommandEnd::Render, "Thinking level set to low"},
        {CommandId::Think, "", CommandEnd::Done, "", OverlayKind::ThinkingLevel},
        {CommandId::Themes, "", CommandEnd::Done, "", OverlayKind::Themes},
        {CommandId::Settings, "", CommandEnd::Done, "no config loaded"},
        {CommandId::Copy, "", CommandEnd::Render, "\x1b[90m(no assistant message to copy)\x1b[0m"},
        // A command that needs a session says so, by id as by word.
        {CommandId::Tree, "", CommandEnd::Render, noSession},
        {CommandId::Name, "x", CommandEnd::Render, noSession},
        {CommandId::Compact, "", CommandEnd::Render, noSession},
    };
    for (const Case& c : cases) {
        CommandFixture t;
        const std::string_view word = commandEntry(c.id).word;
        EXPECT_EQ(runCommand(t.ia, c.id, c.argument), c.end) << word;
        EXPECT_EQ(t.lastNote(), c.note) << word;
        EXPECT_EQ(t.ia.app.overlay.overlayKind, c.overlay) << word;
    }
}

TEST(CommandTable, ARunAndACompactionLetThroughExactlyTheCommandsTheTableAllows) {
    for (const CommandEntry& e : commandTable()) {
        for (std::string_view word : {e.word, e.alias}) {
            if (word.empty())
                continue;
            CommandFixture running;
            (void)runBusySlashCommand(running.ia, std::string(word) + " low");
            const bool refused = running.lastNote() ==
                                 std::string(word) + ": press Esc to stop the current turn first";
            EXPECT_EQ(refused, !e.runsWhile(kWhileRunning)) << word;

            CommandFixture compacting;
            compacting.ia.app.compactionRunning = true;
            EXPECT_EQ(holdCommandDuringCompaction(compacting.ia, word),
                      !e.runsWhile(kWhileCompacting))
                << word;
        }
    }
}

} // namespace
} // namespace vesk
