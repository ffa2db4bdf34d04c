// What a key or mouse event does while no run is in progress, in a fixed order: the find bar,
// then the bound actions (exit, the external editor, scrolling, toggles, model and thinking
// keys, paste, suspend), the mouse, the open overlay's keys and finally the prompt editor, whose
// Enter submits the prompt.
#pragma once

#include "interactive/input_decoder.h"
#include "interactive/interactive_app.h"

namespace vesk {

// False when the loop must end (the terminal is then restored by the loop).
bool dispatchEvent(InteractiveApp& ia, LoopEvent& event);

// The transcript rows of the user messages before and after the current scroll offset: moves
// there and renders (Alt+Up / Alt+Down style jumps between prompts).
void jumpToUserMessage(InteractiveApp& ia, bool forwards);

// Restores the terminal, lets the user edit the prompt in $EDITOR (else $VISUAL, else vi) on a
// private temporary file, sets the terminal up again and takes the text back.
void openExternalEditor(InteractiveApp& ia);

// Sets the terminal up again after something else used it, and redraws everything.
void setUpTerminalAgain(InteractiveApp& ia);

// Removes the terminal set-up (raw mode, alternate screen, mouse) for good or before a pause.
void restoreTerminal(InteractiveApp& ia);

} // namespace vesk
