// The streamed state: the answer and the thinking text arriving while a run streams, the tool call
// whose arguments are arriving, and the render caches that let a frame cut only what arrived since
// the last one. The loop's thread alone reads and writes it: the deltas reach it through the
// loop's inbox, in their order among the events that replace them.
#pragma once

#include <string>

#include "views/layout_caches.h"
#include "views/transcript_records.h"

namespace vesk {

struct StreamedState {
    std::string pendingText;
    std::string pendingThinking;
    ToolCallPreview toolCallPreview;
    StreamRenderCache pendingThinkingCache;
    StreamRenderCache pendingTextCache;
    LiveRegionCache liveRegion;
};

} // namespace vesk
