// One selectable model: the record every part of the program reads to talk to a provider, price a
// response and pick a thinking level. Built from the built-in catalog, models.json or a /login.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/thinking_level.h"

namespace vesk {

// The wire dialect of a model's endpoint. The request execution dispatches on it.
enum class ApiKind : uint8_t {
    OpenAICompletions = 0, // also every unknown, misspelt or empty "api" word
    AnthropicMessages = 1,
    OpenAIResponses = 2,
    GoogleGenerativeAI = 3,
};

// How a chat-completions body switches thinking on and off.
enum class ThinkingFormat : uint8_t {
    None = 0,
    Zai = 1,
    Qwen = 2,
    QwenChatTemplate = 3,
    DeepSeek = 4, // DeepSeek's and Moonshot's "thinking" member, which is on unless switched off
};

// Prices in dollars per million tokens. Absent and 0 differ: a free model has 0, an unpriced one
// has nothing.
struct ModelCost {
    std::optional<double> input;
    std::optional<double> output;
    std::optional<double> cacheRead;
    std::optional<double> cacheWrite;
};

// The provider's own word for each thinking level, indexed by ThinkingLevel (off .. max).
using ThinkingLevelMap = std::array<std::optional<std::string>, 6>;

struct Model {
    std::string provider; // catalog provider id, or the provider's member name in models.json
    std::string id;       // model id as sent to the provider; empty means "no model"
    std::string name;     // display name
    std::string baseUrl;
    std::string apiKey;                     // may be empty
    std::string api = "openai-completions"; // dialect word, stored as given
    uint64_t contextWindow = 128000;
    uint64_t maxTokens = 16384;
    ThinkingLevelMap thinkingLevelMap;
    ModelCost cost;
    bool reasoning = false;
    ThinkingLevel thinkingLevel = ThinkingLevel::Off; // High when `reasoning` is set
    ThinkingFormat thinkingFormat = ThinkingFormat::None;
    std::optional<bool> supportsReasoningEffort;
    bool images = true;
    // From settings.json "modelThinkingLevels"; wins over `thinkingLevel` on a switch.
    std::optional<ThinkingLevel> savedThinkingLevel;

    // The map's word for a level, when the model has one.
    const std::optional<std::string>& levelWord(ThinkingLevel level) const {
        return thinkingLevelMap[static_cast<size_t>(level)];
    }
};

// The words of the four dialects, in the order of ApiKind.
inline constexpr std::array<std::string_view, 4> kApiKindWords = {
    "openai-completions", "anthropic-messages", "openai-responses", "google-generative-ai"};
// The words of the thinking formats other than None, in the order of ThinkingFormat.
inline constexpr std::array<std::string_view, 4> kThinkingFormatWords = {
    "zai", "qwen", "qwen-chat-template", "deepseek"};

// "anthropic-messages", "openai-responses", "google-generative-ai" by exact comparison; anything
// else is the chat-completions dialect.
ApiKind apiKindFromText(std::string_view api);
// The dialect's own word, as apiKindFromText reads it.
std::string_view apiKindWord(ApiKind kind);
// "zai", "qwen", "qwen-chat-template", "deepseek" by exact comparison; anything else is None.
ThinkingFormat thinkingFormatFromText(std::string_view word);

} // namespace vesk
