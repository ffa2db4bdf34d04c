#include "providers/assistant_stream.h"

#include "models/provider.h"
#include "platform/io.h"
#include "providers/model_request.h"
#include "providers/request_bodies.h"

namespace vesk {

namespace {

ProviderEndpoint endpointOf(const Provider& provider) {
    return {provider.kind, provider.baseUrl, provider.apiKey, provider.maxTokens};
}

Io& ioOf(const Provider& provider) {
    return provider.io ? *provider.io : systemIo();
}

// The model's thinking settings for the chat-completions body, with the Z.ai host's defaults.
ThinkingCompat chatThinkingCompat(const Model& model, std::string_view baseUrl) {
    bool zai = isZaiHost(baseUrl);
    ThinkingCompat compat;
    compat.thinkingLevelMap = &model.thinkingLevelMap;
    compat.thinkingFormat = model.thinkingFormat == ThinkingFormat::None && zai
                                ? ThinkingFormat::Zai
                                : model.thinkingFormat;
    compat.reasoning = model.reasoning;
    compat.supportsReasoningEffort = model.supportsReasoningEffort.value_or(!zai);
    return compat;
}

std::string buildTurnBody(const Provider& provider, const ModelRequest& request) {
    const Model& model = *request.model;
    std::string body;
    switch (provider.kind) {
    case ApiKind::OpenAICompletions:
        buildOpenAICompletionsBody(body, provider.baseUrl, model.id, request.messages,
                                   request.toolsJson, model.images, request.thinkingLevel,
                                   chatThinkingCompat(model, provider.baseUrl), model.maxTokens);
        break;
    case ApiKind::AnthropicMessages:
        buildAnthropicMessagesBody(body, model.id, request.messages, request.toolsJson,
                                   model.images, request.thinkingLevel, provider.maxTokens);
        break;
    case ApiKind::OpenAIResponses:
        buildOpenAIResponsesBody(body, model.id, request.messages, request.toolsJson,
                                 request.thinkingLevel, provider.maxTokens);
        break;
    case ApiKind::GoogleGenerativeAI:
        buildGoogleGenerativeBody(body, request.messages, request.toolsJson, request.thinkingLevel,
                                  provider.maxTokens, collectToolCallNames(request.messages));
        break;
    }
    return body;
}

} // namespace

DetailedResult<> streamAssistantResponse(Provider* provider, const ModelRequest& request,
                                         StreamListener& listener) {
    if (!provider || !request.model || request.model->id.empty())
        return failWith(Error::NoModelSelected);
    static const HttpTimeouts kDefaultTimeouts;
    const HttpTimeouts& timeouts = request.timeouts ? *request.timeouts : kDefaultTimeouts;
    return executeModelRequest(endpointOf(*provider), request.model->id,
                               buildTurnBody(*provider, request), listener, timeouts,
                               ioOf(*provider), RequestPurpose::AgentTurn);
}

DetailedResult<> completeOnce(const Provider& provider, const HttpTimeouts& timeouts,
                              std::string_view modelId, std::span<const RequestMessage> messages,
                              uint64_t maxTokens, CompletionCollector& collector) {
    return completeOnce(endpointOf(provider), ioOf(provider), timeouts, modelId, messages,
                        maxTokens, collector);
}

DetailedResult<> completeOnceWritten(const Provider& provider, const HttpTimeouts& timeouts,
                                     std::string_view modelId, std::string_view systemText,
                                     const TextPieceWriter& userText, uint64_t maxTokens,
                                     CompletionCollector& collector) {
    return completeOnceWritten(endpointOf(provider), ioOf(provider), timeouts, modelId, systemText,
                               userText, maxTokens, collector);
}

} // namespace vesk
