/*
 * Tests the settings menu by driving it with key events, the same way the overlay would, against
 * fakes for its stored values and its host. The Menu fixture wires one state, editor, values and
 * host into a SettingsMenu and opens it, so each test starts with the settings overlay listing
 * every row. Keys go through settingsMenuHandleKey with the default bindings. Their effects land
 * in FakeValues (labels, save count, notice flags) and in FakeHost (applied settings, theme, agent
 * level, notes), and the tests check those.
 */
#include "widgets/settings/settings_menu.h"

#include <map>

#include <gtest/gtest.h>

namespace vesk {
namespace {

// A configuration of labels by row id, counting saves.
class FakeValues : public SettingsMenuValues {
public:
    bool isConfigured = true;
    std::map<SettingId, std::string> labels;
    bool warning = true;
    bool notices[4] = {false, false, false, false};
    std::vector<Model> modelList;
    std::vector<std::string> changedModels;
    int saves = 0;
    std::optional<Error> saveError;

    bool configured() const override { return isConfigured; }
    std::string valueLabel(SettingId id) const override {
        auto it = labels.find(id);
        // Unset ids read as "true", so a two-state row starts out true, and the first Enter on
        // Auto-compact therefore stores "false".
        return it == labels.end() ? "true" : it->second;
    }
    void storeValue(SettingId id, std::string_view label) override { labels[id] = label; }
    bool warningEnabled() const override { return warning; }
    void setWarningEnabled(bool on) override { warning = on; }
    // Indices must stay within 0..3, matching the four rows the Notices submenu shows.
    bool noticeEnabled(uint64_t i) const override { return notices[i]; }
    void setNoticeEnabled(uint64_t i, bool on) override { notices[i] = on; }
    std::vector<Model>& models() override { return modelList; }
    void modelThinkingLevelChanged(const Model& m) override { changedModels.push_back(m.id); }
    // Every attempt is counted, failed ones too, so saves shows how often the menu tried to
    // persist; setting saveError makes each attempt return that error.
    Result<void> save() override {
        ++saves;
        if (saveError)
            return fail(*saveError);
        return {};
    }
};

class FakeHost : public SettingsMenuHost {
public:
    std::vector<std::pair<SettingId, std::string>> applied;
    std::string theme = "dark";
    bool themeFails = false;
    std::optional<Model> current;
    std::optional<ThinkingLevel> agentLevel;
    std::vector<std::string> notes;

    void applySetting(SettingId id, std::string_view label) override {
        applied.emplace_back(id, label);
    }
    // Only a successful load changes theme, so after a failure currentThemeName still reports the
    // previous name.
    Result<void> loadTheme(std::string_view name) override {
        if (themeFails)
            return fail(Error::FileNotFound);
        theme = name;
        return {};
    }
    std::string currentThemeName() const override { return theme; }
    // Points into this fake's own optional, so it stays valid until current is reassigned.
    const Model* currentModel() const override { return current ? &*current : nullptr; }
    void setAgentThinkingLevel(ThinkingLevel level) override { agentLevel = level; }
    void addNote(std::string text) override { notes.push_back(std::move(text)); }
};

struct Menu {
    SettingsMenuState state;
    PromptEditor editor;
    FakeValues values;
    FakeHost host;
    OverlayLists lists;
    KeyBindings bindings = buildDefaultKeyBindings();
    // Declared last because members initialize in declaration order and the menu is built from
    // state, editor, values and host.
    SettingsMenu menu{state, editor, values, host};

