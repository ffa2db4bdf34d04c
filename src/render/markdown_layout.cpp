/*
 * Lays out markdown blocks as terminal lines in the context's line list. Paragraph lines are
 * rendered inline into a shared scratch buffer, then wrapped, under a list indent when one
 * applies. Table rows are split into cells, wrapped per column and padded between box-drawing
 * borders. Each inline render reuses the scratch string, so a view returned from it lasts only
 * until the next call.
 */
#include "render/markdown_layout.h"

#include <algorithm>

#include "base/text.h"

namespace vesk {
namespace {

// `piece` `count` times, doubling what is already written rather than appending it piece by
// piece: border lines are the longest lines a table draws.
void appendRepeated(std::string& out, std::string_view piece, uint64_t count) {
    // Copies by doubling: the piece "─" (3 bytes) five times grows 3, 6, 12, then a last copy cut
    // to the 3 bytes left reaches 15.
    if (count == 0)
        return;
    const size_t start = out.size();
    const size_t total = piece.size() * count;
    out.reserve(start + total);
    out.append(piece);
    while (out.size() - start < total)
        out.append(out, start, std::min(out.size() - start, total - (out.size() - start)));
}

} // namespace

void appendWrappedWithPrefix(MarkdownRenderContext& context, std::string_view text,
                             std::string_view firstPrefix, std::string_view continuationPrefix,
                             uint64_t prefixWidth) {
    // A prefix as wide as the whole width leaves one column instead of an unsigned underflow;
    // width 80 with a prefix of 4 wraps at 76.
    const uint64_t width = context.width > prefixWidth ? context.width - prefixWidth : 1;
    wrapStyledTextWithPrefix(context.lines, text, width, context.options.widths, firstPrefix,
                             continuationPrefix);
}

std::string_view renderInlineScratch(MarkdownRenderContext& context, std::string_view text,
                                     std::string_view style) {
    context.scratch.clear();
    context.scratch.reserve(text.size() + style.size() + 16);
    appendStyledInline(context.scratch, text, style, context.options);
    return context.scratch;
}

void renderParagraphLine(MarkdownRenderContext& context, std::string_view line) {
    // An all-spaces line gives npos, which is clamped to the line's length so the slice is empty.
    const size_t indent = std::min(line.find_first_not_of(' '), line.size());
    const std::string_view styled =
        renderInlineScratch(context, line.substr(indent), context.baseStyle);
    if (context.listDepth != 0 && indent >= 2) {
        // Picks the deepest open list whose content column the indent reaches, falling back to the
        // first. With content columns 2 and 5, indent 3 drops from level 2 to level 1.
        uint64_t level = context.listDepth;
        while (level > 1 && indent < context.listContentColumns[level - 1])
            --level;
        const uint64_t w = context.listPrefixWidths[level - 1];
        const std::string pad(w, ' ');
        appendWrappedWithPrefix(context, styled, pad, pad, w);
        return;
    }
    // A line not indented under the open list ends it, so later lines start with no list depth.
    context.listDepth = 0;
    wrapStyledText(context.lines, styled, context.width, context.options.widths);
}

std::vector<std::string> splitTableCells(std::string_view row) {
    row = trimSpaces(row);
    std::vector<std::string> cells;
    if (row.starts_with('|'))
        row.remove_prefix(1);
    // A final bar after a backslash is an escaped bar, so it stays for the loop below to turn into
    // a cell character.
    if (row.ends_with('|') && !(row.size() >= 2 && row[row.size() - 2] == '\\'))
        row.remove_suffix(1);
    std::string cell;
    size_t i = 0;
    // Splitting "| a \| b | c |" gives the cells "a | b" and "c". A backslash before anything but
    // a bar is kept. At least one cell always comes out, even for an empty row.
    while (true) {
        size_t stop = i;
        while (stop < row.size() && row[stop] != '|' && row[stop] != '\\')
            ++stop;
        cell.append(row.substr(i, stop - i));
        if (stop == row.size())
            break;
        if (row[stop] == '|') {
            cells.emplace_back(trimSpaces(cell));
            cell.clear();
            i = stop + 1;
        } else if (stop + 1 < row.size() && row[stop + 1] == '|') {
            cell.push_back('|'); // an escaped bar belongs to the cell
            i = stop + 2;
        } else {
            cell.push_back('\\');
            i = stop + 1;
        }
    }
    cells.emplace_back(trimSpaces(cell));
    return cells;
}

void appendTableBorder(MarkdownRenderContext& context, std::span<const uint64_t> columnWidths,
                       std::string_view left, std::string_view middle, std::string_view right) {
    uint64_t total = 0;
    for (const uint64_t w : columnWidths)
        total += w + 3;
    StyledLine line;
    // Reserves three bytes per column of width, since each "─" is three bytes in UTF-8.
    line.reserve(total * 3 + left.size() + right.size());
    line.append(left);
    for (size_t c = 0; c < columnWidths.size(); ++c) {
        if (c > 0)
            line.append(middle);
        appendRepeated(line, "\u2500", columnWidths[c]);
    }
    line.append(right);
    context.lines.push_back(std::move(line));
}

void appendTableRow(MarkdownRenderContext& context, std::span<const std::string> cells,
                    std::span<const uint64_t> columnWidths, bool isHeader) {
    // Each cell is wrapped to its own column width. The row takes as many lines as its tallest
    // cell, and shorter cells get blank lines.
    std::vector<std::vector<StyledLine>> wrapped(cells.size());
    size_t height = 1;
    for (size_t c = 0; c < cells.size(); ++c) {
        wrapStyledText(wrapped[c], cells[c], columnWidths[c], context.options.widths);
        height = std::max(height, wrapped[c].size());
    }
    for (size_t row = 0; row < height; ++row) {
        StyledLine line = "\u2502 ";
        for (size_t c = 0; c < cells.size(); ++c) {
            if (c > 0)
                line.append(" \u2502 ");
            // Bold is switched on and off around each cell, so the borders between cells are drawn
            // without it.
            if (isHeader)
                line.append("\x1b[1m");
            uint64_t shown = 0;
            if (row < wrapped[c].size()) {
                line.append(wrapped[c][row]);
                shown = measureVisibleWidth(wrapped[c][row], context.options.widths);
            }
            // Pads by the measured visible width, so escape sequences in the cell take up no
            // columns.
            if (shown < columnWidths[c])
                line.append(columnWidths[c] - shown, ' ');
            if (isHeader)
                line.append("\x1b[22m");
        }
        line.append(" \u2502");
        context.lines.push_back(std::move(line));
    }
}

} // namespace vesk
