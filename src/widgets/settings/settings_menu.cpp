/*
 * Runs the settings overlay. A compile-time table gives each SettingId a row with its label,
 * description and cycle of value words, and three of those rows open sub-menus for warnings,
 * notices and per-model thinking levels. The menu state holds the open sub-menu, the filtered
 * positions into the shown labels and the selected position; filterSubmenuItems rebuilds filtered
 * from the editor text whenever the text or the sub-menu changes. Enter or Space on a main row
 * either opens its sub-menu or steps the setting to its next value, stores it, applies it through
 * the host and saves; inside a sub-menu it toggles the row instead. The renderer shows a ten-row
 * window with values in an aligned column and the selected row's description wrapped below.
 */
#include "widgets/settings/settings_menu.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace vesk {

namespace {

using V = std::string_view;
// Each array is the value cycle of one or more rows; applySettingsMenuChoice finds the current
// value label in it by exact string match, so the words must be spelled as settingValueLabel
// returns them.
constexpr std::array<V, 2> kBool{"true", "false"};
constexpr std::array<V, 3> kImageWidth{"60", "80", "120"};
constexpr std::array<V, 4> kPadding{"0", "1", "2", "3"};
constexpr std::array<V, 2> kOutputPad{"0", "1"};
constexpr std::array<V, 6> kAutocomplete{"3", "5", "7", "10", "15", "20"};
constexpr std::array<V, 2> kQueueMode{"one-at-a-time", "all"};
constexpr std::array<V, 4> kTransport{"sse", "websocket", "websocket-cached", "auto"};
constexpr std::array<V, 3> kShare{"auto", "gist", "dovra"};
constexpr std::array<V, 5> kIdle{"30 sec", "1 min", "2 min", "5 min", "disabled"};
constexpr std::array<V, 3> kCacheWarming{"off", "streaming", "idle"};
constexpr std::array<V, 3> kMermaid{"off", "final", "streaming"};
constexpr std::array<V, 3> kQuiet{"true", "header", "false"};
constexpr std::array<V, 3> kTrust{"Ask", "Always trust", "Never trust"};
constexpr std::array<V, 3> kDoubleEscape{"tree", "fork", "none"};
constexpr std::array<V, 5> kTreeFilter{"default", "no-tools", "user-only", "labeled-only", "all"};
// Single-word lists for the rows that open sub-menus; confirm and applySettingsMenuChoice open the
// sub-menu before any cycling, so these lists are never stepped through.
constexpr std::array<V, 1> kConfigure{"configure"};
constexpr std::array<V, 1> kNone{"none"};
constexpr std::array<V, 2> kTuiMode{"regular", "fullscreen"};
constexpr std::array<V, 2> kExitOutput{"transcript", "resume-hint"};
constexpr std::array<V, 3> kScrollbar{"auto", "always", "hidden"};
constexpr std::array<V, 6> kWheel{"auto", "1", "2", "3", "5", "10"};
// Only the two built-in names are cycled; when the current theme has any other name, find fails
// and Enter moves to the front, dark.
constexpr std::array<V, 2> kTheme{"dark", "light"};

using S = SettingId;
// kSettingCount rows, one per SettingId, in the enum's order; in the main list a row's position is
// at once its filtered index and its id.
constexpr std::array<SettingsMenuRow, kSettingCount> kRows = {{
    {"Auto-compact", "Automatically compact context when it gets too large", kBool, S::AutoCompact},
    {"Show images", "Render images inline in terminal", kBool, S::ShowImages},
    {"Image width", "Preferred inline image width in terminal cells", kImageWidth, S::ImageWidth},
    {"Auto-resize images", "Resize large images to 2000x2000 max for better model compatibility",
     kBool, S::AutoResizeImages},
    {"Block images", "Prevent images from being sent to LLM providers", kBool, S::BlockImages},
    {"Skill commands", "Register skills as /skill:name commands", kBool, S::SkillCommands},
    {"Editor padding", "Horizontal padding for input editor (0-3)", kPadding, S::EditorPadding},
    {"Output padding", "Horizontal padding for messages, tool output, and command output",
     kOutputPad, S::OutputPadding},
    {"Autocomplete max items", "Max visible items in autocomplete dropdown (3-20)", kAutocomplete,
     S::AutocompleteMaxItems},
    {"Clear on shrink", "Clear empty rows when content shrinks (may cause flicker)", kBool,
     S::ClearOnShrink},
    {"Terminal progress", "Show OSC 9;4 progress indicators in the terminal tab bar", kBool,
     S::TerminalProgress},
    {"Steering mode",
     "Enter while streaming queues steering messages. 'one-at-a-time': deliver one, wait for "
     "response. 'all': deliver all at once.",
     kQueueMode, S::SteeringMode},
    {"Follow-up mode",
     "alt+enter queues follow-up messages until agent stops. 'one-at-a-time': deliver one, wait "
     "for response. 'all': deliver all at once.",
     kQueueMode, S::FollowUpMode},
    {"Transport", "Preferred transport for providers that support multiple transports", kTransport,
     S::Transport},
    {"Session share destination",
     "Where to upload sessions with /share (auto prefers Dovra when authenticated, otherwise "
     "GitHub Gist)",
     kShare, S::SessionShareDestination},
    {"HTTP idle timeout",
     "Maximum idle gap while waiting for HTTP headers or body chunks. Disable for local models "
     "that pause longer than five minutes.",
     kIdle, S::HttpIdleTimeout},
    {"Cache warming",
     "off; streaming while the agent runs; idle also between runs while continuation stays "
     "profitable",
     kCacheWarming, S::CacheWarming},
    {"Hide thinking", "Hide thinking blocks in assistant responses", kBool, S::HideThinking},
    {"Mermaid diagrams", "Render Mermaid code blocks as Unicode diagrams", kMermaid,
     S::MermaidDiagrams},
    {"Collapse changelog", "Show condensed changelog after updates", kBool, S::CollapseChangelog},
    {"Quiet startup", "Disable verbose printing at startup (header: keep only the startup header)",
     kQuiet, S::QuietStartup},
    {"Default project trust",
     "Fallback behavior when no extension or saved trust decision decides project trust", kTrust,
     S::DefaultProjectTrust},
    {"Double-escape action", "Action when pressing Escape twice with empty editor", kDoubleEscape,
     S::DoubleEscapeAction},
    {"Tree filter mode", "Default filter when opening /tree", kTreeFilter, S::TreeFilterMode},
    {"Warnings", "Enable or disable individual warnings", kConfigure, S::Warnings},
    {"Notices", "Notices about cache misses, cache warming, compaction costs and dropped reasoning",
     kConfigure, S::Notices},
    {"Default thinking level per model",
     "Override the default thinking level for specific models. shift+tab cycles in-session.", kNone,
     S::ModelThinking},
    {"TUI mode", "Interface layout; regular mode uses the terminal's normal scrollback", kTuiMode,
     S::TuiMode},
    {"Fullscreen exit output",
     "Print the transcript or only a session resume hint when exiting fullscreen mode", kExitOutput,
     S::FullscreenExitOutput},
    {"Fullscreen scrollbar", "Scrollbar behavior in fullscreen mode; has no effect in regular mode",
     kScrollbar, S::FullscreenScrollbar},
    {"Fullscreen copy on select",
     "Automatically copy selected text in fullscreen mode; disable to copy selections with Ctrl+X",
     kBool, S::FullscreenCopyOnSelect},
    {"Fullscreen wheel scrolling",
     "Lines per mouse-wheel event in fullscreen mode; 'auto' speeds up fast wheel spins where the "
     "terminal does not",
     kWheel, S::FullscreenWheelScrolling},
    {"Theme", "Color theme for the interface", kTheme, S::Theme},
}};

// A row's position is its id.
constexpr bool rowsInIdOrder() {
    for (size_t i = 0; i < kRows.size(); ++i)
        if (static_cast<size_t>(kRows[i].id) != i)
            return false;
    return true;
}
// Reordering kRows without the enum makes this fail at compile time; settingsMenuRow relies on it
// when it indexes by id.
static_assert(rowsInIdOrder());

// The notice sub-menu's rows; a row's position is what noticeEnabled and setNoticeEnabled receive.
constexpr std::array<NoticeRow, 4> kNotices = {{
    {0, "Cache misses",
     "Show a notice when a response re-bills a significant part of the prompt cache"},
    {1, "Cache warming", "Show the cost of cache warming requests"},
    {2, "Compaction costs", "Show the cost of compactions and branch summaries"},
    {3, "Reasoning drops", "Show a notice when a provider drops reasoning items from a request"},
}};

// The warnings sub-menu has this single row, toggled as a whole through warningEnabled.
constexpr V kWarningLabel = "Anthropic extra usage";
constexpr V kWarningDescription = "Warn when Anthropic subscription auth may use paid extra usage";

// The per-model cycle: none (the model's default), off .. max, none again.
std::optional<ThinkingLevel> nextModelLevel(std::optional<ThinkingLevel> level) {
    // The +1 step relies on the enumerators being consecutive from Off to Max; e.g. Low goes to
    // Medium, Max to none, and none to Off.
    if (!level)
        return ThinkingLevel::Off;
    if (*level == ThinkingLevel::Max)
        return std::nullopt;
    return static_cast<ThinkingLevel>(static_cast<uint8_t>(*level) + 1);
}

// The labels of the list shown (the main rows, a sub-menu's rows), at most 33.
std::vector<std::string_view> shownLabels(const SettingsMenu& m) {
    // Positions in this vector are what state.filtered stores and what rowValueAndDescription and
    // toggleSettingRow receive, so the order here must match theirs.
    std::vector<std::string_view> labels;
    switch (m.state.submenu) {
    case SettingsSubmenu::None:
        for (const auto& r : kRows)
            labels.push_back(r.label);
        break;
    case SettingsSubmenu::Warnings:
        labels.push_back(kWarningLabel);
        break;
    case SettingsSubmenu::Notices:
        for (const auto& n : kNotices)
            labels.push_back(n.label);
        break;
    case SettingsSubmenu::ModelThinking:
        // Without configured values the model list is empty; otherwise models beyond
        // kSettingsMenuRowLimit are not listed.
        if (m.values.configured())
            for (const auto& model : m.values.models()) {
                if (labels.size() == kSettingsMenuRowLimit)
                    break;
                labels.push_back(model.id);
            }
        break;
    }
    return labels;
}

// Spelled as in kBool, so sub-menu values read like those of the main rows.
std::string boolWord(bool b) {
    return b ? "true" : "false";
}

// The value and description of row `index` of the list shown.
std::pair<std::string, std::string> rowValueAndDescription(const SettingsMenu& m, uint64_t index) {
    // index is a position in the shown list, so its meaning follows the open sub-menu: a setting
    // id, a notice or a model.
    switch (m.state.submenu) {
    case SettingsSubmenu::None:
        return {settingValueLabel(m, kRows[index].id), std::string(kRows[index].description)};
    case SettingsSubmenu::Warnings:
        return {boolWord(m.values.warningEnabled()), std::string(kWarningDescription)};
    case SettingsSubmenu::Notices:
        return {boolWord(m.values.noticeEnabled(index)), std::string(kNotices[index].description)};
    case SettingsSubmenu::ModelThinking: {
        const Model& model = m.values.models()[index];
        // A model with a saved level shows that level's word as both value and description;
        // otherwise it shows default, described by its provider.
        if (model.savedThinkingLevel) {
            const std::string word(thinkingLevelWord(*model.savedThinkingLevel));
            return {word, word};
        }
        return {"default", model.provider};
    }
    }
    return {};
}

void moveSelection(SettingsMenuState& s, int direction) {
    // With no matches the selection is left untouched; otherwise it stays within [0,
    // filtered.size() - 1].
    if (s.filtered.empty())
        return;
    if (direction < 0 && s.selected > 0)
        --s.selected;
    else if (direction > 0 && s.selected + 1 < s.filtered.size())
        ++s.selected;
}

void confirm(SettingsMenu& m) {
    if (m.state.filtered.empty())
        return;
    // The selection is clamped to the last match, so a stale selection still confirms a real row.
    const uint64_t index =
        m.state.filtered[std::min<uint64_t>(m.state.selected, m.state.filtered.size() - 1)];
    if (m.state.submenu != SettingsSubmenu::None) {
        toggleSettingRow(m, index);
        return;
    }
    const SettingsMenuRow& row = kRows[index];
    if (const SettingsSubmenu submenu = submenuOfSetting(row.id);
        submenu != SettingsSubmenu::None) {
        openSettingsSubmenu(m, submenu);
        return;
    }
    // A false result, when the values are not configured or the theme fails to load, is reported
    // with the not-implemented note.
    if (!applySettingsMenuChoice(m, row))
        notImplementedNotice(m.host, row.label);
}

void saveReportingFailure(SettingsMenu& m) {
    // A successful save is silent; only a failure reaches the host as a note.
    if (auto saved = m.values.save(); !saved)
        settingsSaveFailedNotice(m.host, saved.error());
}

} // namespace

