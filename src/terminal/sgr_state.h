// The styling in force at a point of a styled row: which SGR attributes are on and which
// colours are set, folded from the escape sequences met so far and written back out as one SGR
// sequence. Used to paint an overlay over part of a row without disturbing the styling of the
// text to its right, and by the frame writer to place the scrollbar glyph.
#pragma once

#include "base/error.h"
#include "terminal/styled_text.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

struct SgrState {
    bool bold = false, dim = false, italic = false, underline = false, blink = false,
         inverse = false, hidden = false, strike = false;
    // Colour parameter texts as they will be written again ("31", "38;5;208", "38:2::255:0:0").
    std::array<char, 32> fg{};
    uint8_t fgLength = 0;
    std::array<char, 32> bg{};
    uint8_t bgLength = 0;

    std::string_view foreground() const { return {fg.data(), fgLength}; }
    std::string_view background() const { return {bg.data(), bgLength}; }
    bool empty() const;
};

// Folds one escape sequence into the state; anything but an SGR sequence ("\e[" ... "m") is
// ignored, and so are malformed or overlong parameters.
void applySgr(SgrState& state, std::string_view sequence);

// "\e[1;38;2;255;0;0;48;5;17m" for a non-empty state; nothing for an empty one.
void appendSgrState(std::string& out, const SgrState& state);

// "<code>;2;<r>;<g>;<b>" and "<code>;5;<n>", at most 32 bytes (NoSpaceLeft beyond).
Result<std::string> formatSgrTruecolor(std::string_view code, std::string_view r,
                                       std::string_view g, std::string_view b);
Result<std::string> formatSgrPalette(std::string_view code, std::string_view n);

// Appends ";" unless `first` is set (then clears it), then the text.
void appendSgrParam(std::string& out, bool& first, std::string_view text);

// The base row with `overlay` (exactly `overlayWidth` columns wide) over columns
// [column, column + overlayWidth): the characters there, and wide characters straddling either
// edge, are dropped; a row shorter than the column is padded with spaces; the overlay stands
// between two resets; the styling in force is written again before the text to its right.
std::string overlayStyledRow(std::string_view base, std::string_view overlay, size_t overlayWidth,
                             size_t column, const CellWidthFn& width);

} // namespace vesk
