// What a setting changed in the settings menu does to the running interactive program at once,
// beyond the stored value: the agent's switches and timeouts, the image switches, the views'
// copies of the settings they read, the loop's wheel step and double-Escape action.
#pragma once

#include <atomic>
#include <cstdint>

#include "interactive/interactive_app.h"

namespace vesk {

struct Settings;

// Applies the menu row `id` from its stored value. Called with uiLock held. `imageAutoResize` is
// the read tool's switch (none when no tools run).
void applySettingToProgram(InteractiveApp& ia, const Settings& settings,
                           std::atomic<bool>* imageAutoResize, uint8_t id) REQUIRES(ia.app.uiLock)
    REQUIRES(ia.app.loopThread);

} // namespace vesk
