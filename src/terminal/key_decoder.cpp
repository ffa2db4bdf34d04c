/*
 * Turns raw terminal input into KeyEvents, keeping no state between calls. inputSequenceLength
 * cuts one sequence off the front of pending input, and parseKeySequence classifies it: control
 * bytes, UTF-8 text, ESC-prefixed Alt keys, SGR mouse reports, and CSI or SS3 bodies, which go to
 * parseCsiKey. parseCsiKey picks a decoder by the final byte: the kitty keyboard form ending in u,
 * the tilde forms including xterm modifyOtherKeys, and the xterm "1;m" modifier form. These
 * decoders share decodeModifiers and the small key builders. Anything not understood yields no
 * event.
 */
#include "terminal/key_decoder.h"

#include "base/utf8.h"

#include <algorithm>
#include <charconv>

namespace vesk {

namespace {

constexpr char kEsc = '\x1b';

// The whole text must be digits whose value fits T; anything else, including an overflow, gives
// none, so a mouse column past 65535 makes the report invalid.
template <typename T> std::optional<T> parseUnsigned(std::string_view text) {
    T value{};
    if (text.empty())
        return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// xterm modifier parameter: m encodes bits m - 1 (shift 1, alt 2, ctrl 4); one that does not
// parse counts as 1 (no modifiers).
struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};
// Example: "6" gives bits 5, which is shift and ctrl; "0" is clamped to no modifiers instead of
// wrapping around.
Modifiers decodeModifiers(std::string_view param) {
    uint32_t m = parseUnsigned<uint32_t>(param).value_or(1);
    uint32_t bits = m > 0 ? m - 1 : 0;
    return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

// Ctrl takes precedence over alt, and shift counts only together with ctrl: shift+up alone decodes
// as Up.
KeyEvent verticalKey(bool up, Modifiers m) {
    if (m.ctrl && m.shift)
        return KeyEvent::of(up ? KeyCode::CtrlShiftUp : KeyCode::CtrlShiftDown);
    if (m.ctrl)
        return KeyEvent::of(up ? KeyCode::CtrlUp : KeyCode::CtrlDown);
    if (m.alt)
        return KeyEvent::of(up ? KeyCode::AltUp : KeyCode::AltDown);
    return KeyEvent::of(up ? KeyCode::Up : KeyCode::Down);
}

KeyEvent homeEndKey(bool home, Modifiers m) {
    if (m.ctrl)
        return KeyEvent::of(home ? KeyCode::CtrlHome : KeyCode::CtrlEnd);
    return KeyEvent::of(home ? KeyCode::Home : KeyCode::End);
}

bool isAsciiLetter(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lowerAscii(uint32_t c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

std::optional<KeyEvent> plainFinal(char final) {
    switch (final) {
    case 'A':
        return KeyEvent::of(KeyCode::Up);
    case 'B':
        return KeyEvent::of(KeyCode::Down);
    case 'C':
        return KeyEvent::of(KeyCode::Right);
    case 'D':
        return KeyEvent::of(KeyCode::Left);
    case 'F':
        return KeyEvent::of(KeyCode::End);
    case 'H':
        return KeyEvent::of(KeyCode::Home);
    default:
        return std::nullopt;
    }
}

// Numbers 11 to 15 and 17 to 21 map by offset, which needs F1 to F5 and F6 to F10 to be
// consecutive in KeyCode: 19 gives F6 + 2, F8. Numbers 16 and 22 give none.
std::optional<KeyEvent> tildeKey(uint32_t n) {
    switch (n) {
    case 1:
        return KeyEvent::of(KeyCode::Home);
    case 2:
        return KeyEvent::of(KeyCode::Insert);
    case 3:
        return KeyEvent::of(KeyCode::Delete);
    case 4:
        return KeyEvent::of(KeyCode::End);
    case 5:
        return KeyEvent::of(KeyCode::PageUp);
    case 6:
        return KeyEvent::of(KeyCode::PageDown);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return KeyEvent::of(static_cast<KeyCode>(static_cast<uint32_t>(KeyCode::F1) + n - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return KeyEvent::of(static_cast<KeyCode>(static_cast<uint32_t>(KeyCode::F6) + n - 17));
    case 23:
        return KeyEvent::of(KeyCode::F11);
    case 24:
        return KeyEvent::of(KeyCode::F12);
    default:
        return std::nullopt;
    }
}

// xterm modifyOtherKeys: "27;" m ";" k, the body before "~".
std::optional<KeyEvent> modifyOtherKeys(std::string_view params) {
    // Example: "27;5;97" leaves "5;97", which is ctrl with code 97, a ctrl+a event; a third field,
    // or a key that is neither 13 nor a letter under ctrl, gives none.
    params.remove_prefix(3);
    auto semi = params.find(';');
    std::string_view m = params.substr(0, semi);
    std::string_view k =
        semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    if (k.find(';') != std::string_view::npos)
        return std::nullopt;
    Modifiers mods = decodeModifiers(m);
    uint32_t key = parseUnsigned<uint32_t>(k).value_or(0);
    // Carriage return keeps only shift; ctrl and alt on it are not reported.
    if (key == 13)
        return KeyEvent::of(mods.shift ? KeyCode::ShiftEnter : KeyCode::Enter);
    if (mods.ctrl && key < 128 && isAsciiLetter(key))
        return KeyEvent::key(lowerAscii(key), true, mods.alt, mods.shift);
    return std::nullopt;
}

// The kitty keyboard protocol: code[:shifted[:base]][;modifiers[:event]] "u".
std::optional<KeyEvent> kittyKey(std::string_view params) {
    auto semi = params.rfind(';');
    if (semi == std::string_view::npos && !parseUnsigned<uint32_t>(params))
        return std::nullopt; // without modifiers the body is one plain number
    std::string_view keyPart = params.substr(0, semi);
    std::string_view modPart =
        semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    auto colon = keyPart.find(':');
    auto code = parseUnsigned<uint32_t>(keyPart.substr(0, colon));
    if (!code)
        return std::nullopt;
    // The shifted code is read, but a base layout code after it is ignored.
    std::optional<uint32_t> shifted;
    if (colon != std::string_view::npos) {
        std::string_view rest = keyPart.substr(colon + 1);
        shifted = parseUnsigned<uint32_t>(rest.substr(0, rest.find(':')));
    }
    Modifiers mods;
    if (semi != std::string_view::npos) {
        auto modColon = modPart.find(':');
        // Only event type 3 is dropped; any other event field decodes like a press.
        if (modColon != std::string_view::npos && modPart.substr(modColon + 1) == "3")
            return std::nullopt; // key release
        mods = decodeModifiers(modPart.substr(0, modColon));
    }

    switch (*code) {
    case 13:
    case 57414:
        // Alt on Enter gives an Alt+CR key rather than Enter; ctrl on it is not reported.
        if (mods.alt)
            return KeyEvent::key('\r', false, true);
        return KeyEvent::of(mods.shift ? KeyCode::ShiftEnter : KeyCode::Enter);
    case 9:
        return KeyEvent::of(KeyCode::Tab);
    case 27:
        return KeyEvent::of(KeyCode::Escape);
    case 32:
        return KeyEvent::of(KeyCode::Space);
    case 127:
        return KeyEvent::of(KeyCode::Backspace);
    case 57417:
        return KeyEvent::of(KeyCode::Left);
    case 57418:
        return KeyEvent::of(KeyCode::Right);
    case 57421:
        return KeyEvent::of(KeyCode::PageUp);
    case 57422:
        return KeyEvent::of(KeyCode::PageDown);
    case 57425:
        return KeyEvent::of(KeyCode::Insert);
    case 57426:
        return KeyEvent::of(KeyCode::Delete);
    case 57419:
    case 57420:
        return verticalKey(*code == 57419, mods);
    case 57423:
    case 57424:
        return homeEndKey(*code == 57423, mods);
    default:
        break;
    }
    // Codes 1 to 26 under ctrl map to letters: 3 becomes ctrl+c.
    if (*code >= 1 && *code <= 26 && mods.ctrl)
        return KeyEvent::key(static_cast<char>(0x60 + *code), true, mods.alt, mods.shift);

    // The shifted code replaces the code only when shift is held and the terminal sent one:
    // "97:65;2u" types the text "A".
    uint32_t ch = mods.shift && shifted ? *shifted : *code;
    // Ctrl wins for letters and keeps alt and shift; alt alone sends the character with shift
    // dropped, so alt+shift+a with a shifted code of 65 gives alt+A.
    if ((mods.ctrl || mods.alt) && ch < 128) {
        if (mods.ctrl && isAsciiLetter(ch))
            return KeyEvent::key(lowerAscii(ch), true, mods.alt, mods.shift);
        if (mods.alt)
            return KeyEvent::key(static_cast<char>(ch), false, true);
        // ctrl with a character that is not a letter: typed as text below.
    }
    // Surrogates are no characters, and the private-use area is where the protocol puts the
    // function and keypad keys this decoder does not name; every other character is text.
    const bool surrogate = ch >= 0xD800 && ch <= 0xDFFF;
    const bool privateUse = ch >= 0xE000 && ch <= 0xF8FF;
    if (ch < 0x20 || surrogate || privateUse || ch > 0x10FFFF)
        return std::nullopt;
    std::string utf8;
    appendUtf8(utf8, ch);
    return KeyEvent::textOf(utf8);
}

std::optional<KeyEvent> sgrMouseEvent(std::string_view bytes) {
    MouseReport r = parseSgrMouse(bytes);
    if (!r.valid)
        return std::nullopt;
    // The low two bits name the button; bit 64 marks the wheel, where wheelDown takes button 0 or
    // 1 and 2 and 3 are dropped, and bit 8 becomes alt.
    uint64_t button = r.buttonCode & 3;
    if (r.buttonCode & 64) {
        if (button > 1)
            return std::nullopt;
        KeyEvent e = KeyEvent::mouse(KeyCode::Wheel, r.column, r.row);
        e.wheelDown = static_cast<uint8_t>(button);
        e.alt = (r.buttonCode & 8) != 0;
        return e;
    }
    // Only the left button's release is reported; the releases of other buttons give none.
    if (r.release)
        return button == 0 ? std::optional(KeyEvent::mouse(KeyCode::MouseRelease, r.column, r.row))
                           : std::nullopt;
    // Bit 32 marks motion: with button 0 it is a drag, and with 3 (no button held) it is a plain
    // move.
    if (r.buttonCode & 32) {
        if (button == 0)
            return KeyEvent::mouse(KeyCode::MouseDrag, r.column, r.row);
        if (button == 3)
            return KeyEvent::mouse(KeyCode::MouseMove, r.column, r.row);
        return std::nullopt;
    }
    // Presses of the other buttons give none; a left press carries the click count that
    // parseSgrMouse found.
    if (button == 0)
        return KeyEvent::mouse(KeyCode::MouseClick, r.column, r.row, r.clicks);
    return std::nullopt;
}

} // namespace

std::optional<KeyEvent> parseCsiKey(std::string_view body, bool ss3) {
    // SS3 bodies are judged by their first byte only, through the same unmodified table of arrows,
    // Home and End.
    if (ss3)
        return body.empty() ? std::nullopt : plainFinal(body[0]);
    if (body.empty())
        return std::nullopt;
    char final = body.back();
    std::string_view params = body.substr(0, body.size() - 1);
    if (final == 'u')
        return kittyKey(params);
    if (final == '~') {
        // Example: "27;5;97~" goes to modifyOtherKeys, and a plain number such as "5~" is PageUp;
        // anything else before a tilde, such as "5;5", gives none.
        if (params.size() >= 3 && params.starts_with("27;"))
            return modifyOtherKeys(params);
        auto n = parseUnsigned<uint32_t>(params);
        return n ? tildeKey(*n) : std::nullopt;
    }
    if (params.empty()) {
        switch (final) {
        case 'I':
            return KeyEvent::of(KeyCode::FocusIn);
        case 'O':
            return KeyEvent::of(KeyCode::FocusOut);
        case 'Z':
            return KeyEvent::of(KeyCode::ShiftTab);
        default:
            return plainFinal(final);
        }
    }
    // Only the "1;" modifier prefix is understood: "1;5A" is ctrl+up, while the modifiers on Right
    // and Left are dropped.
    if (!params.starts_with("1;"))
        return std::nullopt;
    std::string_view m = params.substr(2);
    if (auto colon = m.find(':'); colon != std::string_view::npos) {
        if (colon + 1 < m.size() && m[colon + 1] == '3')
            return std::nullopt; // key release
        m = m.substr(0, colon);
    }
    Modifiers mods = decodeModifiers(m);
    switch (final) {
    case 'A':
    case 'B':
        return verticalKey(final == 'A', mods);
    case 'H':
    case 'F':
        return homeEndKey(final == 'H', mods);
    case 'C':
        return KeyEvent::of(KeyCode::Right);
    case 'D':
        return KeyEvent::of(KeyCode::Left);
    default:
        return std::nullopt;
    }
}

MouseReport parseSgrMouse(std::string_view bytes) {
    if (bytes.size() < 9 || !bytes.starts_with("\x1b[<") ||
        (bytes.back() != 'M' && bytes.back() != 'm'))
        return {};
    // Nine bytes is the shortest full report, ESC [ <0;1;1M; the body drops the three-byte
    // introducer and the final M or m.
    std::string_view body = bytes.substr(3, bytes.size() - 4);
    uint8_t clicks = 1;
    // Four semicolons mean two extra fields: a trailing ";32;32" marks a double click and ";3;3" a
    // triple. Any other extra fields make the row fail to parse, so the report is invalid.
    if (std::count(body.begin(), body.end(), ';') == 4) {
        if (body.ends_with(";32;32")) {
            clicks = 2;
            body.remove_suffix(6);
        } else if (body.ends_with(";3;3")) {
            clicks = 3;
            body.remove_suffix(4);
        }
    }
    auto first = body.find(';');
    if (first == std::string_view::npos)
        return {};
    auto second = body.find(';', first + 1);
    if (second == std::string_view::npos)
        return {};
    auto code = parseUnsigned<uint64_t>(body.substr(0, first));
    auto column = parseUnsigned<uint16_t>(body.substr(first + 1, second - first - 1));
    auto row = parseUnsigned<uint16_t>(body.substr(second + 1));
    if (!code || !column || !row)
        return {};
    MouseReport r;
    r.buttonCode = *code;
    // Terminal coordinates are 1-based; they become 0-based here, with 0 clamped to 0.
    r.column = *column > 0 ? *column - 1 : 0;
    r.row = *row > 0 ? *row - 1 : 0;
    r.release = bytes.back() == 'm';
    r.clicks = clicks;
    r.valid = true;
    return r;
}

std::optional<KeyEvent> parseKeySequence(std::string_view bytes, uint8_t switches) {
    if (bytes.empty())
        return std::nullopt;
    // A lone line feed, the byte ctrl+j sends, decodes as ShiftEnter.
    if (bytes == "\n")
        return KeyEvent::of(KeyCode::ShiftEnter);
    // Without kEscCrIsShiftEnter, ESC CR is Alt+Enter, the same event that parseKeySpec builds for
    // "alt+enter".
    if (bytes == "\x1b\r") {
        if (switches & kEscCrIsShiftEnter)
            return KeyEvent::of(KeyCode::ShiftEnter);
        return KeyEvent::key('\r', false, true);
    }
    if (bytes == "\x1bOM")
        return KeyEvent::of(KeyCode::Enter);

    auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 == static_cast<unsigned char>(kEsc)) {
        if (bytes.size() == 1)
            return KeyEvent::of(KeyCode::Escape);
        if (bytes.size() >= 3 && bytes.starts_with("\x1b[<"))
            return sgrMouseEvent(bytes);
        // After ESC, the second byte picks the form: backspace bytes, CR, a second ESC, the CSI
        // and SS3 introducers, control letters (ESC 0x03 is ctrl+alt+c), and printable ASCII as
        // Alt keys. Any other byte reads as Escape alone.
        auto b1 = static_cast<unsigned char>(bytes[1]);
        if (b1 == 0x08 || b1 == 0x7F)
            return KeyEvent::key(' ', false, true); // Alt+Backspace: the editor ignores it
        if (b1 == '\r')
            return KeyEvent::key('\r', false, true);
        if (b1 == 0x1B)
            return KeyEvent::key('[', true, true);
        if (b1 == '[')
            return parseCsiKey(bytes.substr(2), false);
        if (b1 == 'O')
            return parseCsiKey(bytes.substr(2), true);
        if (b1 >= 0x01 && b1 <= 0x1A)
            return KeyEvent::key(static_cast<char>(0x60 + b1), true, true);
        if (b1 >= 0x20 && b1 <= 0x7E)
            return KeyEvent::key(static_cast<char>(b1), false, true);
        return KeyEvent::of(KeyCode::Escape);
    }
    if (b0 >= 0x80) {
        // The sequence was cut where its character ended: bytes that form none (a stray lead
        // or continuation byte) are typed as one replacement character.
        const size_t n = utf8SequenceLength(bytes, 0);
        return KeyEvent::textOf(n == 0 ? kReplacementCharacter : bytes.substr(0, n));
    }
    switch (b0) {
    case 0x08:
    case 0x7F:
        return KeyEvent::of(KeyCode::Backspace);
    case '\t':
        return KeyEvent::of(KeyCode::Tab);
    case '\r':
        return KeyEvent::of(KeyCode::Enter);
    case ' ':
        return KeyEvent::of(KeyCode::Space);
    default:
        break;
    }
    // Control bytes not handled above map to ctrl letters, so 0x03 is ctrl+c; 0x00 and 0x1C to
    // 0x1F give none.
    if ((b0 >= 0x01 && b0 <= 0x07) || b0 == 0x0B || b0 == 0x0C || (b0 >= 0x0E && b0 <= 0x1A))
        return KeyEvent::key(static_cast<char>(0x60 + b0), true);
    if (b0 >= 0x21 && b0 <= 0x7E)
        return KeyEvent::key(static_cast<char>(b0));
    return std::nullopt;
}

// Returns the length of the first whole sequence in pending, or 0 when that sequence is not
// complete yet: a lone ESC, a CSI without its final byte, or an SS3 of fewer than three bytes.
size_t inputSequenceLength(std::string_view pending) {
    if (pending.empty())
        return 0;
    auto b0 = static_cast<unsigned char>(pending[0]);
    if (b0 != static_cast<unsigned char>(kEsc))
        return utf8InputSequenceLength(pending);
    if (pending.size() < 2)
        return 0;
    if (pending[1] == '[') {
        for (size_t i = 2; i < pending.size(); ++i) {
            auto c = static_cast<unsigned char>(pending[i]);
            // The first byte from 0x40 to 0x7E ends a CSI, so parameter bytes are skipped: the
            // mouse report ESC [ <0;1;1M ends at M.
            if (c >= 0x40 && c <= 0x7E)
                return i + 1;
        }
        return 0;
    }
    if (pending[1] == 'O')
        return pending.size() >= 3 ? 3 : 0;
    // Any other byte after ESC makes a two-byte Alt sequence.
    return 2;
}

} // namespace vesk
