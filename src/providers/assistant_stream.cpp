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

void rememberToolCallNames(Provider& provider, std::span<const RequestMessage> messages) {
    provider.toolCallNames.clear();
    for (const auto& [id, name] : collectToolCallNames(messages))
        provider.toolCallNames.push_back({std::string(id), std::string(name)});
}

} // namespace

Result<void> streamAssistantResponse(Provider* provider, const ModelRequest& request,
                                     StreamListener& listener, std::string& errorDetail) {
    if (!provider || !request.model || request.model->id.empty())
        return fail(Error::NoModelSelected);
    const Model& model = *request.model;
    std::string body;
    switch (provider->kind) {
    case ApiKind::OpenAICompletions: {
        bool zai = isZaiHost(provider->baseUrl);
        ThinkingCompat compat;
        compat.thinkingLevelMap = &model.thinkingLevelMap;
        compat.thinkingFormat = model.thinkingFormat == ThinkingFormat::None && zai
                                    ? ThinkingFormat::Zai
                                    : model.thinkingFormat;
        compat.reasoning = model.reasoning;
        compat.supportsReasoningEffort = model.supportsReasoningEffort.value_or(!zai);
        buildOpenAICompletionsBody(body, provider->baseUrl, model.id, request.messages,
                                   request.toolsJson, model.images, request.thinkingLevel, compat,
                                   model.maxTokens);
        break;
    }
    case ApiKind::AnthropicMessages:
        buildAnthropicMessagesBody(body, model.id, request.messages, request.toolsJson,
                                   model.images, request.thinkingLevel, provider->maxTokens);
        break;
    case ApiKind::OpenAIResponses:
        buildOpenAIResponsesBody(body, model.id, request.messages, request.toolsJson,
                                 request.thinkingLevel, provider->maxTokens);
        break;
    case ApiKind::GoogleGenerativeAI:
        rememberToolCallNames(*provider, request.messages);
        buildGoogleGenerativeBody(body, request.messages, request.toolsJson, request.thinkingLevel,
                                  provider->maxTokens, collectToolCallNames(request.messages));
        break;
    }
    Result<void> result =
        executeModelRequest(endpointOf(*provider), model.id, body, listener, errorDetail,
                            ioOf(*provider), RequestPurpose::AgentTurn);
    if (!result)
        provider->setErrorText(errorDetail);
    return result;
}

Result<void> completeOnce(Provider& provider, std::string_view modelId,
                          std::span<const RequestMessage> messages, uint64_t maxTokens,
                          CompletionCollector& collector) {
    if (provider.kind == ApiKind::GoogleGenerativeAI)
        rememberToolCallNames(provider, messages);
    std::string errorText = provider.errorText;
    Result<void> result = completeOnce(endpointOf(provider), ioOf(provider), modelId, messages,
                                       maxTokens, collector, errorText);
    provider.setErrorText(errorText);
    return result;
}

} // namespace vesk
