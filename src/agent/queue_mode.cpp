/*
 * Converts QueueMode to and from its settings word; parsing is exact and case-sensitive, and any
 * other word gives nullopt.
 */
#include "agent/queue_mode.h"

namespace vesk {

std::string_view queueModeWord(QueueMode mode) {
    return mode == QueueMode::OneAtATime ? "one-at-a-time" : "all";
}

std::optional<QueueMode> parseQueueMode(std::string_view word) {
    if (word == "one-at-a-time")
        return QueueMode::OneAtATime;
    if (word == "all")
        return QueueMode::All;
    return std::nullopt;
}

} // namespace vesk
