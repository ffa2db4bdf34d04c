#include "providers/one_shot_completion.h"

#include "providers/request_bodies.h"
#include "providers/stream_parsers.h"

namespace vesk {

void CompletionCollector::onStreamEvent(const StreamEvent& event) {
    switch (event.kind) {
    case StreamEventKind::Text:
        text += event.text;
        break;
    case StreamEventKind::Thinking:
        thinking += event.text;
        break;
    case StreamEventKind::ToolCall: {
        const StreamToolCallPiece& piece = event.toolCall;
        if (piece.index >= kMaxToolCallSlots)
            return;
        if (toolCalls.size() <= piece.index)
            toolCalls.resize(piece.index + 1);
        ToolCallSlot& slot = toolCalls[piece.index];
        if (piece.id)
            slot.id = *piece.id;
        if (piece.name)
            slot.name = *piece.name;
        if (piece.arguments)
            slot.arguments += *piece.arguments;
        break;
    }
    case StreamEventKind::Usage:
        usage = event.usage;
        break;
    case StreamEventKind::Stop:
        break;
    }
}

void CompletionCollector::onStreamReset() {
    text.clear();
    thinking.clear();
    toolCalls.clear();
    usage.reset();
}

DetailedResult<> completeOnce(const ProviderEndpoint& endpoint, Io& io,
                              const HttpTimeouts& timeouts, std::string_view modelId,
                              std::span<const RequestMessage> messages, uint64_t maxTokens,
                              CompletionCollector& collector) {
    std::string body;
    switch (endpoint.kind) {
    case ApiKind::OpenAICompletions: {
        ThinkingCompat compat;
        bool zai = isZaiHost(endpoint.baseUrl);
        compat.thinkingFormat = zai ? ThinkingFormat::Zai : ThinkingFormat::None;
        compat.supportsReasoningEffort = !zai;
        buildOpenAICompletionsBody(body, endpoint.baseUrl, modelId, messages, "[]", true,
                                   ThinkingLevel::Off, compat, maxTokens);
        break;
    }
    case ApiKind::AnthropicMessages:
        buildAnthropicMessagesBody(body, modelId, messages, "[]", true, ThinkingLevel::Off,
                                   endpoint.maxTokens);
        break;
    case ApiKind::OpenAIResponses:
        buildOpenAIResponsesBody(body, modelId, messages, "[]", ThinkingLevel::Off,
                                 endpoint.maxTokens);
        break;
    case ApiKind::GoogleGenerativeAI:
        buildGoogleGenerativeBody(body, messages, "[]", ThinkingLevel::Off, endpoint.maxTokens,
                                  collectToolCallNames(messages));
        break;
    }
    return executeModelRequest(endpoint, modelId, body, collector, timeouts, io,
                               RequestPurpose::OneShot);
}

} // namespace vesk
