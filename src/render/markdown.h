// The markdown block renderer: a message (assistant answer, prompt, thinking, notice) turned into
// the styled lines the transcript shows, each at most the given width. The grammar is small and
// line-oriented: fenced code, display math, block quotes and tables span several source lines;
// headings, rules, list items and paragraph lines are one line each and are never joined; there
// is no lazy continuation, no indented code and no setext heading. Colours are fixed; a caller may
// hand in a base style (an SGR prefix) that plain text inherits.
//
// Text from outside is cleaned first: tabs become three spaces, and carriage returns, every other
// C0 control but the line feed, DEL and the C1 controls are dropped, so no escape sequence reaches
// the output except the renderer's own. Every look-ahead (fence closers, display-math closers,
// table rows) is bounded or remembered, so rendering is linear in the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/markdown_inline.h"
#include "render/markdown_lines.h"
#include "render/styled_text.h"

namespace vesk {

// Carried by the caller from one rendering to the next; start with it zeroed.
struct MarkdownBlockState {
    BlockKind lastKind = BlockKind::blank; // kind of the last block the previous call rendered
    bool valid = false;                    // set once a call has finished
};

// The lines of `text` at `width` columns (at least 1). `trimTrailingBlank` removes empty lines at
// the end of the result.
std::vector<StyledLine> renderMarkdownBlocks(std::string_view text, uint64_t width,
                                             std::string_view baseStyle, MarkdownBlockState& state,
                                             bool trimTrailingBlank, const RenderOptions& options);

// Rendered for a terminal `columns` wide: at max(columns, 3) − 2 columns, no base style, every
// line indented by one space.
std::vector<StyledLine> renderMarkdownToLines(std::string_view text, uint16_t columns,
                                              MarkdownBlockState& state, bool trimTrailingBlank,
                                              const RenderOptions& options);

// A single space followed by the line.
StyledLine indentLine(std::string_view line);

// An assistant message rendered for a terminal `columns` wide and appended to `buffer`, lines
// joined by line feeds. Reports nothing: when rendering fails or gives no lines the buffer is left
// as it was.
void renderMarkdownMessage(std::string_view text, uint16_t columns, std::string& buffer,
                           const RenderOptions& options);

} // namespace vesk
