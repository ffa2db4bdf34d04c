// The line builders the markdown block renderer uses: text wrapped under a hanging prefix (list
// items, block quotes), paragraph lines that continue an open list item, and the cells, borders
// and rows of a table. Everything appends to the output lines of a `MarkdownRenderContext`.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/markdown_inline.h"
#include "render/styled_text.h"

namespace vesk {

// The state of one markdown rendering: the output being built and the open list levels.
struct MarkdownRenderContext {
    uint64_t width = 1;         // columns available for each output line, at least 1
    std::string_view baseStyle; // SGR prefix of plain paragraph, list and table text; may be empty
    RenderOptions options;
    std::vector<StyledLine> lines;                // appended to only
    uint64_t listDepth = 0;                       // open list levels, 0 to 8
    std::array<uint64_t, 8> listIndents{};        // column of each open level's marker
    std::array<uint64_t, 8> listContentColumns{}; // source column where each level's text starts
    std::array<uint64_t, 8> listPrefixWidths{};   // width of each level's rendered marker prefix
    std::string scratch;                          // reused for each line's inline rendering
};

// `style`, the text rendered inline with `style` restored after each span, then "\e[0m" when
// `style` is not empty, built in the context's scratch buffer (valid until its next use).
std::string_view renderInlineScratch(MarkdownRenderContext& context, std::string_view text,
                                     std::string_view style);

// Wraps `text` at the width less `prefixWidth` (at least 1) and appends the first line after
// `firstPrefix` and every further line after `continuationPrefix`.
void appendWrappedWithPrefix(MarkdownRenderContext& context, std::string_view text,
                             std::string_view firstPrefix, std::string_view continuationPrefix,
                             uint64_t prefixWidth);

// One paragraph source line: indented two or more spaces under an open list, it is aligned under
// the list level its indentation reaches; otherwise it closes every list and wraps at the width.
void renderParagraphLine(MarkdownRenderContext& context, std::string_view line);

// The cells of a table row: trimmed, the outer bars dropped, split at every "|" that no backslash
// escapes ("\|" gives a plain bar), each cell trimmed; at least one cell.
std::vector<std::string> splitTableCells(std::string_view row);

// A border line: `left`, each column's width plus two of "─" separated by `middle`, `right`.
void appendTableBorder(MarkdownRenderContext& context, std::span<const uint64_t> columnWidths,
                       std::string_view left, std::string_view middle, std::string_view right);

// The lines of one table row: every cell wrapped at its column's width, padded with spaces to it,
// between "│" rules; a header row's cells are bold.
void appendTableRow(MarkdownRenderContext& context, std::span<const std::string> cells,
                    std::span<const uint64_t> columnWidths, bool isHeader);

} // namespace vesk
