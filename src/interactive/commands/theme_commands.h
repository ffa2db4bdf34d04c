// "/themes": the theme selector (the built-in themes and the agent directory's theme files), its
// keys while open and its drawing; choosing a row loads the theme and saves it as the setting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "interactive/interactive_app.h"

namespace vesk {

struct LoopEvent;

void openThemeSelector(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// Loads the named theme; on success saves it as the theme setting and says so, on failure says
// that instead. Then renders.
void reloadTheme(InteractiveApp& ia, std::string_view name) REQUIRES(ia.app.loopThread);

// The keys of the theme selector; false when the key belongs to another overlay.
bool themeOverlayKeys(InteractiveApp& ia, const LoopEvent& event);
// A pasted line extends the selector's filter, which filters again.
void themeFilterPaste(InteractiveApp& ia, std::string_view line);
// Appends the selector's rows; false for any other overlay. Runs inside a frame.
bool renderThemeOverlay(InteractiveApp& ia, std::vector<std::string>& rows);

} // namespace vesk
