/*
 * Paints mouse selections in reverse video over rows that already carry escape sequences.
 * invertColumnRange splits a row at two display columns and wraps the middle in reverse video;
 * highlightEditorSelection walks the editor's wrapped rows, turns the selection's byte offsets
 * into columns with graphemeColumns, pads short screen rows and calls invertColumnRange on each
 * visible row the selection touches.
 */
#include "views/selection_highlight.h"

#include "base/grapheme.h"
#include "render/styled_text.h"
#include "terminal/row_text.h"
#include "terminal/styled_text.h"
#include "widgets/editor/editor_layout.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {

namespace {

// Reverse video on (SGR 7); written at the start of the range and again after every SGR met inside
// it.
constexpr std::string_view kReverse = "\x1b[7m";

// Columns of text[from, to), grapheme by grapheme.
uint64_t graphemeColumns(std::string_view text, size_t from, size_t to, AmbiguousWidths widths) {
    uint64_t columns = 0;
    for (size_t i = from; i < to;) {
        columns += measureGraphemeWidth(text, i, widths);
        const size_t next = nextGraphemeBoundary(text, i);
        // A boundary that does not move past i would loop forever, so at least one byte is
        // consumed each turn.
        i = next > i ? next : i + 1;
    }
    return columns;
}

} // namespace

std::string invertColumnRange(std::string_view row, uint64_t s, uint64_t e,
                              AmbiguousWidths widths) {
    const std::string before = extractRowText(row, 0, s, widths);
    const std::string middle = extractRowText(row, s, e - s, widths);
    // The count UINT64_MAX - e takes every column from e to the row's end while keeping e plus the
    // count from overflowing.
    const std::string after = extractRowText(row, e, UINT64_MAX - e, widths);
    std::string out;
    out.reserve(before.size() + middle.size() + after.size() + 16);
    out += before;
    out += kReverse;
    for (size_t i = 0; i < middle.size();) {
        if (middle[i] != '\x1b') {
            out += middle[i++];
            continue;
        }
        const size_t n = escapeSequenceLength(middle, i);
        const std::string_view seq = std::string_view(middle).substr(i, n);
        out += seq;
        // An SGR inside the range (a colour change, a reset) must not switch reverse video off.
        if (seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm')
            out += kReverse;
        i += n;
    }
    // SGR 27 switches only reverse video off, so colours set inside the range carry on into the
    // text after it.
    out += "\x1b[27m";
    out += after;
    return out;
}

void highlightEditorSelection(PromptEditor& editor, std::vector<std::string>& rows,
                              uint64_t firstEditorRow, uint64_t visibleCount,
                              uint64_t firstVisible, uint64_t textWidth, uint64_t indent,
                              AmbiguousWidths widths) {
    if (!editor.selAnchor || !editor.selHead || *editor.selAnchor == *editor.selHead)
        return;
    const EditorPosition start = std::min(*editor.selAnchor, *editor.selHead);
    const EditorPosition end = std::max(*editor.selAnchor, *editor.selHead);
    const std::vector<std::string_view>& layout = layoutEditorRows(editor, textWidth);
    if (start.line >= editor.lines.size())
        return;
    for (uint64_t L = start.line; L <= end.line && L < editor.lines.size(); ++L) {
        const std::string_view line = editor.lines[L];
        const uint64_t firstRow = editor.layoutFirstRows[L];
        const uint32_t rowCount = editor.layoutRowCounts[L];
        // r0 is the byte offset in the logical line where wrapped row k begins, found by summing
        // the layout lengths of the rows before it.
        uint64_t r0 = 0;
        for (uint32_t k = 0; k < rowCount; ++k) {
            const uint64_t g = firstRow + k;
            const uint64_t length = g < layout.size() ? layout[g].size() : 0;
            const uint64_t r1 = r0 + length;
            const uint64_t rowStart = r0;
            // Advanced before the visibility test so rows scrolled out of view still move the
            // offset on.
            r0 = r1;
            if (g < firstVisible || g >= firstVisible + visibleCount)
                continue;
            const uint64_t from = L == start.line ? std::max(start.col, rowStart) : rowStart;
            const uint64_t to = L == end.line ? std::min(end.col, r1) : r1;
            if (from >= to)
                continue;
            const uint64_t c0 = indent + graphemeColumns(line, rowStart, from, widths);
            // Lines before the selection's last line are painted to the text area's right edge:
            // with indent 2 and textWidth 40, c1 is 42 whatever the row holds.
            const uint64_t c1 = L == end.line ? c0 + graphemeColumns(line, from, to, widths)
                                              : indent + textWidth;
            const uint64_t index = firstEditorRow + g - firstVisible;
            if (index >= rows.size())
                continue;
            std::string& screenRow = rows[index];
            const uint64_t shown = measureVisibleWidth(screenRow, widths);
            std::string base = screenRow;
            // A row shorter than c1 is padded with spaces so the inverted range has cells to
            // cover: a row showing 10 columns with c1 = 42 gains 32 spaces.
            if (shown < c1)
                base.append(c1 - shown, ' ');
            screenRow = invertColumnRange(base, c0, c1, widths);
        }
    }
}

} // namespace vesk
