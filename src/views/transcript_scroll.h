// Scrolling the transcript from the key and wheel handlers. Both take uiLock themselves.
#pragma once

#include <cstdint>

namespace vesk {

struct App;

void jumpToLatest(App& app);
void scrollTranscriptLines(App& app, int64_t delta);

} // namespace vesk
