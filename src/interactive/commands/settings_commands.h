// "/settings": the settings menu opened over the editor, its keys while open and its drawing.
// The rows read and store the configuration through the menu values start-up provides; a changed
// setting reaches the running program through start-up's applier and, for the terminal layout
// and the command list, through this file.
#pragma once

#include <string>
#include <vector>

#include "interactive/interactive_app.h"

namespace vesk {

struct LoopEvent;

void openSettingsOverlay(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// The keys of the settings menu; false when the key belongs to another overlay.
bool settingsOverlayKeys(InteractiveApp& ia, const LoopEvent& event);
// A pasted line extends the menu's filter, which filters again.
void settingsFilterPaste(InteractiveApp& ia, std::string_view line);
// Appends the menu's rows; false for any other overlay. Runs inside a frame.
bool renderSettingsOverlay(InteractiveApp& ia, std::vector<std::string>& rows);

} // namespace vesk
