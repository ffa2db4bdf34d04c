/*
 * Forwards transcript scroll requests to the navigation's scroll state, stamping each with the
 * monotonic clock converted from nanoseconds to milliseconds.
 */
#include "views/transcript_scroll.h"

namespace vesk {

namespace {
int64_t scrollNowMs(Io& io) {
    return io.monotonicNs() / 1'000'000;
}
} // namespace

void jumpToLatest(Navigation& navigation, Io& io) {
    scrollToBottom(navigation.scroll, scrollNowMs(io));
}

void scrollTranscriptLines(Navigation& navigation, Io& io, int64_t delta) {
    scrollByLines(navigation.scroll, delta, scrollNowMs(io));
}

} // namespace vesk
