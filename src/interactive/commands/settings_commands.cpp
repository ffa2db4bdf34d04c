/*
 * Connects the settings menu overlay to the interactive application. Opening, a key and a paste
 * each build a short-lived InteractiveSettingsHost and a SettingsMenu over the overlay state, the
 * editor and the menu values, and let the menu act. publishFacts then copies the menu's figures
 * into overlay.facts, and host.finish carries out what the host put off: notes, a rebuilt resource
 * command list and a change of terminal layout. Rendering builds the same view but never calls
 * finish.
 */
#include "interactive/commands/settings_commands.h"

#include <mutex>
#include <optional>

#include "agent/agent.h"
#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"
#include "interactive/key_dispatch.h"
#include "views/overlay_rows.h"
#include "views/screen.h"
#include "views/transcript_items.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {

namespace {

// The running program as the menu sees it. The menu's keys change the menu first; what reaches
// beyond it (the notes, the terminal's new layout and the command list read from disk) is
// collected here and carried out by `finish` once the key is handled. The menu calls it through
// its interface, which the analysis does not follow: what touches the loop's records checks the
// loop's thread first.
class InteractiveSettingsHost final : public SettingsMenuHost {
public:
    explicit InteractiveSettingsHost(InteractiveApp& ia) : ia_(ia) {}

    // Layout and skill-command changes are only recorded here and carried out in finish; any other
    // setting goes straight to applyMenuSetting, when that callback is set.
    void applySetting(SettingId id, std::string_view label) override {
        if (id == SettingId::TuiMode)
            layout_ = label == "regular" ? ScreenLayout::Regular : ScreenLayout::Fullscreen;
        else if (id == SettingId::SkillCommands)
            rebuildCommands_ = true;
        else if (ia_.settings.applyMenuSetting)
            ia_.settings.applyMenuSetting(id);
    }
    Result<void> loadTheme(std::string_view name) override {
        ia_.app.assertLoopThread();
        std::optional<std::string_view> agentDir;
        if (!ia_.agentDir.empty())
            agentDir = ia_.agentDir;
        // The agent directory is passed only when one is set; any failure to load is reported as
        // NotFound.
        if (!vesk::loadTheme(ia_.app.view.theme, agentDir, name))
            return fail(Error::NotFound);
        // Entries keep the colours they were drawn with until drawn again.
        rerenderChatItems(ia_.app);
        return {};
    }
    std::string currentThemeName() const override {
        ia_.app.assertLoopThread();
        return ia_.app.view.theme.currentName;
    }
    const Model* currentModel() const override {
        // Null while there is no agent.
        return ia_.app.agent ? agentSelection(*ia_.app.agent).model : nullptr;
    }
    void setAgentThinkingLevel(ThinkingLevel level) override {
        if (ia_.app.agent)
            vesk::setAgentThinkingLevel(*ia_.app.agent, level);
    }
    // Notes are held until finish, so they reach the transcript after the key has been handled.
    void addNote(std::string text) override { notes_.push_back(std::move(text)); }

    void finish(InteractiveApp& ia) REQUIRES(ia.app.loopThread) {
        for (std::string& note : notes_)
            vesk::addNote(ia, std::move(note));
        notes_.clear();
        if (rebuildCommands_) {
            ResourceCommandSources sources;
            // The agent directory becomes a source only when settings are present, and the home
            // directory only when a user base directory is known.
            if (ia.settings.present && !ia.agentDir.empty())
                sources.agentDir = ia.agentDir;
            sources.cwd = ia.app.project.cwd;
            if (!ia.app.project.userBaseDir.empty())
                sources.homeDir = ia.app.project.userBaseDir;
            sources.projectResourcesAllowed = ia.app.project.projectResourcesAllowed;
            std::vector<ResourceCommand> commands = buildResourceCommandList(sources);
            ia.resourceCommands = std::move(commands);
        }
        if (layout_) {
            // The terminal is restored before the layout change and set up again afterwards; the
            // app's regularLayout copy is read back from the console in between.
            restoreTerminal(ia);
            ia.console.chooseLayout(*layout_);
            ia.app.terminal.regularLayout = ia.console.regularLayout();
            setUpTerminalAgain(ia);
        }
    }

private:
    InteractiveApp& ia_;
    std::vector<std::string> notes_;
    bool rebuildCommands_ = false;
    // Empty unless the TUI mode setting was applied during this key.
    std::optional<ScreenLayout> layout_;
};

SettingsMenu menuOf(InteractiveApp& ia, SettingsMenuHost& host) {
    // Dereferences menuValues, so every caller checks it first.
    return SettingsMenu{ia.app.overlay.settingsMenu, ia.app.editor, *ia.settings.menuValues, host};
}

// The figures the frame composer reserves rows by, and the views' copy of the per-model levels
// the sub-menu edits.
void publishFacts(OverlayState& overlay, ViewOptions& view, SettingsMenuValues* values) {
    OverlayFacts& facts = overlay.facts;
    facts.settingsFiltered = overlay.settingsMenu.filtered;
    facts.settingsSelected = overlay.settingsMenu.selected;
    facts.settingsSubmenu = overlay.settingsMenu.submenu;
    facts.settingsSubmenuOpen = overlay.settingsMenu.submenu != SettingsSubmenu::None;
    // Saved thinking levels are copied only where the same index holds the same provider and id.
    // With 3 edited and 2 shown models, only indices 0 and 1 are compared, and a mismatch leaves
    // the shown level unchanged.
    if (view.settings && values && values->configured()) {
        const std::vector<Model>& edited = values->models();
        std::vector<Model>& shown = view.settings->models;
        for (size_t i = 0; i < std::min(edited.size(), shown.size()); ++i)
            if (shown[i].provider == edited[i].provider && shown[i].id == edited[i].id)
                shown[i].savedThinkingLevel = edited[i].savedThinkingLevel;
    }
}

} // namespace

