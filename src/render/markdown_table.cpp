/*
 * Lays out a markdown table. renderTableBlock finds the body rows after the delimiter row and
 * renders each cell inline. It measures each column's natural width and the width its longest word
 * asks, gets column widths from tableColumnWidths, and draws borders and rows through the layout
 * builders. tableColumnWidths first shrinks the minimums in proportion when they do not fit. It
 * then shares the remaining room by how far each column falls short of its natural width.
 */
#include "render/markdown_table.h"

#include <algorithm>
#include <numeric>
#include <string>

namespace vesk {
namespace {

constexpr uint64_t kLongestWordAsked = 30;

// A table ends at the first blank line or at the first line with no "|".
bool endsTable(std::string_view line) {
    return line.find_first_not_of(' ') == std::string_view::npos ||
           line.find('|') == std::string_view::npos;
}

// Width of the widest space-separated word of a rendered cell: escape sequences skipped, each
// code point measured on its own, bytes below 0x20 counted nothing.
uint64_t longestWord(std::string_view cell, AmbiguousWidths widths) {
    uint64_t longest = 0;
    uint64_t word = 0;
    size_t i = 0;
    while (i < cell.size()) {
        const uint8_t b = static_cast<uint8_t>(cell[i]);
        if (b == 0x1B) {
            i += styledEscapeLength(cell, i);
            continue;
        }
        if (b == ' ') {
            longest = std::max(longest, word);
            word = 0;
            ++i;
            continue;
        }
        const LenientChar ch = decodeLenient(cell, i);
        if (b >= 0x20)
            word += ch.cutShort ? 1 : measureCodepointWidth(ch.codepoint, widths);
        i += ch.length;
    }
    return std::max(longest, word);
}

uint64_t sum(std::span<const uint64_t> values) {
    return std::accumulate(values.begin(), values.end(), uint64_t{0});
}

} // namespace

std::vector<uint64_t> tableColumnWidths(std::span<const uint64_t> natural,
                                        std::span<const uint64_t> minWidth, uint64_t width) {
    const size_t n = natural.size();
    // Each column costs three columns of border and padding and the row costs one more (3 columns:
    // 10). With width at least 4n+1, avail is therefore at least n, so room below cannot wrap.
    const uint64_t avail = width - (3 * n + 1);
    std::vector<uint64_t> base(minWidth.begin(), minWidth.end());
    if (sum(minWidth) > avail) {
        // Scale the minimums down in proportion to what each asks beyond one column.
        const uint64_t room = avail - n;
        uint64_t asked = 0;
        for (uint64_t m : minWidth)
            asked += m - 1;
        uint64_t given = 0;
        for (size_t c = 0; c < n; ++c) {
            base[c] = 1 + (minWidth[c] - 1) * room / asked;
            given += base[c] - 1;
        }
        for (size_t c = 0; given < room; c = (c + 1) % n, ++given)
            ++base[c];
    }
    std::vector<uint64_t> final(n);
    if (sum(natural) <= avail) {
        for (size_t c = 0; c < n; ++c)
            final[c] = std::max(natural[c], base[c]);
        return final;
    }
    // base sums to at most avail on both paths, so extra does not wrap. Example: natural {40, 10},
    // base {5, 5} and avail 30 give extra 20 and wanted 40. The columns get 5+17 and 5+2, and the
    // last leftover column makes {23, 7}.
    const uint64_t extra = avail - sum(base);
    uint64_t wanted = 0;
    for (size_t c = 0; c < n; ++c)
        wanted += natural[c] > base[c] ? natural[c] - base[c] : 0;
    for (size_t c = 0; c < n; ++c) {
        const uint64_t want = natural[c] > base[c] ? natural[c] - base[c] : 0;
        final[c] = base[c] + (wanted == 0 ? 0 : want * extra / wanted);
    }
    // What the quotients left over goes one column at a time to the columns still short of
    // their natural width, left to right.
    for (uint64_t left = avail - sum(final); left > 0;) {
        bool gave = false;
        for (size_t c = 0; c < n && left > 0; ++c) {
            if (final[c] < natural[c]) {
                ++final[c];
                --left;
                gave = true;
            }
        }
        if (!gave)
            break;
    }
    return final;
}

size_t renderTableBlock(MarkdownRenderContext& context, std::span<const std::string_view> lines,
                        size_t index) {
    context.listDepth = 0;
    const std::vector<std::string> header = splitTableCells(lines[index]);
    const size_t n = header.size();
    // The scan starts after the delimiter row, which is never split or rendered.
    size_t end = index + 2;
    while (end < lines.size() && !endsTable(lines[end]))
        ++end;

    // Drawing needs one column per cell plus 3n+1 of borders. Below that (for example width 12 for
    // 3 columns), each source line is wrapped as plain text.
    if (context.width < 4 * n + 1) {
        for (size_t i = index; i < end; ++i)
            wrapStyledText(context.lines, lines[i], context.width, context.options.widths);
        return end;
    }

    auto renderCell = [&](std::string_view cell) {
        std::string out;
        appendStyledInline(out, cell, context.baseStyle, context.options);
        return out;
    };
    // The header and every body row, each with exactly n rendered cells.
    std::vector<std::vector<std::string>> rows;
    rows.reserve(end - index - 1);
    for (size_t i = index; i < end; ++i) {
        if (i == index + 1)
            continue;
        const std::vector<std::string> source = i == index ? header : splitTableCells(lines[i]);
        std::vector<std::string> rendered;
        rendered.reserve(n);
        // Short rows are padded with empty cells and cells beyond the header's count are dropped,
        // so every row holds exactly n.
        for (size_t c = 0; c < n; ++c)
            rendered.push_back(renderCell(c < source.size() ? std::string_view(source[c]) : ""));
        rows.push_back(std::move(rendered));
    }

    std::vector<uint64_t> natural(n, 0);
    std::vector<uint64_t> minWidth(n, 1);
    for (const std::vector<std::string>& row : rows) {
        for (size_t c = 0; c < n; ++c) {
            natural[c] =
                std::max<uint64_t>(natural[c], measureVisibleWidth(row[c], context.options.widths));
            // The longest word is capped at 30 so one long token cannot claim the table; an empty
            // column still asks for 1.
            minWidth[c] =
                std::max(minWidth[c],
                         std::min(longestWord(row[c], context.options.widths), kLongestWordAsked));
        }
    }
    const std::vector<uint64_t> widths = tableColumnWidths(natural, minWidth, context.width);

    // The header is bold, and every row after it, the first body row included, is preceded by a
    // middle border.
    appendTableBorder(context, widths, "\u250c\u2500", "\u2500\u252c\u2500", "\u2500\u2510");
    appendTableRow(context, rows[0], widths, true);
    for (size_t r = 1; r < rows.size(); ++r) {
        appendTableBorder(context, widths, "\u251c\u2500", "\u2500\u253c\u2500", "\u2500\u2524");
        appendTableRow(context, rows[r], widths, false);
    }
    appendTableBorder(context, widths, "\u2514\u2500", "\u2500\u2534\u2500", "\u2500\u2518");
    return end;
}

} // namespace vesk
