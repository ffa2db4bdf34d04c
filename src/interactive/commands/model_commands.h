// "/model" and "/think": the model selector and the thinking-level selector, their keys while
// open, their drawing, and the thinking-level notes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "interactive/interactive_app.h"
#include "views/app.h"

namespace vesk {

struct LoopEvent;

// Opens the model selector; a non-empty filter becomes the editor text that narrows the rows.
void beginModelSelection(InteractiveApp& ia, std::string_view filter) REQUIRES(ia.app.loopThread);
// "/scoped-models": the configured models with their scope marks, toggled by Enter.
void openScopedModelsSelector(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// "/think" without a level: the selector over the levels the current model offers.
void openThinkingSelector(InteractiveApp& ia) REQUIRES(ia.app.loopThread);
// "/think" with a word: sets the level at once, or says the word is none of the six.
void setThinkingLevelFromCommand(InteractiveApp& ia, std::string_view word)
    REQUIRES(ia.app.loopThread);

// The keys of the model and thinking-level selectors; false when the key belongs to another
// overlay.
bool modelOverlayKeys(InteractiveApp& ia, const LoopEvent& event);
// A pasted line extends the filter of the model or thinking-level selector, which filters again.
void modelFilterPaste(InteractiveApp& ia, std::string_view line);
// Appends the rows of the model or thinking-level selector; false for any other overlay. Runs
// inside a frame.
bool renderModelOverlay(InteractiveApp& ia, std::vector<std::string>& rows);

} // namespace vesk
