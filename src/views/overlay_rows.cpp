#include "views/overlay_rows.h"

#include <algorithm>

#include "render/styled_text.h"
#include "views/app.h"
#include "views/screen_lines.h"

namespace vesk {

namespace {

// A cap of 0 means the kind has no list section. ProjectTrust and Themes show at most 16 rows;
// every other kind takes its cap from editorListRows.
uint64_t listCap(OverlayKind kind) {
    if (kind == OverlayKind::ProjectTrust || kind == OverlayKind::Themes)
        return 16;
    return editorListRows(kind);
}

bool hasTitleLine(const OverlayState& overlay) {
    return overlay.overlayKind == OverlayKind::Sessions && overlay.facts.startupPicker;
}

// Rows of the MCP section around its list. fullOverlayRows counts one less because the hint
// appended after the list fills the last of them.
uint64_t mcpBase(OverlayKind kind) {
    return kind == OverlayKind::McpServer ? 6 : kind == OverlayKind::McpTools ? 5 : 3;
}

uint64_t settingsRows(const OverlayState& overlay, const ViewOptions& view,
                      const TerminalFacts& terminal) {
    const uint64_t n = overlay.facts.settingsFiltered.size();
    // With 14 filtered rows this gives 2 + 10 + 1 + 1 = 14, plus one row for each wrapped line of
    // the selected row's description.
    uint64_t rows = 2 + std::min<uint64_t>(n, 10) + (n > 10 ? 1 : 0) + 1;
    if (n > 0)
        rows += wrapDescriptionText(selectedSettingsDescription(overlay, view), terminal.width,
                                    terminal.widths)
                    .size();
    return rows;
}

std::string_view overlayName(OverlayKind kind) {
    switch (kind) {
    case OverlayKind::Settings:
        return "settings";
    case OverlayKind::McpServers:
        return "MCP servers";
    case OverlayKind::McpServer:
        return "MCP server";
    case OverlayKind::McpTools:
        return "MCP tools";
    case OverlayKind::McpExposure:
        return "MCP exposure";
    case OverlayKind::ScopedModels:
        return "scoped models";
    case OverlayKind::Models:
        return "models";
    case OverlayKind::ThinkingLevel:
        return "thinking level";
    case OverlayKind::Themes:
        return "themes";
    case OverlayKind::LoginProviders:
        return "login providers";
    case OverlayKind::ApiKeyInput:
        return "text input";
    case OverlayKind::LogoutProviders:
        return "logout providers";
    default:
        return "overlay";
    }
}

void appendMcpList(const OverlayState& overlay, const TerminalFacts& terminal,
                   const ThemePalette& palette, std::vector<std::string>& rows) {
    const std::vector<OverlayRow>& list = overlay.overlayRows;
    const uint64_t n = list.size();
    const uint64_t s = overlay.selectedIndex;
    const uint64_t w = std::min<uint64_t>(n, 12);
    // A window of up to 12 rows keeps the selection centred and stops at the end of the list. With
    // n 30 and s 20 the first row is 14, so rows 14 to 25 show; with s 28 the first row is 18. An
    // empty list gives a window of 0 rows.
    const uint64_t first = std::min(s > w / 2 ? s - w / 2 : 0, n - w);
    const std::string_view accent = palette.fg(ThemeColor::Accent);
    const std::string_view muted = palette.fg(ThemeColor::Muted);
    for (uint64_t i = first; i < first + w; ++i) {
        const OverlayRow& row = list[i];
        std::string line = i == s ? "→ " : "  ";
        if (i == s)
            line += accent;
        line += row.label;
        line += kReset;
        const uint64_t labelWidth = measureDisplayWidth(row.label, terminal.widths);
        // Labels are padded to 24 display columns so the details line up; a longer label gets no
        // padding.
        if (labelWidth < 24)
            line.append(24 - labelWidth, ' ');
        line += muted;
        line += row.detail;
        line += kReset;
        rows.push_back(std::move(line));
    }
    // The position line is appended only when the 12-row window cannot show the whole list.
    if (n > 12)
        rows.push_back(formatTitleWithPosition(muted, s + 1, n));
}

} // namespace

EditorPresentation editorPresentation(OverlayKind kind) {
    switch (kind) {
    case OverlayKind::McpServers:
    case OverlayKind::McpServer:
    case OverlayKind::McpTools:
    case OverlayKind::McpExposure:
        return EditorPresentation::Hidden;
    case OverlayKind::Settings:
    case OverlayKind::Models:
    case OverlayKind::ThinkingLevel:
    case OverlayKind::LoginProviders:
    case OverlayKind::ApiKeyInput:
    case OverlayKind::LogoutProviders:
        return EditorPresentation::InputLine;
    default:
        return EditorPresentation::Normal;
    }
}

// The padding setting is capped at 3 columns and is 0 when there are no settings; a hidden editor
// has no indent.
uint64_t editorIndent(const ViewOptions& view, EditorPresentation presentation) {
    switch (presentation) {
    case EditorPresentation::InputLine:
        return 2;
    case EditorPresentation::Normal:
        return view.settings ? std::min<uint64_t>(view.settings->editorPaddingX, 3) : 0;
    default:
        return 0;
    }
}

// For a normal editor one further column is kept free after the indent: width 80 with indent 2
// wraps at 77. Every presentation except Hidden wraps at no less than 1 column.
uint64_t editorTextWidth(const TerminalFacts& terminal, const ViewOptions& view,
                         EditorPresentation presentation) {
    const uint64_t width = terminal.width;
    switch (presentation) {
    case EditorPresentation::Hidden:
        return width;
    case EditorPresentation::InputLine:
        return width > 2 ? width - 2 : 1;
    default: {
        const uint64_t p = editorIndent(view, presentation);
        return p + 1 < width ? width - p - 1 : 1;
    }
    }
}

uint64_t listSectionLines(const OverlayState& overlay) {
    const OverlayKind kind = overlay.overlayKind;
    const uint64_t cap = listCap(kind);
    if (cap == 0)
        return 0;
    // Sessions and Tree add a hint line, and the start-up sessions list adds a title line on top
    // of its capped rows.
    uint64_t lines = std::min<uint64_t>(overlay.selectorRows.size(), cap);
    if (kind == OverlayKind::Sessions || kind == OverlayKind::Tree)
        ++lines; // their hint line
    if (hasTitleLine(overlay))
        ++lines;
    return lines;
}

std::string_view selectedSettingsDescription(const OverlayState& overlay, const ViewOptions& view) {
    const OverlayFacts& f = overlay.facts;
    // A selection past the filtered rows has no description, which also covers an empty filter
    // result.
    if (f.settingsSelected >= f.settingsFiltered.size())
        return {};
    const uint64_t row = f.settingsFiltered[f.settingsSelected];
    if (!f.settingsSubmenuOpen) {
        const auto rows = settingsMenuRows();
        return row < rows.size() ? rows[row].description : std::string_view();
    }
    switch (f.settingsSubmenu) {
    case SettingsSubmenu::Warnings:
        return "Warn when Anthropic subscription auth may use paid extra usage";
    case SettingsSubmenu::Notices: {
        const auto notices = noticeRows();
        return row < notices.size() ? notices[row].description : std::string_view();
    }
    // Rows 0 to models.size() - 1 are the models: each shows its saved thinking level, or else its
    // provider. The next row is the revert row, and any row past it has no description.
    case SettingsSubmenu::ModelThinking: {
        if (!view.settings)
            return {};
        const std::vector<Model>& models = view.settings->models;
        if (row < models.size()) {
            if (models[row].savedThinkingLevel)
                return thinkingLevelWord(*models[row].savedThinkingLevel);
            return models[row].provider;
        }
        return row == models.size() ? "Revert to global default" : std::string_view();
    }
    default:
        return {};
    }
}

uint64_t fullOverlayRows(const OverlayState& overlay, const ViewOptions& view,
                         const TerminalFacts& terminal) {
    const OverlayKind kind = overlay.overlayKind;
    const OverlayFacts& f = overlay.facts;
    switch (kind) {
    case OverlayKind::Settings:
        return settingsRows(overlay, view, terminal);
    case OverlayKind::McpServers:
    case OverlayKind::McpServer:
    case OverlayKind::McpTools:
    case OverlayKind::McpExposure:
        return mcpBase(kind) - 1; // the hint line closes the MCP section
    case OverlayKind::ScopedModels: {
        const uint64_t s = overlay.selectorRows.size();
        return std::min<uint64_t>(s, 10) + (s > 10 ? 1 : 0) + 7;
    }
    case OverlayKind::Models: {
        const uint64_t m = f.modelRowCount;
        // A Models overlay with no models and no scoped models reserves 0 + 0 + 0 + 5 - 1 = 4
        // rows.
        return std::min<uint64_t>(m, 10) + (f.hasScopedModels ? 1 : 0) + (m > 10 ? 1 : 0) + 5 -
               (m == 0 ? 1 : 0);
    }
    case OverlayKind::ThinkingLevel:
        // Each thinking level takes two rows.
        return 2 * f.thinkingLevelCount + 8;
    case OverlayKind::Themes:
        return std::min<uint64_t>(f.themeCount, 10) + 7;
    case OverlayKind::LoginProviders:
    case OverlayKind::LogoutProviders:
        return std::min<uint64_t>(f.providerFilterCount, 8) + (f.providerFilterCount > 8 ? 1 : 0) +
               4;
    case OverlayKind::ApiKeyInput:
        return 2;
    default:
        // Kinds without a full overlay reserve nothing here; their rows come from the list
        // section.
        return 0;
    }
}

uint64_t overlayReservedRows(const OverlayState& overlay, const ViewOptions& view,
                             const TerminalFacts& terminal) {
    const OverlayKind kind = overlay.overlayKind;
    uint64_t rows = 0;
    const uint64_t lines = listSectionLines(overlay);
    // One extra row for the position line, when the list holds more entries than its section
    // shows.
    if (lines > 0)
        rows += lines + (overlayListLength(overlay) > lines ? 1 : 0);
    if (kind == OverlayKind::ProjectTrust)
        rows += 5;
    if (isMcpOverlay(kind)) {
        const uint64_t n = overlay.overlayRows.size();
        // The same count that appendMcpList and the MCP rows in appendFullOverlayRows produce: the
        // windowed list, the section's base rows and the position line past 12 entries.
        rows += std::min<uint64_t>(n, 12) + mcpBase(kind) + (n > 12 ? 1 : 0);
    } else {
        rows += fullOverlayRows(overlay, view, terminal);
    }
    return rows;
}

std::string maskSecretRow(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        // A control sequence (ESC, then "[", up to a final byte in 0x40 to 0x7E) is dropped whole;
        // an unfinished one runs to the end of the text.
        if (lead == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            size_t j = i + 2;
            while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7E))
                ++j;
            i = std::min(j + 1, text.size());
            continue;
        }
        // The lead byte gives the length of a UTF-8 character, so "é" (2 bytes) becomes one
        // bullet. A continuation byte or an invalid lead counts as one byte.
        const size_t length = lead < 0x80                    ? 1
                              : lead >= 0xC0 && lead <= 0xDF ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF7 ? 4
                                                             : 1;
        out += "•";
        i = std::min(i + length, text.size());
    }
    return out;
}

