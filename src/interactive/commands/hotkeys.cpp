/*
 * Spells key bindings for the /hotkeys listing: keyName renders one key, keysForAction joins an
 * action's bound slots, and hotkeysText writes one padded line per action that has any key.
 */
#include "interactive/commands/hotkeys.h"

namespace vesk {

std::string keyName(const KeyEvent& key) {
    if (key.code != KeyCode::Key)
        return std::string(keyCodeName(key.code));
    std::string name;
    // Modifiers always come in the order ctrl, shift, alt, whatever order they were pressed in.
    if (key.ctrl)
        name += "ctrl+";
    if (key.shift)
        name += "shift+";
    if (key.alt)
        name += "alt+";
    name += key.ch;
    return name;
}

std::optional<std::string> keysForAction(const KeyBindings& bindings, KeyAction action) {
    std::optional<std::string> keys;
    for (const std::optional<KeyEvent>& slot : bindings.slots(action)) {
        if (!slot)
            continue;
        // The string is created only at the first filled slot, so an action whose slots are all
        // empty yields none and is left out of the listing.
        if (keys)
            *keys += ", ";
        else
            keys.emplace();
        *keys += keyName(*slot);
    }
    return keys;
}

void writeHotkeyLine(std::string& out, std::string_view actionName, std::string_view keys) {
    constexpr size_t kNameColumns = 18;
    out += "  ";
    out += actionName;
    // An 11-character name gets 7 spaces, and the separator space then puts the keys at column 21.
    if (actionName.size() < kNameColumns)
        out.append(kNameColumns - actionName.size(), ' ');
    out += ' ';
    out += keys;
    out += '\n';
}

std::string hotkeysText(const KeyBindings& bindings) {
    std::string text = "Keybindings (keybindings.json):\n";
    // Every index below kKeyActionCount is cast to an action, so the listing follows the order of
    // the enum.
    for (size_t i = 0; i < kKeyActionCount; ++i) {
        auto action = static_cast<KeyAction>(i);
        if (std::optional<std::string> keys = keysForAction(bindings, action))
            writeHotkeyLine(text, keyActionName(action), *keys);
    }
    return text;
}

} // namespace vesk
