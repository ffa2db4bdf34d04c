// How far one wheel notch scrolls: a fixed number of rows when the settings name one, else a
// speed that follows how fast the notches come (one row for a lone notch, up to six for a fast
// spin), carrying the fraction to the next notch. The state lasts from run to run.
#pragma once

#include <cstdint>
#include <optional>

#include "interactive/interactive_app.h"

namespace vesk {

// Rows for one notch at `nowMs` in direction -1 (up) or +1 (down); always at least 1.
int64_t wheelRows(WheelState& state, double nowMs, int direction, std::optional<uint32_t> fixed);

} // namespace vesk