void appendEditorRows(const OverlayState& overlay, const ViewOptions& view,
                      std::vector<std::string>& rows, const std::vector<std::string>& shownRows,
                      uint64_t firstVisible, EditorPresentation presentation) {
    if (presentation == EditorPresentation::Hidden)
        return;
    const bool masked =
        overlay.overlayKind == OverlayKind::ApiKeyInput && overlay.facts.maskedInput;
    const uint64_t padding = editorIndent(view, presentation);
    for (uint64_t i = 0; i < shownRows.size(); ++i) {
        const std::string& text = shownRows[i];
        if (presentation == EditorPresentation::Normal) {
            // A normal editor's rows are only indented by the padding; the input markers and
            // masking belong to the one-line input.
            rows.push_back(padding > 0 ? indentEditorRow(padding, text) : text);
            continue;
        }
        // Every row of a secret is masked, so no part of it reaches the terminal or the frame
        // dump in clear.
        const std::string shownText = masked && !text.empty() ? maskSecretRow(text) : text;
        // The "> " marker goes only on the editor's first wrapped row, so it disappears once that
        // row scrolls out of view.
        const bool first = i == 0 && firstVisible == 0;
        rows.push_back(prefixEditorRow(first ? "> " : "  ", shownText));
    }
}

namespace {

// The reserved rows of a full overlay that is not drawn by its owner, its name on the first.
void appendStandInOverlayRows(const OverlayState& overlay, const ViewOptions& view,
                              const TerminalFacts& terminal, std::vector<std::string>& rows) {
    const uint64_t want = fullOverlayRows(overlay, view, terminal);
    rows.push_back("  " + std::string(view.theme.palette.fg(ThemeColor::Muted)) + "[" +
                   std::string(overlayName(overlay.overlayKind)) + "]" + std::string(kReset));
    // Blank rows fill out the reserved count after the name row.
    for (uint64_t i = 1; i < want; ++i)
        rows.emplace_back();
}

} // namespace

