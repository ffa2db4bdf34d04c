#include <gtest/gtest.h>

#include "render/escapes.h"
#include "terminal/row_text.h"
#include "views/selection_highlight.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {
namespace {

using test::esc;
using test::shown;

TEST(RowText, ExtractCarriesTheStylingInForce) {
    const AmbiguousWidths w;
    struct Case {
        const char* row;
        uint64_t first;
        uint64_t count;
        const char* expected;
    } cases[] = {
        {"abcdef", 2, 3, "cde"},
        {"\\e[31mab\\e[32mcd\\e[0mef", 2, 2, "\\e[31m\\e[32mcd"},
        {"\\e[31mab\\e[32mcd\\e[0mef", 4, 10, "\\e[31m\\e[32m\\e[0mef"},
        // A wide character starting in the last column of the range stays whole; one straddling
        // the first column is dropped.
        {"a日本", 0, 2, "a日"},
        {"日本x", 1, 3, "本"},
        {"abc", 3, 5, ""},
        {"abc", 9, 5, ""},
        // A hyperlink's sequences are not columns; those after the range are dropped.
        {"\\e]8;;http://x\\e\\link\\e]8;;\\e\\!", 0, 4, "\\e]8;;http://x\\e\\link"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(extractRowText(esc(c.row), c.first, c.count, w)), c.expected) << c.row;
    EXPECT_EQ(stripEscapeSequences("\x1b[1ma\x1b]0;t\x07"
                                   "b\x1b_Gx\x1b\\c\tx\x1b"),
              "abc\tx");
}

TEST(SelectionHighlight, InvertColumnRange) {
    const AmbiguousWidths w;
    struct Case {
        const char* row;
        uint64_t s, e;
        const char* expected;
    } cases[] = {
        {"hello world", 2, 5, "he\\e[7mllo\\e[27m world"},
        {"abc", 0, 3, "\\e[7mabc\\e[27m"},
        // Colour changes and resets inside the range keep it reversed; the after piece starts
        // with the row's own styling.
        {"\\e[31mab\\e[32mcd\\e[0mef", 1, 5,
         "\\e[31ma\\e[7m\\e[31m\\e[7mb\\e[32m\\e[7mcd\\e[0m\\e[7me\\e[27m\\e[31m\\e[32m\\e[0mf"},
        // A hyperlink's sequences get no reverse-video insert.
        {"\\e]8;;u\\e\\ab\\e]8;;\\e\\", 0, 2,
         "\\e[7m\\e]8;;u\\e\\ab\\e[27m\\e]8;;u\\e\\\\e]8;;\\e\\"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(invertColumnRange(esc(c.row), c.s, c.e, w)), c.expected) << c.row;
}

TEST(SelectionHighlight, EditorSelectionAcrossLines) {
    PromptEditor editor;
    editorSetText(editor, "abcdef\n\nxyz\nlast");
    const AmbiguousWidths w;
    auto paint = [&](EditorPosition anchor, EditorPosition head, uint64_t first, uint64_t count,
                     uint64_t indent = 0) {
        editor.selAnchor = anchor;
        editor.selHead = head;
        std::vector<std::string> rows = {"top"};
        const char* texts[] = {"abcdef", "", "xyz", "last"};
        for (uint64_t i = first; i < first + count; ++i)
            rows.push_back(std::string(indent, ' ') + texts[i]);
        highlightEditorSelection(editor, rows, 1, count, first, 10, indent, w);
        for (std::string& r : rows)
            r = shown(r);
        return rows;
    };
    // From the middle of line 0 to the middle of line 2: line 0 to the right edge, the empty
    // line untouched, line 2 up to the end point.
    EXPECT_EQ(paint({2, 1}, {0, 3}, 0, 4),
              (std::vector<std::string>{"top", "abc\\e[7mdef    \\e[27m", "", "\\e[7mx\\e[27myz",
                                        "last"}));
    // Only the visible rows; with an indent the columns move with the text.
    EXPECT_EQ(paint({0, 3}, {2, 1}, 2, 2, 2),
              (std::vector<std::string>{"top", "  \\e[7mx\\e[27myz", "  last"}));
    EXPECT_EQ(paint({1, 0}, {1, 0}, 0, 4)[1], "abcdef");
}

} // namespace
} // namespace vesk
