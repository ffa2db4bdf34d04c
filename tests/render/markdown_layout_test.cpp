/*
 * Checks the helpers that append StyledLines to a MarkdownRenderContext: wrapping under a prefix,
 * paragraph lines beneath open lists, splitting table rows into cells, and drawing table borders
 * and rows. Each test builds a fresh context and sets only the fields the helper reads, such as
 * width and the list depth and columns. It then calls the helper and compares the lines in their
 * shown form with the expected text.
 */
#include "render/markdown_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/escapes.h"

namespace vesk {
namespace {

using test::shown;
using Lines = std::vector<std::string>;

// Turns every line in the context into its shown form, so escape sequences compare as readable
// text.
Lines shownLines(const MarkdownRenderContext& context) {
    Lines out;
    for (const StyledLine& line : context.lines)
        out.push_back(shown(line));
    return out;
}

TEST(MarkdownLayout, PrefixedWrapping) {
    MarkdownRenderContext context;
    context.width = 14;
    // At width 14, "  three four five" would need 17 columns, so "five" starts the third line.
    appendWrappedWithPrefix(context, "one two three four five six", "- ", "  ", 2);
    EXPECT_EQ(shownLines(context), (Lines{"- one two", "  three four", "  five six"}));

    MarkdownRenderContext narrow;
    narrow.width = 3;
    appendWrappedWithPrefix(narrow, "abc", "> ", "> ", 3); // no room left: one column
    EXPECT_EQ(shownLines(narrow), (Lines{"> a", "> b", "> c"}));
}

// Paragraph lines under an open list are aligned by the level their indentation reaches.
TEST(MarkdownLayout, ParagraphLinesUnderLists) {
    struct Case {
        std::string line;
        std::string expected;
        uint64_t depthAfter;
    };
    // With content columns 2 and 6 and prefix widths 4 and 8, three or four spaces are drawn at 4
    // columns and six spaces at 8. One space reaches neither level, so the text starts at column 0
    // and the depth falls to 0.
    const Case cases[] = {
        {"   text", "    text", 2},
        {"    text", "    text", 2},
        {"      text", "        text", 2},
        {" text", "text", 0},
    };
    for (const Case& c : cases) {
        MarkdownRenderContext context;
        context.width = 40;
        context.listDepth = 2;
        context.listContentColumns = {2, 6};
        context.listPrefixWidths = {4, 8};
        renderParagraphLine(context, c.line);
        EXPECT_EQ(shownLines(context), Lines{c.expected}) << c.line;
        EXPECT_EQ(context.listDepth, c.depthAfter) << c.line;
    }
}

TEST(MarkdownLayout, TableCells) {
    struct Case {
        std::string row;
        Lines cells;
    };
    // Outer bars are dropped and cells trimmed, and "\|" stays in its cell as a plain bar. A row
    // of only bars or spaces, or an empty row, still gives one empty cell.
    const Case cases[] = {
        {"a | b", {"a", "b"}},
        {"| a | b |", {"a", "b"}},
        {"a \\| b | c", {"a | b", "c"}},
        {"| a |  |", {"a", ""}},
        {"a|b\\|", {"a", "b|"}},
        {"|", {""}},
        {"||", {""}},
        {"| |", {""}},
        {"", {""}},
        {"a \\ b | `x|y`", {"a \\ b", "`x", "y`"}}, // split before inline rendering
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitTableCells(c.row), c.cells) << c.row;
}

TEST(MarkdownLayout, TableBordersAndRows) {
    MarkdownRenderContext context;
    const uint64_t widths[] = {3, 1};
    // Widths {3, 1} give "┌─" + 3 dashes + "─┬─" + 1 dash + "─┐". With no widths, only the two
    // ends remain.
    appendTableBorder(context, widths, "\u250c\u2500", "\u2500\u252c\u2500", "\u2500\u2510");
    appendTableBorder(context, {}, "\u250c\u2500", "\u2500\u252c\u2500", "\u2500\u2510");
    EXPECT_EQ(shownLines(context), (Lines{"┌─────┬───┐", "┌──┐"}));

    MarkdownRenderContext rows;
    const std::string cells[] = {"abc", "longer text here"};
    const uint64_t rowWidths[] = {5, 6};
    // Each cell wraps to its width and is padded, so "longer text here" at 6 takes three rows and
    // "abc" is blank on the last two.
    appendTableRow(rows, cells, rowWidths, false);
    EXPECT_EQ(shownLines(rows),
              (Lines{"│ abc   │ longer │", "│       │ text   │", "│       │ here   │"}));

    MarkdownRenderContext header;
    const std::string heads[] = {"ab", ""};
    const uint64_t headWidths[] = {3, 2};
    // In a header row the bold span covers the padding too, so even an empty cell gets a bold pair
    // around its two spaces.
    appendTableRow(header, heads, headWidths, true);
    EXPECT_EQ(shownLines(header), (Lines{R"(│ \e[1mab \e[22m │ \e[1m  \e[22m │)"}));
}

} // namespace
} // namespace vesk
