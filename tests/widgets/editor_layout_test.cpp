#include "widgets/editor/editor_keys.h"
#include "widgets/editor/editor_layout.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

std::vector<std::string> rowsOf(PromptEditor& e, uint64_t width) {
    const auto& rows = layoutEditorRows(e, width);
    return {rows.begin(), rows.end()};
}

using Rows = std::vector<std::string>;
const std::string kWide = "\xe4\xb8\xad"; // two columns

TEST(EditorLayout, WrapsGreedilyAtSpacesElseBeforeTheOverflow) {
    struct Case {
        std::string text;
        uint64_t width;
        Rows rows;
    };
    const Case cases[] = {
        {"", 10, {""}},
        {"hello world again", 10, {"hello ", "world ", "again"}},
        {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
        {kWide + "a", 1, {kWide, "a"}},
        {"x", 0, {"x"}},
        {" abcdefgh", 4, {" abc", "defg", "h"}},
        {"ab  cd", 3, {"ab ", " cd"}},
        {"one\n\ntwo three", 5, {"one", "", "two ", "three"}},
        {"e\xcc\x81" "abc", 2, {"e\xcc\x81" "a", "bc"}},
    };
    for (const auto& c : cases) {
        PromptEditor e;
        editorSetText(e, c.text);
        EXPECT_EQ(rowsOf(e, c.width), c.rows) << c.text << " @" << c.width;
    }
}

TEST(EditorLayout, CacheFollowsEditsAndWidth) {
    PromptEditor e;
    editorSetText(e, "first line\nsecond line here");
    EXPECT_EQ(rowsOf(e, 8), (Rows{"first ", "line", "second ", "line ", "here"}));
    EXPECT_EQ(e.layoutRowCounts, (std::vector<uint32_t>{2, 3}));
    e.cursorLine = 0;
    e.cursorCol = 5;
    editorNewLine(e);
    EXPECT_EQ(rowsOf(e, 8), (Rows{"first", " line", "second ", "line ", "here"}));
    EXPECT_EQ(rowsOf(e, 40), (Rows{"first", " line", "second line here"}));
    editorHandleKey(e, KeyEvent::of(KeyCode::Backspace));
    EXPECT_EQ(rowsOf(e, 40), (Rows{"first line", "second line here"}));
}

TEST(EditorLayout, CalibratedWidthsLayEveryLineOutAgain) {
    PromptEditor e;
    editorSetText(e, "\xe2\x86\x91\xe2\x86\x91\xe2\x86\x91"); // three arrows
    EXPECT_EQ(rowsOf(e, 4).size(), 1u);
    AmbiguousWidths wide;
    wide.set(AmbiguousWidthClass::arrows, 2);
    editorSetWidths(e, wide);
    EXPECT_EQ(rowsOf(e, 4).size(), 2u);
}

TEST(EditorLayout, CursorCell) {
    PromptEditor e;
    EXPECT_EQ(editorCursorCell(e, 10), (EditorCell{0, 0}));
    editorSetText(e, "hello world again\n" + kWide + kWide + "x");
    const struct {
        uint64_t line, col;
        EditorCell cell;
    } cases[] = {
        {0, 6, {0, 6}},   // right at the end of a row: end of that row
        {0, 7, {1, 1}},
        {0, 17, {2, 5}},
        {1, 3, {3, 2}},
        {1, 6, {3, 4}},
        {1, 7, {3, 5}},
    };
    for (const auto& c : cases) {
        e.cursorLine = c.line;
        e.cursorCol = c.col;
        EXPECT_EQ(editorCursorCell(e, 10), c.cell) << c.line << ":" << c.col;
    }
    e.cursorLine = 7; // a cursor outside the text is shown at the start
    EXPECT_EQ(editorCursorCell(e, 10), (EditorCell{0, 0}));
}

TEST(EditorLayout, ClickMapping) {
    PromptEditor e;
    editorSetText(e, "hello world again\n" + kWide + "ab\nlast");
    const struct {
        uint64_t row;
        uint32_t col;
        EditorPosition pos;
    } cases[] = {
        {0, 0, {0, 0}},  {0, 3, {0, 3}},   {0, 9, {0, 6}},  {1, 2, {0, 8}},
        {2, 4, {0, 16}}, {3, 0, {1, 0}},   {3, 1, {1, 0}},  {3, 2, {1, 3}},
        {3, 3, {1, 4}},  {4, 1, {2, 1}},   {5, 0, {2, 4}},  {99, 3, {2, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mapCellToEditorPosition(e, c.row, c.col, 10), c.pos) << c.row << "," << c.col;
    placeEditorCursor(e, 3, 2, 10);
    EXPECT_EQ(e.cursorLine, 1u);
    EXPECT_EQ(e.cursorCol, 3u);
}

TEST(EditorLayout, WheelMovesTheCursorByRows) {
    PromptEditor e;
    // Ten rows of "aaaaa bbbb" style at width 5: each line one full row.
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += (i ? "\n" : "") + std::string(5, static_cast<char>('a' + i));
    editorSetText(e, text);
    EditorArea area{.topRow = 20, .scrollRow = 0, .visibleRows = 4, .width = 5};
    ASSERT_TRUE(moveEditorCursorRows(e, area, false, 3));
    // The last cell of row 6, before its last character since the row fills the width.
    EXPECT_EQ(e.cursorLine, 6u);
    EXPECT_EQ(e.cursorCol, 4u);
    area.scrollRow = 2;
    EXPECT_FALSE(moveEditorCursorRows(e, area, false, -3));
    EXPECT_EQ(e.cursorLine, 6u);
    ASSERT_TRUE(moveEditorCursorRows(e, area, false, -2));
    EXPECT_EQ(e.cursorLine, 0u);
    EXPECT_EQ(e.cursorCol, 0u);
    EXPECT_FALSE(moveEditorCursorRows(e, area, true, 1));
    area.scrollRow = 9;
    EXPECT_FALSE(moveEditorCursorRows(e, area, false, 3)); // already at the last row
    area.visibleRows = 0;
    EXPECT_FALSE(moveEditorCursorRows(e, area, false, 1));
}

// A queued text is one line: its label, the first line of its wrap at the width the label
// leaves, and the count of the lines after it; the count keeps its place when the line is cut.
TEST(EditorLayout, QueuedMessageLines) {
    const std::string muted = "\x1b[90m";
    const AmbiguousWidths w;
    struct Case {
        std::string_view text;
        QueuedKind kind;
        uint64_t columns;
        std::string line;
        uint64_t more;
    } cases[] = {
        {"check the log", QueuedKind::Steering, 30, "Steering: check the log", 0},
        {"!make test", QueuedKind::Command, 30, "Command: !make test", 0},
        {"summarise it", QueuedKind::Prompt, 30, "Prompt: summarise it", 0},
        {"please also look at the failing tests", QueuedKind::FollowUp, 30,
         "Follow-up: please \xe2\x80\xa6 (+2 lines)", 2},
        {"line one\nline two", QueuedKind::Steering, 40,
         "Steering: line one \xe2\x80\xa6 (+1 line)", 1},
        // Narrower than the label and the count: the line is cut by the frame's last pass.
        {"one two three", QueuedKind::FollowUp, 8, "Follow-up: \xe2\x80\xa6 (+12 lines)", 12},
        {"evil\x1b]52;c;AAAA\x07 text", QueuedKind::Steering, 80, "Steering: evil text", 0},
    };
    for (const Case& c : cases) {
        const QueuedSummary summary = summarizeQueuedMessage(c.text, c.kind, c.columns, w);
        EXPECT_EQ(summary.moreLines, c.more) << c.text;
        std::vector<std::string> out;
        renderQueuedMessages(out, summary, c.kind, c.columns, muted, w);
        EXPECT_EQ(out, (Rows{muted + c.line + "\x1b[0m"})) << c.text;
    }
}

} // namespace
} // namespace vesk
