/*
 * Maps dialect and thinking-format words to their enums and back. A word's position in its array
 * is the enum value, plus one for formats because None has no word.
 */
#include "models/model.h"

namespace vesk {

ApiKind apiKindFromText(std::string_view api) {
    for (size_t i = 0; i < kApiKindWords.size(); ++i)
        if (api == kApiKindWords[i])
            return static_cast<ApiKind>(i);
    return ApiKind::OpenAICompletions;
}

std::string_view apiKindWord(ApiKind kind) {
    return kApiKindWords[static_cast<size_t>(kind) % kApiKindWords.size()];
}

ThinkingFormat thinkingFormatFromText(std::string_view word) {
    for (size_t i = 0; i < kThinkingFormatWords.size(); ++i)
        if (word == kThinkingFormatWords[i])
            return static_cast<ThinkingFormat>(i + 1);
    return ThinkingFormat::None;
}

} // namespace vesk
