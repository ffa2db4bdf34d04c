// Terminal input bytes to key events. The byte stream is first cut into sequences
// (inputSequenceLength), the terminal's own replies are taken out by the caller
// (terminal_replies.h), and every other sequence is decoded by parseKeySequence: plain bytes,
// the escape prefix of Alt, CSI and SS3 keys with xterm modifiers, xterm's modifyOtherKeys form,
// the kitty keyboard protocol's CSI u form, focus reports and SGR mouse reports. Everything is a
// pure function of its input.
#pragma once

#include "terminal/key_event.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Bit 0 of the decoder switches: the terminal reported active kitty keyboard flags, so the two
// bytes ESC CR mean shift+enter rather than alt+enter.
inline constexpr uint8_t kEscCrIsShiftEnter = 0x01;

// Decodes one whole sequence; none when it means nothing (incomplete, malformed, unknown, or a
// key-release report). Bytes that form no UTF-8 character are one replacement character.
std::optional<KeyEvent> parseKeySequence(std::string_view bytes, uint8_t switches = 0);

// The part after ESC "[" (or ESC "O" when ss3), final byte included.
std::optional<KeyEvent> parseCsiKey(std::string_view body, bool ss3);

// An SGR (1006) mouse report: ESC "[<" code ";" column ";" row, then "M" (press, motion,
// wheel) or "m" (release), with the click-count suffixes some terminals add.
struct MouseReport {
    uint64_t buttonCode = 0; // bits 0-1 button, 4 shift, 8 alt, 16 ctrl, 32 motion, 64 wheel
    uint16_t column = 0;     // 0-based
    uint16_t row = 0;        // 0-based
    bool release = false;
    uint8_t clicks = 0;
    bool valid = false;
};
MouseReport parseSgrMouse(std::string_view bytes);

// Length of the first sequence of the pending input, or 0 while its end has not arrived: a
// multi-byte UTF-8 character (a single byte when the bytes begin none), a CSI sequence up to its
// final byte, ESC "O" and one byte, ESC and one byte. A lone ESC at the end also waits; the caller
// takes it as the Escape key once a poll brings nothing more.
size_t inputSequenceLength(std::string_view pending);

} // namespace vesk
