// The records the transcript layout keeps between frames: the rows cut from the entry texts, and
// the incremental renders of the streamed texts with the live rows built from them. The render
// cache and the streamed state hold them; transcript_layout.h brings them up to date.
#pragma once

#include <cstdint>
#include <vector>

#include "render/markdown.h"

namespace vesk {

// A row of the layout: bytes [begin, begin + length) of transcript.texts[entry].
struct LayoutRow {
    uint64_t entry = 0;
    uint32_t begin = 0;
    uint32_t length = 0;
};

struct TranscriptLayout {
    std::vector<LayoutRow> rows;
    std::vector<uint64_t> itemFirstRows; // per entry, its first row
    uint64_t layoutGeneration = 0;
    uint64_t layoutWidth = 0;
    bool layoutHideThinking = false;
    bool built = false;
    std::vector<uint64_t> entryStamps; // each entry's stamp when it was cut into rows
};

// The incremental render of one streamed text: the rows of its stable prefix, rendered once,
// then the rows of its unstable tail, rendered again each time the text grows.
struct StreamRenderCache {
    std::vector<StyledLine> rows;
    uint64_t stableBytes = 0;
    uint64_t stableRowCount = 0;
    uint64_t width = 0;
    MarkdownBlockState blockState;
    bool valid = false;
};

// Where a live row comes from: the thinking cache, the text cache or the preview's lines; or
// the one collapsed-thinking row.
struct LiveRow {
    enum Source : uint8_t { thinking, text, preview, collapsedThinking };
    Source source = text;
    uint32_t index = 0;
};

struct LiveRegionCache {
    std::vector<LiveRow> rows;
    bool built = false;
    uint64_t width = 0;
    uint64_t thinkingLength = 0;
    uint64_t textLength = 0;
    uint64_t previewVersion = 0;
    bool thinkingCollapsed = false;
    uint64_t thinkingRowCount = 0;
};

} // namespace vesk
