/*
 * Checks that the editor window in a composed frame matches the editor's own wrapped layout
 * through a fixed run of edits, cursor moves, a resize and a text replacement. Each step changes
 * the App's editor or console and then calls composeScreen. The test then works out the expected
 * rows from layoutEditorRows at the geometry's text width, cleaned by sanitizeEditorRowForDisplay.
 * It also checks the rule row's "↓ N more" count and the cursor's screen row.
 */
#include "views/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "views/app_fixture.h"
#include "views/view_text.h"
#include "widgets/editor/editor_keys.h"
#include "widgets/editor/editor_layout.h"

namespace vesk {
namespace {

// The editor window of a tall text, frame after frame as the text, the width and the scroll
// change: it shows the wrapped rows from its first visible row on, made fit to draw, as a copy of
// every row would; rows kept from the frame before never outlive what they were cut from.
TEST(ScreenEditorWindow, ShowsTheWrappedRowsItCoversAsTheTextScrollsAndChanges) {
    test::AppFixture f;
    App& app = f.app;
    // Makes this thread the loop thread, which the REQUIRES annotations on the editor calls and
    // lambdas need.
    ThreadRoleScope loop(app.loopThread);
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "row " + std::to_string(i);
        if (i % 3 == 0)
            text += " \x01 control";
        if (i % 5 == 0)
            text += std::string(" and a line long enough to wrap at any width the test takes") +
                    " and more";
        text += i == 39 ? "" : "\n";
    }
    editorSetText(app.editor, text);
    PromptEditor& e = app.editor;
    // Sets the cursor fields directly, putting the cursor at column 0 of the given line.
    const auto toLine = [&](uint64_t line) REQUIRES(app.loopThread) {
        e.cursorLine = line;
        e.cursorCol = 0;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"cursor at the end",
         [&]() REQUIRES(app.loopThread) {
             editorMoveCursorToEnd(e);
         }},
        {"the same frame again",
         [] {
         }},
        {"typed on the cursor's row",
         [&]() REQUIRES(app.loopThread) {
             editorInsertChar(e, 'x');
         }},
        {"a control character typed",
         [&]() REQUIRES(app.loopThread) {
             editorInsertBytes(e, "\x02");
         }},
        {"cursor to the first line",
         [&]() REQUIRES(app.loopThread) {
             toLine(0);
         }},
        {"cursor to line 20",
         [&]() REQUIRES(app.loopThread) {
             toLine(20);
         }},
        {"a row above the cursor edited, the window unmoved",
         [&]() REQUIRES(app.loopThread) {
             // Moves up one line, types, then moves back down, so the edit lands above the cursor
             // while the cursor and window stay where they were.
             editorMoveCursor(e, -1, 0);
             editorInsertChar(e, 'y');
             editorMoveCursor(e, 1, 0);
         }},
        {"narrower",
         [&]() REQUIRES(app.loopThread) {
             // A narrower console changes the text width, so every line wraps again into more
             // rows.
             f.console = TerminalSize{50, 24};
         }},
        {"a line joined, every row below moved up",
         [&]() REQUIRES(app.loopThread) {
             e.cursorCol = 0;
             // At column 0 a backward delete joins this line to the one above, so every later
             // layout row moves up by one.
             editorDeleteBackward(e);
         }},
        {"the text replaced by one as long",
         [&]() REQUIRES(app.loopThread) {
             std::string other = text;
             // Swapping 'o' for '0' keeps every line's length and wrapping while changing its
             // bytes, so rows kept from earlier frames cannot match by chance.
             std::replace(other.begin(), other.end(), 'o', '0');
             editorSetText(e, other);
             toLine(20);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // The steps run in order on one App, so each frame is composed after the one before and
        // can reuse its rows.
        const ComposedFrame frame = composeScreen(app);
        const EditorGeometry g = app.render.editorGeometry;
        const std::vector<std::string_view>& layout = layoutEditorRows(e, g.textWidth);
        ASSERT_GT(g.visibleRowCount, 0u);
        // The visible window must lie wholly inside the layout, or the indexing below would run
        // past it.
        ASSERT_LE(g.firstVisibleRow + g.visibleRowCount, layout.size());
        for (uint64_t i = 0; i < g.visibleRowCount; ++i)
            EXPECT_EQ(
                frame.rows[g.editorTopRow + i],
                sanitizeEditorRowForDisplay(layout[g.firstVisibleRow + i], app.terminal.widths))
                << i;
        // Layout rows below the window. For example, 60 rows with the window at 10 for 20 rows
        // leave 30, and only a count above zero should appear on the rule row just under the
        // window.
        const uint64_t below = layout.size() - g.firstVisibleRow - g.visibleRowCount;
        const std::string rule = test::plain(frame.rows[g.editorTopRow + g.visibleRowCount]);
        EXPECT_EQ(rule.find("↓ " + std::to_string(below) + " more") != std::string::npos, below > 0)
            << rule;
        // The cursor's offset from the editor's top screen row must equal its layout row minus the
        // first visible row.
        EXPECT_EQ(frame.cursorRow - g.editorTopRow,
                  editorCursorCell(e, g.textWidth).row - g.firstVisibleRow);
    }
}

} // namespace
} // namespace vesk
