// The request bodies of the four wire dialects. Each is compact JSON written in one pass, members
// in the dialect's fixed order. Texts from outside (message texts, tool results, tool-call
// arguments, ids, model ids, images, effort words) are always escaped or checked, so a body is
// valid JSON whatever the conversation holds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/stream_event.h"
#include "models/model.h"
#include "models/thinking_level.h"

namespace vesk {

// The model's thinking settings as the chat-completions body reads them.
struct ThinkingCompat {
    const ThinkingLevelMap* thinkingLevelMap = nullptr; // none: the level's own words
    ThinkingFormat thinkingFormat = ThinkingFormat::None;
    bool reasoning = false;
    bool supportsReasoningEffort = true; // already resolved by the caller
};

// Whether a base URL is a Z.ai or BigModel endpoint (thinking format "zai", no effort member).
bool isZaiHost(std::string_view baseUrl);
// Whether a base URL is on Mistral's own hosts (whose host is or ends in mistral.ai).
bool isMistralHost(std::string_view baseUrl);
// Whether a request goes to one of Mistral's models: on its own hosts, or a "mistralai/" model
// anywhere (the hosts that serve them pass Mistral's refusals through).
bool isMistralRequest(std::string_view baseUrl, std::string_view modelId);

// The word sent as "reasoning_effort" for a level from low to max, to that base URL.
std::string_view reasoningEffortWord(const ThinkingLevelMap* map, ThinkingLevel level,
                                     std::string_view baseUrl);

void buildOpenAICompletionsBody(std::string& body, std::string_view baseUrl,
                                std::string_view modelId, std::span<const RequestMessage> messages,
                                std::string_view toolsJson, bool supportsImages,
                                ThinkingLevel thinkingLevel, const ThinkingCompat& compat,
                                uint64_t maxTokens);

void buildAnthropicMessagesBody(std::string& body, std::string_view modelId,
                                std::span<const RequestMessage> messages,
                                std::string_view toolsJson, bool supportsImages,
                                ThinkingLevel thinkingLevel, uint64_t maxTokens);

void buildOpenAIResponsesBody(std::string& body, std::string_view modelId,
                              std::span<const RequestMessage> messages, std::string_view toolsJson,
                              bool supportsImages, ThinkingLevel thinkingLevel,
                              uint64_t maxTokens);

// {id, name} of every tool call of the messages, in order; borrowed from the messages.
using ToolCallNames = std::vector<std::pair<std::string_view, std::string_view>>;
ToolCallNames collectToolCallNames(std::span<const RequestMessage> messages);

void buildGoogleGenerativeBody(std::string& body, std::span<const RequestMessage> messages,
                               std::string_view toolsJson, bool supportsImages,
                               ThinkingLevel thinkingLevel, uint64_t maxTokens,
                               const ToolCallNames& toolCallNames);

} // namespace vesk
