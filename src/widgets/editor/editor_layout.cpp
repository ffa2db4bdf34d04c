/*
 * Cuts the prompt editor's lines into display rows and maps between text positions and screen
 * cells. layoutEditorRows is the hub: it keeps each line's row ends in e.lineRows and runs
 * layoutLine again only for lines whose ends were cleared. It rebuilds the flat row views and the
 * per-line first-row and row-count tables whenever e.version or the width moved. The cursor cell,
 * the cell-to-position mapping and the wheel motion all call it first, so they always read current
 * tables. The queue helpers stand apart: a summary is wrapped from the text, then rendered into
 * one line that fits the width.
 */
#include "widgets/editor/editor_layout.h"

#include <algorithm>

#include "base/grapheme.h"
#include "render/plain_text.h"
#include "render/styled_text.h"

namespace vesk {

namespace {

// Row ends of one line at width w (see the header for the rule). An empty line has one empty row.
void layoutLine(std::string_view line, uint32_t w, AmbiguousWidths widths,
                std::vector<uint32_t>& ends) {
    ends.clear();
    // An empty line still gets one row ending at 0, so every line owns at least one row for
    // rowOrigin and the cursor lookup.
    if (line.empty()) {
        ends.push_back(0);
        return;
    }
    size_t rs = 0;
    while (rs < line.size()) {
        uint64_t width = 0;
        size_t spaceEnd = 0; // end of the row's last space after rs; 0: none
        size_t cut = line.size();
        for (size_t p = rs; p < line.size();) {
            const size_t next = nextGraphemeBoundary(line, p);
            width += measureGraphemeWidth(line, p, widths);
            // Example at w = 4 for "ab cd": the space at byte 2 sets spaceEnd to 3 and "d" brings
            // the width to 5, so the row is cut at 3 ("ab ") and the next row "cd" runs to the
            // end.
            if (width > w) {
                cut = spaceEnd > 0 ? spaceEnd : p;
                break;
            }
            // A space that opens the row is no break point; breaking after it would leave a row
            // holding only that space.
            if (line[p] == ' ' && p > rs)
                spaceEnd = next;
            p = next;
        }
        // A first cluster wider than w, or any cluster when w is 0, leaves cut at rs; taking that
        // cluster anyway keeps the loop moving.
        if (cut <= rs)
            cut = nextGraphemeBoundary(line, rs);
        ends.push_back(static_cast<uint32_t>(cut));
        rs = cut;
    }
}

// Columns of the clusters of `text`.
uint64_t clusterWidth(std::string_view text, AmbiguousWidths widths) {
    uint64_t w = 0;
    for (size_t p = 0; p < text.size(); p = nextGraphemeBoundary(text, p))
        w += measureGraphemeWidth(text, p, widths);
    return w;
}

// The line holding visual row r and r's byte offset in it; the layout is current.
std::pair<uint64_t, uint64_t> rowOrigin(const PromptEditor& e, uint64_t r) {
    const auto& first = e.layoutFirstRows;
    auto it = std::upper_bound(first.begin(), first.end(), r);
    const uint64_t line = it == first.begin() ? 0 : static_cast<uint64_t>(it - first.begin()) - 1;
    const uint64_t k = r - first[line];
    const uint64_t offset = k == 0 ? 0 : e.lineRows[line].ends[k - 1];
    return {line, offset};
}

} // namespace

const std::vector<std::string_view>& layoutEditorRows(PromptEditor& e, uint64_t width) {
    const uint32_t w = static_cast<uint32_t>(width);
    // An empty row list means no layout was made yet, since a laid-out text always has at least
    // one row.
    if (e.layoutVersion == e.version && e.layoutWidth == w && !e.layoutRows.empty())
        return e.layoutRows;
    // A new width makes every cached row end wrong; otherwise only lines whose ends an edit
    // cleared are laid out below.
    if (e.layoutWidth != w) {
        for (auto& lr : e.lineRows)
            lr.ends.clear();
        e.layoutWidth = w;
    }
    e.layoutRows.clear();
    e.layoutRowCounts.clear();
    e.layoutFirstRows.clear();
    e.layoutRowCounts.reserve(e.lines.size());
    e.layoutFirstRows.reserve(e.lines.size());
    for (size_t i = 0; i < e.lines.size(); ++i) {
        const std::string& line = e.lines[i];
        auto& ends = e.lineRows[i].ends;
        if (ends.empty())
            layoutLine(line, w, e.widths, ends);
        e.layoutFirstRows.push_back(e.layoutRows.size());
        e.layoutRowCounts.push_back(static_cast<uint32_t>(ends.size()));
        uint32_t start = 0;
        for (uint32_t end : ends) {
            // Rows are views into e.lines and stay valid only until a line changes.
            e.layoutRows.push_back(std::string_view(line).substr(start, end - start));
            start = end;
        }
    }
    e.layoutVersion = e.version;
    return e.layoutRows;
}

EditorCell editorCursorCell(PromptEditor& e, uint64_t width) {
    const auto& rows = layoutEditorRows(e, width);
    if (e.cursorLine >= e.lines.size())
        return {};
    const uint64_t first = e.layoutFirstRows[e.cursorLine];
    const uint64_t end = first + e.layoutRowCounts[e.cursorLine];
    uint64_t acc = 0;
    uint64_t r = first;
    // The strict < keeps a cursor at a row's exact end on that row: with rows "ab " and "cd",
    // column 3 shows at cell 3 of the first row and column 4 at cell 1 of the second.
    while (r < end && acc + rows[r].size() < e.cursorCol) {
        acc += rows[r].size();
        ++r;
    }
    if (r == end)
        return {static_cast<uint32_t>(end - 1),
                static_cast<uint32_t>(clusterWidth(rows[end - 1], e.widths))};
    const std::string_view before = rows[r].substr(0, e.cursorCol - acc);
    return {static_cast<uint32_t>(r), static_cast<uint32_t>(clusterWidth(before, e.widths))};
}

EditorPosition mapCellToEditorPosition(PromptEditor& e, uint64_t row, uint32_t col,
                                       uint64_t width) {
    const auto& rows = layoutEditorRows(e, width);
    if (row >= rows.size())
        return {e.lines.size() - 1, e.lines.back().size()};
    const auto [line, offset] = rowOrigin(e, row);
    const std::string_view text = rows[row];
    if (measureDisplayWidth(text, e.widths) < col)
        return {line, offset + text.size()};
    // The result is the start of the first cluster whose right edge passes col, so either half of
    // a wide cluster lands before it; col equal to the row's width falls through to the row end.
    uint64_t w = 0;
    for (size_t p = 0; p < text.size(); p = nextGraphemeBoundary(text, p)) {
        w += measureGraphemeWidth(text, p, e.widths);
        if (w > col)
            return {line, offset + p};
    }
    return {line, offset + text.size()};
}

void placeEditorCursor(PromptEditor& e, uint64_t row, uint32_t col, uint64_t width) {
    const EditorPosition p = mapCellToEditorPosition(e, row, col, width);
    e.cursorLine = p.line;
    e.cursorCol = p.col;
}

bool moveEditorCursorRows(PromptEditor& e, const EditorArea& area, bool overlayOpen,
                          int64_t delta) {
    if (overlayOpen || area.width == 0 || area.visibleRows == 0 ||
        static_cast<int64_t>(area.scrollRow) + delta < 0)
        return false;
    const uint64_t total = std::max<uint64_t>(layoutEditorRows(e, area.width).size(), 1);
    const uint64_t target =
        std::min<uint64_t>(static_cast<uint64_t>(static_cast<int64_t>(area.scrollRow) + delta),
                           total - 1);
    if (target == area.scrollRow)
        return false;
    // With scrollRow 5 and 10 visible rows, delta -3 puts the cursor at row 2, column 0, and delta
    // +3 at row 17, column width - 1; a row past the text maps to its end.
    if (delta < 0)
        placeEditorCursor(e, target, 0, area.width);
    else
        placeEditorCursor(e, area.visibleRows + target - 1,
                          static_cast<uint32_t>(area.width - 1), area.width);
    return true;
}

std::string_view queuedLabel(QueuedKind kind) {
    // Steering, and any value outside the listed cases, takes the label after the switch.
    switch (kind) {
    case QueuedKind::FollowUp:
        return "Follow-up: ";
    case QueuedKind::Command:
        return "Command: ";
    case QueuedKind::Prompt:
        return "Prompt: ";
    case QueuedKind::AfterCommand:
        return "After command: ";
    case QueuedKind::Steering:
        break;
    }
    return "Steering: ";
}

QueuedSummary summarizeQueuedMessage(std::string_view message, QueuedKind kind, uint64_t columns,
                                     AmbiguousWidths widths) {
    const uint64_t labelWidth = measureDisplayWidth(queuedLabel(kind), widths);
    // When the label fills the width, one column is still given to the text so the wrap has room.
    const uint64_t avail = columns > labelWidth ? columns - labelWidth : 1;
    // A queued text comes back from the user, a paste or a restored queue: no control byte of it
    // reaches the terminal.
    std::vector<std::string> lines = wrapTextLines(sanitizeTerminalText(message), avail, widths);
    QueuedSummary summary;
    if (lines.empty())
        return summary;
    summary.moreLines = lines.size() - 1;
    summary.firstLine = std::move(lines.front());
    return summary;
}

void renderQueuedMessages(std::vector<std::string>& out, const QueuedSummary& summary,
                          QueuedKind kind, uint64_t columns, std::string_view mutedFg,
                          AmbiguousWidths widths) {
    const std::string_view label = queuedLabel(kind);
    const uint64_t labelWidth = measureDisplayWidth(label, widths);
    std::string more;
    if (summary.moreLines > 0)
        more = " \xe2\x80\xa6 (+" + std::to_string(summary.moreLines) +
               (summary.moreLines == 1 ? " line)" : " lines)");
    const uint64_t moreWidth = measureDisplayWidth(more, widths);
    const uint64_t used = labelWidth + moreWidth;
    // The wrap keeps the space a line was broken after; the count follows the last word.
    std::string_view first = summary.firstLine;
    if (!more.empty())
        while (!first.empty() && first.back() == ' ')
            first.remove_suffix(1);
    // The summary is sanitised text: no escape sequence to keep whole. A cut word gives way to
    // the count whole, unless it is the only word.
    const std::string_view fits =
        prefixWithinWidth(first, columns > used ? columns - used : 0, widths);
    // Example: with 8 columns left, "hello world" fits only as "hello wo"; the next byte "r" is no
    // space, so the text backs up to the last space and shows "hello".
    if (fits.size() < first.size() && first[fits.size()] != ' ') {
        const size_t space = fits.rfind(' ');
        first = space == std::string_view::npos ? fits : fits.substr(0, space);
        while (!first.empty() && first.back() == ' ')
            first.remove_suffix(1);
    } else {
        first = fits;
    }
    // With no text left, the count's leading space goes so it follows the label directly.
    if (first.empty() && !more.empty())
        more.erase(0, 1);
    std::string line(mutedFg);
    line.append(label).append(first).append(more).append("\x1b[0m");
    out.push_back(std::move(line));
}

} // namespace vesk
