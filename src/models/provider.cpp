/*
 * Builds a shared client for a model from its API kind, base URL, key and output-token limit, and
 * keeps the given Io.
 */
#include "models/provider.h"

namespace vesk {

Result<std::shared_ptr<Provider>> createProvider(Io& io, const Model& model) {
    auto provider = std::make_shared<Provider>();
    provider->kind = apiKindFromText(model.api);
    provider->io = &io;
    provider->baseUrl = model.baseUrl;
    provider->apiKey = model.apiKey;
    provider->maxTokens = model.maxTokens;
    return provider;
}

} // namespace vesk