void openSettingsOverlay(InteractiveApp& ia) {
    // Without settings or menu values the overlay does not open; a note says so and a render is
    // requested.
    if (!ia.settings.present || !ia.settings.menuValues) {
        addNote(ia, "no config loaded");
        requestRender(ia.app);
        return;
    }
    InteractiveSettingsHost host(ia);
    SettingsMenu menu = menuOf(ia, host);
    editorClear(ia.app.editor);
    ia.app.overlay.selectedIndex = 0;
    openSettingsMenu(menu, ia.app.overlay);
    // Clears any pending completion text, which would otherwise stay over the menu.
    ia.app.overlay.completion.completionText.reset();
    publishFacts(ia.app.overlay, ia.app.view, ia.settings.menuValues.get());
    host.finish(ia);
    requestRender(ia.app);
}

bool settingsOverlayKeys(InteractiveApp& ia, const LoopEvent& event) {
    ia.app.assertLoopThread();
    if (ia.app.overlay.overlayKind != OverlayKind::Settings)
        return false;
    if (!ia.settings.menuValues) {
        // Without menu values the overlay swallows every key, and only the close key leaves it.
        if (matchKeyAction(ia.keyBindings, event.key, KeyAction::MenuClose)) {
            ia.app.overlay.overlayKind = OverlayKind::None;
            editorClear(ia.app.editor);
        }
        return true;
    }
    InteractiveSettingsHost host(ia);
    SettingsMenu menu = menuOf(ia, host);
    (void)settingsMenuHandleKey(menu, ia.app.overlay, ia.keyBindings, event.key);
    publishFacts(ia.app.overlay, ia.app.view, ia.settings.menuValues.get());
    host.finish(ia);
    return true;
}

void settingsFilterPaste(InteractiveApp& ia, std::string_view line) {
    ia.app.assertLoopThread();
    if (ia.app.overlay.overlayKind != OverlayKind::Settings || !ia.settings.menuValues)
        return;
    InteractiveSettingsHost host(ia);
    SettingsMenu menu = menuOf(ia, host);
    editorInsertBytes(ia.app.editor, line);
    // A paste resets the selection to the top and filters the sub-menu items again against the
    // editor text.
    ia.app.overlay.settingsMenu.selected = 0;
    filterSubmenuItems(menu);
    publishFacts(ia.app.overlay, ia.app.view, ia.settings.menuValues.get());
    host.finish(ia);
}

bool renderSettingsOverlay(InteractiveApp& ia, std::vector<std::string>& rows) {
    ia.app.assertLoopThread();
    if (ia.app.overlay.overlayKind != OverlayKind::Settings || !ia.settings.menuValues)
        return false;
    InteractiveSettingsHost host(ia);
    const SettingsMenu menu = menuOf(ia, host);
    // Draws at the terminal width with the theme's muted colour; the host is built only because
    // the menu needs one and is never finished here.
    renderSettingsMenu(menu, ia.app.terminal.width, ia.app.palette().fg(ThemeColor::Muted),
                       ia.app.terminal.widths, rows);
    return true;
}

} // namespace vesk
