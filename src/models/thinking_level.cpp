/*
 * Converts thinking levels to and from their words, using each level's numeric value as its index
 * in the shared word table.
 */
#include "models/thinking_level.h"

#include <array>

namespace vesk {

namespace {
constexpr const auto& kWords = kThinkingLevelWords;
}

std::string_view thinkingLevelWord(ThinkingLevel level) {
    // The modulo keeps any out-of-range value inside the table: a value of 6 reads as "off".
    return kWords[static_cast<size_t>(level) % kWords.size()];
}

ThinkingLevel nextThinkingLevel(ThinkingLevel level) {
    // Max is 5, and (5 + 1) % 6 gives 0, which is Off.
    return static_cast<ThinkingLevel>((static_cast<size_t>(level) + 1) % kWords.size());
}

std::optional<ThinkingLevel> parseThinkingLevel(std::string_view text) {
    for (size_t i = 0; i < kWords.size(); ++i)
        if (kWords[i] == text)
            return static_cast<ThinkingLevel>(i);
    return std::nullopt;
}

} // namespace vesk
