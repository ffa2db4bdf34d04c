// Walking a styled row (UTF-8 with embedded escape sequences) unit by unit: an escape sequence
// takes no column, a character takes its display width. The display width of a code point is
// the renderer's (it knows the calibrated ambiguous widths), so it is handed in.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace vesk {

// Columns a code point takes on the terminal (0, 1 or 2).
using CellWidthFn = std::function<int(char32_t)>;

// Length of the escape sequence at text[i] (an ESC byte): ESC alone at the end; ESC P, ESC ],
// ESC ^ and ESC _ strings up to and including BEL or ESC "\" (or the end); CSI up to and
// including its final byte 0x40..0x7E (or the end); any other ESC with the one byte after it,
// unless that byte is another ESC or begins a non-ASCII character, which stays whole.
size_t escapeSequenceLength(std::string_view text, size_t i);

struct StyledUnit {
    size_t length = 0;
    int width = 0;
    bool escape = false;
};
// The unit at text[i]: an escape sequence, a UTF-8 character (2 to 4 bytes by its lead byte,
// cut at the end of the text, width 1 when cut short) or a single byte (width 1, or 0 for a
// control byte).
StyledUnit nextStyledUnit(std::string_view text, size_t i, const CellWidthFn& width);

} // namespace vesk
