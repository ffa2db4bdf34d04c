/*
 * Builds and drives the theme picker overlay. openThemeSelector lists "dark" and "light", then the
 * ".json" file stems of the agent directory's themes folder. It resets the picker, filters it by
 * the just-cleared editor and selects the current theme's row. While the overlay kind is Themes,
 * keys, pastes and drawing go through the functions below; for any other overlay they return false
 * or do nothing. The selector's key handler gets a ThemeActions, whose reloadTheme forwards to
 * reloadTheme here, and publishFacts copies the filtered count into the overlay facts after each
 * change.
 */
#include "interactive/commands/theme_commands.h"

#include <mutex>
#include <optional>

#include "interactive/commands/full_overlays.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"
#include "platform/folder_walk.h"
#include "views/overlay_rows.h"
#include "views/screen.h"
#include "views/transcript_items.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {

namespace {

// The selector's one action beyond the overlay: loading and saving the chosen theme. The selector
// calls it through its interface, which the analysis does not follow.
class ThemeActions final : public ThemeSelectorActions {
public:
    explicit ThemeActions(InteractiveApp& ia) : ia_(ia) {}

    void reloadTheme(std::string_view name) override {
        ia_.app.assertLoopThread();
        vesk::reloadTheme(ia_, name);
    }

private:
    InteractiveApp& ia_;
};

// With no settings or an empty agent directory, only the built-in names are listed, and loadTheme
// is given no directory.
std::optional<std::string_view> agentDirOf(const InteractiveApp& ia) {
    if (!ia.settings.present || ia.agentDir.empty())
        return std::nullopt;
    return std::string_view(ia.agentDir);
}

void publishFacts(OverlayState& overlay) {
    overlay.facts.themeCount = overlay.selectors.themes.filtered.size();
}

} // namespace

void openThemeSelector(InteractiveApp& ia) {
    std::vector<std::string> names = {"dark", "light"};
    // A file "nord.json" adds "nord"; folders and files of other extensions are skipped.
    if (const auto agentDir = agentDirOf(ia)) {
        // A folder that cannot be read leaves the list as far as it got.
        if (auto listing = listFolderEntries(themesDirPath(*agentDir)))
            for (const FolderItem& entry : listing->entries)
                if (entry.kind == EntryKind::File && entry.name.size() >= 5 &&
                    entry.name.ends_with(".json"))
                    names.push_back(entry.name.substr(0, entry.name.size() - 5));
    }
    ia.app.overlay.overlayKind = OverlayKind::Themes;
    editorClear(ia.app.editor);
    ThemePicker& picker = ia.app.overlay.selectors.themes;
    // A fresh picker, so a filter or selection from an earlier opening does not carry over.
    picker = ThemePicker{};
    picker.names = std::move(names);
    filterPickerItems(ia.app.editor, picker);
    // picker.selected indexes the filtered list, not names; when the current theme is not among
    // the rows, the default selection of the fresh picker stays.
    for (uint64_t i = 0; i < picker.filtered.size(); ++i)
        if (picker.names[picker.filtered[i]] == ia.app.view.theme.currentName)
            picker.selected = i;
    ia.app.overlay.completion.completionText.reset();
    publishFacts(ia.app.overlay);
    requestRender(ia.app);
}

void reloadTheme(InteractiveApp& ia, std::string_view name) {
    // The transcript is redrawn only after a successful load; a failed load leaves the old colours
    // and reaches the note below.
    bool loaded = loadTheme(ia.app.view.theme, agentDirOf(ia), name);
    // Entries keep the colours they were drawn with until drawn again.
    if (loaded)
        rerenderChatItems(ia.app);
    if (!loaded) {
        addNote(ia, "theme load failed: " + std::string(name));
        requestRender(ia.app);
        return;
    }
    // The setting is stored only when settings exist and their menu values are configured; a
    // failed save adds its own note, but the theme stays loaded and "Theme set to" still follows.
    if (ia.settings.present && ia.settings.menuValues && ia.settings.menuValues->configured()) {
        ia.settings.menuValues->storeValue(SettingId::Theme, name);
        if (auto saved = ia.settings.menuValues->save(); !saved)
            addNote(ia, settingsSaveFailedText(saved.error()));
    }
    addGreyNote(ia, "Theme set to " + std::string(name));
    requestRender(ia.app);
}

bool themeOverlayKeys(InteractiveApp& ia, const LoopEvent& event) {
    ia.app.assertLoopThread();
    if (ia.app.overlay.overlayKind != OverlayKind::Themes)
        return false;
    ThemeActions actions(ia);
    // Ctrl-C cancels the selector and empties the picker; any other key goes to the selector's own
    // handler.
    if (cancelSelectorOnCtrlC(ia.keyBindings, event.key, ia.app.overlay, ia.app.editor)) {
        ia.app.overlay.selectors.themes = ThemePicker{};
    } else {
        (void)themeSelectorKey(ia.app.overlay.selectors.themes, ia.app.overlay, ia.app.editor,
                               ia.keyBindings, event.key, actions);
    }
    // Runs after either branch, so themeCount follows any refiltering the key caused.
    publishFacts(ia.app.overlay);
    return true;
}

void themeFilterPaste(InteractiveApp& ia, std::string_view line) {
    ia.app.assertLoopThread();
    if (ia.app.overlay.overlayKind != OverlayKind::Themes)
        return;
    // The pasted bytes join the filter text in the editor before the picker filters again.
    editorInsertBytes(ia.app.editor, line);
    filterPickerItems(ia.app.editor, ia.app.overlay.selectors.themes);
    publishFacts(ia.app.overlay);
}

bool renderThemeOverlay(InteractiveApp& ia, std::vector<std::string>& rows) {
    ia.app.assertLoopThread();
    if (ia.app.overlay.overlayKind != OverlayKind::Themes)
        return false;
    renderThemeSelector(ia.app.overlay.selectors.themes, ia.app.view.theme.currentName,
                        SelectorStyle{ia.app.palette().fg(ThemeColor::Muted),
                                      ia.app.palette().fg(ThemeColor::Accent)},
                        rows);
    return true;
}

} // namespace vesk
