// The find panel: a framed box of three rows over the top right corner of the transcript while
// the search is open, showing the query with its cursor (or a dim placeholder), the current
// match's position among all matches (or "No matches") and the two clickable hints for the
// previous and next match, whose column zones it records for the mouse handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/display_width.h"

namespace vesk {

struct TranscriptSearch;

// The three rows (top, middle, bottom), each `t` columns wide (the middle one a column more when
// a double-width character starts in its last free column). Writes the hint zones.
std::array<std::string, 3> renderTranscriptSearch(TranscriptSearch& search, uint64_t t,
                                                  AmbiguousWidths widths);

} // namespace vesk
