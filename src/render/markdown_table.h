// A markdown table laid out to fit the render width: cells rendered inline, column widths chosen
// from each column's natural width and the width its longest word asks for (at most 30), the
// table drawn with box-drawing borders; a table too narrow to draw is shown as its source lines.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "render/markdown_layout.h"

namespace vesk {

// Content widths of the columns (borders and padding excluded) for a table `width` columns wide,
// from each column's widest cell (`natural`) and the narrowest width it accepts (`minWidth`, at
// least 1 each). Expects width ≥ 4 × columns + 1. Every product is formed before its division,
// in 64 bits.
std::vector<uint64_t> tableColumnWidths(std::span<const uint64_t> natural,
                                        std::span<const uint64_t> minWidth, uint64_t width);

// Renders the table whose header is lines[index] (its delimiter row follows) into the context's
// output, closes every open list, and returns the index of the first line after the table.
size_t renderTableBlock(MarkdownRenderContext& context, std::span<const std::string_view> lines,
                        size_t index);

} // namespace vesk
