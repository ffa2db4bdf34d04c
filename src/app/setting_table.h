// The settings of the settings menu, one row each in one table: how its value reads as a label of
// the row's vocabulary, how a chosen label is stored back into the settings record, and what a
// change does to the running interactive program at once beyond the stored value (the agent's
// switches and timeouts, the image switches, the views' copies of the settings they read, the
// loop's wheel step and double-Escape action). The sub-menu rows and the Theme row are the menu's
// own and read as their defaults here.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "interactive/interactive_app.h"
#include "widgets/settings/settings_menu.h"

namespace vesk {

struct Settings;

// The current value label of a main-list row. Values outside the vocabulary read as the label
// nearest their meaning ("5 min" for any other idle timeout, the number of an image width).
std::string settingValueLabel(const Settings& settings, SettingId id);
// Stores the value named by a label of the row's vocabulary; a label outside it changes nothing.
void storeSettingValue(Settings& settings, SettingId id, std::string_view label);

// Applies the row from its stored value to the running program. `imageAutoResize` is the read
// tool's switch (none when no tools run).
void applySettingToProgram(InteractiveApp& ia, const Settings& settings,
                           std::atomic<bool>* imageAutoResize, SettingId id)
    REQUIRES(ia.app.loopThread);

} // namespace vesk
