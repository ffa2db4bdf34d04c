// "/settings" wired into the interactive program: the menu over the real configuration record,
// each change reaching the running program at once and settings.json, and the sub-menus.
#include "interactive/commands/settings_commands.h"

#include <gtest/gtest.h>

#include "app/settings.h"
#include "app/setting_table.h"
#include "app/settings_menu_values.h"
#include "interactive/commands/slash_commands.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_fixture.h"
#include "interactive/key_dispatch.h"
#include "interactive/prompt_run.h"
#include "models/provider.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "views/screen.h"

namespace vesk {
namespace {

// Fixture for driving the live settings menu. It owns a temp directory used as the agent
// directory, a real Settings record, and the autoResize flag that applySettingToProgram writes.
// The constructor takes the loop-thread role and the destructor releases it, so each test body may
// call loop-only helpers.
struct SCOPED_CAPABILITY SettingsFixture : test::InteractiveFixture {
    test::TempDir dir;
    Settings settings;
    std::atomic<bool> autoResize{true};

    SettingsFixture() ACQUIRE(ia.app.loopThread) {
        // settings.json is saved under agentDir, so pointing it at the temp directory is what lets
        // file() and the reread at the end find what each change wrote.
        settings.agentDir = dir.path();
        Model model;
        model.provider = "p";
        model.id = "m";
        model.name = "M";
        // A single reasoning model with a level gives the per-model sub-menu one row to work on.
        // The view gets its own copy of the list so both sides show the same model.
        model.reasoning = true;
        model.thinkingLevel = ThinkingLevel::Medium;
        settings.models = {model};
        ViewSettings view;
        view.models = settings.models;
        ia.app.view.settings = view;
        // The menu reads and writes this fixture's Settings through a pointer, so every change
        // lands in `settings`, which is what gets saved and reread.
        ia.settings.menuValues = std::make_shared<SettingsRecordMenuValues>(&settings);
        // Runs after each menu change with the changed id and pushes that one setting into the
        // running program: agent atomics, view state and the autoResize flag.
        ia.settings.applyMenuSetting = [this](SettingId id) REQUIRES(ia.app.loopThread) {
            applySettingToProgram(ia, settings, &autoResize, id);
        };
        ia.agentDir = dir.path();
        // Starts true so that the first case's toggle shows up as false.
        agent.autoCompaction = true;
    }
    void press(KeyEvent key) REQUIRES(ia.app.loopThread) {
        // A plain key event carries no paste text.
        LoopEvent event{key, {}};
        EXPECT_TRUE(dispatchEvent(ia, event));
    }
    void type(std::string_view text) REQUIRES(ia.app.loopThread) {
        for (char c : text)
            press(KeyEvent::key(c));
    }
    void open() REQUIRES(ia.app.loopThread) {
        // /settings must not ask to quit, and the overlay must be the settings menu, or the test
        // stops here.
        EXPECT_FALSE(runSlashCommand(ia, "/settings"));
        ASSERT_EQ(ia.app.overlay.overlayKind, OverlayKind::Settings);
    }
    // Filters by the word, changes the first row left, and clears the filter again.
    void change(std::string_view filter) REQUIRES(ia.app.loopThread) {
        // Enter acts on the first row the filter leaves. One Backspace per typed byte then empties
        // the filter, so the next case's word does not get appended to this one.
        type(filter);
        press(KeyEvent::of(KeyCode::Enter));
        for (size_t i = 0; i < filter.size(); ++i)
            press(KeyEvent::of(KeyCode::Backspace));
    }
    std::string frame() REQUIRES(ia.app.loopThread) {
        std::string all;
        // The composed rows are joined with line feeds so one find() can search the whole visible
        // menu.
        for (const std::string& row : composeScreen(ia.app).rows)
            all.append(row).append("\n");
        return all;
    }
    // A missing or unreadable file yields "<missing>", so a failed assertion prints something
    // readable.
    std::string file() { return readFile(dir.path() + "/settings.json").value_or("<missing>"); }
    ~SettingsFixture() RELEASE() {}
};

TEST(SettingsCommand, EachChangeReachesTheRunningProgramAndTheFile) {
    SettingsFixture t;
    // Starts nonzero so that the HTTP row's change to 0 is visible both in the agent and in the
    // reread file.
    t.settings.httpIdleTimeoutMs = 600000;
    t.open();
    const std::string shown = t.frame();
    EXPECT_NE(shown.find("Auto-compact"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Automatically compact context when it gets too large"),
              std::string::npos);

    // Pairs a filter word with a check on live program state that runs right after change() has
    // applied that row.
    struct Case {
        std::string_view filter;
        std::function<bool()> applied;
    };
    // The cases run in this order on one open menu, so the changes add up. Each check only looks
    // at its own setting.
    const Case cases[] = {
        {"Auto-compact",
         [&] {
             return !t.agent.autoCompaction.load();
         }},
        {"Block",
         [&] {
             return t.agent.blockImages.load();
         }},
        {"Auto-resize",
         [&] {
             return !t.autoResize.load();
         }},
        {"Steering",
         [&] {
             return t.agent.steeringMode.load() == QueueMode::All;
         }},
        {"HTTP",
         [&] {
             // The one HTTP row zeroes both the idle and the data timeouts.
             return t.agent.httpTimeouts.idleMs.load() == 0 &&
                    t.agent.httpTimeouts.dataMs.load() == 0;
         }},
        {"Hide",
         [&]() REQUIRES(t.ia.app.loopThread) {
             return t.ia.app.view.hideThinking;
         }},
        {"Double-escape",
         [&] {
             return t.ia.settings.doubleEscape == DoubleEscapeTarget::Fork;
         }},
        {"wheel",
         [&] {
             return t.ia.settings.wheelScrollLines == std::optional<uint32_t>(1);
         }},
        {"Editor",
         [&]() REQUIRES(t.ia.app.loopThread) {
             return t.ia.app.view.settings->editorPaddingX == 1;
         }},
        {"Theme",
         [&]() REQUIRES(t.ia.app.loopThread) {
             return t.ia.app.view.theme.currentName == "light";
         }},
        {"Tree filter",
         [&] {
             return t.ia.settings.treeFilterMode != "default";
         }},
        {"copy on select",
         [&] {
             return !t.ia.settings.copyOnSelect;
         }},
        {"TUI",
         [&]() REQUIRES(t.ia.app.loopThread) {
             return t.ia.app.terminal.regularLayout && t.ia.console.regularLayout();
         }},
    };
    for (const Case& c : cases) {
        t.change(c.filter);
        EXPECT_TRUE(c.applied()) << c.filter;
    }
    // The menu stays open through every change, and a successful save adds no note to the
    // transcript.
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Settings);
    EXPECT_TRUE(t.transcript().empty());
    // Everything above is in settings.json.
    Settings reread;
    // A fresh Settings is filled only from the file, so each check below proves the value was
    // written rather than kept in memory.
    ASSERT_TRUE(applySettingsFile(reread, t.dir.path() + "/settings.json")) << t.file();
    EXPECT_FALSE(reread.compaction.enabled);
    EXPECT_TRUE(reread.images.blockImages);
    EXPECT_FALSE(reread.images.autoResize);
    EXPECT_EQ(reread.httpIdleTimeoutMs, 0u);
    EXPECT_EQ(reread.doubleEscapeAction, DoubleEscapeAction::Fork);
    EXPECT_EQ(reread.fullscreenWheelScrollLines, std::optional<uint32_t>(1));
    EXPECT_EQ(reread.theme, std::optional<std::string>("light"));
    EXPECT_EQ(reread.tuiMode, TuiMode::Regular);

    // Escape on the main list closes the menu entirely.
    t.press(KeyEvent::of(KeyCode::Escape));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
}

// A paste into the menu's filter filters at once, as typing does, its line breaks gone.
TEST(SettingsCommand, APastedFilterFiltersAtOnce) {
    SettingsFixture t;
    t.open();
    // The pasted text has CR LF on both sides. Only "Block" must reach the filter.
    LoopEvent paste{KeyEvent::of(KeyCode::Paste), "\r\nBlock\r\n"};
    EXPECT_TRUE(dispatchEvent(t.ia, paste));
    EXPECT_EQ(t.editorText(), "Block");
    // No Backspace is needed here: Enter acts on the filtered row straight away.
    t.press(KeyEvent::of(KeyCode::Enter));
    EXPECT_TRUE(t.agent.blockImages.load());
}

TEST(SettingsCommand, AFailedSaveIsReportedAndTheValueStaysForTheSession) {
    SettingsFixture t;
    // The agent directory is a file: settings.json cannot be written.
    ASSERT_TRUE(writeFileAtomic(t.dir.path() + "/agent", "x"));
    t.settings.agentDir = t.dir.path() + "/agent";
    t.open();
    t.change("Block");
    // The change still reaches the running program even though the save failed. The failure shows
    // up as the last note.
    EXPECT_TRUE(t.agent.blockImages.load());
    ASSERT_FALSE(t.transcript().empty());
    EXPECT_TRUE(t.transcript().back().starts_with("settings save failed: "))
        << t.transcript().back();
}

TEST(SettingsCommand, PerModelLevelsReachTheAgentAndTheViews) {
    SettingsFixture t;
    // Selects model 0 so that the per-model row concerns the active model, whose level the agent
    // then takes.
    ASSERT_TRUE(switchModelByIndex(t.ia, 0));
    t.open();
    t.type("model");
    t.press(KeyEvent::of(KeyCode::Enter)); // opens the per-model sub-menu
    // A model with no saved level shows "default" in the sub-menu.
    EXPECT_NE(t.frame().find("default"), std::string::npos);
    t.press(KeyEvent::of(KeyCode::Enter)); // none -> off
    t.press(KeyEvent::of(KeyCode::Enter)); // off -> low
    EXPECT_EQ(agentSelection(t.agent).thinkingLevel, ThinkingLevel::Low);
    // The saved level is written both to the record and to the view's copy of the models.
    EXPECT_EQ(t.settings.models[0].savedThinkingLevel, std::optional(ThinkingLevel::Low));
    EXPECT_EQ(t.ia.app.view.settings->models[0].savedThinkingLevel,
              std::optional(ThinkingLevel::Low));
    t.press(KeyEvent::of(KeyCode::Escape)); // back to the main list
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Settings);
    t.type("model");
    // Back on the main list, the model row sums up how many models have a saved level.
    EXPECT_NE(t.frame().find("1 configured"), std::string::npos) << t.frame();
}

} // namespace
} // namespace vesk