std::span<const SettingsMenuRow> settingsMenuRows() {
    return kRows;
}

// id must be below kSettingCount; the static_assert above makes position and id agree.
const SettingsMenuRow& settingsMenuRow(SettingId id) {
    return kRows[static_cast<size_t>(id)];
}

SettingsSubmenu submenuOfSetting(SettingId id) {
    switch (id) {
    case SettingId::Warnings:
        return SettingsSubmenu::Warnings;
    case SettingId::Notices:
        return SettingsSubmenu::Notices;
    case SettingId::ModelThinking:
        return SettingsSubmenu::ModelThinking;
    default:
        return SettingsSubmenu::None;
    }
}

std::span<const NoticeRow> noticeRows() {
    return kNotices;
}

// For example, 3 gives 3 configured.
std::string formatConfiguredCount(uint64_t n) {
    return std::to_string(n) + " configured";
}

// The label returned here is what applySettingsMenuChoice looks up in the row's value list to find
// the next value.
std::string settingValueLabel(const SettingsMenu& m, SettingId id) {
    switch (id) {
    case SettingId::Warnings:
    case SettingId::Notices:
        return "configure";
    case SettingId::ModelThinking: {
        if (!m.values.configured())
            return "none";
        const auto& models = m.values.models();
        // Counts the models that carry a saved level; count_if's signed result is cast, and a
        // count of zero still shows none.
        const auto n = static_cast<uint64_t>(std::count_if(
            models.begin(), models.end(), [](const Model& x) { return x.savedThinkingLevel; }));
        return n == 0 ? "none" : formatConfiguredCount(n);
    }
    case SettingId::Theme:
        // The theme label comes from the host, so cycling starts from the theme actually in use.
        return m.host.currentThemeName();
    default:
        return m.values.valueLabel(id);
    }
}

