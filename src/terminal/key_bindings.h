// The key table: 34 named actions, each with up to four keys. The interactive interface asks
// whether a decoded key is bound to an action rather than testing keys itself. The defaults are
// built in; the user's keybindings.json (in the agent directory) replaces the keys of the
// actions it names.
#pragma once

#include "terminal/key_event.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct ConfigProblems;

// In table order; keyActionName gives the keybindings.json key.
enum class KeyAction : uint8_t {
    Newline,
    Submit,
    ClearEditorExit,
    ExternalEditor,
    MenuUp,
    MenuDown,
    MenuTab,
    MenuConfirm,
    MenuClose,
    ToggleTools,
    ToggleThinking,
    ScrollPageUp,
    ScrollPageDown,
    ScrollHalfPageUp,
    ScrollHalfPageDown,
    ScrollLineUp,
    ScrollLineDown,
    ScrollTop,
    ScrollBottom,
    PromptPrevious,
    PromptNext,
    Search,
    SearchNext,
    SearchPrevious,
    SearchClose,
    ThinkingCycle,
    ThinkingSave,
    ModelNext,
    ModelPrev,
    ModelSelect,
    CopyMessage,
    PasteClipboard,
    SuspendBg,
    ExitEmpty,
};
inline constexpr size_t kKeyActionCount = static_cast<size_t>(KeyAction::ExitEmpty) + 1;
inline constexpr size_t kKeySlotsPerAction = 4;

std::string_view keyActionName(KeyAction action);
// Exact (case-sensitive) match of a keybindings.json key.
std::optional<KeyAction> keyActionFromName(std::string_view name);

struct KeyBindings {
    using Slots = std::array<std::optional<KeyEvent>, kKeySlotsPerAction>;
    std::array<Slots, kKeyActionCount> actions{};

    const Slots& slots(KeyAction a) const { return actions[static_cast<size_t>(a)]; }
    Slots& slots(KeyAction a) { return actions[static_cast<size_t>(a)]; }
};

// The built-in keys (35 in all), first listed key in the first slot.
KeyBindings buildDefaultKeyBindings();

// "ctrl+shift+up", "alt+v", "enter", "PageUp", "ctrl++": lower-case modifier prefixes in any
// order, then one character or a named key. None for anything else ("Ctrl+c", "f1", "esc").
std::optional<KeyEvent> parseKeySpec(std::string_view spec);

// Adds the key to the action's first free slot unless an equal key is there already; a fifth
// key is dropped.
void addKeyBinding(KeyBindings& table, KeyAction action, const KeyEvent& key);

bool matchKeyAction(const KeyBindings& table, const KeyEvent& event, KeyAction action);

// Lays a keybindings.json text over the table: every action the object names loses its keys
// and takes the file's (a string or an array of strings; names parseKeySpec refuses are
// skipped). An action whose named keys all fail to parse keeps the keys it had; null, [] and any
// other value leave it without a key. Text that is not a JSON object changes nothing.
void applyKeyBindingOverrides(KeyBindings& table, std::string_view json);

// The defaults with agentDir + "/keybindings.json" laid over them. Reads at most 64 KiB; a
// missing, unreadable or malformed file leaves the defaults. What cannot be used (the file, a
// value of the wrong type, a key that does not parse) goes to `problems`, when given, with what
// the action is left with when that is not what the file asked for ("submit keeps enter",
// "newline has no key now").
KeyBindings loadKeyBindings(std::string_view agentDir, ConfigProblems* problems = nullptr);

} // namespace vesk
