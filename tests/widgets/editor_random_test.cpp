/*
 * Applies 4000 random edits, pastes, selections, history steps and clicks to one editor and checks
 * it after each step. The checks are that it keeps at least one line and a cursor inside the text.
 * Its cached layout must also match a layout built from scratch on a fresh editor with the same
 * lines. The rows of each line must join back to exactly that line.
 */
#include "widgets/editor/editor_keys.h"
#include "widgets/editor/editor_layout.h"

#include <random>

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Long random mixes of typing, pastes, selections, deletions, history and clicks: the text is
// never empty, the cursor stays inside it, and the cached layout, built incrementally, always
// equals a layout made from scratch and covers every byte.
TEST(PromptEditorRandomised, InvariantsHoldAndTheIncrementalLayoutMatches) {
    // A fixed seed makes every run the same, so the step number in a failure message is enough to
    // replay it.
    std::mt19937 rng(20261213);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    // Multi-byte and multi-codepoint characters, tabs, carriage returns and line breaks; some of
    // these pieces are refused by the editor, and that case is exercised too.
    const std::vector<std::string> pieces = {
        "a", " ", "word ", "\xc3\xa9", "e\xcc\x81", "\xe4\xb8\xad",
        "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", "\\", "x\ny", "one\r\ntwo\r\nthree\n", "\t", "\n\n"};
    const std::vector<KeyEvent> keys = {
        KeyEvent::of(KeyCode::Enter),     KeyEvent::of(KeyCode::ShiftEnter),
        KeyEvent::of(KeyCode::Backspace), KeyEvent::of(KeyCode::Delete),
        KeyEvent::of(KeyCode::Left),      KeyEvent::of(KeyCode::Right),
        KeyEvent::of(KeyCode::Up),        KeyEvent::of(KeyCode::Down),
        KeyEvent::of(KeyCode::Home),      KeyEvent::of(KeyCode::End),
        KeyEvent::of(KeyCode::Escape),    KeyEvent::key('w', true),
        KeyEvent::key('k', true),         KeyEvent::key('u', true),
        KeyEvent::key('b', false, true),  KeyEvent::key('f', false, true),
        KeyEvent::key('q'),               KeyEvent::of(KeyCode::Space),
    };
    PromptEditor e;
    for (int step = 0; step < 4000; ++step) {
        // Width runs from 1 to 12 and changes every 200 steps; for example, step 450 gives 1 + 2 %
        // 12 = 3.
        const uint64_t width = 1 + (step / 200) % 12; // stretches of one width: the cache is reused
        // Values 0 to 4 each pick one action, and 5 to 7 all fall to a key press, so keys fill
        // about three steps in eight.
        switch (pick(8)) {
        case 0:
            editorPasteText(e, pieces[pick(pieces.size())]);
            break;
        case 1:
            editorInsertBytes(e, pieces[pick(pieces.size())]);
            break;
        case 2: {
            const auto rows = layoutEditorRows(e, width).size();
            // Rows up to two past the end and columns up to 13 reach beyond the text, so
            // out-of-range clicks are mapped too.
            e.selAnchor = mapCellToEditorPosition(e, pick(rows + 2), pick(14), width);
            e.selHead = mapCellToEditorPosition(e, pick(rows + 2), pick(14), width);
            break;
        }
        case 3:
            addToPromptHistory(e, editorGetText(e));
            if (pick(4) == 0)
                editorClear(e);
            break;
        case 4:
            // The row can be one past the last row, to check that a click below the text still
            // lands inside it.
            placeEditorCursor(e, pick(layoutEditorRows(e, width).size() + 1), pick(14), width);
            break;
        default:
            editorHandleKey(e, keys[pick(keys.size())]);
            break;
        }
        ASSERT_FALSE(e.lines.empty());
        ASSERT_LT(e.cursorLine, e.lines.size());
        ASSERT_LE(e.cursorCol, e.lines[e.cursorLine].size());
        ASSERT_EQ(e.lineRows.size(), e.lines.size());

        const std::vector<std::string_view> cached = layoutEditorRows(e, width);
        PromptEditor fresh;
        // A fresh editor has no cached layout, so its rows are computed from scratch and serve as
        // the reference.
        editorReplaceAllLines(fresh, e.lines);
        const std::vector<std::string_view> rebuilt = layoutEditorRows(fresh, width);
        ASSERT_EQ(std::vector<std::string>(cached.begin(), cached.end()),
                  std::vector<std::string>(rebuilt.begin(), rebuilt.end()))
            << "step " << step;
        // For each line, the layoutRowCounts entry says how many cached rows belong to it; joined
        // together, those rows must equal the line, so no byte is lost or repeated.
        std::string joined;
        for (size_t i = 0, r = 0; i < e.lines.size(); ++i) {
            joined.clear();
            for (uint32_t k = 0; k < e.layoutRowCounts[i]; ++k)
                joined += cached[r++];
            ASSERT_EQ(joined, e.lines[i]);
        }
        const EditorCell cell = editorCursorCell(e, width);
        // The cursor must fall on one of the laid-out rows.
        ASSERT_LT(cell.row, cached.size());
    }
}

} // namespace
} // namespace vesk