void filterSubmenuItems(SettingsMenu& m) {
    const std::string text = editorGetText(m.editor);
    const std::string_view filter = trimBytes(text, " ");
    const std::vector<std::string_view> labels = shownLabels(m);
    m.state.filtered.clear();
    // Matching stops once kSettingsMenuRowLimit positions are kept.
    for (uint64_t i = 0; i < labels.size() && m.state.filtered.size() < kSettingsMenuRowLimit; ++i)
        if (containsIgnoringAsciiCase(labels[i], filter))
            m.state.filtered.push_back(i);
    const uint64_t n = m.state.filtered.size();
    // The selection is clamped, not reset: selected 7 with 3 matches becomes 2, and no matches
    // gives 0; callers that want the top set it themselves.
    if (m.state.selected >= n)
        m.state.selected = n == 0 ? 0 : n - 1;
}

void openSettingsSubmenu(SettingsMenu& m, SettingsSubmenu id) {
    if (id == SettingsSubmenu::None)
        return;
    m.state.submenu = id;
    // The editor is cleared before filtering, so the sub-menu opens with every row shown.
    editorClear(m.editor);
    filterSubmenuItems(m);
    m.state.selected = 0;
    if (id != SettingsSubmenu::ModelThinking || !m.values.configured())
        return;
    // For the per-model sub-menu, the selection then moves to the row of the model in use, matched
    // by provider and id, when that model is listed.
    if (const Model* current = m.host.currentModel()) {
        const auto& models = m.values.models();
        for (uint64_t i = 0; i < m.state.filtered.size(); ++i) {
            const Model& x = models[m.state.filtered[i]];
            if (x.provider == current->provider && x.id == current->id) {
                m.state.selected = i;
                break;
            }
        }
    }
}

