/*
 * Turns Windows-console input records into the bytes an xterm-style terminal with SGR mouse
 * reporting sends, and formats a log line per record. ConsoleRecordConverter::convert routes each
 * record by type to keyEventToVt, convertCharacter or convertMouse, keeping the last mouse button
 * and a pending high surrogate between calls, so records must reach one converter in arrival
 * order.
 */
#include "terminal/console_records.h"

#include <cstdio>

#include "base/utf8.h"

namespace vesk {

namespace {

constexpr uint16_t kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkEscape = 0x1B,
                   kVkSpace = 0x20;

} // namespace

std::string keyEventToVt(uint16_t vk, bool ctrl, bool alt, bool shift) {
    // Shift counts 1, alt 2, ctrl 4, and the sequence parameter is m + 1: ctrl alone gives digit
    // '5', ctrl with shift '6'.
    int m = (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
    char digit = static_cast<char>('1' + m);
    bool shiftAlone = shift && !ctrl && !alt;
    auto letter = [&](char final) {
        // With ctrl only, letter('A') yields ESC [1;5A; without modifiers ESC [A.
        return m == 0 ? std::string("\x1b[") + final : std::string("\x1b[1;") + digit + final;
    };
    // The modifier digit follows the key number: tilde(3) with ctrl is ESC [3;5~.
    auto tilde = [&](int number) {
        std::string s = "\x1b[" + std::to_string(number);
        if (m != 0)
            (s += ';') += digit;
        return s + "~";
    };
    switch (vk) {
    case 0x26:
        return letter('A');
    case 0x28:
        return letter('B');
    case 0x27:
        return letter('C');
    case 0x25:
        return letter('D');
    case 0x24:
        return letter('H');
    case 0x23:
        return letter('F');
    case 0x2D:
        return tilde(2);
    case 0x2E:
        return tilde(3);
    case 0x21:
        return tilde(5);
    case 0x22:
        return tilde(6);
    case kVkBack:
        return alt && !ctrl ? "\x1b\x7f" : "\x7f";
    case kVkTab:
        return shiftAlone ? "\x1b[Z" : "\t";
    case kVkReturn:
        // Shift alone turns Return into a line feed instead of the carriage return.
        if (shiftAlone)
            return "\n";
        return alt && !ctrl ? "\x1b\r" : "\r";
    case kVkEscape:
        return "\x1b";
    case kVkSpace:
        return " ";
    default:
        break;
    }
    static constexpr int kFunctionNumbers[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
    // Keys 0x70 to 0x7B index the twelve-entry table; any other unmatched key returns an empty
    // string, so convert appends nothing.
    if (vk >= 0x70 && vk <= 0x7B)
        return tilde(kFunctionNumbers[vk - 0x70]);
    return {};
}

void ConsoleRecordConverter::convert(const ConsoleInputRecord& r, std::string& out, size_t room) {
    std::string bytes;
    switch (static_cast<ConsoleEventType>(r.eventType)) {
    case ConsoleEventType::WindowBufferSize:
        // Only the flag records a size change; nothing here clears it.
        resizeSeen = true;
        return;
    case ConsoleEventType::Key:
        // Releases produce nothing, and repeatCount is ignored, so a repeated key yields its bytes
        // once.
        if (!r.keyDown)
            return;
        // Back, Tab and Return take the key path even when they carry a character, so their
        // modifiers shape the bytes.
        if (r.character == 0 || r.virtualKey == kVkBack || r.virtualKey == kVkTab ||
            r.virtualKey == kVkReturn)
            bytes = keyEventToVt(r.virtualKey, (r.controlState & (kLeftCtrl | kRightCtrl)) != 0,
                                 (r.controlState & (kLeftAlt | kRightAlt)) != 0,
                                 (r.controlState & kShiftPressed) != 0);
        else
            convertCharacter(r, bytes);
        break;
    case ConsoleEventType::Mouse:
        convertMouse(r, bytes);
        break;
    default:
        return;
    }
    // Bytes go in whole or not at all, while converter state updated above is kept either way:
    // with room 10 and 8 bytes in out, a 3-byte sequence is dropped.
    if (out.size() < room && room - out.size() >= bytes.size())
        out += bytes;
}

void ConsoleRecordConverter::convertCharacter(const ConsoleInputRecord& r, std::string& bytes) {
    uint32_t unit = r.character;
    uint32_t cp;
    // A high surrogate is held for the next character record and produces nothing yet.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        pendingHighSurrogate_ = static_cast<uint16_t>(unit);
        return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // A low surrogate without a held high one is dropped.
        if (pendingHighSurrogate_ == 0)
            return;
        // High 0xD83D then low 0xDE00 gives 0x10000 + 0x3D * 1024 + 0x200 = 0x1F600.
        cp = 0x10000 + (pendingHighSurrogate_ - 0xD800u) * 1024 + (unit - 0xDC00);
        pendingHighSurrogate_ = 0;
    } else {
        pendingHighSurrogate_ = 0;
        cp = unit;
    }
    bool ctrl = (r.controlState & (kLeftCtrl | kRightCtrl)) != 0;
    bool alt = (r.controlState & (kLeftAlt | kRightAlt)) != 0;
    // Characters already in the control range pass through as one byte, whatever the modifiers.
    if ((cp >= 0x01 && cp <= 0x1F) || cp == 0x7F) {
        bytes += static_cast<char>(cp);
        return;
    }
    if (ctrl) {
        // Ctrl with a letter of either case gives its control code: 'C' or 'c' gives 0x03.
        uint32_t lower = cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
        if (lower >= 'a' && lower <= 'z') {
            bytes += static_cast<char>(lower - 'a' + 1);
            return;
        }
        // AltGr arrives with ctrl and alt: the character itself is meant.
    } else if (alt && cp <= 0x7E) {
        bytes += '\x1b';
        bytes += static_cast<char>(cp);
        return;
    }
    appendUtf8(bytes, cp);
}

void ConsoleRecordConverter::convertMouse(const ConsoleInputRecord& r, std::string& bytes) {
    if (r.eventFlags & kMouseHWheeled)
        return;
    unsigned code;
    char final = 'M';
    if (r.eventFlags & kMouseWheeled) {
        // The signed high word of buttonState is the delta: zero or positive gives 64, negative
        // 65.
        auto delta = static_cast<int16_t>(r.buttonState >> 16);
        code = delta >= 0 ? 64 : 65;
    } else {
        // Left outranks middle, middle outranks right; 3 means no button.
        uint8_t current = (r.buttonState & kButtonLeft)     ? 0
                          : (r.buttonState & kButtonMiddle) ? 1
                          : (r.buttonState & kButtonRight)  ? 2
                                                            : 3;
        // Motion sends the current button plus 32, so motion with no button gives 35.
        if (r.eventFlags & kMouseMoved) {
            lastButton_ = current;
            code = current + 32u;
        } else {
            uint8_t previous = lastButton_;
            lastButton_ = current;
            if ((r.eventFlags & kDoubleClick) && current != 3) {
                code = current;
            } else if (current == previous) {
                return;
            } else if (current == 3) {
                code = previous;
                final = 'm';
            } else {
                code = current;
            }
        }
    }
    // Cells are 0-based, SGR coordinates 1-based: a left press at column 4, row 0 gives ESC
    // [<0;5;1M.
    bytes += "\x1b[<" + std::to_string(code) + ";" + std::to_string(r.column + 1) + ";" +
             std::to_string(r.row + 1) + final;
}

std::string formatRecordLogLine(char tag, const ConsoleInputRecord& r, std::string_view produced) {
    char head[160];
    int n;
    switch (static_cast<ConsoleEventType>(r.eventType)) {
    case ConsoleEventType::Key:
        n = std::snprintf(head, sizeof head, "[%c] key vk=%04X uc=%04X down=%u rep=%u state=%08X",
                          tag, r.virtualKey, r.character, r.keyDown ? 1u : 0u, r.repeatCount,
                          r.controlState);
        break;
    case ConsoleEventType::Mouse:
        n = std::snprintf(head, sizeof head, "[%c] mouse x=%d y=%d btn=%08X flags=%08X", tag,
                          r.column, r.row, r.buttonState, r.eventFlags);
        break;
    default:
        n = std::snprintf(head, sizeof head, "[%c] type=%u", tag, r.eventType);
        break;
    }
    std::string line(head, static_cast<size_t>(n));
    // The arrow goes in only when the header leaves room, hex pairs stop before passing 255 bytes,
    // and the newline needs one byte free, keeping the line within 256; byte 0x1B shows as 1B.
    if (line.size() <= 248) {
        line += " -> ";
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (unsigned char c : produced) {
            if (line.size() + 2 > 255)
                break;
            line += kHex[c >> 4];
            line += kHex[c & 15];
        }
    }
    if (line.size() <= 255)
        line += '\n';
    return line;
}

} // namespace vesk
