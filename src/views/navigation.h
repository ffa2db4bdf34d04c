// The navigation record: where the transcript is scrolled to and the search over it. The loop's
// thread alone changes it (keys, the wheel, the scrollbar, the find panel), and its frames read and
// settle it.
#pragma once

#include "views/scroll_state.h"
#include "views/search_state.h"

namespace vesk {

struct Navigation {
    ScrollState scroll;
    TranscriptSearch search;
};

} // namespace vesk
