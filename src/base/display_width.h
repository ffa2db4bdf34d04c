// Terminal columns of code points, UTF-8 texts and grapheme clusters, and cutting a text to a
// column budget. Six groups of symbols are one column wide in some terminals and two in others;
// their widths are measured once when the terminal is set up and travel to every measurement in
// an `AmbiguousWidths` record (all 1 until then), so nothing here reads process-wide state.
//
// UTF-8 is stepped leniently everywhere: the lead byte alone gives the sequence length (stray
// continuation bytes and 0xF8..0xFF are leads too), the following bytes are used unchecked, and a
// sequence cut short by the end of the text counts one column and ends the text. Malformed text
// therefore never fails a measurement.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vesk {

enum class AmbiguousWidthClass : uint8_t {
    arrows,
    mathPunctuation,
    bullet,
    boxDrawing,
    blockElements,
    geometricShapes,
};

inline constexpr size_t kAmbiguousWidthClassCount = 6;

// The calibrated width (1 or 2) of each class. Default-constructed: every class 1.
struct AmbiguousWidths {
    std::array<uint8_t, kAmbiguousWidthClassCount> columns{1, 1, 1, 1, 1, 1};

    uint32_t operator[](AmbiguousWidthClass c) const { return columns[static_cast<size_t>(c)]; }
    // Any width other than 2 is stored as 1.
    void set(AmbiguousWidthClass c, uint32_t width) {
        columns[static_cast<size_t>(c)] = width == 2 ? 2 : 1;
    }
    bool operator==(const AmbiguousWidths&) const = default;
};

// The glyph terminal set-up draws to calibrate the class ("↑", "·", "•", "─", "█", "■").
std::string_view ambiguousWidthProbe(AmbiguousWidthClass c);

// One code point read leniently at a byte offset.
struct LenientChar {
    uint32_t codepoint;
    uint32_t length; // bytes taken, clipped to the end of the text
    bool cutShort;   // the end of the text came before the sequence was complete
};
inline LenientChar decodeLenient(std::string_view text, size_t i) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80)
        return {lead, 1, false};
    uint32_t want;
    uint32_t cp;
    if (lead < 0xE0)
        want = 2, cp = lead & 0x1F;
    else if (lead < 0xF0)
        want = 3, cp = lead & 0x0F;
    else
        want = 4, cp = lead & 0x07;
    const size_t left = text.size() - i;
    if (want > left)
        return {0, static_cast<uint32_t>(left), true};
    for (uint32_t k = 1; k < want; ++k)
        cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    return {cp, want, false};
}

// Columns of one code point (0, 1 or 2); only its low 21 bits are used. Zero-width and wide
// ranges decide first; the six ambiguous classes then take their calibrated width.
uint32_t measureCodepointWidth(uint32_t codepoint, AmbiguousWidths widths);

// Columns of a UTF-8 text: bytes below 0x20 count 0, every other ASCII byte 1 (DEL included),
// longer sequences their code point's width, a cut-short sequence 1. Escape sequences are not
// skipped here.
size_t measureDisplayWidth(std::string_view text, AmbiguousWidths widths);

// Columns of the grapheme cluster that starts at `start` (0 when `start` is at or past the end).
uint32_t measureGraphemeWidth(std::string_view text, size_t start, AmbiguousWidths widths);

// The longest leading part of the text (a slice of it) whose width is at most `maxWidth`;
// zero-width code points after the last one that fits are included.
std::string_view prefixWithinWidth(std::string_view text, uint64_t maxWidth,
                                   AmbiguousWidths widths);

// Copies whole code points of the text into `buffer` while the width stays at most `maxWidth` and
// they fit the buffer; a sequence cut short by the end of the text is not copied. Returns the
// filled part of the buffer.
std::string_view truncateToWidth(std::span<char> buffer, std::string_view text, uint64_t maxWidth,
                                 AmbiguousWidths widths);

} // namespace vesk
