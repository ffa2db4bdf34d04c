// The list overlays of the interactive screen: which one is open, its rows, the selected row and
// the window of rows shown, and how one list line is drawn. The completion drop-downs under the
// editor and the full-screen lists (sessions, tree, fork, MCP, trust, selectors) share this
// state; the openers that fill the rows belong to their features.
//
// The window rule keeps the selected row in the middle of the shown rows (the upper middle for
// an even count) except near the ends of the list, where the window stops at the first or the
// last row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/display_width.h"
#include "base/error.h"
#include "base/fixed_colours.h"

namespace vesk {

enum class OverlayKind : uint8_t {
    None = 0,
    SlashCommands = 1,
    Unassigned = 2,
    Settings = 3,
    Paths = 4,
    Sessions = 5,
    Tree = 6,
    Fork = 7,
    McpServers = 8,
    McpServer = 9,
    McpTools = 10,
    McpExposure = 11,
    ProjectTrust = 12,
    ScopedModels = 13,
    Models = 14,
    ThinkingLevel = 15,
    Themes = 16,
    LoginProviders = 17,
    ApiKeyInput = 18,
    LogoutProviders = 19,
};

// The completion drop-downs under the editor: slash commands (and their unassigned variant) and
// paths.
constexpr bool isDropDownOverlay(OverlayKind kind) {
    return kind == OverlayKind::SlashCommands || kind == OverlayKind::Unassigned ||
           kind == OverlayKind::Paths;
}
// Full-screen overlays suspend the completion drop-downs and take the editor text as their
// filter: every overlay but the drop-downs.
constexpr bool isFullScreenOverlay(OverlayKind kind) {
    return kind != OverlayKind::None && !isDropDownOverlay(kind);
}
// The four panels of /mcp: the server list, one server, its tools and their exposure.
constexpr bool isMcpOverlay(OverlayKind kind) {
    return kind == OverlayKind::McpServers || kind == OverlayKind::McpServer ||
           kind == OverlayKind::McpTools || kind == OverlayKind::McpExposure;
}
// The lists whose rows are OverlayRows: sessions, tree, fork, the /mcp panels and project trust.
constexpr bool isRowListOverlay(OverlayKind kind) {
    return kind == OverlayKind::Sessions || kind == OverlayKind::Tree ||
           kind == OverlayKind::Fork || isMcpOverlay(kind) || kind == OverlayKind::ProjectTrust;
}
// The selectors, from the scoped models to the logout providers: they take their own Ctrl keys.
constexpr bool isSelectorOverlay(OverlayKind kind) {
    switch (kind) {
    case OverlayKind::ScopedModels:
    case OverlayKind::Models:
    case OverlayKind::ThinkingLevel:
    case OverlayKind::Themes:
    case OverlayKind::LoginProviders:
    case OverlayKind::ApiKeyInput:
    case OverlayKind::LogoutProviders:
        return true;
    default:
        return false;
    }
}

// Limits of the row stores and of the texts of one overlay row (bytes).
inline constexpr size_t kOverlayRowLimit = 256;
inline constexpr size_t kSelectorRowLimit = 64;
inline constexpr size_t kOverlayLabelLimit = 168;
inline constexpr size_t kOverlayDetailLimit = 80;
// Keys are mostly session file paths, which must stay whole to be opened: the longest path the
// system takes.
inline constexpr size_t kOverlayKeyLimit = 4096; // PATH_MAX

// One row of the sessions, tree, fork, MCP and trust lists.
struct OverlayRow {
    std::string label;  // the text shown
    std::string detail; // the right-hand text
    std::string key;    // what the confirming code uses (a path, an entry id, an action name)
};
// A row with each text cut to its limit (never inside a UTF-8 character).
OverlayRow makeOverlayRow(std::string_view label, std::string_view detail, std::string_view key);

// One row of the completion lists and the shown window of an OverlayRow list.
struct SelectorRow {
    std::string label;
    std::string detail;           // may be empty
    std::optional<uint64_t> value; // a number the confirming code uses
    std::string name;             // matched by the command completion; empty elsewhere
};

struct OverlayLists {
    OverlayKind overlayKind = OverlayKind::None;
    std::vector<OverlayRow> overlayRows;   // at most kOverlayRowLimit
    std::vector<SelectorRow> selectorRows; // at most kSelectorRowLimit
    uint64_t selectedIndex = 0;            // counted in the whole list
    uint64_t firstVisibleRow = 0;
};

// The fixed window of the lists drawn under the editor: 5 rows for the drop-downs, 10 for
// settings, sessions, tree, fork, models and thinking levels; 0 for every other kind.
uint64_t editorListRows(OverlayKind kind);
// Rows shown by an overlay: 5 for the drop-downs, 10 for settings, sessions, tree, fork, models
// and thinking levels, 12 for the MCP servers, 8 for the provider lists, otherwise the row count
// clamped to 1..16.
uint64_t selectorVisibleRows(OverlayKind kind, uint64_t selectorRowCount);
uint64_t selectorVisibleRows(const OverlayLists& lists);
// The list's length for the window rule: the OverlayRow count for the row lists.
uint64_t overlayListLength(const OverlayLists& lists);
// Applies the window rule for `visible` rows; returns the list's length.
uint64_t selectorClampScroll(OverlayLists& lists, uint64_t visible);
// For the OverlayRow lists: applies the window rule, copies the window into selectorRows and
// clamps the selection into the list.
void selectorScrollWindow(OverlayLists& lists);
// The first row of a window of `shown` rows over `count` rows with `selected` in its middle.
uint64_t windowStart(uint64_t selected, uint64_t count, uint64_t shown);

// The window of the selector overlays: 0 while the selection is among the first `shown` rows,
// else the selection in the middle, never past the end.
uint64_t selectorWindowStart(uint64_t selected, uint64_t count, uint64_t shown);

// Up and Down with wrap-around, and Page Up / Page Down by the shown rows stopping at the ends.
void moveSelectionWrapping(OverlayLists& lists, int direction);
void moveSelectionByPage(OverlayLists& lists, int direction);

// The colours the selector overlays draw with (theme foreground sequences).
struct SelectorStyle {
    std::string_view muted;
    std::string_view accent;
};

// What drawing a list line needs beside the list.
struct ListLineStyle {
    std::string_view muted;              // the theme's muted foreground sequence
    std::string_view currentSessionPath; // empty when no session is open
    AmbiguousWidths widths;
    std::string_view deleteAskedPath = {}; // the session row that asks whether to delete its file
};

// The fixed colours of the list overlays.
inline constexpr std::string_view kOverlayPurple = fixed::kAccentFg;
inline constexpr std::string_view kOverlaySelectionBg = fixed::kSelectionBgEscape;
inline constexpr std::string_view kReset = "\x1b[0m";

// One line of the open list, line `lineIndex` of the window; `minLabelColumn` is 12 for the
// command drop-down and 32 for the others.
std::string renderListOverlayLine(const OverlayLists& lists, uint64_t lineIndex, uint64_t width,
                                  uint64_t minLabelColumn, const ListLineStyle& style);

// style + "  (" position "/" total ")" + reset.
std::string formatListPosition(std::string_view style, uint64_t position, uint64_t total);
// "  " + prefix + "(" position "/" total ")" + reset.
std::string formatTitleWithPosition(std::string_view prefix, uint64_t position, uint64_t total);
// "  " + style + text + reset.
std::string formatIndentedStyledLine(std::string_view style, std::string_view text);
std::string trustSelectorTitle();
std::string resumeSelectorTitle();
std::string trustDialogHint(std::string_view style);
// The note of a failed settings save: "settings save failed: " and the error's name.
std::string settingsSaveFailedText(Error error);

// The hint under the MCP overlays: "Enter manage · Esc close" for the server list, "Enter select
// · Esc back" for the others.
void selectorHint(OverlayKind kind, std::string_view muted, std::vector<std::string>& lines);

} // namespace vesk
