// The prompt editor's wrapped layout: its lines cut into rows for a width, the screen cell of the
// cursor, the text position under a screen cell (mouse clicks and drags), moving the cursor by
// whole rows (the wheel over the editor), and the line that shows a queued message above it.
//
// Rows are cut greedily by grapheme cluster: after the row's last space when the next cluster
// overflows (the space stays at the end of the row), else before that cluster; a row always holds
// at least one cluster. Each line is laid out again only after it changed or the width changed,
// so a keystroke in a long prompt costs one line's layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/display_width.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {

// The rows of all lines in order; views into the editor's lines, valid until the next edit.
// `e.layoutRowCounts` and `e.layoutFirstRows` hold each line's row count and first row.
const std::vector<std::string_view>& layoutEditorRows(PromptEditor& e, uint64_t width);

struct EditorCell {
    uint32_t row = 0;
    uint32_t col = 0;
    bool operator==(const EditorCell&) const = default;
};
// The visual row and column of the cursor; a cursor right at the end of a row shows at the end
// of that row.
EditorCell editorCursorCell(PromptEditor& e, uint64_t width);
// The text position shown at visual row `row`, column `col`: below the last row the end of the
// text, right of a row's text that row's end, on the right half of a wide character the position
// before it.
EditorPosition mapCellToEditorPosition(PromptEditor& e, uint64_t row, uint32_t col,
                                       uint64_t width);
void placeEditorCursor(PromptEditor& e, uint64_t row, uint32_t col, uint64_t width);

// Where the screen composer last drew the editor.
struct EditorArea {
    uint64_t topRow = 0;      // screen row of the first shown editor row
    uint64_t scrollRow = 0;   // the visual row shown first
    uint64_t visibleRows = 0; // editor rows on screen
    uint64_t width = 0;       // the width the editor was laid out at
};
// The wheel over the editor: moves the cursor to the start of the row `delta` rows up, or to the
// last cell of what becomes the bottom row `delta` rows down. Nothing while an overlay is open or
// when the step would pass row 0. True when the cursor moved.
bool moveEditorCursorRows(PromptEditor& e, const EditorArea& area, bool overlayOpen,
                          int64_t delta);

// What a queued text is for: the model's steering or follow-up queue, a "!" command that runs
// after the run, or the text that becomes the prompt once a compaction ends.
// AfterCommand: a text held behind a "!" command that still waits, which becomes a prompt of its
// own once the command has run.
enum class QueuedKind : uint8_t { Steering, FollowUp, Command, Prompt, AfterCommand };

// "Steering: ", "Follow-up: ", "Command: ", "Prompt: " or "After command: ".
std::string_view queuedLabel(QueuedKind kind);

// One queued text as the queue area shows it: the first line of the text (made safe for the
// terminal) wrapped to the columns its label leaves, and how many wrapped lines follow it.
// Wrapping a long paste is the costly part, so the screen keeps the summary for the next frames.
struct QueuedSummary {
    std::string firstLine;
    uint64_t moreLines = 0;
};
QueuedSummary summarizeQueuedMessage(std::string_view message, QueuedKind kind, uint64_t columns,
                                     AmbiguousWidths widths);

// Appends the one line showing a queued message: its label, its first line and, when more lines
// follow, " … (+N lines)", all in the muted colour `mutedFg` and ending with a reset. The first
// line gives way to the count where both do not fit the width.
void renderQueuedMessages(std::vector<std::string>& out, const QueuedSummary& summary,
                          QueuedKind kind, uint64_t columns, std::string_view mutedFg,
                          AmbiguousWidths widths);

} // namespace vesk
