#include "views/transcript_scroll.h"

#include "views/app.h"

namespace vesk {

namespace {
int64_t scrollNowMs(App& app) {
    return app.io.monotonicNs() / 1'000'000;
}
} // namespace

void jumpToLatest(App& app) {
    scrollToBottom(app.navigation.scroll, scrollNowMs(app));
}

void scrollTranscriptLines(App& app, int64_t delta) {
    scrollByLines(app.navigation.scroll, delta, scrollNowMs(app));
}

} // namespace vesk
