/*
 * Times the start-up in laps: the constructor takes the first clock reading, and each enabled lap
 * prints the milliseconds since the previous reading, then moves that reading forward.
 */
#include "app/startup_timer.h"

#include "platform/io.h"
#include "platform/stdio.h"

namespace vesk {

StartupTimer::StartupTimer(Io& io, bool enabled)
    : io_(io), enabled_(enabled), previousMs_(io.nowMs()) {}

void StartupTimer::lap(std::string_view label) {
    if (!enabled_)
        return;
    int64_t now = io_.nowMs();
    int64_t diff = now - previousMs_;
    previousMs_ = now;
    writeStderr(formatStartupLap(label, diff));
}

std::string formatStartupLap(std::string_view label, int64_t ms) {
    return "[startup] " + std::string(label) + ": " + std::to_string(ms) + " ms\n";
}

} // namespace vesk
