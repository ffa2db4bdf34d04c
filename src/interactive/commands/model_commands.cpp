/*
 * Opens, drives and draws the model, scoped-models and thinking-level selectors of the interactive
 * loop. Their state lives in ia.app.overlay, and each call that needs the model or scoped selector
 * wraps that state in a ModelSelector built by selectorOf around a SelectorHost that lasts only
 * for that call. After every change the row counts are copied into overlay.facts, which the frame
 * composer reads to reserve rows. A thinking-level change goes to the agent, then to the session
 * as an entry, then into a note.
 */
#include "interactive/commands/model_commands.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "agent/agent.h"
#include "interactive/commands/full_overlays.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"
#include "interactive/prompt_run.h"
#include "models/thinking_level.h"
#include "session/session_entries.h"
#include "views/screen.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {

namespace {

// With no agent there is no current model, and the null is handed on to the selectors as it is.
const Model* currentModelOf(const InteractiveApp& ia) {
    return ia.app.agent ? agentSelection(*ia.app.agent).model : nullptr;
}

// What the selector keys ask of the rest of the program, carried out as they ask. The selectors
// call it through their interfaces, which the analysis does not follow: each action that touches
// the loop's records checks the loop's thread first.
class SelectorHost final : public ModelSelectorHost, public ThinkingSelectorActions {
public:
    // Holds only a reference to the app, so a host is built on the stack wherever a selector needs
    // one and never outlives the call.
    explicit SelectorHost(InteractiveApp& ia) : ia_(ia) {}

    const Model* currentModel() const override { return currentModelOf(ia_); }
    Result<void> switchModel(uint64_t index) override {
        ia_.app.assertLoopThread();
        return switchModelByIndex(ia_, index);
    }
    // Without a save callback the selector gets NoConfig back instead of a call through an empty
    // function.
    Result<void> saveSettings() override {
        if (!ia_.settings.save)
            return fail(Error::NoConfig);
        return ia_.settings.save();
    }
    void addNote(std::string text) override {
        ia_.app.assertLoopThread();
        vesk::addNote(ia_, std::move(text));
    }
    ThinkingLevel thinkingLevel() const override {
        return ia_.app.agent ? agentSelection(*ia_.app.agent).thinkingLevel : ThinkingLevel::Off;
    }
    // Both paths go through applyThinkingLevel, so the agent, the session entry and the note
    // always agree; flashStatus drops its text.
    void setThinkingLevel(ThinkingLevel level) override { applyThinkingLevel(level); }
    void flashStatus(std::string_view) override {}

    // The agent and session are updated only when they exist, but the grey note is added either
    // way.
    void applyThinkingLevel(ThinkingLevel level) override {
        ia_.app.assertLoopThread();
        const std::string word(thinkingLevelWord(level));
        if (ia_.app.agent)
            setAgentThinkingLevel(*ia_.app.agent, level);
        if (ia_.session)
            appendThinkingLevelChangeEntry(*ia_.session, word);
        addGreyNote(ia_, "Thinking level set to " + word);
    }
    // The write comes first: on WriteFailed the in-memory default and the notes stay as they were.
    Result<void> saveDefaultThinkingLevel(ThinkingLevel level) override {
        ia_.app.assertLoopThread();
        if (!ia_.settings.present || !ia_.settings.saveDefaultThinkingLevel)
            return fail(Error::NoConfig);
        // The note claims the default only once settings.json really holds it.
        if (!ia_.settings.saveDefaultThinkingLevel(level))
            return fail(Error::WriteFailed);
        ia_.settings.defaultThinkingLevel = level;
        vesk::addNote(ia_, "\x1b[90mDefault thinking level: " +
                               std::string(thinkingLevelWord(level)) + "\x1b[0m");
        return {};
    }

private:
    InteractiveApp& ia_;
};

// The models pointer is null when settings hold no model configuration, and the selector gets it
// that way.
ModelSelector selectorOf(InteractiveApp& ia, ModelSelectorHost& host) {
    return ModelSelector{ia.app.overlay.modelSelector, ia.app.editor,
                         ia.settings.models ? &*ia.settings.models : nullptr, host};
}

// The figures the frame composer reserves rows by.
void publishOverlayFacts(OverlayState& overlay) {
    OverlayFacts& facts = overlay.facts;
    const ModelSelectorState& st = overlay.modelSelector;
    facts.modelRowCount = st.modelRows.size();
    facts.hasScopedModels = st.scopedModelsPresent && !st.scopedModels.empty();
    facts.thinkingLevelCount = overlay.selectors.thinking.rows.size();
}

// The session's scoped list, built once from the `enabledModels` patterns when they exist.
void buildScopedModels(ModelSelectorState& st, const std::optional<ModelConfiguration>& models) {
    // scopedModelsPresent makes this a one-time build; without enabledModels the flag stays false
    // and the selector later shows all models.
    if (st.scopedModelsPresent || !models || !models->enabledModels)
        return;
    const ModelConfiguration& config = *models;
    st.scopedModels.clear();
    st.scopedModelsPresent = true;
    // The scoped list keeps the order of config.models, not of the patterns, and models whose ref
    // cannot be formatted are skipped.
    for (const Model& model : config.models) {
        auto ref = formatModelRef(model);
        if (!ref)
            continue;
        for (const std::string& pattern : *config.enabledModels) {
            // A trailing '*' makes the pattern a prefix: "abc*" matches "abc" and "abcdef", a bare
            // "*" matches every ref, and "abc" without the star matches only "abc".
            const bool matches =
                pattern.ends_with('*')
                    ? ref->starts_with(std::string_view(pattern).substr(0, pattern.size() - 1))
                    : *ref == pattern;
            // The first matching pattern ends the search for this model, and the find keeps a ref
            // from entering twice.
            if (matches) {
                if (std::find(st.scopedModels.begin(), st.scopedModels.end(), *ref) ==
                    st.scopedModels.end())
                    st.scopedModels.push_back(*ref);
                break;
            }
        }
    }
}

} // namespace

