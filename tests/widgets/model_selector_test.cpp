/*
 * Tests the model selector overlay and the scoped-models editor through a FakeHost that records
 * switches, saves, notes and thinking-level changes. The Selector fixture owns the models, the
 * enabled and default settings, the editor, the state and the overlay lists, and builds a
 * ModelSelector over them. Tests assign those settings fields directly and then reopen or
 * re-filter, relying on the selector seeing the change. Keys go through modelSelectorHandleKey or
 * scopedModelsHandleKey, and results are read back from state.modelRows, the host's records and
 * rendered lines.
 */
#include "widgets/overlays/model_selector.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Each override records its call first. When switchError or saveError is set, the matching call
// then fails with that error, so failure paths still leave a record.
class FakeHost : public ModelSelectorHost {
public:
    std::optional<Model> current;
    std::vector<uint64_t> switched;
    std::optional<Error> switchError;
    std::optional<Error> saveError;
    int saves = 0;
    std::vector<std::string> notes;
    ThinkingLevel level = ThinkingLevel::Off;
    std::vector<std::string> flashes;

    // Returns null while current is empty, which the selector treats as having no current model.
    const Model* currentModel() const override { return current ? &*current : nullptr; }
    Result<void> switchModel(uint64_t index) override {
        switched.push_back(index);
        if (switchError)
            return fail(*switchError);
        return {};
    }
    Result<void> saveSettings() override {
        ++saves;
        if (saveError)
            return fail(*saveError);
        return {};
    }
    void addNote(std::string text) override { notes.push_back(std::move(text)); }
    ThinkingLevel thinkingLevel() const override { return level; }
    void setThinkingLevel(ThinkingLevel l) override { level = l; }
    void flashStatus(std::string_view text) override { flashes.emplace_back(text); }
};

// The name is built from the id so rendered "Model Name" lines can be checked against it.
Model model(std::string provider, std::string id) {
    Model m;
    m.provider = std::move(provider);
    m.id = std::move(id);
    m.name = "Name of " + m.id;
    return m;
}

// Members initialize in declaration order, so config follows the fields it is built from and s
// follows everything it takes. Moving config or s higher would hand them fields not yet built.
struct Selector {
    std::vector<Model> models{model("zeta", "z1"),   model("openai", "gpt-a"),
                              model("anthropic", "c1"), model("openai", "gpt-b"),
                              model("anthropic", "c2"), model("google", "g1")};
    std::optional<std::vector<std::string>> enabled;
    std::optional<std::string> defaultProvider;
    std::optional<std::string> defaultModel;
    // The tests assign enabled, defaultProvider and defaultModel after construction and expect the
    // selector to see the new values.
    ModelConfiguration config{models, enabled, defaultProvider, defaultModel};
    ModelSelectorState state;
    PromptEditor editor;
    FakeHost host;
    OverlayLists lists;
    KeyBindings bindings = buildDefaultKeyBindings();
    ModelSelector s{state, editor, &config, host};

    // Maps row entries, which are indexes into models, back to model ids.
    std::vector<std::string> rowIds() {
        std::vector<std::string> ids;
        for (uint64_t i : state.modelRows)
            ids.push_back(models[i].id);
        return ids;
    }
    // Sets the editor text and reopens, so the filter is applied from scratch each time.
    void filter(std::string_view text) {
        editorSetText(editor, text);
        openModelSelector(s);
    }
    void key(const KeyEvent& k) { modelSelectorHandleKey(s, lists, bindings, k); }
    void scopedKey(const KeyEvent& k) { scopedModelsHandleKey(s, lists, bindings, k); }
    // Yields one flag per model, in models order, including models appended during a test.
    std::vector<bool> enabledMarks() {
        std::vector<bool> out;
        for (uint64_t i = 0; i < models.size(); ++i)
            out.push_back(isModelEnabled(s, i));
        return out;
    }
};

using Ids = std::vector<std::string>;

