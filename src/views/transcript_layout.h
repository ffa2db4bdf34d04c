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
#include "views/app.h"
#include "views/layout_caches.h"

namespace vesk {

// Brings app.render.layout up to date.
void layoutTranscript(App& app) REQUIRES(app.loopThread);
// Row r of the layout, valid until the transcript changes.
std::string_view layoutRowText(const RenderCache& render, const TranscriptModel& transcript,
                               uint64_t r);
// The entry shown on the window's first row, from the layout as it stands (0 when it is empty).
uint64_t entryAtWindowTop(const RenderCache& render, const Navigation& navigation);

// The rows of the whole streamed text, owned by the cache.
const std::vector<StyledLine>& renderTextBlock(const TerminalFacts& terminal,
                                               const ThemePalette& palette,
                                               StreamRenderCache& cache, std::string_view text,
                                               bool isThinking);

// The styled text of content row r as the last frame showed it: the transcript's rows first (laid
// out again when stale), then the live rows being streamed; none past the end.
std::optional<std::string> transcriptRowText(App& app, uint64_t r) REQUIRES(app.loopThread);

// Copies of the live rows below the transcript.
std::vector<std::string> renderLiveRegion(App& app) REQUIRES(app.loopThread);

// Empties the streamed answer (or thinking) and drops its render cache with it, so the next
// message never shows rows of the previous one.
void clearPendingText(StreamedState& streamed);
void clearPendingThinking(StreamedState& streamed);

// Appends exactly `visibleRows` rows of the transcript window to `out` and updates the scroll
// state and the window figures.
void renderTranscriptEntries(App& app, std::vector<std::string>& out, uint64_t visibleRows)
    REQUIRES(app.loopThread);

// The hint laid over the last transcript row while the view does not follow the bottom.
std::string jumpToLatestHint(std::string_view colourPrefix);

} // namespace vesk
