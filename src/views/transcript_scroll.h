// Scrolling the transcript from the key and wheel handlers. Both take uiLock themselves.
#pragma once

#include <cstdint>

#include "views/app.h"

namespace vesk {

void jumpToLatest(App& app) EXCLUDES(app.uiLock) REQUIRES(app.loopThread);
void scrollTranscriptLines(App& app, int64_t delta) EXCLUDES(app.uiLock) REQUIRES(app.loopThread);

} // namespace vesk
