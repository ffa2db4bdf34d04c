/*
 * Moves the transcript's scroll offset within 0 to total − visible and derives the scrollbar's
 * thumb from it. Each move also sets following (at the bottom with autoFollow on) and
 * heldAtBottom, and shows the auto-hiding scrollbar only when the offset or following changed. The
 * frame's timer check hides the scrollbar once the deadline set here has passed.
 */
#include "views/scroll_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk {

namespace {

// Shows an auto-hiding scrollbar after a scroll; while the pointer is on it, without deadline.
void showScrollbar(ScrollState& s, int64_t nowMs) {
    // Only mode 1 auto-hides, and there is nothing to scroll when the content fits.
    if (s.scrollbarMode != 1 || s.total <= s.visible)
        return;
    s.scrollbarShown = true;
    if (s.pointerOnScrollbar)
        s.hideDeadline = {};
    else
        s.hideDeadline = {nowMs + static_cast<int64_t>(s.timeoutMs), true};
}

} // namespace

uint64_t scrollBottom(const ScrollState& s) {
    return s.total > s.visible ? s.total - s.visible : 0;
}

ThumbGeometry thumbGeometry(const ScrollState& s) {
    ThumbGeometry g;
    if (s.total == 0 || s.visible == 0) {
        g.size = s.visible;
        return g;
    }
    const double v = static_cast<double>(s.visible);
    // The thumb's share of the track is visible over total, rounded, never under min(visible, 2):
    // visible 20 with total 200 gives 2, with total 50 gives 8.
    double size = std::floor(v * v / static_cast<double>(s.total) + 0.5);
    size = std::clamp(size, static_cast<double>(std::min<uint64_t>(s.visible, 2)), v);
    g.size = static_cast<uint64_t>(size);
    g.track = s.visible - g.size;
    if (s.total > s.visible) {
        const uint64_t bottom = scrollBottom(s);
        // The thumb's top follows the offset's share of the bottom: visible 20, total 50, thumb 8
        // leave a track of 12 and a bottom of 30, so offset 15 puts the top at 6.
        const double top = std::floor(static_cast<double>(s.offset) / static_cast<double>(bottom) *
                                          static_cast<double>(g.track) +
                                      0.5);
        g.top = std::min(static_cast<uint64_t>(std::max(top, 0.0)), g.track);
    }
    if (s.total > s.visible && g.track != 0)
        g.step = static_cast<uint64_t>(
            std::ceil(static_cast<double>(s.total - s.visible) / static_cast<double>(g.track)));
    return g;
}

void setScrollOffset(ScrollState& s, uint64_t requested, bool hold, bool snap, int64_t nowMs) {
    const uint64_t bottom = scrollBottom(s);
    uint64_t target = std::min(requested, bottom);
    // With snap on, a request within one thumb step of the bottom lands on the bottom: bottom 30
    // and step 3 send 27 and above to 30. A request of 0 never snaps.
    if (requested != 0 && snap && bottom != 0) {
        const uint64_t step = thumbGeometry(s).step;
        const uint64_t from = step > bottom ? 0 : bottom - step;
        if (requested >= from)
            target = bottom;
    }
    const bool atBottom = target == bottom;
    const bool newHeld = hold && atBottom;
    // Holding at the bottom keeps the view there without following new lines.
    const bool newFollowing = atBottom && s.autoFollow && !newHeld;
    if (target != s.offset) {
        s.offset = target;
        s.following = newFollowing;
        s.heldAtBottom = newHeld;
        showScrollbar(s, nowMs);
        return;
    }
    s.following = newFollowing;
    s.heldAtBottom = newHeld;
}

void scrollToBottom(ScrollState& s, int64_t nowMs) {
    const bool wasFollowing = s.following;
    s.following = s.autoFollow;
    s.heldAtBottom = false;
    const uint64_t bottom = scrollBottom(s);
    if (s.offset != bottom) {
        s.offset = bottom;
        showScrollbar(s, nowMs);
    } else if (s.following != wasFollowing) {
        showScrollbar(s, nowMs);
    }
}

void scrollToTop(ScrollState& s, int64_t nowMs) {
    const bool newFollowing = s.autoFollow && s.total <= s.visible;
    s.heldAtBottom = false;
    if (s.offset != 0) {
        s.offset = 0;
        s.following = newFollowing;
        showScrollbar(s, nowMs);
    } else if (s.following != newFollowing) {
        s.following = newFollowing;
        showScrollbar(s, nowMs);
    }
}

void scrollByLines(ScrollState& s, int64_t delta, int64_t nowMs) {
    const uint64_t bottom = scrollBottom(s);
    const uint64_t base = s.following ? bottom : s.offset;
    uint64_t target;
    if (delta >= 0) {
        const uint64_t d = static_cast<uint64_t>(delta);
        // The sum saturates at the largest value instead of wrapping.
        const uint64_t sum = base > std::numeric_limits<uint64_t>::max() - d
                                 ? std::numeric_limits<uint64_t>::max()
                                 : base + d;
        target = std::min(sum, bottom);
        // Scrolling down to within 2 lines of the bottom lands on it: with a bottom of 30, a sum
        // of 28 gives 30.
        if (s.total > s.visible && sum >= (bottom < 2 ? 0 : bottom - 2))
            target = bottom;
    } else {
        // Negates without overflow even for the most negative delta: −5 gives 4 + 1 = 5.
        const uint64_t d = static_cast<uint64_t>(-(delta + 1)) + 1;
        target = d > base ? 0 : base - d;
    }
    s.offset = target;
    s.following = target == bottom && s.autoFollow;
    s.heldAtBottom = false;
    // The base is the bottom while following, so scrolling down from there does not show the
    // scrollbar.
    if (target != base)
        showScrollbar(s, nowMs);
}

} // namespace vesk
