// The navigation record: where the transcript is scrolled to and the search over it. The loop's
// thread changes it (keys, the wheel, the scrollbar, the find panel) and frames read and settle
// it, all under App::uiLock.
#pragma once

#include "views/scroll_state.h"
#include "views/transcript_search.h"

namespace vesk {

struct Navigation {
    ScrollState scroll;
    TranscriptSearch search;
};

} // namespace vesk
