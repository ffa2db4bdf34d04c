// How many queued texts one delivery takes. Shared by the agent's queues and the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk {

// "one-at-a-time" or "all".
enum class QueueMode : uint8_t { OneAtATime = 0, All = 1 };
std::string_view queueModeWord(QueueMode mode);
std::optional<QueueMode> parseQueueMode(std::string_view word);

} // namespace vesk
