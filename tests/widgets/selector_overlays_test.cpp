/*
 * Tests the thinking-level, theme, provider/API-key and MCP selector overlays. FakeActions
 * implements all three action interfaces and logs each call as a string, so a test can check the
 * whole sequence of effects in order. Overlays hands a key to the handler that matches
 * lists.overlayKind. The render tests compare exact lines built with the placeholder style markers
 * "<m>" and "<a>".
 */
#include "widgets/overlays/selector_overlays.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

const std::string kR = "\x1b[0m";
const std::string kPurple = "\x1b[38;2;167;152;215m";
// Readable placeholder markers show where the muted and accent styles land in the expected lines.
const SelectorStyle kStyle{"<m>", "<a>"};

class FakeActions : public ThinkingSelectorActions,
                    public ThemeSelectorActions,
                    public ProviderSelectorActions {
public:
    // One entry per action call, in call order. Selector notes such as save failures appear here
    // through addNote.
    std::vector<std::string> calls;
    std::optional<Error> saveError;
    // Returned by currentModel; null unless a test points it at a model.
    const Model* model = nullptr;

    void applyThinkingLevel(ThinkingLevel l) override {
        calls.push_back("apply " + std::string(thinkingLevelWord(l)));
    }
    Result<void> saveDefaultThinkingLevel(ThinkingLevel l) override {
        // Logged before saveError is checked, so a failed save still shows in calls.
        calls.push_back("default " + std::string(thinkingLevelWord(l)));
        if (saveError)
            return fail(*saveError);
        return {};
    }
    void reloadTheme(std::string_view name) override { calls.push_back("theme " + std::string(name)); }
    void confirmProvider(OverlayKind kind, const ProviderListRow& row) override {
        calls.push_back("provider " + std::to_string(static_cast<int>(kind)) + " " + row.id);
    }
    void filterProviders(ProviderList&) override { calls.push_back("filter"); }
    void loginWithApiKey(std::string_view id, std::string_view key) override {
        calls.push_back("login " + std::string(id) + " " + std::string(key));
    }
    void reopenLoginSelector() override { calls.push_back("reopen"); }
    const Model* currentModel() const override { return model; }
    void addNote(std::string text) override { calls.push_back("note " + text); }
};

struct Overlays {
    SelectorOverlays s;
    OverlayLists lists;
    PromptEditor editor;
    FakeActions actions;
    KeyBindings bindings = buildDefaultKeyBindings();
    // The key goes to the open selector's handler, as its command module routes it.
    bool key(const KeyEvent& k) {
        switch (lists.overlayKind) {
        case OverlayKind::ThinkingLevel:
            return thinkingSelectorKey(s.thinking, lists, editor, bindings, k, actions);
        case OverlayKind::Themes:
            return themeSelectorKey(s.themes, lists, editor, bindings, k, actions);
        case OverlayKind::LoginProviders:
        case OverlayKind::ApiKeyInput:
        case OverlayKind::LogoutProviders:
            return providerSelectorKey(s.providers, lists, editor, bindings, k, actions);
        // Keys for any other overlay kind report false, as if unhandled.
        default:
            return false;
        }
    }
};

TEST(SelectorWindow, StartsAtZeroUntilTheSelectionLeavesTheFirstPage) {
    // Arguments are selection, total and visible rows. While the selection is in the first page
    // the window starts at 0.
    EXPECT_EQ(selectorWindowStart(7, 20, 10), 0u);
    // Past the first page the window starts half a page back: 12 - 5 = 7.
    EXPECT_EQ(selectorWindowStart(12, 20, 10), 7u);
    // Near the end the window stops at total - visible: 19 gives 20 - 10 = 10. Likewise 8 of 10
    // with 8 visible gives 10 - 8 = 2.
    EXPECT_EQ(selectorWindowStart(19, 20, 10), 10u);
    EXPECT_EQ(selectorWindowStart(8, 10, 8), 2u);
}

TEST(ThinkingSelector, MarksCurrentAndDefault) {
    ThinkingLevelRows list{{ThinkingLevel::Off}, 0};
    std::vector<std::string> lines;
    // The current and the default level are both Off, so the row gets the check mark and its
    // description ends with "default".
    renderThinkingSelector(list, ThinkingLevel::Off, ThinkingLevel::Off, kStyle, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "", kPurple + "Thinking Level" + kR, "",
                         "<m>shift+tab cycles thinking levels in-session" + kR, "",
                         "\xe2\x86\x92 " + kPurple + "\xe2\x88\x9a off" + kR,
                         "    <m>No reasoning \xc2\xb7 default" + kR, "",
                         "  <m>Enter to select \xc2\xb7 Ctrl+S to set as default \xc2\xb7 "
                         "Escape/Ctrl+C to cancel" +
                             kR}));
}

