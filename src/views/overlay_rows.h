// The editor's rows and the rows of the open overlay in a frame. The open overlay decides how the
// editor is presented (normal, as the overlay's one-line input, or hidden) and how many rows the
// overlay reserves; the composer takes those rows from the transcript window before anything is
// drawn, so the reservation here and the rows appended here always agree.
//
// The full overlays' bodies come from `App::fullOverlayPainter`; without it a stand-in appends
// exactly the reserved rows, naming the overlay on the first. The list section (titles, the
// trust header, the list lines, the position line and hints) and the MCP server list are drawn
// here. Everything runs inside a frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "views/app.h"
#include "widgets/overlays/overlay_list.h"

namespace vesk {

enum class EditorPresentation : uint8_t { Normal, InputLine, Hidden };
EditorPresentation editorPresentation(OverlayKind kind);
// Columns in front of the editor text: the padding, or the 2-column input marker.
uint64_t editorIndent(const ViewOptions& view, EditorPresentation presentation);
// The wrap width of the editor text.
uint64_t editorTextWidth(const TerminalFacts& terminal, const ViewOptions& view,
                         EditorPresentation presentation);

// Lines of the list section before its position line (titles included), 0 without a list.
uint64_t listSectionLines(const OverlayState& overlay);
// The rows the full overlay's renderer appends (for the MCP overlays, the lines before the list).
uint64_t fullOverlayRows(const OverlayState& overlay, const ViewOptions& view,
                         const TerminalFacts& terminal);
// Every row the open overlay reserves besides the editor.
uint64_t overlayReservedRows(const OverlayState& overlay, const ViewOptions& view,
                             const TerminalFacts& terminal);
// The description of the selected settings row, whose wrapped lines the settings overlay shows.
std::string_view selectedSettingsDescription(const OverlayState& overlay, const ViewOptions& view);

// One frame row per shown editor row: `shownRows` are the editor's wrapped rows from
// `firstVisible` on. A secret typed into the text input is masked on every row.
void appendEditorRows(const OverlayState& overlay, const ViewOptions& view,
                      std::vector<std::string>& rows, const std::vector<std::string>& shownRows,
                      uint64_t firstVisible, EditorPresentation presentation);
// The secret as drawn: one "•" per character, terminal sequences dropped.
std::string maskSecretRow(std::string_view text);

// The rows of the open full overlay, between the editor rows and the rule below the editor.
void appendFullOverlayRows(App& app, std::vector<std::string>& rows) REQUIRES(app.loopThread);
// The list section, after the rule below the editor.
void appendListOverlaySection(App& app, std::vector<std::string>& rows) REQUIRES(app.loopThread);

} // namespace vesk
