// The keys and rows of the full overlays (the selectors, the settings menu, the tree and fork
// lists, the /mcp panel, the trust dialog, the login dialogs): one row per overlay kind names the
// command module's functions that serve its keys and draw its rows, and those alone do. The views
// ask for the rows through the record's `drawFullOverlay`, defined with the rows.
#pragma once

#include "interactive/interactive_app.h"

namespace vesk {

struct LoopEvent;

// The open overlay's key; Escape closes an overlay with no keys of its own. False when a
// confirmation asks to quit.
bool fullOverlayKeys(InteractiveApp& ia, const LoopEvent& event) REQUIRES(ia.app.loopThread);

} // namespace vesk