TEST(ThinkingSelector, KeysApplySaveDefaultAndFilter) {
    Overlays o;
    Model reasoning;
    reasoning.reasoning = true;
    o.actions.model = &reasoning;
    o.lists.overlayKind = OverlayKind::ThinkingLevel;
    // The listed levels depend on the model, and this one has reasoning set.
    listThinkingLevelCompletions(o.editor, &reasoning, o.s.thinking);
    // Down moves to the second row, which the log shows as "low".
    o.key(KeyEvent::of(KeyCode::Down));
    o.key(KeyEvent::key('s', true));
    o.actions.saveError = Error::WriteFailed;
    // Uppercase S saves too. The failed save is reported through addNote and the overlay stays
    // open.
    o.key(KeyEvent::key('S', true));
    EXPECT_EQ(o.lists.overlayKind, OverlayKind::ThinkingLevel); // Ctrl+S keeps it open
    o.key(KeyEvent::key('h'));
    // Typing "h" narrows the rows to High alone.
    EXPECT_EQ(o.s.thinking.rows, (std::vector<ThinkingLevel>{ThinkingLevel::High}));
    o.key(KeyEvent::of(KeyCode::Enter));
    // Enter applies the filtered choice, then closes the overlay and empties the editor.
    EXPECT_EQ(o.actions.calls,
              (std::vector<std::string>{"default low", "default low",
                                        "note settings save failed: WriteFailed", "apply high"}));
    EXPECT_EQ(o.lists.overlayKind, OverlayKind::None);
    EXPECT_TRUE(editorIsEmpty(o.editor));
}

TEST(ThemeSelector, MarksTheThemeInUseExactlyAndAppliesOnEnter) {
    Overlays o;
    o.s.themes.names = {"dark", "light", "Ocean"};
    filterPickerItems(o.editor, o.s.themes);
    std::vector<std::string> lines;
    // The theme in use is marked by exact name: "ocean" marks no row, so "Ocean" gets no check.
    renderThemeSelector(o.s.themes, "ocean", kStyle, lines);
    EXPECT_EQ(lines[5], "\xe2\x86\x92 " + kPurple + "  dark" + kR);
    EXPECT_EQ(lines[7], "    Ocean" + kR);
    lines.clear();
    renderThemeSelector(o.s.themes, "light", kStyle, lines);
    EXPECT_EQ(lines[6], "  \xe2\x88\x9a light" + kR);

    o.lists.overlayKind = OverlayKind::Themes;
    o.key(KeyEvent::key('o'));
    // Only "Ocean" contains an "o", so filtered holds its index, 2.
    EXPECT_EQ(o.s.themes.filtered, (std::vector<uint64_t>{2}));
    o.key(KeyEvent::of(KeyCode::Enter));
    // Enter reloads with the name as listed, then clears the names and closes.
    EXPECT_EQ(o.actions.calls, (std::vector<std::string>{"theme Ocean"}));
    EXPECT_TRUE(o.s.themes.names.empty());
    EXPECT_EQ(o.lists.overlayKind, OverlayKind::None);
}

TEST(ProviderSelector, StatesWindowAndEmptyLines) {
    FakeIo io;
    io.env["ACME_KEY"] = "x";
    ProviderList list;
    for (int i = 0; i < 10; ++i)
        list.rows.push_back(makeProviderListRow("p" + std::to_string(i), "P" + std::to_string(i), ""));
    list.rows[0] = makeProviderListRow("acme", "Acme", "ACME_KEY");
    list.rows[1] = makeProviderListRow("beta", "Beta", "BETA_KEY");
    for (uint64_t i = 0; i < 10; ++i)
        list.filtered.push_back(i);
    Model withKey;
    withKey.provider = "acme";
    withKey.apiKey = "k";
    std::vector<Model> models{withKey};
    list.selected = 8;
    std::vector<std::string> lines;
    renderProviderSelector(list, OverlayKind::LoginProviders, models, io, kStyle, lines);
    EXPECT_EQ(lines[1], "<a>\x1b[1mSelect provider to configure:" + kR);
    EXPECT_EQ(lines[2], "  P2" + kR + " <m>[p2]" + kR + "<m> \xe2\x80\xa2 not configured" + kR);
    // The position is one-based, 9 of 10.
    EXPECT_EQ(lines[10], "  <m>(9/10)" + kR);
    lines.clear();
    list.selected = 0;
    renderProviderSelector(list, OverlayKind::LoginProviders, models, io, kStyle, lines);
    // A provider counts as configured when some model of that provider has an API key.
    EXPECT_EQ(lines[2], "\xe2\x86\x92 <a>Acme" + kR + " <m>[acme]" + kR +
                            "\x1b[38;2;114;178;134m \xe2\x9c\x93 configured" + kR);
    models.clear();
    lines.clear();
    renderProviderSelector(list, OverlayKind::LoginProviders, models, io, kStyle, lines);
    // With no such model the environment variable is shown, since io.env has ACME_KEY. BETA_KEY is
    // absent, so beta would show as not configured.
    EXPECT_EQ(lines[2], "\xe2\x86\x92 <a>Acme" + kR + " <m>[acme]" + kR +
                            "<m> \xe2\x80\xa2 env: ACME_KEY" + kR);

    list.filtered.clear();
    lines.clear();
    renderProviderSelector(list, OverlayKind::LogoutProviders, models, io, kStyle, lines);
    // The empty-list message depends on the overlay kind.
    EXPECT_EQ(lines[2], "<m>  No providers logged in. Use /login first." + kR);
    lines.clear();
    renderProviderSelector(list, OverlayKind::LoginProviders, models, io, kStyle, lines);
    EXPECT_EQ(lines[2], "<m>  No providers available" + kR);
}

