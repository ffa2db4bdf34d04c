#include "render/markdown_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/escapes.h"

namespace vesk {
namespace {

using test::shown;
using Widths = std::vector<uint64_t>;
using Lines = std::vector<std::string>;

TEST(MarkdownTable, ColumnWidths) {
    struct Case {
        Widths natural;
        Widths minWidth;
        uint64_t width;
        Widths expected;
    };
    const Case cases[] = {
        // Everything fits: natural widths, an all-empty column gets 1.
        {{3, 5}, {3, 5}, 30, {3, 5}},
        {{0, 4}, {1, 4}, 30, {1, 4}},
        // Minimums above the room are scaled by what each asks beyond one column:
        // room 11 over asks 29 and 9 gives 1 + 8 and 1 + 2, the column left over to column 0.
        {{50, 12}, {30, 10}, 20, {10, 3}},
        // The room beyond the minimums is shared by what each column still wants (35 and 15 of
        // 23 extra: 16 and 6, products before quotients), the last column round-robin.
        {{40, 20}, {5, 5}, 40, {22, 11}},
        // A capped long word: minimums fill the room exactly, nothing is left to share.
        {{50, 3}, {30, 3}, 40, {30, 3}},
        // Round-robin gives only to columns still short of their natural width.
        {{10, 2, 30}, {1, 1, 1}, 30, {5, 2, 13}},
        // The narrowest drawable table: one column each.
        {{9, 9}, {5, 5}, 9, {1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tableColumnWidths(c.natural, c.minWidth, c.width), c.expected)
            << c.natural[0] << " @" << c.width;
}

std::string dashes(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += "─";
    return out;
}

Lines renderTable(std::vector<std::string_view> lines, uint64_t width, size_t& next) {
    MarkdownRenderContext context;
    context.width = width;
    context.listDepth = 3;
    next = renderTableBlock(context, lines, 0);
    EXPECT_EQ(context.listDepth, 0u);
    Lines out;
    for (const StyledLine& line : context.lines)
        out.push_back(shown(line));
    return out;
}

TEST(MarkdownTable, Blocks) {
    size_t next = 0;
    EXPECT_EQ(renderTable({"| a | b |", "|---|---|"}, 40, next),
              (Lines{"┌───┬───┐", R"(│ \e[1ma\e[22m │ \e[1mb\e[22m │)", "└───┴───┘"}));
    EXPECT_EQ(next, 2u);

    // Extra cells are dropped, missing ones are empty; a line without "|" ends the table.
    EXPECT_EQ(renderTable({"a | b", "--|--", "1 | 2 | 3", "x |", "after"}, 40, next),
              (Lines{"┌───┬───┐", R"(│ \e[1ma\e[22m │ \e[1mb\e[22m │)", "├───┼───┤", "│ 1 │ 2 │",
                     "├───┼───┤", "│ x │   │", "└───┴───┘"}));
    EXPECT_EQ(next, 4u);
    EXPECT_EQ(renderTable({"a | b", "--|--", "", "c | d"}, 40, next).size(), 3u);
    EXPECT_EQ(next, 2u);

    // Five columns need 21 columns: at 20 the source lines are shown, wrapped as they are.
    EXPECT_EQ(renderTable({"a|b|c|d|e", "-|-|-|-|-", "**1**|2|3|4|5"}, 20, next),
              (Lines{"a|b|c|d|e", "-|-|-|-|-", "**1**|2|3|4|5"}));
    EXPECT_EQ(renderTable({"a|b|c|d|e", "-|-|-|-|-", "1|2|3|4|5"}, 21, next).front(),
              "┌───┬───┬───┬───┬───┐");
}

TEST(MarkdownTable, CellsAreRenderedAndWrapped) {
    size_t next = 0;
    const std::string row = std::string(50, 'w') + " | abc def ghi";
    // The 50-column word asks for 30 columns, not 50, so the minimums fit the 43 columns of room
    // without scaling and the 10 columns left are shared by what each column still wants.
    const Lines lines = renderTable({"`k` | v", "--|--", row}, 50, next);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "┌" + dashes(40) + "┬" + dashes(7) + "┐");
    EXPECT_EQ(lines[1], R"(│ \e[1m\e[38;2;167;152;215mk\e[39m)" + std::string(37, ' ') +
                            R"(\e[22m │ \e[1mv    \e[22m │)");
    EXPECT_EQ(lines[3], "│ " + std::string(38, 'w') + " │ abc   │");
    EXPECT_EQ(lines[4], "│ " + std::string(12, 'w') + std::string(26, ' ') + " │ def   │");
    EXPECT_EQ(lines[5], "│ " + std::string(38, ' ') + " │ ghi   │");
}

} // namespace
} // namespace vesk