// Filters the main rows, puts the selection on the first row and marks the settings overlay open;
// the open sub-menu field is left as it was.
void openSettingsMenu(SettingsMenu& m, OverlayLists& lists) {
    filterSubmenuItems(m);
    m.state.selected = 0;
    lists.overlayKind = OverlayKind::Settings;
    editorClear(m.editor);
}

bool applySettingsMenuChoice(SettingsMenu& m, const SettingsMenuRow& row) {
    if (const SettingsSubmenu submenu = submenuOfSetting(row.id);
        submenu != SettingsSubmenu::None) {
        openSettingsSubmenu(m, submenu);
        return true;
    }
    // Stepping: for Editor padding, 1 becomes 2 and the last value 3 wraps to 0; a label not in
    // the list goes to the front.
    const std::string current = settingValueLabel(m, row.id);
    const auto found = std::find(row.values.begin(), row.values.end(), current);
    const std::string_view next = found == row.values.end() || found + 1 == row.values.end()
                                      ? row.values.front()
                                      : *(found + 1);
    // The next value is worked out first, but nothing is stored or applied unless the values are
    // configured.
    if (!m.values.configured())
        return false;
    if (row.id == SettingId::Theme) {
        // A theme is stored only after the host loads it, so a failed load leaves the setting
        // unchanged; other settings are stored first and then applied through the host.
        if (!m.host.loadTheme(next))
            return false;
        m.values.storeValue(row.id, next);
    } else {
        m.values.storeValue(row.id, next);
        m.host.applySetting(row.id, next);
    }
    // Every accepted change is saved at once.
    saveReportingFailure(m);
    return true;
}

