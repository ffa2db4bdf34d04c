// The position of a scrollable view: how many rows it has, how many fit, which row is at the top,
// whether it follows new output at the bottom, and whether its auto-hiding scrollbar is shown.
// The thumb geometry here is the one the scrollbar drawing, track clicks and thumb drags share.
//
// The operations on a bare ScrollState expect the caller to hold the application lock (or to own
// the state alone); the transcript operations that take the lock themselves are in
// transcript_scroll.h.
#pragma once

#include <cstdint>

namespace vesk {

struct HideDeadline {
    int64_t ms = 0;
    bool valid = false;
};

struct ScrollState {
    uint64_t timeoutMs = 1000; // an auto scrollbar stays this long after a scroll
    uint64_t offset = 0;       // first visible row
    uint64_t total = 0;        // rows of the content
    uint64_t visible = 0;      // rows of the viewport
    HideDeadline hideDeadline; // none keeps a shown scrollbar shown
    bool autoFollow = true;    // arriving at the bottom turns following on
    uint8_t scrollbarMode = 1; // 0 hidden, 1 auto, 2 always
    bool following = true;     // the view sticks to the bottom as content grows
    bool heldAtBottom = false; // placed at the bottom by a hold jump: not following
    bool scrollbarShown = false;
    bool pointerOnScrollbar = false; // the pointer is over the scrollbar or holds its thumb
};

// total − visible, or 0 when everything fits.
uint64_t scrollBottom(const ScrollState& s);

struct ThumbGeometry {
    uint64_t size = 0;  // rows of the thumb
    uint64_t track = 0; // rows the thumb can travel
    uint64_t top = 0;   // first row of the thumb within the viewport
    uint64_t step = 1;  // content rows one thumb row stands for
};
ThumbGeometry thumbGeometry(const ScrollState& s);

// Moves the view to `requested` (clamped to the bottom). `hold`: a jump that lands on the bottom
// does not turn following on. `snap`: a request within one thumb step of the bottom goes there.
void setScrollOffset(ScrollState& s, uint64_t requested, bool hold, bool snap, int64_t nowMs);
void scrollToBottom(ScrollState& s, int64_t nowMs);
void scrollToTop(ScrollState& s, int64_t nowMs);

// The scroll that a wheel or page key makes: `delta` rows from the bottom while following, else
// from the offset; an end within 2 rows of the bottom snaps to it.
void scrollByLines(ScrollState& s, int64_t delta, int64_t nowMs);

} // namespace vesk
