/*
 * Handles the prompt editor's keys. editorTakesKey says which keys the editor claims, and
 * editorHandleKey dispatches them to cursor moves and edits. Each key first clamps the cursor into
 * the text. Edits change lines only through editorSetLine, editorEraseLines and the other editor
 * calls, and invalidate the cached layout. History browsing saves the typed input when it leaves
 * index -1 and restores it on return.
 */
#include "widgets/editor/editor_keys.h"

#include <algorithm>

#include "base/grapheme.h"
#include "base/text.h"

namespace vesk {

namespace {

// Every key works on a cursor inside the text, whatever an earlier edit left.
void clampCursor(PromptEditor& e) {
    // Assumes lines holds at least one line: the line is clamped to the last one, then the column
    // to that line's byte length.
    e.cursorLine = std::min<uint64_t>(e.cursorLine, e.lines.size() - 1);
    e.cursorCol = std::min<uint64_t>(e.cursorCol, e.lines[e.cursorLine].size());
}

// Every byte from 0x80 up counts, so each byte of a multibyte UTF-8 character is treated as part
// of a word.
bool isWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

// from and to are byte offsets in the cursor's line; the edited copy is stored back through
// editorSetLine.
void eraseInLine(PromptEditor& e, uint64_t from, uint64_t to) {
    std::string next = e.lines[e.cursorLine];
    next.erase(from, to - from);
    editorSetLine(e, e.cursorLine, std::move(next));
}

// Appends line `line + 1` to `line` and removes it.
void joinWithNext(PromptEditor& e, uint64_t line) {
    std::string joined = e.lines[line] + e.lines[line + 1];
    editorSetLine(e, line, std::move(joined));
    editorEraseLines(e, line + 1, line + 2);
}

// On a single line, Up recalls history when the line is empty, history is already being browsed,
// or the cursor is at column 0. Otherwise it first moves to column 0, so a second Up recalls
// history.
void keyUp(PromptEditor& e) {
    if (e.lines.size() == 1) {
        if (e.lines[0].empty() || e.historyIndex >= 0 || e.cursorCol == 0)
            editorHistoryNavigate(e, -1);
        else
            e.cursorCol = 0;
        return;
    }
    if (e.cursorLine == 0) {
        e.cursorCol = 0;
        return;
    }
    --e.cursorLine;
    e.cursorCol = std::min<uint64_t>(e.cursorCol, e.lines[e.cursorLine].size());
}

// While history is browsed, Down on the last line steps back toward newer entries and the saved
// input.
void keyDown(PromptEditor& e) {
    const bool lastLine = e.cursorLine + 1 >= e.lines.size();
    if (e.historyIndex >= 0 && lastLine) {
        editorHistoryNavigate(e, +1);
        return;
    }
    if (lastLine) {
        e.cursorCol = e.lines[e.cursorLine].size();
        return;
    }
    ++e.cursorLine;
    e.cursorCol = std::min<uint64_t>(e.cursorCol, e.lines[e.cursorLine].size());
}

// The Ctrl and Alt letters the editor acts on (ctrlKey, and Alt+B and Alt+F in editorHandleKey).
constexpr std::string_view kCtrlLetters = "aejkuw";
// These lists must match the cases in ctrlKey and the Alt branch of editorHandleKey, or
// editorTakesKey will claim keys that do nothing or drop keys that act.
constexpr std::string_view kAltLetters = "bf";

void ctrlKey(PromptEditor& e, char c) {
    switch (c) {
    case 'a':
        e.cursorCol = 0;
        break;
    case 'e':
        e.cursorCol = e.lines[e.cursorLine].size();
        break;
    case 'j':
        editorNewLine(e);
        break;
    case 'k':
        editorDeleteToLineEnd(e);
        break;
    case 'u':
        editorDeleteToLineStart(e);
        break;
    case 'w':
        editorDeleteWordBackward(e);
        break;
    default:
        break;
    }
}

} // namespace

// At column 0, the line is joined onto the previous one and the cursor lands at the join. Example:
// "ab" and "cd" with the cursor at (1, 0) become "abcd" with the cursor at (0, 2).
void editorDeleteBackward(PromptEditor& e) {
    invalidateEditorLayout(e);
    clampCursor(e);
    if (e.cursorCol > 0) {
        const uint64_t p = prevGraphemeBoundary(e.lines[e.cursorLine], e.cursorCol);
        eraseInLine(e, p, e.cursorCol);
        e.cursorCol = p;
        return;
    }
    if (e.cursorLine == 0)
        return;
    const uint64_t prevLength = e.lines[e.cursorLine - 1].size();
    joinWithNext(e, e.cursorLine - 1);
    --e.cursorLine;
    e.cursorCol = prevLength;
}

// At the end of the last line there is nothing to join, so the key does nothing.
void editorDeleteForward(PromptEditor& e) {
    invalidateEditorLayout(e);
    clampCursor(e);
    const std::string& line = e.lines[e.cursorLine];
    if (e.cursorCol < line.size()) {
        eraseInLine(e, e.cursorCol, nextGraphemeBoundary(line, e.cursorCol));
        return;
    }
    if (e.cursorLine + 1 < e.lines.size())
        joinWithNext(e, e.cursorLine);
}

// Steps of ±1 move by grapheme cluster; other deltas move by bytes. The returned column is the one
// before clamping: a delta of -3 from column 1 returns -2 while the cursor stops at 0.
int64_t editorMoveCursor(PromptEditor& e, int64_t lineDelta, int64_t colDelta) {
    const int64_t last = static_cast<int64_t>(e.lines.size()) - 1;
    e.cursorLine =
        static_cast<uint64_t>(std::clamp(static_cast<int64_t>(e.cursorLine) + lineDelta, 0L, last));
    const std::string& line = e.lines[e.cursorLine];
    int64_t col;
    if (colDelta == -1)
        col = static_cast<int64_t>(prevGraphemeBoundary(line, e.cursorCol));
    else if (colDelta == 1)
        col = static_cast<int64_t>(nextGraphemeBoundary(line, e.cursorCol));
    else
        col = static_cast<int64_t>(e.cursorCol) + colDelta;
    e.cursorCol = static_cast<uint64_t>(std::clamp<int64_t>(col, 0, line.size()));
    return col;
}

void editorDeleteToLineStart(PromptEditor& e) {
    invalidateEditorLayout(e);
    clampCursor(e);
    eraseInLine(e, 0, e.cursorCol);
    e.cursorCol = 0;
}

void editorDeleteToLineEnd(PromptEditor& e) {
    invalidateEditorLayout(e);
    clampCursor(e);
    eraseInLine(e, e.cursorCol, e.lines[e.cursorLine].size());
}

// Skips the spaces before the cursor, then the word bytes before them. Example: "foo bar  " with
// the cursor at the end leaves "foo ". If the byte before the cursor is punctuation such as '.', p
// stays at the cursor and nothing is erased.
void editorDeleteWordBackward(PromptEditor& e) {
    invalidateEditorLayout(e);
    clampCursor(e);
    if (e.cursorCol == 0) {
        editorDeleteBackward(e);
        return;
    }
    const std::string& line = e.lines[e.cursorLine];
    uint64_t p = e.cursorCol;
    while (p > 0 && line[p - 1] == ' ')
        --p;
    while (p > 0 && isWordByte(static_cast<unsigned char>(line[p - 1])))
        --p;
    if (p == e.cursorCol)
        return;
    eraseInLine(e, p, e.cursorCol);
    e.cursorCol = p;
}

// Index -1 is the typed input, and index 0 is the newest entry, since entries are added at the
// front. Up (direction -1) raises the index toward older entries. Example: with history ["b", "a"]
// at index -1, Up shows "b" and a second Up shows "a".
void editorHistoryNavigate(PromptEditor& e, int direction) {
    if (e.history.empty())
        return;
    const int64_t target = e.historyIndex - direction;
    if (target < -1 || target >= static_cast<int64_t>(e.history.size()))
        return;
    if (e.historyIndex == -1 && target != -1) {
        e.savedInput = e.lines;
        e.savedCursor = {e.cursorLine, e.cursorCol};
        e.inputSaved = true;
    }
    e.historyIndex = target;
    invalidateEditorLayout(e);
    if (target != -1) {
        editorSetText(e, e.history[static_cast<size_t>(target)]);
        // After Up the cursor goes to column 0; after Down it goes to the end of the first line.
        e.cursorCol = direction < 0 ? 0 : e.lines[0].size();
        return;
    }
    if (e.inputSaved) {
        editorReplaceAllLines(e, e.savedInput);
        e.cursorLine = e.savedCursor.line;
        e.cursorCol = e.savedCursor.col;
        clampCursor(e);
    } else {
        editorReplaceAllLines(e, {});
        e.cursorLine = 0;
        e.cursorCol = 0;
    }
}

// Stores the text trimmed of spaces, tabs and newlines. Empty text is ignored, as is a repeat of
// the newest entry only; past kPromptHistoryLimit the oldest entry is dropped.
void addToPromptHistory(PromptEditor& e, std::string_view text) {
    const std::string_view trimmed = trimBytes(text, " \t\n");
    if (trimmed.empty())
        return;
    if (!e.history.empty() && e.history.front() == trimmed)
        return;
    e.history.emplace_front(trimmed);
    if (e.history.size() > kPromptHistoryLimit)
        e.history.pop_back();
}

// A plain key is claimed only without modifiers. With Ctrl alone it must be listed in
// kCtrlLetters, and with Alt alone in kAltLetters; Ctrl and Alt together are never claimed.
bool editorTakesKey(const KeyEvent& key) {
    switch (key.code) {
    case KeyCode::Escape:
    case KeyCode::Enter:
    case KeyCode::ShiftEnter:
    case KeyCode::Space:
    case KeyCode::Backspace:
    case KeyCode::Delete:
    case KeyCode::Home:
    case KeyCode::End:
    case KeyCode::Up:
    case KeyCode::Down:
    case KeyCode::Left:
    case KeyCode::Right:
    case KeyCode::Text:
        return true;
    case KeyCode::Key:
        if (key.ctrl && !key.alt)
            return kCtrlLetters.find(key.ch) != std::string_view::npos;
        if (key.alt && !key.ctrl)
            return kAltLetters.find(key.ch) != std::string_view::npos;
        return !key.ctrl && !key.alt;
    default:
        return false;
    }
}

// Returns true only for an Enter that submits the prompt; every other key returns false, including
// an Enter that continues the line.
bool editorHandleKey(PromptEditor& e, const KeyEvent& key) {
    clampCursor(e);
    switch (key.code) {
    case KeyCode::Escape:
        e.selAnchor.reset();
        e.selHead.reset();
        return false;
    case KeyCode::Enter:
        // A backslash just before the cursor turns Enter into a line break: the backslash is
        // removed and a new line is started.
        if (e.cursorCol > 0 && e.lines[e.cursorLine][e.cursorCol - 1] == '\\') {
            editorDeleteBackward(e);
            editorNewLine(e);
            return false;
        }
        return true;
    case KeyCode::ShiftEnter:
        editorNewLine(e);
        return false;
    case KeyCode::Space:
        editorInsertChar(e, ' ');
        return false;
    case KeyCode::Backspace:
        editorDeleteBackward(e);
        return false;
    case KeyCode::Delete:
        editorDeleteForward(e);
        return false;
    case KeyCode::Home:
        e.cursorCol = 0;
        return false;
    case KeyCode::End:
        e.cursorCol = e.lines[e.cursorLine].size();
        return false;
    case KeyCode::Up:
        keyUp(e);
        return false;
    case KeyCode::Down:
        keyDown(e);
        return false;
    case KeyCode::Left:
        // The grapheme boundary is capped at the line's length, so the cursor never moves past the
        // end.
        e.cursorCol = std::min<uint64_t>(prevGraphemeBoundary(e.lines[e.cursorLine], e.cursorCol),
                                         e.lines[e.cursorLine].size());
        return false;
    case KeyCode::Right:
        e.cursorCol = std::min<uint64_t>(nextGraphemeBoundary(e.lines[e.cursorLine], e.cursorCol),
                                         e.lines[e.cursorLine].size());
        return false;
    case KeyCode::Key:
        if (key.ctrl && !key.alt)
            ctrlKey(e, key.ch);
        else if (key.alt && !key.ctrl) {
            if (key.ch == 'b')
                editorMoveCursor(e, 0, -1);
            else if (key.ch == 'f')
                editorMoveCursor(e, 0, 1);
        } else if (!key.ctrl && !key.alt)
            editorInsertChar(e, key.ch);
        return false;
    case KeyCode::Text:
        editorInsertBytes(e, key.textView());
        return false;
    default:
        return false;
    }
}

} // namespace vesk