TEST(ModelSelector, UnfilteredOrderCurrentDefaultThenProviders) {
    Selector t;
    t.host.current = t.models[3];
    t.defaultProvider = "google";
    t.defaultModel = "g1";
    openModelSelector(t.s);
    // The current model comes first, then the default, then the rest grouped by provider in
    // alphabetical order, keeping list order inside a provider.
    EXPECT_EQ(t.rowIds(), (Ids{"gpt-b", "g1", "c1", "c2", "gpt-a", "z1"}));
    t.host.current.reset(); // no current model: nothing counts as current
    openModelSelector(t.s);
    EXPECT_EQ(t.rowIds(), (Ids{"g1", "c1", "c2", "gpt-a", "gpt-b", "z1"}));
}

TEST(ModelSelector, FilterMatchesSearchTextAndDefaultFirst) {
    Selector t;
    // Surrounding spaces are ignored and case does not matter. The second filter shows that the
    // provider/id form is searchable too.
    t.filter(" OPENAI ");
    EXPECT_EQ(t.rowIds(), (Ids{"gpt-a", "gpt-b"}));
    t.filter("anthropic/c2");
    EXPECT_EQ(t.rowIds(), (Ids{"c2"}));
    t.defaultProvider = "google";
    t.defaultModel = "g1";
    t.models.push_back(model("local", "default-tuned"));
    t.filter("Default");
    // Neither g1's provider, id nor name contains "default", so it matches as the default model,
    // and it sorts ahead of the other hit.
    EXPECT_EQ(t.rowIds(), (Ids{"g1", "default-tuned"}));
    t.filter("nothing-like-this");
    EXPECT_TRUE(t.rowIds().empty());
    std::vector<std::string> lines;
    renderModelSelector(t.s, {"<m>", "<a>"}, lines);
    EXPECT_EQ(lines[2], "  <m>No matching models\x1b[0m");
    t.key(KeyEvent::of(KeyCode::Enter));
    EXPECT_TRUE(t.host.switched.empty());
}

TEST(ModelSelector, KeysSwitchSetDefaultAndType) {
    Selector t;
    t.lists.overlayKind = OverlayKind::Models;
    openModelSelector(t.s);
    t.key(KeyEvent::key('g'));
    t.key(KeyEvent::key('p'));
    t.key(KeyEvent::key('t'));
    EXPECT_EQ(editorGetText(t.editor), "gpt");
    // Typed letters go into the editor and re-filter the rows at once.
    EXPECT_EQ(t.rowIds(), (Ids{"gpt-a", "gpt-b"}));
    t.key(KeyEvent::of(KeyCode::Down));
    t.key(KeyEvent::of(KeyCode::Down));
    // Down does not wrap here: two presses from row 0 of two rows stay on row 1.
    EXPECT_EQ(t.state.modelSelected, 1u);
    t.key(KeyEvent::key('s', true));
    // Ctrl+S writes the selected row's id into the default settings and notes it.
    EXPECT_EQ(t.defaultModel, "gpt-b");
    EXPECT_EQ(t.host.notes.back(), "\x1b[90mSet as default model: openai/gpt-b\x1b[0m");
    t.host.saveError = Error::WriteFailed;
    t.key(KeyEvent::key('S', true));
    // A failed save is reported and the default is not announced.
    EXPECT_EQ(t.host.notes.back(), "settings save failed: WriteFailed");
    t.key(KeyEvent::of(KeyCode::Backspace));
    // Editing the filter resets the selection to row 0.
    EXPECT_EQ(editorGetText(t.editor), "gp");
    EXPECT_EQ(t.state.modelSelected, 0u);
    t.host.switchError = Error::UnknownModel;
    t.key(KeyEvent::of(KeyCode::Enter));
    // The switch targets index 1 into models (gpt-a, row 0 of "gp"), not a row number. The switch
    // is asked for even though it fails.
    EXPECT_EQ(t.host.switched, (std::vector<uint64_t>{1}));
    EXPECT_EQ(t.host.notes.back(), "model switch failed: UnknownModel");
    // A failed switch still closes the overlay and empties the editor.
    EXPECT_EQ(t.lists.overlayKind, OverlayKind::None);
    EXPECT_TRUE(editorIsEmpty(t.editor));
}

