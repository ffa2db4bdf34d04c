// The one-line text field of the transcript find bar. Unlike the prompt editor it steps by
// encoded character, not by grapheme cluster, and has no selection, history, lock or layout.
#pragma once

#include <cstdint>
#include <string>

#include "terminal/key_event.h"

namespace vesk {

struct LineInput {
    std::string text; // UTF-8, no line breaks
    uint64_t cursor = 0; // byte offset on a character boundary
};

// Applies one key; true when the text changed (motions return false even when the cursor moved).
// Typed text is inserted only when it is one whole character and no C1 control; ASCII and
// control keys follow the usual editing keys (Backspace, Ctrl+D, Home, End, Left, Right).
bool lineInputHandleKey(LineInput& field, const KeyEvent& key);

} // namespace vesk