void toggleSettingRow(SettingsMenu& m, uint64_t index) {
    // index is a shown-list position; for notices and models it equals the item's index because
    // shownLabels lists them in order from the start.
    if (m.state.submenu == SettingsSubmenu::None || !m.values.configured())
        return;
    switch (m.state.submenu) {
    case SettingsSubmenu::Warnings:
        m.values.setWarningEnabled(!m.values.warningEnabled());
        break;
    case SettingsSubmenu::Notices:
        if (index >= kNotices.size())
            return;
        m.values.setNoticeEnabled(index, !m.values.noticeEnabled(index));
        break;
    case SettingsSubmenu::ModelThinking: {
        auto& models = m.values.models();
        if (index >= models.size())
            return;
        Model& model = models[index];
        // The model's saved level steps through the cycle in nextModelLevel, and the values are
        // told of the change.
        model.savedThinkingLevel = nextModelLevel(model.savedThinkingLevel);
        m.values.modelThinkingLevelChanged(model);
        const Model* current = m.host.currentModel();
        // Only when the toggled model is the one in use does the agent's level change at once;
        // after cycling back to none it falls back to the model's own thinkingLevel.
        if (current && current->provider == model.provider && current->id == model.id)
            m.host.setAgentThinkingLevel(model.savedThinkingLevel.value_or(model.thinkingLevel));
        break;
    }
    case SettingsSubmenu::None:
        return;
    }
    saveReportingFailure(m);
}

// Keys are tested in order and the first match wins.
bool settingsMenuHandleKey(SettingsMenu& m, OverlayLists& lists, const KeyBindings& bindings,
                           const KeyEvent& key) {
    if (matchKeyAction(bindings, key, KeyAction::MenuUp)) {
        moveSelection(m.state, -1);
        return true;
    }
    if (matchKeyAction(bindings, key, KeyAction::MenuDown)) {
        moveSelection(m.state, 1);
        return true;
    }
    // Space confirms whether it arrives as KeyCode::Space or as a plain Key event carrying a space
    // character.
    if (matchKeyAction(bindings, key, KeyAction::MenuConfirm) || key.code == KeyCode::Space ||
        (key.code == KeyCode::Key && key.ch == ' ' && !key.ctrl && !key.alt)) {
        confirm(m);
        return true;
    }
    if (matchKeyAction(bindings, key, KeyAction::MenuClose)) {
        // Escape first leaves a sub-menu for the main list, refiltered with the editor text as it
        // stands; only Escape on the main list closes the overlay.
        if (m.state.submenu != SettingsSubmenu::None) {
            m.state.submenu = SettingsSubmenu::None;
            filterSubmenuItems(m);
        } else {
            lists.overlayKind = OverlayKind::None;
            editorClear(m.editor);
        }
        return true;
    }
    if (key.code == KeyCode::Backspace) {
        editorRemoveLastByte(m.editor);
        // Editing the filter puts the selection back on the first match.
        m.state.selected = 0;
        filterSubmenuItems(m);
        return true;
    }
    // The range starts at 0x21, after the space, because space was already taken as confirm above.
    if (key.code == KeyCode::Key && !key.ctrl && !key.alt && key.ch >= 0x21 && key.ch <= 0x7E) {
        editorInsertChar(m.editor, key.ch);
        m.state.selected = 0;
        filterSubmenuItems(m);
        return true;
    }
    return false;
}

void settingsSaveFailedNotice(SettingsMenuHost& host, Error error) {
    host.addNote(settingsSaveFailedText(error));
}

