// The render cache: what a frame computes and keeps for the next one (the transcript's layout,
// the window it showed, the queued texts' summaries, the editor rows it showed and where it drew
// them, the jump badge, the inline images placed)
// and the frame writer that compares a frame with the last. The code composing a frame writes it;
// the mouse handlers read the geometry; whoever knows the screen was disturbed sets
// forceFullRedraw. All of them run on the loop's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/display_width.h"
#include "terminal/frame_writer.h"
#include "terminal/kitty_graphics.h"
#include "views/layout_caches.h"
#include "views/queued_summaries.h"

namespace vesk {

// The editor rows the last frame showed, made fit to draw, and what they were cut from: kept while
// the text (its edit counter), its width and the window stay the same.
struct EditorWindowRows {
    std::vector<std::string> rows;
    bool valid = false;
    uint64_t version = 0;
    uint64_t textWidth = 0;
    uint64_t firstVisible = 0;
    AmbiguousWidths widths;
};

// Where the last frame drew the editor, for mapping screen cells to editor positions.
struct EditorGeometry {
    uint64_t editorTopRow = 0;    // frame row of the first editor row shown
    uint64_t firstVisibleRow = 0; // wrapped row shown first
    uint64_t visibleRowCount = 0;
    uint64_t textWidth = 0;
};

struct RenderCache {
    RenderCache(FrameWriter::Output output, CellWidthFn width, FrameDump* dump)
        : frameWriter(std::move(output), std::move(width), dump) {}

    TranscriptLayout layout;
    uint64_t windowRows = 0;
    uint64_t windowTotalRows = 0;
    uint64_t transcriptTopRow = 0;
    // The regular layout hands the transcript rows that leave the top of the screen to the
    // terminal's own scrollback: the rows above `first` are there, the `shown` rows from it were
    // on screen in the last frame. A frame shows none of the first again and passes over none it
    // has not shown (screen.cpp).
    struct RegularHistory {
        bool valid = false;
        uint64_t first = 0;
        uint64_t shown = 0;
    } regularHistory;
    bool regularHistoryBehind = false; // this frame stopped short of the transcript's bottom

    // Tool items whose block is still drawn for the other expansion state after ctrl+o, the next
    // to draw last (the nearest to the window): drawn a share per frame.
    std::vector<uint64_t> staleToolItems;

    // The queued texts the queue area showed, each wrapped once.
    QueuedSummaries queuedSummaries;

    EditorWindowRows editorWindow;

    // Published by every frame for the mouse handlers.
    EditorGeometry editorGeometry;
    uint64_t editorRowsAbove = 0;
    uint32_t jumpBadgeRegion = 0; // width | first column << 8 | row << 20; 0 when none

    ImageRegistry imageGeometry;
    FrameWriter frameWriter;
    bool forceFullRedraw = false; // the next frame rewrites every row
};

} // namespace vesk
