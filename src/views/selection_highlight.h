// Mouse selections shown in reverse video, in the transcript and in the prompt editor, without
// disturbing the row's own colours, links and attributes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/display_width.h"

namespace vesk {

struct PromptEditor;

// The row with columns [s, e) in reverse video; colour changes inside the range keep it reversed.
// Requires s <= e.
std::string invertColumnRange(std::string_view row, uint64_t s, uint64_t e, AmbiguousWidths widths);

// Paints the editor's selection into the frame rows that show editor rows: `firstEditorRow` is
// the index in `rows` of the first shown editor row, `visibleCount` how many are shown,
// `firstVisible` the wrapped row shown first, `textWidth` the layout width and `indent` the
// columns of padding or marker in front of the text. Every line of the selection but the last is
// highlighted to the right edge of the text area.
void highlightEditorSelection(PromptEditor& editor, std::vector<std::string>& rows,
                              uint64_t firstEditorRow, uint64_t visibleCount,
                              uint64_t firstVisible, uint64_t textWidth, uint64_t indent,
                              AmbiguousWidths widths);

} // namespace vesk