void notImplementedNotice(SettingsMenuHost& host, std::string_view label) {
    host.addNote(std::string(label) + ": not implemented yet");
}

// Greedy word wrap: words are joined with single spaces while they fit in columns - 6 cells and
// are never split, so a wider word gets its own overlong line. With columns 20 the width is 14,
// and Render images inline in terminal becomes Render images / inline in / terminal.
std::vector<std::string> wrapDescriptionText(std::string_view text, uint64_t columns,
                                             AmbiguousWidths widths) {
    // Widths of 6 or less give a line width of 1, which puts each word on its own line.
    const uint64_t lineWidth = columns > 6 ? columns - 6 : 1;
    std::vector<std::string> lines;
    uint64_t currentWidth = 0;
    size_t i = 0;
    while (i < text.size()) {
        // Runs of spaces collapse into one; only the space character separates words.
        while (i < text.size() && text[i] == ' ')
            ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ')
            ++i;
        // start equals i only when trailing spaces ran to the end of the text.
        if (i == start)
            break;
        const std::string_view word = text.substr(start, i - start);
        const uint64_t w = measureDisplayWidth(word, widths);
        if (!lines.empty() && currentWidth + 1 + w <= lineWidth) {
            lines.back() += ' ';
            lines.back() += word;
            currentWidth += 1 + w;
            continue;
        }
        // The limit is tested only when a new line would start, so the last line still takes words
        // that fit, and the rest of the text is dropped.
        if (lines.size() == kDescriptionLineLimit)
            break;
        lines.emplace_back(word);
        currentWidth = w;
    }
    return lines;
}

void renderSettingsMenu(const SettingsMenu& m, uint64_t columns, std::string_view muted,
                        AmbiguousWidths widths, std::vector<std::string>& lines) {
    const std::string reset(kReset);
    lines.emplace_back();
    const auto& s = m.state;
    if (s.filtered.empty()) {
        lines.push_back("  " + std::string(muted) + "No matching settings" + reset);
    } else {
        const std::vector<std::string_view> labels = shownLabels(m);
        // The value column follows the widest label in the whole shown list, not just the matches,
        // and is capped at 36 cells so a longer label pushes only its own value right.
        uint64_t column = 0;
        for (std::string_view l : labels)
            column = std::max<uint64_t>(column, measureDisplayWidth(l, widths));
        column = std::min<uint64_t>(column, 36);
        const uint64_t count = s.filtered.size();
        const uint64_t shown = std::min<uint64_t>(count, 10);
        // The ten-row window starts at 0 while the selection is within the first ten, and
        // otherwise centres it and stops at the end: with 33 matches, selected 20 gives rows 15 to
        // 24 and selected 32 gives 23 to 32.
        const uint64_t first =
            s.selected < shown ? 0 : std::min(s.selected - shown / 2, count - shown);
        for (uint64_t k = first; k < first + shown; ++k) {
            const uint64_t index = s.filtered[k];
            const bool selected = k == s.selected;
            // filtered entries are positions in labels, so they index it directly.
            const std::string_view label = labels[index];
            std::string line = selected ? "\xe2\x86\x92 " : "  ";
            if (selected)
                line += kOverlayPurple;
            line += label;
            line += reset;
            const uint64_t w = measureDisplayWidth(label, widths);
            if (w < column)
                line.append(column - w, ' ');
            line += "  ";
            line += muted;
            line += rowValueAndDescription(m, index).first;
            line += reset;
            lines.push_back(std::move(line));
        }
        // The position line appears only when the matches overflow the window.
        if (count > 10)
            lines.push_back(formatTitleWithPosition(muted, s.selected + 1, count));
        lines.emplace_back();
        // Only the selected row's description is shown, taken from the selection clamped to the
        // last match and wrapped to the width.
        const uint64_t selectedIndex = s.filtered[std::min<uint64_t>(s.selected, count - 1)];
        const std::string description = rowValueAndDescription(m, selectedIndex).second;
        for (const std::string& l : wrapDescriptionText(description, columns, widths))
            lines.push_back("  " + std::string(muted) + l + reset);
    }
    // The footer is shown whether or not anything matches.
    lines.push_back("  " + std::string(muted) +
                    "Type to search \xc2\xb7 Enter/Space to change \xc2\xb7 Esc to cancel" + reset);
}

} // namespace vesk
