/*
 * Gives each KeyCode its display name from a table indexed by the enum's numeric value, builds
 * Text events from raw character bytes, decides the equality the key bindings use, and renders
 * events as short strings for logs and tests. keyCodeName also supplies the mouse and default
 * names in describeKeyEvent.
 */
#include "terminal/key_event.h"

#include <algorithm>

namespace vesk {

namespace {

// Entry k names the KeyCode whose value is k, so this list must keep the enum's order. The array
// is sized by kKeyCodeCount, so an entry left out would leave the trailing names empty without a
// compile error.
constexpr std::array<std::string_view, kKeyCodeCount> kKeyCodeNames{
    "escape",
    "enter",
    "shift+enter",
    "tab",
    "shift+tab",
    "space",
    "backspace",
    "insert",
    "delete",
    "home",
    "end",
    "pageUp",
    "pageDown",
    "up",
    "down",
    "left",
    "right",
    "resize",
    "f1",
    "f2",
    "f3",
    "f4",
    "f5",
    "f6",
    "f7",
    "f8",
    "f9",
    "f10",
    "f11",
    "f12",
    "wheel",
    "paste",
    "mouse_click",
    "mouse_drag",
    "mouse_move",
    "mouse_release",
    "focus_in",
    "focus_out",
    "ctrl+end",
    "ctrl+home",
    "ctrl+up",
    "ctrl+down",
    "ctrl+shift+up",
    "ctrl+shift+down",
    "alt_up",
    "alt_down",
    "key",
    "text",
    "unknown",
};

} // namespace

std::string_view keyCodeName(KeyCode code) {
    auto i = static_cast<size_t>(code);
    // Only a value cast from outside the enum's range reaches the fallback.
    return i < kKeyCodeNames.size() ? kKeyCodeNames[i] : "unknown";
}

KeyEvent KeyEvent::textOf(std::string_view bytes) {
    KeyEvent e;
    e.code = KeyCode::Text;
    // Longer input is cut to its first four bytes, and empty input gives textLength 0. The unused
    // bytes of text stay zero.
    e.textLength = static_cast<uint8_t>(std::min<size_t>(bytes.size(), 4));
    std::copy_n(bytes.data(), e.textLength, e.text.data());
    return e;
}

bool sameKey(const KeyEvent& a, const KeyEvent& b) {
    if (a.code != b.code)
        return false;
    if (a.code == KeyCode::Key)
        return a.ch == b.ch && a.ctrl == b.ctrl && a.alt == b.alt && a.shift == b.shift;
    if (a.code == KeyCode::Text)
        return a.textView() == b.textView();
    // Every other code matches on the code alone, so two wheel events in opposite directions are
    // equal here.
    return true;
}

std::string describeKeyEvent(const KeyEvent& e) {
    std::string out;
    auto position = [&] {
        out += '@';
        out += std::to_string(e.column);
        out += ',';
        out += std::to_string(e.row);
    };
    switch (e.code) {
    case KeyCode::Key: {
        if (e.ctrl)
            out += "ctrl+";
        if (e.alt)
            out += "alt+";
        if (e.shift)
            out += "shift+";
        auto c = static_cast<unsigned char>(e.ch);
        // CR gets a name, and printable ASCII above space appears as itself. Space, other control
        // bytes and bytes of 0x80 and above take the numeric form, read through unsigned char so
        // they are never negative.
        if (c == '\r')
            out += "CR";
        else if (c > 0x20 && c < 0x7F)
            out += e.ch;
        else
            out += "0x" + std::to_string(c);
        return out;
    }
    case KeyCode::Text:
        return "text:" + std::string(e.textView());
    case KeyCode::MouseClick:
        out = "mouse_click";
        position();
        out += 'x';
        out += std::to_string(e.clicks);
        return out;
    case KeyCode::MouseDrag:
    case KeyCode::MouseMove:
    case KeyCode::MouseRelease:
        out = keyCodeName(e.code);
        position();
        return out;
    case KeyCode::Wheel:
        out = e.wheelDown ? "wheel:down" : "wheel:up";
        if (e.alt)
            out += "+alt";
        position();
        return out;
    default:
        return std::string(keyCodeName(e.code));
    }
}

} // namespace vesk
