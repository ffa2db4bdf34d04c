// Scrolling the transcript from the key and wheel handlers.
#pragma once

#include <cstdint>

#include "views/app.h"

namespace vesk {

void jumpToLatest(App& app) REQUIRES(app.loopThread);
void scrollTranscriptLines(App& app, int64_t delta) REQUIRES(app.loopThread);

} // namespace vesk
