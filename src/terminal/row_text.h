// Column work on one styled row (UTF-8 with embedded escape sequences): copying the characters of
// a column range with the styling in force there, and removing every escape sequence. Used by
// the screen's decorations (search highlights, the find panel, selections) and by the search,
// which works on what is displayed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/display_width.h"

namespace vesk {

// The characters whose start column lies in [first, first + count): a wide character starting
// in the range's last column is kept whole, one straddling `first` is dropped. Escape sequences
// take no column: those met before the range are carried in front of the first character or
// sequence inside it (so the piece starts with the styling in force there), those inside stay in
// place, those after it are dropped. A range at or past the row's end gives an empty string.
std::string extractRowText(std::string_view row, uint64_t first, uint64_t count,
                           AmbiguousWidths widths);

// A copy with every escape sequence removed (CSI to its final byte; OSC, DCS, PM and APC strings
// to BEL or ESC "\"; any other ESC with the byte after it; a lone ESC at the end). Tabs and other
// bytes stay.
std::string stripEscapeSequences(std::string_view text);
// The same without an allocation per call: `text` itself when it holds no ESC byte, otherwise
// the stripped copy written into `buffer` (whose capacity is reused from call to call).
std::string_view stripEscapeSequences(std::string_view text, std::string& buffer);

} // namespace vesk
