/*
 * Tests how overlays size and draw their rows. overlayReservedRows predicts how many screen rows
 * an overlay takes for its kind, and appendFullOverlayRows together with appendListOverlaySection
 * must produce exactly that many. fill resets the overlay and gives it numbered selector and list
 * rows, after which a case may set facts that change a kind's layout. Further tests cover the
 * settings description and its submenu, the window and padding of the MCP server list, and how
 * editor rows are prefixed, indented or masked per EditorPresentation.
 */
#include <gtest/gtest.h>

#include "render/escapes.h"
#include "views/app_fixture.h"
#include "views/overlay_rows.h"
#include "views/view_text.h"

namespace vesk {
namespace {

using test::plain;

// Resets the whole overlay first, so rows, facts and selection from an earlier case never carry
// over. Selector rows are labelled /r0, /r1, … and list rows row0, row1, … with the detail d.
void fill(App& app, OverlayKind kind, uint64_t selectorRows, uint64_t overlayRows,
          uint64_t selected = 0) REQUIRES(app.loopThread) {
    app.overlay = {};
    app.overlay.overlayKind = kind;
    for (uint64_t i = 0; i < selectorRows; ++i)
        app.overlay.selectorRows.push_back({"/r" + std::to_string(i), "", {}, {}});
    for (uint64_t i = 0; i < overlayRows; ++i)
        app.overlay.overlayRows.push_back(makeOverlayRow("row" + std::to_string(i), "d", "k"));
    app.overlay.selectedIndex = selected;
}

TEST(OverlayRows, ReservationPerKind) {
    test::AppFixture f;
    App& app = f.app;
    ThreadRoleScope loop(app.loopThread);
    struct Case {
        const char* name;
        OverlayKind kind;
        uint64_t selectorRows, overlayRows;
        std::function<void(App&)> setUp;
        uint64_t reserved;
    } cases[] = {
        {"none", OverlayKind::None, 0, 0, nullptr, 0},
        // 12 commands: 5 lines and a position line.
        {"commands", OverlayKind::SlashCommands, 12, 0, nullptr, 6},
        {"paths", OverlayKind::Paths, 3, 0, nullptr, 3},
        // /resume with an empty list: the extra line 0 and a position line.
        {"sessions", OverlayKind::Sessions, 0, 5, nullptr, 2},
        // Opened at start-up: the title, 10 rows plus line 0, the position line.
        {"startup sessions", OverlayKind::Sessions, 10, 40,
         [](App& a) REQUIRES(a.loopThread) { a.overlay.facts.startupPicker = true; }, 13},
        {"tree", OverlayKind::Tree, 4, 4, nullptr, 5},
        {"fork", OverlayKind::Fork, 4, 4, nullptr, 4},
        {"mcp 20", OverlayKind::McpServers, 0, 20, nullptr, 12 + 3 + 1},
        {"mcp 3", OverlayKind::McpServers, 0, 3, nullptr, 6},
        {"mcp server", OverlayKind::McpServer, 0, 2, nullptr, 8},
        {"mcp tools", OverlayKind::McpTools, 0, 2, nullptr, 7},
        {"trust", OverlayKind::ProjectTrust, 2, 2, nullptr, 7},
        {"scoped", OverlayKind::ScopedModels, 12, 0, nullptr, 10 + 1 + 7},
        {"models", OverlayKind::Models, 3, 0,
         [](App& a) REQUIRES(a.loopThread) {
             // Facts the layout reads besides the row vectors; the next case shows an empty models
             // overlay reserving only 4 rows.
             a.overlay.facts.modelRowCount = 12;
             a.overlay.facts.hasScopedModels = true;
         },
         10 + 1 + 1 + 5 + 3},
        {"no models", OverlayKind::Models, 0, 0, nullptr, 4},
        // Six thinking levels: 20 rows besides the list.
        {"thinking", OverlayKind::ThinkingLevel, 0, 0,
         [](App& a) REQUIRES(a.loopThread) { a.overlay.facts.thinkingLevelCount = 6; }, 20},
        {"themes", OverlayKind::Themes, 2, 0,
         [](App& a) REQUIRES(a.loopThread) { a.overlay.facts.themeCount = 2; }, 9 + 2},
        {"login", OverlayKind::LoginProviders, 0, 0,
         [](App& a) REQUIRES(a.loopThread) { a.overlay.facts.providerFilterCount = 9; }, 8 + 1 + 4},
        {"text input", OverlayKind::ApiKeyInput, 0, 0, nullptr, 2},
        // Settings with nothing matching the filter: 3 rows and no description.
        {"settings empty", OverlayKind::Settings, 0, 0, nullptr, 3},
    };
    for (const Case& c : cases) {
        // Filling comes before the facts are cleared and setUp runs, so a case's facts land on the
        // fresh overlay.
        fill(app, c.kind, c.selectorRows, c.overlayRows);
        app.overlay.facts = {};
        if (c.setUp)
            c.setUp(app);
        // Checked before the trust prompt is set, so the reservation reflects the overlay exactly
        // as filled.
        EXPECT_EQ(overlayReservedRows(app.overlay, app.view, app.terminal), c.reserved) << c.name;
        // The rows drawn fill exactly what was reserved (the trust header needs its prompt).
        if (c.kind == OverlayKind::ProjectTrust)
            app.overlay.trustPrompt.present = true;
        // The two appenders together must match the reservation, so a kind drawn by neither must
        // reserve 0, as None does.
        std::vector<std::string> rows;
        appendFullOverlayRows(app, rows);
        appendListOverlaySection(app, rows);
        EXPECT_EQ(rows.size(), c.reserved) << c.name;
    }
}

TEST(OverlayRows, SettingsDescriptionLines) {
    test::AppFixture f;
    App& app = f.app;
    ThreadRoleScope loop(app.loopThread);
    fill(app, OverlayKind::Settings, 2, 0);
    // Two entries pass the filter and the second is selected, so its description is the one
    // wrapped.
    app.overlay.facts.settingsFiltered = {0, 1};
    app.overlay.facts.settingsSelected = 1;
    // The expected reservation follows the wrapped line count at the terminal width, so a longer
    // description or a narrower terminal reserves more rows.
    const uint64_t lines = wrapDescriptionText(settingsMenuRows()[1].description,
                                               app.terminal.width, app.terminal.widths)
                               .size();
    ASSERT_GT(lines, 0u);
    EXPECT_EQ(overlayReservedRows(app.overlay, app.view, app.terminal), 2 + 2 + 1 + lines + 2);
    // In this submenu the description comes from the selected model: its provider until it has a
    // saved thinking level, then that level's name. Entry 1 is the revert choice.
    app.overlay.facts.settingsSubmenuOpen = true;
    app.overlay.facts.settingsSubmenu = SettingsSubmenu::ModelThinking;
    // settings must exist before models can be assigned; emplace creates it with defaults.
    app.view.settings.emplace();
    Model m;
    m.provider = "acme";
    app.view.settings->models = {m};
    app.overlay.facts.settingsSelected = 0;
    EXPECT_EQ(selectedSettingsDescription(app.overlay, app.view), "acme");
    app.view.settings->models[0].savedThinkingLevel = ThinkingLevel::High;
    EXPECT_EQ(selectedSettingsDescription(app.overlay, app.view), "high");
    app.overlay.facts.settingsSelected = 1;
    EXPECT_EQ(selectedSettingsDescription(app.overlay, app.view), "Revert to global default");
}

TEST(OverlayRows, McpListWindowAndPadding) {
    test::AppFixture f;
    App& app = f.app;
    ThreadRoleScope loop(app.loopThread);
    // 20 list rows with row 15 selected: the 12-row window ends at the last row, so it starts at
    // row 8.
    fill(app, OverlayKind::McpServers, 0, 20, 15);
    // A 30-column label, longer than the 24 columns labels are padded to.
    app.overlay.overlayRows[8].label = std::string(30, 'x');
    std::vector<std::string> rows;
    appendFullOverlayRows(app, rows);
    // Two header lines, rows 8 to 19, the position line, the hint.
    ASSERT_EQ(rows.size(), 2u + 12 + 1 + 1);
    EXPECT_EQ(plain(rows[2]), "  " + std::string(30, 'x') + "d"); // no padding past 24 columns
    // Shorter labels are padded so details line up: the 4 characters of row9 plus 20 spaces make
    // 24.
    EXPECT_EQ(plain(rows[3]), "  row9" + std::string(20, ' ') + "d");
    // Row 15 sits at index 2 + (15 − 8) = 9 and carries the arrow instead of two spaces.
    EXPECT_EQ(plain(rows[9]), "→ row15" + std::string(19, ' ') + "d");
    // The position line counts from one, so selected index 15 shows as 16 of 20, in the muted
    // colour.
    EXPECT_EQ(rows[14], "  " + std::string(app.palette().fg(ThemeColor::Muted)) + "(16/20)\x1b[0m");
}

TEST(OverlayRows, EditorRowsByPresentation) {
    test::AppFixture f;
    App& app = f.app;
    ThreadRoleScope loop(app.loopThread);
    const std::vector<std::string> editor = {"ab", "cd", "é?"};
    // Takes the slice of editor lines starting at first and passes first along, so the appender
    // knows whether the slice holds the buffer's first row.
    auto rows = [&](uint64_t first, uint64_t shown) REQUIRES(app.loopThread) {
        std::vector<std::string> out;
        const std::vector<std::string> window(editor.begin() + first,
                                              editor.begin() + first + shown);
        appendEditorRows(app.overlay, app.view, out, window, first,
                         editorPresentation(app.overlay.overlayKind));
        return out;
    };
    EXPECT_EQ(rows(0, 2), (std::vector<std::string>{"ab", "cd"}));
    app.view.settings.emplace();
    app.view.settings->editorPaddingX = 2;
    // In the normal presentation, padding 2 indents every row by two spaces.
    EXPECT_EQ(rows(1, 2), (std::vector<std::string>{"  cd", "  é?"}));
    // The input line ignores the padding; "> " only on the buffer's first row.
    app.overlay.overlayKind = OverlayKind::Settings;
    EXPECT_EQ(rows(0, 2), (std::vector<std::string>{"> ab", "  cd"}));
    // A slice that starts at row 1 gets no prompt, only the continuation indent.
    EXPECT_EQ(rows(1, 2), (std::vector<std::string>{"  cd", "  é?"}));
    // A secret is masked on every row it occupies.
    app.overlay.overlayKind = OverlayKind::ApiKeyInput;
    app.overlay.facts.maskedInput = true;
    // Each character becomes one bullet, so é counts once even though it takes two bytes.
    EXPECT_EQ(rows(0, 3), (std::vector<std::string>{"> ••", "  ••", "  ••"}));
    // Escape sequences are dropped before masking, so only a and b become bullets.
    EXPECT_EQ(maskSecretRow("a\x1b[31mb"), "••");
    app.overlay.overlayKind = OverlayKind::McpServers;
    // The MCP list hides the editor, so no rows are appended.
    EXPECT_TRUE(rows(0, 3).empty());
    // Hidden leaves all 80 columns; with padding 2 still set, the input line gets 78 and the
    // normal presentation 77.
    EXPECT_EQ(editorTextWidth(app.terminal, app.view, EditorPresentation::Hidden), 80u);
    EXPECT_EQ(editorTextWidth(app.terminal, app.view, EditorPresentation::InputLine), 78u);
    EXPECT_EQ(editorTextWidth(app.terminal, app.view, EditorPresentation::Normal), 77u);
}

} // namespace
} // namespace vesk
