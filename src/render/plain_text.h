// Plain text (no escape sequences) made ready for the console: greedy wrapping at spaces for
// notices and queued messages, and removing the glyphs the terminal cannot be trusted to draw as
// they are measured before assistant, thinking and user text is rendered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/display_width.h"

namespace vesk {

// Splits the text at line feeds and breaks each line greedily: after the last space that still
// fits (the line keeps that space), else before the code point that does not fit, a code point
// wider than the width standing alone. Continuation lines keep their leading spaces; CR and other
// controls stay in the lines and count nothing. An empty text gives one empty line; a trailing
// line feed adds none.
std::vector<std::string> wrapTextLines(std::string_view text, uint64_t width,
                                       AmbiguousWidths widths);

// Which glyphs a copy made for the console keeps.
enum class GlyphFilter : uint8_t {
    // Answers, thinking, prompts, tool results: the private use area goes with the rest.
    Text,
    // A tool call's arguments: the private use area stays. Icon fonts put their glyphs there,
    // and a call that writes a prompt theme or a status-line script shows what it writes.
    ToolArguments,
};

// A copy decoded strictly, without: malformed bytes (a bad sequence loses its lead byte only),
// every code point above the basic plane but the emoji and pictographs of U+1F000..U+1FAFF, the
// private use area (unless the filter keeps it), U+200D and the variation selectors. A sequence
// cut short by the end of the text is copied as it is.
std::string stripUnsupportedGlyphs(std::string_view text, GlyphFilter filter = GlyphFilter::Text);

} // namespace vesk
