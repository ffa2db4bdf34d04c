// One overlay's keys and drawing put in front of those installed before it: every command group
// with an overlay of its own installs its pair this way, and a key or frame its overlay does not
// take passes on down the chain.
#pragma once

#include <string>
#include <vector>

namespace vesk {

struct InteractiveApp;
struct LoopEvent;

// True when the overlay took the key.
using OverlayKeyHandler = bool (*)(InteractiveApp&, const LoopEvent&);
// True when it drew the open overlay (the frame composer's reserved rows are then filled up).
using OverlayRenderer = bool (*)(InteractiveApp&, std::vector<std::string>&);

void chainOverlayHandlers(InteractiveApp& ia, OverlayKeyHandler keys, OverlayRenderer render);

} // namespace vesk