TEST(ModelSelector, ScopeViewsAndTab) {
    Selector t;
    openModelSelector(t.s);
    // Tab changes the view only when a session scope is present.
    t.key(KeyEvent::of(KeyCode::Tab)); // no scoped list: nothing
    EXPECT_TRUE(t.state.showAllModels);
    t.state.scopedModels = {"openai/gpt-b", "google/g1"};
    t.state.scopedModelsPresent = true;
    t.key(KeyEvent::of(KeyCode::Tab));
    EXPECT_FALSE(t.state.showAllModels);
    // Scoped rows follow the same provider order as the full list, not the order of scopedModels:
    // google sorts before openai.
    EXPECT_EQ(t.rowIds(), (Ids{"g1", "gpt-b"}));
    std::vector<std::string> lines;
    renderModelSelector(t.s, {"<m>", "<a>"}, lines);
    EXPECT_EQ(lines[1], "  <m>Scope: <m>all\x1b[0m | <m>scoped\x1b[0m");
    EXPECT_EQ(lines[3], "\xe2\x86\x92 <a>  g1\x1b[0m <m>[google]\x1b[0m");
    EXPECT_EQ(lines[6], "  <m>Model Name: Name of g1\x1b[0m");
}

TEST(ModelSelector, EnabledPatterns) {
    Selector t;
    // With no enabled list every model counts as enabled.
    EXPECT_EQ(t.enabledMarks(), std::vector<bool>(6, true));
    t.enabled = std::vector<std::string>{"*"};
    EXPECT_EQ(t.enabledMarks(), std::vector<bool>(6, true));
    t.enabled = std::vector<std::string>{};
    // An empty list enables nothing, unlike a missing one.
    EXPECT_EQ(t.enabledMarks(), std::vector<bool>(6, false));
    t.enabled = std::vector<std::string>{"openai/*", "zeta/z1", "Google/g1"};
    EXPECT_EQ(t.enabledMarks(), (std::vector<bool>{true, true, false, true, false, false}));
    t.state.scopedModelsPresent = true; // an empty session scope: nothing
    // A present session scope replaces the enabled patterns, even when the scope is empty.
    EXPECT_EQ(t.enabledMarks(), std::vector<bool>(6, false));
    Model huge = model(std::string(200, 'p'), std::string(100, 'i'));
    t.models.push_back(huge);
    // The 200-byte provider with a 100-byte id cannot be formatted as a reference, so it cannot be
    // matched against patterns and isModelEnabled lets it through.
    EXPECT_TRUE(isModelEnabled(t.s, 6)); // too long to format: counts as enabled
    EXPECT_FALSE(formatModelRef(huge));
}

