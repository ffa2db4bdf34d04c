// "/themes" and "/scoped-models" driven by their keys: the rows they list, what Enter applies and
// saves, and the notes.
#include "interactive/commands/theme_commands.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "app/settings.h"
#include "app/settings_menu_values.h"
#include "interactive/commands/slash_commands.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_fixture.h"
#include "interactive/key_dispatch.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "views/screen.h"

namespace vesk {
namespace {

// Builds a temporary agent directory whose themes folder holds one valid theme, one file that is
// not valid JSON and one file without the .json ending. The settings menu values point at the
// fixture's own Settings record, so a saved choice lands in settings.json in that directory.
struct SCOPED_CAPABILITY ThemeFixture : test::InteractiveFixture {
    test::TempDir dir;
    Settings settings;

    ThemeFixture() ACQUIRE(ia.app.loopThread) {
        settings.agentDir = dir.path();
        ia.agentDir = dir.path();
        // The menu values hold a pointer to `settings`, so that member must live as long as the
        // fixture, which it does because it is declared before the constructor body runs.
        ia.settings.menuValues = std::make_shared<SettingsRecordMenuValues>(&settings);
        std::filesystem::create_directories(dir.path() + "/themes");
        EXPECT_TRUE(writeFileAtomic(dir.path() + "/themes/ocean.json",
                                    R"({"name":"ocean","colors":{"text":"#0000ff"}})"));
        EXPECT_TRUE(writeFileAtomic(dir.path() + "/themes/broken.json", "{"));
        EXPECT_TRUE(writeFileAtomic(dir.path() + "/themes/notes.txt", "not a theme"));
    }
    ~ThemeFixture() RELEASE() {}
    // Sends one key through the normal event dispatch; a false result would mean the app asked to
    // quit, so every key in these tests must keep it running.
    void press(KeyEvent key) REQUIRES(ia.app.loopThread) {
        LoopEvent event{key, {}};
        EXPECT_TRUE(dispatchEvent(ia, event));
    }
    // Sends one plain key per character with no modifiers, so the selector's filter receives the
    // text exactly as typed.
    void type(std::string_view text) REQUIRES(ia.app.loopThread) {
        for (char c : text)
            press(KeyEvent::key(c));
    }
    // Maps the filtered indices back to theme names. The first two rows, the built-ins, are kept
    // in place and only the rest are sorted, so the expected order does not depend on the folder.
    std::vector<std::string> shownNames() REQUIRES(ia.app.loopThread) {
        std::vector<std::string> names;
        for (uint64_t i : ia.app.overlay.selectors.themes.filtered)
            names.push_back(ia.app.overlay.selectors.themes.names[i]);
        std::sort(names.begin() + 2, names.end()); // files come in the folder's order
        return names;
    }
    // Joins the composed screen rows with newlines, so a test can search the whole visible frame
    // for a name.
    std::string frame() REQUIRES(ia.app.loopThread) {
        std::string all;
        for (const std::string& row : composeScreen(ia.app).rows)
            all.append(row).append("\n");
        return all;
    }
    // Returns "<missing>" when settings.json was never written, so a later find fails plainly
    // instead of the read failing.
    std::string file() { return readFile(dir.path() + "/settings.json").value_or("<missing>"); }
};

// The list holds the .json file that does not parse but not notes.txt, so files are listed by
// their ending and parsed only when chosen.
TEST(ThemesCommand, ListsBuiltInsAndThemeFilesThenAppliesAndSavesTheChoice) {
    ThemeFixture t;
    EXPECT_FALSE(runSlashCommand(t.ia, "/themes"));
    ASSERT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::Themes);
    EXPECT_EQ(t.shownNames(), (std::vector<std::string>{"dark", "light", "broken", "ocean"}));
    EXPECT_EQ(t.ia.app.overlay.selectors.themes.selected, 0u); // "dark" is in use
    EXPECT_NE(t.frame().find("ocean"), std::string::npos);

    // Uppercase "OCE" still leaves only "ocean", so the filter ignores case.
    t.type("OCE");
    ASSERT_EQ(t.ia.app.overlay.selectors.themes.filtered.size(), 1u);
    t.press(KeyEvent::of(KeyCode::Enter));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
    EXPECT_EQ(t.editorText(), "");
    EXPECT_EQ(t.ia.app.view.theme.currentName, "ocean");
    // The confirmation is a note wrapped in a grey colour escape and its reset.
    EXPECT_EQ(t.transcript().back(), "\x1b[90mTheme set to ocean\x1b[0m");
    EXPECT_NE(t.file().find(R"("theme":"ocean")"), std::string::npos) << t.file();

    // Opened again, the theme in use is selected; a broken file is reported and changes nothing.
    EXPECT_FALSE(runSlashCommand(t.ia, "/themes"));
    const auto& picker = t.ia.app.overlay.selectors.themes;
    EXPECT_EQ(picker.names[picker.filtered[picker.selected]], "ocean");
    // The picker opens with an empty filter, so "broken" narrows the list to that file alone.
    t.type("broken");
    t.press(KeyEvent::of(KeyCode::Enter));
    EXPECT_EQ(t.transcript().back(), "theme load failed: broken");
    EXPECT_EQ(t.ia.app.view.theme.currentName, "ocean");
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
    EXPECT_NE(t.file().find(R"("theme":"ocean")"), std::string::npos);
}

// Escape and Ctrl+C are checked one after the other, each in a fresh fixture. Moving down first
// shows that changing the selection alone never applies a theme.
TEST(ThemesCommand, EscapeAndCtrlCCloseWithoutAChange) {
    for (KeyEvent key : {KeyEvent::of(KeyCode::Escape), KeyEvent::key('c', true)}) {
        ThemeFixture t;
        EXPECT_FALSE(runSlashCommand(t.ia, "/themes"));
        t.press(KeyEvent::of(KeyCode::Down));
        t.press(key);
        EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
        EXPECT_EQ(t.ia.app.view.theme.currentName, "dark");
        EXPECT_TRUE(t.transcript().empty());
    }
}

struct SCOPED_CAPABILITY ScopedFixture : test::InteractiveFixture {
    std::vector<Model> models;
    std::optional<std::vector<std::string>> enabled = std::vector<std::string>{"p/*"};
    std::optional<std::string> defaultProvider, defaultModel;
    int saves = 0;

