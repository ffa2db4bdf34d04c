// The streamed state: the answer and the thinking text arriving while a run streams, the tool call
// whose arguments are arriving, and the render caches that let a frame cut only what arrived since
// the last one. Guarded by App::streamingLock alone: the agent's callback appends deltas holding
// only that lock; a frame, on the loop's thread, takes it while it reads.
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