    Menu() { openSettingsMenu(menu, lists); }
    void key(const KeyEvent& k) { settingsMenuHandleKey(menu, lists, bindings, k); }
    void typeText(std::string_view text) {
        // Space is sent as its own key code because the menu handles it as a key rather than as
        // filter text.
        for (char c : text)
            key(c == ' ' ? KeyEvent::of(KeyCode::Space) : KeyEvent::key(c));
    }
    std::vector<std::string> filteredLabels() {
        std::vector<std::string> out;
        // filtered holds indices into settingsMenuRows(), so mapping them back yields labels in
        // filtered order.
        for (uint64_t i : state.filtered)
            out.emplace_back(settingsMenuRows()[i].label);
        return out;
    }
    // Sets selected to a position within filtered, not a row index; an absent label leaves the
    // selection unchanged.
    void select(std::string_view label) {
        for (uint64_t k = 0; k < state.filtered.size(); ++k)
            if (settingsMenuRows()[state.filtered[k]].label == label)
                state.selected = k;
    }
};

using Labels = std::vector<std::string>;
const KeyEvent kEnter = KeyEvent::of(KeyCode::Enter);
const KeyEvent kEscape = KeyEvent::of(KeyCode::Escape);

TEST(SettingsMenu, TableHasThirtyThreeRowsInIdOrder) {
    ASSERT_EQ(settingsMenuRows().size(), 33u);
    EXPECT_EQ(settingsMenuRow(SettingId::EditorPadding).label, "Editor padding");
    EXPECT_EQ(settingsMenuRow(SettingId::Theme).label, "Theme");
}

TEST(SettingsMenu, FilterByLabelIgnoringCaseAndSurroundingSpaces) {
    Menu m;
    EXPECT_EQ(m.lists.overlayKind, OverlayKind::Settings);
    EXPECT_EQ(m.state.filtered.size(), 33u);
    // Matching ignores case, and the four hits keep table order.
    m.typeText("IMAGE");
    EXPECT_EQ(m.filteredLabels(),
              (Labels{"Show images", "Image width", "Auto-resize images", "Block images"}));
    // Backspace then 'e' restores the same filter text, so the same four rows return.
    m.key(KeyEvent::of(KeyCode::Backspace));
    m.key(KeyEvent::key('e'));
    EXPECT_EQ(m.filteredLabels().size(), 4u);
    m.typeText("zz");
    EXPECT_TRUE(m.state.filtered.empty());
    std::vector<std::string> lines;
    renderSettingsMenu(m.menu, 80, "<m>", {}, lines);
    EXPECT_EQ(lines[1], "  <m>No matching settings\x1b[0m");
    // A typed space acts as Enter, never as part of the filter; spaces set around the text are
    // trimmed.
    editorSetText(m.editor, "  theme ");
    // editorSetText bypasses key handling, so the filter has to be rerun by hand.
    filterSubmenuItems(m.menu);
    EXPECT_EQ(m.filteredLabels(), (Labels{"Theme"}));
}

TEST(SettingsMenu, EnterAndSpaceCycleValuesApplyAndSave) {
    Menu m;
    m.select("Auto-compact");
    // Each change is both applied to the host and saved, giving two saves and two applied entries
    // for two presses.
    m.key(kEnter);
    EXPECT_EQ(m.values.labels[SettingId::AutoCompact], "false");
    m.key(KeyEvent::of(KeyCode::Space));
    EXPECT_EQ(m.values.labels[SettingId::AutoCompact], "true");
    EXPECT_EQ(m.values.saves, 2);
    EXPECT_EQ(m.host.applied,
              (std::vector<std::pair<SettingId, std::string>>{{SettingId::AutoCompact, "false"},
                                                              {SettingId::AutoCompact, "true"}}));

    struct Case {
        SettingId id;
        std::string current;
        std::string next;
    };
    // Each case seeds the current label and checks one step of that row's cycle; the three
    // QuietStartup cases show the cycle true, header, false wrapping back to true.
    const Case cases[] = {
        {SettingId::HttpIdleTimeout, "5 min", "disabled"}, // 600000 ms shows "5 min"
        {SettingId::ImageWidth, "100", "60"}, // outside the vocabulary: the first value
        {SettingId::FullscreenWheelScrolling, "auto", "1"},
        {SettingId::QuietStartup, "true", "header"},
        {SettingId::QuietStartup, "header", "false"},
        {SettingId::QuietStartup, "false", "true"},
        {SettingId::DefaultProjectTrust, "Never trust", "Ask"},
    };
    for (const auto& c : cases) {
        m.values.labels[c.id] = c.current;
        ASSERT_TRUE(applySettingsMenuChoice(m.menu, settingsMenuRow(c.id)));
        // The streamed id names the row of a failing case.
        EXPECT_EQ(m.values.labels[c.id], c.next) << int(static_cast<uint8_t>(c.id));
    }
}

TEST(SettingsMenu, ThemeLoadsBeforeSavingAndFailuresAreNotes) {
    Menu m;
    m.host.theme = "solarized";
    // The Theme row reads its label from the host's current theme, not from the stored labels.
    EXPECT_EQ(settingValueLabel(m.menu, SettingId::Theme), "solarized");
    // Moving from "solarized" to "dark" loads the theme through the host, then saves once.
    ASSERT_TRUE(applySettingsMenuChoice(m.menu, settingsMenuRow(SettingId::Theme)));
    EXPECT_EQ(m.host.theme, "dark");
    EXPECT_EQ(m.values.saves, 1);

    m.host.themeFails = true;
    m.select("Theme");
    // When the load fails, no save happens and a note reports the row instead.
    m.key(kEnter);
    EXPECT_EQ(m.values.saves, 1);
    EXPECT_EQ(m.host.notes, (Labels{"Theme: not implemented yet"}));

    // A failing save adds a note carrying the error's name.
    m.values.saveError = Error::WriteFailed;
    m.select("Auto-compact");
    m.key(kEnter);
    EXPECT_EQ(m.host.notes.back(), "settings save failed: WriteFailed");

    // Unconfigured values turn the choice into a not-implemented note for the selected row.
    m.values.isConfigured = false;
    m.key(kEnter);
    EXPECT_EQ(m.host.notes.back(), "Auto-compact: not implemented yet");
}

TEST(SettingsMenu, SubmenusToggleAndEscapeReturns) {
    Menu m;
    m.select("Notices");
    // Enter on Notices opens a four-row submenu instead of cycling a value.
    m.key(kEnter);
    EXPECT_EQ(m.state.submenu, SettingsSubmenu::Notices);
    EXPECT_EQ(m.state.filtered.size(), 4u);
    // Down moves to the second notice, index 1, which Enter then turns on.
    m.key(KeyEvent::of(KeyCode::Down));
    m.key(kEnter);
    EXPECT_TRUE(m.values.notices[1]);
    std::vector<std::string> lines;
    renderSettingsMenu(m.menu, 80, "<m>", {}, lines);
    EXPECT_EQ(lines[2],
              "\xe2\x86\x92 \x1b[38;2;167;152;215mCache warming\x1b[0m     <m>true\x1b[0m");
    // The first Escape only leaves the submenu; the overlay stays open.
    m.key(kEscape);
    EXPECT_EQ(m.state.submenu, SettingsSubmenu::None);
    EXPECT_EQ(m.lists.overlayKind, OverlayKind::Settings);
    m.select("Warnings");
    m.key(kEnter);
    // The first Enter opens the Warnings submenu, and the second toggles warning off.
    m.key(kEnter);
    EXPECT_FALSE(m.values.warning);
    m.key(kEscape);
    // The first Escape leaves the submenu and the second closes the overlay; the two saves come
    // from the notice toggle and the warning toggle.
    m.key(kEscape);
    EXPECT_EQ(m.lists.overlayKind, OverlayKind::None);
    EXPECT_EQ(m.values.saves, 2);
}

TEST(SettingsMenu, PerModelLevelsCycleAndReachTheAgent) {
    Menu m;
    // Forty models are added, yet the submenu below lists 33, so the list holds fewer rows than
    // there are models.
    for (int i = 0; i < 40; ++i) {
        Model model;
        model.provider = "p";
        model.id = "m" + std::to_string(i);
        model.thinkingLevel = ThinkingLevel::High;
        m.values.modelList.push_back(model);
    }
    // The current model equals model 5, so opening the submenu selects position 5.
    m.host.current = m.values.modelList[5];
    // With no saved level on any model, the row reads "none".
    EXPECT_EQ(settingValueLabel(m.menu, SettingId::ModelThinking), "none");
    openSettingsSubmenu(m.menu, SettingsSubmenu::ModelThinking);
    EXPECT_EQ(m.state.filtered.size(), 33u);
    EXPECT_EQ(m.state.selected, 5u);
    // Each Enter advances model 5's saved level through this order and ends with no saved level;
    // the agent gets the saved level, or the model's own High when none is saved.
    const std::vector<std::optional<ThinkingLevel>> cycle = {
        ThinkingLevel::Off,   ThinkingLevel::Low, ThinkingLevel::Medium, ThinkingLevel::High,
        ThinkingLevel::XHigh, ThinkingLevel::Max, std::nullopt};
    for (const auto& level : cycle) {
        m.key(kEnter);
        EXPECT_EQ(m.values.modelList[5].savedThinkingLevel, level);
        EXPECT_EQ(m.host.agentLevel, level.value_or(ThinkingLevel::High));
    }
    EXPECT_EQ(m.values.changedModels.size(), 7u);
    m.key(kEnter);
    // One more Enter saves Off again, so exactly one model counts as configured.
    EXPECT_EQ(settingValueLabel(m.menu, SettingId::ModelThinking), "1 configured");
}

TEST(SettingsMenu, WindowPositionAndDescription) {
    Menu m;
    // "e" matches more than ten rows, more than the window shows at once.
    m.typeText("e");
    ASSERT_GT(m.state.filtered.size(), 10u);
    m.state.selected = m.state.filtered.size() - 1;
    std::vector<std::string> lines;
    renderSettingsMenu(m.menu, 80, "<m>", {}, lines);
    const uint64_t n = m.state.filtered.size();
    EXPECT_EQ(lines[11], "  <m>(" + std::to_string(n) + "/" + std::to_string(n) + ")\x1b[0m");
    EXPECT_TRUE(lines[10].starts_with("\xe2\x86\x92 "));
    EXPECT_EQ(lines.back(),
              "  <m>Type to search \xc2\xb7 Enter/Space to change \xc2\xb7 Esc to cancel\x1b[0m");
}

TEST(SettingsMenu, DescriptionWrapping) {
    const AmbiguousWidths w;
    // Runs of spaces separate words and the ends are trimmed, so "one two" fits within width 15
    // and "three" wraps.
    EXPECT_EQ(wrapDescriptionText("  one two   three ", 15, w), (Labels{"one two", "three"}));
    // A word wider than the width stays whole on its own line.
    EXPECT_EQ(wrapDescriptionText("abcdefghijkl x", 10, w), (Labels{"abcdefghijkl", "x"}));
    EXPECT_TRUE(wrapDescriptionText("   ", 80, w).empty());
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "word ";
    // Twenty words would need more lines than allowed, so the result is cut to
    // kDescriptionLineLimit lines.
    EXPECT_EQ(wrapDescriptionText(many, 10, w).size(), kDescriptionLineLimit);
    // Even though "a b" is three columns at width 3, it splits, so a joined line has to be
    // narrower than the width.
    EXPECT_EQ(wrapDescriptionText("a b", 3, w), (Labels{"a", "b"}));
}

} // namespace
} // namespace vesk
