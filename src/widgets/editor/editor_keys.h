// Keys of the prompt editor: one decoded key event becomes an edit, a cursor motion, a history
// step or a submit request. Cursor steps and deletions go by grapheme cluster (base/grapheme.h);
// motions never change the selection. The prompt history keeps the last 100 submitted prompts,
// newest first, in memory for the life of the process.
#pragma once

#include <cstdint>
#include <string_view>

#include "terminal/key_event.h"
#include "widgets/editor/prompt_editor.h"

namespace vesk {

// Applies one key; true when the key asks for the text to be submitted (Enter, unless the byte
// before the cursor is a backslash, which Enter turns into a new line instead).
bool editorHandleKey(PromptEditor& e, const KeyEvent& key);

// The keys editorHandleKey acts on; it ignores every other.
bool editorTakesKey(const KeyEvent& key);

// Backspace: the cluster before the cursor, or at column 0 the join with the previous line.
void editorDeleteBackward(PromptEditor& e);
// Delete: the cluster at the cursor, or at the end of a line the join with the next line.
void editorDeleteForward(PromptEditor& e);
// Moves by whole lines and by one cluster (column delta -1 or +1) or by bytes (any other delta);
// clamps to the text. Returns the column before clamping.
int64_t editorMoveCursor(PromptEditor& e, int64_t lineDelta, int64_t colDelta);
void editorDeleteToLineStart(PromptEditor& e);
void editorDeleteToLineEnd(PromptEditor& e);
// Ctrl+W: the spaces before the cursor, then the word bytes before them (letters, digits, "_"
// and every byte from 0x80 up).
void editorDeleteWordBackward(PromptEditor& e);
// Shows an older (-1) or newer (+1) history entry; leaving the unsent text saves it first, and
// stepping back past the newest entry restores it with its cursor.
void editorHistoryNavigate(PromptEditor& e, int direction);
// Adds a submitted prompt (spaces, tabs and line feeds trimmed) unless it is empty or equals the
// newest entry; the oldest entry beyond 100 goes.
void addToPromptHistory(PromptEditor& e, std::string_view text);

} // namespace vesk
