// Grapheme-cluster steps over UTF-8 text: what one cursor step, one deletion or one measured cell
// covers. A cluster is one character followed by the characters that join it: combining marks,
// variation selectors, skin-tone modifiers, a zero-width joiner with the character after it, and
// further regional indicators after a first one. Malformed bytes never fail a step; a character
// that cannot be decoded simply ends the cluster. Pure functions over any text.
#pragma once

#include <cstddef>
#include <string_view>

namespace vesk {

// Byte offset just after the cluster that starts at `pos`: greater than `pos` and at most the
// text's length; the length itself when `pos` is at or past the end.
size_t nextGraphemeBoundary(std::string_view text, size_t pos);

// Byte offset where the cluster that ends at `pos` starts; 0 for positions 0 and 1.
size_t prevGraphemeBoundary(std::string_view text, size_t pos);

} // namespace vesk