    ScopedFixture() ACQUIRE(ia.app.loopThread) {
        for (const auto& [provider, id] :
             {std::pair{"p", "one"}, std::pair{"p", "two"}, std::pair{"q", "three"}}) {
            Model m;
            m.provider = provider;
            m.id = id;
            m.name = id;
            models.push_back(m);
        }
        ViewSettings view;
        view.models = models;
        ia.app.view.settings = view;
        ia.settings.models.emplace(
            ModelConfiguration{models, enabled, defaultProvider, defaultModel});
        ia.settings.save = [this]() -> Result<void> {
            ++saves;
            return {};
        };
    }
    void press(KeyEvent key) REQUIRES(ia.app.loopThread) {
        LoopEvent event{key, {}};
        EXPECT_TRUE(dispatchEvent(ia, event));
    }
    // Each row's label joined to its detail, which carries the check or cross mark and the words
    // enabled or disabled.
    std::vector<std::string> marks() REQUIRES(ia.app.loopThread) {
        std::vector<std::string> out;
        for (const SelectorRow& row : ia.app.overlay.selectorRows)
            out.push_back(row.label + " " + row.detail);
        return out;
    }
    ~ScopedFixture() RELEASE() {}
};

TEST(ScopedModelsCommand, TogglesInTheSessionAndSavesOnCtrlS) {
    {
        // With no settings present the command adds a note and opens no overlay.
        test::InteractiveFixture bare;
        bare.ia.settings.present = false;
        EXPECT_FALSE(runSlashCommand(bare.ia, "/scoped-models"));
        EXPECT_EQ(bare.transcript().back(), "no config loaded");
        EXPECT_EQ(bare.ia.app.overlay.overlayKind, OverlayKind::None);
    }
    ScopedFixture t;
    EXPECT_FALSE(runSlashCommand(t.ia, "/scoped-models"));
    ASSERT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::ScopedModels);
    EXPECT_EQ(t.marks(), (std::vector<std::string>{"one \xe2\x88\x9a enabled", "two \xe2\x88\x9a enabled",
                                                   "three \xc3\x97 disabled"}));
    // Two presses of Down move the selection from "one" to "three".
    t.press(KeyEvent::of(KeyCode::Down));
    t.press(KeyEvent::of(KeyCode::Down));
    t.press(KeyEvent::of(KeyCode::Enter)); // three joins the scope, for this session only
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::ScopedModels);
    EXPECT_EQ(t.marks().back(), "three \xe2\x88\x9a enabled");
    EXPECT_EQ(t.saves, 0);
    EXPECT_EQ(t.enabled, (std::vector<std::string>{"p/*"}));

    t.press(KeyEvent::key('s', true));
    EXPECT_EQ(t.saves, 1);
    EXPECT_EQ(t.enabled, (std::vector<std::string>{"p/one", "p/two", "q/three"}));
    EXPECT_EQ(t.transcript().back(), "\x1b[90mModel scope saved to settings\x1b[0m");
    t.press(KeyEvent::of(KeyCode::Escape));
    EXPECT_EQ(t.ia.app.overlay.overlayKind, OverlayKind::None);
}
} // namespace
} // namespace vesk
