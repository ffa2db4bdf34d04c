/*
 * Drives two overlays over one ModelSelector. The model selector filters and orders the configured
 * models by the editor's text, switches to the chosen one or makes it the default. The
 * scoped-models list enables and disables models and can save that choice to settings.
 * isModelEnabled decides enablement: the explicit "provider/id" list in state when
 * scopedModelsPresent is set, otherwise the configuration's enabledModels patterns, otherwise
 * every model. modelRows and the scoped rows' values are indices into config->models, and
 * openModelSelector is rerun after each change to the filter or showAllModels.
 */
#include "widgets/overlays/model_selector.h"

#include <algorithm>

#include "base/fixed_colours.h"
#include "base/text.h"
#include "widgets/overlays/selector_overlays.h"

namespace vesk {

namespace {

constexpr std::string_view kTitle = fixed::kAccentFg;
constexpr std::string_view kWarning = fixed::kNoticeFg;
constexpr std::string_view kEnabledMark = "\xe2\x88\x9a enabled";
constexpr std::string_view kDisabledMark = "\xc3\x97 disabled";

bool sameModel(const Model& a, const Model& b) {
    return a.provider == b.provider && a.id == b.id;
}

bool isDefault(const ModelConfiguration& c, const Model& m) {
    return c.defaultProvider && c.defaultModel && *c.defaultProvider == m.provider &&
           *c.defaultModel == m.id;
}

bool patternMatches(std::string_view pattern, std::string_view ref) {
    if (pattern.ends_with('*'))
        return ref.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == ref;
}

// Every configured model's reference in list order, those that do not fit left out.
std::vector<std::string> everyReference(const ModelConfiguration& c) {
    std::vector<std::string> refs;
    for (const Model& m : c.models)
        if (auto ref = formatModelRef(m))
            refs.push_back(std::move(*ref));
    return refs;
}

// Removes every copy, so a reference listed twice is fully taken out.
void removeEvery(std::vector<std::string>& list, std::string_view ref) {
    list.erase(std::remove(list.begin(), list.end(), ref), list.end());
}

bool contains(const std::vector<std::string>& list, std::string_view ref) {
    return std::find(list.begin(), list.end(), ref) != list.end();
}

// The search text of the filter: provider, "provider/id", "provider id", and "default".
std::optional<std::string> searchText(const ModelConfiguration& c, const Model& m) {
    // For provider "p" and id "m" this gives "p p/m p m". A filter typed as "p/m", "p m" or either
    // word alone then finds the model as a substring, ignoring ASCII case.
    std::string text = m.provider + " " + m.provider + "/" + m.id + " " + m.provider + " " + m.id;
    if (isDefault(c, m))
        text += " default";
    // A model whose text exceeds kModelRefLimit gets none, so openModelSelector hides it whenever
    // a filter is typed.
    if (text.size() > kModelRefLimit)
        return std::nullopt;
    return text;
}

bool isCtrlLetter(const KeyEvent& key, char lower) {
    // lower - 32 is the upper-case letter, so Ctrl with either case counts.
    return key.code == KeyCode::Key && key.ctrl && (key.ch == lower || key.ch == lower - 32);
}

void markChanged(const ModelSelector& s, OverlayLists& lists) {
    s.state.scopedModelsUnsaved = true;
    refreshScopedModelMarks(s, lists);
}

void toggleProvider(ModelSelector& s, uint64_t index) {
    const ModelConfiguration& c = *s.config;
    const std::string provider = c.models[index].provider;
    // The provider counts as fully enabled only when every one of its models is. Its references
    // then all leave the list; otherwise the missing ones are added. Example: with two of three
    // enabled, one call enables the third.
    bool allEnabled = true;
    for (uint64_t i = 0; i < c.models.size(); ++i)
        if (c.models[i].provider == provider && !isModelEnabled(s, i))
            allEnabled = false;
    // Without a scope yet, the starting list is every model's reference, whatever the
    // enabledModels patterns say.
    std::vector<std::string> list =
        s.state.scopedModelsPresent ? s.state.scopedModels : everyReference(c);
    for (const Model& m : c.models) {
        if (m.provider != provider)
            continue;
        auto ref = formatModelRef(m);
        if (!ref)
            continue;
        if (allEnabled)
            removeEvery(list, *ref);
        else if (!contains(list, *ref))
            list.push_back(*ref);
    }
    s.state.scopedModels = std::move(list);
    s.state.scopedModelsPresent = true;
}

void saveScope(ModelSelector& s) {
    // With no scope, the configuration is left without a pattern list, under which isModelEnabled
    // enables every model.
    s.config->enabledModels.reset();
    if (s.state.scopedModelsPresent)
        s.config->enabledModels = s.state.scopedModels;
    // The unsaved flag is cleared and the notice given only after the save succeeds. On failure
    // the configuration keeps the new list in memory and the overlay still reads unsaved.
    if (auto saved = s.host.saveSettings(); !saved) {
        s.host.addNote(settingsSaveFailedText(saved.error()));
        return;
    }
    s.state.scopedModelsUnsaved = false;
    modelScopeSavedNotice(s.host);
}

} // namespace

Result<std::string> formatModelRef(const Model& model) {
    // One byte is counted for the "/". Callers skip a model whose reference fails, or treat it as
    // enabled.
    if (model.provider.size() + 1 + model.id.size() > kModelRefLimit)
        return fail(Error::NoSpaceLeft);
    return model.provider + "/" + model.id;
}

bool isModelEnabled(const ModelSelector& s, uint64_t index) {
    // Out-of-range indices and references that fail formatModelRef count as enabled. A present
    // scope decides alone, even when it is empty; the patterns are consulted only when there is no
    // scope.
    if (!s.config || index >= s.config->models.size())
        return true;
    auto ref = formatModelRef(s.config->models[index]);
    if (!ref)
        return true;
    if (s.state.scopedModelsPresent)
        return contains(s.state.scopedModels, *ref);
    const auto& patterns = s.config->enabledModels;
    if (!patterns)
        return true;
    return std::any_of(patterns->begin(), patterns->end(),
                       [&](const std::string& p) { return patternMatches(p, *ref); });
}

bool modelLessThanCurrentFirst(const Model* current, const ModelConfiguration& config, uint64_t a,
                               uint64_t b) {
    const Model& ma = config.models[a];
    const Model& mb = config.models[b];
    // The current model comes first, then the configured default, then providers by name. Under
    // the stable sort, models of one provider keep configuration order.
    const bool ca = current && sameModel(ma, *current);
    const bool cb = current && sameModel(mb, *current);
    if (ca != cb)
        return ca;
    const bool da = isDefault(config, ma);
    const bool db = isDefault(config, mb);
    if (da != db)
        return da;
    return ma.provider < mb.provider;
}

void openModelSelector(ModelSelector& s) {
    const std::string text = editorGetText(s.editor);
    // Only spaces are trimmed. The whole filter is then matched as one substring of searchText.
    const std::string_view filter = trimBytes(text, " ");
    s.state.modelRows.clear();
    if (s.config) {
        const ModelConfiguration& c = *s.config;
        // Only a present scope hides disabled models, and Tab's showAllModels lifts that. The
        // enabledModels patterns alone hide nothing here.
        const bool onlyEnabled = !s.state.showAllModels && s.state.scopedModelsPresent;
        for (uint64_t i = 0; i < c.models.size(); ++i) {
            if (onlyEnabled && !isModelEnabled(s, i))
                continue;
            if (!filter.empty()) {
                auto search = searchText(c, c.models[i]);
                if (!search || !containsIgnoringAsciiCase(*search, filter))
                    continue;
            }
            s.state.modelRows.push_back(i);
        }
        if (filter.empty()) {
            const Model* current = s.host.currentModel();
            std::stable_sort(s.state.modelRows.begin(), s.state.modelRows.end(),
                             [&](uint64_t a, uint64_t b) {
                                 return modelLessThanCurrentFirst(current, c, a, b);
                             });
        } else if (filter.size() >= 7 && equalsIgnoringAsciiCase(filter.substr(0, 7), "default") &&
                   c.defaultProvider && c.defaultModel) {
            std::stable_partition(s.state.modelRows.begin(), s.state.modelRows.end(),
                                  [&](uint64_t i) { return isDefault(c, c.models[i]); });
        }
    }
    // Clamped to the last row, or 0 when nothing matches, because callers index modelRows with it.
    const uint64_t n = s.state.modelRows.size();
    if (s.state.modelSelected >= n)
        s.state.modelSelected = n == 0 ? 0 : n - 1;
}

// index is a position in config->models, not in modelRows.
void setDefaultModelFromRow(ModelSelector& s, uint64_t index) {
    if (!s.config || index >= s.config->models.size())
        return;
    const Model& m = s.config->models[index];
    // The configuration changes before the save is attempted and stays changed if the save fails.
    s.config->defaultProvider = m.provider;
    s.config->defaultModel = m.id;
    // The default is announced only once settings.json holds it.
    if (auto saved = s.host.saveSettings(); !saved) {
        s.host.addNote(settingsSaveFailedText(saved.error()));
        return;
    }
    s.host.addNote("\x1b[90mSet as default model: " + m.provider + "/" + m.id + "\x1b[0m");
}

void toggleScopedModelAt(ModelSelector& s, uint64_t index) {
    if (!s.config || index >= s.config->models.size())
        return;
    auto ref = formatModelRef(s.config->models[index]);
    if (!ref)
        return;
    // With a scope, the reference is toggled in or out. Without one, the new scope is every other
    // model's reference, whatever enabledModels holds. Example: toggling model 2 of five leaves 0,
    // 1, 3 and 4 in the list.
    if (s.state.scopedModelsPresent) {
        if (contains(s.state.scopedModels, *ref))
            removeEvery(s.state.scopedModels, *ref);
        else
            s.state.scopedModels.push_back(*ref);
        return;
    }
    std::vector<std::string> list;
    for (uint64_t i = 0; i < s.config->models.size(); ++i)
        if (i != index)
            if (auto r = formatModelRef(s.config->models[i]))
                list.push_back(std::move(*r));
    s.state.scopedModels = std::move(list);
    s.state.scopedModelsPresent = true;
}

void freeScopedModels(ModelSelectorState& state) {
    // Enablement falls back to the enabledModels patterns, or to every model when there are none.
    state.scopedModels.clear();
    state.scopedModelsPresent = false;
}

void fillScopedModelRows(const ModelSelector& s, OverlayLists& lists) {
    // Rows are rebuilt in configuration order with the selection and scroll reset. Each row's
    // label is the model id and its value the model's index. Models past kSelectorRowLimit get no
    // row.
    lists.selectorRows.clear();
    lists.selectedIndex = 0;
    lists.firstVisibleRow = 0;
    if (s.config)
        for (uint64_t i = 0; i < s.config->models.size() && i < kSelectorRowLimit; ++i)
            lists.selectorRows.push_back({s.config->models[i].id, {}, i, {}});
    refreshScopedModelMarks(s, lists);
}

void refreshScopedModelMarks(const ModelSelector& s, OverlayLists& lists) {
    for (auto& row : lists.selectorRows) {
        if (!row.value)
            continue;
        // With no scope every row reads enabled, whatever the enabledModels patterns say.
        const bool enabled = !s.state.scopedModelsPresent || isModelEnabled(s, *row.value);
        row.detail = enabled ? kEnabledMark : kDisabledMark;
    }
}

void cycleThinkingLevel(ModelSelectorHost& host) {
    const ThinkingLevel next = nextThinkingLevel(host.thinkingLevel());
    host.setThinkingLevel(next);
    host.flashStatus(thinkingLevelWord(next));
}

void modelScopeSavedNotice(ModelSelectorHost& host) {
    host.addNote("\x1b[90mModel scope saved to settings\x1b[0m");
}

void modelSelectorHandleKey(ModelSelector& s, OverlayLists& lists, const KeyBindings& bindings,
                            const KeyEvent& key) {
    auto& st = s.state;
    const uint64_t n = st.modelRows.size();
    // Bound menu actions are tested before the fixed keys, so a binding on Tab, Backspace or a
    // printable key takes precedence. Up and Down stop at the ends rather than wrapping.
    if (matchKeyAction(bindings, key, KeyAction::MenuUp)) {
        if (st.modelSelected > 0)
            --st.modelSelected;
    } else if (matchKeyAction(bindings, key, KeyAction::MenuDown)) {
        if (st.modelSelected + 1 < n)
            ++st.modelSelected;
    } else if (matchKeyAction(bindings, key, KeyAction::MenuClose)) {
        lists.overlayKind = OverlayKind::None;
        editorClear(s.editor);
        st.modelRows.clear();
        st.modelSelected = 0;
    } else if (matchKeyAction(bindings, key, KeyAction::MenuConfirm)) {
        if (n == 0)
            return;
        // The chosen index is read, and the overlay closed and cleared, before switching. A failed
        // switch therefore leaves the overlay closed with only a note.
        const uint64_t index = st.modelRows[std::min(st.modelSelected, n - 1)];
        lists.overlayKind = OverlayKind::None;
        editorClear(s.editor);
        st.modelRows.clear();
        st.modelSelected = 0;
        if (auto switched = s.host.switchModel(index); !switched)
            s.host.addNote("model switch failed: " + std::string(errorName(switched.error())));
    } else if (key.code == KeyCode::Tab) {
        // Tab acts only when a scope exists, since only a scope hides rows.
        if (!st.scopedModelsPresent)
            return;
        st.showAllModels = !st.showAllModels;
        st.modelSelected = 0;
        openModelSelector(s);
    } else if (key.code == KeyCode::Backspace) {
        // Each edit of the filter rebuilds the rows and returns the selection to the top.
        editorRemoveLastByte(s.editor);
        st.modelSelected = 0;
        openModelSelector(s);
    } else if (isCtrlLetter(key, 's')) {
        if (n > 0)
            setDefaultModelFromRow(s, st.modelRows[std::min(st.modelSelected, n - 1)]);
    } else if (key.code == KeyCode::Key && !key.ctrl && !key.alt &&
               (static_cast<unsigned char>(key.ch) >= 0x20 && key.ch != 0x7F)) {
        editorInsertChar(s.editor, key.ch);
        st.modelSelected = 0;
        openModelSelector(s);
    } else if (key.code == KeyCode::Space) {
        editorInsertChar(s.editor, ' ');
        st.modelSelected = 0;
        openModelSelector(s);
    }
}

void scopedModelsHandleKey(ModelSelector& s, OverlayLists& lists, const KeyBindings& bindings,
                           const KeyEvent& key) {
    if (matchKeyAction(bindings, key, KeyAction::MenuUp)) {
        // Unlike the model selector, this list wraps at both ends.
        moveSelectionWrapping(lists, -1);
    } else if (matchKeyAction(bindings, key, KeyAction::MenuDown)) {
        moveSelectionWrapping(lists, 1);
    } else if (matchKeyAction(bindings, key, KeyAction::MenuClose)) {
        // Closing keeps the edited scope in state and only clears the unsaved marker.
        lists.overlayKind = OverlayKind::None;
        s.state.scopedModelsUnsaved = false;
    } else if (matchKeyAction(bindings, key, KeyAction::MenuConfirm)) {
        if (lists.selectedIndex >= lists.selectorRows.size())
            return;
        if (const auto& value = lists.selectorRows[lists.selectedIndex].value) {
            toggleScopedModelAt(s, *value);
            markChanged(s, lists);
        }
    } else if (isCtrlLetter(key, 'a')) {
        // Drops the scope, so enablement falls back to the configuration.
        freeScopedModels(s.state);
        markChanged(s, lists);
    } else if (isCtrlLetter(key, 'x')) {
        if (!s.config)
            return;
        s.state.scopedModels = everyReference(*s.config);
        s.state.scopedModelsPresent = true;
        markChanged(s, lists);
    } else if (isCtrlLetter(key, 'p')) {
        if (!s.config || lists.selectedIndex >= lists.selectorRows.size())
            return;
        const auto& value = lists.selectorRows[lists.selectedIndex].value;
        if (!value || *value >= s.config->models.size())
            return;
        // Toggles every model of the selected row's provider together, as toggleProvider decides.
        toggleProvider(s, *value);
        markChanged(s, lists);
    } else if (isCtrlLetter(key, 's')) {
        if (s.config)
            saveScope(s);
    }
}

void renderModelSelector(const ModelSelector& s, const SelectorStyle& style,
                         std::vector<std::string>& lines) {
    const std::string reset(kReset);
    const std::string muted(style.muted);
    const auto& st = s.state;
    lines.emplace_back();
    // The scope line and Tab hint appear only for a non-empty scope. Otherwise, an empty scope
    // included, the configured-providers notice is shown.
    if (st.scopedModelsPresent && !st.scopedModels.empty()) {
        lines.push_back("  " + muted +
                        "Scope: " + std::string(st.showAllModels ? kTitle : style.muted) + "all" +
                        reset + " | " + muted + "scoped" + reset);
        lines.push_back(scopeTabHint(style.muted));
    } else {
        lines.push_back(std::string(kWarning) +
                        "Only showing models from configured providers. Use /login to add "
                        "providers." +
                        reset);
    }
    const std::string hint = selectDefaultHint(style.muted);
    const uint64_t n = st.modelRows.size();
    if (n == 0 || !s.config) {
        lines.push_back(noMatchingModelsLine(style.muted));
        lines.push_back(hint);
        return;
    }
    const Model* current = s.host.currentModel();
    // Shows a window of at most kModelSelectorRows rows containing the selection. A position
    // counter follows when there are more rows than that.
    const uint64_t first = selectorWindowStart(st.modelSelected, n, kModelSelectorRows);
    for (uint64_t k = first; k < std::min(n, first + kModelSelectorRows); ++k) {
        const Model& m = s.config->models[st.modelRows[k]];
        std::string line =
            k == st.modelSelected ? "\xe2\x86\x92 " + std::string(style.accent) : std::string("  ");
        // The selected row gets the arrow and accent colour. The current model gets its own mark,
        // and the default model gets a suffix.
        line += current && sameModel(m, *current) ? "\xe2\x88\x9a " : "  ";
        line += m.id + reset + " " + muted + "[" + m.provider + "]";
        if (isDefault(*s.config, m))
            line += " \xc2\xb7 default";
        line += reset;
        lines.push_back(std::move(line));
    }
    if (n > kModelSelectorRows)
        lines.push_back("  " + muted + "(" + std::to_string(st.modelSelected + 1) + "/" +
                        std::to_string(n) + ")" + reset);
    lines.emplace_back();
    // The footer names the selected model, read through the same clamp the key handler uses.
    const Model& selected = s.config->models[st.modelRows[std::min(st.modelSelected, n - 1)]];
    lines.push_back(modelNameLine(style.muted, selected.name));
    lines.push_back(hint);
}

void renderScopedModelsSelector(const ModelSelector& s, const OverlayLists& lists,
                                const SelectorStyle& style, std::vector<std::string>& lines) {
    const std::string reset(kReset);
    const std::string muted(style.muted);
    lines.emplace_back();
    lines.push_back(std::string(kTitle) + "\x1b[1mModel Configuration" + reset);
    lines.push_back(muted + "Session-only. Ctrl+S to save to settings." + reset);
    lines.emplace_back();
    const uint64_t n = lists.selectorRows.size();
    const uint64_t first = selectorWindowStart(lists.selectedIndex, n, kModelSelectorRows);
    for (uint64_t k = first; k < std::min(n, first + kModelSelectorRows); ++k) {
        const SelectorRow& row = lists.selectorRows[k];
        std::string line =
            k == lists.selectedIndex ? "\xe2\x86\x92 " + std::string(kTitle) : std::string("  ");
        line += isModelEnabled(s, row.value.value_or(0)) ? "\xe2\x88\x9a " : "  ";
        line += row.label + reset + muted;
        // The provider is added only when the row's value is a valid model index.
        if (row.value && s.config && *row.value < s.config->models.size())
            line += " [" + s.config->models[*row.value].provider + "]";
        line += reset;
        lines.push_back(std::move(line));
    }
    if (n > kModelSelectorRows)
        lines.push_back("  " + muted + "(" + std::to_string(lists.selectedIndex + 1) + "/" +
                        std::to_string(n) + ")" + reset);
    if (lists.selectedIndex < n) {
        lines.emplace_back();
        lines.push_back(modelNameLine(style.muted, lists.selectorRows[lists.selectedIndex].label));
    }
    std::string hint = "  " + muted +
                       "Enter toggle \xc2\xb7 Ctrl+A all \xc2\xb7 Ctrl+X clear \xc2\xb7 Ctrl+P "
                       "provider \xc2\xb7 Esc cancel" +
                       reset;
    // markChanged sets scopedModelsUnsaved; a successful save or closing the overlay clears it.
    if (s.state.scopedModelsUnsaved)
        hint += " " + std::string(kWarning) + "(unsaved)" + reset;
    lines.push_back(std::move(hint));
}

} // namespace vesk
