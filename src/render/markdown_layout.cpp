#include "render/markdown_layout.h"

#include <algorithm>

#include "base/text.h"

namespace vesk {
namespace {

void appendRepeated(std::string& out, std::string_view piece, uint64_t count) {
    out.reserve(out.size() + piece.size() * count);
    for (uint64_t i = 0; i < count; ++i)
        out.append(piece);
}

} // namespace

void appendWrappedWithPrefix(MarkdownRenderContext& context, std::string_view text,
                             std::string_view firstPrefix, std::string_view continuationPrefix,
                             uint64_t prefixWidth) {
    const uint64_t width = context.width > prefixWidth ? context.width - prefixWidth : 1;
    wrapStyledTextWithPrefix(context.lines, text, width, context.options.widths, firstPrefix,
                             continuationPrefix);
}

std::string_view renderInlineScratch(MarkdownRenderContext& context, std::string_view text,
                                     std::string_view style) {
    context.scratch.clear();
    appendStyledInline(context.scratch, text, style, context.options);
    return context.scratch;
}

void renderParagraphLine(MarkdownRenderContext& context, std::string_view line) {
    const size_t indent = std::min(line.find_first_not_of(' '), line.size());
    const std::string_view styled =
        renderInlineScratch(context, line.substr(indent), context.baseStyle);
    if (context.listDepth != 0 && indent >= 2) {
        uint64_t level = context.listDepth;
        while (level > 1 && indent < context.listContentColumns[level - 1])
            --level;
        const uint64_t w = context.listPrefixWidths[level - 1];
        const std::string pad(w, ' ');
        appendWrappedWithPrefix(context, styled, pad, pad, w);
        return;
    }
    context.listDepth = 0;
    wrapStyledText(context.lines, styled, context.width, context.options.widths);
}

std::vector<std::string> splitTableCells(std::string_view row) {
    row = trimSpaces(row);
    std::vector<std::string> cells;
    if (row.starts_with('|'))
        row.remove_prefix(1);
    if (row.ends_with('|') && !(row.size() >= 2 && row[row.size() - 2] == '\\'))
        row.remove_suffix(1);
    std::string cell;
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell.push_back('|');
            ++i;
        } else if (row[i] == '|') {
            cells.emplace_back(trimSpaces(cell));
            cell.clear();
        } else {
            cell.push_back(row[i]);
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
            if (isHeader)
                line.append("\x1b[1m");
            uint64_t shown = 0;
            if (row < wrapped[c].size()) {
                line.append(wrapped[c][row]);
                shown = measureVisibleWidth(wrapped[c][row], context.options.widths);
            }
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
