// Scrolling the transcript from the key and wheel handlers. Both take uiLock themselves.
#pragma once

#include <cstdint>

#include "views/app.h"

namespace vesk {

void jumpToLatest(App& app) REQUIRES(app.loopThread);
void scrollTranscriptLines(App& app, int64_t delta) REQUIRES(app.loopThread);

} // namespace vesk
