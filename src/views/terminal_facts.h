// The terminal facts: what set-up found the terminal to be and do (its glyph widths, links,
// graphics, layout) and its size. Start-up and the loop's set-up fill it before the first frame;
// afterwards only the loop's thread changes it (the size after a resize, the layout after a
// settings change), and its frames read it.
#pragma once

#include <cstdint>

#include "base/display_width.h"
#include "render/markdown_inline.h"
#include "terminal/terminal_info.h"

namespace vesk {

struct TerminalFacts {
    AmbiguousWidths widths;
    bool hyperlinksDisabled = false;  // links drawn as text and target (tmux, dumb terminals)
    bool hyperlinksSupported = false; // tool views link paths
    bool graphicsSupported = false;   // kitty graphics
    uint16_t width = 80;              // the size laid out: the last one that could be drawn
    uint16_t height = 24;
    // The terminal changed size since the last frame, maybe to one too small to draw and back:
    // it may have dropped what it showed, so the next size that can be drawn is drawn whole,
    // even when it is the one laid out.
    bool drawWholeAtNextSize = false;
    bool regularLayout = false; // the terminal's normal screen rather than the alternate one
    ConsoleStatus consoleStatus = ConsoleStatus::Unknown; // what set-up found, for the frame dump

    RenderOptions renderOptions() const { return {widths, hyperlinksDisabled}; }
};

} // namespace vesk