// The scoped list is built before showAllModels is derived from it, and the filter is placed in
// the editor before openModelSelector so the first rows are already narrowed.
void beginModelSelection(InteractiveApp& ia, std::string_view filter) {
    SelectorHost host(ia);
    ia.app.overlay.overlayKind = OverlayKind::Models;
    buildScopedModels(ia.app.overlay.modelSelector, ia.settings.models);
    ModelSelectorState& st = ia.app.overlay.modelSelector;
    st.showAllModels = !st.scopedModelsPresent || st.scopedModels.empty();
    editorClear(ia.app.editor);
    if (!filter.empty())
        editorSetText(ia.app.editor, filter);
    ModelSelector s = selectorOf(ia, host);
    openModelSelector(s);
    // The selection is reset after the rows are built, and the stale completion text is dropped so
    // it cannot show under the overlay.
    st.modelSelected = 0;
    ia.app.overlay.completion.completionText.reset();
    publishOverlayFacts(ia.app.overlay);
    requestRender(ia.app);
}

// The rows offered depend on the current model; the selection lands on the agent's current level,
// or stays on the first row when that level is not offered.
void openThinkingSelector(InteractiveApp& ia) {
    const Model* model = currentModelOf(ia);
    const ThinkingLevel level =
        ia.app.agent ? agentSelection(*ia.app.agent).thinkingLevel : ThinkingLevel::Off;
    ia.app.overlay.overlayKind = OverlayKind::ThinkingLevel;
    editorClear(ia.app.editor);
    ThinkingLevelRows& list = ia.app.overlay.selectors.thinking;
    list.selected = 0;
    listThinkingLevelCompletions(ia.app.editor, model, list);
    for (uint64_t i = 0; i < list.rows.size(); ++i)
        if (list.rows[i] == level)
            list.selected = i;
    ia.app.overlay.completion.completionText.reset();
    publishOverlayFacts(ia.app.overlay);
    requestRender(ia.app);
}

// Unlike applyThinkingLevel, the note here is a plain one and the level is not checked against the
// model.
void setThinkingLevelFromCommand(InteractiveApp& ia, std::string_view word) {
    const std::optional<ThinkingLevel> level = parseThinkingLevel(word);
    if (!level) {
        addNote(ia, "Unknown level: " + std::string(word) + " (off|low|medium|high|xhigh|max)");
        return;
    }
    // Set as asked whatever the model supports: the provider maps or drops it per request.
    if (ia.app.agent)
        setAgentThinkingLevel(*ia.app.agent, *level);
    if (ia.session)
        appendThinkingLevelChangeEntry(*ia.session, thinkingLevelWord(*level));
    addNote(ia, "Thinking level set to " + std::string(thinkingLevelWord(*level)));
}

