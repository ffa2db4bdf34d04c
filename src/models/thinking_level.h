// How hard the model is asked to think. Shared by settings, model selection, sessions, RPC and the
// selectors, so it lives below all of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk {

enum class ThinkingLevel : uint8_t { Off = 0, Low = 1, Medium = 2, High = 3, XHigh = 4, Max = 5 };

// Every level's word, in the order of the levels.
inline constexpr std::array<std::string_view, 6> kThinkingLevelWords = {"off",  "low",   "medium",
                                                                        "high", "xhigh", "max"};

// "off", "low", "medium", "high", "xhigh", "max".
std::string_view thinkingLevelWord(ThinkingLevel level);
// The level after this one, every level in turn whatever a model supports; max goes back to off.
ThinkingLevel nextThinkingLevel(ThinkingLevel level);
// The level whose word equals the text exactly (case-sensitive, no trimming), or none.
std::optional<ThinkingLevel> parseThinkingLevel(std::string_view text);

} // namespace vesk
