/*
 * Checks how single markdown lines are classified into block kinds, how list markers are parsed,
 * and how a table separator row is recognised. classifyBlockLine reads one line and may look ahead
 * at the next ones. kindOf always classifies the first line of its vector, so a one-element vector
 * has no look-ahead.
 */
#include "render/markdown_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

BlockKind kindOf(std::vector<std::string_view> lines) {
    return classifyBlockLine(lines, 0);
}

TEST(MarkdownLines, Classification) {
    using K = BlockKind;
    struct Case {
        std::vector<std::string_view> lines; // the line classified, then its look-ahead
        BlockKind kind;
    };
    // A table header needs a next line that is a separator with as many cells as the header,
    // counting only unescaped bars. At least one of the two lines must hold a bar.
    const Case cases[] = {
        {{""}, K::blank},
        {{"    "}, K::blank},
        {{"```"}, K::fence},
        {{"  ```python extra"}, K::fence},
        {{"~~~~"}, K::fence},
        {{"``"}, K::paragraph},
        {{"~~x"}, K::paragraph},
        {{"###### six"}, K::heading},
        {{"####### seven"}, K::paragraph},
        {{"####"}, K::heading},
        {{"#word"}, K::paragraph},
        {{"***"}, K::rule},
        {{"___"}, K::rule},
        {{"- - -"}, K::rule},
        {{" * * * * "}, K::rule},
        {{"--"}, K::paragraph},
        {{"-- -x"}, K::paragraph},
        {{"- word"}, K::listItem},
        {{"-"}, K::listItem},
        {{">text"}, K::quote},
        {{"  > text"}, K::quote},
        {{"123456789. a"}, K::listItem},
        {{"1234567890. a"}, K::paragraph},
        {{"1.a"}, K::paragraph},
        {{"**bold**"}, K::paragraph},
        {{"head", "|---|"}, K::tableHeader},
        {{"head", "---"}, K::paragraph}, // no "|" in either line
        {{"a | b | c", "--|--"}, K::paragraph},
        {{"a \\| b | c", "--|--"}, K::tableHeader}, // the escaped bar does not separate
        {{"a \\| b", "--|--"}, K::paragraph},
        {{"| a | b |", "|:--|--:|"}, K::tableHeader},
        {{"| a | b |", "|--|-x|"}, K::paragraph},
        {{"| a | b |", "| : | : |"}, K::paragraph}, // no "-"
        {{"| a | b |"}, K::paragraph},              // the last line is never a header
    };
    for (const Case& c : cases)
        EXPECT_EQ(kindOf(c.lines), c.kind) << c.lines[0];
}

TEST(MarkdownLines, ListMarkers) {
    struct Case {
        std::string_view text;
        bool isList;
        size_t length;
        std::string_view number;
    };
    // markerLength counts the marker without the space after it. A bullet needs a space or the
    // line's end next. An ordered marker takes up to nine digits and "." or ")", and its number is
    // returned as text.
    const Case cases[] = {
        {"-", true, 1, ""},
        {"- x", true, 1, ""},
        {"+ x", true, 1, ""},
        {"* x", true, 1, ""},
        {"-x", false, 0, ""},
        {"**b", false, 0, ""},
        {"1.", true, 2, "1"},
        {"1) x", true, 2, "1"},
        {"42. x", true, 3, "42"},
        {"123456789. a", true, 10, "123456789"},
        {"1234567890. a", false, 0, ""},
        {"1.a", false, 0, ""},
        {"1", false, 0, ""},
        {"a.", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const Case& c : cases) {
        const ListMarker m = parseListMarker(c.text);
        EXPECT_EQ(m.isList, c.isList) << c.text;
        EXPECT_EQ(m.markerLength, c.length) << c.text;
        EXPECT_EQ(m.number, c.number) << c.text;
    }
}

// The header line comes first and the candidate separator second. The separator's cells are made
// of "-" and ":", and a "-" must appear.
TEST(MarkdownLines, SeparatorRowCountsCells) {
    EXPECT_TRUE(isTableSeparatorRow("|", "|-|"));      // "|" alone counts one cell
    EXPECT_TRUE(isTableSeparatorRow("||", "-"));       // so does "||"
    EXPECT_TRUE(isTableSeparatorRow("a|b\\|", "-|-")); // an escaped final bar stays in the cell
    EXPECT_FALSE(isTableSeparatorRow("a|b", "  "));
}

} // namespace
} // namespace vesk
