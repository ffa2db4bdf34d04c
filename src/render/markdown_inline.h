// Inline markdown (escapes, code spans, strong, emphasis, strikethrough, links, bare web
// addresses) turned into styled text with fixed colours, and styled text wrapped word by word into
// lines that carry the active styling and an open hyperlink over to each continuation line.
//
// Outside text never reaches the terminal through here with a control in it: C0 controls other
// than LF and TAB, DEL and the C1 controls are dropped wherever source text is copied, and a link
// whose target holds one is drawn as plain text. A link whose target is longer than
// kMaxLinkTargetBytes is drawn as without hyperlinks (its target shown after its text). Nested
// spans stop at a depth of 64 (the rest is copied as it stands), and every search for a closing
// delimiter is remembered so that hostile input costs linear time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/display_width.h"
#include "render/styled_text.h"

namespace vesk {

// What every renderer of this module needs to know about the terminal it draws for.
struct RenderOptions {
    AmbiguousWidths widths;
    // Links are written as styled text followed by their target instead of as OSC 8 hyperlinks
    // (inside tmux, or with TERM=dumb).
    bool hyperlinksDisabled = false;
};

// Appends the styled form of `text` to `out`. `restore` is appended after every span's closing
// sequence so that the block's own style returns; inside link text no links or bare addresses are
// recognised.
void renderInline(std::string& out, std::string_view text, std::string_view restore,
                  bool inLinkText, const RenderOptions& options);

// `style`, the text rendered with `style` as restore style, then "\e[0m" when `style` is not
// empty.
std::string renderInlineToString(std::string_view text, std::string_view style,
                                 const RenderOptions& options);
// The same, appended to `out`.
void appendStyledInline(std::string& out, std::string_view text, std::string_view style,
                        const RenderOptions& options);

// "\e]8;;" target "\e\\" text "\e]8;;\e\\".
void appendHyperlink(std::string& out, std::string_view target, std::string_view text);

// Offset of the run that closes the delimiter run of `count` (1 or 2) characters at `open`, or
// nothing.
std::optional<size_t> findEmphasisClose(std::string_view text, size_t open, size_t count);

// Appends `text` to `lines` wrapped at `width` columns (0 counts as 1): unchanged when it fits;
// otherwise broken at spaces (a word wider than the width between code points), spaces at a line
// end and at the start of a continuation line dropped, every broken line closed ("\e[0m" when
// styling is active, the open link closed) and the next one opened with the styling in force and
// the open link.
void wrapStyledText(std::vector<StyledLine>& lines, std::string_view text, uint64_t width,
                    AmbiguousWidths widths);

// The same, with `firstPrefix` before the first line and `continuationPrefix` before every
// further one; the prefixes take no part in the wrapping.
void wrapStyledTextWithPrefix(std::vector<StyledLine>& lines, std::string_view text, uint64_t width,
                              AmbiguousWidths widths, std::string_view firstPrefix,
                              std::string_view continuationPrefix);

} // namespace vesk
