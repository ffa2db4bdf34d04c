// The keys and rows of the full overlays (the selectors, the settings menu, the tree and fork
// lists, the /mcp panel, the trust dialog, the login dialogs): the open overlay's kind picks the
// command module that owns it, and that module alone serves the key or draws the rows.
#pragma once

#include <string>
#include <vector>

#include "interactive/interactive_app.h"

namespace vesk {

struct LoopEvent;

// The open overlay's key; Escape closes an overlay with no keys of its own. False when a
// confirmation asks to quit.
bool fullOverlayKeys(InteractiveApp& ia, const LoopEvent& event) REQUIRES(ia.app.loopThread);

// Appends the open overlay's rows, exactly as many as the frame composer reserved for it; an
// overlay its module does not draw gets the views' stand-in. Runs inside a frame.
void renderFullOverlay(InteractiveApp& ia, std::vector<std::string>& rows)
    REQUIRES(ia.app.loopThread);

} // namespace vesk