TEST(ScopedModels, TogglesProvidersAndSave) {
    Selector t;
    // Builds one selector row per model. Here the row order matches models order, so row i stands
    // for models[i].
    fillScopedModelRows(t.s, t.lists);
    t.lists.overlayKind = OverlayKind::ScopedModels;
    ASSERT_EQ(t.lists.selectorRows.size(), 6u);
    EXPECT_EQ(t.lists.selectorRows[0].detail, "\xe2\x88\x9a enabled");
    // Enter without a scope: every other model stays enabled.
    t.lists.selectedIndex = 2;
    t.scopedKey(KeyEvent::of(KeyCode::Enter));
    // Toggling one row with no scope turns every other model explicitly on and only models[2] off.
    EXPECT_EQ(t.enabledMarks(), (std::vector<bool>{true, true, false, true, true, true}));
    EXPECT_EQ(t.lists.selectorRows[2].detail, "\xc3\x97 disabled");
    EXPECT_TRUE(t.state.scopedModelsUnsaved);
    // Ctrl+P on openai (all enabled) disables exactly its models; again enables them.
    t.lists.selectedIndex = 1;
    t.scopedKey(KeyEvent::key('p', true));
    EXPECT_EQ(t.enabledMarks(), (std::vector<bool>{true, false, false, false, true, true}));
    t.scopedKey(KeyEvent::key('P', true));
    EXPECT_EQ(t.enabledMarks(), (std::vector<bool>{true, true, false, true, true, true}));
    // Ctrl+A: no restriction; saved as no enabledModels.
    t.scopedKey(KeyEvent::key('a', true));
    // Set just before the save to prove the save overwrites it: Ctrl+A's unrestricted state is
    // stored as no list at all.
    t.enabled = std::vector<std::string>{"x"};
    t.scopedKey(KeyEvent::key('s', true));
    EXPECT_FALSE(t.enabled);
    EXPECT_FALSE(t.state.scopedModelsUnsaved);
    EXPECT_EQ(t.host.notes.back(), "\x1b[90mModel scope saved to settings\x1b[0m");
    // Ctrl+X: every reference; a failed save keeps the unsaved mark and says so.
    t.scopedKey(KeyEvent::key('x', true));
    t.host.saveError = Error::WriteFailed;
    t.scopedKey(KeyEvent::key('s', true));
    // The settings field is updated even though the save fails, while the unsaved mark stays set.
    ASSERT_TRUE(t.enabled);
    EXPECT_EQ(t.enabled->size(), 6u);
    EXPECT_EQ(t.enabled->front(), "zeta/z1");
    EXPECT_TRUE(t.state.scopedModelsUnsaved);
    EXPECT_EQ(t.host.notes.back(), "settings save failed: WriteFailed");
    std::vector<std::string> lines;
    renderScopedModelsSelector(t.s, t.lists, {"<m>", "<a>"}, lines);
    // While unsaved, the hint line ends with an "(unsaved)" marker in its own colour.
    EXPECT_EQ(lines.back(), "  <m>Enter toggle \xc2\xb7 Ctrl+A all \xc2\xb7 Ctrl+X clear \xc2\xb7 "
                            "Ctrl+P provider \xc2\xb7 Esc cancel\x1b[0m \x1b[38;2;222;147;95m"
                            "(unsaved)\x1b[0m");
    // Up from the first row wraps to the last; Escape closes and clears the unsaved mark.
    t.lists.selectedIndex = 0;
    t.scopedKey(KeyEvent::of(KeyCode::Up));
    EXPECT_EQ(t.lists.selectedIndex, 5u);
    t.scopedKey(KeyEvent::of(KeyCode::Escape));
    EXPECT_EQ(t.lists.overlayKind, OverlayKind::None);
    EXPECT_FALSE(t.state.scopedModelsUnsaved);
}

TEST(ScopedModels, AtMostSixtyFourRows) {
    Selector t;
    for (int i = 0; i < 70; ++i)
        t.models.push_back(model("p", "m" + std::to_string(i)));
    fillScopedModelRows(t.s, t.lists);
    // With 76 models the row list is capped at kSelectorRowLimit.
    EXPECT_EQ(t.lists.selectorRows.size(), kSelectorRowLimit);
}

TEST(ThinkingCycle, SixStepsReturnToTheStart) {
    FakeHost host;
    host.level = ThinkingLevel::Max;
    // One step from Max lands on Off, and five more return to Max, so the cycle has six levels.
    cycleThinkingLevel(host);
    EXPECT_EQ(host.level, ThinkingLevel::Off);
    for (int i = 0; i < 5; ++i)
        cycleThinkingLevel(host);
    EXPECT_EQ(host.level, ThinkingLevel::Max);
    // Each step flashes the name of the new level, first "off" and last "max".
    EXPECT_EQ(host.flashes.front(), "off");
    EXPECT_EQ(host.flashes.back(), "max");
}

} // namespace
} // namespace vesk
