/*
 * Connects a Provider to the request layer. endpointOf and ioOf take the provider's connection
 * settings and I/O, turnBodyInput gathers what the provider's dialect needs for a turn's body, and
 * streamAssistantResponse builds that body and hands it to executeModelRequest. The completeOnce
 * overloads forward to their endpoint-based versions with the same endpoint and I/O.
 */
#include "providers/assistant_stream.h"

#include "models/provider.h"
#include "platform/io.h"
#include "providers/dialect.h"
#include "providers/model_request.h"

namespace vesk {

namespace {

ProviderEndpoint endpointOf(const Provider& provider) {
    return {provider.kind, provider.baseUrl, provider.apiKey, provider.maxTokens};
}

Io& ioOf(const Provider& provider) {
    // A provider with no Io of its own uses the system one.
    return provider.io ? *provider.io : systemIo();
}

BodyInput turnBodyInput(const Provider& provider, const ModelRequest& request) {
    const Model& model = *request.model;
    BodyInput input;
    input.baseUrl = provider.baseUrl;
    input.modelId = model.id;
    input.messages = request.messages;
    input.toolsJson = request.toolsJson;
    input.supportsImages = model.images;
    input.thinkingLevel = request.thinkingLevel;
    input.thinking = modelThinkingCompat(model, provider.baseUrl);
    // The output cap comes from the provider, not from the model.
    input.maxTokens = provider.maxTokens;
    return input;
}

} // namespace

DetailedResult<> streamAssistantResponse(Provider* provider, const ModelRequest& request,
                                         StreamListener& listener) {
    // Fails before any body is built when the provider, the model or the model's id is missing.
    if (!provider || !request.model || request.model->id.empty())
        return failWith(Error::NoModelSelected);
    // Built once and shared by every call that brings no timeouts of its own.
    static const HttpTimeouts kDefaultTimeouts;
    const HttpTimeouts& timeouts = request.timeouts ? *request.timeouts : kDefaultTimeouts;
    std::string body;
    // The provider's kind picks the dialect, which writes the whole body into the empty string.
    dialectOf(provider->kind).buildBody(body, turnBodyInput(*provider, request));
    return executeModelRequest(endpointOf(*provider), request.model->id, body, listener, timeouts,
                               ioOf(*provider), RequestPurpose::AgentTurn);
}

DetailedResult<> completeOnce(const Provider& provider, const HttpTimeouts& timeouts,
                              std::string_view modelId, std::span<const RequestMessage> messages,
                              CompletionCollector& collector) {
    return completeOnce(endpointOf(provider), ioOf(provider), timeouts, modelId, messages,
                        collector);
}

DetailedResult<> completeOnceWritten(const Provider& provider, const HttpTimeouts& timeouts,
                                     std::string_view modelId, std::string_view systemText,
                                     const TextPieceWriter& userText,
                                     CompletionCollector& collector) {
    return completeOnceWritten(endpointOf(provider), ioOf(provider), timeouts, modelId, systemText,
                               userText, collector);
}

} // namespace vesk
