// Scrolling the transcript from the key and wheel handlers.
#pragma once

#include <cstdint>

#include "platform/io.h"
#include "views/navigation.h"

namespace vesk {

void jumpToLatest(Navigation& navigation, Io& io);
void scrollTranscriptLines(Navigation& navigation, Io& io, int64_t delta);

} // namespace vesk