TEST(ProviderSelector, KeysAndTheApiKeyInput) {
    Overlays o;
    o.s.providers.rows = {makeProviderListRow("acme", "Acme", "ACME_KEY"),
                          makeProviderListRow("beta", "Beta", "")};
    o.s.providers.filtered = {0, 1};
    o.lists.overlayKind = OverlayKind::LoginProviders;
    o.key(KeyEvent::of(KeyCode::Down));
    o.key(KeyEvent::of(KeyCode::Enter));
    o.key(KeyEvent::key('b'));
    // Enter confirms the selected row along with the current kind. Typing asks for a re-filter and
    // resets the selection to 0.
    EXPECT_EQ(o.actions.calls, (std::vector<std::string>{"provider 17 beta", "filter"}));
    EXPECT_EQ(o.s.providers.selected, 0u);

    o.s.providers.pendingId = "beta";
    std::vector<std::string> lines;
    // pendingId picks the row. A resolver, when given, names the key.
    renderApiKeyInput(o.s.providers, [](std::string_view) { return std::string("BETA_API_KEY"); },
                      kStyle, lines);
    EXPECT_EQ(lines[1], "  <m>Enter BETA_API_KEY" + kR);
    lines.clear();
    renderApiKeyInput(o.s.providers, nullptr, kStyle, lines);
    // Without a resolver it falls back to the row's env name, or to "API key" when the row has
    // none, as beta does.
    EXPECT_EQ(lines[1], "  <m>Enter API key" + kR);
    o.s.providers.pendingId = "acme";
    lines.clear();
    renderApiKeyInput(o.s.providers, nullptr, kStyle, lines);
    EXPECT_EQ(lines[1], "  <m>Enter ACME_KEY" + kR);

    o.actions.calls.clear();
    o.lists.overlayKind = OverlayKind::ApiKeyInput;
    editorClear(o.editor);
    o.key(KeyEvent::key('k'));
    o.key(KeyEvent::key('1'));
    // Enter logs in with the pending id and the typed text.
    o.key(KeyEvent::of(KeyCode::Enter));
    // Escape calls reopenLoginSelector. The fake reopens nothing, so the overlay ends closed.
    o.key(KeyEvent::of(KeyCode::Escape));
    EXPECT_EQ(o.actions.calls, (std::vector<std::string>{"login acme k1", "reopen"}));
    EXPECT_EQ(o.lists.overlayKind, OverlayKind::None);
}

TEST(McpSelector, HeaderLines) {
    std::vector<std::string> lines;
    // A 120-byte name is left out of the title. The path gains "mcp.json" under a "global:" label.
    renderMcpSelector(OverlayKind::McpServer, std::string(120, 's'),
                      McpServerSummary{"disabled", "/a"}, kStyle, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"", kPurple + "MCP server" + kR,
                                               "<m>global: /a/mcp.json" + kR,
                                               "<m>State: disabled" + kR}));
    lines.clear();
    renderMcpSelector(OverlayKind::McpServer, "fs",
                      McpServerSummary{"connected \xc2\xb7 3 tools", "/a"}, kStyle, lines);
    EXPECT_EQ(lines[1], kPurple + "MCP server fs" + kR);
    EXPECT_EQ(lines[3], "<m>State: connected \xc2\xb7 3 tools" + kR);
    lines.clear();
    // With no summary the state reads "disconnected".
    renderMcpSelector(OverlayKind::McpServer, "gone", std::nullopt, kStyle, lines);
    EXPECT_EQ(lines.back(), "<m>State: disconnected" + kR);
    lines.clear();
    // The tools view has a "Tools of" title and an exposure line, but no state or path line.
    renderMcpSelector(OverlayKind::McpTools, "fs", std::nullopt, kStyle, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "", kPurple + "Tools of fs" + kR,
                         "<m>Exposure direct: tools are registered with the model" + kR}));
}

} // namespace
} // namespace vesk
