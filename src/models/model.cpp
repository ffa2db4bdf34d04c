#include "models/model.h"

namespace vesk {

ApiKind apiKindFromText(std::string_view api) {
    if (api == "openai-completions")
        return ApiKind::OpenAICompletions;
    if (api == "anthropic-messages")
        return ApiKind::AnthropicMessages;
    if (api == "openai-responses")
        return ApiKind::OpenAIResponses;
    if (api == "google-generative-ai")
        return ApiKind::GoogleGenerativeAI;
    return ApiKind::OpenAICompletions;
}

std::string_view apiKindWord(ApiKind kind) {
    switch (kind) {
    case ApiKind::OpenAICompletions:
        break;
    case ApiKind::AnthropicMessages:
        return "anthropic-messages";
    case ApiKind::OpenAIResponses:
        return "openai-responses";
    case ApiKind::GoogleGenerativeAI:
        return "google-generative-ai";
    }
    return "openai-completions";
}

ThinkingFormat thinkingFormatFromText(std::string_view word) {
    if (word == "zai")
        return ThinkingFormat::Zai;
    if (word == "qwen")
        return ThinkingFormat::Qwen;
    if (word == "qwen-chat-template")
        return ThinkingFormat::QwenChatTemplate;
    if (word == "deepseek")
        return ThinkingFormat::DeepSeek;
    return ThinkingFormat::None;
}

} // namespace vesk
