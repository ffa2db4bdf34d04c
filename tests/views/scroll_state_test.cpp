/*
 * Tests ScrollState's thumb geometry and the calls that move its offset: setScrollOffset,
 * scrollByLines, scrollToTop and scrollToBottom. Each case builds a state with sized, makes one
 * call, and checks the offset, the following and heldAtBottom flags, and whether the scrollbar is
 * shown and until when. The bottom offset is total minus visible, for example 100 − 20 = 80.
 */
#include <gtest/gtest.h>

#include "views/scroll_state.h"

namespace vesk {
namespace {

// Sets the four sizing fields and leaves every other field of ScrollState at its default.
ScrollState sized(uint64_t total, uint64_t visible, uint64_t offset = 0, bool following = false) {
    ScrollState s;
    s.total = total;
    s.visible = visible;
    s.offset = offset;
    s.following = following;
    return s;
}

// Across the cases, size is visible squared over total (20·20/100 = 4), track is visible minus
// size (16), and step is the hidden rows over track rounded up (990/8 gives 124). Top is offset
// over step, so 40/5 = 8.
TEST(ScrollThumb, SizeTrackTopAndStep) {
    struct Case {
        uint64_t total, visible, offset;
        uint64_t size, track, top, step;
    } cases[] = {
        {100, 20, 0, 4, 16, 0, 5},  {100, 20, 80, 4, 16, 16, 5},
        {100, 20, 40, 4, 16, 8, 5}, {1000, 10, 0, 2, 8, 0, 124}, // 0.1 rounds to 0, raised to 2
        {5, 1, 0, 1, 0, 0, 1},    // min(visible, 2) is 1; no track, step 1
        {10, 20, 0, 20, 0, 0, 1}, // everything fits
        {0, 0, 0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.total << "/" << c.visible << "@" << c.offset);
        ThumbGeometry g = thumbGeometry(sized(c.total, c.visible, c.offset));
        EXPECT_EQ(g.size, c.size);
        EXPECT_EQ(g.track, c.track);
        EXPECT_EQ(g.top, c.top);
        EXPECT_EQ(g.step, c.step);
    }
}

// With total 100 and visible 20 the step is 5, so a snapping request of 75 or more lands on 80 and
// follows. A request of 500 clamps to 80 and follows even without snap.
TEST(ScrollOffset, SnapsWithinOneThumbStepOfTheBottom) {
    struct Case {
        uint64_t requested;
        bool snap;
        uint64_t expected;
        bool following;
    } cases[] = {
        {75, true, 80, true},                                                  // 75 ≥ 80 − 5
        {74, true, 74, false}, {75, false, 75, false}, {500, false, 80, true}, // clamped
        {0, true, 0, false},                                                   // 0 never snaps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        // Each case starts from offset 10, not following, so any following seen comes from the
        // call.
        ScrollState s = sized(100, 20, 10);
        setScrollOffset(s, c.requested, false, c.snap, 0);
        EXPECT_EQ(s.offset, c.expected);
        EXPECT_EQ(s.following, c.following);
    }
}

TEST(ScrollOffset, RequestZeroNeverSnapsEvenWithASmallBottom) {
    // Here the bottom is 1, within a step of 0, yet a request for 0 must still stay at the top.
    ScrollState s = sized(21, 20, 1);
    setScrollOffset(s, 0, false, true, 0);
    EXPECT_EQ(s.offset, 0u);
}

TEST(ScrollOffset, HoldJumpToTheBottomDoesNotFollow) {
    ScrollState s = sized(100, 20, 10);
    // Holding lands on the bottom but sets heldAtBottom instead of following.
    setScrollOffset(s, 80, true, false, 0);
    EXPECT_EQ(s.offset, 80u);
    EXPECT_FALSE(s.following);
    EXPECT_TRUE(s.heldAtBottom);
    // The same position asked without hold turns following on without a scroll.
    s.scrollbarShown = false;
    setScrollOffset(s, 80, false, false, 0);
    EXPECT_TRUE(s.following);
    EXPECT_FALSE(s.heldAtBottom);
    EXPECT_FALSE(s.scrollbarShown);
}

TEST(ScrollLines, SnapsWithinTwoRowsAndClampsAtTheTop) {
    // Offset 77 plus one line is 78, within two rows of 80, so the scroll snaps to the bottom.
    ScrollState s = sized(100, 20, 77); // bottom − 3
    scrollByLines(s, 1, 0);
    EXPECT_EQ(s.offset, 80u);
    EXPECT_TRUE(s.following);

    s = sized(100, 20, 3);
    scrollByLines(s, -5, 0);
    EXPECT_EQ(s.offset, 0u);
    EXPECT_FALSE(s.following);

    s = sized(100, 20, 3);
    // The extreme line counts must clamp to the bottom and top without overflowing the offset.
    scrollByLines(s, INT64_MAX, 0);
    EXPECT_EQ(s.offset, 80u);
    s = sized(100, 20, 3);
    scrollByLines(s, INT64_MIN, 0);
    EXPECT_EQ(s.offset, 0u);
}

TEST(ScrollLines, WhileFollowingStartsFromTheBottomNotAStaleOffset) {
    // While following, the stale offset 10 is ignored, so one line up goes from 80 to 79.
    ScrollState s = sized(100, 20, 10, true);
    scrollByLines(s, -1, 0);
    EXPECT_EQ(s.offset, 79u);
    EXPECT_FALSE(s.following);
}

TEST(ScrollBar, AutoModeShowsForTheTimeoutOrWithoutDeadlineUnderThePointer) {
    ScrollState s = sized(100, 20, 10);
    // A scroll at 1000 ms sets the hide deadline one second later, at 2000.
    scrollByLines(s, 5, 1000);
    EXPECT_TRUE(s.scrollbarShown);
    EXPECT_TRUE(s.hideDeadline.valid);
    EXPECT_EQ(s.hideDeadline.ms, 2000);

    s = sized(100, 20, 10);
    // With the pointer on the scrollbar it stays shown with no deadline.
    s.pointerOnScrollbar = true;
    scrollToTop(s, 1000);
    EXPECT_TRUE(s.scrollbarShown);
    EXPECT_FALSE(s.hideDeadline.valid);

    // Under scrollbar modes 0 and 2 a jump shows no scrollbar, unlike the default mode used above.
    for (uint8_t mode : {0, 2}) {
        s = sized(100, 20, 10);
        s.scrollbarMode = mode;
        scrollToBottom(s, 1000);
        EXPECT_FALSE(s.scrollbarShown);
    }
    s = sized(10, 20, 0); // fits: nothing to show
    scrollToBottom(s, 1000);
    EXPECT_FALSE(s.scrollbarShown);
}

TEST(ScrollJumps, BottomAndTop) {
    ScrollState s = sized(100, 20, 10);
    // Set beforehand to check that scrollToBottom clears the hold and turns following on.
    s.heldAtBottom = true;
    scrollToBottom(s, 0);
    EXPECT_EQ(s.offset, 80u);
    EXPECT_TRUE(s.following);
    EXPECT_FALSE(s.heldAtBottom);
    scrollToTop(s, 0);
    EXPECT_EQ(s.offset, 0u);
    EXPECT_FALSE(s.following);
    // At the top of content that fits the view still follows.
    s = sized(10, 20, 0);
    scrollToTop(s, 0);
    EXPECT_TRUE(s.following);
}

} // namespace
} // namespace vesk
