// The keys and rows of the full overlays (the selectors, the settings menu, the tree and fork
// lists, the /mcp panel, the trust dialog, the login dialogs): one row per overlay kind names the
// command module's functions that serve its keys and draw its rows, and those alone do. The views
// ask for the rows through the record's `drawFullOverlay`, defined with the rows.
#pragma once

#include <string>
#include <string_view>

#include "interactive/interactive_app.h"

namespace vesk {

struct KeyEvent;
struct LoopEvent;

// The open overlay's key; Escape closes an overlay with no keys of its own. False when a
// confirmation asks to quit.
bool fullOverlayKeys(InteractiveApp& ia, const LoopEvent& event) REQUIRES(ia.app.loopThread);

// A paste (bracketed or from the clipboard) while a full-screen overlay is open goes where that
// overlay's typing goes: a filter takes it as one line (pastedFilterLine) and filters at once.
// False when the editor takes the paste: no full-screen overlay is open, or the masked key
// prompt is, whose paste is the key. An overlay without a filter drops it, so that nothing
// lands unseen in the editor it hides.
bool pasteIntoOverlay(InteractiveApp& ia, std::string_view text) REQUIRES(ia.app.loopThread);
// A pasted text as a filter takes it: each line break (CR LF, CR or LF) and tab becomes a space,
// other control bytes go, and the spaces at both ends are trimmed.
std::string pastedFilterLine(std::string_view text);

// Ctrl+C in a selector cancels it, as Escape does and as its hint says, instead of ending the
// program: the overlay closes and the editor is emptied. True when the key was that; the caller
// then resets its own list.
bool cancelSelectorOnCtrlC(const KeyBindings& bindings, const KeyEvent& key, OverlayState& overlay,
                           PromptEditor& editor);

} // namespace vesk
