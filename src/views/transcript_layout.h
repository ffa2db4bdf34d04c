// The transcript as screen rows. The layout cuts every entry text into rows once and keeps them
// until an entry, the width or a display flag changes; streamed text (the answer and thinking
// still arriving, and the tool call whose arguments stream) is rendered incrementally into live
// rows below it, re-rendering only from its last paragraph break; one frame's window copies the
// visible rows, moves the scroll position with the content and re-places an image whose command
// row scrolled out above.
//
// Rows are kept as positions in the texts they come from, never as pointers, so a row can never
// outlive the text it shows: a stale layout is rebuilt before it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "render/markdown.h"

namespace vesk {

struct App;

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

// Brings app.render.layout up to date. Caller holds uiLock.
void layoutTranscript(App& app);
// Row r of the layout, valid until the transcript changes.
std::string_view layoutRowText(const App& app, uint64_t r);
// The entry shown on the window's first row, from the layout as it stands (0 when it is empty).
uint64_t entryAtWindowTop(const App& app);

// The rows of the whole streamed text, owned by the cache (the streamed texts' caches are read and
// written under streamingLock).
const std::vector<StyledLine>& renderTextBlock(App& app, StreamRenderCache& cache,
                                               std::string_view text, bool isThinking);

// The styled text of content row r as the last frame showed it: the transcript's rows first (laid
// out again when stale), then the live rows being streamed; none past the end. Caller holds
// uiLock; takes streamingLock for a live row.
std::optional<std::string> transcriptRowText(App& app, uint64_t r);

// Copies of the live rows below the transcript; takes streamingLock itself.
std::vector<std::string> renderLiveRegion(App& app);

// Empties the streamed answer (or thinking), or drops its first `length` bytes, and drops its
// render cache with it, so the next message never shows rows of the previous one. Caller holds
// uiLock; takes streamingLock.
void clearPendingText(App& app, size_t length = SIZE_MAX);
void clearPendingThinking(App& app, size_t length = SIZE_MAX);

// Appends exactly `visibleRows` rows of the transcript window to `out` and updates the scroll
// state and the window figures. Caller holds uiLock.
void renderTranscriptEntries(App& app, std::vector<std::string>& out, uint64_t visibleRows);

// The hint laid over the last transcript row while the view does not follow the bottom.
std::string jumpToLatestHint(std::string_view colourPrefix);

} // namespace vesk
