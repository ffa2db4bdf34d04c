// One decoded input event: a key with modifiers, a typed character, a special key or a mouse
// event. The decoder (key_decoder.h) makes them from terminal bytes; the key bindings
// (key_bindings.h) compare them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// The event kinds, in their fixed order; keyCodeName gives the name the program shows.
enum class KeyCode : uint8_t {
    Escape,
    Enter,
    ShiftEnter,
    Tab,
    ShiftTab,
    Space,
    Backspace,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    Up,
    Down,
    Left,
    Right,
    Resize,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Wheel,
    Paste,
    MouseClick,
    MouseDrag,
    MouseMove,
    MouseRelease,
    FocusIn,
    FocusOut,
    CtrlEnd,
    CtrlHome,
    CtrlUp,
    CtrlDown,
    CtrlShiftUp,
    CtrlShiftDown,
    AltUp,
    AltDown,
    Key,
    Text,
    Unknown,
};
inline constexpr size_t kKeyCodeCount = static_cast<size_t>(KeyCode::Unknown) + 1;

// "escape", "shift+enter", "pageUp", "mouse_click", "ctrl+shift+up", "key", "text"...
std::string_view keyCodeName(KeyCode code);

// The payload depends on the code: Key uses ch/ctrl/alt/shift; Text the bytes of one UTF-8
// character; the mouse codes column and row (0-based) with the click count (MouseClick) or the
// wheel direction and alt (Wheel). Fields a code does not use stay zero.
struct KeyEvent {
    KeyCode code = KeyCode::Unknown;
    char ch = 0;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    std::array<char, 4> text{};
    uint8_t textLength = 0;
    uint16_t column = 0;
    uint16_t row = 0;
    uint8_t clicks = 0;
    uint8_t wheelDown = 0; // 0 up, 1 down

    static constexpr KeyEvent of(KeyCode code) {
        KeyEvent e;
        e.code = code;
        return e;
    }
    static constexpr KeyEvent key(char ch, bool ctrl = false, bool alt = false,
                                  bool shift = false) {
        KeyEvent e;
        e.code = KeyCode::Key;
        e.ch = ch;
        e.ctrl = ctrl;
        e.alt = alt;
        e.shift = shift;
        return e;
    }
    // One character of 1 to 4 bytes (not checked further).
    static KeyEvent textOf(std::string_view bytes);
    static constexpr KeyEvent mouse(KeyCode code, uint16_t column, uint16_t row,
                                    uint8_t clicks = 0) {
        KeyEvent e;
        e.code = code;
        e.column = column;
        e.row = row;
        e.clicks = clicks;
        return e;
    }

    std::string_view textView() const { return {text.data(), textLength}; }
};

// Key equality of the bindings: the codes agree and, for Key, the character and the three
// modifiers, for Text the bytes. Every other code is decided by the code alone (mouse positions
// are not compared).
bool sameKey(const KeyEvent& a, const KeyEvent& b);

// A readable form for logs, listings and test tables: "ctrl+alt+a", "text:é", "enter",
// "mouse_click@9,4x2", "wheel:down@0,0", "wheel:up+alt@3,1".
std::string describeKeyEvent(const KeyEvent& event);

} // namespace vesk
