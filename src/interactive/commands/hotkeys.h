// The /hotkeys listing: every key-binding action that has a key, with its keys spelled as
// keybindings.json spells them.
#pragma once

#include "terminal/key_bindings.h"

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The keybindings.json spelling of one key: the code's name ("enter", "pageUp", "mouse_click"),
// or for a character key "ctrl+", "shift+" and "alt+" as set, then the character ("ctrl+shift+p").
std::string keyName(const KeyEvent& key);

// The keys bound to the action in slot order, joined by ", "; none when it has no key.
std::optional<std::string> keysForAction(const KeyBindings& bindings, KeyAction action);

// Two spaces, the action name filled with spaces to 18 characters (a longer name as it is), one
// space, the keys, LF.
void writeHotkeyLine(std::string& out, std::string_view actionName, std::string_view keys);

// "Keybindings (keybindings.json):" and LF, then one line per action with a key, in table order.
std::string hotkeysText(const KeyBindings& bindings);

} // namespace vesk
