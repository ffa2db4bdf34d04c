// The settings menu: the full-screen overlay of /settings listing 33 settings of settings.json
// with their current values. Typing filters the rows by label; Enter or Space steps the selected
// setting to the next value of its vocabulary, applies it to the running program and saves the
// whole configuration at once. Three rows open sub-menus instead: warnings, notices, and the
// default thinking level per model. The filter text is the prompt editor's text.
//
// The menu reaches the configuration and the running program only through SettingsMenuValues
// and SettingsMenuHost, so it is tested with fakes and the interactive loop supplies the real
// ones.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/display_width.h"
#include "base/error.h"
#include "models/model.h"
#include "terminal/key_bindings.h"
#include "widgets/editor/prompt_editor.h"
#include "widgets/overlays/overlay_list.h"

namespace vesk {

// The settings of the main list, in menu order: a row's position is its id.
enum class SettingId : uint8_t {
    AutoCompact,
    ShowImages,
    ImageWidth,
    AutoResizeImages,
    BlockImages,
    SkillCommands,
    EditorPadding,
    OutputPadding,
    AutocompleteMaxItems,
    ClearOnShrink,
    TerminalProgress,
    SteeringMode,
    FollowUpMode,
    Transport,
    SessionShareDestination,
    HttpIdleTimeout,
    CacheWarming,
    HideThinking,
    MermaidDiagrams,
    CollapseChangelog,
    QuietStartup,
    DefaultProjectTrust,
    DoubleEscapeAction,
    TreeFilterMode,
    Warnings,
    Notices,
    ModelThinking,
    TuiMode,
    FullscreenExitOutput,
    FullscreenScrollbar,
    FullscreenCopyOnSelect,
    FullscreenWheelScrolling,
    Theme,
};
inline constexpr size_t kSettingCount = static_cast<size_t>(SettingId::Theme) + 1;

enum class SettingsSubmenu : uint8_t { None, Warnings, Notices, ModelThinking };
// The sub-menu a row opens instead of stepping a value; None for the rows with a value.
SettingsSubmenu submenuOfSetting(SettingId id);

struct SettingsMenuRow {
    std::string_view label;
    std::string_view description;
    std::span<const std::string_view> values; // the vocabulary, in cycling order
    SettingId id;
};
// The 33 rows in menu order.
std::span<const SettingsMenuRow> settingsMenuRows();
const SettingsMenuRow& settingsMenuRow(SettingId id);

struct NoticeRow {
    uint64_t index;
    std::string_view label;
    std::string_view description;
};
std::span<const NoticeRow> noticeRows();

inline constexpr size_t kSettingsMenuRowLimit = 33;
inline constexpr size_t kDescriptionLineLimit = 8;

// The configuration as the menu sees it.
class SettingsMenuValues {
public:
    virtual ~SettingsMenuValues() = default;
    // False when no configuration was loaded: rows then show the defaults and nothing changes.
    virtual bool configured() const = 0;
    // The current value label of a main-list row (the Theme row excepted: the host knows the
    // theme in use).
    virtual std::string valueLabel(SettingId id) const = 0;
    // Stores the value a label of the row's vocabulary names.
    virtual void storeValue(SettingId id, std::string_view label) = 0;
    virtual bool warningEnabled() const = 0;
    virtual void setWarningEnabled(bool on) = 0;
    virtual bool noticeEnabled(uint64_t index) const = 0;
    virtual void setNoticeEnabled(uint64_t index, bool on) = 0;
    // The configured model list, whose per-model thinking levels the sub-menu edits.
    virtual std::vector<Model>& models() = 0;
    // A model's per-model thinking level was changed: the next save writes it.
    virtual void modelThinkingLevelChanged(const Model& model) = 0;
    // Writes settings.json.
    virtual Result<void> save() = 0;
};

// The running program as the menu sees it.
class SettingsMenuHost {
public:
    virtual ~SettingsMenuHost() = default;
    // Applies a changed main-list setting to the running program: the agent's compaction and
    // queue modes, the image switches, the HTTP timeouts, the screen layout, the wheel step...
    virtual void applySetting(SettingId id, std::string_view label) = 0;
    // Loads the named theme; the setting is saved only when it loaded.
    virtual Result<void> loadTheme(std::string_view name) = 0;
    virtual std::string currentThemeName() const = 0;
    // The agent's current model (provider and id), none without one.
    virtual const Model* currentModel() const = 0;
    virtual void setAgentThinkingLevel(ThinkingLevel level) = 0;
    // Adds a plain note to the transcript.
    virtual void addNote(std::string text) = 0;
};

struct SettingsMenuState {
    std::vector<uint64_t> filtered; // indices into the list shown, at most 33
    uint64_t selected = 0;
    SettingsSubmenu submenu = SettingsSubmenu::None;
};

struct SettingsMenu {
    SettingsMenuState& state;
    PromptEditor& editor;
    SettingsMenuValues& values;
    SettingsMenuHost& host;
};

// The current value label of a main-list row.
std::string settingValueLabel(const SettingsMenu& m, SettingId id);
// "n configured".
std::string formatConfiguredCount(uint64_t n);
// Recomputes the filtered rows of the list shown from the editor text and clamps the selection.
void filterSubmenuItems(SettingsMenu& m);
// Opens a sub-menu with every row listed; the per-model one selects the current
// model's row.
void openSettingsSubmenu(SettingsMenu& m, SettingsSubmenu id);
// Opens the menu: rows filtered by the (empty) editor text, the first selected.
void openSettingsMenu(SettingsMenu& m, OverlayLists& lists);
// Steps a main-list row to its next value, applies and saves it. False without a configuration
// or when the theme cannot be loaded (nothing is saved then).
bool applySettingsMenuChoice(SettingsMenu& m, const SettingsMenuRow& row);
// In a sub-menu, changes the row at `index` of the sub-menu's full list and saves.
void toggleSettingRow(SettingsMenu& m, uint64_t index);
// Handles one key while the menu is open; closing the menu sets the overlay to none. True when
// the key was one of the menu's.
bool settingsMenuHandleKey(SettingsMenu& m, OverlayLists& lists, const KeyBindings& bindings,
                           const KeyEvent& key);

// "settings save failed: " and the error's name, as a note.
void settingsSaveFailedNotice(SettingsMenuHost& host, Error error);
// The label followed by ": not implemented yet", as a note.
void notImplementedNotice(SettingsMenuHost& host, std::string_view label);

// The description broken into at most 8 lines at the terminal width less 6.
std::vector<std::string> wrapDescriptionText(std::string_view text, uint64_t columns,
                                             AmbiguousWidths widths);
// Appends the menu's lines (no title) for a terminal of `columns` columns.
void renderSettingsMenu(const SettingsMenu& m, uint64_t columns, std::string_view muted,
                        AmbiguousWidths widths, std::vector<std::string>& lines);

} // namespace vesk