void appendFullOverlayRows(App& app, std::vector<std::string>& rows) {
    const OverlayKind kind = app.overlay.overlayKind;
    const uint64_t want = fullOverlayRows(app.overlay, app.view, app.terminal);
    // A kind that reserves no full-overlay rows and is not an MCP kind appends nothing here.
    if (want == 0 && !isMcpOverlay(kind))
        return;
    const size_t before = rows.size();
    if (app.fullOverlayPainter && app.fullOverlayPainter->drawFullOverlay(app, rows))
        rows.resize(before + want); // the frame composer reserved exactly these rows
    else
        appendStandInOverlayRows(app.overlay, app.view, app.terminal, rows);
    // For the MCP kinds the server list and its hint follow the painted rows, completing the count
    // from overlayReservedRows.
    if (isMcpOverlay(kind)) {
        appendMcpList(app.overlay, app.terminal, app.palette(), rows);
        selectorHint(app.overlay.overlayKind, app.palette().fg(ThemeColor::Muted), rows);
    }
}

void appendListOverlaySection(App& app, std::vector<std::string>& rows) {
    const uint64_t lines = listSectionLines(app.overlay);
    if (lines == 0)
        return;
    const OverlayKind kind = app.overlay.overlayKind;
    const std::string_view muted = app.palette().fg(ThemeColor::Muted);
    if (hasTitleLine(app.overlay))
        rows.push_back(resumeSelectorTitle());
    if (kind == OverlayKind::ProjectTrust && app.overlay.trustPrompt.present) {
        const TrustPrompt& t = app.overlay.trustPrompt;
        rows.push_back(trustSelectorTitle());
        rows.push_back(formatColoredText(muted, sanitizeTerminalText(t.folder)));
        rows.push_back(formatSavedDecision(muted, !t.hasSavedDecision ? "none"
                                                  : t.savedTrusted    ? "trusted"
                                                                      : "untrusted"));
        rows.push_back(
            formatCurrentSession(muted, app.project.sessionTrusted ? "trusted" : "untrusted"));
    }
    // The selector's scroll is clamped to the lines this section shows before any list line is
    // drawn.
    selectorClampScroll(app.overlay, lines);
    // The title line is already appended, so only the remaining lines come from the list.
    const uint64_t listLines = lines - (hasTitleLine(app.overlay) ? 1 : 0);
    const uint64_t labelColumn =
        kind == OverlayKind::SlashCommands || kind == OverlayKind::Unassigned ? 12 : 32;
    const ListLineStyle style{muted, app.status.currentSessionPath, app.terminal.widths,
                              app.overlay.sessionDeleteAsked};
    for (uint64_t i = 0; i < listLines; ++i)
        rows.push_back(truncateAnsiToWidth(
            renderListOverlayLine(app.overlay, i, app.terminal.width, labelColumn, style),
            app.terminal.width, app.terminal.widths));
    const uint64_t full = overlayListLength(app.overlay);
    // The 1-based position of the selection, shown only when the list is longer than its section;
    // overlayReservedRows counts this row under the same condition.
    if (full > lines)
        rows.push_back(formatListPosition(muted, app.overlay.selectedIndex + 1, full));
    if (kind == OverlayKind::ProjectTrust)
        rows.push_back(trustDialogHint(muted));
}

} // namespace vesk