// Without loaded settings and models there is nothing to scope, so only a note is shown and no
// overlay opens.
void openScopedModelsSelector(InteractiveApp& ia) {
    if (!ia.settings.present || !ia.settings.models) {
        addNote(ia, "no config loaded");
        requestRender(ia.app);
        return;
    }
    SelectorHost host(ia);
    buildScopedModels(ia.app.overlay.modelSelector, ia.settings.models);
    // Each opening starts with no unsaved toggles.
    ia.app.overlay.modelSelector.scopedModelsUnsaved = false;
    ModelSelector s = selectorOf(ia, host);
    fillScopedModelRows(s, ia.app.overlay);
    ia.app.overlay.selectedIndex = 0;
    ia.app.overlay.overlayKind = OverlayKind::ScopedModels;
    editorClear(ia.app.editor);
    publishOverlayFacts(ia.app.overlay);
    requestRender(ia.app);
}

// False only for overlays that are not these three; every other key is taken, even one that
// changes nothing, so the chain below never sees it.
bool modelOverlayKeys(InteractiveApp& ia, const LoopEvent& event) {
    ia.app.assertLoopThread();
    const OverlayKind kind = ia.app.overlay.overlayKind;
    if (kind != OverlayKind::Models && kind != OverlayKind::ThinkingLevel &&
        kind != OverlayKind::ScopedModels)
        return false;
    SelectorHost host(ia);
    // A Ctrl+C cancel also empties the model rows so a later opening rebuilds them from scratch.
    if (cancelSelectorOnCtrlC(ia.keyBindings, event.key, ia.app.overlay, ia.app.editor)) {
        ia.app.overlay.modelSelector.modelRows.clear();
        ia.app.overlay.modelSelector.modelSelected = 0;
    } else if (kind == OverlayKind::Models) {
        ModelSelector s = selectorOf(ia, host);
        modelSelectorHandleKey(s, ia.app.overlay, ia.keyBindings, event.key);
    } else if (kind == OverlayKind::ScopedModels) {
        ModelSelector s = selectorOf(ia, host);
        scopedModelsHandleKey(s, ia.app.overlay, ia.keyBindings, event.key);
    } else {
        (void)thinkingSelectorKey(ia.app.overlay.selectors.thinking, ia.app.overlay, ia.app.editor,
                                  ia.keyBindings, event.key, host);
    }
    publishOverlayFacts(ia.app.overlay);
    return true;
}

// The scoped-models overlay has no filter, so a paste there is ignored; in the others the
// selection returns to 0 because the filtered rows change.
void modelFilterPaste(InteractiveApp& ia, std::string_view line) {
    ia.app.assertLoopThread();
    const OverlayKind kind = ia.app.overlay.overlayKind;
    if (kind != OverlayKind::Models && kind != OverlayKind::ThinkingLevel)
        return;
    editorInsertBytes(ia.app.editor, line);
    if (kind == OverlayKind::Models) {
        SelectorHost host(ia);
        ModelSelector s = selectorOf(ia, host);
        ia.app.overlay.modelSelector.modelSelected = 0;
        openModelSelector(s);
    } else {
        ThinkingLevelRows& list = ia.app.overlay.selectors.thinking;
        list.selected = 0;
        listThinkingLevelCompletions(ia.app.editor, currentModelOf(ia), list);
    }
    publishOverlayFacts(ia.app.overlay);
}

// Muted and accent colours from the current palette are passed to all three drawers.
bool renderModelOverlay(InteractiveApp& ia, std::vector<std::string>& rows) {
    ia.app.assertLoopThread();
    const SelectorStyle style{ia.app.palette().fg(ThemeColor::Muted),
                              ia.app.palette().fg(ThemeColor::Accent)};
    switch (ia.app.overlay.overlayKind) {
    case OverlayKind::Models: {
        SelectorHost host(ia);
        const ModelSelector s = selectorOf(ia, host);
        renderModelSelector(s, style, rows);
        return true;
    }
    case OverlayKind::ScopedModels: {
        SelectorHost host(ia);
        const ModelSelector s = selectorOf(ia, host);
        renderScopedModelsSelector(s, ia.app.overlay, style, rows);
        return true;
    }
    case OverlayKind::ThinkingLevel: {
        const ThinkingLevel level =
            ia.app.agent ? agentSelection(*ia.app.agent).thinkingLevel : ThinkingLevel::Off;
        // The agent's level and the saved default both go to the drawer, so each can be marked on
        // its own row.
        renderThinkingSelector(ia.app.overlay.selectors.thinking, level,
                               ia.settings.defaultThinkingLevel, style, rows);
        return true;
    }
    default:
        return false;
    }
}

} // namespace vesk
